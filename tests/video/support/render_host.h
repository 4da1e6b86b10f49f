// A headless host for the renderer, the presentation and the capture: a
// main window, the display with a chosen desktop, the video state on a VRAM
// block of its own, and a plain 640 x 480 picture of two 16-colour layers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/display.h"

struct RenderHostOptions {
  int desktop_bpp = 32;  // 15, 16, 24 or 32
  DisplayPixelFormat desktop_format;  // none: the depth's own
  bool autoswitch_16bpp = false;
  int pitch_padding = 0;
  bool full_screen = false;
  int surface_width = 640, surface_height = 480;
  std::vector<DisplayMode> modes;  // empty: the display's own list
};

// Window at (WINDOW_X, WINDOW_Y) with a client area of the surface's size.
constexpr int RENDER_WINDOW_X = 100;
constexpr int RENDER_WINDOW_Y = 50;

// Everything up to the display: settings, window, desktop, video state.
void render_host_prepare(const RenderHostOptions& options = RenderHostOptions{});
// Prepares, then sets up the display with dd_init, which must succeed.
void render_host_start(const RenderHostOptions& options = RenderHostOptions{});
void render_host_stop();

// Both layers 16 colours, 640 x 480 at zoom 1 in the 31 kHz timing, shown,
// layer 0 in front; VRAM cleared.
void render_host_two_layers();
// Layer n's unzoomed width and line count, and its zoom (both directions).
void render_host_layer_size(int layer, int width, int lines, int zoom);
// A 16-colour palette entry from 4-bit blue, red and green through the
// palette ports.
void render_host_palette16(int layer, int index, int blue, int red, int green);
// The pixel (x, y) of layer n's 16-colour VRAM.
void render_host_vram_pixel(int layer, int x, int y, int colour);
// The host colour of a 16-colour palette entry.
uint32_t render_host_colour16(int layer, int index);

// A pixel of the render surface (locked for the read or write).
uint32_t render_surface_pixel(int x, int y);
void render_surface_set_pixel(int x, int y, uint32_t value);
// A pixel of the last presented picture.
uint32_t presented_pixel(int x, int y);
