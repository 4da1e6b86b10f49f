// The kanji font ROM: the guest writes a JIS code to ports 0xFF94/0xFF95 and
// reads the 16 x 16 pattern, 16 rows of two bytes, from ports 0xFF96/0xFF97.
// The codes 0x7520 to 0x757F and 0x7620 to 0x767F are user-defined
// characters kept in the backup RAM; their patterns can be written through
// the same ports.
#pragma once

#include "machine/io_bus.h"

#include <cstdint>

constexpr uint32_t KROM_FONT_SIZE = 0x40000;     // the font ROM image, 256 KB
constexpr uint32_t KROM_PATTERN_SIZE = 32;
constexpr uint32_t KROM_USER_PATTERNS = 192;     // 6 KB of user-defined patterns
constexpr uint32_t KROM_CODE_RESET = 0x2121;

struct KromState {
  uint8_t* font_rom;
  uint8_t* user_glyphs;
  uint32_t code;      // first JIS byte in bits 8 to 15, second in bits 0 to 7
  uint32_t offset;    // byte offset within the current pattern, below 32
  uint8_t* glyph;     // the current pattern
  uint8_t writable;   // the current pattern is a user-defined one open for writing
};

extern KromState krom_state;

int krom_init(uint8_t* font_rom, uint8_t* user_characters);
void krom_reset();

// The pattern of a code; sets writable.
uint8_t* krom_locate(uint32_t code);

// Chunk "KROM": offset, then code.
constexpr uint32_t KROM_STATE_SIZE = 8;
int krom_save_state();
int krom_load_state();

// The kanji ROM's rows of the static port lists.
extern const PortMapReadEntry KROM_PORT_READS[];
extern const PortMapWriteEntry KROM_PORT_WRITES[];

void krom_write_code_first(uint32_t port, uint32_t value, uint32_t size);
void krom_write_code_second(uint32_t port, uint32_t value, uint32_t size);
uint32_t krom_read_glyph_left(uint32_t port, uint32_t size);
uint32_t krom_read_glyph_right(uint32_t port, uint32_t size);
void krom_write_glyph_left(uint32_t port, uint32_t value, uint32_t size);
void krom_write_glyph_right(uint32_t port, uint32_t value, uint32_t size);
