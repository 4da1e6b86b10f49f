#include "devices/pad.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/settings.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/tablet.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/system_ports.h"
#include "platform/host.h"
#include "platform/input.h"
#include "support/temp_state_file.h"
#include "ui/main_window.h"
#include "video/display_geometry.h"

namespace pad_test {
namespace {

constexpr uint32_t PAD1 = 0x4D0, OUTPUT = 0x4D6;
// Port 0x4D6 values: TRIG outputs of port 1 high (buttons readable) or
// TRIG-B low (the tablet's handshake), and the COM line of port 1.
constexpr uint32_t TRIGS_HIGH = 0x00, TRIG_B_LOW = 0x02, COM1 = 0x10, ANALOG_MODE1 = 0x40;

class PadTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    input_reset_for_test();
    host_use_virtual_clock(5000);
    sched_init();
    io_map_init(nullptr, nullptr);
    io_map_apply_lists(SYS_PORT_READS, SYS_PORT_WRITES);
    settings.pad_port[0] = PadPortSettings{3, 0, 6, 0, {0, 0, 0}};
    settings.pad_port[1] = PadPortSettings{0, 0, 6, 0, {0, 0, 0}};
    input_headless_add_joystick(0);
    input_headless_add_joystick(1);
    pad_init();
    pad_acquire(true);
  }
  void TearDown() override {
    pad_shutdown();
    host_use_real_clock();
    input_reset_for_test();
  }

  static void joystick(int n, int32_t x, int32_t y, uint32_t buttons, int32_t z = 0) {
    input_host_joystick(n, InputJoystickState{x, y, z, buttons});
    pad_poll_joysticks();
  }
  static uint32_t read1() { return io_in(PAD1, 1); }
};

TEST_F(PadTest, JoystickDirectionsAndButtons) {
  struct Case {
    int32_t device;
    int stick;
    int32_t x, y;
    uint32_t buttons;
    bool trigs_high;
    uint32_t expected;
  };
  const Case cases[] = {
      {3, 0, -1000, 0, 0, false, 0x3B},  // fully left, TRIG outputs as after reset
      {3, 0, -1000, 0, 0x3, false, 0x3B},  // A and B masked by the TRIG outputs
      {3, 0, 501, 0, 0, true, 0x37},
      {3, 0, 500, -501, 0, true, 0x3E},
      {3, 0, 0, 1000, 0x1, true, 0x2D},  // down and A
      {3, 0, 0, 0, 0x2, true, 0x1F},     // B
      {3, 0, 0, 0, 0x4, true, 0x33},     // RUN: left and right
      {3, 0, 0, 0, 0x8, true, 0x3C},     // SELECT: up and down
      {3, 1, -1000, 0, 0, true, 0x3F},   // the other stick
      {4, 1, -1000, 0, 0, true, 0x3B},   // device 4 reads stick 2
  };
  for (const Case& c : cases) {
    settings.pad_port[0].Device = c.device;
    pad_reset();
    joystick(0, 0, 0, 0);
    joystick(1, 0, 0, 0);
    joystick(c.stick, c.x, c.y, c.buttons);
    if (c.trigs_high) io_out(OUTPUT, 1, TRIGS_HIGH);
    EXPECT_EQ(read1(), c.expected) << c.device << " " << c.x << "," << c.y << " b" << c.buttons;
  }
}

TEST_F(PadTest, ButtonIndicesAboveThirtyOneMeanNone) {
  settings.joystick_buttons[0][PAD_BUTTON_A] = 40;
  io_out(OUTPUT, 1, TRIGS_HIGH);
  joystick(0, 0, 0, 1u << 8);
  EXPECT_EQ(read1(), 0x3Fu);
  settings.joystick_buttons[0][PAD_BUTTON_A] = 8;
  joystick(0, 0, 0, 1u << 8);
  EXPECT_EQ(read1(), 0x2Fu);
}

TEST_F(PadTest, SixButtonByteWhileComIsHigh) {
  settings.pad_port[0].Enable6Button = 1;
  settings.joystick_buttons[0][PAD_BUTTON_C] = 4;
  settings.joystick_buttons[0][PAD_BUTTON_Z] = 7;
  joystick(0, -1000, 0, (1u << 4) | (1u << 7) | 1u);
  io_out(OUTPUT, 1, TRIGS_HIGH | COM1);
  EXPECT_EQ(read1(), 0xE6u);  // C and Z down, A (bit 4) from the pad byte, COM echoed
  io_out(OUTPUT, 1, TRIGS_HIGH);
  EXPECT_EQ(read1(), 0x2Bu);  // the pad byte without COM
  settings.pad_port[0].Enable6Button = 0;
  io_out(OUTPUT, 1, TRIGS_HIGH | COM1);
  EXPECT_EQ(read1(), 0x6Bu);
}

TEST_F(PadTest, AutoFireAlternatesAHeldButton) {
  settings.pad_port[0].AutoFire[1] = 10;
  pad_apply_autofire();
  io_out(OUTPUT, 1, TRIGS_HIGH);
  joystick(0, 0, 0, 0x1);  // A held
  std::vector<uint32_t> reads;
  for (int i = 0; i < 6; ++i) {
    pad_autofire_tick();
    reads.push_back(read1());
  }
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x2F, 0x3F, 0x2F, 0x3F, 0x2F, 0x3F}));
  // B has no auto fire: held, it reads held.
  joystick(0, 0, 0, 0x2);
  for (int i = 0; i < 3; ++i) {
    pad_autofire_tick();
    EXPECT_EQ(read1(), 0x1Fu) << i;
  }
}

TEST_F(PadTest, AnalogStickSequence) {
  settings.pad_port[0].Device = 5;
  pad_reset();
  joystick(0, 0, 0, 0);
  EXPECT_EQ(read1(), 0x0Fu);  // no sequence: the first button nibble
  io_out(OUTPUT, 1, COM1 | ANALOG_MODE1);
  EXPECT_EQ(sched_slot(SCHED_SLOT_PAD1).argument, 0);
  EXPECT_NE(sched_slot(SCHED_SLOT_PAD1).callback, nullptr);
  // Items 3-6 the high nibbles of X, Y, the fixed value and Z, 7-10 the low ones.
  const uint32_t nibbles[12] = {0xF, 0xF, 0xF, 8, 8, 8, 8, 0, 0, 0, 0, 0xF};
  for (int r = 0; r < 96; ++r) {
    uint32_t value = read1();
    int item = r / 8;
    EXPECT_EQ(value & 0x0F, nibbles[item]) << r;
    EXPECT_EQ((value >> 5) & 1, (r & 4) ? 0u : 1u) << r;
    EXPECT_EQ(value & 0x40, 0x40u) << r;
    if (item >= 2) {
      EXPECT_EQ((value >> 4) & 1, (r & 8) ? 1u : 0u) << r;
    }
  }
  EXPECT_EQ(read1(), 0x0Fu);  // the sequence ended after 96 reads
  // Mode 0 leaves the first item out; the timeout ends a sequence.
  io_out(OUTPUT, 1, COM1);
  for (int r = 0; r < 16; ++r) read1();
  EXPECT_EQ(read1() & 0x0F, 8u);  // item 3 at read 16
  sched_slot(SCHED_SLOT_PAD1).callback(sched_slot(SCHED_SLOT_PAD1).argument);
  EXPECT_EQ(read1(), 0x0Fu);
}

TEST_F(PadTest, AnalogValuesFollowTheStickAndTheAxisSettings) {
  settings.pad_port[0].Device = 5;
  struct Case {
    uint8_t change_xy1, change_xy2, disable_axis2;
    uint32_t items[4];  // high nibbles of items 3-6
  };
  // X -1000 -> 1, Y 1000 -> 255, Z 500 -> 191.
  const Case cases[] = {
      {0, 0, 0, {0x0, 0xF, 0x8, 0xB}},
      {1, 0, 0, {0xF, 0x0, 0x8, 0xB}},
      {0, 1, 0, {0x0, 0xF, 0xB, 0x8}},
      {0, 0, 1, {0x0, 0xF, 0x8, 0x8}},
  };
  for (const Case& c : cases) {
    settings.ChangeXY1 = c.change_xy1;
    settings.ChangeXY2 = c.change_xy2;
    settings.DisableAxis2 = c.disable_axis2;
    pad_reset();
    joystick(0, -1000, 1000, 0, 500);
    io_out(OUTPUT, 1, COM1 | ANALOG_MODE1);
    std::vector<uint32_t> reads;
    for (int r = 0; r < 96; ++r) reads.push_back(read1() & 0x0F);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reads[(3 + i) * 8], c.items[i]) << i;
  }
  EXPECT_EQ(read1() & 0x0F, 0x0Fu);
}

// The tablet of that type on port 1; the guest screen at (100, 100), the
// cursor 50 and 30 into it.
void tablet_on_port1(int32_t type) {
  settings.pad_port[0].Device = 7;
  settings.AlwaysETC = 1;
  settings.TabletType = type;
  ui_client_width = 640;
  ui_client_height = 480;
  ui_client_rect_screen = UiRect{100, 100, 740, 580};
  input_set_cursor_position(150, 130);
  tablet_init();
  pad_reset();
}

TEST_F(PadTest, TabletSequenceGivesThePenPosition) {
  tablet_on_port1(1);
  EXPECT_EQ(read1(), 0x7Fu);
  // X = 128 + 50 = 0x0B2, Y = 224 + 30 = 0x0FE, button 62 (pen up).
  const uint32_t expected[] = {0x5F, 0x53, 0x5E, 0x50, 0x5B, 0x52, 0x50, 0x5F, 0x5E, 0x7F};
  for (int i = 0; i < 10; ++i) {
    io_out(OUTPUT, 1, TRIG_B_LOW | ((i & 1) ? COM1 : 0));
    EXPECT_EQ(read1(), expected[i]) << i;
  }
  EXPECT_EQ(read1(), 0x7Fu);
  // The left button is the pen; TRIG-B high ends a sequence.
  input_host_mouse(0, 0, 0, 1);
  io_out(OUTPUT, 1, TRIG_B_LOW);
  io_out(OUTPUT, 1, TRIG_B_LOW | COM1);
  EXPECT_EQ(read1(), 0x50u);
  io_out(OUTPUT, 1, TRIGS_HIGH);
  EXPECT_EQ(read1(), 0x5Fu);
  EXPECT_EQ(read1(), 0x7Fu);
  // Outside the guest screen the pen is out of proximity (64).
  input_set_cursor_position(50, 50);
  io_out(OUTPUT, 1, TRIG_B_LOW);
  io_out(OUTPUT, 1, TRIG_B_LOW | COM1);
  EXPECT_EQ(read1(), 0x54u);
}

// With a tablet in use, pen input is off while the pen is away from it:
// out of proximity (64) until it comes near, and again once it leaves.
TEST_F(PadTest, ThePenAwayFromTheTabletGivesNoInput) {
  input_inject_tablet(0, 1023);
  tablet_on_port1(0);
  auto button_value = [&] {
    io_out(OUTPUT, 1, TRIG_B_LOW);
    io_out(OUTPUT, 1, TRIG_B_LOW | COM1);
    uint32_t high = read1() & 0x0F;
    io_out(OUTPUT, 1, TRIG_B_LOW);
    uint32_t low = read1() & 0x0F;
    io_out(OUTPUT, 1, TRIGS_HIGH);
    read1();
    return high << 4 | low;
  };
  EXPECT_EQ(button_value(), 64u);
  input_inject_tablet_packet(1023);
  tablet_poll();
  EXPECT_EQ(button_value(), 0u);
  input_inject_tablet_proximity(false);
  tablet_poll();
  EXPECT_EQ(button_value(), 64u);
  input_inject_tablet_proximity(true);
  EXPECT_EQ(button_value(), 0u);
}

TEST_F(PadTest, ChunkRoundTripAndCraftedLevels) {
  io_out(OUTPUT, 1, 0x20);
  EXPECT_EQ(saved_record(pad_save_state, PAD_STATE_SIZE), (std::vector<uint8_t>{0, 1}));
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("PAD", {7, 0}, 0, pad_load_state), STATE_OK);
  EXPECT_EQ(pad_com[0], 1);
  EXPECT_EQ(pad_com[1], 0);
}

TEST(TabletPressure, PacketsBecomeTheButtonValue) {
  struct Case {
    int32_t min, max, pressure, value;
  };
  const Case cases[] = {
      {0, 1023, 0, 63},       // (1023 - 0) / 16
      {0, 1023, 400, 26},     // (1023 - 600) / 16
      {0, 1023, 1023, 0},
      {0, 61, 30, 62},        // a range too narrow: no pressure
      {0, 0, 0, 62},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tablet_pressure_value(c.pressure, c.min, c.max), c.value) << c.min << ".." << c.max << " " << c.pressure;
  }
}

}  // namespace
}  // namespace pad_test
