// Video state, CRTC, palettes and the frame renderer.
#pragma once

#include <cstdint>

extern int32_t video_vsync_hz;

// Page of layer 0 that the compatible planar window at 0xC0000 shows: 0 or
// VIDEO_PAGE_OFFSET (port 0xFF83 bit 4).
constexpr uint32_t VIDEO_PAGE_OFFSET = 0x20000;
extern uint32_t video_access_page;
// Planes that writes through the planar window change (bits 0-3) and the
// plane that reads return (0-3); port 0xFF81.
extern uint32_t video_planar_write_mask;
extern uint32_t video_planar_read_plane;

// Bytes per VRAM line of layer 0 and layer 1.
extern uint32_t vram_layer_pitch[2];
// Set non-zero by the VRAM write handlers, tested and cleared by the renderer.
extern uint32_t vram_layer_dirty[2];
// One bit per high-resolution line (bit n is bit n & 31 of word n >> 5),
// set by the high-resolution write handlers.
constexpr uint32_t VRAM_DIRTY_LINE_COUNT = 32768;
extern uint32_t vram_dirty_lines[VRAM_DIRTY_LINE_COUNT / 32];

void video_init(uint8_t* vram_block, int32_t base_width, int32_t base_height);
void video_reset();
void video_free();
void video_set_brightness(int32_t brightness);
void video_build_color_tables();
void video_select_line_ops();
// 0 when a frame was shown on the host.
int video_render_frame();
