// The geometry of the guest screen on the host: window or full screen,
// client sizes for the five zoom steps and the surface sizes.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<bool> ui_fullscreen;
extern int32_t ui_client_width, ui_client_height;
// Client sizes for the zoom steps x1, x1.25, x1.5, x1.75, x2.
extern int32_t ui_zoom_sizes[5][2];

void ui_set_base_size(int32_t width, int32_t height);
void ui_set_surface_size(int n, int32_t width, int32_t height);
void ui_get_surface_size(int n, int32_t size[2]);
