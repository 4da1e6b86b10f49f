// Every bitmap is painted at compile time by a small function of the pixel
// position, so the pictures are readable as code and need no files.
#include "ui/bitmaps.h"

#include <array>

#include "platform/gdi.h"
#include "ui/about.h"
#include "ui/statusbar.h"

namespace {

constexpr ColorRef FACE = gdi_rgb(192, 192, 192);
constexpr ColorRef SHADOW = gdi_rgb(64, 64, 64);
constexpr ColorRef UNLIT = gdi_rgb(96, 96, 96);
constexpr ColorRef MEDIA = gdi_rgb(0, 112, 0);
constexpr ColorRef ACCESS = gdi_rgb(0, 255, 0);
constexpr ColorRef HD_ACCESS = gdi_rgb(255, 48, 0);
constexpr ColorRef CD_PENDING = gdi_rgb(255, 176, 0);

template <int W, int H, typename Paint>
constexpr std::array<ColorRef, W * H> paint(Paint pixel) {
  std::array<ColorRef, W * H> pixels{};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) pixels[y * W + x] = pixel(x, y);
  }
  return pixels;
}

// A lamp tile per state, 16 x 16: a round light in a dark ring.
template <int TILES>
constexpr std::array<ColorRef, 16 * TILES * 16> lamps(ColorRef access) {
  return paint<16 * TILES, 16>([access](int x, int y) {
    int state = x / 16, dx = 2 * (x % 16) - 15, dy = 2 * y - 15;
    int r2 = dx * dx + dy * dy;
    if (r2 > 144) return FACE;
    if (r2 > 100) return SHADOW;
    const ColorRef lit[4] = {UNLIT, MEDIA, access, CD_PENDING};
    return lit[state];
  });
}

// Meter strips 60 x 4, strip n with n segments lit out of the total.
template <int STRIPS>
constexpr std::array<ColorRef, 60 * STRIPS * 4> meter() {
  return paint<60, STRIPS * 4>([](int x, int y) {
    constexpr int SEGMENTS = STRIPS - 1;
    int width = 60 / SEGMENTS;
    int segment = x / width;
    if (x % width == width - 1 || y % 4 == 3) return FACE;
    if (segment >= y / 4) return UNLIT;
    return segment * 10 >= SEGMENTS * 8 ? gdi_rgb(255, 0, 0) : segment * 10 >= SEGMENTS * 6 ? gdi_rgb(255, 224, 0)
                                                                                              : ACCESS;
  });
}

// Mouse (captured at x 26, free at x 38), card and host-folder icons, and
// the FAST mark lit (y 0) and dark (y 7).
constexpr auto INDICATOR_PIXELS = paint<48, 24>([](int x, int y) {
  if (y < 10 && x >= 26) {
    int mx = (x - 26) % 12;
    bool body = mx >= 1 && mx <= 8 && y >= 1 && y <= 8 && (mx - 1) <= y;
    if (!body) return FACE;
    return x < 38 ? gdi_rgb(0, 0, 255) : UNLIT;
  }
  if (y < 7 && x < 26) return x % 5 == 4 ? FACE : gdi_rgb(255, 0, 0);
  if (y >= 7 && y < 14 && x < 26) return x % 5 == 4 ? FACE : UNLIT;
  if (y >= 14 && x < 16) return x == 0 || x == 15 || y == 14 || y == 23 ? SHADOW : gdi_rgb(0, 96, 255);
  if (y >= 14 && x < 32) return (y == 14 && x > 22) ? FACE : gdi_rgb(232, 200, 64);
  return FACE;
});

// The program's icon: a white T on blue.
constexpr auto ICON_PIXELS = paint<32, 32>([](int x, int y) {
  bool bar = y >= 6 && y < 11 && x >= 5 && x < 27;
  bool stem = x >= 13 && x < 19 && y >= 6 && y < 27;
  return bar || stem ? gdi_rgb(255, 255, 255) : gdi_rgb(0, 64, 160);
});

constexpr auto FD_PIXELS = lamps<3>(ACCESS);
constexpr auto HD_PIXELS = lamps<3>(HD_ACCESS);
constexpr auto CD_PIXELS = lamps<4>(ACCESS);
constexpr auto METER1_PIXELS = meter<6>();
constexpr auto METER2_PIXELS = meter<11>();

struct BitmapRow {
  int id;
  int width, height;
  const ColorRef* pixels;
};

constexpr BitmapRow BITMAPS[] = {
    {BITMAP_HD_LAMP, 48, 16, HD_PIXELS.data()},
    {BITMAP_CD_LAMP, 64, 16, CD_PIXELS.data()},
    {BITMAP_METER2, 60, 44, METER2_PIXELS.data()},
    {BITMAP_METER1, 60, 24, METER1_PIXELS.data()},
    {BITMAP_FD0_LAMP, 48, 16, FD_PIXELS.data()},
    {BITMAP_FD1_LAMP, 48, 16, FD_PIXELS.data()},
    {BITMAP_INDICATORS, 48, 24, INDICATOR_PIXELS.data()},
    {ICON_MAIN, 32, 32, ICON_PIXELS.data()},
};

}  // namespace

void ui_register_bitmaps() {
  for (const BitmapRow& row : BITMAPS) {
    gdi_register_bitmap(gui_module_main(), row.id,
                        BitmapData{row.width, row.height, {row.pixels, static_cast<size_t>(row.width * row.height)}});
  }
}
