// The graphics GDC's figures: lines, characters, arcs and rectangles drawn
// into VRAM through the host's memory services.
#include <algorithm>
#include <initializer_list>

#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_draw_test {
namespace {

using Dots = std::vector<std::pair<int, int>>;

class VidoraDraw : public VidoraMachine {
 protected:
  // EAD of dot (x, y) in the plane window starting at EAD plane_ead, at the
  // reset pitch of 40 words a line.
  static void cursor(int x, int y, uint16_t plane_ead = 0x4000) {
    uint16_t ead = static_cast<uint16_t>(plane_ead + y * 40 + x / 16);
    cursor_ead(ead, static_cast<uint8_t>(x & 15));
  }
  static void cursor_ead(uint16_t ead, uint8_t dad) {
    gdc_slave_command(0x49);
    for (uint8_t v : {static_cast<uint8_t>(ead), static_cast<uint8_t>(ead >> 8), static_cast<uint8_t>(dad << 4)})
      gdc_slave_param(v);
  }
  static void pattern(uint16_t lp) {
    gdc_slave_command(0x78);
    gdc_slave_param(static_cast<uint8_t>(lp));
    gdc_slave_param(static_cast<uint8_t>(lp >> 8));
  }
  static void character(std::initializer_list<uint8_t> rows) {
    gdc_slave_command(0x78);
    for (uint8_t row : rows) gdc_slave_param(row);
  }
  static void vectw(uint8_t p1, uint16_t dc, uint16_t d, uint16_t d2, uint16_t d1, uint16_t dm) {
    gdc_slave_command(0x4C);
    gdc_slave_param(p1);
    for (uint16_t v : {dc, d, d2, d1, dm}) {
      gdc_slave_param(static_cast<uint8_t>(v));
      gdc_slave_param(static_cast<uint8_t>(v >> 8));
    }
  }
  static Dots shifted(Dots dots, int x, int y) {
    for (auto& dot : dots) dot = {dot.first + x, dot.second + y};
    std::sort(dots.begin(), dots.end(), [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    return dots;
  }
};

TEST_F(VidoraDraw, LinesInEveryDirection) {
  // DC 4 and D1 4: a major extent of 4 dots, a minor one of 2.
  struct Case {
    uint8_t dir;
    Dots dots;
  };
  const Case cases[] = {
      {0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {2, {{0, 0}, {1, 0}, {2, -1}, {3, -1}, {4, -2}}},
      {3, {{0, 0}, {0, -1}, {1, -2}, {1, -3}, {2, -4}}},
      {4, {{0, 0}, {0, -1}, {-1, -2}, {-1, -3}, {-2, -4}}},
      {5, {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}, {-4, -2}}},
      {6, {{0, 0}, {-1, 0}, {-2, 1}, {-3, 1}, {-4, 2}}},
      {7, {{0, 0}, {0, 1}, {-1, 2}, {-1, 3}, {-2, 4}}},
  };
  for (const Case& c : cases) {
    gvram_clear();
    pattern(0xFFFF);
    cursor(100, 50);
    vectw(static_cast<uint8_t>(0x08 | c.dir), 4, 0, 0, 4, 0);
    gdc_slave_command(0x6C);
    EXPECT_EQ(dots(0), shifted(c.dots, 100, 50)) << int(c.dir);
  }
  gvram_clear();
  cursor(100, 50);
  vectw(0x0A, 9, 0, 0, 0, 0);  // DIR 2, DC 9: ten dots to the right
  gdc_slave_command(0x6C);
  EXPECT_EQ(dots(0), shifted({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}, 100, 50));
  EXPECT_EQ(dots(1).size() + dots(2).size() + dots(3).size(), 0u);
  EXPECT_EQ(stray_bytes(), 0u);
}

TEST_F(VidoraDraw, LinePatternRunsSixteenDotsThenRepeats) {
  pattern(0x8001);  // the first dot and the sixteenth
  cursor(0, 10);
  vectw(0x0A, 19, 0, 0, 0, 0);  // 20 dots
  gdc_slave_command(0x6C);
  EXPECT_EQ(dots(0), (Dots{{0, 10}, {15, 10}, {16, 10}}));

  gvram_clear();
  for (uint32_t offset = 0; offset < 4; ++offset) dm.planes[offset] = 0xFF;
  pattern(0);  // REPLACE clears
  cursor(3, 0);
  vectw(0x0A, 9, 0, 0, 0, 0);
  gdc_slave_command(0x6C);
  EXPECT_EQ(plane(0, 0), 0xE0);
  EXPECT_EQ(plane(0, 1), 0x07);
  EXPECT_EQ(plane(0, 2), 0xFF);
}

TEST_F(VidoraDraw, WriteModesAndTheGrcg) {
  struct Case {
    uint8_t command;
    uint8_t result;
  };
  // Eight dots with the pattern F0F0h over a byte of 3Ch.
  const Case cases[] = {{0x20, 0xF0}, {0x21, 0xCC}, {0x22, 0x0C}, {0x23, 0xFC}};
  for (const Case& c : cases) {
    dm.planes[PLANE_SIZE + 80] = 0x3C;
    gdc_slave_command(c.command);
    pattern(0xF0F0);
    cursor(0, 1, 0x8000);  // B0000h: plane 1
    vectw(0x0A, 7, 0, 0, 0, 0);
    gdc_slave_command(0x6C);
    EXPECT_EQ(plane(1, 80), c.result) << int(c.command);
    EXPECT_EQ(dm.dirty[80], 1);
  }

  // The GRCG stores its tiles where the figure's dots are on.
  for (uint32_t n = 0; n < 4; ++n) dm.planes[n * PLANE_SIZE + 160] = 0x0F;
  grcg_write_mode(0xC0);  // RMW, every plane
  for (uint8_t tile : {0xFF, 0x00, 0xFF, 0x00}) grcg_write_tile(tile);
  gdc_slave_command(0x22);  // a write mode the GRCG overrides
  pattern(0xF0F0);
  cursor(0, 2);
  vectw(0x0A, 7, 0, 0, 0, 0);
  gdc_slave_command(0x6C);
  EXPECT_EQ(plane(0, 160), 0xFF);
  EXPECT_EQ(plane(1, 160), 0x0F);
  EXPECT_EQ(plane(2, 160), 0xFF);
  EXPECT_EQ(plane(3, 160), 0x0F);
}

TEST_F(VidoraDraw, CharactersZoomedUprightAndSlanted) {
  // Bit 0 of the first byte drawn (TEXTW byte 7) and bit 7 of the last,
  // zoom 1: 2 × 2 blocks. DIR 2 runs the bits right and the rows up.
  struct Case {
    uint8_t p1;
    Dots dots;
  };
  const Case cases[] = {
      {0x12, {{0, -1}, {1, -1}, {0, 0}, {1, 0}, {14, -15}, {15, -15}, {14, -14}, {15, -14}}},
      {0x92, {{1, -1}, {2, -1}, {0, 0}, {1, 0}, {29, -15}, {30, -15}, {28, -14}, {29, -14}}},
  };
  for (const Case& c : cases) {
    gvram_clear();
    gdc_slave_command(0x46);
    gdc_slave_param(0x01);
    character({0x80, 0, 0, 0, 0, 0, 0, 0x01});
    cursor(200, 100);
    vectw(c.p1, 0, 0, 0, 0, 0);
    gdc_slave_command(0x68);
    EXPECT_EQ(dots(0), shifted(c.dots, 200, 100)) << int(c.p1);
  }
}

TEST_F(VidoraDraw, ArcOctantAndItsSkippedDots) {
  // Radius 10 from the start dot, DIR 0: the octant's eight dots.
  const Dots octant = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (uint16_t skip : {0, 5}) {
    gvram_clear();
    pattern(0xFFFF);
    cursor(300, 100);
    vectw(0x20, 0, 9, 0, 0, skip);
    gdc_slave_command(0x6C);
    EXPECT_EQ(dots(0), shifted(Dots(octant.begin() + skip, octant.end()), 300, 100)) << skip;
  }
}

TEST_F(VidoraDraw, RectangleClosesOnItsStart) {
  gdc_slave_command(0x21);  // COMPLEMENT: a dot drawn twice would vanish
  pattern(0xFFFF);
  cursor(40, 20);
  vectw(0x40, 3, 9, 4, 0, 9);
  gdc_slave_command(0x6C);
  Dots expected;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 5; ++x)
      if (x == 0 || x == 4 || y == 0 || y == 9) expected.emplace_back(x, y);
  EXPECT_EQ(expected.size(), 26u);
  EXPECT_EQ(dots(0), shifted(expected, 40, 20));
}

TEST_F(VidoraDraw, EadChoosesThePlaneAndDotAddressTheByte) {
  pattern(0xFFFF);
  vectw(0x0A, 0, 0, 0, 0, 0);  // a single dot
  cursor_ead(0x2000, 9);
  gdc_slave_command(0x6C);
  EXPECT_EQ(plane(3, 0x4001), 0x40);
  cursor_ead(0x4000, 0);
  gdc_slave_command(0x6C);
  EXPECT_EQ(plane(0, 0), 0x80);
  cursor_ead(0xC000 + 3, 15);
  gdc_slave_command(0x6C);
  EXPECT_EQ(plane(2, 7), 0x01);
  EXPECT_EQ(dots(0).size() + dots(1).size() + dots(2).size() + dots(3).size(), 3u);
}

TEST_F(VidoraDraw, FiguresWrapInsideTheirPlane) {
  pattern(0xFFFF);
  gdc_slave_command(0x23);
  cursor(0, 0);
  vectw(0x20 | 4, 0, 9, 0, 0, 0);  // an arc above and left of the plane's start
  gdc_slave_command(0x6C);
  EXPECT_EQ(dots(0).size(), 8u);
  EXPECT_EQ(plane(0, 0x8000 - 80), 0x80);  // (0, -1): the plane's last line
  cursor(0, 0, 0x8000);
  vectw(0x08, 16000, 0, 0, 0, 0);  // DIR 0: 16,001 lines down
  gdc_slave_command(0x6C);
  EXPECT_EQ(dots(1).size(), 2048u);  // every 16th byte's first dot
  EXPECT_EQ(dots(2).size() + dots(3).size(), 0u);
  EXPECT_EQ(stray_bytes(), 0u);
}

}  // namespace
}  // namespace vidora_test::vidora_draw_test
