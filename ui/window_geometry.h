// The main window follows the guest screen's geometry: its size for the zoom
// step, its frame, the surface size chosen, the display mode and the
// desktop's own changes. ui_apply_display_mode and ui_apply_window_frame,
// which the video calls, are in machine/program_port.h.
#pragma once

#include <cstdint>

#include "machine/program_port.h"

// The client size shown for `wanted` with the window's outer corner at
// (x, y): `wanted` itself when the window, with the frame it really has
// (gui_main_frame), its bars and all, fits the work area; else scaled
// down, its sides in proportion, to the largest that fits from that place
// to the work area's right and bottom edges (so the window keeps its
// place), or the work area itself where the place leaves no room for the
// base size.
void ui_fit_client_size(const int32_t wanted[2], int32_t x, int32_t y, bool status_bar, int32_t shown[2]);
// The client size the program starts with: the zoom step in the settings
// fitted with the window's corner at (x, y) and the status bar as the
// settings want it.
void ui_start_client_size(int32_t x, int32_t y);
// Sizes the window for zoom step index (stored as WindowZoom) when store
// is set; without it for x1, WindowZoom untouched. The window stays at the
// place the user chose where the size fits from there; where it must move
// onto the work area, the settings keep the place chosen, and the window
// goes back there at the next fit that lets it.
void ui_apply_window_zoom(int index, bool store);
// The fit made again for the zoom step shown, after what the window holds
// changed: the status bar shown or hidden, the frame round it, the way
// back from full screen. On the GUI thread, outside a frame's drawing
// (it holds the renderer off while the size changes).
void ui_fit_window_again();
// The window's rectangle went to (x, y): a place the user chose, which the
// settings keep, unless the fit put it there.
void ui_window_moved(int32_t x, int32_t y);
// Makes surface size entry n the guest surface size.
void ui_select_surface_size(int n);
// The desktop changed under the program (WM_DISPLAYCHANGE); the program's
// own mode changes are skipped (dd_mode_switching).
void ui_on_display_change(int32_t bpp, int32_t width, int32_t height);
