// The sprite renderer. Sprites that lie wholly in the drawing window in 16
// colours without halving go straight into the page; the others are staged
// in a 16 x 16 cell first, which is halved and clipped there.
#include "video/sprite_renderer.h"

#include <algorithm>
#include <cstring>

#include "video/sprite.h"

namespace {

// An attribute entry: X, Y, ATTR, CTRL, little-endian words.
constexpr uint32_t ENTRY_X = 0;
constexpr uint32_t ENTRY_Y = 2;
constexpr uint32_t ENTRY_ATTR = 4;
constexpr uint32_t ENTRY_CTRL = 6;

constexpr uint32_t ATTR_PATTERN = 0x03FF;
constexpr uint32_t ATTR_HALVE_WIDTH = 0x0400;
constexpr uint32_t ATTR_HALVE_HEIGHT = 0x0800;
constexpr uint32_t ATTR_ORIENTATION_SHIFT = 12;
constexpr uint32_t ATTR_ORIENTATION_MASK = 7;
constexpr uint32_t ATTR_ADD_OFFSETS = 0x8000;

constexpr uint32_t CTRL_PALETTE = 0x0FFF;
constexpr uint32_t CTRL_SKIP = 0x2000;
constexpr uint32_t CTRL_ERASE = 0x4000;
constexpr uint32_t CTRL_16_COLOURS = 0x8000;

constexpr uint32_t PATTERN_UNIT = 128;  // bytes per pattern number
constexpr uint32_t PALETTE_SIZE = 32;   // 16 words
constexpr uint32_t RAM_MASK = SPRITE_RAM_SIZE - 1;

constexpr uint16_t TRANSPARENT = 0x8000;

// The page: 256 lines of 256 pixels; sprites land in lines 2 to 255 only,
// lines 0 and 1 hold the pattern the page clear repeats.
constexpr int PAGE_WIDTH = 256;
constexpr int WINDOW_TOP = 2;
constexpr int WINDOW_BOTTOM = 255;
constexpr int WINDOW_RIGHT = 255;
constexpr uint32_t CLEAR_PATTERN_BYTES = 1024;  // lines 0 and 1

// Positions are 9 bits; 256 and above stand for X - 512 (Y - 512).
constexpr uint32_t POSITION_MASK = 511;
constexpr int POSITION_WRAP = 512;
constexpr uint32_t VISIBLE_X_FROM = 497;  // a sprite at -15 shows its last column
constexpr uint32_t VISIBLE_Y_FROM = 499;  // at -13 its last row reaches line 2
constexpr int DIRECT_LAST = 240;          // wholly inside the window from here on

constexpr int SIDE = 16;
constexpr int PIXELS = SIDE * SIDE;

// For each orientation, pattern pixel i (row by row) lands at this index of
// the cell (16 pixels a row) and of the page from the sprite's corner (256
// pixels a line).
uint16_t sprite_cell_offsets[8][PIXELS];
uint16_t sprite_page_offsets[8][PIXELS];

uint16_t sprite_cell[PIXELS];
uint8_t* sprite_list_ptr;
uint32_t sprite_list_count;

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

uint8_t* page_pixel(int x, int y) { return sprite_page_addr + (static_cast<size_t>(y) * PAGE_WIDTH + x) * 2; }

// Where pattern column c, row r lands in the sprite, by orientation.
void oriented(uint32_t orientation, int c, int r, int* x, int* y) {
  const int m = SIDE - 1;
  switch (orientation) {
    case 0: *x = c, *y = r; break;
    case 1: *x = c, *y = m - r; break;
    case 2: *x = m - c, *y = r; break;
    case 3: *x = m - c, *y = m - r; break;
    case 4: *x = r, *y = c; break;
    case 5: *x = r, *y = m - c; break;
    case 6: *x = m - r, *y = c; break;
    default: *x = m - r, *y = m - c; break;
  }
}

// Sets bit 15 of the square's pixels inside the drawing window.
void erase_square(int sx, int sy) {
  const int x0 = std::max(sx, 0), x1 = std::min(sx + SIDE - 1, WINDOW_RIGHT);
  const int y0 = std::max(sy, WINDOW_TOP), y1 = std::min(sy + SIDE - 1, WINDOW_BOTTOM);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      uint8_t* p = page_pixel(x, y);
      store16(p, load16(p) | TRANSPARENT);
    }
  }
}

// A 16-colour sprite wholly inside the window: each non-zero nibble writes
// its palette entry, whatever the entry's bit 15.
void draw_direct(const uint8_t* pattern, const uint8_t* palette, const uint16_t* offsets, int sx, int sy) {
  uint8_t* corner = page_pixel(sx, sy);
  uint16_t colours[16];
  std::memcpy(colours, palette, sizeof colours);
  for (int i = 0; i < PIXELS; i += 2) {
    const uint32_t two = pattern[i / 2];
    if (two & 0x0F) store16(corner + offsets[i] * 2u, colours[two & 0x0F]);
    if (two >> 4) store16(corner + offsets[i + 1] * 2u, colours[two >> 4]);
  }
}

void stage_16(const uint8_t* pattern, const uint8_t* palette, const uint16_t* offsets) {
  uint16_t colours[16];
  std::memcpy(colours, palette, sizeof colours);
  colours[0] = TRANSPARENT;
  for (int i = 0; i < PIXELS; i += 2) {
    const uint32_t two = pattern[i / 2];
    sprite_cell[offsets[i]] = colours[two & 0x0F];
    sprite_cell[offsets[i + 1]] = colours[two >> 4];
  }
}

// A 32768-colour pattern reads 512 bytes; the last numbers' missing bytes
// come from the start of sprite RAM.
void stage_32k(uint32_t pattern_offset, const uint16_t* offsets) {
  for (int i = 0; i < PIXELS; ++i) {
    sprite_cell[offsets[i]] = load16(sprite_ram + ((pattern_offset + static_cast<uint32_t>(i) * 2) & RAM_MASK));
  }
}

// Halving keeps the odd columns (rows) and leaves the rest transparent.
void halve(uint32_t attr) {
  if (attr & ATTR_HALVE_WIDTH) {
    for (int row = 0; row < SIDE; ++row) {
      uint16_t* line = sprite_cell + row * SIDE;
      for (int i = 0; i < SIDE / 2; ++i) line[i] = line[2 * i + 1];
      for (int i = SIDE / 2; i < SIDE; ++i) line[i] = TRANSPARENT;
    }
  }
  if (attr & ATTR_HALVE_HEIGHT) {
    for (int j = 0; j < SIDE / 2; ++j) std::memcpy(sprite_cell + j * SIDE, sprite_cell + (2 * j + 1) * SIDE, SIDE * 2);
    for (int j = SIDE / 2; j < SIDE; ++j) std::fill_n(sprite_cell + j * SIDE, SIDE, TRANSPARENT);
  }
}

// The cell's opaque pixels inside the window go to the page.
void copy_cell(int sx, int sy) {
  const int c0 = std::max(0, -sx), c1 = std::min(SIDE - 1, WINDOW_RIGHT - sx);
  const int r0 = std::max(0, WINDOW_TOP - sy), r1 = std::min(SIDE - 1, WINDOW_BOTTOM - sy);
  for (int r = r0; r <= r1; ++r) {
    const uint16_t* line = sprite_cell + r * SIDE;
    uint8_t* out = page_pixel(sx, sy + r);
    for (int c = c0; c <= c1; ++c) {
      if (!(line[c] & TRANSPARENT)) store16(out + c * 2, line[c]);
    }
  }
}

int signed_position(uint32_t p) { return p >= PAGE_WIDTH ? static_cast<int>(p) - POSITION_WRAP : static_cast<int>(p); }

}  // namespace

void sprite_build_tables(const uint8_t*) {
  for (uint32_t o = 0; o < 8; ++o) {
    for (int r = 0; r < SIDE; ++r) {
      for (int c = 0; c < SIDE; ++c) {
        int x, y;
        oriented(o, c, r, &x, &y);
        sprite_cell_offsets[o][r * SIDE + c] = static_cast<uint16_t>(y * SIDE + x);
        sprite_page_offsets[o][r * SIDE + c] = static_cast<uint16_t>(y * PAGE_WIDTH + x);
      }
    }
  }
}

void sprite_clear_page(uint8_t* page) {
  // Doubling copies: each round repeats everything cleared so far.
  for (uint32_t done = CLEAR_PATTERN_BYTES; done < SPRITE_PAGE_SIZE; done *= 2) {
    std::memcpy(page + done, page, std::min(done, SPRITE_PAGE_SIZE - done));
  }
}

void sprite_begin_frame() {
  sprite_clear_page(sprite_page_addr);
  sprite_list_count = 0;
  sprite_list_ptr = sprite_ram + sprite_latched_start * SPRITE_ENTRY_SIZE;
}

uint32_t sprite_render_batch(int32_t batch) {
  // The walk ends with the list's last entry, and never passes the table's
  // end whatever a restored position says.
  const uint32_t pos = static_cast<uint32_t>(sprite_list_ptr - sprite_ram);
  int32_t remaining = static_cast<int32_t>(SPRITE_ENTRY_COUNT - sprite_latched_start - sprite_list_count);
  remaining = std::min(remaining, static_cast<int32_t>((SPRITE_TABLE_END - std::min(pos, SPRITE_TABLE_END)) / 8));
  if (remaining <= 0) return SPRITE_LIST_FINISHED | sprite_list_count;
  for (int32_t done = 1;; ++done) {
    if (!(load16(sprite_list_ptr + ENTRY_CTRL) & CTRL_SKIP)) sprite_draw(sprite_list_ptr);
    sprite_list_count += 1;
    sprite_list_ptr += SPRITE_ENTRY_SIZE;
    if (--remaining == 0) return SPRITE_LIST_FINISHED | sprite_list_count;
    if (done == batch) return sprite_list_count;
  }
}

void sprite_draw(const uint8_t* entry) {
  const uint32_t attr = load16(entry + ENTRY_ATTR);
  const uint32_t ctrl = load16(entry + ENTRY_CTRL);
  uint32_t x = load16(entry + ENTRY_X), y = load16(entry + ENTRY_Y);
  if (attr & ATTR_ADD_OFFSETS) {
    x += sprite_latched_hoff;
    y += sprite_latched_voff;
  }
  x &= POSITION_MASK;
  y &= POSITION_MASK;
  if ((x >= PAGE_WIDTH && x < VISIBLE_X_FROM) || (y >= PAGE_WIDTH && y < VISIBLE_Y_FROM)) return;
  const int sx = signed_position(x), sy = signed_position(y);

  if (ctrl & CTRL_ERASE) {
    erase_square(sx, sy);
    return;
  }
  const uint16_t* offsets = sprite_cell_offsets[(attr >> ATTR_ORIENTATION_SHIFT) & ATTR_ORIENTATION_MASK];
  const uint32_t pattern_offset = (attr & ATTR_PATTERN) * PATTERN_UNIT;
  const uint8_t* palette = sprite_ram + (ctrl & CTRL_PALETTE) * PALETTE_SIZE;
  const bool sixteen = (ctrl & CTRL_16_COLOURS) != 0;
  if (sixteen && !(attr & (ATTR_HALVE_WIDTH | ATTR_HALVE_HEIGHT)) && sx >= 0 && sx <= DIRECT_LAST &&
      sy >= WINDOW_TOP && sy <= DIRECT_LAST) {
    const uint16_t* page_offsets = sprite_page_offsets[(attr >> ATTR_ORIENTATION_SHIFT) & ATTR_ORIENTATION_MASK];
    draw_direct(sprite_ram + pattern_offset, palette, page_offsets, sx, sy);
    return;
  }
  if (sixteen) {
    stage_16(sprite_ram + pattern_offset, palette, offsets);
  } else {
    stage_32k(pattern_offset, offsets);
  }
  halve(attr);
  copy_cell(sx, sy);
}

void sprite_get_position(uint32_t* pos, uint32_t* count) {
  *pos = sprite_list_ptr ? static_cast<uint32_t>(sprite_list_ptr - sprite_ram) : 0;
  *count = sprite_list_count;
}

void sprite_set_position(uint32_t pos, uint32_t count) {
  sprite_list_ptr = sprite_ram + pos;
  sprite_list_count = count;
}
