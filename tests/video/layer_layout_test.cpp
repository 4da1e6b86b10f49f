#include "video/layer_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "machine/settings.h"
#include "video/crtc.h"
#include "video/palette.h"
#include "video/scanout.h"
#include "video/video.h"

namespace layer_layout_test {
namespace {

void set_reg(uint32_t n, uint32_t v) { video_crtc_regs[n] = v; }

void set_zoom(int32_t n, int32_t h, int32_t v) {
  video_zoom_h[n] = video_zoom_h_raw[n] = h;
  video_zoom_v[n] = video_zoom_v_raw[n] = v;
}

// A 640 x 480 surface of `host` bytes per pixel and the registers of a
// plain 640 x 480 picture in timing class 4.
void plain_setup(int32_t host = 4, int32_t width = 640, int32_t height = 480) {
  std::memset(video_crtc_regs, 0, sizeof video_crtc_regs);
  video_host_bytes_per_pixel = host;
  video_surface_width = width;
  video_surface_height = height;
  video_host_pitch = width * host;
  video_timing_class = 4;
  for (int32_t n = 0; n < 2; ++n) set_zoom(n, 1, 1);
  set_reg(CRTC_HDS0, 138);
  set_reg(CRTC_HDE0, 778);
  set_reg(CRTC_HDS1, 138);
  set_reg(CRTC_HDE1, 778);
  set_reg(CRTC_VDS0, 70);
  set_reg(CRTC_VDE0, 70 + 960);
  set_reg(CRTC_VDS1, 70);
  set_reg(CRTC_VDE1, 70 + 960);
}

// ---------------------------------------------------------------------------
// Pitch.

TEST(LayerLayoutTest, PitchByColourMode) {
  struct Case {
    int32_t page_mode, mode0, mode1;
    uint32_t lo0, lo1;
    uint32_t pitch0, pitch1;
  };
  const Case cases[] = {
      {2, 1, 1, 0x80, 0x40, 0x200, 0x100},   // 16 colours: LO x 4
      {2, 1, 1, 0, 0, 512, 512},             // 16 colours, LO 0: 512
      {2, 3, 3, 0x100, 0x80, 0x400, 0x200},  // 32768 colours, two layers: LO x 4
      {2, 3, 3, 0, 0x400, 0, 1024},          // LO 0 gives 0; capped at 1024
      {1, 3, 3, 0x80, 0x10, 0x400, 99},      // one layer: LO0 x 8, layer 1 kept
      {1, 3, 3, 0x100, 0x10, 1024, 99},      // capped at 1024
      {1, 2, 2, 0x80, 0x10, 0x400, 0x80},    // 256 colours: LO x 8
      {2, 0, 0, 0, 0x20, 512, 0x80},         // off: as 16 colours
  };
  for (const Case& c : cases) {
    video_page_mode = c.page_mode;
    video_layer_mode[0] = c.mode0;
    video_layer_mode[1] = c.mode1;
    set_reg(CRTC_LO0, c.lo0);
    set_reg(CRTC_LO1, c.lo1);
    vram_layer_pitch[0] = vram_layer_pitch[1] = 99;
    vram_layer_dirty[0] = vram_layer_dirty[1] = 0;
    video_compute_pitch();
    EXPECT_EQ(vram_layer_pitch[0], c.pitch0) << c.page_mode << " " << c.mode0 << " " << c.lo0;
    EXPECT_EQ(vram_layer_pitch[1], c.pitch1) << c.page_mode << " " << c.mode1 << " " << c.lo1;
    EXPECT_EQ(vram_layer_dirty[0], 1u);
    EXPECT_EQ(vram_layer_dirty[1], 1u);
  }
}

// ---------------------------------------------------------------------------
// Layout.

TEST(LayerLayoutTest, Plain640By480InClass4) {
  plain_setup();
  video_layout_changed = 0;
  video_clear_needed = 3;
  vram_layer_dirty[0] = vram_layer_dirty[1] = 0;
  video_compute_layout();
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(video_layer_width[n], 640);
    EXPECT_EQ(video_layer_lines[n], 480);
    EXPECT_EQ(video_layer_dst_x[n], 0);
    EXPECT_EQ(video_layer_dst_y[n], 0);
    EXPECT_EQ(video_layer_hadj[n], 0);
    EXPECT_EQ(video_layer_vadj[n], 0);
    EXPECT_EQ(vram_layer_dirty[n], 1u);
  }
  EXPECT_EQ(video_layout_changed, 1);
  EXPECT_EQ(video_clear_needed, 0);
}

TEST(LayerLayoutTest, HorizontalOffsetByTimingClass) {
  struct Case {
    int32_t timing_class;
    int32_t host;
    uint32_t hds;
    int32_t dst_x;
  };
  const Case cases[] = {
      {1, 2, 297 + 20, 10 * 2 + 64 * 2},  // halved; zoom field even adds 64 pixels
      {2, 4, 231 + 41, 20 * 4 + 64 * 4},
      {3, 2, 156 + 7, 7 * 2 - 0},         // 14: bit 0 already clear
      {3, 3, 156 + 7, 21},                // 24-bit: no bit clearing
      {4, 4, 138 + 9, 36},
      {80, 2, 104 + 3, 4},                // 6 with bits 0-1 cleared
      {80, 3, 104 + 3, 9},
      {94, 4, 127 + 1, 4},
      {110, 2, 130 + 5, 10},
      {144, 4, 160 + 2, 8},
      {5, 4, 300, 0},                     // any other class: 0
  };
  for (const Case& c : cases) {
    plain_setup(c.host);
    video_timing_class = c.timing_class;
    set_reg(CRTC_HDS0, c.hds);
    set_reg(CRTC_HDE0, c.hds + 64);
    video_compute_layout();
    EXPECT_EQ(video_layer_dst_x[0], c.dst_x) << "class " << c.timing_class << " host " << c.host;
  }
}

TEST(LayerLayoutTest, VerticalStartByTimingClass) {
  struct Case {
    int32_t timing_class;
    uint32_t vds;
    int32_t top;
  };
  const Case cases[] = {
      {1, 42 + 20, 10}, {2, 42 + 20, 20}, {3, 64 + 20, 50}, {4, 70 + 20, 10}, {94, 70 + 41, 20},
  };
  for (const Case& c : cases) {
    plain_setup();
    video_timing_class = c.timing_class;
    set_reg(CRTC_VDS0, c.vds);
    set_reg(CRTC_VDE0, c.vds + 100);
    video_compute_layout();
    EXPECT_EQ(video_layer_top[0], c.top) << "class " << c.timing_class;
    EXPECT_EQ(video_layer_dst_y[0], c.top * video_host_pitch) << "class " << c.timing_class;
  }
}

TEST(LayerLayoutTest, WideLayerCentringOnAWideSurface) {
  struct Case {
    int32_t timing_class;
    uint32_t hst;
    int32_t x;
  };
  // 800 pixels of extent at zoom field 1: 400 pixels at zoom 2.
  const Case cases[] = {{94, 0, 112}, {3, 0, 192}, {4, 800, 192}, {4, 801, 112}};
  for (const Case& c : cases) {
    plain_setup(4, 1024, 768);
    video_timing_class = c.timing_class;
    set_reg(CRTC_HST, c.hst);
    const uint32_t origin = c.timing_class == 94 ? 127 : c.timing_class == 3 ? 156 : 138;
    set_reg(CRTC_HDS0, origin);
    set_reg(CRTC_HDE0, origin + 800);
    set_reg(CRTC_ZOOM, 0x0001);
    video_zoom_h[0] = 2;
    video_compute_layout();
    EXPECT_EQ(video_layer_width[0], 400);
    EXPECT_EQ(video_layer_dst_x[0], c.x * 4) << "class " << c.timing_class << " HST " << c.hst;
  }
}

TEST(LayerLayoutTest, TallSurfaceCentresVertically) {
  plain_setup(2, 640, 600);
  set_reg(CRTC_VDE0, 70 + 400);  // 200 lines
  video_compute_layout();
  EXPECT_EQ(video_layer_vcentre[0], 60);
  EXPECT_EQ(video_layer_dst_y[0], 60 * video_host_pitch);
  EXPECT_EQ(video_layer_lines[0], 200);
}

TEST(LayerLayoutTest, PictureAboveOrLeftOfTheSurfaceIsCut) {
  plain_setup(4);
  set_reg(CRTC_VDS0, 60);  // top -5
  set_reg(CRTC_VDE0, 60 + 400);
  set_reg(CRTC_HDS0, 128);  // 10 pixels left of the surface
  set_reg(CRTC_HDE0, 128 + 600);
  video_compute_layout();
  EXPECT_EQ(video_layer_vadj[0], 2);
  EXPECT_EQ(video_layer_top[0], 0);
  EXPECT_EQ(video_layer_dst_y[0], 0);
  EXPECT_EQ(video_layer_hadj[0], 10);
  EXPECT_EQ(video_layer_dst_x[0], 0);
}

TEST(LayerLayoutTest, EmptyExtentsAndLimits) {
  plain_setup();
  set_reg(CRTC_HDE0, 100);  // HDE <= HDS: 8 pixels
  set_reg(CRTC_VDE0, 70);   // VDE <= VDS: 8 lines before zoom
  set_reg(CRTC_HDE1, 138 + 2000);
  set_reg(CRTC_VDE1, 70 + 400);
  set_reg(CRTC_ZOOM, 0xF000);  // layer 1: 16 lines per line, 200 / 16 = 12
  video_zoom_v[1] = 16;
  video_compute_layout();
  EXPECT_EQ(video_layer_width[0], 8);
  EXPECT_EQ(video_layer_lines[0], 8);
  EXPECT_EQ(video_layer_width[1], 640);  // fitted to the surface
  EXPECT_EQ(video_layer_lines[1], 12);

  set_reg(CRTC_ZOOM, 0x00F0);  // layer 0: 8 / 16 = 0 lines become 4
  video_zoom_v[0] = 16;
  video_compute_layout();
  EXPECT_EQ(video_layer_lines[0], 4);
}

// ---------------------------------------------------------------------------
// Blitters, through a table that records its calls.

struct Call {
  int slot;
  ScanoutParams params;
};
std::vector<Call> calls;

template <int SLOT>
void record() {
  calls.push_back({SLOT, scanout_params});
}

template <std::size_t... SLOT>
constexpr LayerScanoutTables recording_table(std::index_sequence<SLOT...>) {
  return {{&record<static_cast<int>(SLOT)>...}};
}
constexpr LayerScanoutTables RECORDING = recording_table(std::make_index_sequence<SCANOUT_SLOT_COUNT>());

struct BlitRig {
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x202000);
  std::vector<uint8_t> surface;
  std::vector<uint32_t> colours = std::vector<uint32_t>(3 * 32768 * 2);

  explicit BlitRig(int32_t host = 4, int32_t width = 640, int32_t height = 480) {
    plain_setup(host, width, height);
    surface.assign(video_host_pitch * (video_surface_height + 16), 0);
    video_surface_base = surface.data();
    video_vram_base = vram.data();
    video_color_table.w16 = host == 2 ? colours.data() : nullptr;
    video_color_table.w32 = host == 2 ? nullptr : colours.data();
    video_scanout_table = &RECORDING;
    video_display_page = 0;
    video_layer_in_front[0] = video_layer_in_front[1] = 0;
    settings.Scanlines = 0;
    settings.ChaseHQmode = 0;
    vram_layer_pitch[0] = vram_layer_pitch[1] = 1024;
    video_compute_layout();
    calls.clear();
  }
};

using Blitter = void (*)(int32_t);

TEST(LayerLayoutTest, BlitterSlotAndLookup) {
  struct Case {
    const char* name;
    Blitter blitter;
    int32_t layer, host, zoom_h, zoom_v, timing_class;
    bool scan_lines, chase, in_front;
    int slot;
    int lookup;  // 0 pair table, 1 16-colour palette, 2 256 palette, 3 colours, 4 colours + 32768
  };
  const Case cases[] = {
      {"16 1x1", video_blit_16, 1, 2, 1, 1, 4, false, false, false, 0, 0},
      {"16 2x2", video_blit_16, 0, 2, 2, 2, 4, false, false, false, 4, 1},
      {"16 2x2 wide", video_blit_16, 0, 4, 2, 2, 4, false, false, false, 4, 0},
      {"16 2x2 bands", video_blit_16, 0, 2, 2, 2, 4, false, true, false, 17, 1},
      {"16 2x2 bands l1", video_blit_16, 1, 2, 2, 2, 4, false, true, false, 4, 1},
      {"16 3x1", video_blit_16, 0, 2, 3, 1, 4, false, false, false, 2, 1},
      {"16f 1x1", video_blit_16_front, 1, 4, 1, 1, 4, false, false, false, 1, 0},
      {"16f 2x2", video_blit_16_front, 1, 4, 2, 2, 4, false, false, false, 5, 1},
      {"16f 2x3", video_blit_16_front, 0, 2, 2, 3, 4, false, false, false, 3, 1},
      {"32k 1x1", video_blit_32k, 0, 4, 1, 1, 4, false, false, false, 6, 3},
      {"32k 1x1 front", video_blit_32k, 1, 4, 1, 1, 4, false, false, true, 6, 4},
      {"32k 2x2", video_blit_32k, 0, 2, 2, 2, 4, true, false, false, 10, 3},
      {"32k 2x2 scan", video_blit_32k, 0, 2, 2, 2, 1, true, false, false, 18, 3},
      {"32k 1x2 scan", video_blit_32k, 0, 2, 1, 2, 2, true, false, false, 20, 3},
      {"32k 3x3", video_blit_32k, 0, 4, 3, 3, 1, false, false, false, 8, 3},
      {"32kf 1x1", video_blit_32k_front, 1, 4, 1, 1, 4, false, false, true, 7, 3},
      {"32kf 2x2", video_blit_32k_front, 1, 4, 2, 2, 4, false, false, true, 11, 3},
      {"32kf 2x2 scan", video_blit_32k_front, 1, 4, 2, 2, 1, true, false, true, 19, 3},
      {"32kf 1x4 scan", video_blit_32k_front, 1, 4, 1, 4, 2, true, false, true, 21, 3},
      {"32kf 4x1", video_blit_32k_front, 1, 4, 4, 1, 2, true, false, true, 9, 3},
      {"s32k 1x1", video_blit_single_32k, 0, 4, 1, 1, 4, false, false, true, 12, 3},
      {"s32k 2x2", video_blit_single_32k, 0, 4, 2, 2, 4, false, false, true, 13, 3},
      {"256 1x1", video_blit_single_256, 0, 2, 1, 1, 4, false, false, false, 14, 2},
      {"256 2x2", video_blit_single_256, 0, 4, 2, 2, 4, false, false, false, 15, 2},
      {"256 1x3", video_blit_single_256, 0, 4, 1, 3, 4, false, false, false, 16, 2},
  };
  for (const Case& c : cases) {
    BlitRig rig(c.host);
    video_timing_class = c.timing_class;
    video_zoom_h[c.layer] = c.zoom_h;
    video_zoom_v[c.layer] = c.zoom_v;
    settings.Scanlines = c.scan_lines;
    settings.ChaseHQmode = c.chase;
    video_layer_in_front[c.layer] = c.in_front;
    c.blitter(c.layer);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].slot, c.slot) << c.name;
    const bool narrow = c.host == 2;
    const void* want = nullptr;
    switch (c.lookup) {
      case 0: want = narrow ? static_cast<const void*>(video_host_pair16.w16[c.layer])
                            : static_cast<const void*>(video_host_pair16.w32[c.layer]); break;
      case 1: want = narrow ? static_cast<const void*>(video_host_pal16.w16[c.layer])
                            : static_cast<const void*>(video_host_pal16.w32[c.layer]); break;
      case 2: want = narrow ? static_cast<const void*>(video_host_pal256.w16)
                            : static_cast<const void*>(video_host_pal256.w32); break;
      case 3: want = rig.colours.data(); break;
      case 4: want = rig.colours.data() + (narrow ? 32768 : 65536); break;
    }
    if (c.slot != SCANOUT_16C_BANDS_2X2) {
      EXPECT_EQ(calls[0].params.lookup, want) << c.name;
    }
    EXPECT_EQ(calls[0].params.zoom_h, static_cast<uint32_t>(c.zoom_h)) << c.name;
    EXPECT_EQ(calls[0].params.zoom_v, static_cast<uint32_t>(c.zoom_v)) << c.name;
  }
}

TEST(LayerLayoutTest, BlitterViewAndStart) {
  struct Case {
    const char* name;
    Blitter blitter;
    int32_t layer;
    uint32_t display_page;
    uint32_t view;
    uint32_t start;
  };
  // HDS - HAJ = 40 at raw zoom 2: t = 20; pitch 1024; vadj 3; hadj 6; FA 5.
  const Case cases[] = {
      {"16 l0", video_blit_16, 0, 0x20000, 0x20000, 10 + 3072 + 20 + 1},
      {"16f l1", video_blit_16_front, 1, 0x20000, 0x40000, 10 + 3072 + 20 + 1},
      {"16 l1", video_blit_16, 1, 0, 0x40000, 20},
      {"32k l0", video_blit_32k, 0, 0, 0, 3072 + 40 + 20 + 6},
      {"32kf l1", video_blit_32k_front, 1, 0, 0x40000, 3072 + 40 + 20 + 6},
      {"s32k", video_blit_single_32k, 0, 0, 0x100000, 40 + 40},
      {"256", video_blit_single_256, 0, 0, 0x100000, 20 + 40},
  };
  for (const Case& c : cases) {
    BlitRig rig;
    video_display_page = c.display_page;
    set_reg(c.layer ? CRTC_HDS1 : CRTC_HDS0, 178);
    set_reg(c.layer ? CRTC_HAJ1 : CRTC_HAJ0, 138);
    set_reg(c.layer ? CRTC_FA1 : CRTC_FA0, 5);
    video_zoom_h_raw[c.layer] = 2;
    video_layer_vadj[c.layer] = 3;
    video_layer_hadj[c.layer] = 7;  // 16 colours: 7 / 4 = 1; 32768 colours: 6
    video_layer_dst_x[c.layer] = 8;
    video_layer_dst_y[c.layer] = 2 * video_host_pitch;
    video_layer_width[c.layer] = 600;
    video_layer_lines[c.layer] = 400;
    c.blitter(c.layer);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    const ScanoutParams& p = calls[0].params;
    EXPECT_EQ(p.vram, rig.vram.data() + c.view) << c.name;
    EXPECT_EQ(p.start, c.start) << c.name;
    EXPECT_EQ(p.dest, rig.surface.data() + 2 * video_host_pitch + 8) << c.name;
    EXPECT_EQ(p.stride, 1024u) << c.name;
    EXPECT_EQ(p.pitch, video_host_pitch) << c.name;
    EXPECT_EQ(p.pixels, video_layer_width[c.layer]) << c.name;
    EXPECT_EQ(p.lines, video_layer_lines[c.layer]) << c.name;
  }
}

TEST(LayerLayoutTest, BackLayerOneStartingLeftOfItsDisplayStart) {
  BlitRig rig;
  set_reg(CRTC_HDS1, 138);
  set_reg(CRTC_HAJ1, 138 + 100);
  set_reg(CRTC_FA1, 2);
  video_layer_vadj[1] = 1;
  video_layer_hadj[1] = 8;
  video_clear_needed = 0;
  video_blit_16(1);
  ASSERT_EQ(calls.size(), 1u);
  const ScanoutParams& p = calls[0].params;
  EXPECT_EQ(p.dest, rig.surface.data() + 100 * 4);
  EXPECT_EQ(p.start, 1024u + 8 + 2);
  EXPECT_EQ(p.pixels, 540);
  EXPECT_EQ(video_clear_needed, 1);

  // More than the layer's width: nothing drawn.
  calls.clear();
  video_clear_needed = 0;
  set_reg(CRTC_HAJ1, 138 + 641);
  video_blit_16(1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(video_clear_needed, 1);
}

TEST(LayerLayoutTest, BlittersClipToTheSurface) {
  struct Case {
    const char* name;
    int32_t dst_x_pixels, dst_y_lines, width, lines, zoom;
    int32_t pixels, drawn_lines;  // -1: no call
  };
  // Surface 640 x 480 with 16 spare lines.
  const Case cases[] = {
      {"fits", 0, 0, 640, 480, 1, 640, 480},
      {"right edge", 600, 0, 640, 100, 1, 40, 100},
      {"bottom edge", 0, 450, 100, 480, 1, 100, 46},
      {"zoomed", 300, 400, 640, 480, 2, 170, 48},
      {"start right of the surface", 640, 0, 16, 16, 1, -1, -1},
      {"start below the surface", 0, 496, 16, 16, 1, -1, -1},
      {"last spare line", 0, 495, 16, 16, 1, 16, 1},
  };
  for (const Case& c : cases) {
    BlitRig rig;
    video_scanout_table = &RECORDING;
    set_zoom(0, c.zoom, c.zoom);
    video_layer_dst_x[0] = c.dst_x_pixels * 4;
    video_layer_dst_y[0] = c.dst_y_lines * video_host_pitch;
    video_layer_width[0] = c.width;
    video_layer_lines[0] = c.lines;
    video_blit_single_256(0);
    if (c.pixels < 0) {
      EXPECT_TRUE(calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].params.pixels, c.pixels) << c.name;
    EXPECT_EQ(calls[0].params.lines, c.drawn_lines) << c.name;
  }
}

// The real converters: extreme registers never write outside the surface.
TEST(LayerLayoutTest, ExtremeRegistersStayInsideTheSurface) {
  constexpr size_t GUARD = 4096;
  for (int32_t host : {2, 3, 4}) {
    BlitRig rig(host, 64, 48);
    std::vector<uint8_t> block(GUARD * 2 + rig.surface.size(), 0x5A);
    video_surface_base = block.data() + GUARD;
    video_scanout_table = scanout_table_for(host, false);
    std::memset(rig.vram.data(), 0x33, rig.vram.size());
    const Blitter blitters[] = {video_blit_16, video_blit_16_front, video_blit_32k,
                                video_blit_32k_front, video_blit_single_32k, video_blit_single_256};
    const uint32_t values[] = {0, 0x3FF, 0x8000, 0xFFFF};
    for (uint32_t a : values)
      for (uint32_t b : values) {
        for (uint32_t r = 0; r < VIDEO_CRTC_REG_COUNT; ++r) video_crtc_regs[r] = (r & 1) ? a : b;
        for (int32_t tc : {1, 3, 4, 80}) {
          video_timing_class = tc;
          for (int32_t n = 0; n < 2; ++n) set_zoom(n, 1 + (a & 15), 1 + (b & 15));
          video_compute_layout();
          for (Blitter blit : blitters)
            for (int32_t n = 0; n < 2; ++n) blit(n);
        }
      }
    for (size_t i = 0; i < GUARD; ++i) {
      ASSERT_EQ(block[i], 0x5A) << "host " << host << " byte " << i << " before the surface";
      ASSERT_EQ(block[GUARD + rig.surface.size() + i], 0x5A) << "host " << host << " byte " << i << " after";
    }
  }
}

}  // namespace
}  // namespace layer_layout_test
