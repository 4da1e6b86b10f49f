// Inside the platform layer only: the windows with a caption that float
// beside the main window (the debug monitors), and the popup menu a window
// tracks, each in an SDL window of its own drawn with a Dear ImGui context
// of its own — its caption and close box, its menu bar and vertical scroll
// bar when it has them, and its bitmap at its client size. GUI thread only.
#pragma once

union SDL_Event;

// An event of one of these windows is handled here (true); a press of a
// button anywhere else dismisses an open popup, and the event goes on;
// Escape closes the popup, wherever the keyboard is.
bool imgui_monitor_handle_event(const SDL_Event& event);
// Makes one SDL window for each shown window with a caption and for the
// tracked popup, in their places and sizes, closes the others, and draws
// the one of those that changed drawn longest ago; what the user did is done
// afterwards.
void imgui_monitor_pump();
// The tracked popup alone: made and shown at once when it is new, drawn
// when it changed.
void imgui_monitor_popup();
// Hides the windows with a caption (and those made while they are hidden),
// or shows them again where they were, without the focus.
void imgui_monitor_hide(bool hidden);
// Closes every such SDL window (the main window goes).
void imgui_monitor_stop();
