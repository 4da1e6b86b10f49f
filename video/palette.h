// The palettes: the guest's raw palette values, their host forms converted
// at write time, the 32768-colour and channel tables, the brightness ramps
// and the per-frame band palettes of ChaseHQ mode.
//
// Every host form exists for 16-bit hosts (w16) and for 24/32-bit hosts
// (w32); only the form of the current host width is kept current. A double
// pixel is the host colour stored twice, for two adjacent host pixels.
#pragma once

#include <array>
#include <cstdint>

#include "video/planar_vram.h"

// Raw components as written, in the order blue, red, green.
enum PaletteComponent { PAL_BLUE = 0, PAL_RED = 1, PAL_GREEN = 2 };
extern uint8_t video_pal256[256][3];
// Layer 0 and layer 1; only bits 4-7 of a component count.
extern uint8_t video_pal16[2][16][3];

// Per layer, the colour of each 16-colour entry.
struct VideoHostPal16 {
  uint16_t w16[2][16];
  uint32_t w32[2][16][2];
};
// Per layer, entry v: {colour of v's low nibble, colour of v's high nibble}.
struct VideoHostPair16 {
  uint16_t w16[2][256][2];
  uint32_t w32[2][256][2];
};
struct VideoHostPal256 {
  uint32_t w16[256];  // colour in the low 16 bits
  uint32_t w32[256][2];
};
extern VideoHostPal16 video_host_pal16;
extern VideoHostPair16 video_host_pair16;
extern VideoHostPal256 video_host_pal256;

// The 32768-colour table: entries 0 to 32767 give the colour of each 15-bit
// guest value, 32768 to 65535 repeat them, 65536 to 98303 are 0. 16-bit
// form: the pixel in both halves of a u32; wide form: two u32 per entry.
// Only the table of the current host width exists; the other pointer is null.
constexpr uint32_t VIDEO_COLOR_TABLE_ENTRIES = 3 * 32768;
struct VideoColorTable {
  uint32_t* w16;
  uint32_t* w32;
};
extern VideoColorTable video_color_table;
// The same colours once per entry (a 16-bit pixel, or a 32-bit value on
// wide hosts), for the converters that store one pixel per lookup: half
// the memory of the doubled table, so fewer cache misses.
struct VideoColorSingle {
  uint16_t w16[VIDEO_COLOR_TABLE_ENTRIES];
  uint32_t w32[VIDEO_COLOR_TABLE_ENTRIES];
};
extern VideoColorSingle video_color_single;

// For each 8-bit component its bits in the host pixel: blue, red, green.
// 16-bit hosts keep the top five bits in the upper half of the u32.
enum ChannelTable { CHANNEL_BLUE = 0, CHANNEL_RED = 1, CHANNEL_GREEN = 2 };
extern uint32_t video_channel_tables[3][256];

// Brightness ramps.
extern std::array<int16_t, 16> video_ramp5;
extern std::array<int32_t, 16> video_ramp8;
extern std::array<int32_t, 32> video_ramp32;
extern std::array<uint8_t, 256> video_bright;

// ChaseHQ mode: snapshots of layer 0's 16-colour palette, in the host form
// of video_host_pal16. Blocks of 16 entries.
constexpr int VIDEO_CHASE_BANDS = 5;
constexpr int VIDEO_CHASE_DRAWN = 3;
struct VideoChaseBands {
  uint16_t w16[VIDEO_CHASE_BANDS][16];
  uint32_t w32[VIDEO_CHASE_BANDS][16][2];
};
struct VideoChaseDraw {
  uint16_t w16[VIDEO_CHASE_DRAWN][16];
  uint32_t w32[VIDEO_CHASE_DRAWN][16][2];
};
extern VideoChaseBands video_chase_bands;
extern VideoChaseDraw video_chase_draw;
extern int32_t video_chase_counts[16];

// Power-on palettes: raw 16-colour components 1 (a value no write produces),
// 256-colour components 0, the host forms named by the reset cleared.
void video_palette_reset();
void video_build_color_tables();
void video_rebuild_palettes();
void video_set_brightness(int32_t level);
// The host colour of raw components (blue, red, green) by the rule of a
// rebuild, for a 16-colour or a 256-colour entry.
uint32_t video_palette_host_colour(bool sixteen_colours, const uint8_t raw[3]);
// The halves of layer n's byte-pair table that hold nibble i.
void video_set_pair16_entry(int layer, int i, uint32_t colour);
// ChaseHQ hooks: at VSYNC, right after it, and at the end of VSYNC.
void video_palette_snapshot();
void video_palette_replicate();
void video_palette_reload();

// Port handlers: entry index (0xFD90) and the blue, red and green components
// of the selected entry (0xFD92, 0xFD94, 0xFD96).
void palette_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_index(uint32_t port, uint32_t size);
void palette_write_blue(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_blue(uint32_t port, uint32_t size);
void palette_write_red(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_red(uint32_t port, uint32_t size);
void palette_write_green(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_green(uint32_t port, uint32_t size);
