// The main window's procedure and the files dropped on it.
#pragma once

#include <cstdint>

#include "platform/gui.h"

constexpr const char* MAIN_WINDOW_CLASS = "Ryt";

// What WM_GETMINMAXINFO's lparam points at: the smallest and largest outer
// sizes a person may drag the window to.
struct MinMaxInfo {
  int min_track[2];
  int max_track[2];
};

LResult ui_main_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Mounts floppy images dropped on the window.
void ui_on_drop_files(uintptr_t drop);
