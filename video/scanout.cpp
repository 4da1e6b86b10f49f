#include "video/scanout.h"

#include <cstring>
#include <utility>

#include "video/palette.h"
#include "video/video.h"

ScanoutParams scanout_params;

namespace {

// ---------------------------------------------------------------------------
// The slots, as data.

enum class Format : uint8_t {
  NIBBLE,  // 4-bit: two pixels per byte, the low nibble on the left
  BYTE,    // 8-bit: one byte per pixel
  WORD,    // 16-bit: one little-endian word per pixel, bit 15 transparent
  RGB24,   // packed 24-bit: red, green, blue bytes
};

enum class Lookup : uint8_t {
  PAIR,            // byte-pair table
  PAL16,           // 16-colour palette
  PAL16_OR_PAIR,   // 16-colour palette at 16-bit hosts, byte-pair table otherwise
  PAL256,          // 256-colour palette
  COLOURS,         // 32768-colour table
  BANDS,           // the three band palettes (lookup ignored)
  CHANNELS,        // the three component tables (lookup ignored)
};

enum class Zoom : uint8_t { ONE, TWO, ANY };

enum Extra : uint8_t {
  EXTRA_NONE = 0,
  EXTRA_RING = 1,   // two-layer 32768-colour line ring
  EXTRA_SCAN = 2,   // only every second destination line
  EXTRA_DIRTY = 4,  // only VRAM lines marked in vram_dirty_lines
  EXTRA_BANDS = 8,  // palette by screen band
  EXTRA_NOTHING = 16,  // the slot draws nothing
};

constexpr uint32_t WRAP_256K = 0x3FFFF;
constexpr uint32_t WRAP_512K = 0x7FFFF;
constexpr uint32_t WRAP_1M = 0xFFFFF;

struct SlotRow {
  Format format;
  Lookup lookup;
  bool transparent;
  Zoom zoom;
  uint32_t wrap;
  uint8_t extra;
};

constexpr SlotRow NORMAL_SLOTS[SCANOUT_SLOT_COUNT] = {
    {Format::NIBBLE, Lookup::PAIR, false, Zoom::ONE, WRAP_256K, EXTRA_NONE},            // 0
    {Format::NIBBLE, Lookup::PAIR, true, Zoom::ONE, WRAP_256K, EXTRA_NONE},             // 1
    {Format::NIBBLE, Lookup::PAL16_OR_PAIR, false, Zoom::ANY, WRAP_256K, EXTRA_NONE},   // 2
    {Format::NIBBLE, Lookup::PAL16, true, Zoom::ANY, WRAP_256K, EXTRA_NONE},            // 3
    {Format::NIBBLE, Lookup::PAL16_OR_PAIR, false, Zoom::TWO, WRAP_256K, EXTRA_NONE},   // 4
    {Format::NIBBLE, Lookup::PAL16, true, Zoom::TWO, WRAP_256K, EXTRA_NONE},            // 5
    {Format::WORD, Lookup::COLOURS, false, Zoom::ONE, WRAP_256K, EXTRA_RING},           // 6
    {Format::WORD, Lookup::COLOURS, true, Zoom::ONE, WRAP_256K, EXTRA_NONE},            // 7
    {Format::WORD, Lookup::COLOURS, false, Zoom::ANY, WRAP_256K, EXTRA_NONE},           // 8
    {Format::WORD, Lookup::COLOURS, true, Zoom::ANY, WRAP_256K, EXTRA_NONE},            // 9
    {Format::WORD, Lookup::COLOURS, false, Zoom::TWO, WRAP_256K, EXTRA_RING},           // 10
    {Format::WORD, Lookup::COLOURS, true, Zoom::TWO, WRAP_256K, EXTRA_NONE},            // 11
    {Format::WORD, Lookup::COLOURS, false, Zoom::ONE, WRAP_512K, EXTRA_NONE},           // 12
    {Format::WORD, Lookup::COLOURS, false, Zoom::ANY, WRAP_512K, EXTRA_NONE},           // 13
    {Format::BYTE, Lookup::PAL256, false, Zoom::ONE, WRAP_512K, EXTRA_NONE},            // 14
    {Format::BYTE, Lookup::PAL256, false, Zoom::TWO, WRAP_512K, EXTRA_NONE},            // 15
    {Format::BYTE, Lookup::PAL256, false, Zoom::ANY, WRAP_512K, EXTRA_NONE},            // 16
    {Format::NIBBLE, Lookup::BANDS, false, Zoom::TWO, WRAP_256K, EXTRA_BANDS},          // 17
    {Format::WORD, Lookup::COLOURS, false, Zoom::TWO, WRAP_256K, EXTRA_RING | EXTRA_SCAN},  // 18
    {Format::WORD, Lookup::COLOURS, true, Zoom::TWO, WRAP_256K, EXTRA_SCAN},            // 19
    {Format::WORD, Lookup::COLOURS, false, Zoom::ANY, WRAP_256K, EXTRA_SCAN},           // 20
    {Format::WORD, Lookup::COLOURS, true, Zoom::ANY, WRAP_256K, EXTRA_SCAN},            // 21
};

// The high-resolution tables differ from the normal ones in these slots.
struct HiresRow {
  int slot;
  SlotRow row;
};

constexpr HiresRow HIRES_SLOTS[] = {
    {0, {Format::NIBBLE, Lookup::PAIR, false, Zoom::ONE, WRAP_512K, EXTRA_DIRTY}},
    {1, {Format::NIBBLE, Lookup::PAIR, true, Zoom::ONE, WRAP_512K, EXTRA_DIRTY}},
    {10, {Format::WORD, Lookup::COLOURS, false, Zoom::TWO, WRAP_512K, EXTRA_DIRTY}},
    {12, {Format::WORD, Lookup::COLOURS, false, Zoom::ONE, WRAP_1M, EXTRA_DIRTY}},
    {14, {Format::BYTE, Lookup::PAL256, false, Zoom::ONE, WRAP_1M, EXTRA_DIRTY}},
    {17, {Format::RGB24, Lookup::CHANNELS, false, Zoom::ONE, WRAP_1M, EXTRA_DIRTY}},
};

// Everything a converter is compiled for.
struct Kind {
  int host;  // bytes per host pixel: 2, 3 or 4
  Format format;
  Lookup lookup;
  bool transparent;
  Zoom zoom;
  uint32_t wrap;
  uint8_t extra;
  int step;  // VRAM pixels per step; a smaller remainder is not drawn
};

// Each converter works through a line in steps of a fixed number of VRAM
// pixels; a remainder smaller than one step is not drawn.
constexpr int step_for(int host, const SlotRow& r) {
  if (host == 3)
    return (r.format == Format::WORD && r.zoom == Zoom::TWO && !(r.extra & EXTRA_SCAN)) ? 1 : 2;
  switch (r.format) {
    case Format::NIBBLE:
      return 8;
    case Format::BYTE:
      // The 32-bit host's 8-bit 1 x 1 converter draws a remainder of 2 or 3 as 2.
      if (r.zoom == Zoom::TWO || (host == 4 && r.zoom == Zoom::ONE)) return 2;
      return 4;
    default:
      return 2;
  }
}

constexpr Kind kind_for(int table, int slot) {
  const int host = table / 2 == 0 ? 2 : table / 2 == 1 ? 3 : 4;
  const bool hires = table % 2 == 1;
  SlotRow r = NORMAL_SLOTS[slot];
  if (hires) {
    for (const HiresRow& h : HIRES_SLOTS)
      if (h.slot == slot) r = h.row;
    // The 16-bit high-resolution blitters never call these two.
    if (host == 2 && (slot == SCANOUT_32K_1X1 || slot == SCANOUT_32K_FRONT_1X1))
      r.extra = EXTRA_NOTHING;
  }
  Lookup lookup = r.lookup;
  if (lookup == Lookup::PAL16_OR_PAIR) lookup = host == 2 ? Lookup::PAL16 : Lookup::PAIR;
  return Kind{host, r.format, lookup, r.transparent, r.zoom, r.wrap, r.extra, step_for(host, r)};
}

// ---------------------------------------------------------------------------
// Pixels.

template <int HOST>
inline void put_pixel(uint8_t* d, uint32_t colour) {
  if constexpr (HOST == 2) {
    const uint16_t v = static_cast<uint16_t>(colour);
    std::memcpy(d, &v, 2);
  } else if constexpr (HOST == 3) {
    std::memcpy(d, &colour, 3);  // a 24-bit pixel is the low three bytes
  } else {
    std::memcpy(d, &colour, 4);
  }
}

template <int HOST>
inline uint32_t get_pixel(const uint8_t* d) {
  uint32_t v = 0;
  std::memcpy(&v, d, HOST);
  return v;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The first value of entry i of a table whose entries are one 16-bit pixel
// (16-bit hosts, 16-colour palettes), one 32-bit value (16-bit hosts, other
// tables) or two 32-bit values (24/32-bit hosts).
template <int HOST, bool SHORT_ENTRY>
inline uint32_t entry(const uint8_t* table, uint32_t i) {
  if constexpr (HOST != 2) return load32(table + i * 8);
  else if constexpr (SHORT_ENTRY) return load16(table + i * 2);
  else return load32(table + i * 4);
}

// The band palettes of the host width, read instead of `lookup`.
template <int HOST>
inline const uint8_t* band_palettes() {
  if constexpr (HOST == 2) return reinterpret_cast<const uint8_t*>(video_chase_draw.w16);
  else return reinterpret_cast<const uint8_t*>(video_chase_draw.w32);
}

// Writes `zoom` host pixels of one colour, or skips them.
template <int HOST, Zoom Z>
inline uint8_t* emit(uint8_t* d, uint32_t colour, bool skip, uint32_t zoom) {
  if constexpr (Z == Zoom::ANY) {
    if (!skip)
      for (uint32_t i = 0; i < zoom; ++i) put_pixel<HOST>(d + i * HOST, colour);
    return d + zoom * HOST;
  } else {
    // Fixed zooms store the pixel that is there for a transparent one: the
    // same bytes, without a branch that guest pictures make unpredictable.
    constexpr uint32_t n = Z == Zoom::ONE ? 1 : 2;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t keep_mask = 0u - static_cast<uint32_t>(skip);
      const uint32_t keep = get_pixel<HOST>(d + i * HOST);
      put_pixel<HOST>(d + i * HOST, (colour & ~keep_mask) | (keep & keep_mask));
    }
    return d + n * HOST;
  }
}

// Bytes of one pair-table entry: two host pixels side by side.
template <int H>
constexpr int PAIR_BYTES = H == 2 ? 4 : 8;

// Eight 4-bit pixels (four VRAM bytes v) some of which are transparent:
// each host pixel is copied from its table entry, or from where it is for
// a transparent one, choosing the address instead of branching on pixels
// that guest pictures make unpredictable. The empty asm keeps the pixel
// moves single: merged into wider ones through vector registers they cost
// more than they save.
template <int H>
inline void nibble_group_front(uint32_t v, uint8_t* d, const uint8_t* table) {
  constexpr int P = PAIR_BYTES<H>;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const uint32_t b = (v >> (8 * k)) & 0xFF;
    const uint8_t* entry = table + b * P;
    uint8_t* at = d + k * P;
    const uint8_t* left = (b & 0x0F) ? entry : at;
    const uint8_t* right = (b & 0xF0) ? entry + P / 2 : at + H;
    uint32_t l = 0, r = 0;
    std::memcpy(&l, left, H);
    std::memcpy(&r, right, H);
    asm("" : "+r"(l), "+r"(r));
    std::memcpy(at, &l, H);
    std::memcpy(at + H, &r, H);
  }
}

// The 4-bit format at 1 x 1 on 16- and 32-bit hosts: a pair-table entry is
// the two host pixels as they lie on the surface, stored with one move. The
// transparent converter takes eight pixels (four VRAM bytes) at a time:
// all transparent, skipped; none transparent, stored as the opaque one does.
template <int H, bool TRANSPARENT>
inline uint8_t* nibble_pairs(const uint8_t* src, int bytes, uint8_t* d, const uint8_t* table) {
  constexpr int P = PAIR_BYTES<H>;
  int i = 0;
  if constexpr (TRANSPARENT) {
    for (; i + 4 <= bytes; i += 4, d += 4 * P) {
      const uint32_t v = load32(src + i);
      if (v == 0) continue;
      // Nonzero where some nibble of v is 0.
      const uint32_t z = (v - 0x11111111u) & ~v & 0x88888888u;
      if (z == 0) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) std::memcpy(d + k * P, table + ((v >> (8 * k)) & 0xFF) * P, P);
      } else {
        // A copy of v the compiler cannot see through: otherwise it works
        // out this path's table addresses ahead of the test, and the whole
        // groups pay for keeping them.
        uint32_t w = v;
        asm("" : "+r"(w));
        nibble_group_front<H>(w, d, table);
      }
    }
  }
  for (; i < bytes; ++i, d += P) {
    const uint32_t b = src[i];
    if (!TRANSPARENT) {
      std::memcpy(d, table + b * P, P);
    } else {
      if (b & 0x0F) std::memcpy(d, table + b * P, H);
      if (b & 0xF0) std::memcpy(d + H, table + b * P + P / 2, H);
    }
  }
  return d;
}

// The single-entry form of a window of the 32768-colour table (E bytes a
// doubled entry; entries of H bytes), or null for any other table.
template <int H>
const uint8_t* single_entries(const uint8_t* table) {
  constexpr uint32_t E = H == 2 ? 4 : 8;
  const auto* base = reinterpret_cast<const uint8_t*>(H == 2 ? static_cast<const void*>(video_color_table.w16)
                                                             : static_cast<const void*>(video_color_table.w32));
  if (!base || table < base || table >= base + VIDEO_COLOR_TABLE_ENTRIES * E) return nullptr;
  const uint32_t first = static_cast<uint32_t>(table - base) / E;
  if constexpr (H == 2) return reinterpret_cast<const uint8_t*>(video_color_single.w16 + first);
  else return reinterpret_cast<const uint8_t*>(video_color_single.w32 + first);
}

// Two 16-bit VRAM pixels (a 32-bit load) stored with one move at 1 x 1 on
// 16- and 32-bit hosts. E is the table's bytes per entry: the single-entry
// table's (2 or 4) or the doubled table's.
template <int H, int E>
inline void store_two(uint8_t* d, uint32_t two, const uint8_t* table) {
  const uint32_t a = two & 0xFFFF, b = two >> 16;
  if constexpr (H == 2) {
    const uint32_t pair = (load16(table + a * E)) | load16(table + b * E) << 16;
    std::memcpy(d, &pair, 4);
  } else {
    std::memcpy(d, table + a * E, 4);
    std::memcpy(d + 4, table + b * E, 4);
  }
}

// Transparent pixels (bit 15 set) keep what is there: a pair with one of
// each chooses where each pixel goes instead of branching on it, which
// guest pictures make unpredictable (a transparent one goes to a sink).
template <int H, int E>
inline void store_two_front(uint8_t* d, uint32_t two, const uint8_t* table) {
  uint8_t sink[H];
  const uint32_t a = two & 0xFFFF, b = two >> 16;
  uint8_t* to_a = (a & 0x8000) ? sink : d;
  uint8_t* to_b = (b & 0x8000) ? sink : d + H;
  asm("" : "+r"(to_a), "+r"(to_b));
  std::memcpy(to_a, table + (a & 0x7FFF) * E, H);
  std::memcpy(to_b, table + (b & 0x7FFF) * E, H);
}

// The 16-bit format at 1 x 1 on 16- and 32-bit hosts. The transparent
// converter takes eight pixels (four loads) at a time: all transparent,
// skipped with one test of the four loads; otherwise pair by pair, a pair
// without a transparent pixel stored as the opaque converter does. Each
// pair is read again where it is stored: four words kept in registers for
// the group do not fit a 32-bit processor's and go through the stack.
template <int H, bool TRANSPARENT, int E>
inline uint8_t* words_one(const uint8_t* src, int count, uint8_t* d, const uint8_t* table) {
  int i = 0;
  if constexpr (TRANSPARENT) {
    constexpr uint32_t MARKS = 0x80008000u;
    for (; i + 8 <= count; i += 8, d += 8 * H) {
      const uint8_t* s = src + i * 2;
      if ((load32(s) & load32(s + 4) & load32(s + 8) & load32(s + 12) & MARKS) == MARKS) continue;
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const uint32_t two = load32(s + 4 * k);
        if (!(two & MARKS)) store_two<H, E>(d + k * 2 * H, two, table);
        else store_two_front<H, E>(d + k * 2 * H, two, table);
      }
    }
  }
  for (; i + 2 <= count; i += 2, d += 2 * H) {
    const uint32_t two = load32(src + i * 2);
    if (TRANSPARENT) store_two_front<H, E>(d, two, table);
    else store_two<H, E>(d, two, table);
  }
  return d;
}

// The 8-bit format at 1 x 1 on 16- and 32-bit hosts: four VRAM pixels per
// load, stored two host pixels at a time.
template <int H>
inline uint8_t* bytes_one(const uint8_t* src, int count, uint8_t* d, const uint8_t* table) {
  constexpr int E = H == 2 ? 4 : 8;  // a 32-bit value, or a double pixel
  int i = 0;
  for (; i + 4 <= count; i += 4, d += 4 * H) {
    const uint32_t four = load32(src + i);
    for (int k = 0; k < 4; k += 2) {
      const uint32_t a = (four >> (8 * k)) & 0xFF, b = (four >> (8 * k + 8)) & 0xFF;
      if constexpr (H == 2) {
        const uint32_t pair = load16(table + a * E) | load16(table + b * E) << 16;
        std::memcpy(d + k * H, &pair, 4);
      } else {
        std::memcpy(d + k * H, table + a * E, 4);
        std::memcpy(d + k * H + 4, table + b * E, 4);
      }
    }
  }
  for (; i < count; ++i, d += H) std::memcpy(d, table + src[i] * E, H);
  return d;
}

// Converts `count` VRAM pixels from src (count is even for the 4-bit format).
template <Kind K>
inline uint8_t* convert_run(const uint8_t* src, int count, uint8_t* d, const uint8_t* table,
                            uint32_t zoom) {
  constexpr int H = K.host;
  if constexpr (K.format == Format::NIBBLE && K.lookup == Lookup::PAIR && K.zoom == Zoom::ONE && H != 3) {
    return nibble_pairs<H, K.transparent>(src, count / 2, d, table);
  } else if constexpr (K.format == Format::WORD && K.zoom == Zoom::ONE && H != 3) {
    // An odd count (a ring split) ends with one pixel the general way.
    const uint8_t* single = single_entries<H>(table);
    uint8_t* end = single ? words_one<H, K.transparent, H>(src, count & ~1, d, single)
                          : words_one<H, K.transparent, H == 2 ? 4 : 8>(src, count & ~1, d, table);
    if (count & 1) {
      const uint32_t w = load16(src + (count - 1) * 2);
      end = emit<H, K.zoom>(end, entry<H, false>(table, w), K.transparent && (w & 0x8000), zoom);
    }
    return end;
  } else if constexpr (K.format == Format::BYTE && K.zoom == Zoom::ONE && H != 3) {
    return bytes_one<H>(src, count, d, table);
  } else if constexpr (K.format == Format::NIBBLE) {
    for (int i = 0; i < count / 2; ++i) {
      const uint32_t v = src[i];
      uint32_t left, right;
      if constexpr (K.lookup == Lookup::PAIR) {
        if constexpr (H == 2) {
          const uint32_t pair = load32(table + v * 4);
          left = pair & 0xFFFF;
          right = pair >> 16;
        } else {
          left = load32(table + v * 8);
          right = load32(table + v * 8 + 4);
        }
      } else {
        left = entry<H, true>(table, v & 15);
        right = entry<H, true>(table, v >> 4);
      }
      d = emit<H, K.zoom>(d, left, K.transparent && (v & 0x0F) == 0, zoom);
      d = emit<H, K.zoom>(d, right, K.transparent && (v & 0xF0) == 0, zoom);
    }
  } else if constexpr (K.format == Format::BYTE) {
    for (int i = 0; i < count; ++i) d = emit<H, K.zoom>(d, entry<H, false>(table, src[i]), false, zoom);
  } else if constexpr (K.format == Format::WORD) {
    for (int i = 0; i < count; ++i) {
      const uint32_t w = load16(src + i * 2);
      d = emit<H, K.zoom>(d, entry<H, false>(table, w), K.transparent && (w & 0x8000), zoom);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = src + i * 3;
      uint32_t c = video_channel_tables[CHANNEL_RED][p[0]] | video_channel_tables[CHANNEL_GREEN][p[1]] |
                   video_channel_tables[CHANNEL_BLUE][p[2]];
      if constexpr (H == 2) c >>= 16;
      d = emit<H, K.zoom>(d, c, false, zoom);
    }
  }
  return d;
}

// Band palettes change with the number of VRAM lines left to draw, tested
// before every line but the first: band 1 from 142 lines left, band 2 from
// 100 left once band 1 was reached. So a picture of up to 142 lines keeps
// band 0 throughout.
constexpr int BAND_1_LINES_LEFT = 142;
constexpr int BAND_2_LINES_LEFT = 100;
constexpr uint32_t BAND_ENTRIES = 16;

// The two-layer 32768-colour modes keep each line in a block of 1024 bytes
// and wrap the picture within it: the split is found from the first line's
// pixel position in its block.
constexpr uint32_t RING_BLOCK = 1024;
constexpr uint32_t RING_PIXEL_MASK = 0x3FE;
constexpr uint32_t DIRTY_LINE_MASK = VRAM_DIRTY_LINE_COUNT - 1;

template <Kind K>
void convert() {
  if constexpr (K.extra & EXTRA_NOTHING) {
    return;
  } else {
    const ScanoutParams& p = scanout_params;
    const uint32_t zoom_h = K.zoom == Zoom::ONE ? 1 : K.zoom == Zoom::TWO ? 2 : (p.zoom_h & 0xFF);
    const uint32_t zoom_v = K.zoom == Zoom::ONE ? 1 : K.zoom == Zoom::TWO ? 2 : (p.zoom_v & 0xFF);
    const int pixels = p.pixels > 0 ? p.pixels - p.pixels % K.step : 0;
    if (p.lines <= 0 || pixels <= 0 || zoom_h == 0 || zoom_v == 0) return;

    const uint8_t* table = static_cast<const uint8_t*>(p.lookup);
    if constexpr (K.lookup == Lookup::BANDS) table = band_palettes<K.host>();
    const uint32_t band_bytes = BAND_ENTRIES * (K.host == 2 ? 2 : 8);
    const uint32_t row_bytes = static_cast<uint32_t>(pixels) * zoom_h * K.host;

    uint32_t offset = p.start & K.wrap;
    // The ring: pixels from `first` on come from the start of the block.
    const int first = (K.extra & EXTRA_RING)
                          ? static_cast<int>((RING_BLOCK - (offset & RING_PIXEL_MASK)) / 2)
                          : pixels;
    uint32_t block = offset & (K.wrap & ~(RING_BLOCK - 1));

    uint8_t* row = p.dest;
    uint32_t out_line = 0;
    int band = 0;
    for (int line = 0; line < p.lines; ++line) {
      if constexpr (K.extra & EXTRA_BANDS) {
        const int left = p.lines - line;
        if (line > 0 && band == 0 && left == BAND_1_LINES_LEFT) band = 1;
        else if (band == 1 && left == BAND_2_LINES_LEFT) band = 2;
      }
      bool draw_line = true;
      if constexpr (K.extra & EXTRA_DIRTY)
        draw_line = (vram_dirty_lines[(line & DIRTY_LINE_MASK) >> 5] >> (line & 31)) & 1;

      const uint8_t* src = p.vram + offset;
      const uint8_t* drawn = nullptr;  // a copy of this VRAM line already drawn
      for (uint32_t r = 0; r < zoom_v; ++r, ++out_line, row += p.pitch) {
        if ((K.extra & EXTRA_SCAN) && (out_line & 1)) continue;
        if (!draw_line) continue;
        if (!K.transparent && drawn) {
          std::memmove(row, drawn, row_bytes);
          continue;
        }
        const uint8_t* t = table + band * band_bytes;
        if (first >= pixels) {
          convert_run<K>(src, pixels, row, t, zoom_h);
        } else {
          uint8_t* d = convert_run<K>(src, first, row, t, zoom_h);
          convert_run<K>(p.vram + block, pixels - first, d, t, zoom_h);
        }
        drawn = row;
      }
      offset = (offset + p.stride) & K.wrap;
      block = (block + p.stride) & K.wrap;
    }
  }
}

template <int TABLE, std::size_t... SLOT>
constexpr LayerScanoutTables make_table(std::index_sequence<SLOT...>) {
  return {{&convert<kind_for(TABLE, static_cast<int>(SLOT))>...}};
}

}  // namespace

const LayerScanoutTables scanout_tables[SCANOUT_TABLE_COUNT] = {
    make_table<SCANOUT_TABLE_16>(std::make_index_sequence<SCANOUT_SLOT_COUNT>()),
    make_table<SCANOUT_TABLE_16_HIRES>(std::make_index_sequence<SCANOUT_SLOT_COUNT>()),
    make_table<SCANOUT_TABLE_24>(std::make_index_sequence<SCANOUT_SLOT_COUNT>()),
    make_table<SCANOUT_TABLE_24_HIRES>(std::make_index_sequence<SCANOUT_SLOT_COUNT>()),
    make_table<SCANOUT_TABLE_32>(std::make_index_sequence<SCANOUT_SLOT_COUNT>()),
    make_table<SCANOUT_TABLE_32_HIRES>(std::make_index_sequence<SCANOUT_SLOT_COUNT>()),
};

int32_t scanout_table_bytes(const LayerScanoutTables* table) {
  for (int t = 0; t < SCANOUT_TABLE_COUNT; ++t) {
    if (table == &scanout_tables[t]) return t / 2 == 0 ? 2 : t / 2 == 1 ? 3 : 4;
  }
  return 0;
}

const LayerScanoutTables* scanout_table_for(int32_t host_bytes_per_pixel, bool high_resolution) {
  const int width = host_bytes_per_pixel == 3 ? SCANOUT_TABLE_24
                    : host_bytes_per_pixel == 4 ? SCANOUT_TABLE_32
                                                : SCANOUT_TABLE_16;
  return &scanout_tables[width + (high_resolution ? 1 : 0)];
}
