// The geometry of the guest screen on the host: window or full screen, the
// base size of the guest surface, client sizes for the five zoom steps, the
// surface sizes, where the guest screen lies on the host's screen and the
// display modes a full screen can use.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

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
// The base size of the guest surface.
extern int32_t app_base_width, app_base_height;

void ui_set_base_size(int32_t width, int32_t height);
// The screen area a window can use: the whole width, the height less the
// screen's caption and the main window's own caption and menu bar.
void ui_usable_screen(int32_t* width, int32_t* height);
void ui_set_surface_size(int n, int32_t width, int32_t height);
void ui_get_surface_size(int n, int32_t size[2]);

struct UiRect {
  int32_t left, top, right, bottom;
};
// The guest screen's area in screen coordinates (the mouse code reads it).
extern UiRect ui_client_rect_screen;

// The list of the full-screen mode dialog, filled by dd_enum_display_modes.
struct UiDisplayMode {
  int32_t width, height, bpp, hz;
  bool current_depth;
};
extern std::vector<UiDisplayMode> ui_display_modes;
// Adds a mode the dialog can offer; others are left out.
void ui_display_mode_add(int32_t width, int32_t height, int32_t bpp, int32_t hz, bool is_current_depth);
