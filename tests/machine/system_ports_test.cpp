/*
 * Drives the emulated system I/O ports through io_in and io_out and checks what the guest would
 * read, what stays latched and which global state changes. The fixture allocates the system block
 * and main RAM, points the port bus at latch bytes inside that block and then installs the port
 * handler lists, so a port access runs the real handler. Tests compare the value read with the
 * latch array and with shared globals such as settings, emu_requests and the video registers.
 * Those globals outlive a single test, so tests set the ones they depend on before the first
 * access. The state tests at the end reuse the fixture to save the latch array to a file and load
 * it back.
 */
#include "machine/system_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "machine/io_bus.h"
#include "machine/pit.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/gui.h"
#include "sound/sound_stream.h"
#include "support/temp_state_file.h"
#include "video/video.h"

namespace system_ports_test {
namespace {

// The TownsMachineID whose entry in the table of model codes is 74 (0x4A). The id alone does not
// make the machine a MARTY: emu_is_marty is a separate flag that tests set by hand.
constexpr int32_t MARTY_ID = 19;

class SystemPortsTest : public testing::Test {
 protected:
  // The order matters: the latches and the backup RAM lie inside emu_system_block, so the memory
  // must exist before io_init receives pointers into it, and the handler lists are applied to the
  // bus only after that.
  void SetUp() override {
    app_quit = false;
    ASSERT_FALSE(emu_alloc_system_memory());
    ASSERT_FALSE(emu_alloc_main_ram(8));
    ASSERT_EQ(io_init(emu_system_block + SYS_PORT_LATCHES, emu_system_block + SYS_BACKUP_RAM), 0);
    io_map_apply_lists(SYS_PORT_READS, SYS_PORT_WRITES);
    app_quit = false;
  }
  // io_latches points into the system block, so it is cleared before that block is freed and does
  // not dangle between tests.
  void TearDown() override {
    io_latches = nullptr;
    emu_free_memory();
  }

  static uint8_t* latches() { return io_latches; }
  // Every latch byte a distinct, non-zero value.
  static void fill_latches() {
    // The OR with 1 makes each byte odd and so never 0, which lets a cleared latch be told from an
    // untouched one: port 0 gives 7, port 1 gives 20 | 1 = 21.
    for (uint32_t port = 0; port < IO_LATCH_SIZE; ++port) io_latches[port] = static_cast<uint8_t>(port * 13 + 7) | 1;
  }
  static std::vector<uint8_t> latch_copy() { return {io_latches, io_latches + IO_LATCH_SIZE}; }
};

// ---------------------------------------------------------------- identity

TEST_F(SystemPortsTest, ModelCodeAndMachineIdForEveryModel) {
  // Indexed by TownsMachineID. The codes are neither the id plus one nor in rising order: id 2
  // gives 4, id 3 gives 3 and id 20 gives 14, so a new model needs its own entry at the right
  // position.
  const uint8_t codes[SYS_MODEL_COUNT] = {1, 2, 4, 3, 5, 6, 8, 7, 9, 11, 12, 13, 15, 16, 17, 19, 20, 22, 23, 74, 14};
  settings.I386Type = 0;
  for (int32_t id = 0; id < static_cast<int32_t>(SYS_MODEL_COUNT); ++id) {
    SCOPED_TRACE(id);
    settings.TownsMachineID = id;
    emu_is_marty = id == MARTY_ID;
    uint32_t cpu = id == MARTY_ID ? 3 : 1;
    EXPECT_EQ(io_in(0x31, 1), codes[id]);
    EXPECT_EQ(io_in(0x30, 1), cpu);
    // A word read joins two bytes, the CPU code from 0x30 below and the model code from 0x31
    // above, so id 19 gives 0x4A03. The four-byte read returns the same value with the upper half
    // zero.
    EXPECT_EQ(io_in(0x30, 2), (codes[id] << 8) + cpu);
    EXPECT_EQ(io_in(0x30, 4), (codes[id] << 8) + cpu);
    EXPECT_EQ(io_in(0x21, 1), id == MARTY_ID ? 0xFFu : 0u);
    EXPECT_EQ(sys_read_model_code(), codes[id]);
    EXPECT_EQ(sys_read_machine_id(1), cpu);
    EXPECT_EQ(sys_read_machine_id(2), (codes[id] << 8) + cpu);
  }
}

TEST_F(SystemPortsTest, CpuCodeFollowsTypeAndTheMarty) {
  struct Case {
    int32_t id;
    int32_t marty;
    int32_t type;
    uint32_t byte;
    uint32_t word;
  };
  // The MARTY flag is decided first and gives 3; otherwise type 0 gives 1 and type 1 gives 2. The
  // model code in the high byte follows the id alone, which is why id 19 without the flag still
  // shows 0x4A.
  const Case cases[] = {
      {6, 0, 0, 1, 0x0801},         // FM TOWNS II HG, 80386DX
      {6, 0, 1, 2, 0x0802},         // the same with 80486SX
      {MARTY_ID, 1, 0, 3, 0x4A03},  // the MARTY's 80386SX, whatever Type says
      {MARTY_ID, 1, 1, 3, 0x4A03},
      {MARTY_ID, 0, 0, 1, 0x4A01},  // MARTY chosen but its ROMs missing: runs as an FM TOWNS
      {20, 0, 1, 2, 0x0E02},        // TOWNS Application Card
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id * 100 + c.marty * 10 + c.type);
    settings.TownsMachineID = c.id;
    emu_is_marty = c.marty;
    settings.I386Type = c.type;
    EXPECT_EQ(io_in(0x30, 1), c.byte);
    EXPECT_EQ(io_in(0x30, 2), c.word);
    EXPECT_EQ(io_in(0x21, 1), c.marty ? 0xFFu : 0u);
  }
}

// --------------------------------------------------------------- serial ROM

TEST_F(SystemPortsTest, SerialRomSendsLastByteFirstEachFromBitZeroAndWraps) {
  // The factor 0x3B is odd, so all 32 bytes differ and a wrong byte order cannot pass unnoticed.
  for (uint32_t i = 0; i < sizeof sys_serial_rom; ++i) sys_serial_rom[i] = static_cast<uint8_t>(i * 0x3B + 0x5C);
  io_out(0x32, 1, 0x80);
  for (uint32_t n = 0; n < 300; ++n) {
    uint32_t bit = n % 256;
    // Latch 0x33 is the bit counter. Count 0 selects bit 0 of byte 31, count 8 bit 0 of byte 30,
    // and count 255 bit 7 of byte 0. The loop goes on to 300 so that round 256 reads byte 31
    // again.
    uint32_t expected = (sys_serial_rom[31 - bit / 8] >> (bit % 8)) & 1;
    ASSERT_EQ(io_in(0x32, 1), expected) << n;
    ASSERT_EQ(latches()[0x33], bit);
    // One step takes a pair of writes, 0 and then 0x40; the read itself does not move the counter.
    io_out(0x32, 1, 0);
    io_out(0x32, 1, 0x40);
  }
}

TEST_F(SystemPortsTest, EightClockPairsReachBitZeroOfByte30) {
  // Byte 31 has only bit 0 clear and byte 30 only bit 0 set, so a counter that is off by one step
  // in either direction reads the wrong value.
  sys_serial_rom[30] = 0x01;
  sys_serial_rom[31] = 0xFE;
  io_out(0x32, 1, 0x80);
  EXPECT_EQ(io_in(0x32, 1), 0u);  // bit 0 of byte 31
  for (int i = 0; i < 8; ++i) {
    io_out(0x32, 1, 0);
    io_out(0x32, 1, 0x40);
  }
  EXPECT_EQ(io_in(0x32, 4), 1u);
  // The counter stands still here, so the changed answer shows that the port looks into the ROM at
  // each read and keeps no copy of the byte.
  sys_serial_rom[30] = 0xFE;
  EXPECT_EQ(io_in(0x32, 1), 0u);
}

TEST_F(SystemPortsTest, OnlyTheExactClockValueAfterZeroAdvances) {
  struct Write {
    uint32_t value;
    uint32_t size;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    uint8_t bit;   // latch 0x33 after
    uint8_t last;  // latch 0x32 after
  };
  // The counter advances when latch 0x32 holds 0 and the value written is exactly 0x40, and bit 7
  // of a write resets it. The latch takes the low byte in either case: 0x0140 is stored as 0x40
  // but does not count, because the whole value is compared. A second 0x40 finds 0x40 in the latch
  // instead of 0 and is ignored.
  const Case cases[] = {
      {"clock after zero", {{0x80, 1}, {0, 1}, {0x40, 1}}, 1, 0x40},
      {"0x41 after zero", {{0x80, 1}, {0, 1}, {0x41, 1}}, 0, 0x41},
      {"clock right after the reset", {{0x80, 1}, {0x40, 1}}, 0, 0x40},
      {"two clocks in a row", {{0x80, 1}, {0, 1}, {0x40, 1}, {0x40, 1}}, 1, 0x40},
      {"reset with bit 7 of any value", {{0, 1}, {0x40, 1}, {0xC5, 1}}, 0, 0xC5},
      {"word clock", {{0x80, 1}, {0, 2}, {0x0040, 2}}, 1, 0x40},
      {"wider value is not the clock", {{0x80, 1}, {0, 2}, {0x0140, 2}}, 0, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Write& w : c.writes) io_out(0x32, w.size, w.value);
    EXPECT_EQ(latches()[0x33], c.bit);
    EXPECT_EQ(latches()[0x32], c.last);
  }
}

TEST_F(SystemPortsTest, SerialBitCounterWrapsAt256) {
  // Presetting the latches replaces 255 clock pairs. The counter is a single byte, so 0xFF plus 1
  // becomes 0 without touching a neighbour.
  latches()[0x33] = 0xFF;
  latches()[0x32] = 0;
  io_out(0x32, 1, 0x40);
  EXPECT_EQ(latches()[0x33], 0);
}

// ---------------------------------------------------------- reset and power

TEST_F(SystemPortsTest, ResetControlPort) {
  struct Case {
    uint32_t value;
    bool quit;
    bool cpu_reset;
    uint8_t latch;
  };
  // Bit 6 asks for power off and bit 0 for a CPU reset, both taken from the low byte: 0x0102 has
  // bit 8 set but neither of these, so it only leaves 0x02 in the latch.
  const Case cases[] = {
      {0x00, false, false, 0x00},
      {0x01, false, true, 0x01},
      {0x40, true, false, 0x40},
      {0x41, true, false, 0x41},  // power off wins over the CPU reset
      {0x0102, false, false, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both flags are cleared for each case, since one left raised by the case before would hide a
    // missing request or look like a wrong one.
    app_quit = false;
    emu_requests = 0;
    io_out(0x20, 2, c.value);
    EXPECT_EQ(app_quit.load(), c.quit);
    EXPECT_EQ(emu_requests.load(), c.cpu_reset ? EMU_REQ_CPU_RESET : 0u);
    EXPECT_EQ(latches()[0x20], c.latch);
  }
}

TEST_F(SystemPortsTest, PortTwentyReportsASoftwareResetOnce) {
  io_out(0x20, 1, 0x01);
  // Reading the port clears its latch, so the guest can tell a software reset from a later start
  // by the first read only.
  EXPECT_EQ(io_in(0x20, 1), 1u);
  EXPECT_EQ(io_in(0x20, 1), 0u);
  EXPECT_EQ(latches()[0x20], 0);
}

TEST_F(SystemPortsTest, PowerOffPostsTheQuitMessage) {
  app_main_window = 0;  // the messages then reach this thread's own queue
  io_out(0x22, 1, 0x40);
  EXPECT_TRUE(app_quit);
  GuiMessage message;
  // Nothing runs between the write and this check, so the message has to be in the queue by the
  // time io_out returns.
  ASSERT_TRUE(gui_peek_message(&message, true));
  EXPECT_EQ(message.message, WM_QUIT);
}

TEST_F(SystemPortsTest, PowerControlZeroClearsTheResetLatches) {
  fill_latches();
  std::vector<uint8_t> before = latch_copy();
  // A non-zero plane is needed here, or the check for 0 below would pass without any video reset.
  video_planar_read_plane = 3;
  io_out(0x22, 1, 0);
  for (uint32_t port = 0; port < IO_LATCH_SIZE; ++port) {
    // Writing 0 clears the latches below 0x1000 and from 0xF000 up; those in between must keep
    // their pattern.
    bool cleared = port < 0x1000 || port >= 0xF000;
    ASSERT_EQ(latches()[port], cleared ? 0 : before[port]) << port;
  }
  EXPECT_EQ(latches()[0x404], 0);  // the window at 0xC0000 shows VRAM again
  EXPECT_EQ(video_planar_read_plane, 0u);  // the video was reset
  EXPECT_FALSE(app_quit);
}

TEST_F(SystemPortsTest, PowerControlOtherValuesOnlyLatch) {
  fill_latches();
  std::vector<uint8_t> before = latch_copy();
  io_out(0x22, 2, 0x0100);  // a zero low byte is not the value 0
  // The handler compares the whole value 0x0100, so no reset happens, but the latch still takes
  // the low byte. Latch 0x22 goes from its pattern 0xC1 to 0, and this is the single difference
  // allowed.
  before[0x22] = 0x00;
  EXPECT_EQ(latch_copy(), before);
  EXPECT_FALSE(app_quit);
}

// ----------------------------------------------------------------- latches

TEST_F(SystemPortsTest, LatchPortsKeepTheLowByte) {
  for (uint32_t port : {0x28u, 0xC0u, 0x404u, 0x480u, 0x484u, 0xFD98u, 0xFD9Bu, 0xFD9Fu, 0xFF80u, 0xFF82u, 0xFF83u}) {
    SCOPED_TRACE(port);
    io_out(port, 2, 0x12A5);
    EXPECT_EQ(latches()[port], 0xA5);
    EXPECT_EQ(io_in(port, 1), 0xA5u);
    // Changing the latch behind the port's back shows that a read comes from the latch itself. The
    // word read gives 0x3C with a zero upper byte, not the value of the next port.
    latches()[port] = 0x3C;
    EXPECT_EQ(io_in(port, 2), 0x3Cu);
  }
}

TEST_F(SystemPortsTest, FontRomSwitchIsWriteOnly) {
  io_out(0xFF99, 1, 0x01);
  EXPECT_EQ(latches()[0xFF99], 0x01);
  // The latch holds 0x01 but the read does not show it; only the low byte of the answer is
  // compared.
  EXPECT_EQ(io_in(0xFF99, 1) & 0xFF, 0xFFu);
}

TEST_F(SystemPortsTest, FixedAnswers) {
  struct Case {
    uint32_t port;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x24, 0xE7}, {0x25, 0xFF}, {0x34, 0xFF}, {0x400, 0},    {0x5EE, 0x80},
      {0xFDA4, 0},  {0xFF84, 0},  {0xFFA0, 0},  {0xFF98, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(io_in(c.port, 1) & 0xFF, c.expected);
  }
}

TEST_F(SystemPortsTest, Port68ShowsOnlyBit7OfItsLatch) {
  latches()[0x68] = 0xFF;
  EXPECT_EQ(io_in(0x68, 1), 0x80u);
  latches()[0x68] = 0x7F;
  EXPECT_EQ(io_in(0x68, 1), 0u);
}

TEST_F(SystemPortsTest, TextWrittenFlagIsReadOnce) {
  latches()[0x5C8] = 0x80;
  EXPECT_EQ(io_in(0x5C8, 1), 0x80u);
  EXPECT_EQ(io_in(0x5C8, 1), 0u);
  // The read passes on bit 7 alone but clears the whole latch, so 0x7F reads as 0 and is gone
  // afterwards.
  latches()[0x5C8] = 0x7F;
  EXPECT_EQ(io_in(0x5C8, 1), 0u);
  EXPECT_EQ(latches()[0x5C8], 0);
}

TEST_F(SystemPortsTest, WaveBankLatchIgnoresChannelSelects) {
  struct Case {
    uint32_t value;
    uint8_t before;
    uint8_t after;
  };
  // Bit 6 marks a channel select and leaves the bank as it was, as in 0xC3 and 0x40. Without it
  // the low four bits become the bank: 0x85 gives 5 and 0x3A gives 0x0A.
  const Case cases[] = {
      {0xC3, 7, 7},     // channel select: bank unchanged
      {0x85, 7, 5},     // bank 5 with the master switch on
      {0x3A, 0, 0x0A},  // only the four bank bits are kept
      {0x40, 9, 9},
      {0x0F, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    latches()[0x4F7] = c.before;
    io_out(0x4F7, 1, c.value);
    EXPECT_EQ(latches()[0x4F7], c.after);
  }
}

TEST_F(SystemPortsTest, PortsA00AndA02) {
  // A write to 0xA02 stores 5 whatever the value, while a write to 0xA00 clears bit 0 of that
  // latch and keeps the rest: 5 becomes 4, and 0xF3 becomes 0xF2.
  io_out(0xA02, 1, 0xFF);
  EXPECT_EQ(io_in(0xA02, 1), 5u);
  io_out(0xA00, 1, 0xFF);
  EXPECT_EQ(io_in(0xA02, 1), 4u);
  latches()[0xA02] = 0xF3;
  io_out(0xA00, 1, 0);
  EXPECT_EQ(latches()[0xA02], 0xF2);
  io_out(0xA02, 2, 0);
  EXPECT_EQ(latches()[0xA02], 5);
}

TEST_F(SystemPortsTest, DigitalPaletteWriteMarksLatch44C) {
  latches()[0x44C] = 0x03;
  io_out(0xFD9A, 1, 0x12);
  EXPECT_EQ(io_in(0xFD9A, 1), 0x12u);
  // The write sets bits 4 and 6 and leaves the others: 0x03 | 0x50 = 0x53.
  EXPECT_EQ(latches()[0x44C], 0x53);
  EXPECT_EQ(latches()[0xFD99], 0);
}

TEST_F(SystemPortsTest, PlanarRegisterFF81) {
  // The low four bits are the write mask and the top two the read plane: 0xC5 gives mask 5 and
  // plane 3. Of the word 0x014A only 0x4A counts, giving mask 0xA and plane 1.
  io_out(0xFF81, 1, 0xC5);
  EXPECT_EQ(latches()[0xFF81], 0xC5);
  EXPECT_EQ(video_planar_write_mask, 5u);
  EXPECT_EQ(video_planar_read_plane, 3u);
  EXPECT_EQ(io_in(0xFF81, 1), 0xC5u);
  io_out(0xFF81, 2, 0x014A);
  EXPECT_EQ(video_planar_write_mask, 0xAu);
  EXPECT_EQ(video_planar_read_plane, 1u);
  // The read shows the video state, whoever changed it last.
  video_planar_write_mask = 0x3;
  video_planar_read_plane = 2;
  // The answer is put together from the two video variables, 2 << 6 | 3 = 0x83, although the last
  // value written to the port was 0x4A.
  EXPECT_EQ(io_in(0xFF81, 1), 0x83u);
}

// ------------------------------------------------------ RAM size and clock

TEST_F(SystemPortsTest, RamSizePorts) {
  for (int32_t mb : {8, 2, 96}) {
    SCOPED_TRACE(mb);
    // The RAM is allocated anew for each size, so the ports must follow the current allocation
    // rather than the one made in SetUp.
    ASSERT_FALSE(emu_alloc_main_ram(mb));
    EXPECT_EQ(io_in(0x5E8, 1), static_cast<uint32_t>(mb));
    EXPECT_EQ(io_in(0x5F0, 1), static_cast<uint32_t>(mb));
  }
}

TEST_F(SystemPortsTest, FastModeSwitchesTheCpuClock) {
  settings.Clock = 1600;
  settings.ClockFAST = 2000;
  emu_set_cpu_clock(settings.Clock);
  struct Case {
    uint32_t value;
    bool fast;
    int32_t cycles_per_second;
    uint32_t cycles_per_us;
  };
  // Bit 0 alone selects fast mode: 0xFF switches it on and 0x02 off. The latch keeps the whole
  // byte, but the read gives just 0 or 1. A clock setting of 1600 stands for 1600 * 10000 =
  // 16000000 cycles per second, which is 16 per microsecond.
  const Case cases[] = {
      {0x01, true, 20000000, 20},
      {0x02, false, 16000000, 16},
      {0xFF, true, 20000000, 20},
      {0x00, false, 16000000, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    io_out(0x5EC, 1, c.value);
    EXPECT_EQ(emu_fast_mode, c.fast);
    EXPECT_EQ(io_in(0x5EC, 1), c.fast ? 1u : 0u);
    EXPECT_EQ(latches()[0x5EC], c.value);
    EXPECT_EQ(sched_cycles_per_second, c.cycles_per_second);
    EXPECT_EQ(sched_cycles_per_ms, c.cycles_per_second / 1000);
    EXPECT_EQ(io_cycles_per_us, c.cycles_per_us);
    // Switching chooses between the two settings and must not overwrite either, or the way back to
    // the other speed would be lost.
    EXPECT_EQ(settings.Clock, 1600);
    EXPECT_EQ(settings.ClockFAST, 2000);
  }
}

TEST_F(SystemPortsTest, MaxClockInMegahertz) {
  struct Case {
    int32_t clock;
    int32_t fast;
    uint32_t expected;
  };
  // The larger of the two clocks is divided by 100, rounded down and capped at 127: 1699 gives 16,
  // 99 gives 0, and 14000 would give 140 but reads 127.
  const Case cases[] = {
      {1600, 2000, 20}, {2000, 1600, 20}, {1600, 14000, 127}, {12799, 100, 127},
      {12600, 0, 126},  {1650, 1699, 16}, {99, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock * 100000 + c.fast);
    settings.Clock = c.clock;
    settings.ClockFAST = c.fast;
    EXPECT_EQ(io_in(0x5ED, 1), c.expected);
  }
}

// --------------------------------------------------------------- pad ports

// The devices' answers stand in as recognisable values: pad 1 0x21, pad 2
// 0x22, the mouse 0xC5, which keeps bits 6 and 7 only while its port's COM
// line is 1.
uint8_t pad1_answer() { return 0x21; }
uint8_t pad2_answer() { return 0x22; }
uint8_t mouse_answer() { return 0xC5; }

TEST_F(SystemPortsTest, PadPortDispatchAndSwap) {
  struct Case {
    int32_t dev1, dev2;
    uint8_t swapped;
    uint8_t com1, com2;
    uint32_t port, size, expected;
  };
  // A four-byte read of 0x4D0 puts port 1 in the low half and port 2 in the high half, so 0x21 and
  // 0x22 become 0x00220021. The swap exchanges the answers after each device has been asked with
  // its own COM line: in the last case the mouse on port 1 sees com1 = 1, answers 0xC5 and appears
  // in the high half.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0x4D0, 1, 0xFF},
      {0, 0, 0, 0, 0, 0x4D0, 4, 0x00FF00FF},
      {0, 0, 0, 0, 0, 0x4D2, 4, 0xFF},  // 0x4D2 answers only for itself
      {8, 9, 0, 1, 1, 0x4D2, 1, 0xFF},  // unknown device kinds: nothing connected
      {1, 0, 0, 0, 0, 0x4D0, 1, 0x05},
      {1, 0, 0, 1, 0, 0x4D0, 1, 0xC5},
      {0, 1, 0, 1, 0, 0x4D2, 1, 0x05},  // port 2's own COM line counts
      {0, 1, 0, 0, 1, 0x4D2, 1, 0xC5},
      {2, 3, 0, 1, 0, 0x4D0, 1, 0x21},
      {2, 3, 0, 1, 0, 0x4D2, 1, 0x22},
      {2, 7, 0, 1, 0, 0x4D0, 4, 0x00220021},
      {2, 3, 1, 1, 0, 0x4D0, 1, 0x22},  // swapped: each port answers as the other
      {2, 3, 1, 1, 0, 0x4D2, 1, 0x21},
      {2, 3, 1, 1, 0, 0x4D0, 4, 0x00210022},
      {1, 0, 1, 0, 1, 0x4D2, 1, 0x05},  // the swapped mouse keeps port 1's COM line
      {1, 0, 1, 0, 1, 0x4D0, 1, 0xFF},
      {1, 0, 1, 1, 0, 0x4D0, 4, 0x00C500FF},
  };
  sys_pad_answer[0] = pad1_answer;
  sys_pad_answer[1] = pad2_answer;
  sys_mouse_answer = mouse_answer;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dev1 << c.dev2 << int(c.swapped) << int(c.com1) << int(c.com2)
                                    << " port " << c.port << " size " << c.size);
    settings.pad_port[0].Device = c.dev1;
    settings.pad_port[1].Device = c.dev2;
    settings.pad_ports_swapped = c.swapped;
    pad_com[0] = c.com1;
    pad_com[1] = c.com2;
    EXPECT_EQ(io_in(c.port, c.size), c.expected);
  }
}

// The beeper's two switches and their source bit: port 0x60's bit 2 through
// the timer's gate (bit 7 set), port 0xFF98 read and write (bit 7 clear).
std::vector<uint32_t> beeps;
void record_beep(uint32_t value) { beeps.push_back(value); }

TEST_F(SystemPortsTest, BeepSourceBits) {
  beeps.clear();
  pit_beep_output = record_beep;
  io_out(0x60, 1, 0x04);
  io_out(0x60, 1, 0x00);
  io_in(0xFF98, 1);
  io_out(0xFF98, 1, 0);
  // The hook is global, so the real output goes back before the check. The recorded values carry
  // on or off in bit 0 and the source in bit 7: 0x81 and 0x80 come from port 0x60, then the read
  // of 0xFF98 gives 0x01 and the write 0x00.
  pit_beep_output = snd_set_beep;
  EXPECT_EQ(beeps, (std::vector<uint32_t>{0x81, 0x80, 0x01, 0x00}));
}

// Devices not built yet answer as absent: all ones on their ports.
TEST_F(SystemPortsTest, DevicesNotBuiltReadAllOnes) {
  const uint32_t ports[] = {0x20C};
  for (uint32_t port : ports) EXPECT_EQ(io_in(port, 1) & 0xFF, 0xFFu) << std::hex << port;
}

TEST_F(SystemPortsTest, PadOutputPortSetsTheComLines) {
  struct Case {
    uint32_t value;
    uint8_t com1, com2;
  };
  // Bit 4 drives the first line and bit 5 the second. Each write sets both, so 0x20 after 0x10
  // drops the first line again, and the low four bits have no effect on either.
  const Case cases[] = {{0x10, 1, 0}, {0x20, 0, 1}, {0x3F, 1, 1}, {0x0F, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    io_out(0x4D6, 1, c.value);
    EXPECT_EQ(pad_com[0], c.com1);
    EXPECT_EQ(pad_com[1], c.com2);
  }
}

// ------------------------------------------------------------ state chunk

class IoStateTest : public SystemPortsTest {
 protected:
  // A file holding one chunk; then loads it.
  int load_crafted(const char* name, const std::vector<uint8_t>& data, uint8_t version) {
    return file_.load_chunk(name, data, version, io_load_state);
  }

  TempStateFile file_;
};

TEST_F(IoStateTest, RoundTripRestoresEveryLatch) {
  fill_latches();
  std::vector<uint8_t> saved = latch_copy();
  ASSERT_EQ(file_.save(io_save_state), STATE_OK);

  ASSERT_TRUE(file_.reopen_for_reading());
  StateChunkHeader header;
  ASSERT_TRUE(state_find_chunk("IOPORT", &header));
  EXPECT_EQ(header.version, 0);
  EXPECT_EQ(header.length, IO_LATCH_SIZE);

  // The latches are wiped between saving and loading, so equal contents afterwards can only have
  // come from the file.
  std::fill(io_latches, io_latches + IO_LATCH_SIZE, 0);
  EXPECT_EQ(io_load_state(), STATE_OK);
  state_close_file();
  EXPECT_EQ(latch_copy(), saved);
}

TEST_F(IoStateTest, ShortChunkRestoresOnlyItsOwnLength) {
  fill_latches();
  std::vector<uint8_t> expected = latch_copy();
  std::vector<uint8_t> data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xF0 + i);
  // Only latches 0 to 15 change, to 0xF0 up to 0xFF. The rest must keep the fill pattern: a short
  // chunk does not zero what it leaves out.
  std::copy(data.begin(), data.end(), expected.begin());
  EXPECT_EQ(load_crafted("IOPORT", data, 0), STATE_OK);
  EXPECT_EQ(latch_copy(), expected);
}

}  // namespace
}  // namespace system_ports_test
