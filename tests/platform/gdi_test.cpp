/*
 * Checks the GDI layer by what can be read back from it: single pixels of bitmaps and the list of
 * drawing records. The tests draw through a device context with a window's surface or a selected
 * bitmap behind it, or none where only the records matter. Record counts are compared exactly, so
 * the list must be empty when such a test begins to draw. Registered bitmaps are found by module
 * and id together, while a DIB section is also written straight through the pointer it hands out.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gdi_test {
namespace {

LResult plain_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// A 4 x 2 bitmap whose pixels tell their place: 0x00YYXX.
std::vector<ColorRef> numbered(int width, int height) {
  std::vector<ColorRef> pixels;
  for (int y = 0; y < height; ++y) {
    // The shift binds before the or, so pixel (3, 1) becomes 0x103; x must stay below 256 to keep
    // out of the y byte.
    for (int x = 0; x < width; ++x) pixels.push_back(static_cast<ColorRef>(y << 8 | x));
  }
  return pixels;
}

TEST(Gdi, BlitsCopyPixelsAndAreRecorded) {
  std::vector<ColorRef> pixels = numbered(4, 2);
  ASSERT_TRUE(gdi_register_bitmap(gui_module_main(), 170, BitmapData{4, 2, pixels}));
  // An id can be taken once in a module, so 170 is refused here though the data is the same that
  // was accepted.
  EXPECT_FALSE(gdi_register_bitmap(gui_module_main(), 170, BitmapData{4, 2, pixels}));
  EXPECT_FALSE(gdi_register_bitmap(gui_module_main(), 171, BitmapData{4, 3, pixels}));  // too few pixels
  gui_register_class(WindowClass{"Plain", plain_proc, 0, 0, 0});
  WindowHandle window = gui_create_window("Plain", "", 0, 0, 0, 8, 4, 0);
  DcHandle dc = gdi_get_dc(window);
  DcHandle memory = gdi_create_compatible_dc(dc);
  BitmapHandle tiles = gdi_load_bitmap(gui_module_main(), 170);
  ASSERT_NE(tiles, 0u);
  gdi_select_bitmap(memory, tiles);
  ASSERT_TRUE(gdi_bit_blt(dc, 5, 1, 2, 2, memory, 2, 0, SRCCOPY));
  BitmapHandle surface = gdi_window_bitmap(window);
  // Target (5, 1) takes source (2, 0) and target (6, 2) takes source (3, 1), which is 0x103; (4,
  // 1) lies just left of the block and stays 0.
  EXPECT_EQ(gdi_bitmap_pixel(surface, 5, 1), 0x002u);
  EXPECT_EQ(gdi_bitmap_pixel(surface, 6, 2), 0x103u);
  EXPECT_EQ(gdi_bitmap_pixel(surface, 4, 1), 0u);
  // A blit that hangs over the edges copies what lies inside both.
  ASSERT_TRUE(gdi_bit_blt(dc, 7, 3, 4, 4, memory, 0, 1, SRCCOPY));
  // The window is 8 x 4, so (7, 3) is the one target pixel inside it, and it takes source pixel
  // (0, 1).
  EXPECT_EQ(gdi_bitmap_pixel(surface, 7, 3), 0x100u);

  // Left, top, right, bottom, with the last two left out: pixels 0 and 1 of the top row are
  // filled, pixel 2 is not.
  int rect[4] = {0, 0, 2, 1};
  gdi_fill_rect(dc, rect, gdi_rgb(1, 2, 3));
  // gdi_rgb puts red in the lowest byte, so 1, 2, 3 reads back as 0x030201.
  EXPECT_EQ(gdi_bitmap_pixel(surface, 1, 0), 0x030201u);
  EXPECT_EQ(gdi_bitmap_pixel(surface, 2, 0), 0u);
  gdi_set_brush_color(dc, 0x55);
  gdi_pat_blt(dc, 0, 3, 1, 1, PATCOPY);
  EXPECT_EQ(gdi_bitmap_pixel(surface, 0, 3), 0x55u);

  std::vector<GdiRecord> records = gdi_records();
  // Two blits, the fill and the pattern blit, in the order drawn; setting the brush colour adds no
  // record.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].kind, GdiRecord::BIT_BLT);
  EXPECT_EQ(records[0].source, tiles);
  EXPECT_EQ(records[0].target, surface);
  EXPECT_EQ(records[0].sx, 2);
  EXPECT_EQ(records[2].kind, GdiRecord::FILL_RECT);
  EXPECT_EQ(records[2].width, 2);
  EXPECT_EQ(records[3].color, 0x55u);
}

TEST(Gdi, TextIsRecordedAsUtf8ByTheFontsCharset) {
  DcHandle dc = gdi_create_compatible_dc(0);
  FontHandle japanese = gdi_create_font(FontParams{12, 400, SHIFTJIS_CHARSET, "MS Gothic"});
  FontHandle plain = gdi_create_font(FontParams{12, 400, ANSI_CHARSET, "Arial"});
  gdi_set_text_color(dc, 0x123456);
  gdi_select_font(dc, japanese);
  gdi_text_out(dc, 3, 4, "\x83\x65\x83\x58\x83\x67");  // テスト in CP932
  gdi_select_font(dc, plain);
  // With the ANSI font the bytes given are already UTF-8 and must be recorded unchanged, not
  // converted a second time.
  gdi_text_out(dc, 0, 0, "テスト");
  std::vector<GdiRecord> records = gdi_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "テスト");
  EXPECT_EQ(records[0].x, 3);
  EXPECT_EQ(records[0].color, 0x123456u);
  EXPECT_EQ(records[1].text, "テスト");
  FontParams params;
  ASSERT_TRUE(gdi_font_params(japanese, &params));
  EXPECT_EQ(params.charset, SHIFTJIS_CHARSET);
  gdi_delete_font(japanese);
  EXPECT_FALSE(gdi_font_params(japanese, &params));
  EXPECT_TRUE(gdi_font_params(plain, &params));
}

TEST(Gdi, MetricsOfThisPlatform) {
  struct Case {
    int index;
    int value;
  };
  const Case cases[] = {
      {SM_CXDLGFRAME, 3}, {SM_CYDLGFRAME, 3}, {SM_CYCAPTION, 23}, {SM_CYMENU, 20},
      {SM_CXEDGE, 2},     {SM_CXFRAME, 4},    {SM_CXVSCROLL, 17},
  };
  for (const Case& c : cases) EXPECT_EQ(gui_system_metric(c.index), c.value) << c.index;
}

// A module detached, as a plug-in unloaded, takes its bitmaps with it.
TEST(Gdi, DetachingAModuleDropsItsBitmaps) {
  std::vector<ColorRef> pixels = numbered(2, 2);
  ModuleHandle other = module_attach(reinterpret_cast<const void*>(&numbered));
  ASSERT_NE(other, nullptr);
  gdi_register_bitmap(gui_module_main(), 176, BitmapData{2, 2, pixels});
  // Both modules use id 176, so the detach must tell them apart by module and drop one bitmap
  // only.
  gdi_register_bitmap(other, 176, BitmapData{2, 2, pixels});
  EXPECT_NE(gdi_load_bitmap(other, 176), 0u);
  module_detach(other);
  EXPECT_EQ(gdi_load_bitmap(other, 176), 0u);
  EXPECT_NE(gdi_load_bitmap(gui_module_main(), 176), 0u);
}

}  // namespace

namespace {

TEST(Gdi, DibSectionsAreBottomUpPixelsTheProgramWrites) {
  void* bits = nullptr;
  BitmapHandle frame = gdi_create_dib_section(3, 2, 32, nullptr, &bits);
  ASSERT_NE(bits, nullptr);
  auto* rgb = static_cast<uint32_t*>(bits);
  rgb[0] = 0x112233;  // the stored first row is the picture's bottom row
  // Index 5 in rows of 3 is x = 2 of the second stored row, the picture's top one. Red sits in
  // bits 16 to 23 here but lowest in a ColorRef, hence the comparison through gdi_rgb.
  rgb[5] = 0xAABBCC;
  EXPECT_EQ(gdi_bitmap_pixel(frame, 0, 1), gdi_rgb(0x11, 0x22, 0x33));
  EXPECT_EQ(gdi_bitmap_pixel(frame, 2, 0), gdi_rgb(0xAA, 0xBB, 0xCC));

  const ColorRef black_white[2] = {gdi_rgb(0, 0, 0), gdi_rgb(0xFF, 0xFF, 0xFF)};
  BitmapHandle mono = gdi_create_dib_section(9, 2, 1, black_white, &bits);
  // Nine one-bit pixels fill 2 bytes, padded to 4, so byte 4 opens the second stored row. The
  // highest bit is the leftmost pixel, and a set bit picks entry 1, white.
  static_cast<uint8_t*>(bits)[4] = 0x80;  // rows padded to 4 bytes: the top row's first pixel
  EXPECT_EQ(gdi_bitmap_pixel(mono, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(gdi_bitmap_pixel(mono, 0, 1), 0u);
  EXPECT_EQ(gdi_create_dib_section(3, 2, 8, nullptr, &bits), 0u);

  // A blit from the 32-bit section into the 1-bit one takes the nearer entry.
  DcHandle from = gdi_create_compatible_dc(0), to = gdi_create_compatible_dc(0);
  gdi_select_bitmap(from, frame);
  gdi_select_bitmap(to, mono);
  ASSERT_TRUE(gdi_bit_blt(to, 0, 0, 3, 2, from, 0, 0, SRCCOPY));
  // 0xAABBCC lies nearer to white, and 0x112233 at (0, 1) nearer to black.
  EXPECT_EQ(gdi_bitmap_pixel(mono, 2, 0), 0xFFFFFFu);
  EXPECT_EQ(gdi_bitmap_pixel(mono, 0, 1), 0u);
  gdi_delete_dc(from);
  gdi_delete_dc(to);
}

TEST(Gdi, TextIsDrawnIntoABitmapInTheTextColour) {
  const ColorRef black_white[2] = {gdi_rgb(0, 0, 0), gdi_rgb(0xFF, 0xFF, 0xFF)};
  void* bits = nullptr;
  BitmapHandle cell = gdi_create_dib_section(32, 16, 1, black_white, &bits);
  // A row of 32 one-bit pixels takes 4 bytes; setting all 16 rows to white lets the loop below
  // count black pixels as text.
  std::memset(bits, 0xFF, 4 * 16);
  DcHandle dc = gdi_create_compatible_dc(0);
  gdi_select_bitmap(dc, cell);
  gdi_select_font(dc, gdi_create_font(FontParams{16, 400, SHIFTJIS_CHARSET, "MS Gothic"}));
  gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
  gdi_text_out(dc, 16, 0, "\x82\xa0");  // あ, full width, from x = 16
  int left = 0, right = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) (x < 16 ? left : right) += gdi_bitmap_pixel(cell, x, y) == 0;
  EXPECT_EQ(left, 0);
  // A lower bound is enough to show that a glyph was drawn, without tying the test to its exact
  // shape.
  EXPECT_GT(right, 16);
  gdi_delete_dc(dc);
}

}  // namespace
}  // namespace gdi_test
