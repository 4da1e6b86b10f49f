// Palettes, the graphics and text renders and the composition, checked
// against pictures worked out from the display's rules.
#include <cstring>

#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_compose_test {
namespace {

constexpr uint32_t BLACK = 0x000000;

class VidoraCompose : public VidoraCore {
 protected:
  void SetUp() override {
    VidoraCore::SetUp();
    text_area();
    graphics_area();
  }
  // The pixels of one line of a cell (8 wide, or 16 in 40 columns) as
  // '#' (colour) and '.' (black), graphics off.
  static std::string cell_line(const Frame& f, int column, int y, int width = 8) {
    std::string s;
    for (int x = column * width; x < (column + 1) * width; ++x) s += f.at(x, y) == BLACK ? '.' : '#';
    return s;
  }
  static std::string bits_of(uint8_t b) {
    std::string s;
    for (int i = 7; i >= 0; --i) s += (b >> i) & 1 ? '#' : '.';
    return s;
  }
  static std::string doubled(const std::string& s) {
    std::string d;
    for (char c : s) d += std::string(2, c);
    return d;
  }
};

TEST_F(VidoraCompose, PaletteDefaults) {
  struct Case {
    const uint8_t* rgb;
    uint8_t r, g, b;
  };
  const Case cases[] = {
      {palette.digital[3], 15, 0, 15},   {palette.digital[4], 0, 15, 0},     {palette.analog[7], 15, 15, 15},
      {palette.analog[8], 7, 7, 7},      {palette.analog[9], 0, 0, 10},      {palette.analog[14], 10, 10, 0},
      {palette.analog[16], 0, 0, 0},     {palette.rgb256[0], 0, 0, 0},       {palette.rgb256[8], 4, 4, 4},
      {palette.rgb256[0x0B], 15, 0, 15}, {palette.rgb256[0x1E], 31, 31, 0}, {palette.rgb256[0xF8], 0xF4, 0xF4, 0xF4},
      {palette.text_rgb[5], 0, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rgb[RGB_R], c.r);
    EXPECT_EQ(c.rgb[RGB_G], c.g);
    EXPECT_EQ(c.rgb[RGB_B], c.b);
  }
}

TEST_F(VidoraCompose, PaletteWritesByMode) {
  palette_write_a8(0x70);  // digital: colour 3 from bits 6-4, 7 from bits 2-0
  EXPECT_EQ(palette_read_a8(), 0x70);
  EXPECT_EQ(std::vector<int>(palette.digital[3], palette.digital[3] + 3), (std::vector<int>{15, 15, 15}));
  EXPECT_EQ(std::vector<int>(palette.digital[7], palette.digital[7] + 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(std::vector<int>(palette.digital[11], palette.digital[11] + 3), (std::vector<int>{15, 15, 15}));

  palette_write_a8(0x12);
  palette_write_aa(0x57);  // colours 1 (bits 6-4: G R B = 1 0 1) and 5, and analog[2] green
  EXPECT_EQ(std::vector<int>(palette.digital[1], palette.digital[1] + 3), (std::vector<int>{0, 15, 15}));
  EXPECT_EQ(palette.analog[2][RGB_G], 7);

  vid_mode_ff2_write(0x01);  // analog
  palette_write_a8(0x15);
  palette_write_aa(0x0C);
  palette_write_ac(0x1A);
  palette_write_ae(0x03);
  EXPECT_EQ(std::vector<int>(palette.analog[5], palette.analog[5] + 3), (std::vector<int>{0x0A, 0x0C, 0x03}));
  EXPECT_EQ((std::vector<int>{palette_read_aa(), palette_read_ac(), palette_read_ae()}),
            (std::vector<int>{0x0C, 0x0A, 0x03}));
  palette_write_a8(0x25);
  palette_write_aa(0x01);
  EXPECT_EQ(palette.analog[5][RGB_G], 0x0C);

  vid_mode_ff2_write(0x07);
  vid_mode_ff2_write(0x21);
  palette_write_a8(0xC8);
  palette_write_aa(0x80);
  palette_write_ac(0x40);
  palette_write_ae(0x20);
  EXPECT_EQ(std::vector<int>(palette.rgb256[0xC8], palette.rgb256[0xC8] + 3), (std::vector<int>{0x40, 0x80, 0x20}));
  EXPECT_EQ(palette.analog[8][RGB_G], 7);
  palette_write_a8(0x03);
  palette_write_ac(0x9B);  // below 32: analog[3] too
  EXPECT_EQ(palette.rgb256[3][RGB_R], 0x9B);
  EXPECT_EQ(palette.analog[3][RGB_R], 0x0B);
}

TEST_F(VidoraCompose, PlaneByteGivesEightPixels) {
  gdc_slave_command(0x0D);
  wr(0xA8000, 0xC0);
  wr(0xB0000, 0x80);
  wr(0xB8000, 0x01);
  wr(0xE0000, 0x03);
  vid_mode_ff2_write(0x01);  // analog
  Frame f = draw();
  // Pixel colours: 0: planes 0, 1 → 3; 1: 1; 6: 8; 7: 12; others 0.
  const uint32_t expected[8] = {0xFF00FF, 0x0000FF, BLACK, BLACK, BLACK, BLACK, 0x777777, 0x00AA00};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(x, 0), expected[x]) << x;
  EXPECT_EQ(f.at(8, 0), BLACK);
  vid_mode_ff2_write(0x00);  // digital: the fourth plane is not shown
  f = draw();
  EXPECT_EQ(f.at(6, 0), BLACK);
  EXPECT_EQ(f.at(7, 0), 0x00FF00);
}

TEST_F(VidoraCompose, TwoHundredLinesCopyOrBlankOddLines) {
  gdc_slave_command(0x0D);
  graphics_area(200, true);  // CSRFORM lines per row 1: each line twice
  wr(0xA8000, 0xFF);
  wr(0xA8000 + 80, 0xFF);
  vid_mode_ff1_write(0x09);
  Frame f = draw();
  EXPECT_EQ((std::vector<uint32_t>{f.at(0, 0), f.at(0, 1), f.at(0, 2), f.at(0, 3), f.at(0, 4)}),
            (std::vector<uint32_t>{0x0000FF, BLACK, 0x0000FF, BLACK, BLACK}));
  vid_mode_ff1_write(0x08);
  f = draw();
  EXPECT_EQ((std::vector<uint32_t>{f.at(0, 0), f.at(0, 1), f.at(0, 2), f.at(0, 3), f.at(0, 4)}),
            (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, BLACK}));
}

TEST_F(VidoraCompose, PackedBlocksBecomeLines) {
  vid_mode_ff2_write(0x07);
  vid_mode_ff2_write(0x21);
  wr(0xAA000, 0x0B);         // bank 0, block 1: frame byte 8192 = line 12, x 512
  Frame f = draw();
  EXPECT_EQ(f.at(512, 12), 0x0F000F);
  EXPECT_EQ(f.at(511, 12), BLACK);
  wr(0xE0004, 8);  // page 1 of a 400-line screen starts at block 32: bank 8
  wr(0xA8000, 0x1E);
  vid_write_display_page(1);
  f = draw();
  EXPECT_EQ(f.at(0, 0), 0x1F1F00);
  EXPECT_EQ(f.at(512, 12), BLACK);
}

TEST_F(VidoraCompose, TextCellsByAttribute) {
  const uint8_t A = 0x41;
  text_cell(0, 0, A, 0, 0xE1);  // white
  text_cell(1, 0, A, 0, 0xE0);  // secret
  text_cell(2, 0, A, 0, 0xE5);  // reverse
  text_cell(3, 0, A, 0, 0xE9);  // underline
  text_cell(5, 0, A, 0, 0xF1);  // vertical line
  text_cell(6, 0, 0, 0, 0xE4);  // secret, reversed: a full block
  text_cell(7, 0, A, 0, 0x21);  // blue
  Frame f = draw();
  for (int y = 0; y < 15; ++y) {
    std::string glyph = bits_of(ank16_byte(A, y));
    std::string inverse;
    for (char c : glyph) inverse += c == '#' ? '.' : '#';
    EXPECT_EQ(cell_line(f, 0, y), glyph) << y;
    EXPECT_EQ(cell_line(f, 1, y), "........");
    EXPECT_EQ(cell_line(f, 2, y), inverse);
    EXPECT_EQ(cell_line(f, 3, y), glyph);
    std::string line = glyph;
    line[4] = '#';
    EXPECT_EQ(cell_line(f, 5, y), line);
    EXPECT_EQ(cell_line(f, 6, y), "########");
  }
  std::string last = bits_of(ank16_byte(A, 15));
  EXPECT_EQ(cell_line(f, 3, 15), last.substr(0, 4) + "####");
  EXPECT_EQ(cell_line(f, 4, 15), "####....");  // the underline runs on into the following cell
  for (int x = 56; x < 64; ++x) {
    if (f.at(x, 3) != BLACK) {
      EXPECT_EQ(f.at(x, 3), 0x0000FFu);
    }
  }
}

TEST_F(VidoraCompose, BlinkSimpleGraphicsCursorAndRowHeight) {
  text_cell(0, 0, 0x41, 0, 0xE3);  // blink
  text_cell(1, 0, 0x12, 0, 0xF1);  // simple graphics: bit 1 left of block row 1, bit 4 right of row 0
  text_cell(2, 0, 0x41, 0, 0xE1);
  crt.blink_phase = 1;
  vid_mode_ff1_write(0x01);
  crt.cursor_on = crt.cursor_phase = 1;
  crt.cursor_addr = 4;
  crt.cursor_lines = 0x0203;
  Frame f = draw();
  EXPECT_EQ(cell_line(f, 0, 5), "........");
  EXPECT_EQ(cell_line(f, 1, 0), "....####");
  EXPECT_EQ(cell_line(f, 1, 4), "####....");
  EXPECT_EQ(cell_line(f, 1, 8), "........");
  std::string inverse;
  for (char c : bits_of(ank16_byte(0x41, 2))) inverse += c == '#' ? '.' : '#';
  EXPECT_EQ(cell_line(f, 2, 2), inverse);
  EXPECT_EQ(cell_line(f, 2, 4), bits_of(ank16_byte(0x41, 4)));
  crt.blink_phase = 0;
  crt.text_changed = 1;
  f = draw();
  EXPECT_EQ(cell_line(f, 0, 5), bits_of(ank16_byte(0x41, 5)));

  gdc_master_command(0x4B);
  gdc_master_param(0x13);  // h = 20: glyph rows on lines 2-17
  text_area(400);
  text_cell(2, 1, 0x41, 0, 0xE1);
  f = draw();
  EXPECT_EQ(cell_line(f, 2, 0), "........");
  EXPECT_EQ(cell_line(f, 2, 1), "........");
  EXPECT_EQ(cell_line(f, 2, 2), bits_of(ank16_byte(0x41, 0)));
  EXPECT_EQ(cell_line(f, 2, 17), bits_of(ank16_byte(0x41, 15)));
  EXPECT_EQ(cell_line(f, 2, 18), "........");
  EXPECT_EQ(cell_line(f, 2, 21), "........");  // the second row starts at line 20
  EXPECT_EQ(cell_line(f, 2, 22), bits_of(ank16_byte(0x41, 0)));
}

TEST_F(VidoraCompose, FortyColumnsDoubleWidthAndEightByEight) {
  text_cell(0, 0, 0x04, 0x22, 0xE1);  // JIS 2422h: left half here, right half in the following cell
  text_cell(1, 0, 0x00, 0x00, 0x41);  // the right half in this cell's colour (red)
  text_cell(79, 0, 0x04, 0x22, 0xE1);  // last column: no right half beyond the row
  Frame f = draw();
  EXPECT_EQ(cell_line(f, 0, 3), bits_of(kanji_byte(0x2422, 3)));
  EXPECT_EQ(cell_line(f, 1, 3), bits_of(kanji_byte(0x2422, 19)));
  for (int x = 8; x < 16; ++x) {
    if (f.at(x, 3) != BLACK) {
      EXPECT_EQ(f.at(x, 3), 0xFF0000u);
    }
  }
  EXPECT_EQ(cell_line(f, 79, 3), bits_of(kanji_byte(0x2422, 3)));

  crt.columns = 40;
  text_cell(4, 0, 0x41, 0, 0xE1);  // cell 2 of 40 columns sits at offset 8
  vid_mode_ff1_write(0x06);        // 8 × 8 font, each row twice
  f = draw();
  EXPECT_EQ(cell_line(f, 2, 6, 16), doubled(bits_of(ank8_byte(0x41, 3))));
  EXPECT_EQ(cell_line(f, 2, 7, 16), doubled(bits_of(ank8_byte(0x41, 3))));
}

TEST_F(VidoraCompose, SmoothScrollMovesTheRowsUp) {
  text_cell(0, 0, 0x41, 0, 0xE1);
  text_cell(0, 24, 0x41, 0, 0xE1);
  vid_crtc_write<3>(4);
  vid_crtc_write<4>(0);
  vid_crtc_write<5>(24);
  Frame f = draw();
  EXPECT_EQ(cell_line(f, 0, 0), bits_of(ank16_byte(0x41, 4)));
  EXPECT_EQ(cell_line(f, 0, 24 * 16 + 11), bits_of(ank16_byte(0x41, 15)));
  for (int y = 396; y < 400; ++y) EXPECT_EQ(cell_line(f, 0, y), "........");
}

TEST_F(VidoraCompose, CompositionByDisplaySwitches) {
  gdc_slave_command(0x0D);
  vid_mode_ff2_write(0x01);
  for (uint32_t o = 0; o < 80 * 16; ++o) wr(0xB0000 + o, 0xFF);  // graphics: red over the first row
  text_cell(0, 0, 0x41, 0, 0x81);                                 // green 'A'
  int glyph_x = 0, blank_x = 0;
  std::string row = bits_of(ank16_byte(0x41, 5));
  glyph_x = static_cast<int>(row.find('#'));
  blank_x = static_cast<int>(row.find('.'));
  struct Case {
    uint8_t ff1;   // display enable
    uint8_t gdc;   // graphics GDC command
    uint8_t text;  // text GDC command
    uint32_t glyph, blank;
  };
  const Case cases[] = {
      {0x0F, 0x0D, 0x0D, 0x00FF00, 0xFF0000},
      {0x0F, 0x0D, 0x0C, 0xFF0000, 0xFF0000},
      {0x0F, 0x0C, 0x0D, 0x00FF00, BLACK},
      {0x0F, 0x0C, 0x0C, BLACK, BLACK},
      {0x0E, 0x0D, 0x0D, BLACK, BLACK},
  };
  for (const Case& c : cases) {
    vid_mode_ff1_write(c.ff1);
    gdc_slave_command(c.gdc);
    gdc_master_command(c.text);
    Frame f = draw();
    EXPECT_EQ(f.at(glyph_x, 5), c.glyph) << int(c.gdc) << int(c.text);
    EXPECT_EQ(f.at(blank_x, 5), c.blank);
    EXPECT_EQ(f.bits[static_cast<size_t>(399 - 5) * FRAME_WIDTH + glyph_x], c.glyph);  // line 0 is the last row
  }
}

}  // namespace
}  // namespace vidora_test::vidora_compose_test
