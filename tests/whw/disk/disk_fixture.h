// The disk plug-in's objects built afresh in the stand-in host for each
// test, and a builder that fills a drive's tables over a data file whose
// bytes tell which sector and copy they belong to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/whw/disk/disk.h"
#include "support/temp_folder.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"
#include "tests/whw/host_log.h"

extern "C" int SetPath(const char* ini_path);
extern "C" int DeviceEntry(HostBlock* host);

// Byte i of a copy of the sector recorded as C, H, R: C, H, R, then the
// copy and the byte's place, in turn.
inline uint8_t sector_byte(uint8_t c, uint8_t h, uint8_t r, uint8_t copy, uint32_t i) {
  switch (i % 4) {
    case 0: return c;
    case 1: return h;
    case 2: return r;
    default: return static_cast<uint8_t>(copy << 6 | ((i / 4) & 0x3F));
  }
}

class MediaBuilder {
 public:
  MediaBuilder(FloppyDrive& drive, std::string path) : d_(drive), path_(std::move(path)) {}

  // Appends a sector to the track (cylinder × 2 + head) with copies + 1
  // copies of its data.
  SectorEntry& sector(uint32_t track, uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint8_t copies = 0) {
    uint32_t slot = fdd_sector_count(d_, track);
    SectorEntry& e = d_.sectors[track][slot];
    e = SectorEntry{};
    e.c = c, e.h = h, e.r = r, e.n = n;
    e.density = FDD_DENSITY_MFM;
    e.st0 = static_cast<uint8_t>((track & 1) << 2);
    e.media_class = DA_CLASS_1M;
    e.position = static_cast<uint32_t>(data_.size());
    e.copies = copies;
    append(c, h, r, fdd_data_length(n), copies);
    if (slot + 1 < FDD_SLOTS) d_.sectors[track][slot + 1].c = FDD_EMPTY;
    return e;
  }
  // A track of sectors R = 1..count with N.
  void track(uint32_t t, uint32_t count, uint8_t n) {
    for (uint32_t r = 1; r <= count; ++r)
      sector(t, static_cast<uint8_t>(t / 2), static_cast<uint8_t>(t & 1), static_cast<uint8_t>(r), n);
  }
  SpecialEntry& special(uint32_t track, uint8_t command, uint8_t c, uint8_t h, uint8_t r, uint8_t n,
                        uint32_t length, uint8_t copies = 0) {
    uint32_t slot = 0;
    while (d_.specials[track][slot].command != FDD_EMPTY) ++slot;
    SpecialEntry& e = d_.specials[track][slot];
    e = SpecialEntry{};
    e.command = command, e.c = c, e.h = h, e.r = r, e.n = n;
    e.position = static_cast<uint32_t>(data_.size());
    e.length = length;
    e.copies = copies;
    // Specials' data is told apart from the sectors' by copy numbers from 2.
    append(c, h, r, length, copies, 2);
    return e;
  }
  // Writes the data file (cut to keep bytes when given) and puts it in the
  // drive.
  void mount(bool write_protect = false, size_t keep = SIZE_MAX, HostFileOpen mode = HostFileOpen::ExistingReadWrite) {
    std::vector<uint8_t> bytes(data_.begin(), data_.begin() + std::min(keep, data_.size()));
    write_file(path_, std::string(bytes.begin(), bytes.end()));
    d_.medium = host_file_open(path_, mode);
    ASSERT_NE(d_.medium, HOST_FILE_NONE);
    d_.write_protect = write_protect ? 1 : 0;
  }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  void append(uint8_t c, uint8_t h, uint8_t r, uint32_t length, uint8_t copies, uint8_t first_copy = 0) {
    for (uint32_t copy = 0; copy <= copies; ++copy)
      for (uint32_t i = 0; i < length; ++i)
        data_.push_back(sector_byte(c, h, r, static_cast<uint8_t>(first_copy + copy), i));
  }
  FloppyDrive& d_;
  std::string path_;
  std::vector<uint8_t> data_;
};

class DiskTest : public testing::Test {
 protected:
  void SetUp() override {
    disk_static_init();
    KvrHostOptions options;
    options.base_directory = folder.with_slash();
    options.ini_path = folder.file("host.ini");
    kvr_host_start(options);
    SetPath(options.ini_path.c_str());
    DeviceEntry(kvr_host_block());
    kvr_host_reset();
    kvr_host_clear_log();
  }
  void TearDown() override {
    for (FloppyDrive* d : disk.drives) fdd_close(*d);
    for (HardDiskUnit* unit : disk.hd_units) hdd_close(*unit);
    kvr_host_stop();
  }

  FloppyDrive& drive(uint32_t i) { return *disk.drives[i]; }
  Upd765& fdc() { return *disk.fdc; }
  Dma8237& dma() { return *disk.dma; }
  MediaBuilder builder(uint32_t i, const std::string& name = "") {
    return MediaBuilder(drive(i), folder.file(name.empty() ? "fd" + std::to_string(i) + ".bin" : name));
  }

  // The bytes a sector's copy holds, as guest memory should see them.
  static std::vector<uint8_t> sector_data(uint8_t c, uint8_t h, uint8_t r, uint32_t length, uint8_t copy = 0) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < length; ++i) bytes.push_back(sector_byte(c, h, r, copy, i));
    return bytes;
  }
  static std::vector<uint8_t> memory(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < length; ++i) bytes.push_back(kvr_host_peek(address + i));
    return bytes;
  }
  static void fill_memory(uint32_t address, uint32_t length, uint8_t value) {
    for (uint32_t i = 0; i < length; ++i) kvr_host_poke(address + i, value);
  }
  // The slave lines raised since the log was cleared.
  static std::vector<std::string> slave_irqs() {
    std::vector<std::string> lines;
    for (const std::string& text : log_of("irq"))
      if (text.rfind("slave ", 0) == 0) lines.push_back(text.substr(0, text.find(' ', 6)));
    return lines;
  }
  // Programs a DMA channel through its ports: address, bank, count − 1.
  static void program_dma(uint32_t channel, uint32_t linear, uint16_t count_minus_one) {
    static constexpr uint16_t ADDRESS[] = {0x01, 0x05, 0x09, 0x0D};
    static constexpr uint16_t COUNT[] = {0x03, 0x07, 0x0B, 0x0F};
    static constexpr uint16_t BANK[] = {0x27, 0x21, 0x23, 0x25};
    kvr_host_out(0x19, 0);
    kvr_host_out(ADDRESS[channel], static_cast<uint8_t>(linear));
    kvr_host_out(ADDRESS[channel], static_cast<uint8_t>(linear >> 8));
    kvr_host_out(BANK[channel], static_cast<uint8_t>(linear >> 16));
    kvr_host_out(COUNT[channel], static_cast<uint8_t>(count_minus_one));
    kvr_host_out(COUNT[channel], static_cast<uint8_t>(count_minus_one >> 8));
  }

  TempFolder folder;
};
