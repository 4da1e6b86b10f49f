// Every video test leaves the program's globals as it found them, so the
// tests also pass one after another in one process: the settings, the
// machine model, the host pixel format, the CRTC in use and the surface
// kind are put back after each test, and the memory it handed to the video
// and the sprites is taken back.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "app/host_blocks.h"
#include "machine/board.h"
#include "machine/memory_map.h"
#include "machine/settings.h"
#include "video/display_geometry.h"
#include "video/presentation.h"
#include "video/video.h"

namespace {

struct Globals {
  Settings settings;
  int32_t is_marty;
  int32_t bytes_per_pixel, pitch, format, shift_r, shift_g, shift_b;
  uint32_t mask_not_r, mask_not_g, mask_not_b;
  int32_t crtc2_active, surface_kind;
  uint8_t crtc2_present;
  int32_t desktop_bpp, current_bpp;
  const LayerScanoutTables* scanout_table;
  std::string folder;
  int32_t log_seq;
  uint8_t* vram_block;
  uint8_t features[6];
  int32_t client_width, client_height, base_width, base_height;
};

Globals take() {
  Globals g{settings,
            emu_is_marty,
            video_host_bytes_per_pixel,
            video_host_pitch,
            video_host_format,
            video_shift_r,
            video_shift_g,
            video_shift_b,
            video_mask_not_r,
            video_mask_not_g,
            video_mask_not_b,
            video_crtc2_active,
            video_surface_kind,
            video_crtc2_present,
            dd_desktop_bpp,
            dd_current_bpp,
            video_scanout_table,
            app_folder,
            app_log_seq,
            mem_map.vram_block,
            {},
            ui_client_width,
            ui_client_height,
            app_base_width,
            app_base_height};
  std::copy(std::begin(host_cpu_features), std::end(host_cpu_features), g.features);
  return g;
}

void put_back(const Globals& g) {
  settings = g.settings;
  emu_is_marty = g.is_marty;
  video_host_bytes_per_pixel = g.bytes_per_pixel;
  video_host_pitch = g.pitch;
  video_host_format = g.format;
  video_shift_r = g.shift_r;
  video_shift_g = g.shift_g;
  video_shift_b = g.shift_b;
  video_mask_not_r = g.mask_not_r;
  video_mask_not_g = g.mask_not_g;
  video_mask_not_b = g.mask_not_b;
  video_crtc2_active = g.crtc2_active;
  video_surface_kind = g.surface_kind;
  video_crtc2_present = g.crtc2_present;
  dd_desktop_bpp = g.desktop_bpp;
  dd_current_bpp = g.current_bpp;
  video_scanout_table = g.scanout_table;
  app_folder = g.folder;
  app_log_seq = g.log_seq;
  mem_map.vram_block = g.vram_block;
  std::copy(std::begin(g.features), std::end(g.features), host_cpu_features);
  ui_client_width = g.client_width;
  ui_client_height = g.client_height;
  ui_set_base_size(g.base_width, g.base_height);
}

class RestoreGlobals : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { saved_ = take(); }
  void OnTestEnd(const testing::TestInfo&) override {
    emu_forget_blocks();
    put_back(saved_);
  }
  Globals saved_{};
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RestoreGlobals);
  return true;
}();

}  // namespace
