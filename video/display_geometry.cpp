/*
 * Keeps the sizes that place the guest picture on the host. Setting the base size also refills the
 * zoom table, so the two agree as long as changes go through that call. Surface sizes sit in a
 * private table behind index checks, and display modes pass a filter before joining the public
 * list.
 */
#include "video/display_geometry.h"

#include "platform/host.h"

std::atomic<bool> ui_fullscreen;
int32_t ui_client_width, ui_client_height;
int32_t ui_zoom_sizes[5][2];
int32_t app_base_width, app_base_height;
UiRect ui_client_rect_screen;

namespace {

// Entry 0 is the standard 640 x 480 surface, 1 to 4 the custom sizes; until
// the settings are read the last entry holds the standard size too.
int32_t surface_sizes[5][2] = {{640, 480}, {0, 0}, {0, 0}, {0, 0}, {640, 480}};

constexpr int ZOOM_QUARTERS[5] = {4, 5, 6, 7, 8};  // x1, x1.25, x1.5, x1.75, x2

}  // namespace

void ui_set_base_size(int32_t width, int32_t height) {
  app_base_width = width;
  app_base_height = height;
  for (int i = 0; i < 5; ++i) {
    // Multiplying before dividing keeps the fraction: 640 at x1.25 is 640 * 5 / 4 = 800.
    ui_zoom_sizes[i][0] = width * ZOOM_QUARTERS[i] / 4;
    ui_zoom_sizes[i][1] = height * ZOOM_QUARTERS[i] / 4;
  }
}

void ui_usable_screen(int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  host_screen_size(&w, &h);
  *width = w;
  *height = h - 2 * UI_CAPTION_HEIGHT - UI_MENU_HEIGHT;
}

void ui_set_surface_size(int n, int32_t width, int32_t height) {
  // Entry 0 is refused here, so it stays a valid fallback for the getter.
  if (n < 1 || n > 4) return;
  surface_sizes[n][0] = width;
  surface_sizes[n][1] = height;
}

void ui_get_surface_size(int n, int32_t size[2]) {
  if (n < 0 || n > 4) n = 0;
  size[0] = surface_sizes[n][0];
  size[1] = surface_sizes[n][1];
}

std::vector<UiDisplayMode> ui_display_modes;

namespace {

// The modes the dialog lists.
constexpr int32_t MODE_MIN_BPP = 15;
constexpr int32_t MODE_MIN_WIDTH = 640;
constexpr int32_t MODE_MIN_HEIGHT = 480;
constexpr int32_t MODE_MAX_SIDE = 16383;
constexpr int32_t MODE_MAX_HZ = 127;

}  // namespace

void ui_display_mode_add(int32_t width, int32_t height, int32_t bpp, int32_t hz, bool is_current_depth) {
  // The side must divide evenly: 1366 x 768 is dropped because 1366 % 8 is 6.
  if (bpp < MODE_MIN_BPP || width < MODE_MIN_WIDTH || height < MODE_MIN_HEIGHT || width > MODE_MAX_SIDE ||
      height > MODE_MAX_SIDE || width % 8 != 0 || height % 4 != 0 || hz > MODE_MAX_HZ) {
    return;
  }
  // Duplicates are kept, and repeated enumeration appends.
  ui_display_modes.push_back(UiDisplayMode{width, height, bpp, hz, is_current_depth});
}
