// The main window follows the guest screen's geometry: its size for the zoom
// step, its frame, the surface size chosen, the display mode and the
// desktop's own changes. ui_apply_display_mode and ui_apply_window_frame,
// which the video calls, are in machine/program_port.h.
#pragma once

#include <cstdint>

#include "machine/program_port.h"

// The client size shown for `wanted` with the window's outer corner at
// (x, y): `wanted` itself when the window, frame, bars and all, fits the
// work area; else scaled down, its sides in proportion, to the largest
// that fits from that place to the work area's right and bottom edges (so
// the window keeps its place), or the work area itself where the place
// leaves no room for the base size.
void ui_fit_client_size(const int32_t wanted[2], int32_t x, int32_t y, bool status_bar, int32_t shown[2]);
// Sizes the window for zoom step index (stored as WindowZoom) when store
// is set; without it for x1, WindowZoom untouched.
void ui_apply_window_zoom(int index, bool store);
// Makes surface size entry n the guest surface size.
void ui_select_surface_size(int n);
// The desktop changed under the program (WM_DISPLAYCHANGE); the program's
// own mode changes are skipped (dd_mode_switching).
void ui_on_display_change(int32_t bpp, int32_t width, int32_t height);
