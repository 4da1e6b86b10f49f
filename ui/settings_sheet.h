// The settings property sheet: its pages edit the live settings and both
// key maps at once; Cancel puts back what they held when the sheet opened.
#pragma once

#include "platform/gui.h"

// Registers the templates of the sheet, its pages and its dialogs.
void ui_settings_register();
// Runs the sheet over the main window (with the welcome page on the first
// start); true when it ended without cancel.
bool ui_settings_sheet_run();
// The one procedure of every page.
intptr_t ui_settings_page_proc(WindowHandle page, uint32_t message, WParam wparam, LParam lparam);
