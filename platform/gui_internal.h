// Inside the platform layer only: what the gui's parts tell each other.
#pragma once

#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_module.h"

// Each part drops what a module registered with it.
void gui_menu_drop_module(ModuleHandle module);
void gui_dialog_drop_module(ModuleHandle module);
void gdi_drop_module(ModuleHandle module);

// The window was last shown (not hidden) by gui_show_window.
bool gui_window_shown(WindowHandle window);
// The script has `dialog` lines that have not run yet.
bool gui_script_dialog_lines_pending();
// One line of the log with its fields (escaped).
void gui_log_fields(const std::string& kind, const std::vector<std::string>& fields);
