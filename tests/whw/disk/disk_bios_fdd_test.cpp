// The floppy BIOS commands run on a drive's tables with the private
// register copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/whw/disk/disk_bios.h"
#include "support/d88_images.h"
#include "tests/whw/disk/image_builders.h"

namespace disk_bios_fdd_test {
namespace {

constexpr uint16_t BUFFER_SEGMENT = 0x1000;
constexpr uint32_t BUFFER = 0x10000;

struct Regs {
  uint8_t ah, al;
  uint16_t bx = 0;
  uint8_t cl = 0, ch = 3, dl = 1, dh = 0;
  uint16_t es = BUFFER_SEGMENT, bp = 0;
};

class FddBios : public DiskTest {
 protected:
  CpuRegisterBlock& regs() { return disk.regs_copy; }
  bool call(const Regs& r) {
    CpuRegisterBlock& b = regs();
    b.set_u8(CPU_AH, r.ah);
    b.set_u8(CPU_AL, r.al);
    b.set_u16(CPU_BX, r.bx);
    b.set_u8(CPU_CL, r.cl);
    b.set_u8(CPU_CH, r.ch);
    b.set_u8(CPU_DL, r.dl);
    b.set_u8(CPU_DH, r.dh);
    b.set_u16(CPU_ES, r.es);
    b.set_u32(CPU_ES_BASE, r.es * 16u);
    b.set_u16(CPU_BP, r.bp);
    return fdd_execute(drive(r.al & 1));
  }
  uint8_t ah() { return regs().u8(CPU_AH); }
  std::vector<uint8_t> st() { return {fdc().st0, fdc().st1, fdc().st2}; }
  // Drive 0: tracks 0 and 1 with eight 1,024-byte sectors each.
  MediaBuilder two_sided() {
    MediaBuilder b = builder(0);
    b.track(0, 8, 3);
    b.track(1, 8, 3);
    return b;
  }
};

TEST_F(FddBios, Sense) {
  struct Case {
    uint8_t ah, da;
    bool medium, protect;
    uint32_t mode;
    uint8_t result;
    bool ok;
  };
  const Case cases[] = {
      {0x04, 0x90, true, false, MODE_1M, 0x01, true},   {0x04, 0x10, true, false, MODE_1M, 0x05, true},
      {0x84, 0x90, true, false, MODE_1M, 0x09, true},   {0x84, 0x70, true, true, MODE_640K, 0x1F, true},
      {0x84, 0x10, true, true, MODE_640K, 0x40, false}, {0x84, 0x70, true, false, MODE_1M, 0x40, false},
      {0x44, 0x90, true, true, MODE_1M, 0x1D, true},    {0x44, 0x10, false, false, MODE_1M, 0x6F, false},
      {0x04, 0x90, false, false, MODE_1M, 0x60, false}, {0x84, 0x30, true, false, MODE_144M, 0x09, true},
  };
  MediaBuilder b = builder(0);
  b.track(0, 8, 3);
  b.mount();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.ah) << " " << int(c.da));
    int medium = drive(0).medium;
    if (!c.medium) drive(0).medium = HOST_FILE_NONE;
    drive(0).write_protect = c.protect;
    fdc().mode = c.mode;
    EXPECT_EQ(call({c.ah, c.da}), c.ok);
    EXPECT_EQ(ah(), c.result);
    drive(0).medium = medium;
  }
}

TEST_F(FddBios, DataReadNeedsTheRightNDiagnosticMarksIt) {
  two_sided().mount();
  EXPECT_FALSE(call({0x56, 0x90, 1024, 0, 2, 1}));
  EXPECT_EQ(ah(), 0xC0);
  EXPECT_EQ(st(), (std::vector<uint8_t>{0x40, 0x04, 0x00}));
  EXPECT_EQ(kvr_host_peek(BUFFER), 0);
  EXPECT_TRUE(call({0x52, 0x90, 1024, 0, 2, 5}));
  EXPECT_EQ(ah(), 0x00);
  EXPECT_EQ(st(), (std::vector<uint8_t>{0x00, 0x24, 0x20}));
  EXPECT_EQ(memory(BUFFER, 1024), sector_data(0, 0, 1, 1024));
}

TEST_F(FddBios, MultiTrackReadGoesOnToHeadOne) {
  two_sided().mount();
  EXPECT_TRUE(call({0xD6, 0x90, 2048, 0, 3, 8}));
  EXPECT_EQ(ah(), 0x00);
  EXPECT_EQ(memory(BUFFER, 1024), sector_data(0, 0, 8, 1024));
  EXPECT_EQ(memory(BUFFER + 1024, 1024), sector_data(0, 1, 1, 1024));
  EXPECT_EQ(st()[0], 0x04);
  fill_memory(BUFFER, 2048, 0);
  EXPECT_FALSE(call({0x56, 0x90, 2048, 0, 3, 8}));
  EXPECT_EQ(ah(), 0xC0);
  EXPECT_EQ(kvr_host_peek(BUFFER + 1024), 0);
}

// The odd D88 images: READ DATA finds on each track exactly the sectors
// the emulator's floppy controller finds there, with the same bytes (zeros
// behind what the image holds of a sector), and none of the others.
TEST_F(FddBios, OddD88ImagesReadAsTheFloppyControllerReadsThem) {
  for (const D88OddImage& image : d88_odd_images()) {
    SCOPED_TRACE(image.what);
    std::string path = folder.file("odd.d88");
    write_file(path, std::string(image.bytes.begin(), image.bytes.end()));
    ASSERT_TRUE(fdd_open_image(drive(0), path));
    auto read = [&](uint32_t track, uint8_t r, uint8_t n) {
      drive(0).cylinder = static_cast<uint8_t>(track / 2);
      uint8_t media = fdd_slot_of(drive(0), track, 0).media_class;
      fill_memory(BUFFER, 8192, 0xEE);
      return call({0x46, media, static_cast<uint16_t>(fdd_data_length(n)), 0, n, r, static_cast<uint8_t>(track & 1)});
    };
    for (const D88Found& s : image.found) {
      SCOPED_TRACE("track " + std::to_string(s.track) + " R " + std::to_string(s.r));
      EXPECT_TRUE(read(s.track, s.r, s.n));
      EXPECT_EQ(ah(), 0x00);
      std::vector<uint8_t> expected(fdd_data_length(s.n), 0);
      for (uint32_t i = 0; i < s.length; ++i) expected[i] = d88_odd_byte(s.track, s.r, i);
      EXPECT_EQ(memory(BUFFER, fdd_data_length(s.n)), expected);
    }
    for (const D88Absent& s : image.absent) {
      SCOPED_TRACE("absent: track " + std::to_string(s.track) + " R " + std::to_string(s.r));
      EXPECT_FALSE(read(s.track, s.r, 3));
      EXPECT_EQ(ah(), 0xC0);
      for (uint32_t slot = 0; slot < fdd_sector_count(drive(0), s.track); ++slot)
        EXPECT_NE(drive(0).sectors[s.track][slot].r, s.r) << slot;
    }
    fdd_close(drive(0));
  }
}

TEST_F(FddBios, HeadFromDhInvertedByDaBitTwo) {
  MediaBuilder b = builder(0);
  b.sector(0, 0, 0, 2, 3);
  b.sector(1, 7, 0, 2, 3);  // head 1 recording H 0
  b.mount();
  EXPECT_TRUE(call({0x56, 0x94, 1024, 0, 3, 2, 0}));
  EXPECT_EQ(drive(0).head, 1);
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{7, 0, 2, 0}));
  EXPECT_TRUE(call({0x56, 0x90, 1024, 0, 3, 2, 0}));
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{0, 0, 2, 0}));
  EXPECT_FALSE(call({0x56, 0x90, 1024, 0, 3, 2, 1}));
  EXPECT_EQ(ah(), 0xC0);
}

TEST_F(FddBios, SpecialResultAnswersItsCommandOnly) {
  MediaBuilder b = two_sided();
  SpecialEntry& s = b.special(0, 6, 0, 0, 2, 3, 1024);
  s.status = 0xE0;
  s.st0 = 0x40;
  s.st1 = 0x20;
  s.st2 = 0x20;
  b.special(0, 6, 5, 0, 3, 3, 1024).status = 0xE0;  // recorded for another cylinder
  b.mount();
  EXPECT_TRUE(call({0x56, 0x90, 1024, 0, 3, 3}));
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{0, 0, 3, 0}));
  EXPECT_FALSE(call({0x56, 0x90, 512, 0, 3, 2}));
  EXPECT_EQ(ah(), 0xE0);
  EXPECT_EQ(st(), (std::vector<uint8_t>{0x40, 0x20, 0x20}));
  EXPECT_EQ(memory(BUFFER, 512), sector_data(0, 0, 2, 512, 2));
  EXPECT_EQ(kvr_host_peek(BUFFER + 512), 0);
  fill_memory(BUFFER, 1024, 0x11);
  EXPECT_TRUE(call({0x51, 0x90, 1024, 0, 3, 2}));
  EXPECT_EQ(ah(), 0x00);
  EXPECT_EQ(memory(BUFFER, 4), std::vector<uint8_t>(4, 0x11));
}

TEST_F(FddBios, CopiesCycleForSectorsAndSpecials) {
  MediaBuilder b = builder(0);
  b.sector(0, 0, 0, 1, 2, 2);
  b.sector(0, 0, 0, 2, 2);
  b.special(0, 6, 0, 0, 2, 2, 256, 1);
  b.mount();
  std::vector<uint8_t> sector_copies, special_copies;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(call({0x56, 0x90, 512, 0, 2, 1}));
    sector_copies.push_back(kvr_host_peek(BUFFER + 3) >> 6);
    EXPECT_TRUE(call({0x56, 0x90, 512, 0, 2, 2}));
    special_copies.push_back(kvr_host_peek(BUFFER + 3) >> 6);
  }
  EXPECT_EQ(sector_copies, (std::vector<uint8_t>{0, 1, 2, 0}));
  EXPECT_EQ(special_copies, (std::vector<uint8_t>{2, 3, 2, 3}));
}

TEST_F(FddBios, WriteAndWriteProtect) {
  MediaBuilder b = two_sided();
  b.mount(true);
  std::string before = read_file(folder.file("fd0.bin"));
  for (uint32_t i = 0; i < 2048; ++i) kvr_host_poke(BUFFER + i, static_cast<uint8_t>(i * 3 + i / 1024 * 7));
  EXPECT_FALSE(call({0x55, 0x90, 2048, 0, 3, 7}));
  EXPECT_EQ(ah(), 0x70);
  EXPECT_EQ(st(), (std::vector<uint8_t>{0x00, 0x02, 0x00}));
  drive(0).write_protect = 0;
  EXPECT_TRUE(call({0x55, 0x90, 2048, 0, 3, 7}));
  EXPECT_EQ(ah(), 0x00);
  EXPECT_FALSE(call({0x55, 0x90, 2048, 0, 3, 8}));
  EXPECT_EQ(ah(), 0xC0);
  std::string after = read_file(folder.file("fd0.bin"));
  std::vector<uint8_t> first = memory(BUFFER, 1024), second = memory(BUFFER + 1024, 1024);
  EXPECT_EQ(after.substr(0, 6 * 1024), before.substr(0, 6 * 1024));
  EXPECT_EQ(after.substr(6 * 1024, 1024), std::string(first.begin(), first.end()));
  // The failed write put its first sector on R 8 before the index came round.
  EXPECT_EQ(after.substr(7 * 1024, 1024), std::string(first.begin(), first.end()));
  EXPECT_NE(after.substr(7 * 1024, 1024), std::string(second.begin(), second.end()));
  EXPECT_EQ(after.substr(8 * 1024), before.substr(8 * 1024));
}

TEST_F(FddBios, SeekTakesTheTrackThatRecordsTheCylinder) {
  MediaBuilder b = builder(0);
  for (uint8_t r = 1; r <= 2; ++r) b.sector(20, 20, 0, r, 3);  // cylinder 10 records C 20
  for (uint8_t r = 1; r <= 2; ++r) b.sector(40, 99, 0, r, 3);  // cylinder 20 records C 99
  b.mount();
  EXPECT_TRUE(call({0x56, 0x90, 1024, 20, 3, 1}));
  EXPECT_EQ(drive(0).cylinder, 10);
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{20, 0, 1, 0}));
  EXPECT_EQ(fdc().pcn, 20);
  EXPECT_TRUE(call({0x56, 0x90, 1024, 99, 3, 2}));
  EXPECT_EQ(drive(0).cylinder, 20);
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{99, 0, 2, 0}));
  // Without the seek bit the ID's cylinder is the one recorded where the head is.
  EXPECT_TRUE(call({0x46, 0x90, 1024, 0, 3, 1}));
  EXPECT_EQ(drive(0).cylinder, 20);
}

TEST_F(FddBios, SeekRecalibrateInitializeAndTheInterruptLine) {
  EXPECT_FALSE(call({0x07, 0x91}));
  EXPECT_EQ(ah(), 0x60);
  EXPECT_EQ(st()[0], 0x49);
  two_sided().mount();
  EXPECT_TRUE(call({0x00, 0x90, 0, 30}));
  EXPECT_EQ(drive(0).cylinder, 30);
  EXPECT_EQ(fdc().pcn, 30);
  EXPECT_TRUE(call({0x07, 0x10}));
  EXPECT_EQ(drive(0).cylinder, 0);
  drive(0).cylinder = 5;
  EXPECT_TRUE(call({0x03, 0x90}));
  EXPECT_EQ(drive(0).cylinder, 0);
  EXPECT_EQ(st()[0], 0x20);
  EXPECT_EQ(slave_irqs(), (std::vector<std::string>{"slave 3", "slave 3", "slave 2", "slave 3"}));
  // Another drive's call is not this drive's.
  kvr_host_clear_log();
  regs().set_u8(CPU_AL, 0x91);
  EXPECT_FALSE(fdd_execute(drive(0)));
  EXPECT_TRUE(slave_irqs().empty());
}

TEST_F(FddBios, ReadIdAndItsDensity) {
  MediaBuilder b = builder(0);
  for (uint8_t r : {5, 6}) b.sector(0, 0, 0, r, 2);
  b.mount();
  EXPECT_TRUE(call({0x4A, 0x90}));
  EXPECT_EQ((std::vector<uint8_t>{regs().u8(CPU_CL), regs().u8(CPU_DH), regs().u8(CPU_DL), regs().u8(CPU_CH)}),
            (std::vector<uint8_t>{0, 0, 5, 2}));
  EXPECT_TRUE(call({0x4A, 0x90}));
  EXPECT_EQ(regs().u8(CPU_DL), 6);
  EXPECT_FALSE(call({0x0A, 0x90}));
  EXPECT_EQ(ah(), 0xE0);
  EXPECT_EQ(st()[1], 0x01);
}

// The guest's format tables: 0:05F8 → 0800:0010; word 0 there → the table
// of drive 0 at 0800:0100, the counts of N 3 (eight MFM, five FM sectors)
// and N 2 (eight); 0:05CC → 0800:0020 → 0800:0200 for the 640 KB classes,
// N 2 with 15 and N 3 with eight.
void guest_format_tables() {
  auto poke16 = [](uint32_t at, uint16_t v) {
    kvr_host_poke(at, static_cast<uint8_t>(v));
    kvr_host_poke(at + 1, static_cast<uint8_t>(v >> 8));
  };
  poke16(0x5F8, 0x0010);
  poke16(0x5FA, 0x0800);
  poke16(0x8010, 0x0100);
  kvr_host_poke(0x8100 + 3 * 8 + 2, 8);  // N 3, MFM
  kvr_host_poke(0x8100 + 3 * 8 + 6, 5);  // N 3, FM
  kvr_host_poke(0x8100 + 2 * 8 + 2, 8);  // N 2, MFM
  poke16(0x5CC, 0x0020);
  poke16(0x5CE, 0x0800);
  poke16(0x8020, 0x0200);
  kvr_host_poke(0x8200 + 2 * 8 + 2, 15);
  kvr_host_poke(0x8200 + 3 * 8 + 2, 8);
}

// The count and the channel's programming come before the format; tables
// of no image file cannot be formatted, and the call fails as on a
// write-protected disk, the channel left as programmed.
TEST_F(FddBios, FormatCountFromTheGuestTablesAndDmaProgramming) {
  two_sided().mount();
  guest_format_tables();
  struct Case {
    uint8_t ah, da, n;
    uint16_t bx;
    uint32_t sectors;
  };
  for (const Case& c : {Case{0x5D, 0x90, 3, 0x400, 8}, Case{0x1D, 0x90, 3, 0x400, 5}, Case{0x5D, 0x90, 3, 16, 4},
                        Case{0x5D, 0x10, 2, 0x400, 15}, Case{0x5D, 0x30, 2, 0x400, 18}}) {
    SCOPED_TRACE(int(c.da));
    EXPECT_FALSE(call({c.ah, c.da, c.bx, 0, c.n, 0xE5, 0, 0x2345, 0x0010}));
    EXPECT_EQ(ah(), 0x70);
    EXPECT_EQ(fdc().fmt_sc, c.sectors);
    EXPECT_EQ(fdc().fmt_d, 0xE5);
    EXPECT_EQ(fdc().fmt_gpl, 26);
    const Dma8237Channel& ch = dma().channels[2];
    EXPECT_EQ(ch.address, 0x3460);
    EXPECT_EQ(ch.bank, 0x02);
    EXPECT_EQ(ch.count, 4 * c.sectors + 1);
    EXPECT_EQ(ch.masked, 0u);
  }
  EXPECT_EQ(fdd_sector_count(drive(0), 0), 8u);
  // A WFD image takes the IDs through the channel, then fails here (it has
  // no file to be written anew) as a protected disk does.
  drive(0).image_kind = FDD_IMAGE_WFD;
  EXPECT_FALSE(call({0x5D, 0x90, 0x400, 0, 3, 0xE5, 0, 0x2345, 0x0010}));
  EXPECT_EQ(ah(), 0x70);
  EXPECT_EQ(dma().channels[2].address, 0x3460 + 32);
  EXPECT_EQ(dma().channels[2].masked, 0u);
  drive(0).write_protect = 1;
  EXPECT_FALSE(call({0x5D, 0x90, 0x400, 0, 3, 0xE5}));
  EXPECT_EQ(ah(), 0x70);
}

// A FORMAT through INT 1Bh of each kind of image: a layout the image can
// hold lands and reads back formatted, the channel masked again and the
// track beside it as it was; one it cannot hold, a read-only file and a
// full disk fail with AH 70h and leave the file as it was, to its last byte.
TEST_F(FddBios, AFormatLandsOrFailsLeavingTheImageAsItWas) {
  guest_format_tables();
  img_each_laid_out_format(drive(0), folder, BUFFER, [&](const LaidOutImage& image, const LaidOutFormat& f,
                                                          LaidOutHost host, const std::string& path) {
    uint16_t bx = static_cast<uint16_t>(4 * f.rs.size());
    bool ok = call({0x5D, 0x90, bx, f.cylinder, f.n, FORMAT_FILL, 1});
    std::string now = read_file(path);
    if (img_format_lands(image, f, host)) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(ah(), 0x00);
      EXPECT_EQ(dma().channels[2].masked, 1u);
      fill_memory(BUFFER, 8192, 0);
      EXPECT_TRUE(call({0x56, 0x90, static_cast<uint16_t>(f.bytes()), f.cylinder, f.n, f.first_r(), 1}));
      EXPECT_EQ(memory(BUFFER, f.bytes()), std::vector<uint8_t>(f.bytes(), FORMAT_FILL));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(ah(), 0x70);
      EXPECT_EQ(now, std::string(image.bytes.begin(), image.bytes.end()));
      EXPECT_TRUE(call({0x56, 0x90, 1024, 1, 3, 1, 1}));
      EXPECT_EQ(memory(BUFFER, 1024), sector_data(1, 1, 1, 1024));
    }
    EXPECT_TRUE(call({0x56, 0x90, 1024, 1, 3, 8, 0}));
    EXPECT_EQ(memory(BUFFER, 1024), sector_data(1, 0, 8, 1024));
  });
}

// Cylinders 0-4 of a disk of eight 1,024-byte sectors a track, recorded as
// of class 90h where the image keeps a class.
ImgTracks one_mb_tracks() {
  ImgTracks tracks;
  for (uint32_t t = 0; t < 10; ++t) {
    tracks[t] = img_track(t, 8, 3);
    for (ImgSector& s : tracks[t].sectors) s.media_class = 0x90;
  }
  return tracks;
}

// A FORMAT that answers success leaves a track that reads back through the
// drive class that formatted it: the DA/UA class of INT 1Bh, or through the
// controller's ports the class of the interface's mode. So it reads once
// the image is read again, and through no class of the other family. A
// disk of eight 1,024-byte sectors a track (a 1 MB class by its layout)
// takes four such sectors or eight of 512 bytes (a 640 KB class by their
// layout) on cylinder 3, head 0. A raw dump keeps no class: its tracks
// read through the one of its size, and a FORMAT for another is refused,
// the file as it was.
TEST_F(FddBios, AFormattedTrackReadsBackThroughTheClassThatFormattedIt) {
  guest_format_tables();
  ImgTracks tracks = one_mb_tracks();
  std::vector<uint8_t> d88 = img_d88(tracks);
  d88[0x1B] = 0x20;  // 2HD
  struct Kind {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Kind kinds[] = {{"fd.d88", d88}, {"fd.wfd", img_wfd_r0(tracks)}, {"fd1.wfd", img_wfd_r1(tracks)},
                        {"fd.hdm", img_raw(154, 8, 3, false)}};
  struct Layout {
    uint8_t count, n;
  };
  // How the track is formatted: INT 1Bh with a DA/UA class, or the ports
  // in a mode (port BEh: 03h the 1 MB interface, 02h 640 KB, each with DMA
  // channel 2; then 11h to port 4BEh: 1.44 MB); the class the track then
  // reads through.
  struct Way {
    const char* what;
    uint8_t da;
    uint8_t mode;
    bool mode_144m;
    uint8_t other;  // a class that does not read the track
  };
  const Way ways[] = {{"INT 1Bh, 90h", 0x90, 0, false, 0x10},
                      {"INT 1Bh, 10h", 0x10, 0, false, 0x90},
                      {"ports, 1 MB", 0x90, 0x03, false, 0x10},
                      {"ports, 640 KB", 0x10, 0x02, false, 0x90},
                      {"ports, 1.44 MB", 0x30, 0x03, true, 0x90}};
  constexpr uint8_t FILL = 0xE5;
  for (const Kind& kind : kinds) {
    bool raw = std::string(kind.name) == "fd.hdm";
    // A raw dump takes only its own layout.
    for (const Layout& layout : raw ? std::vector<Layout>{{8, 3}} : std::vector<Layout>{{4, 3}, {8, 2}}) {
      for (const Way& way : ways) {
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(layout.count) + " x N " +
                     std::to_string(layout.n) + ", " + way.what);
        std::string path = folder.file(kind.name);
        write_file(path, std::string(kind.bytes.begin(), kind.bytes.end()));
        ASSERT_TRUE(fdd_open_image(drive(0), path));
        for (uint8_t r = 1; r <= layout.count; ++r)
          for (uint8_t i = 0; i < 4; ++i)
            kvr_host_poke(BUFFER + 4u * (r - 1) + i, std::vector<uint8_t>{3, 0, r, layout.n}[i]);
        ASSERT_TRUE(call({0x00, way.da, 0, 3}));
        bool ok;
        if (way.mode) {
          kvr_host_out(0x94, 0x80);  // the controller reset, in the mode asked for
          kvr_host_out(0xBE, way.mode);
          if (way.mode_144m) kvr_host_out(0x4BE, 0x11);
          program_dma(2, BUFFER, static_cast<uint16_t>(4 * layout.count - 1));
          kvr_host_out(0x15, 0x02);  // channel 2 unmasked
          for (uint8_t b : {uint8_t{0x4D}, uint8_t{0x00}, layout.n, layout.count, uint8_t{0x1B}, FILL})
            kvr_host_out(0x92, b);
          ok = st() == std::vector<uint8_t>{0x00, 0x00, 0x00};
          if (!ok) {
            EXPECT_EQ(st(), (std::vector<uint8_t>{0x40, 0x02, 0x00}));
          }
        } else {
          ok = call({0x5D, way.da, static_cast<uint16_t>(4 * layout.count), 3, layout.n, FILL, 0});
          if (!ok) {
            EXPECT_EQ(ah(), 0x70);
          }
        }
        // Which lands: every layout of a container that keeps the class; the
        // raw dump's only for its own class.
        EXPECT_EQ(ok, !raw || way.da == 0x90);
        if (!ok) {
          EXPECT_EQ(read_file(path), std::string(kind.bytes.begin(), kind.bytes.end()));
          fdd_close(drive(0));
          continue;
        }
        uint32_t length = img_length(layout.n);
        for (int pass = 0; pass < 2; ++pass) {
          SCOPED_TRACE(pass == 0 ? "as formatted" : "read again");
          for (uint8_t r = 1; r <= layout.count; ++r) {
            fill_memory(BUFFER, length, 0);
            EXPECT_TRUE(call({0x56, way.da, static_cast<uint16_t>(length), 3, layout.n, r, 0})) << int(r);
            EXPECT_EQ(ah(), 0x00) << int(r);
            EXPECT_EQ(memory(BUFFER, length), std::vector<uint8_t>(length, FILL)) << int(r);
          }
          EXPECT_FALSE(call({0x56, way.other, static_cast<uint16_t>(length), 3, layout.n, 1, 0}));
          EXPECT_EQ(ah(), 0xE0);
          fdd_close(drive(0));
          ASSERT_TRUE(fdd_open_image(drive(0), path));
        }
        fdd_close(drive(0));
      }
    }
  }
}

// The two sides of a cylinder may be of two classes: after C 3 H 0 of a
// disk of eight 1,024-byte sectors a track (1 MB classes) is formatted
// through 10h with eight of 512 bytes, each side reads through its own
// class and no other, whichever side the drive was left on; so once the
// image is read again.
TEST_F(FddBios, EachSideOfACylinderReadsThroughItsOwnClass) {
  guest_format_tables();
  ImgTracks tracks = one_mb_tracks();
  struct Kind {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Kind kinds[] = {{"fd.d88", img_d88(tracks)}, {"fd.wfd", img_wfd_r0(tracks)}, {"fd1.wfd", img_wfd_r1(tracks)}};
  // A call on one side of C 3 with the drive on the other; AH 56h seeks
  // first, which leaves the drive on head 0.
  struct Read {
    const char* what;
    uint8_t ah, da, head;
    uint8_t result;
  };
  const Read reads[] = {
      {"READ DATA with a seek, head 1, 90h", 0x56, 0x90, 1, 0x00},
      {"READ DATA, head 1, 90h", 0x46, 0x90, 1, 0x00},
      {"READ DATA, head 0, 10h", 0x46, 0x10, 0, 0x00},
      {"READ DATA, head 1, 10h", 0x46, 0x10, 1, 0xE0},
      {"READ DATA, head 0, 90h", 0x46, 0x90, 0, 0xE0},
      {"READ ID, head 1, 90h", 0x4A, 0x90, 1, 0x00},
      {"READ ID, head 0, 10h", 0x4A, 0x10, 0, 0x00},
      {"READ ID, head 0, 90h", 0x4A, 0x90, 0, 0xE0},
  };
  constexpr uint8_t FILL = 0xE5;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string path = folder.file(kind.name);
    write_file(path, std::string(kind.bytes.begin(), kind.bytes.end()));
    ASSERT_TRUE(fdd_open_image(drive(0), path));
    for (uint8_t r = 1; r <= 8; ++r)
      for (uint8_t i = 0; i < 4; ++i) kvr_host_poke(BUFFER + 4u * (r - 1) + i, std::vector<uint8_t>{3, 0, r, 2}[i]);
    ASSERT_TRUE(call({0x5D, 0x10, 32, 3, 2, FILL, 0}));
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "as formatted" : "read again");
      for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        drive(0).cylinder = 3;
        drive(0).head = static_cast<uint8_t>(read.head ^ 1);
        uint8_t n = read.head ? 3 : 2;
        uint32_t length = img_length(n);
        fill_memory(BUFFER, length, 0);
        EXPECT_EQ(call({read.ah, read.da, static_cast<uint16_t>(length), 3, n, 1, read.head}), read.result == 0x00);
        EXPECT_EQ(ah(), read.result);
        if (read.result != 0x00) continue;
        if ((read.ah & 0x0F) == 0x0A) {
          EXPECT_EQ(regs().u8(CPU_DH), read.head);
          EXPECT_EQ(regs().u8(CPU_CH), n);
        } else {
          EXPECT_EQ(memory(BUFFER, length), read.head ? img_pattern(3, 1, 1, length) : std::vector<uint8_t>(length, FILL));
        }
      }
      fdd_close(drive(0));
      ASSERT_TRUE(fdd_open_image(drive(0), path));
    }
    fdd_close(drive(0));
  }
}

// A D88 sector header's first reserved byte is a track's class only
// beside this program's mark, which its FORMAT writes after it: another
// program's 10h there leaves a 1 MB track of eight 1,024-byte sectors
// reading through 90h, as its layout says.
TEST_F(FddBios, AD88ClassByteCountsOnlyWithItsMark) {
  ImgTracks tracks = one_mb_tracks();
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    std::vector<uint8_t> image = img_d88(tracks);
    uint32_t track7 = le_get32(&image[0x20 + 7 * 4]);
    for (uint32_t i = 0; i < 8; ++i) {
      image[track7 + i * (16 + 1024) + 9] = 0x10;
      if (marked) std::memcpy(&image[track7 + i * (16 + 1024) + 10], "RYTC", 4);
    }
    std::string path = folder.file("other.d88");
    write_file(path, std::string(image.begin(), image.end()));
    ASSERT_TRUE(fdd_open_image(drive(0), path));
    for (uint8_t da : {0x90, 0x10}) {
      SCOPED_TRACE(int(da));
      bool fits = (da == 0x10) == marked;
      fill_memory(BUFFER, 1024, 0);
      EXPECT_EQ(call({0x56, da, 1024, 3, 3, 1, 1}), fits);
      EXPECT_EQ(ah(), fits ? 0x00 : 0xE0);
      if (fits) {
        EXPECT_EQ(memory(BUFFER, 1024), img_pattern(3, 1, 1, 1024));
      }
    }
    fdd_close(drive(0));
  }
}

TEST_F(FddBios, CylindersPastTheTablesAndOddLengths) {
  MediaBuilder b = builder(0);
  b.track(0, 2, 3);
  b.sector(2, 1, 0, 1, 7);
  b.sector(2, 1, 0, 2, 255);
  b.mount(false, 2048 + 8192 + 100);
  std::string before = read_file(folder.file("fd0.bin"));
  for (uint8_t cylinder : {82, 200, 255}) {
    SCOPED_TRACE(int(cylinder));
    fill_memory(BUFFER, 8, 0xEE);
    EXPECT_TRUE(call({0x00, 0x90, 0, cylinder}));
    EXPECT_EQ(fdc().pcn, cylinder);
    EXPECT_FALSE(call({0x56, 0x90, 1024, cylinder, 3, 1}));
    EXPECT_EQ(ah(), 0xC0);
    EXPECT_FALSE(call({0x5A, 0x90, 0, cylinder}));
    EXPECT_EQ(ah(), 0xE0);
    EXPECT_FALSE(call({0x55, 0x90, 1024, cylinder, 3, 1}));
    EXPECT_EQ(ah(), 0xC0);
    EXPECT_EQ(memory(BUFFER, 8), std::vector<uint8_t>(8, 0xEE));
  }
  EXPECT_EQ(read_file(folder.file("fd0.bin")), before);
  // N 7: 8,192 bytes; N 255 as long, cut to BX, and past the file's end zeros.
  fill_memory(BUFFER, 8200, 0xEE);
  EXPECT_TRUE(call({0x56, 0x90, 8192, 1, 7, 1}));
  EXPECT_EQ(memory(BUFFER, 8192), sector_data(1, 0, 1, 8192));
  EXPECT_EQ(kvr_host_peek(BUFFER + 8192), 0xEE);
  fill_memory(BUFFER, 8200, 0xEE);
  EXPECT_TRUE(call({0x56, 0x90, 200, 1, 255, 2}));
  std::vector<uint8_t> expected = sector_data(1, 0, 2, 100);
  expected.resize(200, 0);
  EXPECT_EQ(memory(BUFFER, 200), expected);
  EXPECT_EQ(kvr_host_peek(BUFFER + 200), 0xEE);
}

TEST_F(FddBios, BlockCopiesGoThroughTheSegmentServices) {
  const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  uint64_t charged = kvr_host_cpu_time_charged();
  disk_mem_write_block(0x1234, 0xFFFE, bytes, 7);
  EXPECT_EQ(memory(0x1234 * 16 + 0xFFFE, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0}));
  EXPECT_EQ(kvr_host_cpu_time_charged() - charged, 7u / 4 + 10000);
  uint8_t back[7] = {};
  disk_mem_read_block(back, 0x1234, 0xFFFE, 7);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 7), std::vector<uint8_t>(bytes, bytes + 7));
}

TEST_F(FddBios, BlockCopiesWithoutASchedulerChargeNothing) {
  kvr_host_stop();
  KvrHostOptions options;
  options.scheduler = false;
  kvr_host_start(options);
  DeviceEntry(kvr_host_block());
  const uint8_t bytes[2] = {9, 8};
  disk_mem_write_block(0x2000, 0, bytes, 2);
  EXPECT_EQ(memory(0x20000, 2), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(kvr_host_cpu_time_charged(), 0u);
}

}  // namespace
}  // namespace disk_bios_fdd_test
