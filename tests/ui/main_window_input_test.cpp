/*
 * Sends window messages straight to the main window's procedure and checks the globals it changes:
 * the recorded screen place after a move, and which input devices are held after activation. The
 * fixture gives each test a window of its own, default settings and a temporary folder, and resets
 * input before and after. The request bits, the minimised flag and the fullscreen flag are global,
 * so a test that sets one puts it back.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/settings.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "machine/board.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "platform/input.h"
#include "support/temp_folder.h"
#include "video/display_geometry.h"

namespace main_window_input_test {
namespace {

class MainWindowInputTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    app_detect_environment();
    app_folder = folder_.with_slash();
    input_reset_for_test();
    gui_register_class(WindowClass{MAIN_WINDOW_CLASS, ui_main_wndproc, 0, 0, 0});
    window_ = gui_create_window(MAIN_WINDOW_CLASS, "RYT", 0, 70, 80, 700, 560, 0);
    // A fatal failure here skips the test body, but TearDown still runs, then with a zero handle.
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    gui_destroy_window(window_);
    input_reset_for_test();
  }

  TempFolder folder_;
  WindowHandle window_ = 0;
};

// Packs y into the high 16 bits and x into the low 16. The masks matter for negative places:
// -32000 becomes 0x8300, and without its mask x's sign bits would overwrite y.
LParam point(int x, int y) { return static_cast<LParam>((static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF)); }

TEST_F(MainWindowInputTest, MoveRecordsTheGuestScreenOnTheScreen) {
  ui_client_rect_screen = UiRect{0, 0, 0, 0};
  settings.WindowPosX = settings.WindowPosY = 0;
  gui_send_message(window_, WM_MOVE, 0, point(73, 126));
  EXPECT_EQ(ui_client_rect_screen.left, 73);
  EXPECT_EQ(ui_client_rect_screen.top, 126);
  // 73 + 640, and below 126 + 480: the message gives only the corner, the size is the guest
  // screen's.
  EXPECT_EQ(ui_client_rect_screen.right, 713);
  EXPECT_EQ(ui_client_rect_screen.bottom, 606);
  // The settings keep the outer window's corner (70, 80), not the client corner the message
  // carries.
  EXPECT_EQ(settings.WindowPosX, 70);
  EXPECT_EQ(settings.WindowPosY, 80);

  struct Case {
    const char* what;
    LParam lparam;
    uint32_t requests;
    bool minimized;
  };
  const Case ignored[] = {
      {"minimised origin", point(-32000, -32000), 0, false},
      {"minimised", point(5, 6), 0, true},
  };
  for (const Case& c : ignored) {
    emu_requests = c.requests;
    app_minimized = c.minimized;
    gui_send_message(window_, WM_MOVE, 0, c.lparam);
    EXPECT_EQ(ui_client_rect_screen.left, 73) << c.what;
  }
  // Both cleared first, so that fullscreen alone can be why the next move is ignored.
  emu_requests = 0;
  app_minimized = false;
  ui_fullscreen = true;
  gui_send_message(window_, WM_MOVE, 0, point(5, 6));
  EXPECT_EQ(ui_client_rect_screen.left, 73);
  ui_fullscreen = false;
}

// A move while a dialog or a menu holds the machine in the system pause is
// the window's place all the same: the settings keep it.
TEST_F(MainWindowInputTest, AMoveWhilePausedIsRecorded) {
  settings.WindowPosX = settings.WindowPosY = 0;
  gui_set_window_pos(window_, 40, 50);
  emu_requests = EMU_REQ_PAUSE_SYSTEM;
  gui_send_message(window_, WM_MOVE, 0, point(43, 126));
  emu_requests = 0;
  EXPECT_EQ(ui_client_rect_screen.left, 43);
  EXPECT_EQ(ui_client_rect_screen.top, 126);
  EXPECT_EQ(settings.WindowPosX, 40);
  EXPECT_EQ(settings.WindowPosY, 50);
}

TEST_F(MainWindowInputTest, ActivationAcquiresAndReleasesTheInputDevices) {
  input_headless_add_joystick(0);
  sched_init();
  pad_init();
  mouse_init();
  kbd_init();
  auto acquired = [] {
    return std::vector<bool>{input_keyboard_acquired(), input_mouse_acquired(), input_joystick_acquired(0)};
  };
  gui_send_message(window_, WM_ACTIVATE, 1, 0);
  EXPECT_EQ(acquired(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(app_window_active);
  gui_send_message(window_, WM_ACTIVATE, 0, 0);
  EXPECT_EQ(acquired(), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(app_window_active);
  app_minimized = true;
  // The devices were released just above, so activating while minimised must leave them so.
  gui_send_message(window_, WM_ACTIVATE, 1, 0);
  EXPECT_EQ(acquired(), (std::vector<bool>{false, false, false}));
  app_minimized = false;
  kbd_shutdown();
  mouse_shutdown();
  pad_shutdown();
}

}  // namespace
}  // namespace main_window_input_test
