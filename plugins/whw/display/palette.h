// The palette registers (A8h-AEh) and the host colour tables they give.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

class StateWriter;
class StateReader;

constexpr int PALETTE_ENTRIES = 17;  // entry 16: black, where no graphics is
constexpr int NO_GRAPHICS = 16;
constexpr int TEXT_COLOURS = 8;
constexpr int RGB_R = 0;
constexpr int RGB_G = 1;
constexpr int RGB_B = 2;

struct PaletteSet {
  uint8_t text_rgb[TEXT_COLOURS][3];
  uint32_t palette_index;
  uint32_t palette_changed;
  uint8_t digital[PALETTE_ENTRIES][3];  // 4-bit components
  uint8_t analog[PALETTE_ENTRIES][3];   // 4-bit components
  uint8_t rgb256[256][3];               // 8-bit components
};

extern PaletteSet palette;
// 0x00RRGGBB.
extern uint32_t text_colours[TEXT_COLOURS];
extern uint32_t gfx_colours[256];

void palette_reset();
void palette_build_text_colours();
// Host colours of entries 0..count-1 from the palette the mode shows.
void palette_build_gfx_colours(int count);

// Port handlers.
void WHW_CALL palette_write_a8(uint8_t v);
void WHW_CALL palette_write_aa(uint8_t v);
void WHW_CALL palette_write_ac(uint8_t v);
void WHW_CALL palette_write_ae(uint8_t v);
uint8_t WHW_CALL palette_read_a8();
uint8_t WHW_CALL palette_read_aa();
uint8_t WHW_CALL palette_read_ac();
uint8_t WHW_CALL palette_read_ae();

void palette_save(StateWriter& out);
void palette_load(StateReader& in);
