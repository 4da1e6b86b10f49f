// Scan-out converters: a rectangle of guest VRAM turned into host pixels on
// the locked render surface. The line blitters fill scanout_params and call
// one slot of the table in use (video_scanout_table); everything that
// differs between colour modes, transparency, zoom, scan lines and host
// pixel formats is settled by the choice of slot and table.
#pragma once

#include <cstdint>

// The parameters of one converter call. All fields are 32 bits wide.
struct ScanoutParams {
  int32_t pitch;         // bytes from one destination line to the next
  uint32_t zoom_v;       // general zoom: destination lines per VRAM line (low byte)
  uint32_t zoom_h;       // general zoom: host pixels per VRAM pixel (low byte)
  const uint8_t* vram;   // the VRAM view read from
  int32_t lines;         // VRAM lines to convert
  int32_t pixels;        // VRAM pixels per line, before zoom
  uint32_t stride;       // bytes from one VRAM line to the next
  const void* lookup;    // colour table for the VRAM and host formats
  uint32_t start;        // offset of the first pixel; reduced by the slot's wrap
  uint8_t* dest;         // first destination pixel
};

extern ScanoutParams scanout_params;

using ScanoutConverter = void (*)();

constexpr int SCANOUT_SLOT_COUNT = 22;

// Slots: the contract between the line blitters and the converters. "16c" is
// the 4-bit format, "32k" the 16-bit one, "front" the transparent variant,
// "zoom" the general-zoom converter, "scan" the scan-line variant.
enum ScanoutSlot : int {
  SCANOUT_16C_1X1 = 0,
  SCANOUT_16C_FRONT_1X1 = 1,
  SCANOUT_16C_ZOOM = 2,
  SCANOUT_16C_FRONT_ZOOM = 3,
  SCANOUT_16C_2X2 = 4,
  SCANOUT_16C_FRONT_2X2 = 5,
  SCANOUT_32K_1X1 = 6,
  SCANOUT_32K_FRONT_1X1 = 7,
  SCANOUT_32K_ZOOM = 8,
  SCANOUT_32K_FRONT_ZOOM = 9,
  SCANOUT_32K_2X2 = 10,
  SCANOUT_32K_FRONT_2X2 = 11,
  SCANOUT_SINGLE_32K_1X1 = 12,
  SCANOUT_SINGLE_32K_ZOOM = 13,
  SCANOUT_256_1X1 = 14,
  SCANOUT_256_2X2 = 15,
  SCANOUT_256_ZOOM = 16,
  SCANOUT_16C_BANDS_2X2 = 17,  // high-resolution tables: packed 24-bit, 1 x 1
  SCANOUT_32K_SCAN_2X2 = 18,
  SCANOUT_32K_FRONT_SCAN_2X2 = 19,
  SCANOUT_32K_SCAN_ZOOM = 20,
  SCANOUT_32K_FRONT_SCAN_ZOOM = 21,
};

// The six tables: a normal and a high-resolution table per host pixel size.
enum ScanoutTable : int {
  SCANOUT_TABLE_16 = 0,
  SCANOUT_TABLE_16_HIRES = 1,
  SCANOUT_TABLE_24 = 2,
  SCANOUT_TABLE_24_HIRES = 3,
  SCANOUT_TABLE_32 = 4,
  SCANOUT_TABLE_32_HIRES = 5,
  SCANOUT_TABLE_COUNT = 6,
};

// One table: a converter per slot. video_scanout_table points at the one
// in use.
struct LayerScanoutTables {
  ScanoutConverter slot[SCANOUT_SLOT_COUNT];
};
extern const LayerScanoutTables scanout_tables[SCANOUT_TABLE_COUNT];

// The table for a host pixel size (3 and 4 bytes; anything else is 16-bit)
// and the high-resolution picture of the second CRTC.
const LayerScanoutTables* scanout_table_for(int32_t host_bytes_per_pixel, bool high_resolution);
// The host pixel size a table of scanout_tables writes (2, 3 or 4); 0 for
// any other table.
int32_t scanout_table_bytes(const LayerScanoutTables* table);
