// Graphics VRAM behind the eight 16 KB pages A8000h-BFFFFh and E0000h-E7FFFh:
// four planes of two pages, the packed 256-colour VRAM with its two bank
// windows, the GRCG, and the handler sets the pages switch between. Text
// VRAM lives in the same block (tvram.h).
#pragma once

#include <cstdint>

#include "plugins/whw/include/memory_page_record.h"

class StateWriter;
class StateReader;

constexpr uint32_t PLANE_SIZE = 0x8000;
constexpr uint32_t PLANE_COUNT = 4;
constexpr uint32_t GRAPHICS_PAGE_SIZE = PLANE_SIZE * PLANE_COUNT;
constexpr uint32_t DIRTY_SIZE = 0x10000;
constexpr uint32_t TEXT_VRAM_SIZE = 0x4000;
constexpr uint32_t TEXT_CODE_SIZE = 0x2000;
constexpr uint32_t VRAM256_SIZE = 0x80000;
constexpr uint32_t BANK_SIZE = 0x8000;
constexpr uint32_t BANK_COUNT = 16;
constexpr uint32_t VRAM256_BLOCK_SIZE = 0x2000;
constexpr uint32_t VRAM256_BLOCKS = VRAM256_SIZE / VRAM256_BLOCK_SIZE;
constexpr uint32_t GRAPHICS_PAGE_COUNT = 8;

struct DisplayMemory {
  uint32_t access_page;
  uint32_t display_page;
  // Planes: page × 32768 + offset; 256 colours: bank × 4 + 8 KB block.
  uint8_t dirty[DIRTY_SIZE];
  uint32_t page_changed[2];
  uint8_t text_dirty[TEXT_CODE_SIZE];
  uint32_t text_written;
  uint8_t planes[2 * GRAPHICS_PAGE_SIZE];
  uint8_t vram256[VRAM256_SIZE];
  uint32_t bank_a;  // seen at A8000h in 256-colour mode
  uint32_t bank_b;  // seen at B0000h
  uint8_t text_vram[TEXT_VRAM_SIZE];
};

// GRCG modes.
constexpr uint32_t GRCG_WRITE_TDW = 1;
constexpr uint32_t GRCG_WRITE_RMW = 3;
constexpr uint32_t GRCG_READ_TCR = 2;
constexpr uint32_t GRCG_READ_PLAIN = 0;

struct GrcgState {
  uint32_t on;
  uint16_t tile[PLANE_COUNT];
  uint32_t tile_index;
  uint32_t write_mode;
  uint32_t read_mode;
  uint32_t plane_enabled[PLANE_COUNT];
};

extern DisplayMemory dm;
extern GrcgState grcg;
// The host cells of the eight graphics pages (A8000h, AC000h, B0000h,
// B4000h, B8000h, BC000h, E0000h, E4000h); null until queried.
extern MemoryPageRecord* vid_gfx_pages[GRAPHICS_PAGE_COUNT];
// Their 16 KB page numbers, in that order.
extern const uint32_t GRAPHICS_PAGE_NUMBERS[GRAPHICS_PAGE_COUNT];

// The reset clear of the block: pages 0, banks 0 and 1, all dirty.
void gvram_clear();
void grcg_reset();

// Handler sets.
void vid_vram_install_plain();
void grcg_install();
void vid_vram_install_256color();
// Installs the set the modes call for: 256 colours → the 256-colour set;
// GRCG on → the EGC set when the EGC is on, else the GRCG set; else plain.
void vid_vram_install_for_mode();

// A byte of a plane of the access page (offset taken inside the window),
// and the marks a changed byte there leaves for the renderer.
uint8_t* gvram_plane_byte(uint32_t plane, uint32_t offset);
void gvram_mark(uint32_t offset);

// Port handlers.
void WHW_CALL vid_write_display_page(uint8_t v);  // OUT A4h
uint8_t WHW_CALL vid_read_display_page();         // IN A4h
void WHW_CALL vid_write_access_page(uint8_t v);   // OUT A6h
uint8_t WHW_CALL vid_read_access_page();          // IN A6h
void WHW_CALL grcg_write_mode(uint8_t v);         // OUT 7Ch
void WHW_CALL grcg_write_tile(uint8_t v);         // OUT 7Eh

void gvram_save(StateWriter& out);
void gvram_load(StateReader& in);
void grcg_save(StateWriter& out);
void grcg_load(StateReader& in);
