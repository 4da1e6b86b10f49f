// The video state: the CRTC and video-output registers, the display-control
// and page registers, the VRAM write mask, the redraw flags and layer layout
// that the renderer reads, and the host pixel format the colour tables use.
// Only the emulation thread writes it; the CRTC monitor reads some of it.
#pragma once

#include <cstdint>

#include "video/crtc2.h"
#include "video/palette.h"

// ---------------------------------------------------------------- registers

constexpr uint32_t VIDEO_CRTC_REG_COUNT = 32;

extern uint8_t video_crtc_index;                         // port 0x440, 0 to 31
extern uint32_t video_crtc_regs[VIDEO_CRTC_REG_COUNT];   // low 16 bits used
// 1, 2: 15 kHz modes; 3: 24 kHz (55 Hz); 4; otherwise the value of register 0.
extern int32_t video_timing_class;
constexpr int32_t VIDEO_TIMING_15K_A = 1;
constexpr int32_t VIDEO_TIMING_15K_B = 2;
constexpr int32_t VIDEO_TIMING_24K = 3;
constexpr int32_t VIDEO_TIMING_31K = 4;
constexpr int32_t VIDEO_TIMING_NARROW = 80;  // register 0 value 80: a narrower picture
inline bool video_timing_is_15khz(int32_t timing_class) {
  return timing_class == VIDEO_TIMING_15K_A || timing_class == VIDEO_TIMING_15K_B;
}
extern int32_t video_vsync_hz;   // VIDEO_VSYNC_HZ, or VIDEO_VSYNC_HZ_24K in the 24 kHz class
constexpr int32_t VIDEO_VSYNC_HZ = 60;
constexpr int32_t VIDEO_VSYNC_HZ_24K = 55;
// The interrupt line of the vertical retrace.
constexpr uint32_t VIDEO_VSYNC_IRQ = 11;
extern uint8_t video_in_vsync;   // 1 during the vertical retrace
extern uint8_t video_out_index;  // port 0x448, 0 to 3

constexpr int32_t VIDEO_PAGE_MODE_SINGLE = 1;
constexpr int32_t VIDEO_PAGE_MODE_DOUBLE = 2;
extern int32_t video_page_mode;

enum VideoLayerMode : int32_t {
  VIDEO_MODE_OFF = 0,
  VIDEO_MODE_16 = 1,
  VIDEO_MODE_256 = 2,
  VIDEO_MODE_32K = 3,
};
extern int32_t video_layer_mode[2];
extern uint8_t video_priority;        // 0: layer 0 in front
extern uint8_t video_palette_select;  // 0 to 3: palette the palette ports address
extern uint8_t video_palette_index;
extern uint8_t video_layer_shown[2];  // port 0xFDA0

// Effective magnification of each layer, and the same as programmed
// (register 27 nibble + 1).
extern int32_t video_zoom_h[2], video_zoom_v[2];
extern int32_t video_zoom_h_raw[2], video_zoom_v_raw[2];

// Bytes per VRAM line of layer 0 and layer 1.
extern uint32_t vram_layer_pitch[2];

// Page of layer 0's 16-colour data shown (port 0xFF82 bit 4) and the page of
// the compatible planar window at 0xC0000 (port 0xFF83 bit 4): 0 or
// VIDEO_PAGE_OFFSET.
constexpr uint32_t VIDEO_PAGE_OFFSET = 0x20000;
extern uint32_t video_display_page;
extern uint32_t video_access_page;
extern uint8_t video_memory_select;  // port 0x404 bit 7 clear

// VRAM write mask (a set bit lets the written bit through) and the half that
// ports 0x45A/0x45B address: 0 the low half, 1 to 3 the high half.
extern uint32_t video_vram_mask;
extern uint32_t video_vram_mask_select;

// Planes that writes through the planar window change (bits 0-3) and the
// plane that reads return (0-3); port 0xFF81.
extern uint32_t video_planar_write_mask;
extern uint32_t video_planar_read_plane;

// ---------------------------------------------------------------- surface and host

extern int32_t video_surface_width, video_surface_height;
extern int32_t video_surface_width_narrow;  // 7/8 of the width
extern uint8_t video_autoswitch_16bpp;
// 0 normal, 1 high-resolution, 2 640 x 480.
extern int32_t video_surface_kind;
extern uint8_t* video_vram_base;

// The host pixel format, set by the presentation when it creates the render
// surface; until then a 16-bit 5-6-5 surface.
extern int32_t video_host_bytes_per_pixel;  // 2, 3 or 4
extern int32_t video_host_pitch;
extern int32_t video_host_format;  // 16-bit hosts: 565 or 555
extern int32_t video_shift_r, video_shift_g, video_shift_b;
extern uint32_t video_mask_not_r, video_mask_not_g, video_mask_not_b;

// True for 24- and 32-bit hosts, which share the 32-bit forms of the tables.
inline bool video_host_is_wide() { return video_host_bytes_per_pixel == 3 || video_host_bytes_per_pixel == 4; }

// The scan-out table in use; provided by the scan-out converters.
struct LayerScanoutTables;
extern const LayerScanoutTables* video_scanout_table;

// ---------------------------------------------------------------- redraw flags

extern uint8_t video_layout_changed;
extern uint8_t video_full_redraw;
// Set non-zero by the VRAM write handlers, tested and cleared by the renderer.
extern uint32_t vram_layer_dirty[2];
extern uint8_t video_palette_changed[2];
extern int32_t video_clear_needed;

// A line blitter draws one layer; null means the layer is not drawn.
using VideoLayerBlitter = void (*)(int32_t layer);
extern VideoLayerBlitter video_layer_blitter[2];
extern int32_t video_back_layer, video_front_layer;
extern uint8_t video_layer_in_front[2];
// First byte of the locked render surface, set by the renderer at each lock.
extern uint8_t* video_surface_base;

// One bit per high-resolution line (bit n is bit n & 31 of word n >> 5),
// set by the high-resolution write handlers.
constexpr uint32_t VRAM_DIRTY_LINE_COUNT = 32768;
extern uint32_t vram_dirty_lines[VRAM_DIRTY_LINE_COUNT / 32];

// ---------------------------------------------------------------- layer layout

extern int32_t video_layer_width[2];   // pixels per line before zoom
extern int32_t video_layer_lines[2];   // lines before zoom
extern int32_t video_layer_dst_x[2];   // bytes
extern int32_t video_layer_dst_y[2];   // bytes
extern int32_t video_layer_top[2];
extern int32_t video_layer_hadj[2];
extern int32_t video_layer_vadj[2];
extern int32_t video_layer_vcentre[2];

// ---------------------------------------------------------------- life cycle

void video_init(uint8_t* vram_block, int32_t surface_width, int32_t surface_height);
void video_reset();
void video_free();
int video_save_state();
int video_load_state();

// Chunk "VIDEOHW": the registers, the raw palettes and the second CRTC.
constexpr uint32_t VIDEO_STATE_SIZE = 10008;

// ---------------------------------------------------------------- accessors

// Shows the sprite page (0 or 1) through bit 15 of register 21.
void video_set_sprite_page(uint32_t page);
// Redraw everything at the following frame with a fresh layout.
void video_invalidate();
int32_t video_surface_mode();
bool video_has_crtc2();
int32_t video_layout_index();
// Chooses video_scanout_table for the host pixel size and the CRTC in use.
void video_select_line_ops();
const uint32_t* video_crtc_registers();
// Values for the CRTC monitor: kind 0 eight values, 1 and 2 six (layer 0,
// 1), 3 six; other kinds fill nothing.
void video_monitor_info(int32_t kind, uint32_t* out);
void video_dump_registers();

// 0 when a frame was shown on the host.
int video_render_frame();
