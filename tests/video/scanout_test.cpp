/*
 * Checks the scanout converters, which turn lines of guest VRAM into host pixels, in two ways.
 * First, a slow converter written from a description of each slot runs on random input beside the
 * real one, and the two surfaces must agree byte for byte. Second, small hand-made pictures with
 * readable colours pin down single rules such as wrapping, rings, bands, scan lines and dirty
 * bits. Converters take no arguments: they read the global scanout_params, along with the dirty
 * lines, band palettes and channel tables, so these must be filled before a slot is called.
 */
#include "video/scanout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "video/palette.h"
#include "video/video.h"

namespace scanout_test {
namespace {

// ---------------------------------------------------------------------------
// A slow reference: one pixel at a time, straight from the slot descriptions.

enum class RefFormat { NIBBLE, BYTE, WORD, RGB24 };
// Where a colour comes from: PAIR is indexed by a whole VRAM byte and holds two colours, PAL16,
// PAL256 and COLOURS are indexed by one pixel, BANDS picks one of three 16-colour palettes by
// line, and CHANNELS combines one table per colour channel.
enum class RefTable { PAIR, PAL16, PAL256, COLOURS, BANDS, CHANNELS };

struct RefSlot {
  RefFormat format = RefFormat::WORD;
  RefTable table = RefTable::COLOURS;
  bool transparent = false;
  int zoom = 1;  // 1, 2, or 0 for the general zoom
  // Mask for line start offsets, always one less than a power of two: 0x3FFFF is a 256 KB view,
  // 0x7FFFF 512 KB and 0xFFFFF 1 MB.
  uint32_t wrap = 0x3FFFF;
  // When set, a line that reaches the end of its 1024-byte block goes on at the start of the same
  // block.
  bool ring = false;
  int scan = 0;   // 1: first line of each VRAM line; 2: every second line of the call
  int dirty = 0;  // 1: bit of the destination line; 2: bit of the VRAM line
  bool bands = false;
  bool nothing = false;
};

// Tables come in pairs per host width, the even one normal and the odd one high resolution: 0 and
// 1 are 16-bit, 2 and 3 are 24-bit, 4 and 5 are 32-bit.
int host_bytes(int table) { return table < 2 ? 2 : table < 4 ? 3 : 4; }
bool hires(int table) { return table % 2 == 1; }

// Gives the normal description first and then lets high-resolution tables replace single slots.
// Each braced assignment resets the fields it leaves out to their defaults, so ring, scan, dirty
// and bands must be set after it, never before.
RefSlot ref_slot(int table, int slot) {
  const int host = host_bytes(table);
  RefSlot s;
  // At 16-bit hosts the opaque zoomed 16-colour slots use the plain palette; the wider hosts keep
  // the pair table there.
  const bool quad = host == 2;
  switch (slot) {
    case 0: s = {RefFormat::NIBBLE, RefTable::PAIR, false, 1}; break;
    case 1: s = {RefFormat::NIBBLE, RefTable::PAIR, true, 1}; break;
    case 2: s = {RefFormat::NIBBLE, quad ? RefTable::PAL16 : RefTable::PAIR, false, 0}; break;
    case 3: s = {RefFormat::NIBBLE, RefTable::PAL16, true, 0}; break;
    case 4: s = {RefFormat::NIBBLE, quad ? RefTable::PAL16 : RefTable::PAIR, false, 2}; break;
    case 5: s = {RefFormat::NIBBLE, RefTable::PAL16, true, 2}; break;
    case 6: s = {RefFormat::WORD, RefTable::COLOURS, false, 1}; s.ring = true; break;
    case 7: s = {RefFormat::WORD, RefTable::COLOURS, true, 1}; break;
    case 8: s = {RefFormat::WORD, RefTable::COLOURS, false, 0}; break;
    case 9: s = {RefFormat::WORD, RefTable::COLOURS, true, 0}; break;
    case 10: s = {RefFormat::WORD, RefTable::COLOURS, false, 2}; s.ring = true; break;
    case 11: s = {RefFormat::WORD, RefTable::COLOURS, true, 2}; break;
    case 12: s = {RefFormat::WORD, RefTable::COLOURS, false, 1, 0x7FFFF}; break;
    case 13: s = {RefFormat::WORD, RefTable::COLOURS, false, 0, 0x7FFFF}; break;
    case 14: s = {RefFormat::BYTE, RefTable::PAL256, false, 1, 0x7FFFF}; break;
    case 15: s = {RefFormat::BYTE, RefTable::PAL256, false, 2, 0x7FFFF}; break;
    case 16: s = {RefFormat::BYTE, RefTable::PAL256, false, 0, 0x7FFFF}; break;
    case 17: s = {RefFormat::NIBBLE, RefTable::BANDS, false, 2}; s.bands = true; break;
    case 18: s = {RefFormat::WORD, RefTable::COLOURS, false, 2}; s.ring = true; s.scan = 1; break;
    case 19: s = {RefFormat::WORD, RefTable::COLOURS, true, 2}; s.scan = 1; break;
    case 20: s = {RefFormat::WORD, RefTable::COLOURS, false, 0}; s.scan = 2; break;
    case 21: s = {RefFormat::WORD, RefTable::COLOURS, true, 0}; s.scan = 2; break;
  }
  // Slots not named here behave the same as in the normal table of that host.
  if (hires(table)) {
    switch (slot) {
      case 0: s = {RefFormat::NIBBLE, RefTable::PAIR, false, 1, 0x7FFFF}; s.dirty = 1; break;
      case 1: s = {RefFormat::NIBBLE, RefTable::PAIR, true, 1, 0x7FFFF}; s.dirty = 1; break;
      case 6:
      // Empty at 16-bit hosts only; the 24 and 32-bit high-resolution tables keep the normal 1x1
      // converters here.
      case 7: s.nothing = host == 2; break;
      case 10: s = {RefFormat::WORD, RefTable::COLOURS, false, 2, 0x7FFFF}; s.dirty = 2; break;
      case 12: s = {RefFormat::WORD, RefTable::COLOURS, false, 1, 0xFFFFF}; s.dirty = 1; break;
      case 14: s = {RefFormat::BYTE, RefTable::PAL256, false, 1, 0xFFFFF}; s.dirty = 1; break;
      case 17: s = {RefFormat::RGB24, RefTable::CHANNELS, false, 1, 0xFFFFF}; s.dirty = 1; break;
    }
  }
  return s;
}

// VRAM pixels drawn of a line of `pixels`.
int ref_drawn(int table, int slot, const RefSlot& s, int pixels) {
  // Converters work in groups of pixels and drop an incomplete group at the end of a line. With 15
  // pixels, a 16-colour slot on a 32-bit host draws 8 and a word slot draws 14.
  if (pixels <= 0) return 0;
  const int host = host_bytes(table);
  int step;
  if (host == 3) {
    // On 24-bit hosts pairs are the rule, but the doubled word slots go pixel by pixel.
    step = (slot == 10 || slot == 11) ? 1 : 2;
  } else if (s.format == RefFormat::NIBBLE) {
    step = 8;
  } else if (s.format == RefFormat::BYTE) {
    step = s.zoom == 2 ? 2 : 4;
    // This one converter still draws a half group: 7 pixels give 4 + 2 = 6, while 5 give only 4.
    if (host == 4 && s.zoom == 1 && pixels % 4 >= 2) return pixels / 4 * 4 + 2;
  } else {
    step = 2;
  }
  return pixels - pixels % step;
}

// Reads byte by byte, low byte first, so that odd addresses are fine.
uint32_t rd16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t rd32(const uint8_t* p) { return rd16(p) | rd16(p + 2) << 16; }

bool dirty_bit(uint32_t n) { return (vram_dirty_lines[n / 32] >> (n % 32)) & 1; }

int band_of(int line, int lines) {
  if (lines < 143) return 0;
  if (line <= lines - 143) return 0;
  if (line <= lines - 101) return 1;
  return 2;
}

// Converts one call pixel by pixel with no shortcuts. For each VRAM line and each of its zoomed
// copies it decides whether that destination line is drawn, then fetches, looks up and stores the
// colour. It takes its parameters as an argument but reads dirty lines, band palettes and channel
// tables from the same globals as the real converters.
void reference_convert(int table, int slot, const ScanoutParams& p) {
  const RefSlot s = ref_slot(table, slot);
  const int host = host_bytes(table);
  if (s.nothing) return;
  // A general zoom uses the low byte only: 0x103 zooms by 3, and 0x100 counts as 0 and draws
  // nothing.
  const uint32_t zh = s.zoom ? s.zoom : (p.zoom_h & 0xFF);
  const uint32_t zv = s.zoom ? s.zoom : (p.zoom_v & 0xFF);
  const int n = ref_drawn(table, slot, s, p.pixels);
  if (p.lines <= 0 || zh == 0 || zv == 0 || n == 0) return;
  const uint8_t* lut = static_cast<const uint8_t*>(p.lookup);
  const uint8_t* bands = reinterpret_cast<const uint8_t*>(host == 2 ? static_cast<const void*>(video_chase_draw.w16) : static_cast<const void*>(video_chase_draw.w32));
  const uint32_t off0 = p.start & s.wrap;
  // Pixels left before the end of the 1024-byte block. A start at byte 0x3F8 leaves 8 bytes, so 4
  // pixels come from there and the fifth is the block's first.
  const int split = static_cast<int>(1024 - (off0 & 0x3FE)) / 2;
  const uint32_t block0 = off0 & ~0x3FFu & s.wrap;
  for (int l = 0; l < p.lines; ++l) {
    // Wrapping happens where a line starts, not within it, so a line near the end of the view
    // reads on past it. Because the mask covers low bits only, a stride of 0x3FC00 in a 256 KB
    // view acts as a step of -1024.
    const uint32_t off = (off0 + l * p.stride) & s.wrap;
    const uint32_t block = (block0 + l * p.stride) & s.wrap;
    for (uint32_t rep = 0; rep < zv; ++rep) {
      // Number of the destination line within the call. Skipped lines still count, so the ones
      // drawn keep their places.
      const uint32_t k = l * zv + rep;
      if (s.scan == 1 && rep != 0) continue;
      // Goes by the destination line and not by the copy: at zoom 3 the second VRAM line has rows
      // 3 to 5 and only row 4 is drawn.
      if (s.scan == 2 && (k & 1)) continue;
      if (s.dirty == 1 && !dirty_bit(k)) continue;
      // One bit here governs all zoomed copies of a VRAM line, unlike the test above, which takes
      // a bit per destination line.
      if (s.dirty == 2 && !dirty_bit(l)) continue;
      uint8_t* row = p.dest + static_cast<int32_t>(k) * p.pitch;
      for (int j = 0; j < n; ++j) {
        uint32_t colour = 0;
        bool clear = false;
        if (s.format == RefFormat::NIBBLE) {
          // The low nibble is the left pixel: byte 0x21 gives 1 and then 2.
          const uint32_t byte = p.vram[off + j / 2];
          const uint32_t nib = (j & 1) ? byte >> 4 : byte & 15;
          clear = s.transparent && nib == 0;
          // An entry holds the left colour followed by the right one, 2 bytes each at 16-bit hosts
          // and 4 bytes each otherwise.
          if (s.table == RefTable::PAIR)
            colour = host == 2 ? rd16(lut + byte * 4 + (j & 1) * 2) : rd32(lut + byte * 8 + (j & 1) * 4);
          else {
            const uint8_t* pal = s.table == RefTable::BANDS
                                     ? bands + band_of(l, p.lines) * 16 * (host == 2 ? 2 : 8)
                                     : lut;
            // Palette entries are 2 bytes at 16-bit hosts. Elsewhere they are 8 bytes, and the
            // first 4 are read.
            colour = host == 2 ? rd16(pal + nib * 2) : rd32(pal + nib * 8);
          }
        } else if (s.format == RefFormat::BYTE) {
          const uint32_t v = p.vram[off + j];
          colour = host == 2 ? rd32(lut + v * 4) & 0xFFFF : rd32(lut + v * 8);
        } else if (s.format == RefFormat::WORD) {
          // Past the split the offset restarts from the line's block, which moves down by the
          // stride just as the line start does.
          const uint32_t at = (s.ring && j >= split) ? block + 2 * (j - split) : off + 2 * j;
          const uint32_t w = rd16(p.vram + at);
          // The top bit makes a pixel transparent in front slots only; in opaque ones it is part
          // of the index.
          clear = s.transparent && (w & 0x8000);
          colour = host == 2 ? rd32(lut + w * 4) & 0xFFFF : rd32(lut + w * 8);
        } else {
          const uint8_t* px = p.vram + off + 3 * j;
          colour = video_channel_tables[CHANNEL_RED][px[0]] | video_channel_tables[CHANNEL_GREEN][px[1]] |
                   video_channel_tables[CHANNEL_BLUE][px[2]];
          // For 16-bit hosts the channel tables hold the colour in their upper half.
          if (host == 2) colour >>= 16;
        }
        // A transparent pixel leaves the destination as it was, so whatever lies behind it stays.
        if (clear) continue;
        for (uint32_t x = 0; x < zh; ++x)
          for (int b = 0; b < host; ++b) row[(j * zh + x) * host + b] = static_cast<uint8_t>(colour >> (8 * b));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fixtures.

constexpr uint32_t VRAM_BYTES = 0x120000;     // a 1 MB view and the lines read past it
// 65536 colours at 8 bytes an entry. The smaller tables fit inside, so one buffer serves all
// slots.
constexpr uint32_t TABLE_BYTES = 65536 * 8;   // the largest colour table
constexpr uint32_t GUARD = 64;

// Random VRAM and tables from a fixed seed, so a failure comes back on the next run. Adding or
// removing a draw changes all the cases after it.
struct Rig {
  std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM_BYTES);
  std::vector<uint8_t> lut = std::vector<uint8_t>(TABLE_BYTES);
  std::mt19937 rng{12345};

  // Gives 0 to bound - 1; the bound must not be 0.
  uint32_t next(uint32_t bound) { return static_cast<uint32_t>(rng() % bound); }
  void fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
  }
  void randomise_tables() {
    fill(vram.data(), vram.size());
    fill(lut.data(), lut.size());
    fill(reinterpret_cast<uint8_t*>(&video_chase_draw), sizeof video_chase_draw);
    fill(reinterpret_cast<uint8_t*>(video_channel_tables), sizeof video_channel_tables);
  }
};

// A destination surface with a guard band on every side.
struct Surface {
  std::vector<uint8_t> bytes;
  int32_t pitch;
  uint32_t rows;
  // Worked out from the object's own bytes, so a copied surface has its own origin and p.dest must
  // be set anew for each copy.
  uint8_t* origin() { return bytes.data() + GUARD; }
  // The size uses the parameters and not the members, since bytes is declared, and so built,
  // before pitch and rows.
  Surface(int32_t pitch_, uint32_t rows_) : bytes(GUARD * 2 + pitch_ * rows_), pitch(pitch_), rows(rows_) {}
};

// The offset from the origin of the first byte that differs, or -1.
int64_t first_difference(const Surface& a, const Surface& b) {
  for (size_t i = 0; i < a.bytes.size(); ++i)
    if (a.bytes[i] != b.bytes[i]) return static_cast<int64_t>(i) - GUARD;
  return -1;
}

// Whatever the converter needs must already be in scanout_params.
void call_slot(int table, int slot) { scanout_tables[table].slot[slot](); }

// Bytes outside the rectangle of width x height from the origin match `before`.
void expect_outside_untouched(const Surface& before, const Surface& after, uint32_t width,
                              uint32_t height, const char* what) {
  // The rest of each line between width and pitch counts as outside too, as do the guards. It
  // stops at the first changed byte, so that one stray write does not flood the output.
  for (size_t i = 0; i < after.bytes.size(); ++i) {
    const int64_t rel = static_cast<int64_t>(i) - GUARD;
    const bool inside = rel >= 0 && rel / after.pitch < height && rel % after.pitch < width;
    if (!inside && before.bytes[i] != after.bytes[i]) {
      ADD_FAILURE() << what << ": byte " << rel << " outside the rectangle changed";
      return;
    }
  }
}

// In the order of the table numbers, which host_bytes and hires also rely on.
const char* const TABLE_NAMES[] = {"16", "16 hires", "24", "24 hires", "32", "32 hires"};

// Runs 24 random calls for each slot of each table. Parameters are steered towards edges: starts
// near the wrap or the end of a ring, strides that go backwards, pixel counts that leave
// incomplete groups, and empty calls.
TEST(ScanoutTest, EverySlotMatchesTheReference) {
  Rig rig;
  rig.randomise_tables();
  for (int table = 0; table < SCANOUT_TABLE_COUNT; ++table) {
    const int host = host_bytes(table);
    for (int slot = 0; slot < SCANOUT_SLOT_COUNT; ++slot) {
      const RefSlot s = ref_slot(table, slot);
      for (int trial = 0; trial < 24; ++trial) {
        ScanoutParams p{};
        const uint32_t wrap = s.wrap;
        switch (rig.next(5)) {
          case 0: p.start = wrap - rig.next(64); break;                 // near the wrap
          // Starts in the last 16 bytes of a block, so at most 8 pixels come before the split.
          case 1: p.start = (rig.next(64) << 10) | (0x3F0 + rig.next(16)); break;  // ring split
          case 2: p.start = static_cast<uint32_t>(rig.rng()); break;    // bits above the wrap
          default: p.start = rig.next(wrap + 1); break;
        }
        switch (rig.next(4)) {
          case 0: p.stride = 1024; break;
          // Steps back by 1 to 3 KB once the offset is masked.
          case 1: p.stride = wrap + 1 - 1024 * (1 + rig.next(3)); break;  // wraps backwards
          default: p.stride = rig.next(4096); break;
        }
        // From -2 to 41, so negative, zero and incomplete counts all come up.
        p.pixels = static_cast<int32_t>(rig.next(44)) - 2;
        p.lines = static_cast<int32_t>(rig.next(7));
        // 138 to 151 lines lie on both sides of the 143 at which the bands begin.
        if (s.bands && trial % 4 == 0) p.lines = 138 + static_cast<int32_t>(rig.next(14));
        // Every fifth trial sets a bit above the low byte, which must not alter the zoom.
        p.zoom_h = 1 + rig.next(4) + (trial % 5 == 0 ? 0x100 : 0);
        p.zoom_v = 1 + rig.next(4) + (trial % 7 == 0 ? 0x300 : 0);
        if (trial == 3) p.zoom_h = 0;
        const uint32_t zh = s.zoom ? s.zoom : p.zoom_h & 0xFF;
        const uint32_t zv = s.zoom ? s.zoom : p.zoom_v & 0xFF;
        const uint32_t width = (p.pixels > 0 ? p.pixels : 0) * zh * host;
        // Padding of some whole pixels and 0 to 3 odd bytes gives pitches that are not a multiple
        // of the pixel size.
        p.pitch = static_cast<int32_t>(width + rig.next(3) * host + rig.next(4));
        // The check for stray writes divides by the pitch, so an empty width must not leave it at
        // 0.
        if (p.pitch == 0) p.pitch = 4;
        const uint32_t height = (p.lines > 0 ? p.lines : 0) * zv;
        for (int w = 0; w < 16; ++w) vram_dirty_lines[w] = static_cast<uint32_t>(rig.rng());
        p.vram = rig.vram.data();
        p.lookup = rig.lut.data();

        // One line more than the call may draw, which catches a converter that runs a line too
        // far.
        Surface before(p.pitch, height + 1);
        // Random contents show both a wrong write and a transparent pixel that was written after
        // all.
        rig.fill(before.bytes.data(), before.bytes.size());
        Surface want = before;
        Surface got = before;

        p.dest = want.origin();
        reference_convert(table, slot, p);
        p.dest = got.origin();
        scanout_params = p;
        call_slot(table, slot);

        SCOPED_TRACE(testing::Message() << "table " << TABLE_NAMES[table] << " slot " << slot
                                        << " start " << std::hex << p.start << " stride " << p.stride
                                        << std::dec << " pixels " << p.pixels << " lines " << p.lines
                                        << " zoom " << zh << "x" << zv << " pitch " << p.pitch);
        ASSERT_EQ(first_difference(got, want), -1);
        // The match with the reference does not cover a rule broken by both, so the bounds are
        // checked separately against the original bytes.
        expect_outside_untouched(before, got, width, height, "converter");
      }
    }
  }
}

// The reference itself draws something for every slot but the two empty ones.
TEST(ScanoutTest, ReferenceDrawsInEverySlot) {
  Rig rig;
  rig.randomise_tables();
  for (auto& w : vram_dirty_lines) w = 0xFFFFFFFF;
  for (int table = 0; table < SCANOUT_TABLE_COUNT; ++table)
    for (int slot = 0; slot < SCANOUT_SLOT_COUNT; ++slot) {
      ScanoutParams p{};
      p.vram = rig.vram.data();
      p.lookup = rig.lut.data();
      // A multiple of every group size, so no slot drops the line as incomplete.
      p.pixels = 16;
      p.lines = 2;
      p.zoom_h = p.zoom_v = 1;
      p.stride = 1024;
      // Room for 16 pixels doubled at 4 bytes each, the widest output here; the 4 rows below are 2
      // lines doubled.
      p.pitch = 16 * 2 * 4;
      Surface s(p.pitch, 4);
      p.dest = s.origin();
      const std::vector<uint8_t> zero = s.bytes;
      reference_convert(table, slot, p);
      const bool empty = host_bytes(table) == 2 && hires(table) && (slot == 6 || slot == 7);
      EXPECT_EQ(s.bytes == zero, empty) << TABLE_NAMES[table] << " slot " << slot;
    }
}

// ---------------------------------------------------------------------------
// Goldens with readable tables: colour of index i is COLOUR_BASE + i.

constexpr uint32_t COLOUR_BASE = 0x100;

// Fills a table of `entries` for the host: 16-bit hosts short (u16) or long
// (u32) entries, 24/32-bit hosts doubled u32 entries.
std::vector<uint8_t> make_table(int host, uint32_t entries, bool short_entry) {
  // The doubled entries repeat the colour: at 16-bit hosts index 5 gives 0x01050105.
  const uint32_t size = host == 2 ? (short_entry ? 2 : 4) : 8;
  std::vector<uint8_t> t(entries * size);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t c = COLOUR_BASE + i;
    if (host == 2 && short_entry) std::memcpy(&t[i * 2], &c, 2);
    else if (host == 2) { const uint32_t v = c | c << 16; std::memcpy(&t[i * 4], &v, 4); }
    else { std::memcpy(&t[i * 8], &c, 4); std::memcpy(&t[i * 8 + 4], &c, 4); }
  }
  return t;
}

// The byte-pair table from the 16-colour colours COLOUR_BASE + nibble.
std::vector<uint8_t> make_pair_table(int host) {
  // Byte 0x21 holds colour 0x101 first and 0x102 second, which at 16-bit hosts makes the entry
  // 0x01020101.
  std::vector<uint8_t> t(256 * (host == 2 ? 4 : 8));
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t lo = COLOUR_BASE + (v & 15), hi = COLOUR_BASE + (v >> 4);
    if (host == 2) { const uint32_t e = lo | hi << 16; std::memcpy(&t[v * 4], &e, 4); }
    else { std::memcpy(&t[v * 8], &lo, 4); std::memcpy(&t[v * 8 + 4], &hi, 4); }
  }
  return t;
}

// The fill byte. It differs from the table colours used here, so an untouched pixel can be
// recognised.
constexpr uint32_t BACKGROUND = 0xEE;

uint32_t pixel_at(const uint8_t* row, int host, int x) {
  // Starts at 0 because a 24-bit pixel fills only the low three bytes.
  uint32_t v = 0;
  std::memcpy(&v, row + x * host, host);
  return v;
}

uint32_t background(int host) { return host == 2 ? 0xEEEE : host == 3 ? 0xEEEEEE : 0xEEEEEEEE; }

// A small call ready to run, with one line and no zoom. The constructor resets the global
// scanout_params and points it into this object's vectors, so the object must outlive the calls,
// must not be copied, and only the newest one is in effect. The pixel count stays 0 until a test
// sets it.
struct Golden {
  std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM_BYTES);
  std::vector<uint8_t> lut;
  std::vector<uint8_t> out;
  int host;
  int32_t pitch;
  // The pitch is computed from the member host, which must therefore stay declared before it.
  Golden(int table, int32_t width_pixels, int rows) : host(host_bytes(table)), pitch(width_pixels * host) {
    out.assign(pitch * rows, BACKGROUND);
    scanout_params = ScanoutParams{};
    scanout_params.pitch = pitch;
    scanout_params.vram = vram.data();
    scanout_params.dest = out.data();
    scanout_params.stride = 1024;
    scanout_params.zoom_h = scanout_params.zoom_v = 1;
    scanout_params.lines = 1;
  }
  void use(std::vector<uint8_t> table) {
    // Moved in before its address is taken, as the converters read the table through that pointer.
    lut = std::move(table);
    scanout_params.lookup = lut.data();
  }
  uint32_t at(int x, int y) const { return pixel_at(out.data() + y * pitch, host, x); }
  void put16(uint32_t offset, uint16_t w) { std::memcpy(&vram[offset], &w, 2); }
};

// The parameter is a normal table's number; tests of the high-resolution converters add 1 to reach
// its partner.
class ScanoutHostTest : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Hosts, ScanoutHostTest, testing::Values(SCANOUT_TABLE_16, SCANOUT_TABLE_24, SCANOUT_TABLE_32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(host_bytes(info.param) * 8); });

TEST_P(ScanoutHostTest, NibblesAreLowThenHighAndZeroIsTransparentInFront) {
  const int table = GetParam();
  Golden g(table, 8, 1);
  g.use(make_pair_table(g.host));
  const uint8_t bytes[4] = {0x21, 0x20, 0x00, 0x03};
  std::memcpy(g.vram.data(), bytes, 4);
  scanout_params.pixels = 8;
  call_slot(table, SCANOUT_16C_1X1);
  // The four bytes read low nibble first: 1 2, 0 2, 0 0, 3 0.
  const uint32_t opaque[8] = {1, 2, 0, 2, 0, 0, 3, 0};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(g.at(x, 0), COLOUR_BASE + opaque[x]) << x;

  // Cleared of the opaque picture, so that skipped pixels show the fill instead of its colours.
  std::fill(g.out.begin(), g.out.end(), BACKGROUND);
  call_slot(table, SCANOUT_16C_FRONT_1X1);
  const uint32_t bg = background(g.host);
  const uint32_t front[8] = {COLOUR_BASE + 1, COLOUR_BASE + 2, bg, COLOUR_BASE + 2, bg, bg, COLOUR_BASE + 3, bg};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(g.at(x, 0), front[x]) << x;
}

TEST_P(ScanoutHostTest, Bit15IsTransparentInFrontAndAnIndexWhenOpaque) {
  const int table = GetParam();
  Golden g(table, 2, 1);
  g.use(make_table(g.host, 65536, false));
  g.put16(0, 0x8000);
  g.put16(2, 0x0005);
  scanout_params.pixels = 2;
  call_slot(table, SCANOUT_32K_1X1);
  // The opaque slot looks up index 0x8000 and gets 0x8100.
  EXPECT_EQ(g.at(0, 0), (COLOUR_BASE + 0x8000) & (g.host == 2 ? 0xFFFF : 0xFFFFFF));
  EXPECT_EQ(g.at(1, 0), COLOUR_BASE + 5);
  std::fill(g.out.begin(), g.out.end(), BACKGROUND);
  call_slot(table, SCANOUT_32K_FRONT_1X1);
  EXPECT_EQ(g.at(0, 0), background(g.host));
  EXPECT_EQ(g.at(1, 0), COLOUR_BASE + 5);
}

TEST_P(ScanoutHostTest, StartAndLineStartsWrapInTheView) {
  const int table = GetParam();
  Golden g(table, 2, 2);
  g.use(make_table(g.host, 65536, false));
  g.put16(0x10, 0x0011);
  g.put16(0x12, 0x0012);
  g.put16(0x3FC00, 0x0021);
  g.put16(0x3FC02, 0x0022);
  g.put16(0, 0x0031);
  g.put16(2, 0x0032);
  scanout_params.pixels = 2;
  // 0x40010 is one view of 0x40000 bytes too far and must read from 0x10.
  scanout_params.start = 0x40010;
  call_slot(table, SCANOUT_32K_FRONT_1X1);
  EXPECT_EQ(g.at(0, 0), COLOUR_BASE + 0x11);
  EXPECT_EQ(g.at(1, 0), COLOUR_BASE + 0x12);

  // The last line of the view: the next one starts at 0x40000, which wraps to 0, where 0x31 and
  // 0x32 lie.
  scanout_params.start = 0x3FC00;
  scanout_params.lines = 2;
  call_slot(table, SCANOUT_32K_FRONT_1X1);
  EXPECT_EQ(g.at(0, 0), COLOUR_BASE + 0x21);
  EXPECT_EQ(g.at(1, 1), COLOUR_BASE + 0x32);
}

TEST_P(ScanoutHostTest, TwoLayerLinesAreRingsOf512Pixels) {
  const int table = GetParam();
  struct Case {
    uint32_t first_byte;
    uint32_t ring[8];
  };
  const Case cases[] = {
      {0x3F8, {508, 509, 510, 511, 0, 1, 2, 3}},
      {0x3FA, {509, 510, 511, 0, 1, 2, 3, 4}},
  };
  const int slots[] = {SCANOUT_32K_1X1, SCANOUT_32K_2X2, SCANOUT_32K_SCAN_2X2};
  for (const Case& c : cases)
    for (int slot : slots) {
      const int zoom = slot == SCANOUT_32K_1X1 ? 1 : 2;
      Golden g(table, 8 * zoom, 2 * zoom);
      g.use(make_table(g.host, 65536, false));
      // Line 1's block is at 0x2400: ring pixel q holds 0x1000 + q there.
      for (uint32_t q = 0; q < 512; ++q) {
        g.put16(0x2000 + 2 * q, static_cast<uint16_t>(q));
        g.put16(0x2400 + 2 * q, static_cast<uint16_t>(0x1000 + q));
      }
      scanout_params.start = 0x2000 + c.first_byte;
      scanout_params.pixels = 8;
      scanout_params.lines = 2;
      call_slot(table, slot);
      for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(g.at(j * zoom, 0), COLOUR_BASE + c.ring[j]) << "slot " << slot << " pixel " << j;
        EXPECT_EQ(g.at(j * zoom, zoom), COLOUR_BASE + 0x1000 + c.ring[j]) << "slot " << slot << " pixel " << j;
      }
    }
}

TEST_P(ScanoutHostTest, GeneralZoomOfOneMatchesTheFixedConverter) {
  const int table = GetParam();
  struct Pair {
    int general, fixed;
  };
  // Slot numbers: the general converter and the one with a fixed size of 1x1 for the same pixel
  // format and transparency.
  const Pair pairs[] = {{2, 0}, {3, 1}, {8, 6}, {9, 7}, {13, 12}, {16, 14}};
  Rig rig;
  rig.randomise_tables();
  for (const Pair& pr : pairs) {
    const RefSlot s = ref_slot(table, pr.general);
    const int host = host_bytes(table);
    // Slots 2 and 3 read the 16-colour palette at 16-bit hosts, slots 0 and 1 the pair table.
    std::vector<uint8_t> pal = make_table(host, 16, true), pair = make_pair_table(host);
    // By ref_slot, slot 3 takes the plain palette at every host width and slot 2 only at 16-bit
    // hosts. Both tables map nibble n to COLOUR_BASE + n, so the pictures can be compared although
    // the tables differ.
    const bool palette = s.table == RefTable::PAL16;
    std::vector<uint8_t> out[2];
    for (int k = 0; k < 2; ++k) {
      scanout_params = ScanoutParams{};
      scanout_params.vram = rig.vram.data();
      scanout_params.lookup = (s.format == RefFormat::NIBBLE) ? ((k == 0 && palette) ? pal.data() : pair.data())
                                                              : rig.lut.data();
      scanout_params.start = 0x1000;
      scanout_params.stride = 1024;
      scanout_params.pixels = 32;
      scanout_params.lines = 3;
      scanout_params.zoom_h = scanout_params.zoom_v = 1;
      scanout_params.pitch = 32 * host;
      out[k].assign(32 * host * 3, 0);
      scanout_params.dest = out[k].data();
      call_slot(table, k == 0 ? pr.general : pr.fixed);
    }
    EXPECT_EQ(out[0], out[1]) << "slots " << pr.general << " and " << pr.fixed;
    // Two untouched buffers would be equal as well, so the output must hold something.
    EXPECT_NE(out[0], std::vector<uint8_t>(out[0].size(), 0));
  }
}

TEST_P(ScanoutHostTest, BandPalettesChangeWithTheLinesLeft) {
  const int table = GetParam();
  const int host = host_bytes(table);
  // Band b's entry for nibble 1 is COLOUR_BASE + b; nibble 1 fills VRAM.
  std::memset(&video_chase_draw, 0, sizeof video_chase_draw);
  uint8_t* bands = host == 2 ? reinterpret_cast<uint8_t*>(video_chase_draw.w16)
                             : reinterpret_cast<uint8_t*>(video_chase_draw.w32);
  for (uint32_t b = 0; b < 3; ++b) {
    const uint32_t c = COLOUR_BASE + b;
    // Bands follow one another with 16 entries each, so nibble 1 of band 2 is entry 33: byte 66 at
    // 16-bit hosts and byte 264 at the others.
    std::memcpy(bands + (b * 16 + 1) * (host == 2 ? 2 : 8), &c, host == 2 ? 2 : 4);
  }
  // 150 lines pass through all three bands, while 142 is just too few for a second one.
  for (int lines : {150, 142}) {
    Golden g(table, 16, 2 * lines);
    std::memset(g.vram.data(), 0x11, 0x40000);
    scanout_params.pixels = 8;
    scanout_params.lines = lines;
    // These colours come from video_chase_draw, so the slot must work without a lookup table.
    scanout_params.lookup = nullptr;
    call_slot(table, SCANOUT_16C_BANDS_2X2);
    for (int l = 0; l < lines; ++l) {
      // The limits for 150 lines are 150 - 143 = 7 and 150 - 101 = 49.
      const uint32_t band = lines == 142 ? 0 : l <= 7 ? 0 : l <= 49 ? 1 : 2;
      ASSERT_EQ(g.at(3, 2 * l + 1), COLOUR_BASE + band) << lines << " lines, line " << l;
    }
  }
}

TEST_P(ScanoutHostTest, ScanLinesAlternateOverTheWholeCall) {
  const int table = GetParam();
  Golden g(table, 2, 6);
  g.use(make_table(g.host, 65536, false));
  g.put16(0, 1);
  g.put16(1024, 2);
  scanout_params.pixels = 2;
  scanout_params.lines = 2;
  scanout_params.zoom_h = 1;
  scanout_params.zoom_v = 3;
  call_slot(table, SCANOUT_32K_SCAN_ZOOM);
  const uint32_t bg = background(g.host);
  // Rows 0 to 2 belong to the first VRAM line and 3 to 5 to the second. Even rows are drawn, so
  // the second line appears only in row 4.
  const uint32_t want[6] = {COLOUR_BASE + 1, bg, COLOUR_BASE + 1, bg, COLOUR_BASE + 2, bg};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(g.at(0, y), want[y]) << y;
}

TEST_P(ScanoutHostTest, HighResolutionTwoByTwoTestsOneBitPerVramLine) {
  const int table = GetParam() + 1;
  Golden g(table, 4, 8);
  g.use(make_table(g.host, 65536, false));
  for (uint32_t l = 0; l < 4; ++l) g.put16(l * 1024, static_cast<uint16_t>(l + 1));
  std::memset(vram_dirty_lines, 0, sizeof vram_dirty_lines);
  vram_dirty_lines[0] = 1u << 0 | 1u << 3;
  // The 24-bit converter draws this slot pixel by pixel, so 1 is enough; the others drop anything
  // less than a pair.
  scanout_params.pixels = 1 + (g.host == 3 ? 0 : 1);
  scanout_params.lines = 4;
  call_slot(table, SCANOUT_32K_2X2);
  const uint32_t bg = background(g.host);
  // Bits 0 and 3 stand for VRAM lines and give rows 0 to 1 and 6 to 7. Taken as destination lines
  // they would give rows 0 and 3.
  const uint32_t want[8] = {COLOUR_BASE + 1, COLOUR_BASE + 1, bg, bg, bg, bg, COLOUR_BASE + 4, COLOUR_BASE + 4};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(g.at(0, y), want[y]) << y;
}

TEST_P(ScanoutHostTest, HighResolutionTrueColourCombinesTheChannels) {
  const int table = GetParam() + 1;
  Golden g(table, 2, 2);
  for (uint32_t v = 0; v < 256; ++v) {
    video_channel_tables[CHANNEL_BLUE][v] = v;
    video_channel_tables[CHANNEL_RED][v] = v << 16;
    video_channel_tables[CHANNEL_GREEN][v] = v << 8;
  }
  // Moves the colour up so that its top 16 bits remain after the converter's shift: 0x12345600 >>
  // 16 = 0x1234.
  if (g.host == 2)
    for (auto& t : video_channel_tables)
      for (auto& v : t) v <<= 8;
  const uint8_t rgb[6] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
  std::memcpy(g.vram.data(), rgb, 6);
  std::memset(vram_dirty_lines, 0, sizeof vram_dirty_lines);
  vram_dirty_lines[0] = 1;
  scanout_params.pixels = 2;
  scanout_params.lines = 2;
  // In the high-resolution tables this slot reads three bytes a pixel, red first, instead of
  // drawing bands.
  call_slot(table, SCANOUT_16C_BANDS_2X2);
  const uint32_t mask = g.host == 2 ? 0xFFFF : 0xFFFFFF;
  EXPECT_EQ(g.at(0, 0), (g.host == 2 ? 0x123456u >> 8 : 0x123456u) & mask);
  EXPECT_EQ(g.at(1, 0), (g.host == 2 ? 0xABCDEFu >> 8 : 0xABCDEFu) & mask);
  EXPECT_EQ(g.at(0, 1), background(g.host));  // line 1 not marked
}

// Covers each way a call can be empty: no lines or a negative count, a zoom whose low byte is 0 in
// either direction, and too few pixels for one group, such as 7 where 8 are needed.
TEST(ScanoutTest, EmptyCallsDrawNothing) {
  struct Case {
    int slot;
    int32_t lines, pixels;
    uint32_t zoom_h, zoom_v;
  };
  const Case cases[] = {
      {SCANOUT_32K_1X1, 0, 16, 1, 1},   {SCANOUT_32K_1X1, -3, 16, 1, 1}, {SCANOUT_32K_ZOOM, 2, 16, 0, 1},
      {SCANOUT_32K_ZOOM, 2, 16, 2, 0x100}, {SCANOUT_16C_1X1, 2, 7, 1, 1},  {SCANOUT_256_ZOOM, 2, 3, 1, 1},
      {SCANOUT_32K_1X1, 2, -8, 1, 1},
  };
  for (const Case& c : cases) {
    Golden g(SCANOUT_TABLE_32, 16, 4);
    g.use(make_table(4, 65536, false));
    scanout_params.lines = c.lines;
    scanout_params.pixels = c.pixels;
    scanout_params.zoom_h = c.zoom_h;
    scanout_params.zoom_v = c.zoom_v;
    call_slot(SCANOUT_TABLE_32, c.slot);
    EXPECT_EQ(g.out, std::vector<uint8_t>(g.out.size(), BACKGROUND)) << "slot " << c.slot;
  }
}

TEST(ScanoutTest, TableChoiceByHostWidth) {
  EXPECT_EQ(scanout_table_for(2, false), &scanout_tables[SCANOUT_TABLE_16]);
  EXPECT_EQ(scanout_table_for(3, false), &scanout_tables[SCANOUT_TABLE_24]);
  EXPECT_EQ(scanout_table_for(4, false), &scanout_tables[SCANOUT_TABLE_32]);
  // A width that has no table of its own falls back to the 16-bit one.
  EXPECT_EQ(scanout_table_for(1, false), &scanout_tables[SCANOUT_TABLE_16]);
  EXPECT_EQ(scanout_table_for(2, true), &scanout_tables[SCANOUT_TABLE_16_HIRES]);
  EXPECT_EQ(scanout_table_for(4, true), &scanout_tables[SCANOUT_TABLE_32_HIRES]);
}

}  // namespace
}  // namespace scanout_test
