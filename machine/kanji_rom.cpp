// The kanji font ROM.
//
// Port handlers: 0xFF94 to 0xFF97 (a read of 0xFF94 answers 0x80 through the
// shared handler; 0xFF95 has no read handler).
// State chunk: "KROM", version 0.
#include "machine/kanji_rom.h"

#include <algorithm>
#include <vector>

#include "machine/state.h"

const PortMapReadEntry KROM_PORT_READS[] = {
    {0xFF94, io_read_0x80},
    {0xFF96, krom_read_glyph_left},
    {0xFF97, krom_read_glyph_right},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry KROM_PORT_WRITES[] = {
    {0xFF94, krom_write_code_first},
    {0xFF95, krom_write_code_second},
    {0xFF96, krom_write_glyph_left},
    {0xFF97, krom_write_glyph_right},
    {PORT_MAP_END, nullptr},
};

KromState krom_state;

namespace {

constexpr char KROM_CHUNK[] = "KROM";
constexpr uint8_t KROM_CHUNK_VERSION = 0;

constexpr uint32_t KROM_CODE_MASK = 0xFFFF;
constexpr uint32_t KROM_BYTE = 0xFF;
// The two ranges of user-defined codes; the second follows the first.
constexpr uint32_t KROM_USER_FIRST = 0x7520;
constexpr uint32_t KROM_USER2_FIRST = 0x7620;
constexpr uint32_t KROM_USER_RANGE = 0x60;
// A user-defined pattern is written as two columns of 16 bytes.
constexpr uint32_t KROM_COLUMN = 16;
// Where the ROM keeps each block of codes: index = (j1 bits 3 to 6) x 4 +
// (j2 bits 5 and 6).
constexpr uint32_t KROM_BLOCK_BASE[64] = {
    0x04000, 0x00000, 0x04000, 0x00000, 0x06000, 0x02000, 0x06000, 0x02000,
    0x0C000, 0x08000, 0x0C000, 0x10000, 0x0E000, 0x0A000, 0x0E000, 0x12000,
    0x04000, 0x00000, 0x04000, 0x02000, 0x04000, 0x00000, 0x04000, 0x02000,
    0x0C000, 0x08000, 0x0C000, 0x10000, 0x0E000, 0x0A000, 0x0E000, 0x12000,
    0x10000, 0x14000, 0x18000, 0x1C000, 0x12000, 0x16000, 0x1A000, 0x1E000,
    0x24000, 0x20000, 0x24000, 0x28000, 0x26000, 0x22000, 0x26000, 0x2A000,
    0x28000, 0x2C000, 0x30000, 0x34000, 0x2A000, 0x2E000, 0x32000, 0x36000,
    0x3C000, 0x38000, 0x3C000, 0x3A000, 0x3E000, 0x3A000, 0x3E000, 0x3A000,
};

KromState& k = krom_state;

void set_code(uint32_t code) {
  k.code = code & KROM_CODE_MASK;
  k.glyph = krom_locate(k.code);
}

// A byte of the current pattern; reads past its end wrap around, so they
// never leave the pattern.
uint32_t pattern_byte(uint32_t index) { return k.glyph[index % KROM_PATTERN_SIZE]; }

// A read moves on by one row; once the whole pattern has been read it can
// no longer be written, and further reads start over at its first row.
uint32_t read_row() {
  uint32_t at = k.offset;
  k.offset += 2;
  if (k.offset >= KROM_PATTERN_SIZE) {
    k.writable = 0;
    k.offset -= KROM_PATTERN_SIZE;
  }
  return at;
}

// A write moves on by one row of the two columns; the last row closes the
// pattern. Returns the new row.
uint32_t write_row() {
  uint32_t row = k.offset + 1;
  if (row >= KROM_COLUMN) k.writable = 0;
  k.offset = row % KROM_PATTERN_SIZE;
  return row;
}

// A write lands only inside the pattern it addresses.
void store(uint32_t index, uint32_t value) {
  if (index < KROM_PATTERN_SIZE) k.glyph[index] = static_cast<uint8_t>(value);
}

}  // namespace

int krom_init(uint8_t* font_rom, uint8_t* user_characters) {
  k.font_rom = font_rom;
  k.user_glyphs = user_characters;
  krom_reset();
  return 0;
}

void krom_reset() {
  k.offset = 0;
  set_code(KROM_CODE_RESET);
}

uint8_t* krom_locate(uint32_t code) {
  code &= KROM_CODE_MASK;
  if (code >= KROM_USER_FIRST && code < KROM_USER_FIRST + KROM_USER_RANGE) {
    k.writable = 1;
    return k.user_glyphs + (code - KROM_USER_FIRST) * KROM_PATTERN_SIZE;
  }
  if (code >= KROM_USER2_FIRST && code < KROM_USER2_FIRST + KROM_USER_RANGE) {
    k.writable = 1;
    return k.user_glyphs + (code - KROM_USER2_FIRST + KROM_USER_RANGE) * KROM_PATTERN_SIZE;
  }
  k.writable = 0;
  uint32_t j1 = code >> 8;
  uint32_t j2 = code & KROM_BYTE;
  uint32_t index = ((j1 >> 3) & 15) * 4 + ((j2 >> 5) & 3);
  return k.font_rom + KROM_BLOCK_BASE[index] + (j1 & 7) * 1024 + (j2 & 31) * KROM_PATTERN_SIZE;
}

// A byte write sets the first JIS byte and keeps the row; a wider write
// carries both bytes, the one for port 0xFF94 in the low half, which the
// controller takes as the code as it stands.
void krom_write_code_first(uint32_t, uint32_t value, uint32_t size) {
  if (size == 1) {
    set_code(((value & KROM_BYTE) << 8) | (k.code & KROM_BYTE));
  } else {
    k.offset = 0;
    set_code(value);
  }
}

void krom_write_code_second(uint32_t, uint32_t value, uint32_t) {
  k.offset = 0;
  set_code((k.code & (KROM_BYTE << 8)) | (value & KROM_BYTE));
}

// A byte read peeks at the left byte of the row; a wider read returns the
// whole row and moves on.
uint32_t krom_read_glyph_left(uint32_t, uint32_t size) {
  if (size == 1) return pattern_byte(k.offset);
  uint32_t at = read_row();
  return pattern_byte(at) | (pattern_byte(at + 1) << 8);
}

uint32_t krom_read_glyph_right(uint32_t, uint32_t) { return pattern_byte(read_row() + 1); }

void krom_write_glyph_left(uint32_t, uint32_t value, uint32_t size) {
  if (!k.writable) return;
  if (size == 1) {
    store(k.offset, value);
    return;
  }
  uint32_t row = write_row();
  store(row - 1, value);
  store(row + KROM_COLUMN - 1, value >> 8);
}

void krom_write_glyph_right(uint32_t, uint32_t value, uint32_t) {
  if (!k.writable) return;
  store(write_row() + KROM_COLUMN - 1, value);
}

int krom_save_state() {
  StateWriter w;
  w.u32(k.offset);
  w.u32(k.code);
  return w.write_chunk(KROM_CHUNK, KROM_CHUNK_VERSION);
}

int krom_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(KROM_CHUNK, KROM_STATE_SIZE, KROM_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  k.offset = std::min(r.u32(), KROM_PATTERN_SIZE - 1);
  set_code(r.u32());
  return STATE_OK;
}
