// The whole display add-on through the pilvox-run driver: a script sets the
// mode flip-flops, programs the controller, fills a box through the GRCG,
// calls INT 18h and the line-graphics services, and writes the display as
// a BMP that must equal the picture built here from the drawing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/pdx/display_fixture.h"
#include "tests/pdx/pilvox_run.h"

namespace display_addon_test {
namespace {

constexpr int WIDTH = 640, HEIGHT = 400;
using Picture = std::vector<uint8_t>;

// A straight line: one step along the major axis, and along the minor one
// when the error says so.
void straight(Picture* picture, int x, int y, int x2, int y2, uint8_t colour, bool add) {
  int dx = std::abs(x2 - x), dy = std::abs(y2 - y), major = std::max(dx, dy), minor = std::min(dx, dy);
  int sx = x2 < x ? -1 : 1, sy = y2 < y ? -1 : 1, e = 2 * minor - major;
  auto put = [&](int px, int py) {
    uint8_t& dot = (*picture)[static_cast<size_t>(py * WIDTH + px)];
    dot = add ? static_cast<uint8_t>(dot | colour) : colour;
  };
  for (int i = 0; i < major; ++i) {
    put(x, y);
    if (dx >= dy) x += sx; else y += sy;
    if (e >= 0) {
      if (dx >= dy) y += sy; else x += sx;
      e += 2 * (minor - major);
    } else {
      e += 2 * minor;
    }
  }
  put(x, y);
}

// The ellipse's outline: the 64-gon of the quarter-wave table walked down
// the rows, each row's run joined to the row before it, mirrored.
void ellipse(Picture* picture, int cx, int cy, int rx, int ry, uint8_t colour) {
  int wave[17];
  for (int i = 0; i < 17; ++i) wave[i] = static_cast<int>(256.0 * std::sin(2.0 * std::acos(-1.0) * i / 64.0) + 0.5);
  std::vector<int> lo(ry + 1, 1 << 30), hi(ry + 1, -1);
  auto mark = [&](int row, int x) { lo[row] = std::min(lo[row], x), hi[row] = std::max(hi[row], x); };
  for (int k = 1; k <= 16; ++k) {
    int x0 = (rx * wave[17 - k] + 128) / 256, y0 = (ry * wave[k - 1] + 128) / 256;
    int x1 = (rx * wave[16 - k] + 128) / 256, y1 = (ry * wave[k] + 128) / 256;
    mark(y0, x0), mark(y1, x1);
    if (y1 <= y0) continue;
    long long step = (static_cast<long long>(x1 - x0) * 32768) / (y1 - y0), acc = step / 2;
    for (int row = y0 + 1; row < y1; ++row) acc += step, mark(row, x0 + static_cast<int>(acc / 32768));
  }
  for (int i = 0; i <= ry; ++i) {
    if (i > 0) hi[i] = std::max(hi[i], lo[i - 1]);
    for (int y : {cy - i, cy + i})
      for (int x = -hi[i]; x <= hi[i]; ++x)
        if (std::abs(x) >= lo[i]) (*picture)[static_cast<size_t>(y * WIDTH + cx + x)] = colour;
  }
}

Picture expected_picture() {
  Picture picture(WIDTH * HEIGHT, 0);
  straight(&picture, 10, 10, 110, 40, 1, true);  // the controller's line, plane B
  const uint8_t rows[8] = {0xFF, 0xFF, 0x81, 0x42, 0x24, 0x18, 0x3C, 0x7E};  // parameter RAM 8-15
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k)
      if (rows[7 - r] >> k & 1) picture[static_cast<size_t>((50 - r) * WIDTH + 200 + k)] |= 2;
  for (int y = 100; y < 110; ++y)
    for (int x = 320; x < 384; ++x) picture[static_cast<size_t>(y * WIDTH + x)] = 5;  // GRCG tiles B and G
  straight(&picture, 0, 399, 639, 300, 2, false);
  ellipse(&picture, 500, 200, 60, 40, 4);
  return picture;
}

// The BMP's dots as colour indexes of the default colours.
Picture read_bmp(const std::string& path, int* width, int* height) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto u32 = [&bytes](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return {};
  *width = static_cast<int>(u32(18));
  *height = static_cast<int>(u32(22));
  const uint16_t colours[8] = {0x000, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF};
  size_t row_bytes = (static_cast<size_t>(*width) * 3 + 3) & ~size_t{3};
  Picture picture(static_cast<size_t>(*width * *height), 0xEE);
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x) {
      size_t at = u32(10) + static_cast<size_t>(*height - 1 - y) * row_bytes + static_cast<size_t>(x) * 3;
      uint16_t grb = static_cast<uint16_t>((bytes[at + 1] / 17) << 8 | (bytes[at + 2] / 17) << 4 | bytes[at] / 17);
      for (int c = 0; c < 8; ++c)
        if (colours[c] == grb) picture[static_cast<size_t>(y * *width + x)] = static_cast<uint8_t>(c);
    }
  return picture;
}

const char SCRIPT[] =
    "out 0x68 0x0F\n"
    "out 0x6A 0x00\n"
    "out 0xA2 0x0D\n"                                             // display on
    "out 0xA2 0x47\nout 0xA0 0x28\n"                              // PITCH 40
    "out 0xA2 0x70\nout 0xA0 0\nout 0xA0 0\nout 0xA0 0\nout 0xA0 0x19\n"  // area 0: 400 lines
    "out 0xA2 0x78\nout 0xA0 0xFF\nout 0xA0 0xFF\nout 0xA0 0x81\nout 0xA0 0x42\n"
    "out 0xA0 0x24\nout 0xA0 0x18\nout 0xA0 0x3C\nout 0xA0 0x7E\n"
    "out 0xA2 0x49\nout 0xA0 0x90\nout 0xA0 0x41\nout 0xA0 0xA0\n"  // (10, 10) in plane B
    "out 0xA2 0x4C\nout 0xA0 0x09\nout 0xA0 100\nout 0xA0 0\nout 0xA0 0xD8\nout 0xA0 0x3F\n"
    "out 0xA0 0x74\nout 0xA0 0x3F\nout 0xA0 60\nout 0xA0 0\n"
    "out 0xA2 0x6C\n"                                             // FIGD: the line
    "out 0xA2 0x49\nout 0xA0 0xDC\nout 0xA0 0x87\nout 0xA0 0x80\n"  // (200, 50) in plane R
    "out 0xA2 0x4C\nout 0xA0 0x12\nout 0xA0 8\nout 0xA0 0\nout 0xA0 8\nout 0xA0 0\n"
    "out 0xA2 0x68\n"                                             // GCHRD
    "out 0x7C 0x80\nout 0x7E 0xFF\nout 0x7E 0x00\nout 0x7E 0xFF\nout 0x7E 0x00\n"
    "poke 0xA9F68 1 2 3 4 5 6 7 8\npoke 0xA9FB8 1 2 3 4 5 6 7 8\npoke 0xAA008 1 2 3 4 5 6 7 8\n"
    "poke 0xAA058 1 2 3 4 5 6 7 8\npoke 0xAA0A8 1 2 3 4 5 6 7 8\npoke 0xAA0F8 1 2 3 4 5 6 7 8\n"
    "poke 0xAA148 1 2 3 4 5 6 7 8\npoke 0xAA198 1 2 3 4 5 6 7 8\npoke 0xAA1E8 1 2 3 4 5 6 7 8\n"
    "poke 0xAA238 1 2 3 4 5 6 7 8\n"
    "out 0x7C 0x00\n"
    "bios 18 42 CH=0xC0\n"
    "int A0 DS=0x1000 BX=0x100\n"
    "poke 0x10100 3 0 0 1\nint A1 DS=0x1000 BX=0x100\n"
    "poke 0x10100 0 0 0 7 0\nint A3 DS=0x1000 BX=0x100\n"
    "poke 0x10100 0 0 0x8F 1 0x7F 2 0x2C 1 2 0 0\nint A7 DS=0x1000 BX=0x100\n"
    "poke 0x10100 0xF4 1 0xC8 0 60 0 40 0 4 0\nint A8 DS=0x1000 BX=0x100\n"
    "run 10\nout 0x64 0\nrun 30\n";

TEST(DisplayAddon, AScriptDrawsThePictureTheRulesGive) {
  TempFolder folder;
  std::string bmp = folder.file("frame.bmp");
  std::string settings = folder.file("store.bin");
  PilvoxRun run = run_pilvox(folder, "--settings " + shell_quote(settings) + " " + shell_quote(pdx_path("plvxx21")),
                             std::string(SCRIPT) + "frame " + bmp + "\npage 17\ndialog click 1114\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(in_order(run.log, {"frame\t640x400"})) << joined(run.log);
  int width = 0, height = 0;
  Picture picture = read_bmp(bmp, &width, &height);
  ASSERT_EQ(width, WIDTH);
  ASSERT_EQ(height, HEIGHT);
  Picture expected = expected_picture();
  int wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (picture[i] != expected[i] && ++wrong <= 10)
      ADD_FAILURE() << "dot (" << i % WIDTH << ", " << i / WIDTH << "): " << int(picture[i]) << " not "
                    << int(expected[i]);
  EXPECT_EQ(wrong, 0);
  // Line 2 once, at the first VSYNC after the port write (0x7FEE00 + n
  // frames of 18,573,704 units).
  std::vector<std::string> raises;
  for (const std::string& line : run.log)
    if (line.rfind("irq\traise 2 @", 0) == 0) raises.push_back(line.substr(13));
  ASSERT_EQ(raises.size(), 1u) << joined(run.log);
  EXPECT_EQ((std::stoull(raises[0]) - 0x7FEE00) % 18573704, 0u);
  EXPECT_GT(std::stoull(raises[0]), 10ull * HOST_UNITS_PER_MS);

  // The "video" block written at the end is read by the next run.
  PilvoxRun next = run_pilvox(folder, "--settings " + shell_quote(settings) + " " + shell_quote(pdx_path("plvxx21")),
                              "page 17\ndialog dump\n");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_NE(joined(next.log).find("\t1114\tButton\t1\t1"), std::string::npos) << joined(next.log);
}

TEST(DisplayAddon, AMachineWithoutFlagBit0IsRefused) {
  PilvoxHostOptions options;
  options.machine_flags = 0x0100;
  PilvoxHost host(options);
  EXPECT_FALSE(host.load(pdx_path("plvxx21")));
  PilvoxHost good;
  EXPECT_TRUE(good.load(pdx_path("plvxx21")));
}

}  // namespace
}  // namespace display_addon_test
