/*
 * Checks the mouse on the machine's pad port from both sides: the host's motion, buttons and wheel
 * go in through input_host_mouse, and the guest's strobes and reads go through the I/O ports. A
 * poll, called directly or set off by the first strobe, takes in the host's state, and the strobes
 * then hand out the latched X and Y a nibble at a time. Settings, clock and devices are global
 * state, so the fixture prepares them before each test and shuts the devices down after it.
 */
#include "devices/mouse.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "devices/keyboard.h"
#include "devices/pad.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/system_ports.h"
#include "platform/host.h"
#include "platform/input.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "ui/statusbar.h"
#include "video/display_geometry.h"

namespace mouse_test {
namespace {

// Bit 0 of KBD_STATUS tells that a byte waits in KBD_DATA; the read loops below rely on it.
constexpr uint32_t PAD1 = 0x4D0, OUTPUT = 0x4D6, KBD_DATA = 0x600, KBD_STATUS = 0x602;
// The bit of OUTPUT that drives port 1's COM line; port 2's is 0x20.
constexpr uint32_t COM1 = 0x10;

class MouseTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    app_folder = folder_.with_slash();
    input_reset_for_test();
    // Time moves only when a test advances it, so the guard between polls gives the same result on
    // every run.
    host_use_virtual_clock(5000);
    sched_init();
    io_map_init(nullptr, nullptr);
    io_map_apply_lists(SYS_PORT_READS, SYS_PORT_WRITES);
    io_map_apply_lists(KBD_PORT_READS, KBD_PORT_WRITES);
    // The settings are in place before pad_init and mouse_init run. Port 1 carries the mouse; port
    // 2 does not unless a test gives it one.
    settings.pad_port[0] = PadPortSettings{1, 0, 6, 0, {0, 0, 0}};
    settings.pad_port[1] = PadPortSettings{0, 0, 6, 0, {0, 0, 0}};
    ui_client_rect_screen = UiRect{100, 100, 740, 580};
    input_set_cursor_position(200, 200);
    mouse_capture_request = 0;
    pad_init();
    mouse_init();
    mouse_acquire(true);
  }
  void TearDown() override {
    mouse_shutdown();
    pad_shutdown();
    // Without this the frozen clock would carry over into tests that run later in the same
    // process.
    host_use_real_clock();
    input_reset_for_test();
  }

  // Motion the host mouse made, then the guest's whole strobe sequence:
  // the four nibbles as the port gives them.
  static std::vector<uint32_t> strobe_sequence() {
    std::vector<uint32_t> reads;
    for (int phase = 1; phase <= 4; ++phase) {
      // Odd phases raise COM and even ones lower it, so each write is an edge and moves on one
      // nibble: X high, X low, Y high, Y low.
      io_out(OUTPUT, 1, (phase & 1) ? COM1 : 0);
      reads.push_back(io_in(PAD1, 1));
    }
    return reads;
  }
  static void move(int32_t dx, int32_t dy, uint8_t buttons = 0, int32_t wheel = 0) {
    input_host_mouse(dx, dy, wheel, buttons);
    // Longer than the 10 ms guard between polls, so the next poll or first strobe sees this
    // motion.
    host_advance_clock(20);
  }

  TempFolder folder_;
};

TEST_F(MouseTest, MotionIsNegatedScaledAndClampedIntoNibbles) {
  mouse_capture_on();
  // X is negated to -300 and then clamped to -127, not -128.
  move(300, -2);
  // X = -127 (0x81), Y = +2; COM low cuts the answer to bits 0-5.
  EXPECT_EQ(strobe_sequence(), (std::vector<uint32_t>{0x78, 0x31, 0x70, 0x32}));
  EXPECT_EQ(io_in(PAD1, 1), 0x3Fu);  // the fourth nibble ended the sequence
}

TEST_F(MouseTest, SensitivitySettings) {
  struct Case {
    int32_t setting;
    int32_t dx;
    uint32_t x;  // latched X
  };
  // The cases from 1 to 10 fit a factor of (11 - setting) / 5: 1 gives 2.0, 6 gives 1.0 and 10
  // gives 0.2. Setting 0 stops the motion altogether.
  const Case cases[] = {
      {6, 10, 0xF6},   // -10
      {1, 10, 0xEC},   // x2.0
      {10, 10, 0xFE},  // x0.2
      {0, 10, 0x00},
      {11, 10, 0xF6},  // outside 0-10: as 6
      {-3, 10, 0xF6},
  };
  mouse_capture_on();
  for (const Case& c : cases) {
    settings.pad_port[0].MouseSensitivity = c.setting;
    move(c.dx, 0);
    // Reading all four nibbles ends the sequence, so the next case starts again at X's high
    // nibble.
    std::vector<uint32_t> reads = strobe_sequence();
    EXPECT_EQ(((reads[0] & 0xF) << 4) | (reads[1] & 0xF), c.x) << c.setting;
  }
}

TEST_F(MouseTest, WithoutStrobeTheButtonsAndAnIdleNibble) {
  // Bits 4 and 5 are the buttons, low while pressed, over an idle nibble of 0xF. COM is low here,
  // which cuts off bit 6.
  EXPECT_EQ(io_in(PAD1, 1), 0x3Fu);
  mouse_capture_on();
  move(0, 0, 1);
  mouse_poll();
  // The first button clears bit 4: 0x3F becomes 0x2F.
  EXPECT_EQ(io_in(PAD1, 1), 0x2Fu);
  move(0, 0, 3);
  mouse_poll();
  // Asked directly, the mouse still shows bit 6, which io_in cuts while COM is low; both buttons
  // down clear bits 4 and 5 of 0x7F.
  EXPECT_EQ(mouse_port_read(), 0x4Fu);
  mouse_capture_off();
  move(0, 0, 3);
  mouse_poll();
  EXPECT_EQ(mouse_port_read(), 0x7Fu);  // uncaptured: no buttons
}

TEST_F(MouseTest, AnAbandonedSequenceEndsAtItsSlot) {
  mouse_capture_on();
  move(-20, 0);
  io_out(OUTPUT, 1, COM1);
  const EventSlot& slot = sched_slot(SCHED_SLOT_PAD1);
  ASSERT_NE(slot.callback, nullptr);
  EXPECT_EQ(slot.argument, 16);
  EXPECT_EQ(io_in(PAD1, 1), 0x71u);  // X = 20: high nibble 1
  // Calling the slot by hand stands in for its time running out. COM stays high, so the idle
  // answer is 0x7F and no longer the nibble 0x71.
  slot.callback(slot.argument);
  EXPECT_EQ(io_in(PAD1, 1), 0x7Fu);
}

// The 10 ms guard between polls does not outlive a reset: the first strobe
// after it reads the host mouse at once.
TEST_F(MouseTest, AResetLetsTheNextStrobePollAtOnce) {
  mouse_capture_on();
  mouse_poll();
  mouse_reset();
  // Not move(), which would advance the clock past the guard and let the test pass even if the
  // reset kept it.
  input_host_mouse(-20, 0, 0, 0);
  io_out(OUTPUT, 1, COM1);
  EXPECT_EQ(io_in(PAD1, 1), 0x71u);  // X = 20: high nibble 1
}

TEST_F(MouseTest, BothPortsMouse_OnlyPort2Strobes) {
  settings.pad_port[1].Device = 1;
  mouse_capture_on();
  move(-20, 0);
  io_out(OUTPUT, 1, COM1);
  EXPECT_EQ(io_in(PAD1, 1), 0x7Fu);
  // This write also drops port 1's COM. The motion is still there for port 2, so port 1's strobe
  // did not use it up.
  io_out(OUTPUT, 1, 0x20);
  EXPECT_EQ(io_in(0x4D2, 1), 0x71u);
}

TEST_F(MouseTest, TheWheelTypesKeysOrAsksForCapture) {
  kbd_init();
  io_out(KBD_STATUS, 1, 0xA1);
  while (io_in(KBD_STATUS, 1) & 1) io_in(KBD_DATA, 1);
  // The tick comes first so that keys queued by the poll reach the data port; reading until it is
  // empty leaves nothing for the next case.
  auto typed = [] {
    kbd_tick();
    std::vector<uint32_t> bytes;
    while (io_in(KBD_STATUS, 1) & 1) bytes.push_back(io_in(KBD_DATA, 1));
    return bytes;
  };
  struct Case {
    uint8_t wheel_key, by_message;
    int32_t capture_mode;
    int32_t wheel;
    std::vector<uint32_t> keys;
    int32_t request;
  };
  // With the wheel key on, a full step of 120 types a key and asks for no capture, even in capture
  // mode 1, while a step of 5 types nothing. With it off, mode 1 turns the step into a request
  // whose sign follows the wheel.
  const Case cases[] = {
      {1, 0, 1, -120, {0xA0, 0x50, 0xB0, 0x50}, 0},
      {1, 0, 0, 120, {0xA0, 0x4D, 0xB0, 0x4D}, 0},
      {1, 0, 0, 5, {}, 0},
      {0, 0, 1, 120, {}, 2},
      {0, 0, 1, -120, {}, -2},
      {0, 0, 0, -120, {}, 0},
      {1, 1, 1, -120, {}, 0},  // the window's wheel messages serve instead
  };
  for (const Case& c : cases) {
    settings.WheelKey = c.wheel_key;
    settings.WheelByMessage = c.by_message;
    settings.MouseCaptureMode = c.capture_mode;
    mouse_capture_request = 0;
    move(0, 0, 0, c.wheel);
    mouse_poll();
    EXPECT_EQ(typed(), c.keys) << c.wheel << " " << int(c.wheel_key);
    EXPECT_EQ(mouse_capture_request, c.request) << c.wheel << " " << int(c.wheel_key);
  }
  kbd_shutdown();
}

TEST_F(MouseTest, CaptureHoldsTheCursorAndPutsItBack) {
  input_set_cursor_position(30, 40);
  EXPECT_FALSE(mouse_cursor_in_client());
  // The toggle only leaves a request, 1 to capture or -1 to release; the test carries it out
  // itself.
  mouse_request_capture_toggle();
  EXPECT_EQ(mouse_capture_request, 1);
  mouse_capture_on();
  EXPECT_TRUE(mouse_is_captured());
  EXPECT_TRUE(input_cursor_captured());
  EXPECT_EQ(ui_statusbar_stores().indicator_mouse, 1);
  int x, y;
  input_cursor_position(&x, &y);
  // The middle of the client rectangle: (100 + 740) / 2 = 420 and (100 + 580) / 2 = 340.
  EXPECT_EQ(x, 420);
  EXPECT_EQ(y, 340);
  EXPECT_TRUE(mouse_cursor_in_client());
  mouse_request_capture_toggle();
  EXPECT_EQ(mouse_capture_request, -1);
  mouse_capture_off();
  EXPECT_FALSE(input_cursor_captured());
  EXPECT_EQ(ui_statusbar_stores().indicator_mouse, 0);
  input_cursor_position(&x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
  // A release with no capture held (the window lost the keyboard) leaves
  // the pointer where the user moved it since, twice over.
  input_set_cursor_position(250, 60);
  for (int release = 0; release < 2; ++release) {
    mouse_capture_off();
    input_cursor_position(&x, &y);
    EXPECT_EQ(x, 250) << release;
    EXPECT_EQ(y, 60) << release;
    EXPECT_EQ(ui_statusbar_stores().indicator_mouse, 0) << release;
  }
}

TEST_F(MouseTest, ChunkRoundTripAndCraftedFields) {
  mouse_capture_on();
  move(-5, 7, 2);
  io_out(OUTPUT, 1, COM1);
  std::vector<uint8_t> saved = saved_record(mouse_save_state, MOUSE_STATE_SIZE);
  EXPECT_EQ(le32(saved, 0), 2u);   // buttons
  EXPECT_EQ(le32(saved, 4), 1u);   // phase
  EXPECT_EQ(le32(saved, 8), 5u);   // latched X
  EXPECT_EQ(le32(saved, 12), static_cast<uint32_t>(-7));
  EXPECT_EQ(le32(saved, 24), COM1);
  // Clears the live state, so the match below can only come from the loaded chunk.
  mouse_reset();
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("MOUSE", saved, 0, mouse_load_state), STATE_OK);
  EXPECT_EQ(saved_record(mouse_save_state, MOUSE_STATE_SIZE), saved);

  std::vector<uint8_t> crafted(MOUSE_STATE_SIZE, 0);
  // A phase past the fourth nibble and an X beyond the clamp: the load succeeds but brings both
  // into range, X to 127 and the phase to at most 4.
  put_le32(crafted, 4, 9);
  put_le32(crafted, 8, 1000);
  ASSERT_EQ(file.load_chunk("MOUSE", crafted, 0, mouse_load_state), STATE_OK);
  std::vector<uint8_t> loaded = saved_record(mouse_save_state, MOUSE_STATE_SIZE);
  EXPECT_LE(le32(loaded, 4), 4u);
  EXPECT_EQ(le32(loaded, 8), 127u);
}

}  // namespace
}  // namespace mouse_test
