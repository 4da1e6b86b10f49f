// A main window with the program's resources, its menu and status bar, on
// the headless layer, with the settings at their defaults and the geometry
// the program's start gives them.
#pragma once

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/settings.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "platform/gui_dialog.h"
#include "platform/gui_menu.h"
#include "ui/main_window.h"
#include "ui/menu.h"
#include "ui/resources.h"
#include "ui/statusbar.h"
#include "ui/window_geometry.h"
#include "video/display_geometry.h"
#include "video/presentation.h"

class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    // The window of the test before goes, with what waits in the queue.
    if (app_main_window && gui_is_window(app_main_window)) gui_destroy_window(app_main_window);
    GuiMessage waiting;
    while (gui_peek_message(&waiting, true)) {
    }
    gui_set_dialog_driver(nullptr);  // a test before may have left its own
    app_log_seq = 0;
    dd_mode_switching = 0;
    cfg_set_defaults();
    app_detect_environment();
    ui_register_resources();
    // The class with this test's menu, whatever another test registered.
    gui_unregister_class(MAIN_WINDOW_CLASS);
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
};
