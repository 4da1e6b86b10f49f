/*
 * Checks the sprite renderer by building patterns, palettes and attribute entries in a sprite RAM
 * buffer, drawing into a video RAM buffer and reading the pixels back. Single entries go through
 * sprite_draw, while whole lists are walked by sprite_begin_frame and then sprite_render_batch.
 * The latched start and offsets are globals shared with the renderer, so a test sets them before
 * the call that uses them. Backgrounds are filled with known words so that an untouched pixel can
 * be told from a drawn one.
 */
#include "video/sprite_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/sprite.h"

namespace sprite_renderer_test {
namespace {

constexpr uint32_t VRAM_BYTES = 0x202000;
constexpr uint32_t LAYER1 = 0x40000;
// Bit 15 is clear in these words, so the direct and the staged path both store them unchanged.
constexpr uint16_t RED = 0x03E0, GREEN = 0x7C00, BLUE = 0x001F, WHITE = 0x7FFF;

// 16-colour patterns live at pattern 2 and up, their palettes at 64 and up,
// 32768-colour patterns at 512 and up: all above the attribute table.
constexpr uint32_t PATTERN16 = 2;
// Palette numbers count 32 bytes and pattern numbers 128, so palette 64 starts at byte 2048,
// pattern 2 at 256 and pattern 512 at 65536.
constexpr uint32_t PALETTE = 64;
constexpr uint32_t PATTERN32K = 512;

constexpr uint16_t ATTR_HALVE_W = 0x0400, ATTR_HALVE_H = 0x0800, ATTR_OFFSETS = 0x8000;
constexpr uint16_t CTRL_SKIP = 0x2000, CTRL_ERASE = 0x4000, CTRL_16 = 0x8000;

class SpriteRendererTest : public testing::Test {
 protected:
  // The buffers are new for each test but the latched values are globals, so they are zeroed here
  // to keep one test's offsets out of the next.
  void SetUp() override {
    sprite_init(vram_.data() + LAYER1, sram_.data());
    sprite_latched_start = sprite_latched_hoff = sprite_latched_voff = 0;
  }

  void put16(uint32_t at, uint16_t v) {
    sram_[at] = static_cast<uint8_t>(v);
    sram_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Attribute entry i.
  void entry(uint32_t i, uint16_t x, uint16_t y, uint16_t attr, uint16_t ctrl) {
    put16(i * 8, x);
    put16(i * 8 + 2, y);
    put16(i * 8 + 4, attr);
    put16(i * 8 + 6, ctrl);
  }
  // Draws one entry held outside sprite RAM.
  void draw(uint16_t x, uint16_t y, uint16_t attr, uint16_t ctrl) {
    // Same byte order as entry(): four little-endian words. Keeping the entry on the stack leaves
    // sprite RAM free for patterns and palettes.
    uint8_t e[8] = {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8),
                    uint8_t(attr), uint8_t(attr >> 8), uint8_t(ctrl), uint8_t(ctrl >> 8)};
    sprite_draw(e);
  }
  // A 32768-colour pattern whose pixel (c, r) is r << 5 | c | 0x400 (never 0,
  // never transparent).
  void asymmetric_32k(uint32_t pattern) {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) put16(pattern * 128 + (r * 16 + c) * 2, value(c, r));
  }
  // Row and column occupy separate bits, so each pixel has its own value: (15, 0) gives 0x40F and
  // (0, 15) gives 0x5E0.
  static uint16_t value(int c, int r) { return static_cast<uint16_t>(r << 5 | c | 0x400); }
  // A 16-colour pattern: nibble 1 at (0, 0), 2 at (15, 0), 3 at (0, 15), 0
  // elsewhere; palette q with entries 1 to 3 red, green, blue.
  void corners_16(uint32_t pattern, uint32_t q) {
    auto nibble = [&](int c, int r, int n) {
      uint8_t& b = sram_[pattern * 128 + r * 8 + c / 2];
      // Even columns use the low nibble and odd ones the high; the other nibble is kept. Pixel
      // (15, 0) therefore sets byte 7 to 0x20 without disturbing column 14.
      b = c % 2 ? static_cast<uint8_t>((b & 0x0F) | n << 4) : static_cast<uint8_t>((b & 0xF0) | n);
    };
    nibble(0, 0, 1);
    nibble(15, 0, 2);
    nibble(0, 15, 3);
    // Entries are two bytes each, so entry 1 is at offset 2. Entry 0 is left unset because nibble
    // 0 is not drawn.
    put16(q * 32 + 2, RED);
    put16(q * 32 + 4, GREEN);
    put16(q * 32 + 6, BLUE);
  }
  uint16_t pixel(int x, int y, int page = 0) const {
    const uint8_t* p = vram_.data() + LAYER1 + page * SPRITE_PAGE_SIZE + (y * 256 + x) * 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  void fill_page(uint16_t v, int page = 0) {
    for (int i = 0; i < 256 * 256; ++i) {
      uint8_t* p = vram_.data() + LAYER1 + page * SPRITE_PAGE_SIZE + i * 2;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    }
  }

  std::vector<uint8_t> vram_ = std::vector<uint8_t>(VRAM_BYTES);
  std::vector<uint8_t> sram_ = std::vector<uint8_t>(SPRITE_RAM_SIZE);
};

TEST_F(SpriteRendererTest, OrientationsPlaceTheCorners) {
  struct Case {
    int orientation;
    int x00, y00, x150, y150, x015, y015;  // where pattern (0,0), (15,0), (0,15) land
  };
  // Bit 0 flips vertically, bit 1 horizontally, and bit 2 swaps x and y before the flips. For
  // orientation 5, (15, 0) is swapped to (0, 15) and then flipped to (0, 0).
  const Case cases[] = {
      {0, 0, 0, 15, 0, 0, 15},   {1, 0, 15, 15, 15, 0, 0},   {2, 15, 0, 0, 0, 15, 15},
      {3, 15, 15, 0, 15, 15, 0}, {4, 0, 0, 0, 15, 15, 0},    {5, 0, 15, 0, 0, 15, 15},
      {6, 15, 0, 15, 15, 0, 0},  {7, 15, 15, 15, 0, 0, 15},
  };
  asymmetric_32k(PATTERN32K);
  corners_16(PATTERN16, PALETTE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    // Without this, corners left by the previous orientation could satisfy the checks.
    fill_page(0);
    const uint16_t attr = static_cast<uint16_t>(c.orientation << 12);
    draw(100, 100, attr | PATTERN32K, 0);  // staged
    EXPECT_EQ(pixel(100 + c.x00, 100 + c.y00), value(0, 0));
    EXPECT_EQ(pixel(100 + c.x150, 100 + c.y150), value(15, 0));
    EXPECT_EQ(pixel(100 + c.x015, 100 + c.y015), value(0, 15));
    draw(20, 20, attr | PATTERN16, CTRL_16 | PALETTE);  // direct
    EXPECT_EQ(pixel(20 + c.x00, 20 + c.y00), RED);
    EXPECT_EQ(pixel(20 + c.x150, 20 + c.y150), GREEN);
    EXPECT_EQ(pixel(20 + c.x015, 20 + c.y015), BLUE);
  }
}

TEST_F(SpriteRendererTest, HalvingTakesTheOddColumnsOfTheOrientedSprite) {
  asymmetric_32k(PATTERN32K);
  fill_page(WHITE);
  // 0x2000 is orientation 2, the horizontal flip. Cell column n shows oriented column 2n + 1, so
  // column 0 takes oriented column 1, which is pattern column 14, and column 7 takes pattern
  // column 0.
  draw(50, 50, 0x2000 | ATTR_HALVE_W | PATTERN32K, 0);
  EXPECT_EQ(pixel(50, 50), value(14, 0));  // cell column 0: pattern column 14
  EXPECT_EQ(pixel(57, 50), value(0, 0));
  EXPECT_EQ(pixel(58, 50), WHITE);
  draw(100, 100, ATTR_HALVE_W | ATTR_HALVE_H | PATTERN32K, 0);
  EXPECT_EQ(pixel(100, 100), value(1, 1));
  EXPECT_EQ(pixel(107, 107), value(15, 15));
  EXPECT_EQ(pixel(108, 100), WHITE);
  EXPECT_EQ(pixel(100, 108), WHITE);
}

TEST_F(SpriteRendererTest, SpritesAreClippedToTheDrawingWindow) {
  asymmetric_32k(PATTERN32K);
  struct Case {
    uint16_t x, y;
    int first_x, first_y;  // page position of the first drawn pixel
    int col, row;          // its pattern pixel
    int last_x, last_y;    // last drawn page pixel (-1: nothing drawn)
  };
  const Case cases[] = {
      {511, 100, 0, 100, 1, 0, 14, 115},
      {250, 100, 250, 100, 0, 0, 255, 115},
      {100, 498, -1, -1, 0, 0, -1, -1},
      {100, 499, 100, 2, 0, 15, 115, 2},
      {0, 0, 0, 2, 0, 2, 15, 15},
      {496, 100, -1, -1, 0, 0, -1, -1},
      {100, 250, 100, 250, 0, 0, 115, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    fill_page(0);
    draw(c.x, c.y, PATTERN32K, 0);
    int drawn = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) drawn += pixel(x, y) != 0;
    if (c.first_x < 0) {
      EXPECT_EQ(drawn, 0);
      continue;
    }
    EXPECT_EQ(pixel(c.first_x, c.first_y), value(c.col, c.row));
    // Pattern pixels are never 0, so the nonzero count must equal the rectangle's area: 15 * 16 =
    // 240 for x = 511.
    EXPECT_EQ(drawn, (c.last_x - c.first_x + 1) * (c.last_y - c.first_y + 1));
    EXPECT_NE(pixel(c.last_x, c.last_y), 0);
  }
  // The offsets are added when the entry asks, modulo 512.
  fill_page(0);
  sprite_latched_hoff = 0x1F0;
  sprite_latched_voff = 0x210;
  // x is 0x20 + 0x1F0 = 0x210, which wraps to 0x10; y is 0x10 + 0x210 = 0x220, which wraps to
  // 0x20.
  draw(0x20, 0x10, ATTR_OFFSETS | PATTERN32K, 0);
  EXPECT_EQ(pixel(0x10, 0x20), value(0, 0));
}

TEST_F(SpriteRendererTest, PaletteBit15IsWrittenDirectlyButLeftOutWhenStaged) {
  put16(PALETTE * 32 + 2, 0x8001);
  sram_[PATTERN16 * 128] = 0x01;  // pixel (0, 0) nibble 1
  fill_page(WHITE);
  draw(100, 100, PATTERN16, CTRL_16 | PALETTE);
  EXPECT_EQ(pixel(100, 100), 0x8001);
  EXPECT_EQ(pixel(101, 100), WHITE);  // nibble 0 is skipped
  // Columns 250 to 265 cross the right edge. On the staged path a word with bit 15 set counts as
  // transparent, so the white background stays.
  draw(250, 100, PATTERN16, CTRL_16 | PALETTE);  // clipped: staged
  EXPECT_EQ(pixel(250, 100), WHITE);
}

TEST_F(SpriteRendererTest, EraseSetsBit15InsideTheWindowOnly) {
  fill_page(0x1234);
  // Erase takes precedence over CTRL_16: the background word gains 0x8000 and no pattern pixel is
  // written.
  draw(100, 100, PATTERN16, CTRL_ERASE | CTRL_16);
  EXPECT_EQ(pixel(100, 100), 0x9234);
  EXPECT_EQ(pixel(115, 115), 0x9234);
  EXPECT_EQ(pixel(116, 115), 0x1234);
  draw(505, 0, 0, CTRL_ERASE);  // at (-7, 0)
  EXPECT_EQ(pixel(0, 0), 0x1234);
  EXPECT_EQ(pixel(0, 1), 0x1234);
  EXPECT_EQ(pixel(0, 2), 0x9234);
  EXPECT_EQ(pixel(8, 15), 0x9234);
  EXPECT_EQ(pixel(9, 15), 0x1234);
  EXPECT_EQ(pixel(0, 16), 0x1234);
}

TEST_F(SpriteRendererTest, A32768ColourPatternAtTheEndWrapsToTheStartOfSpriteRam) {
  put16(0, 0x1111);
  put16(2, 0x2222);
  // Pattern 1023 has 128 bytes before the end of sprite RAM, enough for 64 pixels or four rows.
  // Row 4 is then read from byte 0.
  for (uint32_t at = 1023 * 128; at < SPRITE_RAM_SIZE; at += 2) put16(at, RED);
  draw(100, 100, 1023, 0);
  EXPECT_EQ(pixel(100, 100), RED);
  EXPECT_EQ(pixel(115, 103), RED);
  EXPECT_EQ(pixel(100, 104), 0x1111);  // pixel 64: byte 0x20000, the start
  EXPECT_EQ(pixel(101, 104), 0x2222);
}

TEST_F(SpriteRendererTest, BatchesCountSkippedEntriesAndTheLastEntryIsOnTop) {
  asymmetric_32k(PATTERN32K);
  for (uint32_t i = 994; i < 1024; ++i) entry(i, 10, 10, PATTERN32K, 0);
  // A skipped entry still counts towards the batch, so the first 26 cover entries 994 to 1019.
  entry(994, 200, 200, PATTERN32K, CTRL_SKIP);
  entry(1022, 50, 50, PATTERN32K, 0);
  entry(1023, 50, 50, PATTERN32K + 8, 0);  // a solid pattern of green words
  for (uint32_t at = (PATTERN32K + 8) * 128; at < (PATTERN32K + 12) * 128; at += 2) put16(at, GREEN);
  fill_page(0);
  sprite_latched_start = 994;
  // Must follow the write to sprite_latched_start, since the walk begins at the latched entry.
  sprite_begin_frame();
  EXPECT_EQ(sprite_render_batch(26), 26u);
  EXPECT_EQ(pixel(200, 200), 0);  // the skipped entry drew nothing
  // The low bits hold the running total for the list, not this batch's share: 26 + 4 = 30. A
  // further call reports the same total.
  EXPECT_EQ(sprite_render_batch(26), SPRITE_LIST_FINISHED | 30u);
  EXPECT_EQ(pixel(50, 50), GREEN);
  EXPECT_EQ(pixel(10, 10), value(0, 0));
  EXPECT_EQ(sprite_render_batch(26), SPRITE_LIST_FINISHED | 30u);

  // A restored position near the table's end walks no further than its end.
  sprite_latched_start = 0;
  // The position is a byte offset into the table, so 8 before the end leaves one entry, however
  // large the batch.
  sprite_set_position(SPRITE_TABLE_END - 8, 0);
  EXPECT_EQ(sprite_render_batch(9999), SPRITE_LIST_FINISHED | 1u);
  sprite_set_position(SPRITE_TABLE_END, 0);
  EXPECT_EQ(sprite_render_batch(9999), SPRITE_LIST_FINISHED | 0u);
}

TEST_F(SpriteRendererTest, ThePageClearRepeatsTheFirstTwoLines) {
  // Marks the low bytes of the page so that a line the clear misses differs from the line it
  // should repeat.
  for (int i = 0; i < 256 * 256; ++i) vram_[LAYER1 + i * 2] = 0xEE;
  for (int x = 0; x < 256; ++x) {
    vram_[LAYER1 + x * 2] = static_cast<uint8_t>(x);
    vram_[LAYER1 + 512 + x * 2] = static_cast<uint8_t>(255 - x);
  }
  sprite_clear_page(vram_.data() + LAYER1);
  for (int x = 0; x < 256; ++x) {
    ASSERT_EQ(pixel(x, 100), pixel(x, 0)) << x;
    ASSERT_EQ(pixel(x, 101), pixel(x, 1)) << x;
    ASSERT_EQ(pixel(x, 254), pixel(x, 0)) << x;
    ASSERT_EQ(pixel(x, 255), pixel(x, 1)) << x;
  }
  EXPECT_EQ(vram_[LAYER1 + SPRITE_PAGE_SIZE], 0);  // page 1 is not touched
}

// Lists of every kind of sprite and erase square at every edge of page 1:
// page 0, layer 0 and the bytes after page 1 keep their contents.
TEST_F(SpriteRendererTest, DrawingStaysInsideItsPage) {
  for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < sram_.size(); ++i) sram_[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::vector<uint8_t> before = vram_;
  // Sixteen values for x and y give 256 entries; the rest of the table keeps the byte pattern
  // written above and is drawn as well.
  const uint16_t edges[] = {0, 1, 2, 15, 240, 241, 250, 255, 256, 496, 497, 498, 499, 505, 511, 0xFFFF};
  uint32_t i = 0;
  for (uint16_t x : edges) {
    for (uint16_t y : edges) {
      // The differing moduli mix orientations, halving and offsets. Patterns 1020 to 1023 sit at
      // the end of sprite RAM, so 32768-colour reads from 1021 up also wrap.
      const uint16_t attr = static_cast<uint16_t>((i % 8) << 12 | (i % 3 == 0 ? ATTR_HALVE_W : 0) |
                                                  (i % 5 == 0 ? ATTR_HALVE_H : 0) | (1020 + i % 4) | (i & 0x10 ? 0x8000 : 0));
      // The last term stays below 0x1000, so it varies the palette without ever setting CTRL_SKIP.
      const uint16_t ctrl = static_cast<uint16_t>((i % 4 == 1 ? CTRL_16 : 0) | (i % 7 == 2 ? CTRL_ERASE : 0) |
                                                  (i * 37 % 4096));
      entry(i % 1024, x, y, attr, ctrl);
      ++i;
    }
  }
  // Redirects drawing to page 1, which has page 0 before it and more video RAM after it, so a
  // stray write on either side can be seen.
  sprite_page_addr = vram_.data() + LAYER1 + SPRITE_PAGE_SIZE;
  sprite_latched_start = 0;
  // Modulo 512 these offsets act as -16 and -9, pushing entries that ask for them across the left
  // and top edges.
  sprite_latched_hoff = 0xFFF0;
  sprite_latched_voff = 0x01F7;
  sprite_begin_frame();
  EXPECT_TRUE(sprite_render_batch(9999) & SPRITE_LIST_FINISHED);
  const size_t page1 = LAYER1 + SPRITE_PAGE_SIZE, after = page1 + SPRITE_PAGE_SIZE;
  for (size_t b = 0; b < vram_.size(); ++b) {
    if (b >= page1 && b < after) continue;
    ASSERT_EQ(vram_[b], before[b]) << std::hex << b;
  }
}

}  // namespace
}  // namespace sprite_renderer_test
