// The geometry of the guest screen on the host: window or full screen,
// client sizes for the five zoom steps and the surface sizes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "machine/program_port.h"

// Frame, menu bar and caption sizes of the main window on this platform.
constexpr int32_t UI_FIXED_FRAME_WIDTH = 3;
constexpr int32_t UI_FIXED_FRAME_HEIGHT = 3;
constexpr int32_t UI_MENU_HEIGHT = 20;
constexpr int32_t UI_CAPTION_HEIGHT = 23;
// Surface kind 1 (the high-resolution picture) is at most this large.
constexpr int32_t UI_HIRES_MAX_WIDTH = 1024;
constexpr int32_t UI_HIRES_MAX_HEIGHT = 768;

extern std::atomic<bool> ui_fullscreen;
extern int32_t ui_client_width, ui_client_height;
// Client sizes for the zoom steps x1, x1.25, x1.5, x1.75, x2.
extern int32_t ui_zoom_sizes[5][2];

void ui_set_base_size(int32_t width, int32_t height);
// The screen area a window can use: the whole width, the height less the
// screen's caption and the main window's own caption and menu bar.
void ui_usable_screen(int32_t* width, int32_t* height);
void ui_set_surface_size(int n, int32_t width, int32_t height);
void ui_get_surface_size(int n, int32_t size[2]);

// Sizes the window for zoom step index (stored as WindowZoom) when store
// is set; without it for x1, WindowZoom untouched.
void ui_apply_window_zoom(int index, bool store);
// Makes surface size entry n the guest surface size.
void ui_select_surface_size(int n);
// The desktop changed under the program (WM_DISPLAYCHANGE); the program's
// own mode changes are skipped (dd_mode_switching).
void ui_on_display_change(int32_t bpp, int32_t width, int32_t height);

// The list of the full-screen mode dialog, filled by dd_enum_display_modes.
struct UiDisplayMode {
  int32_t width, height, bpp, hz;
  bool current_depth;
};
extern std::vector<UiDisplayMode> ui_display_modes;
// Adds a mode the dialog can offer; others are left out.
void ui_display_mode_add(int32_t width, int32_t height, int32_t bpp, int32_t hz, bool is_current_depth);
