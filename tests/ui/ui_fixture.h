// A main window with the program's resources, its menu and status bar, on
// the headless layer, with the settings at their defaults and the geometry
// the program's start gives them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "app/app.h"
#include "app/notices.h"
#include "app/settings.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "platform/gui_dialog.h"
#include "platform/gui_menu.h"
#include "platform/host.h"
#include "platform/input.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/menu.h"
#include "ui/monitor.h"
#include "ui/resources.h"
#include "ui/settings_pages.h"
#include "ui/statusbar.h"
#include "ui/textgrid.h"
#include "ui/window_geometry.h"
#include "video/display_geometry.h"
#include "video/presentation.h"

class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    // No window, class, timer, message, end of the program, full screen,
    // log lines, mode change whose notice was never delivered or sheet page
    // and port of an earlier test meets this one. The monitors end as at the
    // program's end (their font and popup go with the window system).
    mon_shutdown();
    gui_reset_for_test();
    input_reset_for_test();
    app_quit = false;
    app_minimized = false;
    app_log_seq = 0;
    ui_fullscreen = false;
    dd_mode_switching = 0;
    ui_sheet_start_page = 0;
    ui_input_port = 1;
    // The monitors keep their place, size and interval for a run (a grid
    // set up with the run's font): each test is a run of its own.
    for (int n = 0; n < MON_COUNT; ++n) mon_grid(n).font = 0;
    std::fill(std::begin(mon_hidden_flags), std::end(mon_hidden_flags), 0);
    mon_open_count = 0;
    cfg_set_defaults();
    // The screen is the headless one whatever an earlier test made it.
    host_use_real_screen_size();
    app_detect_environment();
    app_notices_reset_for_test();
    // What the program writes beside itself (key maps, settings) goes to a
    // folder of the test's own.
    app_folder = folder_.with_slash();
    ui_register_resources();
    gui_register_class(WindowClass{MAIN_WINDOW_CLASS, ui_main_wndproc, 0, 0, english ? MENU_ENGLISH : MENU_JAPANESE});
    app_ui_english = english;
    app_screen_width = 1280;
    app_screen_height = 1024;
    app_main_window = gui_create_window(MAIN_WINDOW_CLASS, "RYT", 0, 0, 0, 646, 529, 0);
    app_main_menu = gui_get_menu(app_main_window);
    ui_statusbar_init();
  }

  // The check and grey states of an item.
  static bool checked(int id) { return flags(id) & MF_CHECKED; }
  static bool greyed(int id) { return flags(id) & MF_GRAYED; }
  static uint32_t flags(int id) {
    MenuItemInfo info{};
    EXPECT_TRUE(gui_get_menu_item(app_main_menu, id, &info)) << id;
    return info.flags;
  }
  static std::string text(int id) {
    MenuItemInfo info{};
    gui_get_menu_item(app_main_menu, id, &info);
    return info.text;
  }
  // Dispatches everything waiting (status-bar drawing, timers).
  static void pump() {
    GuiMessage message;
    while (gui_peek_message(&message, true)) gui_dispatch_message(message);
  }

  bool english = true;
  TempFolder folder_;
};
