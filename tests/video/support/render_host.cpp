/*
 * Sets up a renderer for tests without a real window system, then lets them write guest pixels and
 * palette entries and read back host pixels. Preparation sets the settings, desktop and window
 * before the video state gets its VRAM, and starting then opens the display and builds the colour
 * tables. The layer helpers write CRTC registers and the same VRAM block directly. The readers
 * return raw pixel values in the host's format, either from the render surface or from the last
 * presented picture.
 */
#include "video/support/render_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/app.h"
#include "app/settings.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "video/crtc.h"
#include "video/display_geometry.h"
#include "video/palette.h"
#include "video/presentation.h"
#include "video/video.h"

namespace {

constexpr size_t VRAM_BLOCK_SIZE = 0x200000;
constexpr uint32_t LAYER1_VIEW = 0x40000;
constexpr uint32_t HDS = 138;  // timing class 4: destination x 0
constexpr uint32_t VDS = 70;   // destination line 0
constexpr uint32_t LINE_OFFSET_UNITS = 0x80;  // 512 bytes a line

// video_init gets a raw pointer to this storage, so it must keep its size: a resize could move it.
std::vector<uint8_t> vram(VRAM_BLOCK_SIZE);

LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// Assembles a little-endian value: bytes 34 12 (hex) give 0x1234. With three bytes the top byte
// stays zero; more than four would shift past the 32 bits.
uint32_t load(const uint8_t* at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

}  // namespace

void render_host_prepare(const RenderHostOptions& options) {
  cfg_set_defaults();
  settings.AutoSwitchTo16bpp = options.autoswitch_16bpp;
  host_set_screen_size(1024, 768);
  host_cpu_features[0] = 1;
  dd_desktop_bpp = 0;  // learnt again from the display, as at a program start

  DisplayHeadlessConfig config;
  config.desktop = DisplayMode{1024, 768, options.desktop_bpp, 60};
  config.desktop_format = options.desktop_format.bits_per_pixel ? options.desktop_format
                                                                 : display_format_for_depth(options.desktop_bpp);
  config.pitch_padding = options.pitch_padding;
  config.modes = options.modes;
  display_headless_configure(config);

  gui_register_class(WindowClass{"RenderHost", quiet_proc, 0, 0, 0});
  // The outer size adds 6 and 49 for what surrounds the client area: a 640 x 480 surface gets a
  // 646 x 529 window.
  app_main_window = gui_create_window("RenderHost", "RYT", 0, RENDER_WINDOW_X, RENDER_WINDOW_Y,
                                      options.surface_width + 6, options.surface_height + 49, 0);
  ASSERT_NE(app_main_window, 0u);
  ui_client_width = options.surface_width;
  ui_client_height = options.surface_height;
  ui_fullscreen = options.full_screen;

  video_init(vram.data(), options.surface_width, options.surface_height);
}

void render_host_start(const RenderHostOptions& options) {
  render_host_prepare(options);
  // dd_init returns false on success; on failure the assertion leaves before the tables are built.
  ASSERT_FALSE(dd_init());
  video_build_color_tables();
  video_select_line_ops();
  video_rebuild_palettes();
}

void render_host_stop() { dd_shutdown(); }

void render_host_two_layers() {
  // Clear first: render_host_layer_size keeps the other layer's half of the zoom register, which
  // would otherwise carry over from an earlier setup.
  std::memset(video_crtc_regs, 0, sizeof video_crtc_regs);
  video_timing_class = 4;
  video_page_mode = VIDEO_PAGE_MODE_DOUBLE;
  video_layer_mode[0] = video_layer_mode[1] = VIDEO_MODE_16;
  video_layer_shown[0] = video_layer_shown[1] = 1;
  video_priority = 0;
  video_crtc_regs[CRTC_LO0] = video_crtc_regs[CRTC_LO1] = LINE_OFFSET_UNITS;
  video_crtc_regs[CRTC_HAJ0] = video_crtc_regs[CRTC_HAJ1] = HDS;
  render_host_layer_size(0, 640, 480, 1);
  render_host_layer_size(1, 640, 480, 1);
  std::fill(vram.begin(), vram.end(), 0);
  video_full_redraw = 1;
}

void render_host_layer_size(int layer, int width, int lines, int zoom) {
  const uint32_t base = layer ? CRTC_HDS1 : CRTC_HDS0;  // HDS, HDE, then VDS, VDE of the layer
  video_crtc_regs[base] = HDS;
  video_crtc_regs[base + 1] = HDS + static_cast<uint32_t>(width * zoom);
  const uint32_t vds = layer ? CRTC_VDS1 : CRTC_VDS0;
  video_crtc_regs[vds] = VDS;
  // Vertical positions count two per line: 480 lines at zoom 1 end at 70 + 960 = 1030.
  video_crtc_regs[vds + 1] = VDS + static_cast<uint32_t>(lines * zoom * 2);
  // Each direction has a four-bit field holding zoom less one, so zoom must be 1 to 16. Zoom 2
  // gives 0x11, placed in the high byte for layer 1.
  const uint32_t fields = static_cast<uint32_t>((zoom - 1) | (zoom - 1) << 4);
  uint32_t& reg = video_crtc_regs[CRTC_ZOOM];
  reg = layer ? (reg & 0x00FF) | fields << 8 : (reg & 0xFF00) | fields;
  video_zoom_h[layer] = video_zoom_v[layer] = video_zoom_h_raw[layer] = video_zoom_v_raw[layer] = zoom;
  video_layout_changed = 1;
}

// The layer and index are selected before the three writes, which go to that entry. Levels sit in
// the upper four bits: 15 is written as 0xF0.
void render_host_palette16(int layer, int index, int blue, int red, int green) {
  video_palette_select = layer ? 2 : 0;
  palette_select(0xFD90, static_cast<uint32_t>(index), 1);
  palette_write_blue(0xFD92, static_cast<uint32_t>(blue << 4), 1);
  palette_write_red(0xFD94, static_cast<uint32_t>(red << 4), 1);
  palette_write_green(0xFD96, static_cast<uint32_t>(green << 4), 1);
}

// Two pixels share a byte, the even x in the low half: x = 5 changes the high half of byte 2 in
// its line. The colour must be 0 to 15, or an even pixel would spill into its neighbour.
void render_host_vram_pixel(int layer, int x, int y, int colour) {
  uint8_t& byte = vram[(layer ? LAYER1_VIEW : 0) + static_cast<size_t>(y) * vram_layer_pitch[layer] + x / 2];
  byte = x % 2 ? static_cast<uint8_t>((byte & 0x0F) | colour << 4) : static_cast<uint8_t>((byte & 0xF0) | colour);
  vram_layer_dirty[layer] = 1;
}

uint32_t render_host_colour16(int layer, int index) {
  return video_host_is_wide() ? video_host_pal16.w32[layer][index][0] : video_host_pal16.w16[layer][index];
}

uint32_t render_surface_pixel(int x, int y) {
  uint8_t* p = nullptr;
  int pitch = 0;
  // A non-fatal check, since ASSERT macros cannot be used in a function returning a value; the
  // marker value is returned instead.
  EXPECT_EQ(display_lock(dd_render_surface, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  if (!p) return 0xDEADBEEF;
  const int bytes = dd_render_desc.format.bits_per_pixel / 8;
  uint32_t v = load(p + y * pitch + x * bytes, bytes);
  display_unlock(dd_render_surface);
  return v;
}

void render_surface_set_pixel(int x, int y, uint32_t value) {
  uint8_t* p = nullptr;
  int pitch = 0;
  ASSERT_EQ(display_lock(dd_render_surface, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  const int bytes = dd_render_desc.format.bits_per_pixel / 8;
  // Stores the low bytes first, the reverse of load; at 16 bits a pixel the upper half of the
  // value is dropped.
  for (int i = 0; i < bytes; ++i) p[y * pitch + x * bytes + i] = static_cast<uint8_t>(value >> (8 * i));
  display_unlock(dd_render_surface);
}

uint32_t presented_pixel(int x, int y) {
  DisplayPicture picture;
  EXPECT_TRUE(display_last_present(&picture));
  // Uses the picture's own format, which need not match the render surface's.
  const int bytes = picture.format.bits_per_pixel / 8;
  if (x >= picture.width || y >= picture.height) {
    ADD_FAILURE() << x << "," << y << " outside " << picture.width << "x" << picture.height;
    return 0xDEADBEEF;
  }
  return load(&picture.pixels[static_cast<size_t>(y) * picture.pitch + static_cast<size_t>(x) * bytes], bytes);
}
