// The frame renderer. A frame in which nothing changed costs a few flag
// tests and no lock; everything between lock and unlock is the scan-out
// converters' work.
#include "video/renderer.h"

#include <algorithm>

#include "machine/program_port.h"
#include "machine/settings.h"
#include "platform/display.h"
#include "platform/host.h"
#include "video/crtc2.h"
#include "video/layer_layout.h"
#include "video/presentation.h"
#include "video/video.h"

std::atomic<uint8_t> video_render_busy;

namespace {

// The count of uncovered directions only matters as zero or non-zero.
constexpr int32_t CLEAR_COUNT_MAX = 2;

// Surfaces lost again as soon as they are made (the display is still
// changing) end the frame rather than the emulation.
constexpr int LOST_RETRIES = 3;

void count_clear() { video_clear_needed = std::min(video_clear_needed + 1, CLEAR_COUNT_MAX); }

int32_t at_least_1(int32_t v) { return v > 0 ? v : 1; }

bool layer_drawn(int32_t n) {
  bool hidden = n == 0 ? settings.hide_layer0 : settings.hide_layer1;
  return !hidden && video_layer_mode[n] != VIDEO_MODE_OFF && video_layer_shown[n];
}

void clear_surface() { display_fill(dd_render_surface, nullptr, 0, DISPLAY_WAIT); }

// The zooms and offsets that hardware stretching replaces while it draws.
struct Placement {
  int32_t zoom_h[2], zoom_v[2], dst_x[2], dst_y[2];
};

Placement current_placement() {
  Placement p;
  for (int n = 0; n < 2; ++n) {
    p.zoom_h[n] = video_zoom_h[n];
    p.zoom_v[n] = video_zoom_v[n];
    p.dst_x[n] = video_layer_dst_x[n];
    p.dst_y[n] = video_layer_dst_y[n];
  }
  return p;
}

void restore_placement(const Placement& p) {
  for (int n = 0; n < 2; ++n) {
    video_zoom_h[n] = p.zoom_h[n];
    video_zoom_v[n] = p.zoom_v[n];
    video_layer_dst_x[n] = p.dst_x[n];
    video_layer_dst_y[n] = p.dst_y[n];
  }
}

bool stretch_in_hardware() {
  return settings.VideoBlitter > 0 && video_zoom_v[0] > 1 && video_zoom_h[0] == video_zoom_h[1] &&
         video_zoom_v[0] == video_zoom_v[1];
}

// Both layers are drawn unmagnified into the lower half of the surface;
// the returned rectangles stretch that part over the whole surface.
void prepare_stretch(DisplayRect* source, DisplayRect* target) {
  const int32_t W = video_surface_width, H = video_surface_height;
  const int32_t zh = at_least_1(video_zoom_h[0]), zv = at_least_1(video_zoom_v[0]);
  const int32_t B = video_host_bytes_per_pixel;
  *source = DisplayRect{0, H / 2, W / zh, H / zv + H / 2};
  *target = DisplayRect{0, 0, W, H};
  for (int n = 0; n < 2; ++n) {
    video_zoom_h[n] = video_zoom_v[n] = 1;
    int32_t x = video_layer_dst_x[n] / zh;
    video_layer_dst_x[n] = x - x % B;
    video_layer_dst_y[n] = ((video_layer_vcentre[n] + video_layer_top[n]) / zv + H / 2) * video_host_pitch;
  }
}

// The picture lost with its surfaces is drawn whole at the following frame.
void recreate_surfaces() {
  video_invalidate();
  dd_release_surfaces();
  dd_create_surfaces();
}

// Copies the render surface to the screen. False when the surfaces were
// lost meanwhile: they are made anew and the frame counts as not shown.
bool present() {
  const DisplayRect source = dd_source_rect();
  const DisplayRect target = dd_target_rect();
  const bool wait_blank = settings.WaitVSYNC && settings.FullSpeed == 0;
  int result;
  if (!dd_fullscreen_mode) {
    if (wait_blank && !display_in_vertical_blank()) display_wait_vertical_blank();
    result = display_blit(dd_primary, &target, dd_render_surface, &source, 0);
  } else if (wait_blank) {
    DisplaySurface* to = dd_back_buffer ? dd_back_buffer : dd_primary;
    result = display_blit(to, &target, dd_render_surface, &source, 0);
    if (result != DISPLAY_ERR_STILL_DRAWING) {
      int flip = display_flip(dd_primary, DISPLAY_WAIT);
      if (flip == DISPLAY_ERR_SURFACE_LOST) result = flip;
    }
  } else {
    result = display_blit(dd_primary, &target, dd_render_surface, &source, 0);
  }
  if (result != DISPLAY_ERR_SURFACE_LOST) return true;
  recreate_surfaces();
  return false;
}

int finish(int result) {
  video_release_render();
  return result;
}

}  // namespace

bool video_try_take_render() { return video_render_busy.exchange(1) == 0; }

void video_take_render() {
  while (!video_try_take_render()) host_sleep_ms(1);
}

void video_release_render() { video_render_busy.store(0); }

void video_prepare_layers() {
  if (video_layout_changed) {
    if (video_surface_kind != 0) {
      video_surface_kind = 0;
      ui_apply_display_mode();
    }
    video_compute_pitch();
    video_compute_layout();
  }

  if (video_page_mode == VIDEO_PAGE_MODE_SINGLE) {
    video_layer_in_front[0] = video_layer_in_front[1] = 0;
    video_layer_blitter[0] = nullptr;
    if (layer_drawn(0)) {
      video_layer_blitter[0] = video_layer_mode[0] == VIDEO_MODE_256 ? video_blit_single_256 : video_blit_single_32k;
    }
    video_layer_blitter[1] = nullptr;
    video_back_layer = 1;
    video_front_layer = 0;
    video_clear_needed = 0;
    return;
  }

  const bool drawn[2] = {layer_drawn(0), layer_drawn(1)};
  const int32_t front = video_priority == 0 ? 0 : 1;
  const int32_t back = 1 - front;
  video_front_layer = front;
  video_back_layer = back;
  video_layer_in_front[front] = 1;
  video_layer_in_front[back] = 0;
  for (int32_t n = 0; n < 2; ++n) {
    video_layer_blitter[n] = nullptr;
    if (!drawn[n]) continue;
    const bool sixteen = video_layer_mode[n] == VIDEO_MODE_16;
    if (n == front && drawn[back]) {
      video_layer_blitter[n] = sixteen ? video_blit_16_front : video_blit_32k_front;
    } else {
      video_layer_blitter[n] = sixteen ? video_blit_16 : video_blit_32k;
    }
  }

  // The back layer does not cover what the front layer spans: every drawn
  // frame starts from a cleared surface.
  if (video_layer_width[front] * video_zoom_h[front] > video_layer_width[back] * video_zoom_h[back]) count_clear();
  if (video_layer_lines[front] * video_zoom_v[front] > video_layer_lines[back] * video_zoom_v[back]) count_clear();
  if (!drawn[0] || !drawn[1]) video_clear_needed = 0;
}

int video_render_frame() {
  if (!video_try_take_render()) return 1;

  if (!dd_render_surface) {
    recreate_surfaces();
    return finish(1);
  }

  bool clear = false;
  if (!video_crtc2_active) {
    video_prepare_layers();
    if (video_full_redraw) {
      vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
      clear = true;
    } else if (vram_layer_dirty[0] == 0 && vram_layer_dirty[1] == 0 && video_palette_changed[0] == 0 &&
               video_palette_changed[1] == 0) {
      return finish(1);
    } else {
      for (int n = 0; n < 2; ++n) {
        if (video_palette_changed[n] == 1) vram_layer_dirty[n] += 1;
      }
      clear = video_clear_needed != 0;
    }
  } else {
    const bool changed = video_crtc2_block && video_crtc2_block[CRTC2_CHANGED];
    video_crtc2_prepare();
    video_clear_needed = 0;
    if (video_full_redraw) {
      vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
      clear = true;
    } else if (vram_layer_dirty[0] == 0 && vram_layer_dirty[1] == 0 && !changed) {
      return finish(1);
    } else if (changed) {
      vram_layer_dirty[0] += 1;
      vram_layer_dirty[1] += 1;
    }
  }
  if (clear) {
    clear_surface();
    video_full_redraw = 0;
  }

  const Placement placement = current_placement();
  const bool stretch = stretch_in_hardware();
  DisplayRect stretch_source, stretch_target;
  if (stretch) {
    clear_surface();
    prepare_stretch(&stretch_source, &stretch_target);
  }

  uint8_t* pixels = nullptr;
  int pitch = 0;
  int locked = display_lock(dd_render_surface, nullptr, DISPLAY_WAIT, &pixels, &pitch);
  for (int retry = 0; locked == DISPLAY_ERR_SURFACE_LOST && retry < LOST_RETRIES; ++retry) {
    // The new surfaces take the frame as prepared.
    dd_release_surfaces();
    if (dd_create_surfaces()) {
      restore_placement(placement);
      return finish(1);
    }
    locked = display_lock(dd_render_surface, nullptr, DISPLAY_WAIT, &pixels, &pitch);
  }
  if (locked != DISPLAY_OK) {
    restore_placement(placement);
    return finish(1);
  }

  video_surface_base = pixels;
  if (video_layer_blitter[video_back_layer]) video_layer_blitter[video_back_layer](video_back_layer);
  if (video_layer_blitter[video_front_layer]) video_layer_blitter[video_front_layer](video_front_layer);
  display_unlock(dd_render_surface);

  restore_placement(placement);
  if (stretch) display_blit(dd_render_surface, &stretch_target, dd_render_surface, &stretch_source, 0);

  if (!present()) return finish(1);

  vram_layer_dirty[0] = vram_layer_dirty[1] = 0;
  video_palette_changed[0] = video_palette_changed[1] = 0;
  video_layout_changed = 0;
  if (video_crtc2_active) std::fill(std::begin(vram_dirty_lines), std::end(vram_dirty_lines), 0u);
  return finish(0);
}
