#include "video/layer_layout.h"

#include <algorithm>

#include "machine/settings.h"
#include "video/crtc.h"
#include "video/palette.h"
#include "video/scanout.h"
#include "video/video.h"

namespace {

// VRAM views in the VRAM block.
constexpr uint32_t LAYER1_VIEW = 0x40000;
constexpr uint32_t SINGLE_PAGE_VIEW = 0x100000;

// The 32768-colour table from this entry shows pixels with bit 15 as black.
constexpr uint32_t COLOURS_BLACK_TRANSPARENT = 32768;

// The render surface has lines below the picture that are never shown.
constexpr int32_t SURFACE_EXTRA_LINES = 16;

constexpr uint32_t PITCH_MAX = 1024;
constexpr uint32_t PITCH_UNSET = 512;

// Horizontal start of the picture in each timing class: dst_x = (HDS -
// origin) / divisor pixels.
struct HorizontalOrigin {
  int32_t timing_class;
  int32_t origin;
  int32_t divisor;
};
constexpr HorizontalOrigin HORIZONTAL_ORIGINS[] = {
    {VIDEO_TIMING_15K_A, 297, 2}, {VIDEO_TIMING_15K_B, 231, 2}, {VIDEO_TIMING_24K, 156, 1},
    {VIDEO_TIMING_31K, 138, 1},   {VIDEO_TIMING_NARROW, 104, 1}, {94, 127, 1},
    {110, 130, 1},                {144, 160, 1},
};

// Vertical start: (VDS - origin) lines, halved where the CRTC counts half
// lines; the 24 kHz picture starts 40 lines down.
constexpr int32_t VERTICAL_ORIGIN_15K = 42;
constexpr int32_t VERTICAL_ORIGIN_24K = 64;
constexpr int32_t VERTICAL_TOP_24K = 40;
constexpr int32_t VERTICAL_ORIGIN = 70;

// The unzoomed picture is centred within 640 x 480 on a larger surface.
constexpr int32_t BASE_WIDTH = 640;
constexpr int32_t BASE_LINES = 480;
constexpr int32_t HST_WIDE = 801;    // class 4 with HST below this centres at 640
constexpr int32_t VDS_LIMIT = 10000;  // larger starts are shown at the top
constexpr int32_t MIN_WIDTH = 8;
constexpr int32_t EMPTY_EXTENT = 8;
constexpr int32_t MIN_LINES = 4;
constexpr int32_t CLASS_15K_SHIFT_PIXELS = 64;

uint32_t reg(uint32_t n) { return video_crtc_regs[n] & 0xFFFF; }

// Zoom field f (0 to 3) of register 27, as programmed.
int32_t zoom_field(int f) { return static_cast<int32_t>((reg(CRTC_ZOOM) >> (4 * f)) & 15) + 1; }

int32_t at_least_1(int32_t v) { return v > 0 ? v : 1; }

uint32_t hds(int32_t n) { return reg(n ? CRTC_HDS1 : CRTC_HDS0); }
uint32_t haj(int32_t n) { return reg(n ? CRTC_HAJ1 : CRTC_HAJ0); }
uint32_t fa(int32_t n) { return reg(n ? CRTC_FA1 : CRTC_FA0); }

// First displayed pixel of the layer's VRAM line: (HDS - HAJ) / raw zoom,
// the difference taken unsigned when HAJ lies beyond HDS.
uint32_t first_pixel(int32_t n) {
  return (hds(n) - haj(n)) / static_cast<uint32_t>(at_least_1(video_zoom_h_raw[n]));
}

int32_t host_bytes() { return video_host_is_wide() ? video_host_bytes_per_pixel : 2; }

// The destination of the layer's first pixel, in bytes from the start of
// its line and from the surface's start.
int32_t dest_x[2], dest_y[2];

// The parameters every blitter sets the same way.
void fill_common(int32_t n) {
  ScanoutParams& p = scanout_params;
  p.pitch = video_host_pitch;
  dest_x[n] = video_layer_dst_x[n];
  dest_y[n] = video_layer_dst_y[n];
  p.zoom_h = static_cast<uint32_t>(video_zoom_h[n]);
  p.zoom_v = static_cast<uint32_t>(video_zoom_v[n]);
  p.stride = vram_layer_pitch[n];
  p.pixels = video_layer_width[n];
  p.lines = video_layer_lines[n];
}

bool one_by_one(int32_t n) { return video_layer_one_by_one(n); }
bool two_by_two(int32_t n) { return video_layer_two_by_two(n); }
bool with_scan_lines(int32_t n) { return video_layer_scan_lines(n); }
const void* colours_from(uint32_t entry) { return video_colours_from(entry); }
const void* pair_table(int32_t n) { return video_pair_table(n); }

const void* palette16(int32_t n) {
  return host_bytes() == 2 ? static_cast<const void*>(video_host_pal16.w16[n])
                           : static_cast<const void*>(video_host_pal16.w32[n]);
}

const void* palette256() {
  return host_bytes() == 2 ? static_cast<const void*>(video_host_pal256.w16)
                           : static_cast<const void*>(video_host_pal256.w32);
}

void draw(int32_t n, int slot) {
  video_scanout_clipped(slot, dest_x[n], dest_y[n], static_cast<uint32_t>(video_zoom_h[n]) & 0xFF,
                        static_cast<uint32_t>(video_zoom_v[n]) & 0xFF);
}

// The 16-colour layer 0 (and the front layer 1): start from the display
// start, the cut lines and pixels and the start address.
uint32_t start_16(int32_t n) {
  return first_pixel(n) / 2 + vram_layer_pitch[n] * static_cast<uint32_t>(video_layer_vadj[n]) +
         fa(n) * 4 + static_cast<uint32_t>(video_layer_hadj[n] / 4);
}

const uint8_t* layer_view(int32_t n) { return video_vram_base + (n ? LAYER1_VIEW : 0); }

void blit_32k(int32_t n, const void* lookup, int slot) {
  fill_common(n);
  scanout_params.vram = layer_view(n);
  scanout_params.start = vram_layer_pitch[n] * static_cast<uint32_t>(video_layer_vadj[n]) +
                         2 * first_pixel(n) + fa(n) * 4 +
                         (static_cast<uint32_t>(video_layer_hadj[n]) & ~1u);
  scanout_params.lookup = lookup;
  if (lookup) draw(n, slot);
}

}  // namespace

bool video_layer_one_by_one(int32_t n) { return video_zoom_h[n] == 1 && video_zoom_v[n] == 1; }
bool video_layer_two_by_two(int32_t n) { return video_zoom_h[n] == 2 && video_zoom_v[n] == 2; }

bool video_layer_scan_lines(int32_t n) {
  return settings.Scanlines && video_zoom_v[n] > 1 && video_timing_is_15khz(video_timing_class);
}

const void* video_colours_from(uint32_t entry) {
  if (host_bytes() == 2) return video_color_table.w16 ? video_color_table.w16 + entry : nullptr;
  return video_color_table.w32 ? video_color_table.w32 + 2 * entry : nullptr;
}

const void* video_pair_table(int32_t n) {
  return host_bytes() == 2 ? static_cast<const void*>(video_host_pair16.w16[n])
                           : static_cast<const void*>(video_host_pair16.w32[n]);
}

void video_compute_pitch() {
  const uint32_t lo0 = reg(CRTC_LO0), lo1 = reg(CRTC_LO1);
  const bool single = video_page_mode == VIDEO_PAGE_MODE_SINGLE;
  switch (video_layer_mode[0]) {
    case VIDEO_MODE_32K: vram_layer_pitch[0] = std::min(single ? lo0 * 8 : lo0 * 4, PITCH_MAX); break;
    case VIDEO_MODE_256: vram_layer_pitch[0] = lo0 * 8; break;
    default: vram_layer_pitch[0] = lo0 ? lo0 * 4 : PITCH_UNSET; break;
  }
  switch (video_layer_mode[1]) {
    case VIDEO_MODE_32K:
      if (single) vram_layer_pitch[0] = std::min(lo0 * 8, PITCH_MAX);
      else vram_layer_pitch[1] = std::min(lo1 * 4, PITCH_MAX);
      break;
    case VIDEO_MODE_256: vram_layer_pitch[1] = lo1 * 8; break;
    default: vram_layer_pitch[1] = lo1 ? lo1 * 4 : PITCH_UNSET; break;
  }
  vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
}

void video_compute_layout() {
  const int32_t W = video_surface_width, H = video_surface_height;
  const int32_t B = host_bytes();
  const int32_t P = video_host_pitch;
  const int32_t tc = video_timing_class;
  const uint32_t zoom = reg(CRTC_ZOOM);

  for (int32_t n = 0; n < 2; ++n) {
    // 1. Extents, divided by the zoom as programmed.
    const uint32_t hs = hds(n), he = reg(n ? CRTC_HDE1 : CRTC_HDE0);
    const uint32_t vs = reg(n ? CRTC_VDS1 : CRTC_VDS0), ve = reg(n ? CRTC_VDE1 : CRTC_VDE0);
    const int32_t w = he > hs ? static_cast<int32_t>(he - hs) : EMPTY_EXTENT;
    const int32_t h = ve > vs ? static_cast<int32_t>(ve - vs) / 2 : EMPTY_EXTENT;
    video_layer_width[n] = w / zoom_field(n ? 2 : 0);
    video_layer_lines[n] = h / zoom_field(n ? 3 : 1);

    // 2. Horizontal offset in bytes.
    int32_t dst_x = 0;
    for (const HorizontalOrigin& o : HORIZONTAL_ORIGINS)
      if (o.timing_class == tc) dst_x = ((static_cast<int32_t>(hs) - o.origin) / o.divisor) * B;
    if (tc == VIDEO_TIMING_NARROW && B != 3) dst_x &= ~3;
    if (B != 3) dst_x &= ~1;

    // 3. A picture starting left of the surface loses its first pixels.
    video_layer_hadj[n] = (dst_x < 0 && video_layer_width[n] <= BASE_WIDTH) ? -(dst_x / B) : 0;
    if (dst_x < 0) dst_x = 0;

    // 4. Vertical start in lines.
    const int32_t vds = static_cast<int32_t>(vs);
    int32_t top;
    if (tc == VIDEO_TIMING_15K_A) top = (vds - VERTICAL_ORIGIN_15K) / 2;
    else if (tc == VIDEO_TIMING_15K_B) top = vds - VERTICAL_ORIGIN_15K;
    else if (tc == VIDEO_TIMING_24K) top = (vds - VERTICAL_ORIGIN_24K) / 2 + VERTICAL_TOP_24K;
    else top = (vds - VERTICAL_ORIGIN) / 2;

    // 5. A picture starting above the surface loses its first lines.
    video_layer_vadj[n] = (top < 0 && video_layer_lines[n] <= BASE_LINES) ? -(top / 2) : 0;
    if (top < 0 || vds >= VDS_LIMIT || top >= H) top = 0;
    video_layer_top[n] = top;
    video_layer_dst_x[n] = dst_x;
    video_layer_dst_y[n] = top * P;
  }

  // 6. The 15 kHz modes shift a layer whose horizontal zoom field is even.
  if (video_timing_is_15khz(tc)) {
    if (!(zoom & 0x001)) video_layer_dst_x[0] += CLASS_15K_SHIFT_PIXELS * B;
    if (!(zoom & 0x100)) video_layer_dst_x[1] += CLASS_15K_SHIFT_PIXELS * B;
  }

  for (int32_t n = 0; n < 2; ++n) {
    const int32_t zh = at_least_1(video_zoom_h[n]), zv = at_least_1(video_zoom_v[n]);
    // 7. Horizontal centring on a wide surface, then the width that fits.
    const int32_t e = zh * video_layer_width[n];
    if (W > BASE_WIDTH) {
      const bool centre_own = e > BASE_WIDTH && !(tc >= VIDEO_TIMING_15K_A && tc <= VIDEO_TIMING_24K) &&
                              !(tc == VIDEO_TIMING_31K && static_cast<int32_t>(reg(CRTC_HST)) < HST_WIDE);
      if (centre_own) {
        if (W - e > 0) video_layer_dst_x[n] += ((W - e) / 2) * B;
      } else {
        video_layer_dst_x[n] += ((W - BASE_WIDTH) / 2) * B;
      }
    }
    const int32_t x = video_layer_dst_x[n] / B;
    if (x + e > W) video_layer_width[n] = (W - x) / zh;

    // 8. Vertical centring on a tall surface, then the lines that fit.
    const int32_t f = zv * video_layer_lines[n];
    video_layer_vcentre[n] = 0;
    if (H > BASE_LINES) {
      const int32_t c = f <= BASE_LINES ? H - BASE_LINES : H - f;
      if (c > 0) {
        video_layer_vcentre[n] = c / 2;
        video_layer_dst_y[n] += (c / 2) * P;
      }
    }
    if (video_layer_top[n] + f > H) video_layer_lines[n] = (H - video_layer_top[n]) / zv;

    // 9. Limits.
    if (video_layer_width[n] <= MIN_WIDTH) video_layer_width[n] = MIN_WIDTH;
    else if (video_layer_width[n] > W) video_layer_width[n] = W;
    if (video_layer_lines[n] <= 0) video_layer_lines[n] = MIN_LINES;
    else if (video_layer_lines[n] > H) video_layer_lines[n] = H;
  }

  video_layout_changed = 1;
  video_clear_needed = 0;
  vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
}

void video_scanout_clipped(int slot, int32_t dst_x, int32_t dst_y, uint32_t zoom_h, uint32_t zoom_v) {
  ScanoutParams& p = scanout_params;
  const int64_t B = host_bytes();
  const int64_t pitch = p.pitch;
  if (!video_scanout_table || !video_surface_base || pitch <= 0 || dst_x < 0 || dst_y < 0 ||
      zoom_h == 0 || zoom_v == 0)
    return;
  // Converters of another pixel size than the surface's draw nothing.
  const int32_t table_bytes = scanout_table_bytes(video_scanout_table);
  if (table_bytes != 0 && table_bytes != B) return;
  const int64_t row = dst_y / pitch;
  const int64_t x = dst_x + dst_y % pitch;
  const int64_t row_bytes = std::min<int64_t>(int64_t{video_surface_width} * B, pitch);
  const int64_t rows = int64_t{video_surface_height} + SURFACE_EXTRA_LINES;
  if (row >= rows || x >= row_bytes) return;
  p.pixels = static_cast<int32_t>(std::min<int64_t>(p.pixels, (row_bytes - x) / (zoom_h * B)));
  p.lines = static_cast<int32_t>(std::min<int64_t>(p.lines, (rows - row) / zoom_v));
  if (p.pixels <= 0 || p.lines <= 0) return;
  p.dest = video_surface_base + row * pitch + x;
  video_scanout_table->slot[slot]();
}

void video_blit_16(int32_t n) {
  fill_common(n);
  const int32_t B = host_bytes();
  ScanoutParams& p = scanout_params;
  p.lookup = (one_by_one(n) || B != 2) ? pair_table(n) : palette16(n);
  int slot = SCANOUT_16C_ZOOM;
  if (one_by_one(n)) slot = SCANOUT_16C_1X1;
  else if (two_by_two(n)) slot = (n == 0 && settings.ChaseHQmode) ? SCANOUT_16C_BANDS_2X2 : SCANOUT_16C_2X2;

  if (n == 0) {
    p.vram = video_vram_base + video_display_page;
    p.start = start_16(0);
  } else {
    p.vram = video_vram_base + LAYER1_VIEW;
    if (hds(1) >= haj(1)) {
      p.start = fa(1) * 4;
    } else {
      // The picture starts left of the display start: it is drawn further
      // right, narrower, and the background shows where it is missing.
      const int32_t d = static_cast<int32_t>(haj(1) - hds(1));
      dest_x[1] += d * B;
      p.start = vram_layer_pitch[1] * static_cast<uint32_t>(video_layer_vadj[1]) + fa(1) * 4 +
                static_cast<uint32_t>(video_layer_hadj[1] / 4);
      p.pixels = video_layer_width[1] - d;
      video_clear_needed = 1;
      if (p.pixels <= 0) return;
    }
  }
  draw(n, slot);
}

void video_blit_16_front(int32_t n) {
  fill_common(n);
  ScanoutParams& p = scanout_params;
  p.lookup = one_by_one(n) ? pair_table(n) : palette16(n);
  p.vram = n == 0 ? video_vram_base + video_display_page : video_vram_base + LAYER1_VIEW;
  p.start = start_16(n);
  draw(n, one_by_one(n) ? SCANOUT_16C_FRONT_1X1 : two_by_two(n) ? SCANOUT_16C_FRONT_2X2 : SCANOUT_16C_FRONT_ZOOM);
}

void video_blit_32k(int32_t n) {
  int slot;
  if (one_by_one(n)) slot = SCANOUT_32K_1X1;
  else if (with_scan_lines(n)) slot = two_by_two(n) ? SCANOUT_32K_SCAN_2X2 : SCANOUT_32K_SCAN_ZOOM;
  else slot = two_by_two(n) ? SCANOUT_32K_2X2 : SCANOUT_32K_ZOOM;
  blit_32k(n, colours_from(video_layer_in_front[n] == 1 ? COLOURS_BLACK_TRANSPARENT : 0), slot);
}

void video_blit_32k_front(int32_t n) {
  int slot;
  if (one_by_one(n)) slot = SCANOUT_32K_FRONT_1X1;
  else if (with_scan_lines(n)) slot = two_by_two(n) ? SCANOUT_32K_FRONT_SCAN_2X2 : SCANOUT_32K_FRONT_SCAN_ZOOM;
  else slot = two_by_two(n) ? SCANOUT_32K_FRONT_2X2 : SCANOUT_32K_FRONT_ZOOM;
  blit_32k(n, colours_from(0), slot);
}

void video_blit_single_32k(int32_t) {
  fill_common(0);
  ScanoutParams& p = scanout_params;
  p.vram = video_vram_base + SINGLE_PAGE_VIEW;
  p.start = 2 * first_pixel(0) + fa(0) * 8;
  p.lookup = colours_from(0);
  if (p.lookup) draw(0, one_by_one(0) ? SCANOUT_SINGLE_32K_1X1 : SCANOUT_SINGLE_32K_ZOOM);
}

void video_blit_single_256(int32_t) {
  fill_common(0);
  ScanoutParams& p = scanout_params;
  p.vram = video_vram_base + SINGLE_PAGE_VIEW;
  p.start = first_pixel(0) + fa(0) * 8;
  p.lookup = palette256();
  draw(0, one_by_one(0) ? SCANOUT_256_1X1 : two_by_two(0) ? SCANOUT_256_2X2 : SCANOUT_256_ZOOM);
}
