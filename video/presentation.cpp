// Presentation: the display device, its modes and surfaces, and the host
// pixel format derived from the render surface.
#include "video/presentation.h"

#include <algorithm>

#include "machine/program_port.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "video/display_geometry.h"
#include "video/palette.h"
#include "video/renderer.h"
#include "video/scanout.h"
#include "video/video.h"

bool dd_object;
DisplaySurface* dd_primary;
// Obtained from dd_primary, not created on its own: release_all clears this pointer without
// releasing it, and it is null in a window.
DisplaySurface* dd_back_buffer;
DisplaySurface* dd_render_surface;
DisplayClipper* dd_clipper;
DisplaySurfaceInfo dd_primary_desc, dd_render_desc;
uint8_t dd_can_stretch;
uint8_t dd_fullscreen_mode;
int32_t dd_mode_width, dd_mode_height, dd_mode_bpp, dd_mode_hz;
int32_t dd_desktop_bpp, dd_desktop_hz;
int32_t dd_current_bpp = 16;
uint8_t dd_mode_switching;

namespace {

constexpr char DESKTOP_TOO_FEW_COLOURS[] =
    "デスクトップを16bpp以上に設定してください\n"
    "Fatal error: Invalid display mode. Switch the desktop to 16-32bpp mode.";
// Where a desktop cannot be switched, the setting that draws in 16 bits
// whatever the desktop has is the way on.
constexpr char DESKTOP_NEEDS_MMX[] =
    "現在の環境では32bppモードは使用できません\n"
    "設定の「画面」ページの「起動時にﾃﾞｽｸﾄｯﾌﾟを16bppに切り替え」をオンにしてください"
    "（ryt.iniの[Screen]のAutoSwitchTo16bpp=1）。\n"
    "Fatal error: 24 and 32bpp mode requires MMX. Switch the desktop to 16bpp, or turn on "
    "\"Force 16bpp desktop in the window mode\" on the Video page of the settings "
    "(AutoSwitchTo16bpp=1 in the [Screen] section of ryt.ini).";

constexpr int32_t MIN_DESKTOP_BPP = 15;
constexpr int32_t WIDE_DESKTOP_BPP = 24;
constexpr int32_t AUTOSWITCH_BPP = 16;
constexpr int FLIP_CHAIN_BUFFERS = 2;
constexpr int FLIP_CLEAR_ROUNDS = 5;

constexpr int32_t FIXED_SURFACE_WIDTH = 640;
constexpr int32_t FIXED_SURFACE_HEIGHT = 480;

void screen_size(int32_t* width, int32_t* height) {
  int w = 0, h = 0;
  host_screen_size(&w, &h);
  *width = w;
  *height = h;
}

bool desktop_check() {
  DisplayMode mode;
  if (!display_get_mode(&mode, nullptr)) return false;
  // Taken only while no desktop depth is recorded, so a later dd_init doesn't mistake a mode set
  // by the program for the desktop's own.
  if (dd_desktop_bpp == 0) {
    dd_desktop_bpp = dd_mode_bpp = mode.bpp;
    dd_desktop_hz = dd_mode_hz = mode.hz;
  }
  if (video_autoswitch_16bpp) return true;
  if (mode.bpp < MIN_DESKTOP_BPP) {
    app_error_box(DESKTOP_TOO_FEW_COLOURS);
    return false;
  }
  if (mode.bpp >= WIDE_DESKTOP_BPP && !host_cpu_features[0]) {
    app_error_box(DESKTOP_NEEDS_MMX);
    return false;
  }
  return true;
}

// __builtin_ctz is undefined for 0, hence the fallback for an empty mask. A mask of 0x00FF0000
// gives a shift of 16.
int trailing_zeros(uint32_t mask, int empty) { return mask ? __builtin_ctz(mask) : empty; }

// The pixel format the host tables (scan-out table, colour tables,
// palettes) were last chosen for.
DisplayPixelFormat tables_format;

bool same_format(const DisplayPixelFormat& a, const DisplayPixelFormat& b) {
  return a.bits_per_pixel == b.bits_per_pixel && a.red_mask == b.red_mask && a.green_mask == b.green_mask &&
         a.blue_mask == b.blue_mask;
}

// Surfaces re-made in another pixel format (the desktop changed before the
// GUI thread could follow) take matching tables at once: a converter for
// another pixel size would write past the surface, and colours built for
// another format would show wrong.
void follow_host_format() {
  if (same_format(tables_format, dd_render_desc.format)) return;
  tables_format = dd_render_desc.format;
  // The ramps come first: video_build_color_tables and video_rebuild_palettes read them. The
  // remembered format was set above, so a second surface in the same format skips all this work.
  video_set_brightness(settings.Brightness);
  video_select_line_ops();
  video_build_color_tables();
  video_rebuild_palettes();
  video_invalidate();
}

void take_host_format() {
  // The converters write the surface's own pixel size.
  video_host_bytes_per_pixel = dd_render_desc.format.bits_per_pixel / 8;
  video_host_pitch = dd_render_desc.pitch;
  scanout_params.pitch = video_host_pitch;
  const DisplayPixelFormat& f = dd_render_desc.format;
  if (video_host_bytes_per_pixel == 2) {
    // 5-6-5 puts the guest's 5-bit green into the top five of the six green bits.
    const DisplayPixelFormat& m = DISPLAY_FORMAT_565;
    // Any other 16-bit layout is treated as 5-5-5 with red on top.
    if (f.red_mask == m.red_mask && f.green_mask == m.green_mask && f.blue_mask == m.blue_mask) {
      video_host_format = 565;
      video_shift_r = 11;
      video_shift_g = 6;
    } else {
      video_host_format = 555;
      video_shift_r = 10;
      video_shift_g = 5;
    }
    video_shift_b = 0;
  } else {
    video_shift_r = trailing_zeros(f.red_mask, 16);
    video_shift_g = trailing_zeros(f.green_mask, 8);
    video_shift_b = trailing_zeros(f.blue_mask, 0);
  }
  // Used when a palette write replaces one channel of a stored colour. On 5-6-5 the green mask
  // clears all six bits, though only five are filled again.
  video_mask_not_r = ~f.red_mask;
  video_mask_not_g = ~f.green_mask;
  video_mask_not_b = ~f.blue_mask;
  // Last, because the tables are built from the pixel size, shifts and masks set above.
  follow_host_format();
}

// A mode is set only when the display does not have it already, so that
// the flag always meets the notification it stands for.
bool set_display_mode(int32_t width, int32_t height, int32_t bpp, int32_t hz) {
  // A requested rate of 0 accepts whatever rate the display runs at. True means success here and
  // in restore_display_mode, the opposite of dd_set_mode, which calls both.
  DisplayMode now;
  if (display_get_mode(&now, nullptr) && now.width == width && now.height == height && now.bpp == bpp &&
      (hz == 0 || now.hz == hz)) {
    return true;
  }
  dd_mode_switching = 1;
  if (display_set_mode(width, height, bpp, hz) != DISPLAY_OK) {
    // No mode change took place, so the flag must not stay raised; after a success it is left set.
    dd_mode_switching = 0;
    return false;
  }
  return true;
}

bool restore_display_mode() {
  DisplayMode now;
  int32_t width, height;
  screen_size(&width, &height);
  if (display_get_mode(&now, nullptr) && now.width == width && now.height == height && now.bpp == dd_desktop_bpp) {
    return true;
  }
  dd_mode_switching = 1;
  if (display_restore_mode() != DISPLAY_OK) {
    dd_mode_switching = 0;
    return false;
  }
  return true;
}

void release_all() {
  display_release_surface(dd_render_surface);
  display_release_clipper(dd_clipper);
  display_release_surface(dd_primary);
  dd_render_surface = nullptr;
  dd_clipper = nullptr;
  dd_primary = nullptr;
  dd_back_buffer = nullptr;
}

// The surface size of the current kind, in a window or in full screen.
void surface_size_for_kind(int32_t* width, int32_t* height) {
  int32_t ws, hs;
  ui_usable_screen(&ws, &hs);
  switch (video_surface_kind) {
    case 1:
      if (ui_fullscreen) {
        *width = std::min(settings.FullScreenWidthH, UI_HIRES_MAX_WIDTH);
        *height = std::min(settings.FullScreenHeightH, UI_HIRES_MAX_HEIGHT);
      } else {
        *width = std::min(ws, UI_HIRES_MAX_WIDTH);
        *height = std::min(hs, UI_HIRES_MAX_HEIGHT);
      }
      return;
    case 2:
      *width = FIXED_SURFACE_WIDTH;
      *height = FIXED_SURFACE_HEIGHT;
      return;
    default: {
      int32_t size[2];
      // Each axis is capped separately, so the proportions can change: 1024 x 768 on a usable area
      // of 1000 x 740 gives 1000 x 740.
      ui_get_surface_size(settings.SurfaceSize, size);
      *width = std::min(size[0], ui_fullscreen ? settings.FullScreenWidth : ws);
      *height = std::min(size[1], ui_fullscreen ? settings.FullScreenHeight : hs);
      return;
    }
  }
}

void store_surface_size(int32_t width, int32_t height) {
  video_surface_width = width;
  video_surface_height = height;
  // Seven eighths of the width, rounded down: 640 gives 560. dd_source_rect reads it for the
  // narrow timing.
  video_surface_width_narrow = static_cast<int32_t>(width * 0.875);
}

}  // namespace

// True means failure, as in dd_set_mode and dd_create_surfaces.
bool dd_init() {
  dd_object = false;
  dd_primary = dd_back_buffer = dd_render_surface = nullptr;
  dd_clipper = nullptr;
  dd_fullscreen_mode = 0;
  screen_size(&dd_mode_width, &dd_mode_height);
  dd_mode_bpp = 0;
  dd_mode_hz = 0;

  if (!display_open()) return true;
  dd_object = true;
  dd_can_stretch = display_can_stretch() ? 1 : 0;
  // The order matters: desktop_check records the desktop depth, dd_set_mode uses it and sets
  // dd_fullscreen_mode, and dd_create_surfaces picks the kind of primary by that flag. The first
  // failure stops the chain, and everything made so far is given back.
  if (!desktop_check() || dd_set_mode(ui_fullscreen) || dd_create_surfaces()) {
    release_all();
    display_close();
    dd_object = false;
    return true;
  }
  return false;
}

// Surfaces go before the mode is restored and the window gives up its cooperative level. The
// window may already be destroyed by then, hence the check.
void dd_shutdown() {
  dd_release_surfaces();
  if (dd_object) {
    display_restore_mode();
    if (app_main_window && gui_is_window(app_main_window)) display_set_cooperative_level(app_main_window, false);
    dd_object = false;
  }
  // Writes the last presented picture for a headless run, then closes.
  display_shutdown();
}

// The dd_mode_ size, depth and rate are stored only at the end, so after a failure they keep their
// earlier values.
bool dd_set_mode(bool full_screen) {
  if (display_set_cooperative_level(app_main_window, full_screen) != DISPLAY_OK) {
    dd_mode_switching = 0;
    return true;
  }
  int32_t width, height, bpp, hz;
  if (full_screen) {
    switch (video_surface_kind) {
      case 1:
        width = settings.FullScreenWidthH, height = settings.FullScreenHeightH;
        bpp = settings.FullScreenDepthH, hz = settings.FullScreenHerzH;
        break;
      case 2:
        width = settings.FullScreenWidthF, height = settings.FullScreenHeightF;
        bpp = settings.FullScreenDepthF, hz = settings.FullScreenHerzF;
        break;
      default:
        width = settings.FullScreenWidth, height = settings.FullScreenHeight;
        bpp = settings.FullScreenDepth, hz = settings.FullScreenHerz;
        break;
    }
    bool same = dd_fullscreen_mode && dd_mode_width == width && dd_mode_height == height && dd_mode_bpp == bpp &&
                dd_mode_hz == hz;
    if (!same && !set_display_mode(width, height, bpp, hz)) return true;
  } else {
    screen_size(&width, &height);
    bpp = video_autoswitch_16bpp ? AUTOSWITCH_BPP : dd_desktop_bpp;
    hz = dd_desktop_hz;
    if (dd_fullscreen_mode && !restore_display_mode()) return true;
    // Back from full screen the desktop's own depth returns; a window that
    // asks for 16 bits switches again, or the surfaces would not match it.
    if (video_autoswitch_16bpp && dd_desktop_bpp != AUTOSWITCH_BPP &&
        !set_display_mode(width, height, AUTOSWITCH_BPP, dd_desktop_hz)) {
      return true;
    }
  }
  dd_mode_width = width;
  dd_mode_height = height;
  dd_mode_bpp = dd_current_bpp = bpp;
  dd_mode_hz = hz;
  // Rounds up, so 15 bits count as 2 bytes. take_host_format replaces this with the render
  // surface's own pixel size.
  video_host_bytes_per_pixel = (bpp + 7) / 8;
  dd_fullscreen_mode = full_screen ? 1 : 0;
  return false;
}

bool dd_create_surfaces() {
  bool full_screen = dd_fullscreen_mode != 0;
  if (display_create_primary(full_screen ? FLIP_CHAIN_BUFFERS : 0, &dd_primary) != DISPLAY_OK ||
      !display_surface_info(dd_primary, &dd_primary_desc)) {
    release_all();
    return true;
  }
  dd_back_buffer = full_screen ? display_back_buffer(dd_primary) : nullptr;

  // The extra lines lie below the visible picture; dd_source_rect leaves them out.
  int32_t lines = video_surface_height + DD_RENDER_EXTRA_LINES;
  DisplayMemory memory = settings.UseSystemMemory ? DisplayMemory::SYSTEM : DisplayMemory::VIDEO;
  int result = display_create_surface(video_surface_width, lines, dd_primary_desc.format, memory, &dd_render_surface);
  // Video memory may be short, so the same surface is tried once more in system memory before
  // giving up.
  if (result != DISPLAY_OK && memory == DisplayMemory::VIDEO) {
    result = display_create_surface(video_surface_width, lines, dd_primary_desc.format, DisplayMemory::SYSTEM,
                                    &dd_render_surface);
  }
  if (result != DISPLAY_OK || !display_surface_info(dd_render_surface, &dd_render_desc)) {
    release_all();
    return true;
  }
  // Must follow the surface query, since it reads dd_render_desc, and precedes any drawing into
  // the surface.
  take_host_format();

  dd_clipper = display_create_clipper();
  if (!dd_clipper) {
    release_all();
    return true;
  }
  display_clipper_set_window(dd_clipper, app_main_window);
  // In full screen the clipper exists but stays detached; dd_fullscreen_menu_on attaches it while
  // a menu is shown.
  if (!full_screen && display_attach_clipper(dd_primary, dd_clipper) != DISPLAY_OK) {
    release_all();
    return true;
  }

  display_fill(dd_render_surface, nullptr, 0, DISPLAY_WAIT);
  if (full_screen && dd_back_buffer) {
    // Each flip brings another buffer to the back, where it is cleared. Five rounds are more than
    // the two buffers asked for, so no old picture remains in the chain.
    for (int i = 0; i < FLIP_CLEAR_ROUNDS; ++i) {
      display_flip(dd_primary, DISPLAY_WAIT);
      display_fill(dd_back_buffer, nullptr, 0, DISPLAY_WAIT);
    }
  } else if (full_screen) {
    display_fill(dd_primary, nullptr, 0, DISPLAY_WAIT);
  }
  // The new surface is black, so all VRAM lines are marked dirty to be drawn again.
  std::fill(std::begin(vram_dirty_lines), std::end(vram_dirty_lines), 0xFFFFFFFFu);
  return false;
}

void dd_release_surfaces() { release_all(); }

bool dd_apply_window_mode(bool) {
  // The display follows ui_fullscreen; the window's place and size follow
  // it through the front-end once the surfaces are there.
  dd_release_surfaces();
  if (dd_set_mode(ui_fullscreen)) return true;
  int32_t width, height;
  // The size has to be stored before dd_create_surfaces, which makes the render surface from it.
  surface_size_for_kind(&width, &height);
  store_surface_size(width, height);
  if (dd_create_surfaces()) return true;
  ui_apply_window_frame();
  // Run without condition, because follow_host_format does this only when the pixel format differs
  // from the last one.
  video_invalidate();
  video_select_line_ops();
  video_build_color_tables();
  video_rebuild_palettes();
  return false;
}

bool video_set_surface_size(int32_t width, int32_t height) {
  // The result says whether the size changed, not whether something failed: the same size leaves
  // the surfaces alone and gives false.
  if (width == video_surface_width && height == video_surface_height) return false;
  store_surface_size(width, height);
  dd_release_surfaces();
  dd_create_surfaces();  // a failure is retried by the renderer
  video_invalidate();
  return true;
}

// Takes effect at the next dd_set_mode for a window; a nonzero value also keeps desktop_check from
// recording its own.
void video_set_desktop_depth(int32_t bpp) { dd_desktop_bpp = bpp; }

void dd_fullscreen_menu_on() {
  if (!dd_fullscreen_mode || !dd_primary) return;
  display_attach_clipper(dd_primary, dd_clipper);
  // Menus are drawn by the system on its own surface, so that one must be the visible buffer of
  // the chain.
  display_flip_to_gdi(dd_primary);
}

void dd_fullscreen_menu_off() {
  if (!dd_fullscreen_mode || !dd_primary) return;
  display_attach_clipper(dd_primary, nullptr);
}

// With hardware stretching, the narrow timing shows just the left 7/8 of the surface, and the blit
// widens it: 560 pixels onto 640.
DisplayRect dd_source_rect() {
  int32_t width = video_timing_class == VIDEO_TIMING_NARROW && settings.UseHardwareStretch
                      ? video_surface_width_narrow
                      : video_surface_width;
  return DisplayRect{0, 0, width, video_surface_height};
}

DisplayRect dd_target_rect() {
  if (dd_fullscreen_mode) {
    // The picture is centred at the size of the surface: 640 pixels on a 1024-pixel display span
    // 192 to 832.
    int32_t left = (dd_primary_desc.width - video_surface_width) / 2;
    int32_t top = (dd_primary_desc.height - video_surface_height) / 2;
    return DisplayRect{left, top, left + video_surface_width, top + video_surface_height};
  }
  int window[4] = {0, 0, 0, 0};
  gui_get_window_rect(app_main_window, window);
  return DisplayRect{window[0], window[1], window[0] + ui_client_width, window[1] + ui_client_height};
}

// True means there is no primary surface. When the render surface can't be taken, the frame is
// skipped and the result is false, since that isn't a failure.
bool dd_present() {
  if (!dd_primary) return true;
  if (!video_try_take_render()) return false;
  DisplayRect source = dd_source_rect();
  DisplayRect target = dd_target_rect();
  display_blit(dd_primary, &target, dd_render_surface, &source, 0);
  video_release_render();
  return false;
}

void dd_enum_display_modes() {
  for (const DisplayMode& mode : display_list_modes()) {
    // The last argument marks modes of the current depth; dd_current_bpp follows dd_set_mode.
    ui_display_mode_add(mode.width, mode.height, mode.bpp, mode.hz, mode.bpp == dd_current_bpp);
  }
}
