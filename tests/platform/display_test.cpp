/*
 * Checks the platform display layer through its public calls: surfaces are created, locked,
 * filled, blitted and presented, and the results are read back and compared with values worked out
 * by hand or by a simple reference formula. The first and larger part runs headless, where the
 * last presented picture, the present and flip counters, a virtual clock and injected faults stand
 * for a real screen. The display, the gui and the environment variables are process-wide state, so
 * tests reset or close them, and anything that shapes a display is set before display_open. In the
 * usual flow a surface is painted, blitted to the primary (or flipped from the back buffer), and
 * the shown pixels are compared one by one. The last part does the same against a real SDL window,
 * where messages have to be pumped before the window is read back.
 */
#include "platform/display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/host.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "support/x_server.h"

namespace display_test {
namespace {

// Hands every message to the default procedure, so a test window adds no behaviour of its own and
// whatever a test sees comes from the gui and the display.
LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// Registers the class on each call under the same name and leaves that result unchecked; a caller
// that depends on the window checks the handle or fails later. Style 0 gives the window no frame
// that the tests have to allow for: the clipper test expects a client area that starts exactly at
// x, y.
WindowHandle make_window(int x, int y, int width, int height) {
  gui_register_class(WindowClass{"DisplayTest", quiet_proc, 0, 0, 0});
  return gui_create_window("DisplayTest", "display test", 0, x, y, width, height, 0);
}

// Storage size, not colour depth: a 555 format has 15 colour bits but bits_per_pixel 16, so this
// gives 2.
int bytes_of(const DisplayPixelFormat& f) { return f.bits_per_pixel / 8; }

// Puts the pixel together from its lowest byte up, whatever the host's byte order, and works for
// 3-byte pixels too: the bytes EF CD AB read as 0xABCDEF. Bytes above the count stay 0.
uint32_t read_pixel(const uint8_t* at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

// The inverse of read_pixel. Bits of v above the given byte count are dropped, so a 2-byte write
// of 0x12345 stores 0x2345.
void write_pixel(uint8_t* at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An 8-bit channel value placed into a mask (top bits kept).
uint32_t put_channel(uint32_t value8, uint32_t mask) {
  // An absent channel has to leave here, because __builtin_ctz has no defined result for 0.
  if (!mask) return 0;
  // The lowest set bit gives the shift and the number of set bits gives the width, which holds
  // only for masks whose bits are contiguous.
  int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
  // Narrow channels lose low bits and wide ones gain zeros. For the 565 green mask 0x07E0, shift
  // is 5 and bits is 6, so 0x80 becomes 32 and lands as 0x0400; in a 10-bit channel 255 becomes
  // 1020, not the full 1023.
  uint32_t v = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (v << shift) & mask;
}

// Takes 8-bit channels and gives a pixel in the format. In 565, (0x80, 0x40, 0xC0) becomes 16, 16
// and 24 in the three fields, together 0x8218.
uint32_t pack(const DisplayPixelFormat& f, uint32_t r, uint32_t g, uint32_t b) {
  return put_channel(r, f.red_mask) | put_channel(g, f.green_mask) | put_channel(b, f.blue_mask);
}

// Reads a little-endian field out of file contents held in a string. It does not check the bounds,
// so callers assert the size of the data first.
uint32_t le(const std::string& data, size_t at, int bytes) {
  return read_pixel(reinterpret_cast<const uint8_t*>(data.data()) + at, bytes);
}

// Gives each headless test a freshly opened display on a 1024 x 768 screen. Tests that need
// another desktop, padding or failing open close this one first, configure, and open again.
class DisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    display_headless_reset();
    // The headless desktop takes its size from the host screen when it opens, so this comes before
    // display_open. The mode tests count on 1024 x 768 being the desktop.
    host_set_screen_size(1024, 768);
    ASSERT_TRUE(display_open());
  }
  void TearDown() override { display_headless_reset(); }

  // A failure is recorded but does not stop the test, since the fatal ASSERT macros cannot be used
  // in a function that returns a value; the caller then gets whatever the create call left in s,
  // null at the start.
  DisplaySurface* surface(int width, int height, const DisplayPixelFormat& format = DISPLAY_FORMAT_RGB32) {
    DisplaySurface* s = nullptr;
    EXPECT_EQ(display_create_surface(width, height, format, DisplayMemory::VIDEO, &s), DISPLAY_OK);
    return s;
  }

  // Fills a 32-bit surface with (x << 16) | (y << 8) | tag, padding with 0xEE.
  void paint(DisplaySurface* s, uint32_t tag) {
    // The value names the pixel's own coordinates, so a misplaced pixel shows where it came from:
    // with tag 1, the pixel at (10, 3) holds 0x0A0301. This stays unique while the height is at
    // most 256. Offsets use 4 bytes a pixel, so the surface must be a 32-bit one.
    DisplaySurfaceInfo info;
    ASSERT_TRUE(display_surface_info(s, &info));
    uint8_t* p;
    int pitch;
    ASSERT_EQ(display_lock(s, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
    for (int y = 0; y < info.height; ++y) {
      for (int x = 0; x < info.width; ++x) {
        write_pixel(p + y * pitch + x * 4, (static_cast<uint32_t>(x) << 16) | (y << 8) | tag, 4);
      }
    }
    ASSERT_EQ(display_unlock(s), DISPLAY_OK);
  }

  // Copies the surface out row after row without the padding, so callers index the result with y *
  // width + x and not with the pitch. The surface must not be locked already, as a second lock is
  // refused.
  std::vector<uint32_t> pixels(DisplaySurface* s) {
    DisplaySurfaceInfo info;
    EXPECT_TRUE(display_surface_info(s, &info));
    uint8_t* p;
    int pitch;
    std::vector<uint32_t> out;
    EXPECT_EQ(display_lock(s, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
    int bytes = bytes_of(info.format);
    for (int y = 0; y < info.height; ++y) {
      for (int x = 0; x < info.width; ++x) out.push_back(read_pixel(p + y * pitch + x * bytes, bytes));
    }
    display_unlock(s);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Formats, pitch, lock

TEST_F(DisplayTest, SurfacesHaveTheFormatAndAPaddedPitch) {
  // The fixture's display was opened without this padding, so it is closed and a new one opened
  // after the configuration is set.
  display_close();
  DisplayHeadlessConfig config;
  config.pitch_padding = 6;
  display_headless_configure(config);
  ASSERT_TRUE(display_open());
  struct Case {
    DisplayPixelFormat format;
    int bytes;
  };
  // The last format has red in the low byte, the reverse of DISPLAY_FORMAT_RGB24's order, to show
  // that given masks are kept and not replaced by a usual set.
  const Case cases[] = {
      {DISPLAY_FORMAT_565, 2}, {DISPLAY_FORMAT_555, 2}, {DISPLAY_FORMAT_RGB24, 3}, {{32, 0xFF, 0xFF00, 0xFF0000}, 4}};
  for (const Case& c : cases) {
    DisplaySurface* s = surface(638, 496, c.format);
    ASSERT_NE(s, nullptr);
    DisplaySurfaceInfo info;
    ASSERT_TRUE(display_surface_info(s, &info));
    // The padding is added to the plain row size without rounding: 1282 bytes for the 2-byte
    // formats, 1920 for 3 bytes and 2558 for 4.
    EXPECT_EQ(info.pitch, 638 * c.bytes + 6);
    EXPECT_EQ(info.format.red_mask, c.format.red_mask);
    uint8_t* p;
    int pitch;
    ASSERT_EQ(display_lock(s, nullptr, 0, &p, &pitch), DISPLAY_OK);
    EXPECT_EQ(pitch, info.pitch);
    uint8_t* q;
    DisplayRect r{3, 2, 5, 4};
    // A surface takes one lock at a time, even when the second asks for only a part of it.
    EXPECT_EQ(display_lock(s, &r, 0, &q, &pitch), DISPLAY_ERR_BUSY);
    ASSERT_EQ(display_unlock(s), DISPLAY_OK);
    ASSERT_EQ(display_lock(s, &r, 0, &q, &pitch), DISPLAY_OK);
    // Locking a rectangle gives the address of its top left pixel while the pitch stays that of
    // the whole surface. For 565 that is 2 * 1282 + 3 * 2 = 2570 bytes past the start. The
    // comparison with p also needs the memory to stay put between the two locks.
    EXPECT_EQ(q - p, 2 * info.pitch + 3 * c.bytes);
    display_unlock(s);
    EXPECT_EQ(display_unlock(s), DISPLAY_ERR_INVALID);  // not locked
  }
  DisplaySurface* bad = nullptr;
  // An 8-bit format without masks is refused, and the output pointer keeps its null.
  EXPECT_EQ(display_create_surface(8, 8, DisplayPixelFormat{8, 0, 0, 0}, DisplayMemory::VIDEO, &bad),
            DISPLAY_ERR_INVALID);
  EXPECT_EQ(bad, nullptr);
}

TEST_F(DisplayTest, DesktopDepthAndMasksAreSettable) {
  display_close();
  DisplayHeadlessConfig config;
  // The mode counts colour bits (15) while the format counts stored bits (16); the checks below
  // keep the two apart.
  config.desktop = DisplayMode{800, 600, 15, 75};
  config.desktop_format = DISPLAY_FORMAT_555;
  display_headless_configure(config);
  ASSERT_TRUE(display_open());
  DisplayMode mode;
  DisplayPixelFormat format;
  ASSERT_TRUE(display_get_mode(&mode, &format));
  EXPECT_EQ(mode.width, 800);
  EXPECT_EQ(mode.bpp, 15);
  EXPECT_EQ(mode.hz, 75);
  EXPECT_EQ(format.green_mask, 0x03E0u);
  EXPECT_EQ(format.bits_per_pixel, 16);
}

// Uses no fixture because the variable has to be set before the display opens, and the fixture
// would have opened it already.
TEST(DisplayEnvTest, HeadlessDepthComesFromTheEnvironment) {
  display_headless_reset();
  setenv("RYT_HEADLESS_DEPTH", "16", 1);
  host_set_screen_size(640, 400);
  ASSERT_TRUE(display_open());
  DisplayMode mode;
  DisplayPixelFormat format;
  ASSERT_TRUE(display_get_mode(&mode, &format));
  EXPECT_EQ(mode.width, 640);
  EXPECT_EQ(mode.height, 400);
  EXPECT_EQ(mode.bpp, 16);
  EXPECT_EQ(format.red_mask, 0xF800u);
  display_close();
  // The environment is shared by the whole process; left set, the variable would change the
  // desktop depth of headless displays opened by later tests.
  unsetenv("RYT_HEADLESS_DEPTH");
}

// ---------------------------------------------------------------------------
// Fill and blit

TEST_F(DisplayTest, FillWritesThePixelValueIntoTheRectangleOnly) {
  DisplaySurface* s = surface(6, 4, DISPLAY_FORMAT_RGB24);
  // A 3-byte format is used so that a fill writing whole 2- or 4-byte units would spill into
  // neighbouring pixels and be noticed.
  ASSERT_EQ(display_fill(s, nullptr, 0x111111, DISPLAY_WAIT), DISPLAY_OK);
  // Right and bottom are exclusive: this covers columns 1 to 3 and rows 1 to 2, six pixels.
  DisplayRect r{1, 1, 4, 3};
  ASSERT_EQ(display_fill(s, &r, 0xABCDEF, DISPLAY_WAIT), DISPLAY_OK);
  std::vector<uint32_t> p = pixels(s);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(p[y * 6 + x], inside ? 0xABCDEFu : 0x111111u) << x << "," << y;
    }
  }
  // Column 7 is beyond the width of 6. A fill that reaches over the edge is refused whole, not
  // clipped to the part that fits.
  DisplayRect outside{4, 0, 7, 2};
  EXPECT_EQ(display_fill(s, &outside, 0, DISPLAY_WAIT), DISPLAY_ERR_INVALID);
}

TEST_F(DisplayTest, BlitStretchesByNearestNeighbour) {
  struct Case {
    DisplayRect src, dst;
  };
  const Case cases[] = {
      {{0, 0, 8, 6}, {2, 1, 10, 7}},     // plain copy
      {{1, 1, 5, 4}, {0, 0, 16, 12}},    // magnified 4x
      {{0, 0, 16, 12}, {3, 2, 11, 8}},   // halved
      {{2, 0, 5, 5}, {1, 1, 8, 3}},      // 3 -> 7 wide, 5 -> 2 high
  };
  DisplaySurface* src = surface(16, 12);
  DisplaySurface* dst = surface(16, 12);
  paint(src, 0x01);
  for (const Case& c : cases) {
    // Filling first shows that nothing outside the destination is touched. Painted pixels end in
    // the tag 0x01, so none of them can equal 0xDEAD.
    ASSERT_EQ(display_fill(dst, nullptr, 0xDEAD, DISPLAY_WAIT), DISPLAY_OK);
    ASSERT_EQ(display_blit(dst, &c.dst, src, &c.src, DISPLAY_WAIT), DISPLAY_OK);
    std::vector<uint32_t> p = pixels(dst);
    int sw = c.src.right - c.src.left, sh = c.src.bottom - c.src.top;
    int dw = c.dst.right - c.dst.left, dh = c.dst.bottom - c.dst.top;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        uint32_t want = 0xDEAD;
        if (x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom) {
          // Each destination offset is scaled and rounded down. In the last case, 3 columns onto
          // 7, offsets 0 to 6 take source offsets 0, 0, 0, 1, 1, 2, 2; and 5 rows onto 2 take rows
          // 0 and 2. Multiplying before dividing keeps the fraction until the end.
          int sx = c.src.left + (x - c.dst.left) * sw / dw;
          int sy = c.src.top + (y - c.dst.top) * sh / dh;
          want = (sx << 16) | (sy << 8) | 0x01;
        }
        ASSERT_EQ(p[y * 16 + x], want) << "case dst " << c.dst.left << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(DisplayTest, BlitWithinOneSurfaceReadsTheSourceBeforeWriting) {
  struct Case {
    DisplayRect src, dst;
  };
  // The first two overlaps pull in opposite directions: a copy running from the top left would
  // overwrite pixels the first case still has to read, and one running from the bottom right would
  // do so in the second. The third adds scaling within the same memory.
  const Case cases[] = {
      {{0, 0, 10, 8}, {2, 1, 12, 9}},    // shifted right and down
      {{3, 3, 13, 11}, {0, 0, 10, 8}},   // shifted left and up
      {{0, 6, 8, 12}, {0, 0, 16, 12}},   // the lower half stretched over all
  };
  for (const Case& c : cases) {
    // A new surface for each case, so that no case starts from the pixels the one before it left
    // behind.
    DisplaySurface* s = surface(16, 12);
    paint(s, 0x02);
    // The expected values come from this snapshot, taken before the blit, and not from the
    // surface, whose source area the blit partly overwrites.
    std::vector<uint32_t> before = pixels(s);
    ASSERT_EQ(display_blit(s, &c.dst, s, &c.src, 0), DISPLAY_OK);
    std::vector<uint32_t> after = pixels(s);
    int sw = c.src.right - c.src.left, sh = c.src.bottom - c.src.top;
    int dw = c.dst.right - c.dst.left, dh = c.dst.bottom - c.dst.top;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        uint32_t want = before[y * 16 + x];
        if (x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom) {
          // The same rounding as between two surfaces, looked up in the snapshot. In the third
          // case the pixel at (15, 11) takes row 6 + 11 * 6 / 12 = 11 and column 15 * 8 / 16 = 7.
          want = before[(c.src.top + (y - c.dst.top) * sh / dh) * 16 + c.src.left + (x - c.dst.left) * sw / dw];
        }
        ASSERT_EQ(after[y * 16 + x], want) << x << "," << y;
      }
    }
    display_release_surface(s);
  }
}

TEST_F(DisplayTest, BlitRefusesBadRectanglesAndMixedFormats) {
  DisplaySurface* a = surface(8, 8);
  DisplaySurface* b = surface(8, 8);
  DisplaySurface* c = surface(8, 8, DISPLAY_FORMAT_565);
  // In turn: left of the surface, one column past its right edge, zero width, and right before
  // left. Each is tried as destination and as source.
  const DisplayRect bad[] = {{-1, 0, 4, 4}, {0, 0, 9, 4}, {4, 4, 4, 6}, {5, 0, 2, 3}};
  for (const DisplayRect& r : bad) {
    EXPECT_EQ(display_blit(b, &r, a, nullptr, DISPLAY_WAIT), DISPLAY_ERR_INVALID);
    EXPECT_EQ(display_blit(b, nullptr, a, &r, DISPLAY_WAIT), DISPLAY_ERR_INVALID);
  }
  // Equal sizes are not enough: a blit between surfaces does not convert, so 32-bit pixels are
  // refused by a 565 surface.
  EXPECT_EQ(display_blit(c, nullptr, a, nullptr, DISPLAY_WAIT), DISPLAY_ERR_INVALID);
  uint8_t* p;
  int pitch;
  ASSERT_EQ(display_lock(a, nullptr, 0, &p, &pitch), DISPLAY_OK);
  // DISPLAY_WAIT does not wait for a lock to end. A locked source gives BUSY at once, and so does
  // filling the locked surface.
  EXPECT_EQ(display_blit(b, nullptr, a, nullptr, DISPLAY_WAIT), DISPLAY_ERR_BUSY);
  EXPECT_EQ(display_fill(a, nullptr, 0, DISPLAY_WAIT), DISPLAY_ERR_BUSY);
  display_unlock(a);
}

// ---------------------------------------------------------------------------
// Presenting: window with clipper, full screen with a flip chain

TEST_F(DisplayTest, PresentIntoAWindowIsClippedToItsClientArea) {
  WindowHandle window = make_window(100, 50, 64, 32);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(display_set_cooperative_level(window, false), DISPLAY_OK);
  DisplaySurface* primary;
  ASSERT_EQ(display_create_primary(0, &primary), DISPLAY_OK);
  // A primary made with no back buffers has none to hand out, so there is nothing to flip.
  EXPECT_EQ(display_back_buffer(primary), nullptr);
  uint8_t* p;
  int pitch;
  EXPECT_EQ(display_lock(primary, nullptr, 0, &p, &pitch), DISPLAY_ERR_FAILED);  // the screen has no memory here
  DisplaySurface* render = surface(64, 48);
  paint(render, 0x03);

  // Without a clipper the rectangle is taken as it is.
  DisplayRect where{100, 50, 164, 82};
  // The render surface is 48 lines high, but only the upper 32 are shown, so source and
  // destination have the same size and no scaling enters the comparison.
  DisplayRect source{0, 0, 64, 32};
  ASSERT_EQ(display_blit(primary, &where, render, &source, 0), DISPLAY_OK);
  DisplayPicture picture;
  ASSERT_TRUE(display_last_present(&picture));
  EXPECT_EQ(picture.width, 64);
  EXPECT_EQ(picture.height, 32);
  // The last shown pixel, column 63 of row 31, must be the source pixel at the same place. Rows
  // are found through the picture's own pitch.
  EXPECT_EQ(read_pixel(&picture.pixels[31 * picture.pitch + 63 * 4], 4), (63u << 16) | (31 << 8) | 3);

  DisplayClipper* clipper = display_create_clipper();
  ASSERT_NE(clipper, nullptr);
  display_clipper_set_window(clipper, window);
  ASSERT_EQ(display_attach_clipper(primary, clipper), DISPLAY_OK);
  // Destinations on the primary are screen coordinates. This one starts 10 pixels left of and
  // above the window at (100, 50), so clipping has to cut the same 10 from the source and not
  // shift or squeeze the picture into what remains.
  DisplayRect larger{90, 40, 154, 72};
  ASSERT_EQ(display_blit(primary, &larger, render, &source, 0), DISPLAY_OK);
  ASSERT_TRUE(display_last_present(&picture));
  EXPECT_EQ(picture.width, 54);   // 100..154
  EXPECT_EQ(picture.height, 22);  // 50..72
  // Screen pixel (100, 50) shows source pixel (10, 10).
  EXPECT_EQ(read_pixel(&picture.pixels[0], 4), (10u << 16) | (10 << 8) | 3);
  EXPECT_EQ(display_present_count(), 2u);

  DisplayRect off_window{0, 0, 20, 20};
  // A destination wholly outside the window is a success that shows nothing: the call returns OK
  // and the present counter stays as it was.
  ASSERT_EQ(display_blit(primary, &off_window, render, &source, 0), DISPLAY_OK);
  EXPECT_EQ(display_present_count(), 2u);  // nothing of it lands in the window
}

// A 40 x 30 surface presented into a window, in each format: shown smaller,
// a line one pixel thick at any column or row stays visible (its brightest
// shown pixel a quarter of white or more) and a plain colour stays that
// colour, every shown pixel the average of what it covers; at its own size
// and larger every shown pixel is its nearest source pixel, unchanged.
TEST_F(DisplayTest, APresentShownSmallerLosesNoRowOrColumn) {
  constexpr int WIDTH = 40, HEIGHT = 30;
  const DisplayPixelFormat formats[] = {DISPLAY_FORMAT_565, DISPLAY_FORMAT_555, DISPLAY_FORMAT_RGB24,
                                        DISPLAY_FORMAT_RGB32};
  // Two sizes smaller both ways, one narrower only, the surface's own size, and exactly double.
  const int shown_sizes[][2] = {{36, 27}, {24, 18}, {36, 30}, {WIDTH, HEIGHT}, {80, 60}};
  WindowHandle window = make_window(0, 0, 100, 100);
  for (const DisplayPixelFormat& format : formats) {
    // The bit count alone would not tell 565 from 555, as both store 16 bits. With the green mask
    // added the traces read 18016 and 16992.
    SCOPED_TRACE(format.bits_per_pixel * 1000 + static_cast<int>(format.green_mask));
    // A desktop of the format, which the present keeps.
    display_close();
    DisplayHeadlessConfig config;
    // A 555 desktop is announced as depth 15; the other formats use their stored bit count as the
    // depth.
    config.desktop.bpp = format.green_mask == DISPLAY_FORMAT_555.green_mask ? 15 : format.bits_per_pixel;
    config.desktop_format = format;
    display_headless_configure(config);
    ASSERT_TRUE(display_open());
    ASSERT_EQ(display_set_cooperative_level(window, false), DISPLAY_OK);
    DisplaySurface* primary;
    ASSERT_EQ(display_create_primary(0, &primary), DISPLAY_OK);
    const int bytes = bytes_of(format);
    // The plain colour has three different channel values, so an average that mixes up channels or
    // carries from one into the next changes it.
    const uint32_t white = pack(format, 255, 255, 255), plain = pack(format, 0x80, 0x40, 0xC0);
    DisplaySurface* render = surface(WIDTH, HEIGHT, format);
    // Draws the surface (`line` at column x, or row y - WIDTH, white on
    // black; -1: all plain), presents it at w x h and gives what it shows.
    auto show = [&](int line, int w, int h) {
      uint8_t* p;
      int pitch;
      EXPECT_EQ(display_lock(render, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
      for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
          // Values 0 to 39 light a column and 40 to 69 a row; 45, for example, lights row 5. The
          // caller's single loop thereby covers each possible line.
          bool lit = line == x || line == WIDTH + y;
          write_pixel(p + y * pitch + x * bytes, line < 0 ? plain : lit ? white : 0, bytes);
        }
      }
      EXPECT_EQ(display_unlock(render), DISPLAY_OK);
      DisplayRect to{0, 0, w, h};
      EXPECT_EQ(display_blit(primary, &to, render, nullptr, 0), DISPLAY_OK);
      DisplayPicture picture;
      EXPECT_TRUE(display_last_present(&picture));
      EXPECT_EQ(picture.width, w);
      EXPECT_EQ(picture.height, h);
      std::vector<uint32_t> shown;
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) shown.push_back(read_pixel(&picture.pixels[y * picture.pitch + x * bytes], bytes));
      }
      return shown;
    };
    for (const auto& size : shown_sizes) {
      const int w = size[0], h = size[1];
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      const bool smaller = w < WIDTH || h < HEIGHT;
      for (int line = 0; line < WIDTH + HEIGHT; ++line) {
        std::vector<uint32_t> shown = show(line, w, h);
        // The size mismatch has been recorded inside show; leaving here keeps the indexing below
        // from running past the end of the vector.
        if (shown.size() != static_cast<size_t>(w) * h) return;
        if (smaller) {
          uint32_t brightest = 0;
          // White on black is grey throughout, so one channel is enough to measure brightness, and
          // green can be compared while still in its place in the pixel.
          for (uint32_t pixel : shown) brightest = std::max(brightest, pixel & format.green_mask);
          // The division comes before the mask, which then drops bits that slid below the channel.
          // For 565, 0x07E0 / 4 is 0x01F8 and masks to 0x01E0, 15 of 63. At 24 wide a shown pixel
          // covers 5/3 source pixels, so a line split evenly between two of them still gives each
          // 0.3 of white, above the limit.
          EXPECT_GE(brightest, format.green_mask / 4 & format.green_mask) << "line " << line;
          continue;
        }
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            // At 80 x 60 the shown columns 6 and 7 both come from source column 3; at the
            // surface's own size this is the identity.
            const int sx = x * WIDTH / w, sy = y * HEIGHT / h;
            ASSERT_EQ(shown[y * w + x], line == sx || line == WIDTH + sy ? white : 0u) << x << "," << y;
          }
        }
      }
      // The average of equal pixels must be exactly that pixel, so no tolerance is given, whatever
      // the shown size.
      for (uint32_t pixel : show(-1, w, h)) ASSERT_EQ(pixel, plain);
    }
  }
}

TEST_F(DisplayTest, FullScreenFlipChainRotatesItsBuffers) {
  WindowHandle window = make_window(0, 0, 640, 480);
  // The order matters: a flip chain is refused unless the window has gone full screen, and a mode
  // change loses the surfaces that exist, so the primary comes last.
  ASSERT_EQ(display_set_cooperative_level(window, true), DISPLAY_OK);
  ASSERT_EQ(display_set_mode(640, 480, 16, 60), DISPLAY_OK);
  DisplaySurface* primary;
  ASSERT_EQ(display_create_primary(2, &primary), DISPLAY_OK);
  DisplaySurfaceInfo info;
  ASSERT_TRUE(display_surface_info(primary, &info));
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.back_buffers, 2);
  EXPECT_EQ(info.format.red_mask, 0xF800u);
  // This handle stands for the back place and not for one buffer. It is fetched once and stays
  // usable after each flip, when another buffer has moved into that place.
  DisplaySurface* back = display_back_buffer(primary);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(display_flip_count(), 0u);

  // Each buffer gets its colour as it passes the back place; the front shows
  // them in turn, and after three flips the first comes round again.
  const uint16_t colours[] = {0xF800, 0x07E0, 0x001F};
  // With A in front and B, C behind it, the loop paints and shows B in the first colour, then C in
  // the second, then A in the third.
  for (uint16_t colour : colours) {
    ASSERT_EQ(display_fill(back, nullptr, colour, DISPLAY_WAIT), DISPLAY_OK);
    ASSERT_EQ(display_flip(primary, DISPLAY_WAIT), DISPLAY_OK);
    DisplayPicture picture;
    ASSERT_TRUE(display_last_present(&picture));
    ASSERT_EQ(picture.width, 640);
    // The offset is in bytes: 200 is column 100 at two bytes a pixel.
    EXPECT_EQ(read_pixel(&picture.pixels[100 * picture.pitch + 200], 2), colour);
  }
  // Nothing is painted before this flip, so what appears is B again with the first colour, which
  // shows that flipping exchanges buffers and does not clear them.
  ASSERT_EQ(display_flip(primary, DISPLAY_WAIT), DISPLAY_OK);
  DisplayPicture picture;
  ASSERT_TRUE(display_last_present(&picture));
  EXPECT_EQ(read_pixel(&picture.pixels[0], 2), colours[0]);
  EXPECT_EQ(display_flip_count(), 4u);

  // Back to the buffer that was in front at creation: the third colour went
  // into it on its way round.
  ASSERT_EQ(display_flip(primary, DISPLAY_WAIT), DISPLAY_OK);
  // The fifth flip brought C to the front; this call puts A there, holding the third colour. It
  // presents a picture but does not raise the flip count, which stays at 5.
  ASSERT_EQ(display_flip_to_gdi(primary), DISPLAY_OK);
  ASSERT_TRUE(display_last_present(&picture));
  EXPECT_EQ(read_pixel(&picture.pixels[0], 2), colours[2]);
  EXPECT_EQ(display_flip_count(), 5u);
}

TEST_F(DisplayTest, AFlipChainNeedsFullScreen) {
  DisplaySurface* primary = nullptr;
  // The fixture never asks for full screen, so a request for back buffers fails, while the plain
  // primary below succeeds.
  EXPECT_EQ(display_create_primary(2, &primary), DISPLAY_ERR_FAILED);
  ASSERT_EQ(display_create_primary(0, &primary), DISPLAY_OK);
  DisplaySurface* second = nullptr;
  EXPECT_EQ(display_create_primary(0, &second), DISPLAY_ERR_FAILED);  // one primary at a time
}

TEST_F(DisplayTest, ModeChangeLosesSurfacesAndTellsTheMainWindow) {
  make_window(0, 0, 320, 200);
  DisplaySurface* s = surface(32, 32);
  GuiMessage message;
  // Creating the window may have queued messages of its own; emptying the queue makes the next one
  // read the one the mode change posts.
  while (gui_peek_message(&message, true)) {
  }
  // Refused without effect: the message checked further down is the one for 800 x 600.
  EXPECT_EQ(display_set_mode(1000, 1000, 16, 0), DISPLAY_ERR_FAILED);  // not in the list
  ASSERT_EQ(display_set_mode(800, 600, 16, 0), DISPLAY_OK);
  EXPECT_TRUE(display_is_lost(s));
  ASSERT_TRUE(gui_peek_message(&message, true));
  EXPECT_EQ(message.window, gui_main_window());
  EXPECT_EQ(message.message, WM_DISPLAYCHANGE);
  EXPECT_EQ(message.wparam, 16u);
  // The height sits in the upper 16 bits and the width in the lower: 600 * 65536 + 800 = 39322400.
  EXPECT_EQ(message.lparam, (600 << 16) | 800);
  // The same mode again changes nothing.
  ASSERT_EQ(display_restore(s), DISPLAY_OK);
  // The mode was first set with a rate of 0, which leaves the choice to the display. Asking for 60
  // Hz now counts as the same mode, so the restored surface is not lost again and no message is
  // posted.
  ASSERT_EQ(display_set_mode(800, 600, 16, 60), DISPLAY_OK);
  EXPECT_FALSE(display_is_lost(s));
  EXPECT_FALSE(gui_peek_message(&message, true));
  // Goes back to the desktop mode the fixture opened with, 1024 x 768 at 32 bits.
  ASSERT_EQ(display_restore_mode(), DISPLAY_OK);
  DisplayMode mode;
  ASSERT_TRUE(display_get_mode(&mode, nullptr));
  EXPECT_EQ(mode.width, 1024);
  EXPECT_EQ(mode.bpp, 32);
}

TEST_F(DisplayTest, ModeListHoldsTheDesktopAndTheBuiltInModes) {
  std::vector<DisplayMode> modes = display_list_modes();
  // Looks for size and depth and accepts whatever refresh rate the entry has, as long as it is
  // above 0.
  auto has = [&](int w, int h, int bpp) {
    for (const DisplayMode& m : modes) {
      if (m.width == w && m.height == h && m.bpp == bpp && m.hz > 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(640, 480, 16));
  EXPECT_TRUE(has(1024, 768, 32));
  EXPECT_TRUE(has(1280, 1024, 32));
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(DisplayTest, LostOnTheNthLockUntilRestored) {
  DisplaySurface* a = surface(8, 8);
  DisplaySurface* b = surface(8, 8);
  DisplayFaults faults;
  // Locks are counted over all surfaces from 1: the first succeeds and the second loses
  // everything.
  faults.lost_on_lock = 2;
  display_headless_set_faults(faults);
  uint8_t* p;
  int pitch;
  ASSERT_EQ(display_lock(a, nullptr, 0, &p, &pitch), DISPLAY_OK);
  display_unlock(a);
  EXPECT_EQ(display_lock(a, nullptr, 0, &p, &pitch), DISPLAY_ERR_SURFACE_LOST);
  // A failed lock also clears the pointer, so p no longer holds the address from the earlier lock.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(display_blit(b, nullptr, a, nullptr, DISPLAY_WAIT), DISPLAY_ERR_SURFACE_LOST);
  EXPECT_TRUE(display_is_lost(b));  // every surface goes at once
  // Losing hits all surfaces together, but restoring works one by one, so a and b each need their
  // own call before a blit between them can succeed.
  EXPECT_EQ(display_restore(a), DISPLAY_OK);
  EXPECT_EQ(display_restore(b), DISPLAY_OK);
  EXPECT_EQ(display_lock(a, nullptr, 0, &p, &pitch), DISPLAY_OK);  // the fault fired once
  display_unlock(a);
  EXPECT_EQ(display_blit(b, nullptr, a, nullptr, DISPLAY_WAIT), DISPLAY_OK);
}

TEST_F(DisplayTest, LostOnTheNthBlitAndStillDrawing) {
  DisplaySurface* a = surface(8, 8);
  DisplaySurface* b = surface(8, 8);
  DisplayFaults faults;
  // Each attempt counts, also a refused one: the waiting blit is number 1, the one refused as
  // still drawing number 2, and the fill number 3, where the loss strikes.
  faults.lost_on_blit = 3;
  faults.still_drawing_on_blit = 1;
  display_headless_set_faults(faults);
  EXPECT_EQ(display_blit(b, nullptr, a, nullptr, DISPLAY_WAIT), DISPLAY_OK);  // a waiting blit never is
  EXPECT_EQ(display_blit(b, nullptr, a, nullptr, 0), DISPLAY_ERR_STILL_DRAWING);
  EXPECT_EQ(display_fill(a, nullptr, 0, DISPLAY_WAIT), DISPLAY_ERR_SURFACE_LOST);  // fills count as blits
  EXPECT_EQ(display_blit(b, nullptr, a, nullptr, 0), DISPLAY_ERR_SURFACE_LOST);
  display_release_surface(a);
  display_release_surface(b);
  // The loss belongs to the surfaces that existed when it struck; one created afterwards works
  // without a restore.
  DisplaySurface* c = surface(8, 8);
  EXPECT_EQ(display_fill(c, nullptr, 0, 0), DISPLAY_OK);  // made anew, it works
}

TEST_F(DisplayTest, CreationFailuresCanBeInjected) {
  display_close();
  // The first member is a set of flags, so several failures can be combined with |.
  display_headless_set_faults(DisplayFaults{DISPLAY_FAIL_OPEN});
  EXPECT_FALSE(display_open());
  // Setting faults replaces the earlier set, so opening works again while the later steps now
  // fail.
  display_headless_set_faults(DisplayFaults{DISPLAY_FAIL_PRIMARY | DISPLAY_FAIL_VIDEO_MEMORY | DISPLAY_FAIL_CLIPPER |
                                            DISPLAY_FAIL_SET_MODE | DISPLAY_FAIL_COOPERATIVE});
  ASSERT_TRUE(display_open());
  DisplaySurface* s = nullptr;
  EXPECT_EQ(display_create_primary(0, &s), DISPLAY_ERR_FAILED);
  EXPECT_EQ(display_create_surface(8, 8, DISPLAY_FORMAT_RGB32, DisplayMemory::VIDEO, &s), DISPLAY_ERR_FAILED);
  // Only the video memory flag is set, so the same surface can still be had in system memory, the
  // fallback a caller would try.
  EXPECT_EQ(display_create_surface(8, 8, DISPLAY_FORMAT_RGB32, DisplayMemory::SYSTEM, &s), DISPLAY_OK);
  EXPECT_EQ(display_create_clipper(), nullptr);
  EXPECT_EQ(display_set_mode(640, 480, 16, 60), DISPLAY_ERR_FAILED);
  EXPECT_EQ(display_set_cooperative_level(0, true), DISPLAY_ERR_FAILED);
}

// ---------------------------------------------------------------------------
// Vertical blank on the virtual clock

TEST_F(DisplayTest, VerticalBlankFollowsTheRefreshRate) {
  host_use_virtual_clock(1000);  // 1000 ms at 60 Hz: a period begins
  EXPECT_TRUE(display_in_vertical_blank());
  host_advance_clock(5);
  EXPECT_FALSE(display_in_vertical_blank());
  // The wait moves the virtual clock itself, so no real time passes. From 1005 ms the next period
  // is number 61, at 61 * 1000 / 60 = 1016.67 ms, rounded up to 1017 so that the clock is not
  // short of it.
  display_wait_vertical_blank();
  EXPECT_EQ(host_time_ms(), 1017u);  // 61 periods
  EXPECT_TRUE(display_in_vertical_blank());
  // The clock is shared by the process, so later tests get the real one back.
  host_use_real_clock();
}

// ---------------------------------------------------------------------------
// DIB conversion, the log and the frame file

TEST(DisplayDibTest, ChannelsAreWidenedByBitReplication) {
  struct Case {
    DisplayPixelFormat format;
    uint32_t pixel;
    uint8_t b, g, r;
  };
  // Narrow channels fill their low bits from their own top bits, so that full stays 255: a 5-bit
  // 16 becomes (16 << 3) | (16 >> 2) = 0x84, a 6-bit 32 becomes (32 << 2) | (32 >> 4) = 0x82, and
  // a 5-bit 1 becomes 0x08. Expected bytes are listed blue, green, red, the order in a DIB.
  const Case cases[] = {
      {DISPLAY_FORMAT_565, 0xF800, 0, 0, 255},
      {DISPLAY_FORMAT_565, 0x0400 | 0x10 | (0x01 << 11), 0x84, 0x82, 0x08},  // g 32, b 16, r 1
      {DISPLAY_FORMAT_555, 0x7FFF, 255, 255, 255},
      {DISPLAY_FORMAT_555, 0x0210, 0x84, 0x84, 0},  // g 16, b 16
      {DISPLAY_FORMAT_RGB24, 0x123456, 0x56, 0x34, 0x12},
      {{32, 0xFF, 0xFF00, 0xFF0000}, 0x00ABCDEF, 0xAB, 0xCD, 0xEF},
      {{32, 0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FF00000, 0, 0, 255},  // 10-bit channels keep their top bits
  };
  for (const Case& c : cases) {
    // One row of two equal pixels, with room for the widest format at 4 bytes each. Two pixels
    // make 6 bytes of output, which forces the row to be padded.
    uint8_t pixels[8] = {};
    write_pixel(pixels, c.pixel, bytes_of(c.format));
    write_pixel(pixels + bytes_of(c.format), c.pixel, bytes_of(c.format));
    std::vector<uint8_t> bits;
    display_convert_to_dib(pixels, 8, 2, 1, c.format, &bits);
    ASSERT_EQ(bits.size(), 8u);  // 6 bytes padded to 8
    EXPECT_EQ(bits[0], c.b) << std::hex << c.pixel;
    EXPECT_EQ(bits[1], c.g) << std::hex << c.pixel;
    EXPECT_EQ(bits[2], c.r) << std::hex << c.pixel;
    EXPECT_EQ(bits[6], 0);
  }
}

TEST(DisplayShutdownTest, LastPresentIsWrittenAsBmpAndCountsAreLogged) {
  display_headless_reset();
  TempFolder dir;
  std::string frame = dir.file("frame.bmp");
  std::string log = dir.file("log.txt");
  // Both paths are in the environment before gui_init and display_open run, so they are known
  // whichever of the two reads them.
  setenv("RYT_HEADLESS_FRAME", frame.c_str(), 1);
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  DisplayHeadlessConfig config;
  config.desktop = DisplayMode{1024, 768, 16, 60};
  config.desktop_format = DISPLAY_FORMAT_565;
  display_headless_configure(config);
  ASSERT_TRUE(display_open());
  DisplaySurface* primary;
  ASSERT_EQ(display_create_primary(0, &primary), DISPLAY_OK);
  DisplaySurface* render;
  ASSERT_EQ(display_create_surface(3, 2, DISPLAY_FORMAT_565, DisplayMemory::VIDEO, &render), DISPLAY_OK);
  uint8_t* p;
  int pitch;
  ASSERT_EQ(display_lock(render, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  // Six different pixels, so that a swapped row, column or channel shows in the file. 0x8410 is a
  // mid grey whose green widens differently from its red and blue.
  const uint16_t picture[2][3] = {{0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x0000, 0x8410}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) write_pixel(p + y * pitch + 2 * x, picture[y][x], 2);
  }
  display_unlock(render);
  DisplayRect small{10, 10, 13, 12};
  DisplayRect wide{10, 10, 16, 12};
  // The wide present comes first and the small one twice, so the log has two sizes to name and one
  // repeat to leave out, and the frame file must hold the last picture, 3 x 2.
  ASSERT_EQ(display_blit(primary, &wide, render, nullptr, 0), DISPLAY_OK);
  ASSERT_EQ(display_blit(primary, &small, render, nullptr, 0), DISPLAY_OK);
  ASSERT_EQ(display_blit(primary, &small, render, nullptr, 0), DISPLAY_OK);
  gui_shutdown();  // shuts the display down too

  std::string bmp = read_file(frame);
  // A 54-byte header, then two rows of 3 * 3 = 9 bytes, each padded to 12: 78 bytes in all. The
  // size is asserted because the reads below do not check their bounds.
  ASSERT_EQ(bmp.size(), 54u + 2 * 12);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le(bmp, 2, 4), 78u);
  EXPECT_EQ(le(bmp, 10, 4), 54u);
  EXPECT_EQ(le(bmp, 14, 4), 40u);
  EXPECT_EQ(le(bmp, 18, 4), 3u);
  EXPECT_EQ(le(bmp, 22, 4), 2u);
  EXPECT_EQ(le(bmp, 26, 2), 1u);
  EXPECT_EQ(le(bmp, 28, 2), 24u);
  EXPECT_EQ(le(bmp, 34, 4), 24u);
  // Bottom-up: the file's first row is the picture's lower line.
  EXPECT_EQ(le(bmp, 54, 3), 0xFFFFFFu);
  EXPECT_EQ(le(bmp, 54 + 6, 3), 0x848284u);  // r 16, g 32, b 16
  // The second stored row starts at 54 + 12 = 66 and holds the picture's upper line.
  EXPECT_EQ(le(bmp, 66, 3), 0xFF0000u);      // red: bytes blue, green, red
  EXPECT_EQ(le(bmp, 66 + 3, 3), 0x00FF00u);
  EXPECT_EQ(le(bmp, 66 + 6, 3), 0x0000FFu);

  std::string text = read_file(log);
  EXPECT_NE(text.find("present\t6x2\npresent\t3x2\n"), std::string::npos) << text;
  // Searches again from just past the first hit; the third present has the same size as the second
  // and must not add a line.
  EXPECT_EQ(text.find("present\t3x2", text.find("present\t3x2") + 1), std::string::npos);  // once per size
  EXPECT_NE(text.find("display\t3 presents, 0 flips\n"), std::string::npos) << text;
  unsetenv("RYT_HEADLESS_FRAME");
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(DisplayShutdownTest, NothingPresentedWritesNoFrame) {
  display_headless_reset();
  TempFolder dir;
  std::string frame = dir.file("frame.bmp");
  setenv("RYT_HEADLESS_FRAME", frame.c_str(), 1);
  ASSERT_TRUE(display_open());
  // The display was opened but nothing was blitted to a primary, so shutting down has no picture
  // to write and must not leave an empty file.
  display_shutdown();
  EXPECT_FALSE(display_is_open());
  EXPECT_FALSE(std::filesystem::exists(frame));
  unsetenv("RYT_HEADLESS_FRAME");
}

// ---------------------------------------------------------------------------
// The capture's stand-ins in the gui: clipboard and file dialog

TEST(CaptureStandInTest, ClipboardKeepsTheDibAndLogsItsSize) {
  TempFolder dir;
  std::string log = dir.file("log.txt");
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  // A 40-byte header followed by 16 bytes of pixel data. Only the header's size, width and height
  // are filled in, and the logged 4x2 comes from the last two.
  std::vector<uint8_t> dib(40 + 16, 0);
  write_pixel(&dib[0], 40, 4);
  write_pixel(&dib[4], 4, 4);
  write_pixel(&dib[8], 2, 4);
  dib[40] = 0x5A;
  EXPECT_TRUE(gui_clipboard_set_dib(dib));
  EXPECT_EQ(gui_clipboard_dib(), dib);
  // Ten bytes are too short to hold the header, so the call refuses them.
  EXPECT_FALSE(gui_clipboard_set_dib(std::vector<uint8_t>(10)));  // no header
  gui_shutdown();
  EXPECT_NE(read_file(log).find("clipboard\tdib 4x2\n"), std::string::npos);
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(CaptureStandInTest, FileDialogTakesTheScriptedAnswerThenCancels) {
  std::vector<GuiScriptAction> actions;
  int line = 0;
  std::string error;
  // The path may contain blanks and runs up to the comment, without the blanks in front of it. The
  // prefix "after 5" becomes the delay of its own action and is not an action by itself.
  ASSERT_TRUE(gui_parse_script("answer-file /tmp/my shots/a.bmp  # comment\nafter 5 answer-file b.bmp\n", &actions,
                               &line, &error))
      << error;
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].kind, GuiScriptAction::ANSWER_FILE);
  EXPECT_EQ(actions[0].path, "/tmp/my shots/a.bmp");
  EXPECT_EQ(actions[1].after_ms, 5u);
  EXPECT_EQ(actions[1].path, "b.bmp");
  // An answer without a path is an error, reported with its line number counted from 1.
  EXPECT_FALSE(gui_parse_script("answer-file\n", &actions, &line, &error));
  EXPECT_EQ(line, 1);

  TempFolder dir;
  std::string script = dir.file("script.txt");
  std::string log = dir.file("log.txt");
  // The script holds a single answer, so the first dialog uses it up and the second finds none.
  write_file(script, "answer-file " + dir.file("shot.bmp") + "\n");
  setenv("RYT_HEADLESS_SCRIPT", script.c_str(), 1);
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  GuiFileDialog dialog;
  dialog.save = true;
  dialog.title = "Save a screenshot";
  std::string path;
  EXPECT_TRUE(gui_file_dialog(0, dialog, &path));
  EXPECT_EQ(path, dir.file("shot.bmp"));
  // With no answer left the dialog behaves as cancelled: it returns false and is logged with an
  // empty path, which the last log check looks for.
  EXPECT_FALSE(gui_file_dialog(0, dialog, &path));
  gui_shutdown();
  std::string text = read_file(log);
  EXPECT_NE(text.find("filedialog\tSave a screenshot\t" + dir.file("shot.bmp") + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("filedialog\tSave a screenshot\t\n"), std::string::npos) << text;
  unsetenv("RYT_HEADLESS_SCRIPT");
  unsetenv("RYT_HEADLESS_LOG");
}

// ---------------------------------------------------------------------------
// The SDL backend, run only under a virtual X server (tests/CMakeLists.txt).

// A picture whose every pixel differs, drawn through the format's masks.
void draw_pattern(uint8_t* p, int pitch, int width, int height, const DisplayPixelFormat& format) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red rises from 0 to 255 across and green from top to bottom, so a picture scaled, moved or
      // flipped shows. Both sizes must be above 1, as each less one is a divisor. At (80, 60) of
      // 160 x 120 the channels are 128, 128 and (80 ^ 60) * 8 & 0xFF = 96.
      uint32_t v = pack(format, (x * 255) / (width - 1), (y * 255) / (height - 1), ((x ^ y) * 8) & 0xFF);
      write_pixel(p + y * pitch + x * bytes_of(format), v, bytes_of(format));
    }
  }
}

// A render surface (with the usual spare lines) holding that picture; *dib
// gets the same picture as a DIB.
void make_pattern_surface(int width, int height, const DisplayPixelFormat& format, DisplaySurface** render,
                          std::vector<uint8_t>* dib) {
  // The 16 extra lines are never drawn here, so a caller presenting the surface passes a source
  // rectangle that leaves them out. The checks in this function are fatal only to itself, which is
  // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(display_create_surface(width, height + 16, format, DisplayMemory::VIDEO, render), DISPLAY_OK);
  uint8_t* p;
  int pitch;
  ASSERT_EQ(display_lock(*render, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  draw_pattern(p, pitch, width, height, format);
  // Converted while the lock is held, as p is only good until the unlock. Taking the DIB from the
  // surface gives it the format's own rounding.
  display_convert_to_dib(p, pitch, width, height, format, dib);
  display_unlock(*render);
}

// Compares the window's read-back (scaled by any factor) with the picture;
// each channel may differ by tolerance (the driver's rounding of 5- and
// 6-bit channels).
void expect_window_shows(const std::vector<uint8_t>& dib, int width, int height, int tolerance) {
  DisplayPicture shown;
  ASSERT_TRUE(display_read_window(&shown));
  ASSERT_GE(shown.width, width);
  ASSERT_GE(shown.height, height);
  // DIB rows are padded to a multiple of 4 bytes: 160 pixels take 480 bytes as they are, while 3
  // pixels would take 12 instead of 9.
  int row = (width * 3 + 3) & ~3;
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The centre of the pixel's area in the window.
      int wx = (2 * x + 1) * shown.width / (2 * width);
      // Working in halves hits the middle without fractions: in a window of the same size row y
      // maps to y, and in one of double size to 2 * y + 1. Staying off the edges of the area
      // avoids pixels blended by scaling.
      int wy = (2 * y + 1) * shown.height / (2 * height);
      uint32_t got = read_pixel(&shown.pixels[wy * shown.pitch + wx * 4], 4) & 0xFFFFFF;
      // The DIB is stored bottom-up, so picture row y is found at height - 1 - y.
      uint32_t want = read_pixel(&dib[(height - 1 - y) * row + x * 3], 3);
      bool close = true;
      // Channels are compared one at a time; a difference taken over the whole pixel would weigh
      // red far above blue.
      for (int shift = 0; shift < 24; shift += 8) {
        close = close && std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) <=
                             tolerance;
      }
      // Only the first five bad pixels are printed, but the counter goes on, so the check at the
      // end reports the full number.
      if (!close && wrong++ < 5) ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " != " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A shown SDL window of W x H at 40, 30 with the display open on it: a
// primary with a clipper on the window, and a render surface of a pattern.
class DisplaySdlWindow : public testing::Test {
 protected:
  static constexpr int W = 160, H = 120;
  void SetUp() override {
    SKIP_UNLESS_SDL_RUN();
    gui_init();
    ASSERT_FALSE(gui_is_headless()) << "needs RYT_BACKEND=sdl and a display";
    window_ = make_window(40, 30, W, H);
    gui_show_window(window_, 1);
    ASSERT_TRUE(display_open());
    // The render surface is made in the desktop's own format, since blits refuse mixed formats.
    ASSERT_TRUE(display_get_mode(nullptr, &format_));
    ASSERT_EQ(display_set_cooperative_level(window_, false), DISPLAY_OK);
    ASSERT_EQ(display_create_primary(0, &primary_), DISPLAY_OK);
    DisplayClipper* clipper = display_create_clipper();
    display_clipper_set_window(clipper, window_);
    ASSERT_EQ(display_attach_clipper(primary_, clipper), DISPLAY_OK);
    ASSERT_NO_FATAL_FAILURE(make_pattern_surface(W, H, format_, &render_, &pattern_));
  }
  void TearDown() override {
    // The display goes first, as its primary and clipper refer to the window destroyed next.
    // GoogleTest runs this even when SetUp stopped early, so window_ may still be 0.
    display_shutdown();
    gui_destroy_window(window_);
    gui_shutdown();
  }
  // The render surface presented onto the client area.
  void present() {
    DisplayRect source{0, 0, W, H};
    // Screen coordinates, so the window's position from SetUp, 40 and 30, is repeated here; the
    // two have to change together.
    DisplayRect client{40, 30, 40 + W, 30 + H};
    ASSERT_EQ(display_blit(primary_, &client, render_, &source, 0), DISPLAY_OK);
  }
  // Runs until the queue is empty. A present does not reach the window by itself: the frame is
  // shown when this thread handles its messages, and the tests use the gap between the two.
  static void pump() {
    GuiMessage message;
    while (gui_peek_message(&message, true)) gui_dispatch_message(message);
  }

  WindowHandle window_ = 0;
  DisplayPixelFormat format_;
  DisplaySurface* primary_ = nullptr;
  DisplaySurface* render_ = nullptr;
  std::vector<uint8_t> pattern_;  // the render surface's picture as a DIB
};

TEST_F(DisplaySdlWindow, WindowShowsThePresentedFrame) {
  present();
  pump();
  // Window and picture have the same format and size here, so the match must be exact.
  expect_window_shows(pattern_, W, H, 0);
}

// A present hands the surface itself to the GUI thread, which uploads from
// it when it shows the frame: what the window shows is the surface as it is
// then (no copy was taken at the present), never memory someone has locked
// for drawing, and nothing of a surface that has gone: a frame whose surface
// goes first is shown from a picture made of it then.
TEST_F(DisplaySdlWindow, APresentHandsItsSurfaceOverInsteadOfACopy) {
  // Presented, then changed before the GUI thread shows it: the change shows.
  present();
  ASSERT_EQ(display_fill(render_, nullptr, pack(format_, 0x40, 0x80, 0xC0), DISPLAY_WAIT), DISPLAY_OK);
  std::vector<uint8_t> filled;
  uint8_t* p;
  int pitch;
  ASSERT_EQ(display_lock(render_, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  // The expected picture is converted from the filled surface and not built from the colour, so it
  // has already been through the format's rounding.
  display_convert_to_dib(p, pitch, W, H, format_, &filled);
  display_unlock(render_);
  pump();
  expect_window_shows(filled, W, H, 8);

  // Presented, then locked and drawn into: the window keeps what it had
  // until the next present.
  present();
  ASSERT_EQ(display_lock(render_, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  // The lock is held across the pump on purpose: the surface now has the pattern in it, but the
  // window must still show the fill.
  draw_pattern(p, pitch, W, H, format_);
  pump();
  expect_window_shows(filled, W, H, 8);
  display_unlock(render_);
  present();
  pump();
  expect_window_shows(pattern_, W, H, 0);

  // Presented, then released before the GUI thread came to it: the window
  // shows the frame all the same, from the picture made of it before the
  // surface went (nothing is read of the surface after).
  ASSERT_EQ(display_fill(render_, nullptr, 0, DISPLAY_WAIT), DISPLAY_OK);
  // Taken before the release, because render_ may not be used afterwards.
  std::vector<uint8_t> black;
  ASSERT_EQ(display_lock(render_, nullptr, DISPLAY_WAIT, &p, &pitch), DISPLAY_OK);
  display_convert_to_dib(p, pitch, W, H, format_, &black);
  display_unlock(render_);
  present();
  // TearDown does not touch render_, so the surface is released only here.
  display_release_surface(render_);
  pump();
  expect_window_shows(black, W, H, 0);
}

TEST(DisplaySdl, FullScreenShowsTheFlippedFrame) {
  SKIP_UNLESS_SDL_RUN();
  gui_init();
  ASSERT_FALSE(gui_is_headless()) << "needs RYT_BACKEND=sdl and a display";
  constexpr int W = 320, H = 240;
  WindowHandle window = make_window(0, 0, W, H);
  gui_show_window(window, 1);
  ASSERT_TRUE(display_open());
  ASSERT_EQ(display_set_cooperative_level(window, true), DISPLAY_OK);
  ASSERT_EQ(display_set_mode(W, H, 16, 0), DISPLAY_OK);
  DisplaySurface* primary;
  ASSERT_EQ(display_create_primary(2, &primary), DISPLAY_OK);
  DisplaySurface* back = display_back_buffer(primary);
  DisplaySurface* render;
  std::vector<uint8_t> dib;
  ASSERT_NO_FATAL_FAILURE(make_pattern_surface(W, H, DISPLAY_FORMAT_565, &render, &dib));
  DisplayRect source{0, 0, W, H};
  // No destination rectangle means the whole 320 x 240 back buffer. The source rectangle leaves
  // out the spare lines, so the picture is copied at its own size.
  ASSERT_EQ(display_blit(back, nullptr, render, &source, 0), DISPLAY_OK);
  ASSERT_EQ(display_flip(primary, DISPLAY_WAIT), DISPLAY_OK);
  GuiMessage message;
  while (gui_peek_message(&message, true)) gui_dispatch_message(message);
  // A tolerance of 1 allows for the driver widening 5- and 6-bit channels with a slightly
  // different rounding than the DIB conversion.
  expect_window_shows(dib, W, H, 1);
  display_shutdown();
  gui_destroy_window(window);
  gui_shutdown();
}

// Xlib meets a connection found broken by another library on it (the GL
// driver speaks to the server on the same connection) with a failed
// assertion rather than its handler: the abort that follows once the server
// has gone is told as the lost display all the same. An abort while the
// server is there stays an abort.
TEST(DisplaySdl, AnAbortOnceTheXServerWentIsToldAsTheLostDisplay) {
  SKIP_UNLESS_SDL_RUN();
  XServer server = start_x_server();
  ASSERT_GT(server.pid, 0);
  ASSERT_FALSE(server.display.empty());
  // The block runs in a child process, so its DISPLAY setting and its abort do not reach the test
  // itself. This case comes first because it needs the server alive, and the next one ends it.
  // Exit code 2 marks a child that found no display, which cannot pass for the expected signal.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", server.display.c_str(), 1);
        gui_init();
        if (gui_is_headless()) _exit(2);
        gui_show_window(make_window(0, 0, 64, 48), 1);
        abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  // The child opens a window, ends the server, waits until it has really gone, and only then
  // aborts; aborting earlier would be the ordinary case above. Success is exit code 1 with the
  // message, so 2 (no display) and 3 (the server did not end within 60 seconds) stay
  // distinguishable.
  EXPECT_EXIT(
      {
        setenv("DISPLAY", server.display.c_str(), 1);
        gui_init();
        if (gui_is_headless()) _exit(2);
        gui_show_window(make_window(0, 0, 64, 48), 1);
        kill(server.pid, SIGTERM);
        if (!wait_until([&] { return x_server_ended(server); }, std::chrono::seconds(60),
                        std::chrono::milliseconds(10))) {
          _exit(3);
        }
        abort();
      },
      testing::ExitedWithCode(1), "ryt: the connection to the X display was lost\n");
  // If the second child stopped before it could end the server, the server would still be running
  // here.
  kill(server.pid, SIGKILL);
}

}  // namespace
}  // namespace display_test
