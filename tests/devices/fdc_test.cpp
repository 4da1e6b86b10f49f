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
#include "support/device_bus.h"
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

// Builds the MFM stream a guest sends to format a track.
std::vector<uint8_t> mfm_track(int sectors, uint8_t c, uint8_t h, uint8_t n, uint8_t fill) {
  std::vector<uint8_t> t(96, 0x4E);
  uint32_t size = 128u << n;
  for (int r = 1; r <= sectors; ++r) {
    t.insert(t.end(), 80, 0x4E);
    t.insert(t.end(), 12, 0);
    size_t q = t.size();
    t.insert(t.end(), 48 + size, 0);
    t[q] = 0xA1;  // the ID mark's first byte
    t[q + 4] = c;
    t[q + 5] = h;
    t[q + 6] = static_cast<uint8_t>(r);
    t[q + 7] = n;
    std::memset(&t[q + 47], fill + r, size);
  }
  t.insert(t.end(), 400, 0x4E);  // the closing gap ends the walk
  return t;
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
    EXPECT_EQ(in(STATUS), 0x01u);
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
    cases.push_back({"track in the header", b, true, 0x10});
  }
  {
    std::vector<uint8_t> b = good;
    entry(b, 0, static_cast<uint32_t>(b.size()));
    cases.push_back({"track past the end", b, true, 0x10});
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
    b.resize(688 + 16 + 1000);
    cases.push_back({"data past the end", b, true, 0x10});
  }
  {
    std::vector<uint8_t> b = good;
    b.resize(688 + 16 + 100);  // truncated in the first sector
    cases.push_back({"truncated", b, true, 0x10});
  }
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
    cases.push_back({"endless track", b, true, 0x80});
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

TEST_F(FdcTest, WriteTrackRawAndD88) {
  // Raw: the sectors one after another; more than the track holds is cut.
  std::vector<uint8_t> raw = raw_image(1474560);
  ASSERT_FALSE(fdc_mount_image(image("a.img", raw), 0, false));
  format(0, 5, mfm_track(20, 5, 0, 2, 0x10));
  std::vector<uint8_t> after = file_bytes("a.img");
  ASSERT_EQ(after.size(), raw.size());
  size_t at = 10 * 18 * 512;
  for (int r = 0; r < 18; ++r) EXPECT_EQ(after[at + r * 512 + 100], 0x10 + r + 1) << r;
  EXPECT_EQ(after[at + 18 * 512], raw[at + 18 * 512]);
  // Only the bytes that moved are read: a short stream ends the walk even
  // where the buffer still holds the longer one.
  std::vector<uint8_t> two = mfm_track(20, 6, 0, 2, 0x60);
  two.resize(96 + 2 * (92 + 560));
  format(0, 6, two);
  after = file_bytes("a.img");
  at = 12 * 18 * 512;
  EXPECT_EQ(after[at + 512 + 100], 0x62);
  EXPECT_EQ(after[at + 2 * 512 + 100], raw[at + 2 * 512 + 100]);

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
// A track whose sector headers count it differently ends before the
// first header that disagrees with its first, as in the disk plug-in.
TEST_F(FdcTest, D88TrackEndsAtAHeaderOfAnotherCount) {
  ASSERT_FALSE(fdc_mount_image(image("counts.d88", d88_track_of_differing_counts()), 0, false));
  select(0, 0);
  for (uint8_t r = 1; r <= 8; ++r) {
    SCOPED_TRACE(int(r));
    program_dma(true, 1024);
    bool found = r <= D88_DIFFERING_COUNTS_FOUND;
    EXPECT_EQ(sector_command(0x80, 0, r), found ? 0x01u : 0x80u);
    if (!found) continue;
    run_dma();
    EXPECT_EQ(ram(GUEST)[0], r);
    EXPECT_EQ(ram(GUEST)[1023], r);
  }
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

// A formatted track that cannot be stored whole: the image stays as it was
// and the command ends with the controller's error.
TEST_F(FdcTest, D88TrackFormatThatCannotBeWrittenLeavesTheImage) {
  std::vector<uint8_t> d88 = d88_image(3);
  ASSERT_FALSE(fdc_mount_image(image("d.d88", d88), 0, false));
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
  };
  const Case cases[] = {{"in place", mfm_track(2, 5, 0, 2, 0x20)}, {"appended", mfm_track(10, 5, 0, 3, 0x30)}};
  for (const Case& c : cases) {
    host_file_fail_replace(true);
    uint32_t status = format(0, 5, c.stream);
    host_file_fail_replace(false);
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
    ASSERT_EQ(file.load(fdc_load_state), STATE_OK) << c.path;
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
