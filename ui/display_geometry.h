// The geometry of the guest screen on the host: window or full screen,
// client sizes for the five zoom steps and the surface sizes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

extern std::atomic<bool> ui_fullscreen;
extern int32_t ui_client_width, ui_client_height;
// Client sizes for the zoom steps x1, x1.25, x1.5, x1.75, x2.
extern int32_t ui_zoom_sizes[5][2];

void ui_set_base_size(int32_t width, int32_t height);
void ui_set_surface_size(int n, int32_t width, int32_t height);
void ui_get_surface_size(int n, int32_t size[2]);

// Re-applies the window or full-screen geometry for the current surface
// kind (video_surface_mode): in full screen the display mode, in a window
// the surface size and the base size.
void ui_apply_display_mode();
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
