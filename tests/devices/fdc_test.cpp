#include "devices/fdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "app/notices.h"
#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/file.h"
#include "support/d88_images.h"
#include "support/ends_in_time.h"
#include "support/device_bus.h"
#include "support/failing_writes.h"
#include "support/headless_log.h"
#include "support/temp_state_file.h"
#include "ui/image_create.h"
#include "ui/statusbar.h"

namespace fdc_test {
namespace {

constexpr uint32_t STATUS = 0x200, TRACK = 0x202, SECTOR = 0x204, DATA = 0x206, DRIVE = 0x208, SELECT = 0x20C;
constexpr uint32_t GUEST = 0x10000;  // where the DMA transfers go
// Drive control: interrupt enable, side 1, double density.
constexpr uint32_t IRQ_ON = 0x01, SIDE1 = 0x04, DOUBLE = 0x20;

// A byte that tells its image offset apart from its neighbours.
uint8_t pattern(uint64_t offset) { return static_cast<uint8_t>(offset * 7 + (offset >> 9) * 13 + 1); }

std::vector<uint8_t> raw_image(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = pattern(i);
  return image;
}

std::vector<uint8_t> d88_image(int32_t type) {
  FloppyGeometry g{type, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(ui_fd_image_geometry(&g));
  return ui_fd_image_bytes(g, true, false);
}

// Builds the MFM stream a guest sends to format a track with sectors of
// these Rs, each one's data the byte fill + R.
std::vector<uint8_t> mfm_stream(const std::vector<uint8_t>& rs, uint8_t c, uint8_t h, uint8_t n, uint8_t fill) {
  std::vector<uint8_t> t(96, 0x4E);
  uint32_t size = 128u << n;
  for (uint8_t r : rs) {
    t.insert(t.end(), 80, 0x4E);
    t.insert(t.end(), 12, 0);
    size_t q = t.size();
    t.insert(t.end(), 48 + size, 0);
    t[q] = 0xA1;  // the ID mark's first byte
    t[q + 4] = c;
    t[q + 5] = h;
    t[q + 6] = r;
    t[q + 7] = n;
    std::memset(&t[q + 47], fill + r, size);
  }
  t.insert(t.end(), 400, 0x4E);  // the closing gap ends the walk
  return t;
}

std::vector<uint8_t> numbered(int first, int count) {
  std::vector<uint8_t> rs;
  for (int r = first; r < first + count; ++r) rs.push_back(static_cast<uint8_t>(r));
  return rs;
}

// The same with sectors R 1 to sectors.
std::vector<uint8_t> mfm_track(int sectors, uint8_t c, uint8_t h, uint8_t n, uint8_t fill) {
  return mfm_stream(numbered(1, sectors), c, h, n, fill);
}

class FdcTest : public DeviceBusTest {
 protected:
  void SetUp() override {
    DeviceBusTest::SetUp();
    app_folder = folder_.with_slash();  // the notices the drive logs
    settings.FDspeedCompatible = 0;
    host_file_fail_replace(false);
    fdc_init();
  }

  std::string image(const std::string& name, const std::vector<uint8_t>& bytes) {
    write_file(folder_ / name, bytes);
    return folder_.file(name);
  }
  std::vector<uint8_t> file_bytes(const std::string& name) {
    std::string s = read_file(folder_ / name);
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  static uint32_t in(uint32_t port) { return io_in(port, 1) & 0xFF; }
  static void out(uint32_t port, uint32_t value) { io_out(port, 1, value); }

  // Drive 1 (or 2) selected, motor on, the density the medium needs.
  static void select(int drive, uint32_t control) {
    out(SELECT, 0x10 | (1u << drive));
    out(DRIVE, control);
  }
  static void program_dma(bool to_memory, uint32_t count) {
    dma_state.mode[0] = to_memory ? 0x44 : 0x48;
    dma_state.cur_addr[0] = dma_state.base_addr[0] = GUEST;
    dma_state.cur_count[0] = dma_state.base_count[0] = count - 1;
    dma_state.mask = 0x0E;
  }
  // Runs the DMA to its end; the number of millisecond services it took.
  static int run_dma() {
    int services = 0;
    while (dma_state.to_move[0] && services < 1000) {
      dma_service_channel0();
      ++services;
    }
    return services;
  }
  static bool irq6() { return pic_read_master_status(0, 1) & 0x40; }

  // A sector command on track/side/sector; the status it leaves.
  static uint32_t sector_command(uint32_t command, int32_t track, int32_t sector) {
    out(DATA, track);
    out(STATUS, 0x10);  // seek
    out(SECTOR, sector);
    out(STATUS, command);
    return in(STATUS);
  }

  // A write track of the stream on the drive's track; the status it ends with.
  uint32_t format(int drive, int32_t track, const std::vector<uint8_t>& stream, uint32_t control = 0) {
    std::memcpy(ram(GUEST), stream.data(), stream.size());
    select(drive, control);
    out(TRACK, track);
    program_dma(false, static_cast<uint32_t>(stream.size()));
    out(STATUS, 0xF0);
    // A command refused at once (a protected disk) moves no data.
    if (in(STATUS) != 0x01u) return in(STATUS);
    run_dma();
    return in(STATUS);
  }

  TempFolder folder_;
};

TEST_F(FdcTest, RawTypeBySize) {
  struct Case {
    size_t size;
    int32_t type, sector_size, sectors, cylinders;
  };
  const Case cases[] = {
      {655360, 0, 512, 8, 80}, {737280, 2, 512, 9, 80},   {1474560, 3, 512, 18, 80},
      {1261568, 1, 1024, 8, 77}, {1000, 1, 1024, 8, 77}, {0, 1, 1024, 8, 77},
  };
  for (const Case& c : cases) {
    std::string path = image("x.img", std::vector<uint8_t>(c.size));
    ASSERT_FALSE(fdc_mount_image(path, 1, false)) << c.size;
    const FdcDrive& d = fdc_drives[1];
    EXPECT_EQ(d.media_type, c.type) << c.size;
    EXPECT_EQ(d.sector_size, c.sector_size);
    EXPECT_EQ(d.sectors_per_track, c.sectors);
    EXPECT_EQ(d.cylinders, c.cylinders);
    EXPECT_FALSE(d.d88);
  }
  EXPECT_TRUE(fdc_mount_image(folder_.file("missing.img"), 1, false));
  EXPECT_TRUE(fdc_drives[1].path.empty());
}

TEST_F(FdcTest, D88TypeByMediaAndSectorCount) {
  struct Case {
    int32_t made_as;
    uint8_t media;
    int32_t type;
  };
  const Case cases[] = {{1, 0x20, 1}, {3, 0x20, 3}, {0, 0x10, 0}, {2, 0x10, 2}, {3, 0x00, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = d88_image(c.made_as);
    bytes[0x1B] = c.media;
    ASSERT_FALSE(fdc_mount_image(image("x.D88", bytes), 0, false));
    EXPECT_TRUE(fdc_drives[0].d88);
    EXPECT_EQ(fdc_drives[0].media_type, c.type) << c.made_as;
  }
  EXPECT_TRUE(fdc_image_is_d88("a.77D"));
  EXPECT_TRUE(fdc_image_is_d88("a.88d"));
  EXPECT_FALSE(fdc_image_is_d88("a.d8"));
  EXPECT_FALSE(fdc_image_is_d88("ad88"));
}

TEST_F(FdcTest, StepCommandsAndTheirLimits) {
  ASSERT_FALSE(fdc_mount_image(image("a.img", raw_image(1474560)), 0, false));
  select(0, 0);
  struct Case {
    int32_t track_before;
    uint32_t command;
    int32_t track_after;
    uint32_t status;
  };
  const Case cases[] = {
      {5, 0x00, 0, 0x04},   // restore
      {5, 0x1F, 0, 0x04},   // seek to the data register (0)
      {5, 0x20, 5, 0x01},   // step: nothing moves
      {78, 0x40, 79, 0x99}, // step in: status unchanged (0x99: see below)
      {79, 0x50, 79, 0x10}, // step in at the last track
      {0, 0x60, 0, 0x10},   // step out at track 0
      {1, 0x70, 0, 0x04},
      {9, 0x60, 8, 0x00},
      {9, 0xE0, 9, 0x00},   // read track
      {9, 0xD0, 9, 0x00},   // force interrupt
  };
  for (const Case& c : cases) {
    fdc_state.status = 0x99;
    out(DATA, 0);
    out(TRACK, c.track_before);
    out(STATUS, c.command);
    EXPECT_EQ(in(TRACK), static_cast<uint32_t>(c.track_after)) << std::hex << c.command;
    EXPECT_EQ(fdc_state.status, static_cast<int32_t>(c.status)) << std::hex << c.command;
  }
}

TEST_F(FdcTest, CompletionTimingAndForceInterrupt) {
  ASSERT_FALSE(fdc_mount_image(image("a.img", raw_image(1474560)), 0, false));
  select(0, IRQ_ON);
  auto armed_seconds = [] {
    const EventSlot& slot = sched_slot(SCHED_SLOT_FDC);
    return slot.callback ? static_cast<double>(slot.due) / sched_cycles_per_second : -1.0;
  };
  struct Case {
    bool compatible;
    int32_t from, to;
    uint32_t command;
    double seconds;
  };
  const Case cases[] = {
      {false, 0, 10, 0x10, 0.005}, {false, 3, 0, 0x00, 0.001}, {true, 0, 10, 0x10, 0.06},
      {true, 10, 4, 0x10, 0.036},  {true, 4, 4, 0x10, 0.0001},  {true, 3, 0, 0x00, 0.001},
      {true, 3, 3, 0x40, 0.005},
  };
  for (const Case& c : cases) {
    settings.FDspeedCompatible = c.compatible;
    sched_clear();
    out(TRACK, c.from);
    out(DATA, c.to);
    out(STATUS, c.command);
    EXPECT_NEAR(armed_seconds(), c.seconds, 1e-6) << c.compatible << " " << c.from << "->" << c.to;
  }
  out(STATUS, 0xD0);
  EXPECT_EQ(armed_seconds(), -1.0);
  out(STATUS, 0xE0);
  EXPECT_EQ(armed_seconds(), -1.0);
  // Without interrupt enable nothing is armed.
  select(0, 0);
  out(STATUS, 0x00);
  EXPECT_EQ(armed_seconds(), -1.0);
}

TEST_F(FdcTest, ReadSectorChecksAndData) {
  ASSERT_FALSE(fdc_mount_image(image("a.img", raw_image(1474560)), 0, false));
  ASSERT_FALSE(fdc_mount_image(image("short.img", raw_image(737280 - 512)), 1, false));  // type 1, short
  struct Case {
    int drive;
    uint32_t control;
    int32_t track, sector;
    uint32_t status;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0x08},           // R = 0
      {0, 0, 0, 19, 0x08},          // R above the sectors per track
      {0, 0, 80, 1, 0x08},          // cylinder = count
      {0, DOUBLE, 0, 1, 0x10},      // density mismatch
      {1, 0, 76, 8, 0x80},          // past the end of the file
      {0, 0, 79, 18, 0x01},
      {0, SIDE1, 3, 5, 0x01},
  };
  for (const Case& c : cases) {
    select(c.drive, c.control);
    program_dma(true, 512);
    EXPECT_EQ(sector_command(0x80, c.track, c.sector), c.status) << c.track << "/" << c.sector;
    if (c.status != 0x01) continue;
    EXPECT_EQ(run_dma(), 2);
    uint64_t offset = ((c.track * 2 + ((c.control & SIDE1) ? 1 : 0)) * 18 + c.sector - 1) * 512;
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(ram(GUEST)[i], pattern(offset + i)) << i;
    EXPECT_EQ(in(STATUS), 0u);
    EXPECT_EQ(fdc_state.transfer_length, 512);
  }
  // No drive with an image selected.
  out(SELECT, 0x10 | 0x04);
  EXPECT_EQ(sector_command(0x80, 0, 1), 0x80u);
}

TEST_F(FdcTest, WriteSectorReadBackAndProtection) {
  std::vector<uint8_t> raw = raw_image(737280);
  ASSERT_FALSE(fdc_mount_image(image("a.img", raw), 0, false));
  select(0, DOUBLE | IRQ_ON);
  for (uint32_t i = 0; i < 512; ++i) ram(GUEST)[i] = static_cast<uint8_t>(0xA0 ^ i);
  program_dma(false, 512);
  EXPECT_EQ(sector_command(0xA0, 2, 9), 0x01u);
  run_dma();
  EXPECT_TRUE(irq6());
  EXPECT_EQ(in(STATUS), 0u);
  std::vector<uint8_t> after = file_bytes("a.img");
  ASSERT_EQ(after.size(), raw.size());
  size_t at = (4 * 9 + 8) * 512;
  EXPECT_EQ(std::memcmp(after.data() + at, ram(GUEST), 512), 0);
  EXPECT_EQ(std::memcmp(after.data(), raw.data(), at), 0);
  EXPECT_EQ(std::memcmp(after.data() + at + 512, raw.data() + at + 512, raw.size() - at - 512), 0);

  // Raw writes check the geometry like reads; the file never grows.
  EXPECT_EQ(sector_command(0xA0, 2, 0), 0x08u);
  EXPECT_EQ(sector_command(0xA0, 80, 1), 0x08u);
  fdc_toggle_write_protect(0);
  EXPECT_EQ(sector_command(0xA0, 2, 1), 0x40u);

  // A D88 image protected in its header.
  std::vector<uint8_t> d88 = d88_image(3);
  d88[0x1A] = 0x10;
  ASSERT_FALSE(fdc_mount_image(image("p.d88", d88), 1, false));
  EXPECT_TRUE(fdc_is_write_protected(1));
  select(1, 0);
  EXPECT_EQ(sector_command(0xA0, 0, 1), 0x40u);
}

// An image is its drive's while mounted: the other drive (by its name or
// through a link) and any other opener, in this program or another, are
// refused with a message that says why; a FORMAT that writes the image anew
// keeps it held, and the drive's writes after it land in the new file.
TEST_F(FdcTest, AMountedImageIsHeldByItsDriveAlone) {
  const int32_t language = app_ui_english;
  app_ui_english = 1;
  std::string path = image("a.d88", d88_image(3));
  std::filesystem::create_symlink("a.d88", folder_ / "link.d88");
  ASSERT_FALSE(fdc_mount_image(path, 0, false));
  for (const std::string& again : {path, folder_.file("link.d88")}) {
    HeadlessLog log;
    EXPECT_TRUE(fdc_mount_image(again, 1, false));
    log.stop();
    EXPECT_EQ(log.lines("status"), std::vector<std::string>{"The image is already in drive 0: " + again});
    EXPECT_TRUE(fdc_drives[1].path.empty());
  }
  bool writable = false, busy = false;
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  // Formatted with a larger layout: the image is written anew.
  EXPECT_EQ(format(0, 5, mfm_track(10, 5, 0, 3, 0x30)), 0x00u);
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  select(0, 0);
  for (uint32_t i = 0; i < 1024; ++i) ram(GUEST)[i] = static_cast<uint8_t>(0x3C ^ i);
  program_dma(false, 1024);
  EXPECT_EQ(sector_command(0xA0, 5, 4), 0x01u);
  run_dma();
  EXPECT_EQ(in(STATUS), 0u);
  std::vector<uint8_t> after = file_bytes("a.d88");
  uint32_t track = le_get32(&after[0x20 + 4 * 10]);
  EXPECT_EQ(std::memcmp(&after[track + 3 * (16 + 1024) + 16], ram(GUEST), 1024), 0);
  fdc_eject(0);
  // Another opener holds it now: the drive is refused.
  int other = host_file_open_image(path, &writable, &busy);
  ASSERT_NE(other, HOST_FILE_NONE);
  HeadlessLog log;
  EXPECT_TRUE(fdc_mount_image(path, 1, false));
  log.stop();
  EXPECT_EQ(log.lines("status"), std::vector<std::string>{"The image is in use by another program: " + path});
  host_file_close(other);
  EXPECT_FALSE(fdc_mount_image(path, 1, false));
  fdc_eject(1);
  app_ui_english = language;
}

// A write-protected mount shares its image with other openers that only
// read it, and a writer is refused beside them. A drive that is to write
// its image holds it alone: turning its protection off is refused, with
// the message that says why, while another opener shares the file, and
// takes the file alone once nobody does; turning it on shares it again.
TEST_F(FdcTest, AWriteProtectedMountSharesItsImage) {
  const int32_t language = app_ui_english;
  app_ui_english = 1;
  std::string path = image("a.d88", d88_image(3));
  ASSERT_FALSE(fdc_mount_image(path, 0, true));
  bool writable = false, busy = false;
  auto shared = [&] { return host_file_open_image(path, &writable, &busy, true); };
  int other = shared();
  ASSERT_NE(other, HOST_FILE_NONE);
  EXPECT_TRUE(writable);
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  {
    HeadlessLog log;
    fdc_toggle_write_protect(0);
    log.stop();
    EXPECT_EQ(log.lines("status"), std::vector<std::string>{"The image is in use by another program: " + path});
  }
  EXPECT_TRUE(fdc_is_write_protected(0));
  host_file_close(other);
  // The refused drive still holds its image: no writer gets it.
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  fdc_toggle_write_protect(0);
  EXPECT_FALSE(fdc_is_write_protected(0));
  EXPECT_EQ(shared(), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  fdc_toggle_write_protect(0);
  EXPECT_TRUE(fdc_is_write_protected(0));
  other = shared();
  EXPECT_NE(other, HOST_FILE_NONE);
  host_file_close(other);
  fdc_eject(0);
  app_ui_english = language;
}

// Only its header says a D88 disk is protected: one that says so shares its
// file as a protected mount does, one that does not is held alone.
TEST_F(FdcTest, AD88ProtectedInItsHeaderSharesItsImage) {
  for (bool protected_disk : {true, false}) {
    SCOPED_TRACE(protected_disk ? "protected in the header" : "writable");
    std::vector<uint8_t> bytes = d88_image(3);
    bytes[D88_WRITE_PROTECT] = protected_disk ? D88_PROTECTED : 0;
    std::string path = image("h.d88", bytes);
    ASSERT_FALSE(fdc_mount_image(path, 0, false));
    EXPECT_EQ(fdc_is_write_protected(0), protected_disk);
    bool writable = false, busy = false;
    int other = host_file_open_image(path, &writable, &busy, true);
    EXPECT_EQ(other != HOST_FILE_NONE, protected_disk);
    EXPECT_EQ(busy, !protected_disk);
    if (other != HOST_FILE_NONE) host_file_close(other);
    fdc_eject(0);
  }
}

TEST_F(FdcTest, D88WriteReadBackAndReadAddress) {
  ASSERT_FALSE(fdc_mount_image(image("a.d88", d88_image(1)), 0, false));
  select(0, 0);
  for (uint32_t i = 0; i < 1024; ++i) ram(GUEST)[i] = pattern(i + 5);
  program_dma(false, 1024);
  EXPECT_EQ(sector_command(0xA0, 10, 3), 0x01u);
  run_dma();
  std::memset(ram(GUEST), 0, 1024);
  program_dma(true, 1024);
  EXPECT_EQ(sector_command(0x80, 10, 3), 0x01u);
  run_dma();
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(ram(GUEST)[i], pattern(i + 5));
  std::vector<uint8_t> bytes = file_bytes("a.d88");
  EXPECT_EQ(bytes.size(), 1281968u);
  EXPECT_EQ(bytes[688 + (20 * 8 + 2) * 1040 + 16], pattern(5));

  // Read address: C, H, R, N of the sector register; a missing sector N 0.
  struct Case {
    int32_t sector;
    uint8_t n;
  };
  for (const Case& c : {Case{4, 3}, Case{9, 0}}) {
    program_dma(true, 6);
    EXPECT_EQ(sector_command(0xC0, 7, c.sector), 0x01u);
    run_dma();
    const uint8_t id[6] = {7, 0, static_cast<uint8_t>(c.sector), c.n, 0, 0};
    EXPECT_EQ(std::memcmp(ram(GUEST), id, 6), 0) << c.sector;
  }
  EXPECT_EQ(sector_command(0x80, 10, 9), 0x80u);  // no such sector
}

// Damaged D88 images: refused at mount, or failing with a status; nothing
// outside the image is read or written.
TEST_F(FdcTest, BadD88Images) {
  std::vector<uint8_t> good = d88_image(3);
  auto entry = [](std::vector<uint8_t>& b, int track, uint32_t value) { le_put32(&b[0x20 + 4 * track], value); };
  // The image cut to size, its header saying so: the tracks the cut left
  // out are gone from the table.
  auto cut = [&](std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    for (int t = 0; t < 164; ++t)
      if (le_get32(&b[0x20 + 4 * t]) >= size) entry(b, t, 0);
    le_put32(&b[0x1C], static_cast<uint32_t>(size));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool mounts;
    uint32_t read_status;  // reading C0 H0 R1
  };
  std::vector<Case> cases;
  cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 600), false, 0});
  cases.push_back({"empty", {}, false, 0});
  {
    std::vector<uint8_t> b = good;
    entry(b, 0, 0x100);
    cases.push_back({"track in the header", b, false, 0});
  }
  {
    std::vector<uint8_t> b = good;
    entry(b, 0, static_cast<uint32_t>(b.size()));
    cases.push_back({"track past the end", b, false, 0});
  }
  {
    std::vector<uint8_t> b = good;
    entry(b, 0, 0);
    cases.push_back({"no track", b, true, 0x10});
  }
  {
    std::vector<uint8_t> b = good;
    b[688 + 14] = 0xFF;  // first sector's data size 0xFFFF, past the end
    b[688 + 15] = 0xFF;
    cases.push_back({"data past the end", cut(b, 688 + 16 + 1000), true, 0x10});
  }
  cases.push_back({"truncated", cut(good, 688 + 16 + 100), true, 0x10});  // in the first sector
  {
    std::vector<uint8_t> b = good;
    for (int s = 0; s < 18; ++s) {
      b[688 + s * 528 + 2] = 0x40;  // no R 1 in the track, runaway count
      b[688 + s * 528 + 4] = 0xFF;
      b[688 + s * 528 + 5] = 0xFF;
    }
    cases.push_back({"runaway sector count", b, true, 0x80});
  }
  {
    std::vector<uint8_t> b(good.begin(), good.begin() + 688);
    b.resize(688 + 16 * 70000);  // one track of empty sectors to the end
    cases.push_back({"endless track", cut(b, b.size()), true, 0x80});
  }
  app_notices_reset_for_test();
  for (const Case& c : cases) {
    std::string path = image("bad.d88", c.bytes);
    HeadlessLog log;
    EXPECT_EQ(fdc_mount_image(path, 0, false), !c.mounts) << c.what;
    GuiMessage waiting;
    gui_peek_message(&waiting, false);  // the GUI thread shows what it was told
    log.stop();
    if (!c.mounts) {
      EXPECT_TRUE(fdc_drives[0].path.empty()) << c.what;
      ASSERT_EQ(log.lines("status").size(), 1u) << c.what;
      EXPECT_NE(log.lines("status")[0].find(path), std::string::npos);
      // No status bar is shown here: a box tells it too.
      ASSERT_EQ(log.lines("box").size(), 1u) << c.what;
      EXPECT_NE(log.lines("box")[0].find(path), std::string::npos);
      continue;
    }
    EXPECT_TRUE(log.lines("box").empty()) << c.what;
    EXPECT_TRUE(log.lines("status").empty()) << c.what;
    select(0, 0);
    std::memset(ram(GUEST - 16), 0x5A, 0x10000 + 32);
    EXPECT_EQ(sector_command(0x80, 0, 1), c.read_status) << c.what;
    // A write and a format fail alike or stay within the file.
    program_dma(false, 512);
    sector_command(0xA0, 0, 1);
    run_dma();
    EXPECT_EQ(file_bytes("bad.d88").size(), c.bytes.size()) << c.what;
    EXPECT_EQ(ram(GUEST - 1)[0], 0x5A);
    EXPECT_EQ(ram(GUEST + 0x10000)[0], 0x5A);
  }
}

TEST_F(FdcTest, SparseHugeRawImage) {
  std::string path = folder_.file("huge.img");
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(3LL * 1024 * 1024 * 1024);
    out.put('x');
  }
  // Mounted as 1.2 MB by its size; sectors read from its start.
  ASSERT_FALSE(fdc_mount_image(path, 0, false));
  select(0, 0);
  EXPECT_EQ(sector_command(0x80, 76, 8), 0x01u);
  std::filesystem::remove(path);
}

// A FORMAT (write track) lands or fails, on a raw image and a D88 image of
// 1.44 MB (80 cylinders of 18 sectors of 512 bytes): what lands reads back
// as formatted, with the image's other tracks as they were; what cannot
// land ends with the status that says why and leaves the image as it was,
// to its last byte.
struct FormatRow {
  const char* what;
  int32_t cylinder;
  std::vector<uint8_t> rs;  // the sectors' R, each sector's data the byte 0x40 + R
  uint8_t c_offset;         // added to the cylinder in the IDs
  uint8_t n;
  uint32_t raw_status, d88_status;  // 0: it lands
};
const FormatRow FORMAT_ROWS[] = {
    {"its own layout", 5, numbered(1, 18), 0, 2, 0x00, 0x00},
    {"its own layout in another order", 5, {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18}, 0, 2, 0x00, 0x00},
    {"another layout", 5, numbered(1, 9), 0, 3, 0x20, 0x00},
    {"new sector numbers", 5, numbered(0x21, 18), 0, 2, 0x20, 0x00},
    {"IDs of another cylinder", 5, numbered(1, 18), 7, 2, 0x20, 0x00},
    {"fewer sectors", 5, numbered(1, 8), 0, 2, 0x20, 0x00},
    {"more sectors", 5, numbered(1, 20), 0, 2, 0x20, 0x00},
    {"past the last cylinder", 80, numbered(1, 18), 0, 2, 0x10, 0x00},
    {"past what the D88 table holds", 82, numbered(1, 18), 0, 2, 0x10, 0x10},
    {"no ID marks", 5, {}, 0, 2, 0x10, 0x10},
};

// The bytes of every sector of a D88 image patterned as raw_image does its
// offsets, so that a changed sector shows.
std::vector<uint8_t> patterned_d88() {
  std::vector<uint8_t> d88 = d88_image(3);
  for (size_t track = 0; track < 160; ++track)
    for (size_t sector = 0; sector < 18; ++sector)
      for (size_t i = 0; i < 512; ++i) d88[688 + (track * 18 + sector) * 528 + 16 + i] = pattern((track * 18 + sector) * 512 + i);
  return d88;
}

TEST_F(FdcTest, AFormatLandsOrFailsLeavingTheImageAsItWas) {
  struct Kind {
    const char* name;
    std::vector<uint8_t> bytes;
    bool d88;
  };
  const Kind kinds[] = {{"a.img", raw_image(1474560), false}, {"a.d88", patterned_d88(), true}};
  // The data of sector R of a track as the images hold them before.
  auto old_sector = [](int32_t track, int r) {
    std::vector<uint8_t> bytes(512);
    for (size_t i = 0; i < 512; ++i) bytes[i] = pattern((static_cast<size_t>(track) * 18 + r - 1) * 512 + i);
    return bytes;
  };
  // Reads sector R of the cylinder and side; its status, and its bytes.
  auto read = [&](int32_t cylinder, int side, int r, std::vector<uint8_t>* bytes) {
    select(0, side ? SIDE1 : 0);
    program_dma(true, 1024);
    uint32_t status = sector_command(0x80, cylinder, r);
    if (status != FDC_STATUS_BUSY) return status;
    run_dma();
    bytes->assign(ram(GUEST), ram(GUEST) + fdc_state.transfer_length);
    return in(STATUS);
  };
  for (const Kind& kind : kinds) {
    for (const FormatRow& row : FORMAT_ROWS) {
      SCOPED_TRACE(std::string(kind.name) + ": " + row.what);
      ASSERT_FALSE(fdc_mount_image(image(kind.name, kind.bytes), 0, false));
      uint32_t expected = kind.d88 ? row.d88_status : row.raw_status;
      uint8_t c = static_cast<uint8_t>(row.cylinder + row.c_offset);
      EXPECT_EQ(format(0, row.cylinder, mfm_stream(row.rs, c, 1, row.n, 0x40), SIDE1), expected);
      std::vector<uint8_t> bytes;
      if (expected != 0) {
        EXPECT_EQ(file_bytes(kind.name), kind.bytes);
        if (row.cylinder < 80) {
          EXPECT_EQ(read(row.cylinder, 1, 1, &bytes), 0x00u);
          EXPECT_EQ(bytes, old_sector(row.cylinder * 2 + 1, 1));
        }
        continue;
      }
      // IDs that name another cylinder are on the track as formatted, but
      // no read at this cylinder takes them.
      if (kind.d88) {
        std::vector<uint8_t> now = file_bytes(kind.name);
        D88Reader reader([&now](uint64_t at, void* to, uint32_t size) {
          if (at + size > now.size()) return false;
          std::memcpy(to, &now[at], size);
          return true;
        }, now.size());
        std::vector<D88Sector> track;
        ASSERT_TRUE(reader.read_header() && reader.track_sectors(static_cast<uint32_t>(row.cylinder * 2 + 1), &track));
        ASSERT_EQ(track.size(), row.rs.size());
        for (const D88Sector& sector : track) EXPECT_EQ(sector.c, c) << int(sector.r);
      }
      for (uint8_t r : row.rs) {
        if (row.c_offset != 0) {
          EXPECT_EQ(read(row.cylinder, 1, r, &bytes), 0x80u) << int(r);
          continue;
        }
        EXPECT_EQ(read(row.cylinder, 1, r, &bytes), 0x00u) << int(r);
        EXPECT_EQ(bytes, std::vector<uint8_t>(128u << row.n, static_cast<uint8_t>(0x40 + r))) << int(r);
      }
      // The tracks around it hold what they held.
      for (int32_t track : {row.cylinder * 2, row.cylinder * 2 - 1}) {
        if (track >= 160) continue;
        EXPECT_EQ(read(track / 2, track & 1, 18, &bytes), 0x00u) << track;
        EXPECT_EQ(bytes, old_sector(track, 18)) << track;
      }
    }
  }
}

// A FORMAT of a file that cannot be written (mounted write-protected), or
// of one whose writes the host refuses half-way (a full disk), fails and
// leaves the image as it was; through a symbolic link it formats the file
// the link names, and the link stays.
TEST_F(FdcTest, AFormatOfAProtectedOrFullOrLinkedImage) {
  struct Kind {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t first_data;  // of cylinder 5, side 1
  };
  const Kind kinds[] = {{"a.img", raw_image(1474560), 11 * 18 * 512}, {"a.d88", patterned_d88(), 688 + 11 * 18 * 528 + 16}};
  std::vector<uint8_t> stream = mfm_track(18, 5, 1, 2, 0x40);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    host_file_set_writable_test([](const std::string&) { return false; });
    ASSERT_FALSE(fdc_mount_image(image(kind.name, kind.bytes), 0, false));
    host_file_set_writable_test(nullptr);
    EXPECT_EQ(format(0, 5, stream, SIDE1), static_cast<uint32_t>(FDC_STATUS_WRITE_PROTECTED));
    // The protect switch turned off does not make the file writable.
    fdc_toggle_write_protect(0);
    EXPECT_FALSE(fdc_is_write_protected(0));
    EXPECT_EQ(format(0, 5, stream, SIDE1), static_cast<uint32_t>(FDC_STATUS_WRITE_PROTECTED));
    EXPECT_EQ(file_bytes(kind.name), kind.bytes);
    ASSERT_FALSE(fdc_mount_image(folder_.file(kind.name), 0, false));
    uint32_t status;
    {
      // The disk fills up in the middle of the track.
      FileSizeLimit full(kind.first_data + 5 * 512 + 100);
      status = format(0, 5, stream, SIDE1);
    }
    EXPECT_EQ(status, static_cast<uint32_t>(FDC_STATUS_WRITE_FAULT));
    EXPECT_EQ(file_bytes(kind.name), kind.bytes);
    std::filesystem::create_directory(folder_ / "real");
    std::filesystem::rename(folder_ / kind.name, folder_ / "real" / kind.name);
    std::filesystem::create_symlink(std::string("real/") + kind.name, folder_ / kind.name);
    ASSERT_FALSE(fdc_mount_image(folder_.file(kind.name), 0, false));
    EXPECT_EQ(format(0, 5, stream, SIDE1), 0x00u);
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / kind.name));
    EXPECT_EQ(read_file(folder_ / "real" / kind.name).substr(kind.first_data, 512), std::string(512, '\x41'));
    fdc_eject(0);
    std::filesystem::remove_all(folder_ / "real");
    std::filesystem::remove(folder_ / kind.name);
  }
}

// A D88 track whose headers claim more sectors than it stores, formatted
// with that many: the new track goes behind the image, and the following
// track keeps its bytes and its sectors.
TEST_F(FdcTest, AFormatOfAnOverstatedTrackLeavesTheNextOne) {
  const D88OddImage odd = d88_odd_images()[1];
  ASSERT_STREQ(odd.what, "an overstated count");
  ASSERT_FALSE(fdc_mount_image(image("odd.d88", odd.bytes), 0, false));
  EXPECT_EQ(format(0, 0, mfm_track(9, 0, 0, 3, 0x40)), 0x00u);
  std::vector<uint8_t> after = file_bytes("odd.d88");
  uint32_t next = le_get32(&odd.bytes[0x20 + 4]);
  ASSERT_GT(after.size(), odd.bytes.size());
  EXPECT_TRUE(std::equal(odd.bytes.begin() + next, odd.bytes.end(), after.begin() + next));
  for (uint8_t r : {1, 9}) {
    select(0, 0);
    program_dma(true, 1024);
    EXPECT_EQ(sector_command(0x80, 0, r), 0x01u);
    run_dma();
    EXPECT_EQ(std::vector<uint8_t>(ram(GUEST), ram(GUEST) + 1024), std::vector<uint8_t>(1024, 0x40 + r)) << int(r);
  }
  select(0, SIDE1);
  program_dma(true, 1024);
  EXPECT_EQ(sector_command(0x80, 0, 9), 0x01u);
  run_dma();
  EXPECT_EQ(ram(GUEST)[5], d88_odd_byte(1, 9, 5));
}

// A D88 track formatted: a layout that fits where the old one was goes
// there, a larger one and a track the table lacks are appended, the table
// and the disk size following.
TEST_F(FdcTest, WriteTrackD88InPlaceOrAppended) {
  // D88: a same-size layout in place, a larger one and a missing track appended.
  std::vector<uint8_t> d88 = d88_image(3);
  le_put32(&d88[0x20 + 4 * 11], 0);
  ASSERT_FALSE(fdc_mount_image(image("b.d88", d88), 1, false));
  format(1, 5, mfm_track(18, 5, 0, 2, 0x20));
  std::vector<uint8_t> b = file_bytes("b.d88");
  ASSERT_EQ(b.size(), d88.size());
  EXPECT_EQ(b[688 + 10 * 18 * 528 + 16], 0x21);
  format(1, 5, mfm_track(10, 5, 0, 3, 0x30));  // 10 x 1024 + headers: larger
  format(1, 5, mfm_track(1, 5, 0, 2, 0x40));  // smaller than that: in its place
  b = file_bytes("b.d88");
  uint32_t appended = le_get32(&b[0x20 + 4 * 10]);
  EXPECT_EQ(appended, d88.size());
  EXPECT_EQ(b.size(), d88.size() + 10 * (1024 + 16));
  EXPECT_EQ(le_get32(&b[0x1C]), b.size());
  EXPECT_EQ(b[appended + 16], 0x41);
  EXPECT_EQ(b[appended + 3], 2);
  EXPECT_EQ(b[appended + 1040 + 3], 3);  // the old layout's second sector stays
  // Side 1 of cylinder 5, track 11, had no entry: appended, then readable.
  format(1, 5, mfm_track(2, 5, 1, 2, 0x50), SIDE1);
  b = file_bytes("b.d88");
  EXPECT_EQ(le_get32(&b[0x20 + 4 * 11]), d88.size() + 10 * (1024 + 16));
  EXPECT_EQ(b.size(), d88.size() + 10 * (1024 + 16) + 2 * 528);
  select(1, SIDE1);
  out(TRACK, 5);
  out(SECTOR, 2);
  program_dma(true, 512);
  out(STATUS, 0x80);
  EXPECT_EQ(in(STATUS), 0x01u);
  run_dma();
  EXPECT_EQ(ram(GUEST)[0], 0x52);
}

// A track formatted in place with fewer sectors: what lies behind the new
// layout is the old one's rest, and no read, write or read address finds
// a sector of it.
// The odd D88 images: a read sector finds on each track exactly the
// sectors the disk plug-in finds there, with the bytes the image holds of
// each (never more than 128 << N), and none of the others; of an ID that
// names another cylinder it takes nothing.
TEST_F(FdcTest, OddD88ImagesReadAsTheDiskPlugInReadsThem) {
  for (const D88OddImage& odd : d88_odd_images()) {
    SCOPED_TRACE(odd.what);
    ASSERT_FALSE(fdc_mount_image(image("odd.d88", odd.bytes), 0, false));
    for (const D88Found& s : odd.found) {
      SCOPED_TRACE("track " + std::to_string(s.track) + " R " + std::to_string(s.r));
      select(0, s.track & 1 ? SIDE1 : 0);
      std::memset(ram(GUEST), 0xEE, 2048);
      program_dma(true, 2048);
      if (s.another_cylinder) {
        EXPECT_EQ(sector_command(0x80, static_cast<int32_t>(s.track / 2), s.r), 0x80u);
        continue;
      }
      EXPECT_EQ(sector_command(0x80, static_cast<int32_t>(s.track / 2), s.r), 0x01u);
      run_dma();
      EXPECT_EQ(fdc_state.transfer_length, static_cast<int32_t>(s.length));
      std::vector<uint8_t> expected(s.length);
      for (uint32_t i = 0; i < s.length; ++i) expected[i] = d88_odd_byte(s.track, s.r, i);
      EXPECT_EQ(std::vector<uint8_t>(ram(GUEST), ram(GUEST) + s.length), expected);
    }
    for (const D88Absent& s : odd.absent) {
      SCOPED_TRACE("absent: track " + std::to_string(s.track) + " R " + std::to_string(s.r));
      select(0, s.track & 1 ? SIDE1 : 0);
      EXPECT_EQ(sector_command(0x80, static_cast<int32_t>(s.track / 2), s.r), 0x80u);
    }
  }
}

// A D88 track of cylinder 2 whose headers include IDs recorded with
// cylinder 10h (a protection mark), one of them with R 3 before the
// track's own R 3: read and write sector take only an ID whose C is the
// track register and whose R the sector register, passing the others over
// and going on behind them; read address answers the first ID of that R.
TEST_F(FdcTest, SectorsAreFoundByTheTrackRegisterAndTheSectorRegister) {
  constexpr uint32_t INDEX = 4;  // cylinder 2, head 0
  D88OddBuilder builder;
  builder.track(INDEX, {{2, 0, 1, 3, 6, 1024},
                        {2, 0, 2, 3, 6, 1024},
                        {0x10, 0, 0xF1, 2, 6, 512},
                        {0x10, 0, 3, 2, 6, 512},
                        {2, 0, 3, 3, 6, 1024},
                        {2, 0, 4, 3, 6, 1024}});
  const std::vector<uint8_t> bytes = builder.bytes();
  const uint32_t start = builder.track_start(INDEX);
  // The track's own R 3 lies behind two sectors of 1,024 bytes and two of 512.
  const uint32_t own_r3 = start + 2 * (16 + 1024) + 2 * (16 + 512) + 16;
  ASSERT_FALSE(fdc_mount_image(image("mark.d88", bytes), 0, false));
  select(0, 0);

  struct Read {
    uint8_t r;
    uint32_t status, length;
  };
  for (const Read& c : {Read{1, 0x01, 1024}, Read{3, 0x01, 1024}, Read{4, 0x01, 1024}, Read{0xF1, 0x80, 0}}) {
    SCOPED_TRACE("read R " + std::to_string(c.r));
    std::memset(ram(GUEST), 0xEE, 2048);
    program_dma(true, 2048);
    EXPECT_EQ(sector_command(0x80, 2, c.r), c.status);
    if (c.status != 0x01) continue;
    run_dma();
    EXPECT_EQ(fdc_state.transfer_length, static_cast<int32_t>(c.length));
    for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(ram(GUEST)[i], d88_odd_byte(INDEX, c.r, i)) << i;
  }

  // A write of R 3 lands on the track's own sector; R F1h finds none.
  for (uint32_t i = 0; i < 1024; ++i) ram(GUEST)[i] = static_cast<uint8_t>(0x5A ^ i);
  program_dma(false, 1024);
  EXPECT_EQ(sector_command(0xA0, 2, 3), 0x01u);
  run_dma();
  EXPECT_EQ(in(STATUS), 0u);
  std::vector<uint8_t> expected = bytes;
  std::memcpy(&expected[own_r3], ram(GUEST), 1024);
  EXPECT_EQ(file_bytes("mark.d88"), expected);
  EXPECT_EQ(sector_command(0xA0, 2, 0xF1), 0x80u);
  EXPECT_EQ(file_bytes("mark.d88"), expected);

  // Read address: C the track register, N that of the first ID with the R.
  struct Address {
    uint8_t r, n;
  };
  for (const Address& c : {Address{3, 2}, Address{0xF1, 2}, Address{4, 3}, Address{9, 0}}) {
    program_dma(true, 6);
    EXPECT_EQ(sector_command(0xC0, 2, c.r), 0x01u);
    run_dma();
    const uint8_t id[6] = {2, 0, c.r, c.n, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(ram(GUEST), ram(GUEST) + 6), std::vector<uint8_t>(id, id + 6)) << int(c.r);
  }
}

// A file that cannot be a D88 image is refused with the reason in the
// status bar and the log, and the drive stays empty.
TEST_F(FdcTest, AD88ImageIsRefusedOnlyWhereItsHeaderContradictsTheFile) {
  const int32_t language = app_ui_english;
  for (const D88Refused& refused : d88_refused_images()) {
    SCOPED_TRACE(refused.what);
    std::string path = image("bad.d88", refused.bytes);
    for (int32_t english : {1, 0}) {
      app_ui_english = english;
      HeadlessLog log;
      EXPECT_TRUE(fdc_mount_image(path, 0, false));
      log.stop();
      EXPECT_TRUE(fdc_drives[0].path.empty());
      std::vector<std::string> lines = log.lines("status");
      ASSERT_EQ(lines.size(), 1u);
      if (english) {
        EXPECT_EQ(lines[0], "Not a D88 image (" + std::string(d88_fault_text(refused.fault)) + "): " + path);
      } else {
        EXPECT_EQ(lines[0].rfind("D88イメージではありません（", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("）: " + path), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("（）"), std::string::npos) << lines[0];
      }
    }
  }
  app_ui_english = language;
}

TEST_F(FdcTest, D88ReformattedWithFewerSectorsKeepsNoOldSector) {
  std::vector<uint8_t> d88 = d88_image(3);  // 18 sectors of 512 bytes a track
  ASSERT_FALSE(fdc_mount_image(image("c.d88", d88), 0, false));
  EXPECT_EQ(format(0, 5, mfm_track(2, 5, 0, 2, 0x20)), 0x00u);
  std::vector<uint8_t> c = file_bytes("c.d88");
  ASSERT_EQ(c.size(), d88.size());  // in place
  select(0, 0);
  program_dma(true, 512);
  EXPECT_EQ(sector_command(0x80, 5, 2), 0x01u);
  run_dma();
  EXPECT_EQ(ram(GUEST)[0], 0x22);
  struct Case {
    uint32_t command;
    uint32_t status;
  };
  for (const Case& k : {Case{0x80, 0x80}, Case{0xA0, 0x80}}) {
    SCOPED_TRACE(k.command);
    for (int32_t r : {3, 18}) EXPECT_EQ(sector_command(k.command, 5, r), k.status) << r;
  }
  // Read address: no sector R 3 in the track, so its N reads as 0.
  program_dma(true, 6);
  sector_command(0xC0, 5, 3);
  run_dma();
  EXPECT_EQ(ram(GUEST)[3], 0);
  program_dma(true, 6);
  sector_command(0xC0, 5, 2);
  run_dma();
  EXPECT_EQ(ram(GUEST)[3], 2);
  EXPECT_EQ(file_bytes("c.d88"), c);
}

// A formatted track that the host refuses half-way: the image stays as it
// was, to its last byte and size, and the command ends with the
// controller's write fault.
TEST_F(FdcTest, D88TrackFormatThatCannotBeWrittenLeavesTheImage) {
  std::vector<uint8_t> d88 = d88_image(3);
  ASSERT_FALSE(fdc_mount_image(image("d.d88", d88), 0, false));
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
  };
  const Case cases[] = {{"in place", mfm_track(2, 5, 0, 2, 0x20)}, {"appended", mfm_track(10, 5, 0, 3, 0x30)}};
  for (const Case& c : cases) {
    uint32_t status;
    {
      // Inside the track's own bytes: the first of them are written, then none.
      FileSizeLimit full(688 + 10 * 18 * 528 + 600);
      status = format(0, 5, c.stream);
    }
    EXPECT_EQ(status & FDC_STATUS_WRITE_FAULT, static_cast<uint32_t>(FDC_STATUS_WRITE_FAULT)) << c.what;
    EXPECT_EQ(file_bytes("d.d88"), d88) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1) << c.what;
  }
  // The same format stored: no error.
  EXPECT_EQ(format(0, 5, mfm_track(2, 5, 0, 2, 0x20)), 0x00u);
  EXPECT_NE(file_bytes("d.d88"), d88);
}

// The motor bit lights the selected drive's lamp; motor off or no drive
// puts both out.
TEST_F(FdcTest, AccessLamps) {
  struct Case {
    uint32_t select;
    uint8_t fd0, fd1;
  };
  const Case cases[] = {{0x11, 1, 0}, {0x12, 1, 1}, {0x02, 0, 0}, {0x12, 0, 1}, {0x00, 0, 0}, {0x14, 0, 0}};
  for (const Case& c : cases) {
    out(SELECT, c.select);
    StatusBarStores lamps = ui_statusbar_stores();
    EXPECT_EQ(lamps.access[STATUS_PART_FD0], c.fd0) << std::hex << c.select;
    EXPECT_EQ(lamps.access[STATUS_PART_FD1], c.fd1) << std::hex << c.select;
  }
}

TEST_F(FdcTest, DialogMountDriveStatusAndReadOnlyBox) {
  std::string path = image("a.img", raw_image(1474560));
  HeadlessLog log("answer-file " + path + " readonly\n");
  fdc_open_image_dialog(0);
  EXPECT_TRUE(fdc_is_write_protected(0));
  select(0, 0);
  std::vector<uint32_t> reads;
  for (int i = 0; i < 7; ++i) reads.push_back(in(DRIVE));
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x8D, 0x8D, 0x8D, 0x8D, 0x8D, 0x8F, 0x8F}));
  out(STATUS, 0x00);
  EXPECT_EQ(in(DRIVE), 0x8Eu);
  EXPECT_EQ(sector_command(0xA0, 0, 1), 0x40u);
  fdc_eject(0);
  EXPECT_EQ(in(DRIVE), 0x8Cu);
  EXPECT_EQ(in(STATUS) & 0x80, 0x80u);
  log.stop();
  EXPECT_EQ(log.lines("media"), (std::vector<std::string>{"0\ta.img", "0\t"}));
}

TEST_F(FdcTest, LongPathMountsButTheSaveIsRefused) {
  std::filesystem::path dir = folder_.path() / std::string(150, 'd') / std::string(150, 'e');
  std::filesystem::create_directories(dir);
  std::string path = (dir / "a.img").string();
  write_file(path, raw_image(1474560));
  ASSERT_GT(path.size(), 300u);
  ASSERT_FALSE(fdc_mount_image(path, 1, false));
  TempStateFile file;
  EXPECT_EQ(file.save(fdc_save_state), STATE_ERR_PATH_TOO_LONG);
  fdc_eject(1);
  EXPECT_EQ(file.save(fdc_save_state), STATE_OK);
}

// A state saved while a transfer runs resumes it after a load.
TEST_F(FdcTest, StateMidReadAndMidWrite) {
  std::vector<uint8_t> raw = raw_image(1474560);
  std::string path = image("a.img", raw);
  ASSERT_FALSE(fdc_mount_image(path, 0, false));
  TempStateFile file;
  StateHandler save_all = []() -> int {
    int result = dma_save_state();
    return result ? result : fdc_save_state();
  };
  StateHandler load_all = []() -> int {
    int result = dma_load_state();
    return result ? result : fdc_load_state();
  };
  // Read: half the sector moved when saved.
  select(0, IRQ_ON);
  program_dma(true, 512);
  EXPECT_EQ(sector_command(0x80, 1, 2), 0x01u);
  dma_service_channel0();
  ASSERT_EQ(file.save(save_all), STATE_OK);
  // Another read fills the controller's buffer before the load.
  program_dma(true, 512);
  EXPECT_EQ(sector_command(0x80, 4, 4), 0x01u);
  run_dma();
  std::memset(ram(GUEST), 0, 512);
  fdc_eject(0);
  dma_reset();
  fdc_reset();
  ASSERT_EQ(file.load(load_all), STATE_OK);
  EXPECT_EQ(fdc_drives[0].path, path);
  EXPECT_EQ(run_dma(), 1);
  // The second half comes from the image again (the first is in the saved memory).
  for (uint32_t i = 256; i < 512; ++i) ASSERT_EQ(ram(GUEST)[i], pattern((2 * 18 + 1) * 512 + i)) << i;
  EXPECT_EQ(in(STATUS), 0u);

  // Write: the first 256 bytes came from guest memory before the save.
  for (uint32_t i = 0; i < 512; ++i) ram(GUEST)[i] = static_cast<uint8_t>(i ^ 0x3C);
  program_dma(false, 512);
  EXPECT_EQ(sector_command(0xA0, 1, 3), 0x01u);
  dma_service_channel0();
  ASSERT_EQ(file.save(save_all), STATE_OK);
  program_dma(true, 512);
  EXPECT_EQ(sector_command(0x80, 4, 4), 0x01u);
  run_dma();
  for (uint32_t i = 0; i < 512; ++i) ram(GUEST)[i] = static_cast<uint8_t>(i ^ 0x3C);
  dma_reset();
  fdc_reset();
  ASSERT_EQ(file.load(load_all), STATE_OK);
  run_dma();
  std::vector<uint8_t> after = file_bytes("a.img");
  EXPECT_EQ(std::memcmp(after.data() + (2 * 18 + 2) * 512, ram(GUEST), 512), 0);
}

TEST_F(FdcTest, CraftedChunksLoadSafely) {
  ASSERT_FALSE(fdc_mount_image(image("a.img", raw_image(1474560)), 0, false));
  std::filesystem::create_directories(folder_ / "dir");
  std::string fifo = folder_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string odd = image("image.any", raw_image(737280));
  struct Case {
    std::string path;
    bool mounted;
  };
  const Case cases[] = {{folder_.file("dir"), false}, {fifo, false}, {folder_.file("missing"), false}, {odd, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> chunk(84, 0xFF);  // drive 7, every field set
    TempStateFile file;
    ASSERT_TRUE(file.open_for_writing());
    ASSERT_EQ(state_write_chunk("FDC", chunk.data(), 84, 0), STATE_OK);
    ASSERT_EQ(state_write_path_chunk("MEDIAFD0", {}, c.path), STATE_OK);
    ASSERT_EQ(state_write_path_chunk("MEDIAFD1", {}, ""), STATE_OK);
    int loaded = -1;
    ASSERT_TRUE(ends_in_time("the load of a state naming " + c.path, [&] { loaded = file.load(fdc_load_state); },
                             folder_.path()));
    ASSERT_EQ(loaded, STATE_OK) << c.path;
    EXPECT_EQ(fdc_drives[0].path, c.mounted ? c.path : "") << c.path;
    EXPECT_LE(fdc_state.selected_drive, 4);
    in(DRIVE);
    in(STATUS);
    out(STATUS, 0x80);
    ASSERT_EQ(file.save(fdc_save_state), STATE_OK);
  }
}

}  // namespace
}  // namespace fdc_test
