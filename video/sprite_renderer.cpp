// The sprite renderer. Sprites that lie wholly in the drawing window without
// halving are spread from the pattern straight into the page; the others
// walk the pattern from each shown page pixel, so halving and clipping only
// shorten the walk. No pixel is staged.
#include "video/sprite_renderer.h"

#include <algorithm>
#include <cstddef>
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

// For each orientation, the pattern pixel (row by row) that lands on sprite
// pixel (x, y) is first + x * across + y * down: a walk instead of a
// lookup per pixel. Halving doubles a step and starts one step in.
struct Walk {
  int first, across, down;
};
Walk sprite_walks[8];

// For each orientation, pattern pixel (c, r) of a whole sprite lands at
// byte origin + c * across + r * down of the page from its corner.
struct Spread {
  int origin, across, down;
};
Spread sprite_spreads[8];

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

// A 16-colour sprite's colours are 32-bit: UNSTAGED marks a nibble whose
// pixel is not drawn.
constexpr uint32_t UNSTAGED = 0x10000;

// Stores pixel value v (below 2 * MARK) unless its MARK bit is set, where
// the page keeps what it holds. The select has no branch: sprite pictures
// make such branches unpredictable.
template <uint32_t MARK>
inline void put_pixel(uint8_t* out, uint32_t v) {
  const uint32_t keep = 0u - v / MARK;
  store16(out, static_cast<uint16_t>((v & ~keep) | (load16(out) & keep)));
}

// Draws sprite columns c0 to c1 of rows r0 to r1 with the page corner at
// `corner`, the pixels taken along the walk: nibbles looked up in
// `colours`, or 32768-colour words.
template <bool NIBBLES>
void draw_walk(const uint8_t* pattern, const uint32_t* colours, const Walk& w, int c0, int c1, int r0, int r1,
               uint8_t* corner) {
  const int across = w.across;
  for (int r = r0; r <= r1; ++r) {
    int p = w.first + r * w.down + c0 * across;
    uint8_t* out = corner + (r * PAGE_WIDTH + c0) * 2;
    for (int c = c0; c <= c1; ++c, p += across, out += 2) {
      if constexpr (NIBBLES) put_pixel<UNSTAGED>(out, colours[(pattern[p >> 1] >> ((p & 1) * 4)) & 0x0F]);
      else put_pixel<TRANSPARENT>(out, load16(pattern + p * 2));
    }
  }
}

// A whole sprite without halving, in pattern order: two 32768-colour pixels
// or eight nibbles a load, each stored where the orientation spreads it.
void spread_32k(const uint8_t* pattern, Spread s, uint8_t* corner) {
  const int across = s.across;  // kept in a register: the stores may alias s
  for (int r = 0; r < SIDE; ++r) {
    uint8_t* out = corner + s.origin + r * s.down;
    const uint8_t* row = pattern + r * SIDE * 2;
#pragma GCC unroll 8
    for (int c = 0; c < SIDE; c += 2) {
      uint32_t two;
      std::memcpy(&two, row + c * 2, 4);
      put_pixel<TRANSPARENT>(out + c * across, two & 0xFFFF);
      put_pixel<TRANSPARENT>(out + (c + 1) * across, two >> 16);
    }
  }
}

void spread_16(const uint8_t* pattern, const uint32_t* colours, Spread s, uint8_t* corner) {
  const int across = s.across;
  for (int r = 0; r < SIDE; ++r) {
    uint8_t* out = corner + s.origin + r * s.down;
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      uint32_t eight;
      std::memcpy(&eight, pattern + r * 8 + half * 4, 4);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) put_pixel<UNSTAGED>(out + (half * 8 + k) * across, colours[(eight >> (4 * k)) & 0x0F]);
    }
  }
}

int signed_position(uint32_t p) { return p >= PAGE_WIDTH ? static_cast<int>(p) - POSITION_WRAP : static_cast<int>(p); }

}  // namespace

void sprite_build_tables(const uint8_t*) {
  for (uint32_t o = 0; o < 8; ++o) {
    int source[PIXELS];  // the pattern pixel on each sprite pixel
    for (int r = 0; r < SIDE; ++r) {
      for (int c = 0; c < SIDE; ++c) {
        int x, y;
        oriented(o, c, r, &x, &y);
        source[y * SIDE + x] = r * SIDE + c;
      }
    }
    sprite_walks[o] = Walk{source[0], source[1] - source[0], source[SIDE] - source[0]};
    int x0, y0, x1, y1, x2, y2;
    oriented(o, 0, 0, &x0, &y0);
    oriented(o, 1, 0, &x1, &y1);
    oriented(o, 0, 1, &x2, &y2);
    const int origin = (y0 * PAGE_WIDTH + x0) * 2;
    sprite_spreads[o] = Spread{origin, (y1 * PAGE_WIDTH + x1) * 2 - origin, (y2 * PAGE_WIDTH + x2) * 2 - origin};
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
  const uint32_t orientation = (attr >> ATTR_ORIENTATION_SHIFT) & ATTR_ORIENTATION_MASK;
  Walk w = sprite_walks[orientation];
  const uint32_t pattern_offset = (attr & ATTR_PATTERN) * PATTERN_UNIT;
  // Halving keeps the odd columns (rows) at the top-left corner.
  int width = SIDE, height = SIDE;
  if (attr & ATTR_HALVE_WIDTH) {
    w.first += w.across;
    w.across *= 2;
    width = SIDE / 2;
  }
  if (attr & ATTR_HALVE_HEIGHT) {
    w.first += w.down;
    w.down *= 2;
    height = SIDE / 2;
  }
  const int c0 = std::max(0, -sx), c1 = std::min(width - 1, WINDOW_RIGHT - sx);
  const int r0 = std::max(0, WINDOW_TOP - sy), r1 = std::min(height - 1, WINDOW_BOTTOM - sy);
  uint8_t* corner = sprite_page_addr + static_cast<std::ptrdiff_t>(sy * PAGE_WIDTH + sx) * 2;
  // Wholly inside the window without halving.
  const bool whole = !(attr & (ATTR_HALVE_WIDTH | ATTR_HALVE_HEIGHT)) && sx >= 0 && sx <= DIRECT_LAST &&
                     sy >= WINDOW_TOP && sy <= DIRECT_LAST;
  if (!(ctrl & CTRL_16_COLOURS)) {
    // The last numbers' missing bytes come from the start of sprite RAM.
    const uint8_t* pattern = sprite_ram + pattern_offset;
    uint8_t wrapped[PIXELS * 2];
    if (pattern_offset + sizeof wrapped > SPRITE_RAM_SIZE) {
      for (uint32_t i = 0; i < sizeof wrapped; ++i) wrapped[i] = sprite_ram[(pattern_offset + i) & RAM_MASK];
      pattern = wrapped;
    }
    if (whole) spread_32k(pattern, sprite_spreads[orientation], corner);
    else draw_walk<false>(pattern, nullptr, w, c0, c1, r0, r1, corner);
    return;
  }
  // Sixteen colours. A whole sprite goes straight into the page, each
  // non-zero nibble drawn whatever its palette entry; in the others,
  // staged ones, entries with bit 15 set are left out as well.
  const uint8_t* palette = sprite_ram + (ctrl & CTRL_PALETTE) * PALETTE_SIZE;
  uint32_t colours[16];
  colours[0] = UNSTAGED;
  for (uint32_t n = 1; n < 16; ++n) {
    const uint32_t v = load16(palette + n * 2);
    colours[n] = v | (!whole && (v & TRANSPARENT) ? UNSTAGED : 0);
  }
  const uint8_t* pattern = sprite_ram + pattern_offset;
  if (whole) {
    spread_16(pattern, colours, sprite_spreads[orientation], corner);
    return;
  }
  draw_walk<true>(pattern, colours, w, c0, c1, r0, r1, corner);
}

void sprite_get_position(uint32_t* pos, uint32_t* count) {
  *pos = sprite_list_ptr ? static_cast<uint32_t>(sprite_list_ptr - sprite_ram) : 0;
  *count = sprite_list_count;
}

void sprite_set_position(uint32_t pos, uint32_t count) {
  sprite_list_ptr = sprite_ram + pos;
  sprite_list_count = count;
}
