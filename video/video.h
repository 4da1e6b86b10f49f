// Video state, CRTC, palettes and the frame renderer.
#pragma once

#include <cstdint>

extern int32_t video_vsync_hz;
void video_init(uint8_t* vram_block, int32_t base_width, int32_t base_height);
void video_reset();
void video_free();
void video_set_brightness(int32_t brightness);
void video_build_color_tables();
void video_select_line_ops();
// 0 when a frame was shown on the host.
int video_render_frame();
