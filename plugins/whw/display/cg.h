// The character generator: 1 MB of glyph RAM filled at reset from a font
// file or from a Windows font, the ANK fonts, the CG ports (A1h, A3h, A5h,
// A9h) and the 16 KB window at A4000h.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

constexpr uint32_t CG_RAM_SIZE = 0x100000;
constexpr uint32_t CG_GLYPH_SIZE = 32;  // 16 left rows, then 16 right rows
constexpr uint32_t CG_HALF_SIZE = 16;
constexpr uint32_t ANK16_SIZE = 256 * 16;
constexpr uint32_t ANK8_SIZE = 256 * 8;
constexpr uint32_t CG_WINDOW_PAGE = 41;  // A4000h

struct CgFonts {
  uint8_t ram[CG_RAM_SIZE];
  uint8_t ank8x16[ANK16_SIZE];
  uint8_t ank8x8[ANK8_SIZE];
  uint8_t code1;  // port A3h
  uint8_t code2;  // port A1h
  uint8_t line;   // port A5h bits 0-3
  uint8_t right;  // port A5h bit 5
  // Selected glyph: offset in ram (double) or in ank8x16 (single).
  uint32_t glyph;
  uint8_t is_double;
  uint8_t is_user;
};

extern CgFonts cg;

// The glyph of a two-byte code (JIS row << 8 | column, 7 bits each).
inline const uint8_t* cg_glyph_of(uint32_t code) { return &cg.ram[(code & 0x7F7F) * CG_GLYPH_SIZE]; }

// Re-selects the glyph for the registers in force.
void cg_select_glyph();
// Clears the fonts and fills them from the first source found.
void vid_load_font();

// Port handlers.
void WHW_CALL cg_write_code2(uint8_t v);  // OUT A1h
void WHW_CALL cg_write_code1(uint8_t v);  // OUT A3h
void WHW_CALL cg_write_line(uint8_t v);   // OUT A5h
uint8_t WHW_CALL cg_read_data();          // IN A9h
void WHW_CALL cg_write_data(uint8_t v);   // OUT A9h

// The A4000h page's handlers.
uint8_t WHW_CALL cg_window_read8(uint32_t address);
uint16_t WHW_CALL cg_window_read16(uint32_t address);
uint32_t WHW_CALL cg_window_read32(uint32_t address);
void WHW_CALL cg_window_write8(uint32_t address, uint8_t value);
void WHW_CALL cg_window_write16(uint32_t address, uint16_t value);
void WHW_CALL cg_window_write32(uint32_t address, uint32_t value);
