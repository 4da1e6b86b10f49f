// The main window's procedure.
#pragma once

#include <cstdint>

#include "platform/gui.h"

constexpr const char* MAIN_WINDOW_CLASS = "Ryt";

struct UiRect {
  int32_t left, top, right, bottom;
};
// The guest screen's area in screen coordinates (the mouse code reads it).
extern UiRect ui_client_rect_screen;

LResult ui_main_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
