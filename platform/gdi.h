// GDI drawing as a model: device contexts on windows or on memory bitmaps,
// bitmaps as pixel buffers (registered per module as data), fonts by their
// parameters, and the drawing calls the program makes. Every call is
// recorded, so a test sees what was drawn where; pixels are drawn where the
// target is a bitmap. The system metrics of this platform are one table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_module.h"

using DcHandle = uintptr_t;
using BitmapHandle = uintptr_t;
using FontHandle = uintptr_t;
using ColorRef = uint32_t;  // 0x00BBGGRR

constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t SHIFTJIS_CHARSET = 128;

constexpr ColorRef gdi_rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<ColorRef>(r) | static_cast<ColorRef>(g) << 8 | static_cast<ColorRef>(b) << 16;
}

// A bitmap as the program's sources hold it: width x height colours, top row first.
struct BitmapData {
  int width, height;
  std::span<const ColorRef> pixels;
};

// False when the module already has a bitmap of that id or the data is short.
bool gdi_register_bitmap(ModuleHandle module, int id, const BitmapData& bitmap);
// A new bitmap holding the module's registered one; 0 when there is none.
BitmapHandle gdi_load_bitmap(ModuleHandle module, int id);
BitmapHandle gdi_create_bitmap(int width, int height);
// A DIB section: pixels the program writes through *bits, bottom-up rows
// (the last row first), each padded to 4 bytes. 32 bits per pixel:
// 0x00RRGGBB; 1 bit: an index into the two-entry palette, the most
// significant bit leftmost. 0 on bad arguments.
BitmapHandle gdi_create_dib_section(int width, int height, int bits_per_pixel, const ColorRef palette[2],
                                    void** bits);
void gdi_delete_bitmap(BitmapHandle bitmap);
bool gdi_bitmap_size(BitmapHandle bitmap, int size[2]);
ColorRef gdi_bitmap_pixel(BitmapHandle bitmap, int x, int y);
// Counts the changes of the bitmap's pixels (a renderer copies it again only then).
uint32_t gdi_bitmap_version(BitmapHandle bitmap);
// Its size and a copy of all its pixels (pixels may be null), top row
// first; false when there is no such bitmap.
bool gdi_bitmap_pixels(BitmapHandle bitmap, int size[2], std::vector<ColorRef>* pixels);

// A window's context draws into the window's own bitmap (made at the
// window's size on first use); a memory context into the bitmap selected.
// A blit into the main window's context also puts the window's picture on
// the screen through the display (a windowed primary with a clipper).
DcHandle gdi_get_dc(WindowHandle window);
void gdi_release_dc(WindowHandle window, DcHandle dc);
BitmapHandle gdi_window_bitmap(WindowHandle window);
DcHandle gdi_create_compatible_dc(DcHandle dc);
void gdi_delete_dc(DcHandle dc);
// Returns the bitmap selected before.
BitmapHandle gdi_select_bitmap(DcHandle dc, BitmapHandle bitmap);

struct FontParams {
  int height;
  int weight;
  uint8_t charset;
  std::string face;
};
FontHandle gdi_create_font(const FontParams& params);
void gdi_delete_font(FontHandle font);
bool gdi_font_params(FontHandle font, FontParams* params);
FontHandle gdi_select_font(DcHandle dc, FontHandle font);
void gdi_set_text_color(DcHandle dc, ColorRef color);
void gdi_set_bk_color(DcHandle dc, ColorRef color);
// BK_TRANSPARENT: text leaves the cells' background as it is.
constexpr int BK_TRANSPARENT = 1;
constexpr int BK_OPAQUE = 2;
void gdi_set_bk_mode(DcHandle dc, int mode);
void gdi_set_brush_color(DcHandle dc, ColorRef color);

bool gdi_bit_blt(DcHandle dst, int x, int y, int width, int height, DcHandle src, int sx, int sy, uint32_t rop);
// Scales the source rectangle into the destination one, nearest neighbour.
bool gdi_stretch_blt(DcHandle dst, int x, int y, int width, int height, DcHandle src, int sx, int sy, int swidth,
                     int sheight, uint32_t rop);
// Tests hold every blit into a window's DC (gdi_get_dc) until released;
// gdi_held_blits tells how many wait.
void gdi_hold_window_blits(bool hold);
int gdi_held_blits();
bool gdi_pat_blt(DcHandle dc, int x, int y, int width, int height, uint32_t rop);
bool gdi_fill_rect(DcHandle dc, const int rect[4], ColorRef color);  // left, top, right, bottom
// The bytes are CP932 under a SHIFTJIS_CHARSET font, else UTF-8; the
// record holds the text as UTF-8. Into a bitmap each character's cell is
// filled with the background colour and its glyph drawn over it in the text
// colour, with the CJK font at the font's height, the cell's top at y.
bool gdi_text_out(DcHandle dc, int x, int y, const std::string& bytes);

// DrawText with format 0 (left, top): the text up to its first line end,
// from the rectangle's top-left corner (left, top, right, bottom).
bool gdi_draw_text(DcHandle dc, const std::string& bytes, const int rect[4]);
// The width of UTF-8 text in the CJK font at that pixel height, as the
// window's renderer lays the glyphs side by side (their advances, in
// fractions of a pixel); 0 without the font.
float gdi_text_width(const std::string& utf8, int pixel_height);

// One drawing call as recorded.
struct GdiRecord {
  enum Kind { BIT_BLT, PAT_BLT, FILL_RECT, TEXT_OUT, STRETCH_BLT, DRAW_TEXT } kind;
  DcHandle dc;
  BitmapHandle target;  // the bitmap drawn into
  int x, y, width, height;
  BitmapHandle source;  // BIT_BLT
  int sx, sy;
  uint32_t rop;
  ColorRef color;   // FILL_RECT, PAT_BLT (brush), TEXT_OUT and DRAW_TEXT (text)
  ColorRef back;    // TEXT_OUT, DRAW_TEXT
  std::string text; // TEXT_OUT, DRAW_TEXT (its rectangle in x, y, width, height), UTF-8
  int swidth = 0, sheight = 0;  // STRETCH_BLT: the source rectangle's size
};
std::vector<GdiRecord> gdi_records();
void gdi_clear_records();

// System metrics of this platform.
enum SystemMetric {
  SM_CXSCREEN = 0,
  SM_CYSCREEN = 1,
  SM_CXVSCROLL = 2,
  SM_CYHSCROLL = 3,
  SM_CYCAPTION = 4,
  SM_CXDLGFRAME = 7,
  SM_CYDLGFRAME = 8,
  SM_CYMENU = 15,
  SM_CXFULLSCREEN = 16,
  SM_CYFULLSCREEN = 17,
  SM_CXFRAME = 32,
  SM_CYFRAME = 33,
  SM_CXEDGE = 45,
  SM_CYEDGE = 46,
};
int gui_system_metric(int index);
