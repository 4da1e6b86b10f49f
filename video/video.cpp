#include "video/video.h"

namespace {

constexpr uint32_t RESET_PITCH = 512;
constexpr uint32_t ALL_PLANES = 15;

}  // namespace

int32_t video_vsync_hz = 60;
uint32_t video_access_page = 0;
uint32_t video_planar_write_mask = ALL_PLANES;
uint32_t video_planar_read_plane = 0;
uint32_t vram_layer_pitch[2] = {RESET_PITCH, RESET_PITCH};
uint32_t vram_layer_dirty[2] = {1, 1};
uint32_t vram_dirty_lines[VRAM_DIRTY_LINE_COUNT / 32];

void video_init(uint8_t*, int32_t, int32_t) {}

void video_reset() {
  vram_layer_pitch[0] = vram_layer_pitch[1] = RESET_PITCH;
  vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
  video_access_page = 0;
  video_planar_read_plane = 0;
  video_planar_write_mask = ALL_PLANES;
  video_vsync_hz = 60;
}

void video_free() {}
void video_set_brightness(int32_t) {}
void video_build_color_tables() {}
void video_select_line_ops() {}
int video_render_frame() { return 1; }
