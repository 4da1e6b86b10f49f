// plvxx21's INT 18h graphics: screen and display set-up, the drawing
// parameter block of AH=45h-49h, the byte-combining operations, and the
// BIOS data written at reset.
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/pdx/display/graphic_controller.h"
#include "tests/pdx/display_fixture.h"

namespace graphics_bios_test {
namespace {

// Real-mode addressing: segment times 16 plus offset, so the parameter block lies at 0x10100 and
// ES data starts at 0x20000.
constexpr uint32_t DS = 0x1000, BX = 0x100, BLOCK = DS * 16 + BX;
constexpr uint32_t ES = 0x2000, ES_BASE = ES * 16;

struct BiosHost : DisplayHost {
  GdcDriver gdc{host};
  // The cast stops at GraphicsIface before going down to GraphicController, so that the downcast
  // accounts for where that base sits inside the controller.
  GraphicController* gr() {
    return static_cast<GraphicController*>(static_cast<GraphicsIface*>(host.instance(MT_GRAPHICS)));
  }
  // The registers go in by pointer and come back by value, so a test reads the answer from the
  // returned copy. bh is merged into the register that also holds the block's offset: with 0x31 BX
  // becomes 0x3100 and no longer points at BLOCK, so calls that use the block leave bh at 0.
  PilvoxRegs call(uint8_t ah, uint8_t ch = 0, uint8_t bh = 0) {
    PilvoxRegs regs;
    regs.regs[BIOS_EAX] = static_cast<uint32_t>(ah) << 8;
    regs.regs[BIOS_ECX] = static_cast<uint32_t>(ch) << 8;
    regs.regs[BIOS_EBX] = static_cast<uint32_t>(bh) << 8 | BX;
    regs.segments[BIOS_DS] = DS;
    regs.bases[BIOS_DS] = DS * 16;
    regs.ds_base = DS * 16;
    regs.segments[BIOS_ES] = ES;
    regs.bases[BIOS_ES] = ES_BASE;
    EXPECT_TRUE(host.bios(0x1800 + ah, &regs));
    return regs;
  }
  // Fields stay in guest memory between calls on the same host, so a test rewrites just those that
  // change.
  void block_word(uint32_t offset, uint16_t value) { host.poke16(BLOCK + offset, value); }
  void block_byte(uint32_t offset, uint8_t value) { host.poke(BLOCK + offset, value); }
};

TEST(GraphicsBios, ScreenModesAndTheirAnswer) {
  BiosHost display;
  ASSERT_TRUE(display.loaded);
  PilvoxRegs regs = display.call(0x30, 0, 0x31);
  EXPECT_EQ(regs.regs[BIOS_EAX] >> 8 & 0xFF, 0x05u);
  EXPECT_EQ(display.last_mode(), "02021888");  // 256 colours on, then 24 kHz lines
  EXPECT_EQ(display.vsync()->lines()->limit, 480u);
  EXPECT_EQ(*display.host.display_record().line_count, 480u);
  regs = display.call(0x31);
  EXPECT_EQ(regs.regs[BIOS_EAX] & 0xFFFF, 0x0500u);
  EXPECT_EQ(regs.regs[BIOS_EBX] >> 8 & 0xFF, 0x31u);
  // The low half of the mode goes from 0x1888 to 0x1088, which is 0x0800 less.
  display.call(0x30, 0, 0x10);
  EXPECT_EQ(display.vsync()->lines()->limit, 400u);
  EXPECT_EQ(display.last_mode(), "02021088");  // bit 11 off again, bit 12 kept
}

TEST(GraphicsBios, DisplayAreasAndPages) {
  BiosHost display;
  ASSERT_TRUE(display.loaded);
  display.call(0x40);
  EXPECT_EQ(display.last_mode(), "03030088");
  display.call(0x42, 0x10);  // upper half, line repeat, display page 1
  const uint32_t* table = display.host.display_record().line_table;
  EXPECT_EQ(table[0], 0x3E80u);
  EXPECT_EQ(table[1], 0x3E80u);
  EXPECT_EQ(table[2], 0x3ED0u);
  EXPECT_EQ(*display.host.display_record().display_page, 1u);
  EXPECT_EQ(display.call(0x31).regs[BIOS_EBX] >> 8 & 0xFF, 0x10u);
  display.call(0x42, 0xC0);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 80u);
  EXPECT_EQ(*display.host.display_record().display_page, 0u);
  display.call(0x41);
  EXPECT_EQ(display.last_mode(), "02020088");
  // With the log emptied first, an empty "display" log shows that CH=2 changes no mode. CH=1 then
  // adds 0x0800 to the low half, 0x0088 becoming 0x0888.
  display.host.clear_log();
  display.call(0x4D, 2);
  EXPECT_TRUE(display.host.log_of("display").empty());
  display.call(0x4D, 1);
  EXPECT_EQ(display.last_mode(), "02020888");
}

TEST(GraphicsBios, CombiningOperationsOnOneByte) {
  // With 0xCA in the plane and 0xF0 as the source, 1 and 8 give the XOR (0x3A), 5 the inverted
  // source (0x0F), 6 the AND (0xC0), 7 the OR (0xFA), and 0 and 2 the source itself.
  const std::pair<int, uint8_t> cases[] = {{1, 0x3A}, {8, 0x3A}, {5, 0x0F}, {6, 0xC0}, {7, 0xFA}, {0, 0xF0}, {2, 0xF0}};
  for (auto [operation, expected] : cases) {
    SCOPED_TRACE(operation);
    BiosHost display;
    ASSERT_TRUE(display.loaded);
    display.host.poke(0xA8000 + 80, 0xCA);
    display.host.poke(ES_BASE + 0x40, 0xF0);
    display.block_byte(2, static_cast<uint8_t>(operation));
    display.block_word(8, 0);
    display.block_word(10, 1);
    // The count is one less than the number of dots, so 7 covers the whole byte at row 1, which is
    // offset 80 in the plane.
    display.block_word(12, 7);
    display.block_word(14, 0x40);
    display.call(0x45, 0x00);
    EXPECT_EQ(display.gdc.plane_byte(0, 80), expected);
  }
}

TEST(GraphicsBios, OriginsByChAndLinesOfOneDot) {
  BiosHost display;
  ASSERT_TRUE(display.loaded);
  display.block_byte(2, 0);
  display.block_byte(40, 1);  // a line
  // Start (+8, +10) and end (+22, +24) are the same point, so the line is a single dot and takes
  // just the top bit of the style word.
  display.block_word(8, 5), display.block_word(10, 10), display.block_word(22, 5), display.block_word(24, 10);
  display.block_word(32, 0x8000);  // only the first dot of the style
  display.call(0x47, 0x80);
  // The block still says y 10, but CH 40h moves the origin 200 lines down and the dot lands on
  // 210.
  display.call(0x47, 0x40);
  EXPECT_EQ(display.gdc.dots(0), (std::set<std::pair<int, int>>{{5, 10}, {5, 210}}));
  display.block_word(32, 0x7FFF);
  display.call(0x47, 0x90);  // plane 1: nothing
  EXPECT_TRUE(display.gdc.dots(1).empty());
  // A rectangle in all three planes in colour 5.
  display.block_byte(0, 5);
  display.block_byte(40, 2);
  display.block_word(32, 0xFFFF);
  display.block_word(22, 8), display.block_word(24, 12);
  display.call(0x47, 0xB0);
  std::set<std::pair<int, int>> rectangle;
  for (int x = 5; x <= 8; ++x) rectangle.insert({x, 10}), rectangle.insert({x, 12});
  for (int y = 10; y <= 12; ++y) rectangle.insert({5, y}), rectangle.insert({8, y});
  // This dot is left over from the 40h call; the one at (5, 10) is now a corner of the rectangle.
  rectangle.insert({5, 210});
  EXPECT_EQ(display.gdc.dots(0), rectangle);
  // Four dots on each of rows 10 and 12, plus the two sides on row 11.
  EXPECT_EQ(display.gdc.dots(2).size(), 10u);
  EXPECT_TRUE(display.gdc.dots(1).empty());
}

TEST(GraphicsBios, PatternReadArcAndCharacter) {
  BiosHost display;
  ASSERT_TRUE(display.loaded);
  display.host.poke(0xB0000 + 80 * 3 + 1, 0xAB);
  display.host.poke(0xB0000 + 80 * 3 + 2, 0xCD);
  // Dot 12 is the middle of the byte 0xAB, so the read is shifted: B and C fill the first byte,
  // and the top two bits of D, both set, make 0xC0.
  display.block_word(8, 12), display.block_word(10, 3), display.block_word(12, 9);  // ten dots from x 12
  display.block_word(16, 0x60);
  display.call(0x46, 0x10);
  EXPECT_EQ(display.host.peek(ES_BASE + 0x60), 0xBC);
  EXPECT_EQ(display.host.peek(ES_BASE + 0x61), 0xC0);  // the last byte keeps the row's two dots

  display.block_byte(2, 0), display.block_byte(3, 1);
  display.block_word(8, 100), display.block_word(10, 100);
  // Word 28 is the radius. The start (100, 100) is the top of the circle, which puts the centre at
  // (100, 110); the tolerance below allows for dots rounded to the grid.
  display.block_word(12, 5), display.block_word(26, 2), display.block_word(28, 10);
  display.block_word(32, 0xFFFF);
  display.call(0x48, 0x20);  // plane 2, rightwards from the top
  std::set<std::pair<int, int>> arc = display.gdc.dots(2);
  EXPECT_EQ(arc.size(), 4u);  // steps 2-5 drawn
  for (auto [x, y] : arc) EXPECT_NEAR(std::hypot(x - 100.0, y - 110.0), 10.0, 1.5) << x << "," << y;

  display.block_byte(3, 2);
  display.block_word(8, 300), display.block_word(10, 50), display.block_word(12, 4), display.block_word(30, 2);
  // Here the lowest bit is the leftmost dot, unlike the line style: 0x09 sets x 300 and 303, and
  // 0x06 sets 301 and 302 one line higher.
  display.block_byte(32, 0x09), display.block_byte(33, 0x06);
  display.call(0x49, 0x00);
  EXPECT_EQ(display.gdc.dots(0), (std::set<std::pair<int, int>>{{300, 50}, {303, 50}, {301, 49}, {302, 49}}));

  // The largest width and row count finish, drawing only what is on the
  // screen: the first row from (5, 399) leftwards, the rest below it.
  display.block_byte(3, 6);
  display.block_word(8, 5), display.block_word(10, 399), display.block_word(12, 0xFFFF), display.block_word(30, 0xFFFF);
  for (uint32_t i = 0; i < 8; ++i) display.block_byte(32 + i, 0xFF);
  display.call(0x49, 0x10);
  // Plane 1 still holds the bytes poked into row 3 for the pattern read, so only row 399 is
  // compared.
  std::set<std::pair<int, int>> bottom;
  for (auto [x, y] : display.gdc.dots(1))
    if (y == 399) bottom.insert({x, y});
  EXPECT_EQ(bottom, (std::set<std::pair<int, int>>{{0, 399}, {1, 399}, {2, 399}, {3, 399}, {4, 399}, {5, 399}}));
}

TEST(GraphicsBios, ResetWritesAndQuarterWave) {
  BiosHost display;
  ASSERT_TRUE(display.loaded);
  display.host.reset();
  EXPECT_EQ(display.host.peek(0x054D), 0x58);
  EXPECT_EQ(display.host.peek(0x045C), 0x40);
  EXPECT_EQ(display.host.peek(0x0597), 0x84);
  EXPECT_EQ(display.host.peek16(0xF8E80), 0x2198);
  EXPECT_EQ(display.host.peek16(0xF8E82), 0x001D);
  EXPECT_EQ(display.host.peek16(0xF8E84), 0x800C);
  EXPECT_EQ(display.host.peek(0xF9900), 0x11);
  // Entries are four bytes apart from 0xF9904, each a pair of words: entry 15 is at 0xF9940 and
  // entry 16 at 0xF9944. In both, the second word is the first plus 0x6500.
  EXPECT_EQ(display.host.peek16(0xF9904 + 4 * 15), 0xAF);
  EXPECT_EQ(display.host.peek16(0xF9906 + 4 * 15), 0x65AF);
  EXPECT_EQ(display.host.peek16(0xF9944), 0x00CE);
  EXPECT_EQ(display.host.peek16(0xF9946), 0x65CE);
  EXPECT_EQ(display.call(0x31).regs[BIOS_EBX] >> 8 & 0xFF, 0x21u);
  // The events do it in parts; with 480 lines the first byte is 7Ch.
  display.host.out(0x6A, 0x83);
  display.host.out(0x6A, 0x85);
  // Both places are zeroed so that each event shows its own writes: the bytes event must leave
  // 0xF8E80 at 0, and the words event then fills it. 0x7C is the earlier 0x58 with bits 2 and 5
  // added.
  display.host.poke(0x054D, 0);
  display.host.poke16(0xF8E80, 0);
  display.host.event(EVENT_BIOS_RESET_BYTES);
  EXPECT_EQ(display.host.peek(0x054D), 0x7C);
  EXPECT_EQ(display.host.peek16(0xF8E80), 0);
  display.host.event(EVENT_BIOS_RESET_WORDS);
  EXPECT_EQ(display.host.peek16(0xF8E80), 0x2198);
  // A quarter sine in 16 steps, scaled to 256: entry 8 is 45 degrees, 256 * 0.7071 = 181, and
  // entry 16 is the full 256.
  const int16_t* wave = display.gr()->bios().quarter_wave();
  EXPECT_EQ(wave[0], 0);
  EXPECT_EQ(wave[8], 181);
  EXPECT_EQ(wave[16], 256);
}

}  // namespace
}  // namespace graphics_bios_test
