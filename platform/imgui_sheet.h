// Inside the platform layer only: the parts of the ImGui front-end that the
// settings sheet needs beyond plain dialogs — the sheet's frame with its
// tabs wrapping into rows of buttons (ImGui's tab bars do not wrap), and
// report list views with their columns. GUI thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/gui_dialog.h"

// Draws one control at its rectangle, top pixels below the window's top.
using ImguiControlDrawer = std::function<void(const DialogControlView& control, float top)>;
// Queues a dialog action (as the script writes it) for after the frame.
using ImguiActor = std::function<void(const std::string& action)>;

// The texts of a sheet's frame and list headings, whose glyphs the font needs.
void imgui_sheet_texts(const DialogView& view, const std::function<void(const std::string&)>& note);
// Where in the SDL window a dialog's window goes, drawn width x height with
// its title bar; origin is the screen position of the SDL window's
// top-left, rect the dialog's rectangle (left, top, width, height) as the
// window layer has it. The title bar sits above that rectangle, or, where
// `centred` (full screen), the whole window is centred on it.
void imgui_dialog_place(const int rect[4], const int origin[2], float width, float height, bool centred,
                        float at[2]);
// A sheet page (view.sheet.window set) inside its sheet's frame, placed as
// imgui_dialog_place places it.
void imgui_sheet_draw(const DialogView& view, const int origin[2], bool centred, bool top_most,
                      const ImguiControlDrawer& draw, const ImguiActor& act);
// The window of a dialog or a sheet: fixed where the model puts it, and
// without ImGui's own Tab, which would only cycle the focus among the edits
// (keeping it in a dialog's only one) and never tell the dialog.
int imgui_dialog_window_flags();
// Enter, Escape or Tab pressed while the dialog's window (inside its Begin)
// has the focus: the default button, cancel, or the focus on to the next
// control, as a Windows dialog takes them.
void imgui_dialog_keys(const ImguiActor& act);
// A report list view with its column headings.
void imgui_list_view_draw(const DialogControlView& control, const ImguiActor& act);
