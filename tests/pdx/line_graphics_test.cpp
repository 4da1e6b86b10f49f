// plvxx21's line-graphics services on vectors A0h-AFh: screen, view,
// colours and palette, clearing, points, lines, boxes and tiles, circles,
// get and put, characters.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/pdx/display_fixture.h"

namespace line_graphics_test {
namespace {

using Dots = std::set<std::pair<int, int>>;
constexpr uint32_t DS = 0x1000, BX = 0x100, BASE = DS * 16, BLOCK = BASE + BX;
constexpr uint32_t BUFFER_SEG = 0x3000, BUFFER = BUFFER_SEG * 16;

struct LineHost : DisplayHost {
  LineHost() {
    call(0xA0);
    host.clear_log();
  }
  GdcDriver gdc{host};
  PilvoxRegs call(uint32_t vector, uint8_t ah = 0) {
    PilvoxRegs regs;
    regs.regs[BIOS_EAX] = static_cast<uint32_t>(ah) << 8;
    regs.regs[BIOS_EBX] = BX;
    regs.segments[BIOS_DS] = DS;
    regs.bases[BIOS_DS] = BASE;
    regs.ds_base = BASE;
    EXPECT_TRUE(host.interrupt(vector, &regs));
    return regs;
  }
  void words(uint32_t offset, std::initializer_list<int> values) {
    for (int v : values) host.poke16(BLOCK + offset, static_cast<uint16_t>(v)), offset += 2;
  }
  void bytes(uint32_t offset, std::initializer_list<int> values) {
    for (int v : values) host.poke(BLOCK + offset++, static_cast<uint8_t>(v));
  }
  // The colour of a dot of the display's page 0 from planes B, R, G.
  int colour(int x, int y) {
    int c = 0;
    for (uint32_t plane = 0; plane < 3; ++plane) c |= gdc.dot(plane, x, y) << plane;
    return c;
  }
  std::string answer() { return host.log_of("int").back(); }
};

TEST(LineGraphics, ScreenSetsModeOriginPagesAndView) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  EXPECT_EQ(display.host.peek(BASE + 0x620), 0);
  EXPECT_EQ(display.host.peek16(BASE + 0x634), 199);  // y2 of the view after A0h
  display.bytes(0, {3, 0, 1, 0x11});  // mode 3, display on, active page 1, page 1 shown
  display.call(0xA1);
  EXPECT_EQ(display.host.peek(BASE + 0x637), 1);
  EXPECT_EQ(display.host.peek(BASE + 0x636), 1);
  EXPECT_EQ(display.host.peek16(BASE + 0x634), 399);
  EXPECT_EQ(*display.host.display_record().display_page, 1u);
  EXPECT_EQ(display.last_mode(), "03030088");
  // Drawing now goes to page 1, all 400 lines.
  display.words(0, {7, 300}), display.bytes(4, {1});
  display.call(0xA6);
  EXPECT_TRUE(display.gdc.dot(0, 7, 300, 1));
  const uint32_t* table = display.host.display_record().line_table;
  EXPECT_EQ(table[1], 80u);  // no line repeat in mode 3
  // Mode 0, page 3: the lower half of page 1.
  display.bytes(0, {0, 0xFF, 3, 0xFF});
  display.call(0xA1);
  display.words(0, {1, 0}), display.bytes(4, {2});
  display.call(0xA6);
  EXPECT_TRUE(display.gdc.dot(1, 1, 200, 1));
}

TEST(LineGraphics, ViewFillAndBorder) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.words(0, {10, 10, 20, 12}), display.bytes(8, {2, 4});
  display.call(0xA2);
  EXPECT_EQ(display.colour(10, 10), 2);
  EXPECT_EQ(display.colour(20, 12), 2);
  EXPECT_EQ(display.colour(9, 9), 4);
  EXPECT_EQ(display.colour(21, 13), 4);
  EXPECT_EQ(display.colour(22, 13), 0);
  display.bytes(1, {6}), display.bytes(3, {0xFF}), display.bytes(4, {9});  // background 6
  display.call(0xA3);
  display.call(0xA5);  // clear: the view in the background colour
  EXPECT_EQ(display.colour(15, 11), 6);
  EXPECT_EQ(display.colour(9, 9), 4);
  // No border at x1 = 0.
  display.words(0, {0, 50, 5, 52}), display.bytes(8, {0xFF, 1});
  display.call(0xA2);
  EXPECT_EQ(display.colour(6, 53), 0);
}

TEST(LineGraphics, ColourServiceWritesThePalette) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.bytes(1, {0, 0, 7, 0});
  display.call(0xA3);
  std::vector<std::string> palette = display.host.log_of("palette");
  ASSERT_GE(palette.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(palette.begin(), palette.begin() + 4),
            (std::vector<std::string>{"AE 04", "AA 15", "AC 26", "A8 37"}));
  display.bytes(0, {5, 3});  // entry 5 becomes 3: its pair is 1 and 5 at AAh
  display.host.clear_log();
  display.call(0xA4);
  EXPECT_EQ(display.host.log_of("palette"), std::vector<std::string>{"AA 13"});
  EXPECT_EQ(display.host.peek(BASE + 0x626 + 5), 3);
  // Palette mode 2: 16 colours and each entry's four ports.
  display.host.clear_log();
  display.bytes(1, {0xFF, 0, 0xFF, 2});
  display.call(0xA3);
  palette = display.host.log_of("palette");
  ASSERT_EQ(palette.size(), 64u);
  EXPECT_EQ(std::vector<std::string>(palette.begin() + 32, palette.begin() + 36),
            (std::vector<std::string>{"A8 08", "AA 04", "AC 04", "AE 04"}));
  EXPECT_EQ(display.last_mode(), "03030188");
  display.bytes(0, {9}), display.words(1, {0x0F0});
  display.host.clear_log();
  display.call(0xA4);
  EXPECT_EQ(display.host.log_of("palette"), (std::vector<std::string>{"A8 09", "AA 00", "AC 0F", "AE 00"}));
}

TEST(LineGraphics, PointsAndPointRead) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.words(0, {3, 4}), display.bytes(4, {5});
  display.call(0xA6);
  display.words(0, {3, 4});
  EXPECT_EQ(display.call(0xAF).regs[BIOS_EAX] & 0xFF, 5u);
  display.words(0, {640, 4});
  EXPECT_EQ(display.call(0xAF).regs[BIOS_EAX] & 0xFF, 0xFFu);
  // Colour FFh: the foreground (7) when AH was 1, else the background (0).
  display.words(0, {8, 4}), display.bytes(4, {0xFF});
  display.call(0xA6, 1);
  EXPECT_EQ(display.colour(8, 4), 7);
  display.call(0xA6, 0);
  EXPECT_EQ(display.colour(8, 4), 0);
}

TEST(LineGraphics, LineKindsStylesAndTiles) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.words(0, {0, 0, 15, 0}), display.bytes(8, {1, 0, 1}), display.words(11, {0xF0F0});
  display.call(0xA7);
  Dots dashed;
  for (int x : {0, 1, 2, 3, 8, 9, 10, 11}) dashed.insert({x, 0});
  EXPECT_EQ(display.gdc.dots(0), dashed);
  display.words(0, {30, 30, 33, 32}), display.bytes(8, {2, 1, 0});
  display.call(0xA7);
  EXPECT_EQ(display.gdc.dots(1).size(), 10u);
  // A filled box from (10, 20) to (5, 10) with a two-row tile: row 0 on
  // line 20 (under the outline), row 1 on line 19.
  const uint8_t tile[6] = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
  for (int i = 0; i < 6; ++i) display.host.poke(BUFFER + i, tile[i]);
  display.words(0, {10, 20, 5, 10}), display.bytes(8, {4, 2, 2, 0, 0, 6}), display.words(14, {0, BUFFER_SEG});
  display.call(0xA7);
  EXPECT_EQ(display.colour(7, 12), 1);
  EXPECT_EQ(display.colour(7, 19), 2);
  EXPECT_EQ(display.colour(7, 18), 1);
  EXPECT_EQ(display.colour(7, 11), 2);
  EXPECT_EQ(display.colour(5, 15), 4);  // the outline in the line colour
  EXPECT_EQ(display.colour(10, 12), 4);
  // Fill kind 1 in the colour at +11.
  display.words(0, {100, 100, 103, 101}), display.bytes(8, {4, 2, 1, 3});
  display.call(0xA7);
  EXPECT_EQ(display.colour(101, 100), 3);
}

TEST(LineGraphics, GetAndPut) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.words(0, {4, 3, 13, 4}), display.bytes(8, {3, 1, 0});  // a colour-3 box
  display.call(0xA7);
  // Get (4, 3)-(13, 4): 10 dots, 2 rows, 2 bytes a plane row.
  display.words(0, {4, 3, 13, 4, 0, BUFFER_SEG, 15});
  display.call(0xAB);
  EXPECT_EQ(display.answer().substr(0, 8), "AB -> 0 ");
  EXPECT_EQ(display.answer().find("AX=05"), 8u);
  EXPECT_EQ(display.host.peek16(BUFFER), 10);
  EXPECT_EQ(display.host.peek16(BUFFER + 2), 2);
  display.words(12, {16});
  display.call(0xAB);
  EXPECT_EQ(display.answer().substr(0, 8), "AB -> 1 ");
  EXPECT_EQ(display.host.peek(BUFFER + 4), 0xFF);      // row 0, plane B
  EXPECT_EQ(display.host.peek(BUFFER + 5), 0xC0);      // the last byte keeps its two dots
  EXPECT_EQ(display.host.peek(BUFFER + 8), 0x00);      // row 0, plane G
  // Put it at (101, 50) twice with XOR: back to nothing.
  display.words(0, {101, 50, 0, BUFFER_SEG, 16}), display.bytes(10, {4, 0, 0, 0});
  display.call(0xAC);
  EXPECT_EQ(display.colour(101, 50), 3);
  EXPECT_EQ(display.colour(110, 51), 3);
  EXPECT_EQ(display.colour(111, 51), 0);
  display.call(0xAC);
  EXPECT_EQ(display.colour(101, 50), 0);
  EXPECT_EQ(display.colour(110, 51), 0);
  // A one-plane image in two colours; a buffer too short for it.
  display.host.poke16(BUFFER + 16, 8), display.host.poke16(BUFFER + 18, 1), display.host.poke(BUFFER + 20, 0xF0);
  display.words(0, {200, 60, 16, BUFFER_SEG, 5}), display.bytes(10, {0, 1, 2, 5});
  display.call(0xAC);
  EXPECT_EQ(display.colour(200, 60), 2);
  EXPECT_EQ(display.colour(204, 60), 5);
  display.words(8, {4});
  display.call(0xAC);
  EXPECT_EQ(display.answer().substr(0, 8), "AC -> 0 ");
}

TEST(LineGraphics, PutCharacterEightAndSixteenDotsWide) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  std::vector<uint8_t>& font = display.host.font();
  for (uint32_t row = 0; row < 16; ++row) font[0x41 * 16 + row] = static_cast<uint8_t>(0x80 >> (row & 7));
  uint32_t kanji = (0x21 & 0x7F) * 0x1000 + ((0x24 - 0x20) & 0x7F) * 0x10;
  for (uint32_t row = 0; row < 16; ++row) font[kanji + row] = 0x81, font[kanji + 0x800 + row] = 0x18;
  display.words(0, {16, 100, 0x41}), display.words(6, {0}), display.bytes(8, {6, 1});
  display.call(0xAD);
  EXPECT_EQ(display.colour(16, 100), 6);
  EXPECT_EQ(display.colour(17, 100), 1);
  EXPECT_EQ(display.colour(17, 101), 6);
  EXPECT_EQ(display.colour(24, 100), 0);
  display.words(0, {40, 200, 0x2421}), display.bytes(8, {2, 0});  // 16 dots wide
  display.call(0xAD);
  Dots dots = display.gdc.dots(1);
  EXPECT_EQ(dots.count({40, 215}), 1u);
  EXPECT_EQ(dots.count({47, 215}), 1u);
  EXPECT_EQ(dots.count({51, 215}), 1u);
  EXPECT_EQ(dots.count({52, 215}), 1u);
  EXPECT_EQ(dots.count({55, 215}), 0u);
  display.words(0, {100, 200, 0x3021});  // 8 dots wide: the left half only
  display.call(0xAD);
  EXPECT_EQ(display.gdc.dots(1).size(), dots.size());  // its glyph is empty
}

TEST(LineGraphics, CirclesEllipsesAndTheirEdges) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.words(0, {300, 100, 40, 20}), display.bytes(8, {1, 0});
  display.call(0xA8);
  Dots ellipse = display.gdc.dots(0);
  EXPECT_EQ(ellipse.count({260, 100}), 1u);
  EXPECT_EQ(ellipse.count({340, 100}), 1u);
  EXPECT_EQ(ellipse.count({300, 80}), 1u);
  EXPECT_EQ(ellipse.count({300, 120}), 1u);
  for (auto [x, y] : ellipse) {
    EXPECT_EQ(ellipse.count({600 - x, y}), 1u);
    EXPECT_EQ(ellipse.count({x, 200 - y}), 1u);
    double r = std::hypot((x - 300) / 40.0, (y - 100) / 20.0);
    EXPECT_NEAR(r, 1.0, 0.08) << x << "," << y;
  }
  // Flat and tiny ellipses.
  display.words(0, {100, 300, 5, 0}), display.bytes(8, {2, 0});
  display.call(0xA8);
  Dots flat;
  for (int x = 95; x <= 105; ++x) flat.insert({x, 300});
  EXPECT_EQ(display.gdc.dots(1), flat);
  display.words(0, {200, 300, 0, 3}), display.bytes(8, {4, 0});
  display.call(0xA8);
  EXPECT_EQ(display.gdc.dots(2), (Dots{{200, 297}, {200, 298}, {200, 299}, {200, 300}, {200, 301}, {200, 302}, {200, 303}}));
  display.words(0, {400, 300, 3, 1}), display.bytes(8, {4, 0});
  display.call(0xA8);
  EXPECT_TRUE(display.gdc.dot(2, 397, 300) && display.gdc.dot(2, 403, 300) && display.gdc.dot(2, 400, 299));
  // A start point on the centre: AH = 6, nothing drawn.
  display.words(0, {500, 300, 9, 9}), display.bytes(8, {4, 1}), display.words(10, {500, 300});
  display.call(0xA8);
  EXPECT_NE(display.answer().find("AX=0600"), std::string::npos);
  EXPECT_FALSE(display.gdc.dot(2, 491, 300));
  // The upper half, from the right to the left, with both radii.
  display.words(0, {500, 200, 10, 10}), display.bytes(8, {4, 0x0F}), display.words(10, {520, 200, 480, 200});
  display.call(0xA8);
  EXPECT_TRUE(display.gdc.dot(2, 500, 190));
  EXPECT_FALSE(display.gdc.dot(2, 500, 210));
  EXPECT_TRUE(display.gdc.dot(2, 495, 200));  // a radius
}

// Arcs of a circle of radius 7 round (100, 100), as 17 x 17 crops
// (regression pictures, each reviewed when it was made).
TEST(LineGraphics, ArcCases) {
  struct Case {
    const char* name;
    int flags, sx, sy, ex, ey;
    const char* crop;
  };
  const Case cases[] = {
      {"45 to 135 degrees: the top wedge", 0x05, 20, -20, -20, -20,
       ".................|.....#######.....|....##.....##....|...##.......##...|"},
      {"0 to 315 degrees with both radii", 0x0F, 20, 0, 20, 20,
       ".................|.....#######.....|....##.....##....|...##.......##...|..##.........##..|"
       ".##...........##.|.#.............#.|.#.............#.|.#......########.|.#......##.......|"
       ".#.......##......|.##.......##.....|..##.......##....|...##.......##...|....##.....##....|"
       ".....#######.....|.................|"},
      {"180 to 0 degrees: the lower half", 0x05, -20, 0, 20, 0,
       ".................|.................|.................|.................|.................|"
       ".................|.................|.................|.#......+......#.|.#.............#.|"
       ".#.............#.|.##...........##.|..##.........##..|...##.......##...|....##.....##....|"
       ".....#######.....|.................|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineHost display;
    ASSERT_TRUE(display.loaded);
    display.words(0, {100, 100, 7, 7}), display.bytes(8, {1, c.flags});
    display.words(10, {100 + c.sx, 100 + c.sy, 100 + c.ex, 100 + c.ey});
    display.call(0xA8);
    std::string crop;
    for (int y = 92; y <= 108 && crop.size() < std::string(c.crop).size(); ++y) {
      for (int x = 92; x <= 108; ++x) crop += display.gdc.dot(0, x, y) ? '#' : (x == 100 && y == 100 ? '+' : '.');
      crop += '|';
    }
    EXPECT_EQ(crop, c.crop);
  }
}

TEST(LineGraphics, FarOffCoordinatesAndNegativeSizesFinish) {
  LineHost display;
  ASSERT_TRUE(display.loaded);
  display.words(0, {-30000, -30000, 30000, 30000}), display.bytes(8, {1, 2, 0});
  display.call(0xA7);
  display.words(0, {0, 0, 32767, 32767}), display.bytes(8, {1, 0});
  display.call(0xA8);
  display.words(0, {20, 5, 10, 4, 0, BUFFER_SEG, 0xFFFF});  // x2 < x1
  display.call(0xAB);
  EXPECT_EQ(display.answer().substr(0, 8), "AB -> 1 ");
  display.words(0, {-5000, 10000, 0, BUFFER_SEG, 0xFFFF}), display.bytes(10, {0, 1, 7, 0});
  display.call(0xAC);
  EXPECT_EQ(display.colour(0, 0), 1);  // the box filled the screen
}

}  // namespace
}  // namespace line_graphics_test
