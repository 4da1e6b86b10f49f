// Inside the platform layer only: what the gui's parts tell each other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gdi.h"
#include "platform/gui_module.h"

// Each part drops what a module registered with it.
void gui_menu_drop_module(ModuleHandle module);
void gui_dialog_drop_module(ModuleHandle module);
void gdi_drop_module(ModuleHandle module);

// Each part forgets everything it holds, as at the program's start
// (gui_reset_for_test).
void gui_menu_reset_for_test();
void gui_dialog_reset_for_test();
void gdi_reset_for_test();
void gui_statusbar_reset_for_test();

// Where the real renderer's main window lies inside the main window's
// rectangle: below the caption, inside the frame (the window manager's,
// where one frames it). The SDL window holds the menu bar, the picture and
// the status bar.
void gui_main_inside_offset(int* dx, int* dy);
// The user moved the SDL main window: its inside now begins at (x, y) on the
// screen (the main window's rectangle follows).
void gui_main_window_moved(int x, int y);

// The calling thread runs a window procedure (or a call sent to it): the
// messages it takes now are taken within what that procedure does.
bool gui_in_procedure();

// The window was last shown (not hidden) by gui_show_window.
bool gui_window_shown(WindowHandle window);
// The script has `dialog` lines that have not run yet.
bool gui_script_dialog_lines_pending();
// One line of the log with its fields (escaped).
void gui_log_fields(const std::string& kind, const std::vector<std::string>& fields);

// The CJK font the window layer draws text with (fonts-ipafont-gothic).
constexpr const char* GUI_CJK_FONT_FILE = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
// Draws UTF-8 text from (x, y) on through put(x, y, colour), which clips:
// each character's cell filled with back first, then the glyph blended over
// it in text; half-width characters half as wide as pixel_height, the rest
// as wide. False when there is no font (the file missing). A character the
// font lacks is logged once as "gdi<TAB>no glyph<TAB>U+XXXX". Transparent:
// the cells are not filled and a glyph's pixel is the text colour where it
// covers at least half.
bool gdi_draw_text_pixels(int x, int y, const std::string& utf8, int pixel_height, ColorRef text, ColorRef back,
                          const std::function<void(int, int, ColorRef)>& put, bool transparent = false);