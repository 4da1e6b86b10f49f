#include "ui/display_geometry.h"

#include "machine/app.h"

std::atomic<bool> ui_fullscreen;
int32_t ui_client_width, ui_client_height;
int32_t ui_zoom_sizes[5][2];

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
    ui_zoom_sizes[i][0] = width * ZOOM_QUARTERS[i] / 4;
    ui_zoom_sizes[i][1] = height * ZOOM_QUARTERS[i] / 4;
  }
}

void ui_set_surface_size(int n, int32_t width, int32_t height) {
  if (n < 1 || n > 4) return;
  surface_sizes[n][0] = width;
  surface_sizes[n][1] = height;
}

void ui_get_surface_size(int n, int32_t size[2]) {
  if (n < 0 || n > 4) n = 0;
  size[0] = surface_sizes[n][0];
  size[1] = surface_sizes[n][1];
}
