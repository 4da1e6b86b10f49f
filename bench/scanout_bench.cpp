// Full redraws of a 640 x 480 picture into a 32-bit render surface through
// the line blitters and scan-out converters, for each layer colour mode.
// Prints "<mode>: N frames/s", the best of five rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "video/crtc.h"
#include "video/layer_layout.h"
#include "video/palette.h"
#include "video/scanout.h"
#include "video/video.h"

namespace {

constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;
constexpr int32_t HOST_BYTES = 4;
constexpr uint32_t VRAM_BYTES = 0x202000;
constexpr double SECONDS_PER_ROUND = 0.25;
constexpr int ROUNDS = 5;
constexpr uint32_t FRONT_LAYER_BYTES = 0x40000;  // layer 0's view in the two-layer modes
constexpr uint32_t LONGEST_RUN = 64;             // pixels

struct Mode {
  const char* name;
  int32_t page_mode;
  int32_t layer_mode;
  VideoLayerBlitter back;   // drawn first
  VideoLayerBlitter front;  // drawn over it, or none
};

const Mode MODES[] = {
    {"16 colours", VIDEO_PAGE_MODE_DOUBLE, VIDEO_MODE_16, video_blit_16, nullptr},
    {"16 colours, two layers", VIDEO_PAGE_MODE_DOUBLE, VIDEO_MODE_16, video_blit_16, video_blit_16_front},
    {"256 colours", VIDEO_PAGE_MODE_SINGLE, VIDEO_MODE_256, video_blit_single_256, nullptr},
    {"32768 colours", VIDEO_PAGE_MODE_DOUBLE, VIDEO_MODE_32K, video_blit_32k, nullptr},
    {"32768 colours, two layers", VIDEO_PAGE_MODE_DOUBLE, VIDEO_MODE_32K, video_blit_32k, video_blit_32k_front},
    {"32768 colours, one layer", VIDEO_PAGE_MODE_SINGLE, VIDEO_MODE_32K, video_blit_single_32k, nullptr},
};

// A 640 x 480 picture in timing class 4 (31 kHz), both layers at 1 x 1.
void program_crtc(const Mode& m) {
  video_timing_class = VIDEO_TIMING_31K;
  video_page_mode = m.page_mode;
  video_layer_mode[0] = video_layer_mode[1] = m.layer_mode;
  const uint32_t line_words = m.layer_mode == VIDEO_MODE_16 ? 0x80 : m.page_mode == VIDEO_PAGE_MODE_SINGLE ? 0x80 : 0x100;
  const struct {
    uint32_t reg, value;
  } regs[] = {
      {CRTC_HDS0, 138}, {CRTC_HDE0, 778}, {CRTC_HDS1, 138}, {CRTC_HDE1, 778}, {CRTC_VDS0, 70},
      {CRTC_VDE0, 1030}, {CRTC_VDS1, 70}, {CRTC_VDE1, 1030}, {CRTC_HAJ0, 138}, {CRTC_HAJ1, 138},
      {CRTC_LO0, line_words}, {CRTC_LO1, line_words}, {CRTC_ZOOM, 0}, {CRTC_FA0, 0}, {CRTC_FA1, 0},
  };
  for (const auto& r : regs) video_crtc_regs[r.reg] = r.value;
  for (int n = 0; n < 2; ++n) video_zoom_h[n] = video_zoom_v[n] = video_zoom_h_raw[n] = video_zoom_v_raw[n] = 1;
  video_layer_in_front[0] = 1;
  video_layer_in_front[1] = 0;
  video_compute_pitch();
  video_compute_layout();
}

// A layer drawn over another shows it through areas, not through single
// pixels scattered at random: layer 0 gets alternating transparent and
// opaque runs of 1 to 64 pixels in the mode's format (nibble 0, or bit 15
// of a 16-bit pixel), other bits as random as before.
void shape_front_layer(std::vector<uint8_t>& vram, int32_t layer_mode, std::mt19937& rng) {
  const bool nibbles = layer_mode == VIDEO_MODE_16;
  const uint32_t pixels = nibbles ? FRONT_LAYER_BYTES * 2 : FRONT_LAYER_BYTES / 2;
  bool opaque = false;
  for (uint32_t at = 0; at < pixels; opaque = !opaque) {
    const uint32_t end = std::min(pixels, at + 1 + static_cast<uint32_t>(rng() % LONGEST_RUN));
    for (; at < end; ++at) {
      if (nibbles) {
        uint8_t& b = vram[at / 2];
        const int shift = (at & 1) * 4;
        const uint32_t nibble = opaque ? 1 + rng() % 15 : 0;
        b = static_cast<uint8_t>((b & ~(0x0F << shift)) | nibble << shift);
      } else {
        uint8_t& high = vram[at * 2 + 1];
        high = static_cast<uint8_t>(opaque ? high & 0x7F : high | 0x80);
      }
    }
  }
}

}  // namespace

int main() {
  std::vector<uint8_t> vram(VRAM_BYTES);
  std::vector<uint8_t> surface(static_cast<size_t>(WIDTH) * HOST_BYTES * (HEIGHT + 16));
  std::mt19937 rng(1);
  for (auto& b : vram) b = static_cast<uint8_t>(rng());
  for (auto& e : video_pal256)
    for (auto& c : e) c = static_cast<uint8_t>(rng());
  for (auto& l : video_pal16)
    for (auto& e : l)
      for (auto& c : e) c = static_cast<uint8_t>(rng());

  // A 32-bit surface with the usual 8-8-8 layout.
  video_host_bytes_per_pixel = HOST_BYTES;
  video_host_pitch = WIDTH * HOST_BYTES;
  video_shift_r = 16;
  video_shift_g = 8;
  video_shift_b = 0;
  video_surface_width = WIDTH;
  video_surface_height = HEIGHT;
  video_vram_base = vram.data();
  video_surface_base = surface.data();
  video_set_brightness(0);
  video_build_color_tables();
  video_rebuild_palettes();
  video_scanout_table = scanout_table_for(HOST_BYTES, false);

  // Each round draws every mode in turn, so that a change in the machine's
  // load weighs on all of them alike; each mode's best round is printed.
  // A mode's front layer is shaped the same way in every round.
  std::vector<double> best(std::size(MODES), 0.0);
  for (int round = 0; round < ROUNDS; ++round) {
    for (size_t i = 0; i < std::size(MODES); ++i) {
      const Mode& m = MODES[i];
      program_crtc(m);
      std::mt19937 shape_rng(static_cast<uint32_t>(2 + i));
      if (m.front) shape_front_layer(vram, m.layer_mode, shape_rng);
      using Clock = std::chrono::steady_clock;
      const Clock::time_point begin = Clock::now();
      double elapsed = 0;
      long frames = 0;
      while (elapsed < SECONDS_PER_ROUND) {
        m.back(1);
        if (m.front) m.front(0);
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
      }
      best[i] = std::max(best[i], frames / elapsed);
    }
  }
  for (size_t i = 0; i < std::size(MODES); ++i) std::printf("%s: %.0f frames/s\n", MODES[i].name, best[i]);
  return 0;
}
