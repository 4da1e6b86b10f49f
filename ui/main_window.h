// The main window's procedure.
#pragma once

#include "platform/gui.h"

constexpr const char* MAIN_WINDOW_CLASS = "Ryt";

LResult ui_main_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
