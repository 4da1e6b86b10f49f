// The main window's size for a zoom step on a screen too small for it: the
// picture is shown scaled down to what the work area takes, the window
// keeps its place, and the settings keep the place and the step chosen.
#include "ui/window_geometry.h"

#include <gtest/gtest.h>

#include "platform/host.h"
#include "ui_fixture.h"

namespace window_geometry_test {
namespace {

using WindowGeometryTest = UiTest;

// The frame, caption and menu bar round the client, and the status bar.
constexpr int FRAME_W = 2 * 3, FRAME_H = 2 * 3 + 23 + 20, STATUS_BAR = 22;

// On a 1280 x 1024 screen with the status bar shown, the base size
// 1024 x 768 zoomed from a place.
TEST_F(WindowGeometryTest, AZoomTheScreenCannotTakeIsScaledDownAndTheWindowKeepsItsPlace) {
  struct Case {
    const char* what;
    int x, y;           // the window's place before the zoom
    int zoom;
    int client_w, client_h;  // the client shown
    int kept_x, kept_y;      // the window's place afterwards
  };
  const Case cases[] = {
      {"fits: as chosen", 100, 80, 0, 1024, 768, 100, 80},
      // 2048 x 1536 scaled to the height left below the place, the width
      // in proportion.
      {"x2.0 from (100, 80)", 100, 80, 4, 2048 * (1024 - 80 - FRAME_H - STATUS_BAR) / 1536,
       1024 - 80 - FRAME_H - STATUS_BAR, 100, 80},
      // 1280 x 960 scaled to the width left right of the place.
      {"x1.25 from (200, 0)", 200, 0, 1, 1280 - 200 - FRAME_W, 960 * (1280 - 200 - FRAME_W) / 1280, 200, 0},
      // A place that leaves no room for 1024 x 768: the whole screen, the
      // window moved onto it (the settings keep the place chosen).
      {"x2.0 from (700, 500)", 700, 500, 4, 2048 * (1024 - FRAME_H - STATUS_BAR) / 1536, 1024 - FRAME_H - STATUS_BAR,
       1280 - FRAME_W - 2048 * (1024 - FRAME_H - STATUS_BAR) / 1536, 0},
  };
  settings.StatusBar = 1;
  ui_statusbar_show();
  ui_set_base_size(1024, 768);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_apply_window_zoom(0, true);
    gui_set_window_pos(app_main_window, c.x, c.y);
    settings.WindowPosX = c.x;
    settings.WindowPosY = c.y;
    ui_apply_window_zoom(c.zoom, true);
    EXPECT_EQ(ui_client_width, c.client_w);
    EXPECT_EQ(ui_client_height, c.client_h);
    EXPECT_EQ(settings.WindowZoom, c.zoom);
    int rect[4];
    ASSERT_TRUE(gui_get_window_rect(app_main_window, rect));
    EXPECT_EQ(rect[0], c.kept_x);
    EXPECT_EQ(rect[1], c.kept_y);
    EXPECT_EQ(settings.WindowPosX, c.x);
    EXPECT_EQ(settings.WindowPosY, c.y);
    // Frame, bars and all on the screen.
    EXPECT_EQ(rect[2], c.client_w + FRAME_W);
    EXPECT_EQ(rect[3], c.client_h + FRAME_H + STATUS_BAR);
    EXPECT_LE(rect[0] + rect[2], 1280);
    EXPECT_LE(rect[1] + rect[3], 1024);
  }
  // Back at x1 the window is as large as chosen again, where it was.
  ui_apply_window_zoom(0, true);
  EXPECT_EQ(ui_client_width, 1024);
  EXPECT_EQ(ui_client_height, 768);
}

// A run that starts with a zoom its screen cannot take shows it scaled down
// from the first frame on, keeping the step and the place in the settings.
TEST_F(WindowGeometryTest, AStartWithAZoomTheScreenCannotTakeShowsItScaledDown) {
  host_set_screen_size(1280, 1024);
  settings.StatusBar = 0;
  settings.SurfaceSize = 4;  // 1024 x 768
  settings.WindowZoom = 4;
  settings.WindowPosX = 100;
  settings.WindowPosY = 80;
  app_detect_environment();
  host_use_real_screen_size();
  // 2048 x 1536 scaled to the width left right of the place.
  EXPECT_EQ(ui_client_width, 1280 - 100 - FRAME_W);
  EXPECT_EQ(ui_client_height, 1536 * (1280 - 100 - FRAME_W) / 2048);
  EXPECT_EQ(settings.WindowZoom, 4);
  EXPECT_EQ(settings.WindowPosX, 100);
  EXPECT_EQ(settings.WindowPosY, 80);
}

// On a 1024 x 768 screen a window at (300, 100) shows a picture size that
// leaves it no room there on the whole screen, moved onto it; the settings
// keep the place chosen, though the window system tells of the window's
// move, and the next size that fits there brings the window back. A move
// of the user's meanwhile is the place chosen from then on.
TEST_F(WindowGeometryTest, AWindowTheFitMovedGoesBackToThePlaceChosen) {
  host_set_screen_size(1024, 768);
  app_screen_width = 1024;
  app_screen_height = 768;
  settings.StatusBar = 0;
  auto window_at = [](int x, int y) {
    int rect[4];
    EXPECT_TRUE(gui_get_window_rect(app_main_window, rect));
    EXPECT_EQ(rect[0], x);
    EXPECT_EQ(rect[1], y);
  };
  auto saved = [](int x, int y) {
    EXPECT_EQ(settings.WindowPosX, x);
    EXPECT_EQ(settings.WindowPosY, y);
  };
  // The window system's word of the window's place (the client's origin).
  auto told_place = [] {
    int rect[4];
    ASSERT_TRUE(gui_get_window_rect(app_main_window, rect));
    gui_send_message(app_main_window, WM_MOVE, 0, static_cast<LParam>((rect[0] + 3) | (rect[1] + 26) << 16));
  };
  auto base = [](int width, int height) {
    ui_set_base_size(width, height);
    ui_apply_window_zoom(0, true);
  };
  base(640, 480);
  gui_set_window_pos(app_main_window, 300, 100);
  told_place();
  saved(300, 100);
  // 1024 x 768 in the whole screen less the frame: 1018 x 719, in proportion.
  base(1024, 768);
  EXPECT_EQ(ui_client_width, 1024 * (768 - FRAME_H) / 768);
  EXPECT_EQ(ui_client_height, 768 - FRAME_H);
  window_at(1024 - FRAME_W - ui_client_width, 0);
  told_place();
  saved(300, 100);
  base(640, 480);
  window_at(300, 100);
  saved(300, 100);

  base(1024, 768);
  gui_set_window_pos(app_main_window, 20, 10);
  told_place();
  saved(20, 10);
  base(640, 480);
  window_at(20, 10);
}

}  // namespace
}  // namespace window_geometry_test
