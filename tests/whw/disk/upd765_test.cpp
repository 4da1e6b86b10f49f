// The disk plug-in's uPD765 driven through its ports: command bytes in,
// the status register after each, the interrupt and the result bytes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/whw/disk/image_builders.h"

namespace upd765_test {
namespace {

// Drives a floppy controller a byte at a time, as a guest would, and checks its status register,
// interrupts, DMA transfers and result bytes. Most tests mount an image on drive 0, program DMA
// channel 2 at BUFFER, send a command through run() and compare its result with known sector
// contents. Tests share no drive state, but steps within one build on each other: the head stays
// where the last seek left it, and a finished seek stays pending until SENSE INTERRUPT STATUS
// collects it. Later tests cover the mode and control ports, reset, odd sector lengths and FORMAT
// TRACK.
constexpr uint32_t BUFFER = 0x10000;

// What run() saw of one command. An empty line goes with irq_tick 0: the command either had no
// execution phase or raised nothing within the ticks allowed.
struct FdcRun {
  std::vector<uint8_t> msr;     // after each command byte
  std::string line;             // the interrupt raised, "" for none
  int irq_tick = 0;             // on which tick after the command
  std::vector<uint8_t> result;  // read while the controller offers them
  uint8_t msr_after = 0;        // once the result was read
};

// run() carries one command from its first byte to its last result byte, and seek() is two such
// runs. two_sided() hands back a builder that is not mounted yet, so that a test can add sectors
// or choose protection, file length and access first.
class Fdc : public DiskTest {
 protected:
  // A guest that programs the controller itself hooks its interrupt: the
  // disk BIOS's INT 12h and 13h services would take the result first.
  void SetUp() override {
    DiskTest::SetUp();
    for (uint32_t ah = 0; ah < 256; ++ah) {
      kvr_host_block()->set_bios_handler(0x12, ah, nullptr);
      kvr_host_block()->set_bios_handler(0x13, ah, nullptr);
    }
  }
  // The command's bytes, up to 4 ticks while it executes, then its result.
  static FdcRun run(const std::vector<uint8_t>& bytes, uint16_t data = 0x92, uint16_t status = 0x90) {
    FdcRun r;
    // The tick loop stops at the first logged interrupt, so one left from an earlier command would
    // be taken for this one's.
    kvr_host_clear_log();
    for (uint8_t b : bytes) {
      kvr_host_out(data, b);
      r.msr.push_back(kvr_host_in(status));
    }
    // Time passes only if the last command byte started an execution phase. SENSE DRIVE STATUS,
    // for one, goes straight to its result (D0h) and is read without a tick.
    if (!r.msr.empty() && (r.msr.back() & MSR_EXM)) {
      for (int t = 1; t <= 4 && r.line.empty(); ++t) {
        kvr_host_tick(1);
        if (!slave_irqs().empty()) {
          r.line = slave_irqs()[0];
          r.irq_tick = t;
        }
      }
    }
    // RQM with DIO means a byte is waiting for the guest. The longest result here is 7 bytes, so
    // the limit of 10 ends the loop even if the controller never stopped offering.
    while ((kvr_host_in(status) & (MSR_RQM | MSR_DIO)) == (MSR_RQM | MSR_DIO) && r.result.size() < 10)
      r.result.push_back(kvr_host_in(data));
    r.msr_after = kvr_host_in(status);
    return r;
  }
  // READ DATA (0x46 with MT 0xC6, FM 0x06), WRITE DATA 0x45, READ DIAGNOSTIC 0x42.
  static std::vector<uint8_t> rw(uint8_t command, uint8_t hd_us, uint8_t c, uint8_t h, uint8_t r, uint8_t n,
                                 uint8_t eot, uint8_t dtl = 0xFF) {
    // The 1Bh is the gap length, which no test varies. The last byte, DTL, counts only when N is
    // 0.
    return {command, hd_us, c, h, r, n, eot, 0x1B, dtl};
  }
  // Drive 0: tracks 0 and 1 with eight 1,024-byte sectors each.
  MediaBuilder two_sided() {
    // N 3 means 128 << 3 = 1,024 bytes. Track 0 comes first in the file, so its sector R starts at
    // (R - 1) * 1,024; the tests that check the file rely on this.
    MediaBuilder b = builder(0);
    b.track(0, 8, 3);
    b.track(1, 8, 3);
    return b;
  }
  // SEEK then SENSE INTERRUPT STATUS; the latter's result.
  std::vector<uint8_t> seek(uint8_t unit, uint8_t ncn) {
    // A seek has no result bytes of its own: its ST0 and the cylinder reached come from the SENSE
    // INTERRUPT STATUS that follows, which also clears the pending interrupt.
    run({0x0F, unit, ncn});
    return run({0x08}).result;
  }
};

TEST_F(Fdc, SpecifyAndSenseInterruptWithoutSeek) {
  FdcRun specify = run({0x03, 0xC1, 0x0A});
  // 90h is RQM with the busy bit: more bytes are wanted. The third byte completes SPECIFY, which
  // has neither execution nor result, so the status falls back to 80h.
  EXPECT_EQ(specify.msr, (std::vector<uint8_t>{0x90, 0x90, 0x80}));
  EXPECT_TRUE(specify.result.empty());
  // Sent by hand because run() would read nothing: with no seek to report, the status stays 80h
  // without DIO, though the data port does hold an ST0 of 80h, the invalid command code.
  kvr_host_out(0x92, 0x08);
  EXPECT_EQ(kvr_host_in(0x90), 0x80);
  EXPECT_EQ(kvr_host_in(0x92), 0x80);
  EXPECT_EQ(kvr_host_in(0x92), 0x32);  // the latch, once the result is done
  // Codes without a command only mark the controller busy.
  FdcRun ignored = run({0x09, 0x03, 0xC1, 0x0A});
  // The 09h takes no parameters, so the 03h after it is read as a new command: the last three
  // values are those of a plain SPECIFY.
  EXPECT_EQ(ignored.msr, (std::vector<uint8_t>{0x90, 0x90, 0x90, 0x80}));
}

TEST_F(Fdc, BytesWhileExecutingOrOfferingAResultAreDropped) {
  two_sided().mount();
  // No tick follows, so the seek is still executing: 30h has the execution and busy bits but not
  // RQM.
  for (uint8_t b : {0x0F, 0x00, 3}) kvr_host_out(0x92, b);
  EXPECT_EQ(kvr_host_in(0x90), 0x30);
  kvr_host_out(0x92, 0x08);
  kvr_host_tick(3);
  // The 08h sent during the seek left no trace: the seek ended as usual, and its interrupt was
  // still there to be collected here.
  EXPECT_EQ(run({0x08}).result, (std::vector<uint8_t>{0x20, 3}));
  program_dma(2, BUFFER, 1023);
  // The head is on cylinder 3, where the image has no sectors, so the read ends in a result
  // without moving data.
  for (uint8_t b : rw(0x46, 0x00, 3, 0, 1, 3, 1)) kvr_host_out(0x92, b);
  kvr_host_tick(3);
  EXPECT_EQ(kvr_host_in(0x90), 0xD0);
  kvr_host_out(0x92, 0x08);
  EXPECT_EQ(kvr_host_in(0x90), 0xD0);
  EXPECT_EQ(kvr_host_in(0x92), 0x40);  // the read's ST0: nothing on cylinder 3
}

TEST_F(Fdc, SeekWithoutMediumStillEnds) {
  FdcRun r = run({0x0F, 0x01, 40});
  EXPECT_EQ(r.msr, (std::vector<uint8_t>{0x90, 0x90, 0x30}));
  EXPECT_EQ(r.line, "slave 3");
  EXPECT_EQ(r.irq_tick, 3);
  // Bit 1 marks drive 1 as having a seek to report. It stays set after the interrupt and goes once
  // SENSE INTERRUPT STATUS has run, hence 80h below.
  EXPECT_EQ(r.msr_after, 0x82);
  FdcRun sense = run({0x08});
  // 69h is 40h abnormal end, 20h seek end, 08h not ready and unit 1. The cylinder still counts as
  // reached.
  EXPECT_EQ(sense.result, (std::vector<uint8_t>{0x69, 40}));
  EXPECT_EQ(sense.msr_after, 0x80);
}

TEST_F(Fdc, RecalibrateAndSeekWithAMedium) {
  two_sided().mount();
  EXPECT_EQ(seek(0, 5), (std::vector<uint8_t>{0x20, 5}));
  EXPECT_EQ(drive(0).cylinder, 5);
  run({0x07, 0x00});
  EXPECT_EQ(run({0x08}).result, (std::vector<uint8_t>{0x20, 0}));
  EXPECT_EQ(drive(0).cylinder, 0);
  // Drive 1 has no medium: ready only when forced.
  run({0x07, 0x01});
  EXPECT_EQ(run({0x08}).result, (std::vector<uint8_t>{0x69, 0}));
  // Bit 6 of port 94h forces ready: the same recalibrate now ends with 21h, seek end and unit 1,
  // without the error bits.
  kvr_host_out(0x94, 0x40);
  run({0x07, 0x01});
  EXPECT_EQ(run({0x08}).result, (std::vector<uint8_t>{0x21, 0}));
}

TEST_F(Fdc, SenseDriveStatus) {
  two_sided().mount(true);
  struct Case {
    uint8_t hd_us;
    bool force_ready;
    uint8_t st3;
  };
  // ST3 adds up from 40h protected, 20h ready, 10h track 0, 08h two-sided, 04h head 1 and the unit
  // in the low bits. Drive 1 forced ready gives 20h + 10h + 08h + 01h = 39h.
  const Case cases[] = {
      {0x04, false, 0x7C},  // drive 0: head 1, ready, protected, cylinder 0
      {0x01, false, 0x01},  // drive 1: no medium
      {0x01, true, 0x39},   // drive 1 forced ready
      {0x02, true, 0x02},   // drive 2: never ready
  };
  for (const Case& c : cases) {
    kvr_host_out(0x94, c.force_ready ? 0x40 : 0x00);
    FdcRun r = run({0x04, c.hd_us});
    EXPECT_EQ(r.msr.back(), 0xD0);
    EXPECT_EQ(r.result, (std::vector<uint8_t>{c.st3})) << int(c.hd_us);
  }
}

TEST_F(Fdc, ReadDataUpToEot) {
  two_sided().mount();
  // The DMA count is the number of bytes less one. 4,096 bytes is more than the two sectors asked
  // for, so EOT and not terminal count has to end the read.
  program_dma(2, BUFFER, 4095);
  FdcRun r = run(rw(0x46, 0x00, 0, 0, 2, 3, 3));
  EXPECT_EQ(r.line, "slave 3");
  // The result is ST0, ST1, ST2, C, H, R, N. R is the sector after the last one read: R 2 and 3
  // were read, so it says 4.
  EXPECT_EQ(r.result, (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 4, 3}));
  std::vector<uint8_t> expected = sector_data(0, 0, 2, 1024);
  std::vector<uint8_t> third = sector_data(0, 0, 3, 1024);
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(memory(BUFFER, 2048), expected);
  EXPECT_EQ(kvr_host_peek(BUFFER + 2048), 0);
}

TEST_F(Fdc, EotZeroReadsOneSector) {
  two_sided().mount();
  program_dma(2, BUFFER, 4095);
  // EOT 0 stops after the starting sector. Another EOT below R does not: the multi-track test
  // starts at R 8 with EOT 1 and the read goes on.
  FdcRun r = run(rw(0x46, 0x00, 0, 0, 5, 3, 0));
  EXPECT_EQ(r.result[0], 0x00);
  EXPECT_EQ(memory(BUFFER, 1024), sector_data(0, 0, 5, 1024));
  EXPECT_EQ(kvr_host_peek(BUFFER + 1024), 0);
}

TEST_F(Fdc, MultiTrackGoesOnToHeadOne) {
  two_sided().mount();
  program_dma(2, BUFFER, 4095);
  // R 8 is the last sector of head 0, so with MT the read continues at R 1 of head 1, where EOT 1
  // ends it. The result names R 2 but still H 0.
  FdcRun r = run(rw(0xC6, 0x00, 0, 0, 8, 3, 1));
  EXPECT_EQ(r.result, (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 2, 3}));
  EXPECT_EQ(memory(BUFFER + 1024, 1024), sector_data(0, 1, 1, 1024));
  // Without MT the end of the track ends the read.
  program_dma(2, BUFFER, 4095);
  FdcRun single = run(rw(0x46, 0x00, 0, 0, 8, 3, 1));
  EXPECT_EQ((std::vector<uint8_t>(single.result.begin(), single.result.begin() + 3)),
            (std::vector<uint8_t>{0x40, 0x04, 0x00}));
}

TEST_F(Fdc, TerminalCountEndsTwoSectorsWithoutTouchingTheBytesAfter) {
  two_sided().mount();
  fill_memory(BUFFER + 2048, 8, 0xEE);
  // 2,048 bytes are exactly two sectors, so terminal count comes long before EOT 8 and the result
  // points at R 3.
  program_dma(2, BUFFER, 2047);
  FdcRun r = run(rw(0x46, 0x00, 0, 0, 1, 3, 8));
  EXPECT_EQ(r.result, (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 3, 3}));
  EXPECT_EQ(memory(BUFFER + 1024, 1024), sector_data(0, 0, 2, 1024));
  EXPECT_EQ(memory(BUFFER + 2048, 8), std::vector<uint8_t>(8, 0xEE));
}

TEST_F(Fdc, MismatchesEndTheRead) {
  MediaBuilder b = two_sided();
  b.sector(2, 1, 0, 1, 3);  // cylinder 1 recorded in FM
  b.mount();
  // The density is changed in the mounted tables, so it has to come after mount().
  for (SectorEntry& e : drive(0).sectors[2]) e.density = FDD_DENSITY_FM;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> status;
  };
  // ST1 01h is a missing address mark and 04h no data. The not-ready cases set 68h in ST0 and add
  // head and unit from the command: 07h is head 1 and unit 3, giving 6Fh.
  const Case cases[] = {
      {"FM command on an MFM track", rw(0x06, 0x00, 0, 0, 1, 3, 8), {0x40, 0x01, 0x00}},
      {"no such R", rw(0x46, 0x00, 0, 0, 9, 3, 9), {0x40, 0x04, 0x00}},
      {"no such N", rw(0x46, 0x00, 0, 0, 1, 2, 8), {0x40, 0x04, 0x00}},
      {"unit 3", rw(0x46, 0x07, 0, 0, 1, 3, 8), {0x6F, 0x00, 0x00}},
      {"drive 1 without medium", rw(0x46, 0x01, 0, 0, 1, 3, 8), {0x69, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_dma(2, BUFFER, 4095);
    FdcRun r = run(c.bytes);
    ASSERT_EQ(r.result.size(), 7u);
    EXPECT_EQ((std::vector<uint8_t>(r.result.begin(), r.result.begin() + 3)), c.status);
    EXPECT_EQ(kvr_host_peek(BUFFER), 0);
  }
  seek(0, 1);
  program_dma(2, BUFFER, 4095);
  FdcRun fm = run(rw(0x06, 0x00, 1, 0, 1, 3, 1));
  EXPECT_EQ(fm.result[0], 0x00);
  // Sector contents begin with C, H and R, so these bytes show which sector was read.
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST_F(Fdc, ReadDiagnosticStartsAtTheFirstSector) {
  two_sided().mount();
  program_dma(2, BUFFER, 1023);
  // R 6 is asked for, yet the data is that of R 1: the command starts at the first slot whatever R
  // says. The DMA count ends it after one sector.
  FdcRun r = run(rw(0x42, 0x00, 0, 0, 6, 3, 8));
  EXPECT_EQ(r.result[0], 0x00);
  EXPECT_EQ(memory(BUFFER, 1024), sector_data(0, 0, 1, 1024));
}

TEST_F(Fdc, WriteDataAndWriteProtect) {
  MediaBuilder b = two_sided();
  b.mount(true);
  for (uint32_t i = 0; i < 1024; ++i) kvr_host_poke(BUFFER + i, static_cast<uint8_t>(i * 7));
  program_dma(2, BUFFER, 1023);
  FdcRun refused = run(rw(0x45, 0x00, 0, 0, 3, 3, 3));
  EXPECT_EQ((std::vector<uint8_t>(refused.result.begin(), refused.result.begin() + 3)),
            (std::vector<uint8_t>{0x40, 0x02, 0x00}));
  drive(0).write_protect = 0;
  // The DMA channel is not programmed again. The refused write must have left it alone, or this
  // one would not get its 1,024 bytes from the start of BUFFER.
  FdcRun written = run(rw(0x45, 0x00, 0, 0, 3, 3, 3));
  EXPECT_EQ(written.result, (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 4, 3}));
  fdd_close(drive(0));
  std::string file = read_file(folder.file("fd0.bin"));
  std::vector<uint8_t> expected = memory(BUFFER, 1024);
  // R 3 lies at 2 * 1,024 = 2,048 in the file. The byte at 3,072 is the first of R 4 and shows
  // that the write did not run over.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 2048, file.begin() + 3072), expected);
  EXPECT_EQ(static_cast<uint8_t>(file[3072]), sector_byte(0, 0, 4, 0, 0));
}

// A sector whose image stores fewer bytes than its length (a D88 data
// size): READ DATA gives those bytes and zeros, WRITE DATA ends with a data
// error in the data field and writes nothing.
TEST_F(Fdc, ASectorStoredShortReadsItsBytesAndRefusesAWholeWrite) {
  MediaBuilder b = two_sided();
  b.mount();
  // Slot 2 of track 0 is R 3, as slots count from 0.
  SectorEntry& e = drive(0).sectors[0][2];
  e.sized = 1;
  e.stored_size = 100;
  std::string before = read_file(folder.file("fd0.bin"));
  // With 5Ah beforehand, the zeros expected after the 100 stored bytes must come from the read
  // itself.
  fill_memory(BUFFER, 1024, 0x5A);
  program_dma(2, BUFFER, 1023);
  FdcRun read = run(rw(0x46, 0x00, 0, 0, 3, 3, 3));
  EXPECT_EQ(read.result[0], 0x00);
  std::vector<uint8_t> want = sector_data(0, 0, 3, 100);
  want.resize(1024, 0);
  EXPECT_EQ(memory(BUFFER, 1024), want);
  program_dma(2, BUFFER, 1023);
  FdcRun write = run(rw(0x45, 0x00, 0, 0, 3, 3, 3));
  EXPECT_EQ((std::vector<uint8_t>(write.result.begin(), write.result.begin() + 3)),
            (std::vector<uint8_t>{0x40, 0x20, 0x20}));
  EXPECT_EQ(read_file(folder.file("fd0.bin")), before);
}

TEST_F(Fdc, WriteToAFileThatRefusesItFails) {
  MediaBuilder b = two_sided();
  // The disk is not marked protected here; it is the file, opened for reading, that refuses. The
  // guest sees the same ST1 02h.
  b.mount(false, SIZE_MAX, HostFileOpen::ExistingRead);
  program_dma(2, BUFFER, 1023);
  FdcRun r = run(rw(0x45, 0x00, 0, 0, 1, 3, 1));
  EXPECT_EQ((std::vector<uint8_t>(r.result.begin(), r.result.begin() + 2)), (std::vector<uint8_t>{0x40, 0x02}));
}

TEST_F(Fdc, ReadIdWalksTheSlots) {
  MediaBuilder b = builder(0);
  // The sectors are recorded out of order, so the expected 1, 3, 2, 1 shows that READ ID follows
  // slot order, not R, and wraps after the last slot.
  for (uint8_t r : {1, 3, 2}) b.sector(0, 0, 0, r, 2);
  b.mount();
  std::vector<uint8_t> rs;
  for (int i = 0; i < 4; ++i) {
    FdcRun r = run({0x4A, 0x00});
    EXPECT_EQ(r.result[0], 0x00);
    rs.push_back(r.result[5]);
  }
  EXPECT_EQ(rs, (std::vector<uint8_t>{1, 3, 2, 1}));
  FdcRun fm = run({0x0A, 0x00});
  EXPECT_EQ((std::vector<uint8_t>(fm.result.begin(), fm.result.begin() + 2)), (std::vector<uint8_t>{0x40, 0x01}));
}

// The port writes made after a reset, then what BEh and 4BEh read back, the DMA channel chosen and
// the interrupt line a seek raises.
struct ModeCase {
  const char* name;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  uint8_t be, be4;
  uint32_t channel;
  const char* line;
};

// In the value written to BEh, bit 0 selects 1 MB and bit 1 DMA channel 2, else 3. The value read
// back follows the density but not the channel: 00h and 02h both read 08h.
const ModeCase MODE_CASES[] = {
    {"after reset", {}, 0x0B, 0xFE, 2, "slave 3"},
    {"1 MB, channel 3", {{0xBE, 0x01}}, 0x0B, 0xFE, 3, "slave 3"},
    {"640 KB", {{0xBE, 0x00}}, 0x08, 0xFE, 3, "slave 2"},
    {"640 KB, channel 2", {{0xBE, 0x02}}, 0x08, 0xFE, 2, "slave 2"},
    {"1.44 MB keeps the 1 MB line", {{0xBE, 0x03}, {0x4BE, 0x11}}, 0x0B, 0xFF, 2, "slave 3"},
    {"4BEh needs both bits", {{0xBE, 0x00}, {0x4BE, 0x10}}, 0x08, 0xFE, 3, "slave 2"},
};

TEST_F(Fdc, ModePortsChooseChannelAndLine) {
  for (const ModeCase& c : MODE_CASES) {
    SCOPED_TRACE(c.name);
    // The reset gives each case the same start and drops the seek that the case before left
    // uncollected.
    kvr_host_out(0x94, 0x80);
    for (auto [port, value] : c.writes) kvr_host_out(port, value);
    EXPECT_EQ(kvr_host_in(0xBE), c.be);
    EXPECT_EQ(kvr_host_in(0x4BE), c.be4);
    EXPECT_EQ(upd765_dma_channel(fdc()), c.channel);
    // The seek goes through the second pair of ports, CAh and C8h, which answers in 1 MB mode too.
    EXPECT_EQ(run({0x0F, 0x00, 1}, 0xCA, 0xC8).line, c.line);
  }
}

TEST_F(Fdc, ReadyPollInterruptsOnlyWithBothControlBits) {
  for (uint8_t control : {0x02, 0x04, 0x06}) {
    SCOPED_TRACE(int(control));
    kvr_host_out(0x94, 0x80);
    kvr_host_out(0x94, control);
    kvr_host_clear_log();
    int first = 0;
    // 25 ticks are about twice the 12 expected, long enough to show that one control bit alone
    // raises nothing.
    for (int t = 1; t <= 25 && first == 0; ++t) {
      kvr_host_tick(1);
      if (!slave_irqs().empty()) first = t;
    }
    EXPECT_EQ(first, control == 0x06 ? 12 : 0);
  }
  // After it the controller takes a command at once.
  EXPECT_EQ(kvr_host_in(0x90), 0x80);
  EXPECT_EQ(run({0x04, 0x01}).result, (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(kvr_host_in(0x94), 0x74);
}

TEST_F(Fdc, ControlBitSevenResets) {
  two_sided().mount();
  kvr_host_out(0xBE, 0x00);
  seek(0, 3);
  // This seek is left uncollected on purpose, so that the reset has a pending interrupt to drop.
  run({0x0F, 0x00, 7});
  // C0h has the force-ready bit as well as the reset bit; the reset wins and force_ready ends up
  // 0.
  kvr_host_out(0x94, 0xC0);
  EXPECT_EQ(fdc().mode, MODE_1M);
  EXPECT_EQ(fdc().force_ready, 0u);
  EXPECT_EQ(fdc().control, 0x38);
  EXPECT_EQ(kvr_host_in(0x90), 0x80);
  EXPECT_EQ(run({0x08}).result, std::vector<uint8_t>{});
  EXPECT_EQ(kvr_host_in(0x92), 0x80);
  EXPECT_EQ((std::vector<uint8_t>{fdc().c, fdc().h, fdc().r, fdc().n, fdc().pcn}),
            (std::vector<uint8_t>{0, 0, 1, 3, 0}));
}

TEST_F(Fdc, CylindersPastTheTablesHoldNoSectors) {
  MediaBuilder b = builder(0);
  // Track numbers are cylinder * 2 + head, so tracks 160 to 163 are cylinders 80 and 81, and
  // cylinder 82 would need track 164.
  for (uint32_t t = 160; t < FDD_TRACKS; ++t) b.track(t, 2, 2);
  b.mount();
  std::string before = read_file(folder.file("fd0.bin"));
  for (uint8_t cylinder : {82, 200, 255}) {
    SCOPED_TRACE(int(cylinder));
    // The seek itself succeeds however far out it goes; it is the commands that look for a sector
    // that fail.
    EXPECT_EQ(seek(0, cylinder), (std::vector<uint8_t>{0x20, cylinder}));
    EXPECT_EQ(drive(0).cylinder, cylinder);
    fill_memory(BUFFER, 4, 0xEE);
    program_dma(2, BUFFER, 511);
    FdcRun read = run(rw(0x46, 0x00, cylinder, 0, 1, 2, 2));
    EXPECT_EQ((std::vector<uint8_t>(read.result.begin(), read.result.begin() + 3)),
              (std::vector<uint8_t>{0x40, 0x04, 0x00}));
    FdcRun id = run({0x4A, 0x04});
    EXPECT_EQ((std::vector<uint8_t>(id.result.begin(), id.result.begin() + 2)), (std::vector<uint8_t>{0x44, 0x01}));
    // The DMA channel still has its 512 bytes to give, so a write that wrongly found a sector
    // would change the file compared at the end.
    FdcRun write = run(rw(0x45, 0x00, cylinder, 0, 1, 2, 2));
    EXPECT_EQ((std::vector<uint8_t>(write.result.begin(), write.result.begin() + 2)),
              (std::vector<uint8_t>{0x40, 0x04}));
    EXPECT_EQ(memory(BUFFER, 4), std::vector<uint8_t>(4, 0xEE));
  }
  // Cylinder 81 still reads.
  seek(0, 81);
  program_dma(2, BUFFER, 511);
  EXPECT_EQ(run(rw(0x46, 0x04, 81, 1, 2, 2, 2)).result[0], 0x04);
  EXPECT_EQ(memory(BUFFER, 4), (std::vector<uint8_t>{81, 1, 2, 0}));
  fdd_close(drive(0));
  EXPECT_EQ(read_file(folder.file("fd0.bin")), before);
}

TEST_F(Fdc, SectorLengthsFromNAndDtl) {
  MediaBuilder b = builder(0);
  b.sector(0, 0, 0, 1, 7);
  b.sector(0, 0, 0, 2, 255);
  b.sector(0, 0, 0, 3, 0);
  b.mount();
  struct Case {
    uint8_t r, n, dtl;
    uint32_t length;
  };
  // A sector is 128 << N bytes but at most 8,192: N 7 would make 16,384 and is cut, as is N 255.
  // With N 0 the length is DTL, here 64 and then 128.
  for (const Case& c : {Case{1, 7, 0xFF, 8192}, Case{2, 255, 0xFF, 8192}, Case{3, 0, 0x40, 0x40},
                        Case{3, 0, 0x80, 128}}) {
    SCOPED_TRACE(int(c.r));
    fill_memory(BUFFER, 8200, 0xEE);
    program_dma(2, BUFFER, 9000);
    FdcRun r = run(rw(0x46, 0x00, 0, 0, c.r, c.n, 0, c.dtl));
    EXPECT_EQ(r.result[0], 0x00);
    EXPECT_EQ(memory(BUFFER, c.length), sector_data(0, 0, c.r, c.length));
    EXPECT_EQ(kvr_host_peek(BUFFER + c.length), 0xEE);
  }
}

TEST_F(Fdc, ShortDataFileGivesZeros) {
  MediaBuilder b = two_sided();
  // The file is cut 10 bytes into R 2, which starts at 1,024. The rest of that sector reads as
  // zeros and the read still ends normally.
  b.mount(false, 1024 + 10);
  fill_memory(BUFFER, 1024, 0xEE);
  program_dma(2, BUFFER, 1023);
  EXPECT_EQ(run(rw(0x46, 0x00, 0, 0, 2, 3, 2)).result[0], 0x00);
  std::vector<uint8_t> expected = sector_data(0, 0, 2, 10);
  expected.resize(1024, 0);
  EXPECT_EQ(memory(BUFFER, 1024), expected);
}

TEST_F(Fdc, FormatTrack) {
  two_sided().mount();
  std::vector<uint8_t> format = {0x4D, 0x00, 3, 0, 0x1B, 0xE5};
  // Tables of no image file cannot be formatted: the command ends as on a
  // write-protected disk before it takes any ID, and nothing changes.
  program_dma(2, BUFFER, 1023);
  FdcRun kept = run(format);
  EXPECT_EQ(kept.result, (std::vector<uint8_t>{0x40, 0x02, 0, 0, 0, 1, 3}));
  // An unmoved DMA address proves that no ID was fetched.
  EXPECT_EQ(dma().channels[2].address, BUFFER & 0xFFFF);
  EXPECT_EQ(fdd_sector_count(drive(0), 0), 8u);
  // A WFD image takes its IDs (SC 0: 26 of them) and then fails as a
  // protected disk does, as its file cannot be written anew here.
  drive(0).image_kind = FDD_IMAGE_WFD;
  FdcRun failed = run(format);
  EXPECT_EQ((std::vector<uint8_t>(failed.result.begin(), failed.result.begin() + 3)),
            (std::vector<uint8_t>{0x40, 0x02, 0x00}));
  // 26 IDs of 4 bytes each are 104 bytes. The channel's address field holds the low 16 bits, hence
  // the mask.
  EXPECT_EQ(dma().channels[2].address, (BUFFER + 104) & 0xFFFF);
  drive(0).write_protect = 1;
  FdcRun protected_ = run(format);
  EXPECT_EQ((std::vector<uint8_t>(protected_.result.begin(), protected_.result.begin() + 2)),
            (std::vector<uint8_t>{0x40, 0x02}));
  // No medium, or a drive the controller has none of: not ready.
  for (uint8_t unit : {1, 2}) {
    program_dma(2, BUFFER, 1023);
    FdcRun none = run({0x4D, unit, 3, 8, 0x1B, 0xE5});
    EXPECT_EQ((std::vector<uint8_t>(none.result.begin(), none.result.begin() + 2)),
              (std::vector<uint8_t>{static_cast<uint8_t>(0x68 | unit), 0x00}));
  }
}

// FORMAT TRACK on each kind of image: a layout the image can hold lands
// and reads back formatted, the track beside it as it was; one it cannot
// hold, a read-only file and a full disk end with ST0 40h and ST1 NW and
// leave the file as it was, to its last byte.
TEST_F(Fdc, AFormatLandsOrFailsLeavingTheImageAsItWas) {
  img_each_laid_out_format(drive(0), folder, BUFFER, [&](const LaidOutImage& image, const LaidOutFormat& f,
                                                          LaidOutHost host, const std::string& path) {
    seek(0, f.cylinder);
    // FORMAT TRACK fetches four bytes for each sector, its C, H, R and N.
    program_dma(2, BUFFER, static_cast<uint16_t>(4 * f.rs.size() - 1));
    FdcRun r = run({0x4D, 0x04, f.n, static_cast<uint8_t>(f.rs.size()), 0x1B, FORMAT_FILL});
    std::vector<uint8_t> status(r.result.begin(), r.result.begin() + 3);
    // Read before the commands below, so it is the file just as the format left it.
    std::string now = read_file(path);
    // The sectors may be laid out in another order than by R, so EOT has to be the highest R and
    // not the last one listed.
    uint8_t last = *std::max_element(f.rs.begin(), f.rs.end());
    if (img_format_lands(image, f, host)) {
      EXPECT_EQ(status, (std::vector<uint8_t>{0x04, 0x00, 0x00}));
      // Cleared first, so that the fill bytes found afterwards come from the disk.
      fill_memory(BUFFER, 8192, 0);
      program_dma(2, BUFFER, static_cast<uint16_t>(f.bytes() - 1));
      EXPECT_EQ(run(rw(0x46, 0x04, f.cylinder, 1, f.first_r(), f.n, last)).result[0], 0x04);
      EXPECT_EQ(memory(BUFFER, f.bytes()), std::vector<uint8_t>(f.bytes(), FORMAT_FILL));
    } else {
      EXPECT_EQ(status, (std::vector<uint8_t>{0x44, 0x02, 0x00}));
      EXPECT_EQ(now, std::string(image.bytes.begin(), image.bytes.end()));
      // After a refused format, head 1 of cylinder 1 must still give its old data, not just an
      // unchanged file.
      seek(0, 1);
      program_dma(2, BUFFER, 1023);
      EXPECT_EQ(run(rw(0x46, 0x04, 1, 1, 1, 3, 1)).result[0], 0x04);
      EXPECT_EQ(memory(BUFFER, 1024), sector_data(1, 1, 1, 1024));
    }
    // Checked whether the format landed or not: the last sector on head 0 of cylinder 1 still
    // holds its old contents.
    seek(0, 1);
    program_dma(2, BUFFER, 1023);
    EXPECT_EQ(run(rw(0x46, 0x00, 1, 0, 8, 3, 8)).result[0], 0x00);
    EXPECT_EQ(memory(BUFFER, 1024), sector_data(1, 0, 8, 1024));
  });
}

}  // namespace
}  // namespace upd765_test
