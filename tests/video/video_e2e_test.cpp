// Whole runs of ryt with a system ROM that sets up a display in real mode
// and then powers the machine off (tests/guest/video_mode.asm): the picture
// last presented on the host must be the sixteen colour bars the guest
// drew, in the colours of its palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"

namespace video_e2e_test {
namespace fs = std::filesystem;

namespace {

// The guest's palette, blue, red, green as 4-bit values, and the 8-bit
// levels of the 16-colour palette on a wide host.
constexpr uint8_t GUEST_PALETTE[16][3] = {
    {0, 0, 0},   {15, 0, 0}, {0, 15, 0}, {15, 15, 0}, {0, 0, 15}, {15, 0, 15}, {0, 15, 15}, {15, 15, 15},
    {7, 7, 7},   {7, 0, 0},  {0, 7, 0},  {7, 7, 0},   {0, 0, 7},  {7, 0, 7},   {0, 7, 7},   {3, 9, 12},
};
constexpr uint8_t LEVELS[16] = {0, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr int BAR_WIDTH = 40, PICTURE_LINES = 400;

uint32_t le32(const std::string& data, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
  return v;
}

// Blue, green, red of screen pixel (x, y): the bars above, black below.
void expected_pixel(int x, int y, uint8_t out[3]) {
  if (y >= PICTURE_LINES) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const uint8_t* entry = GUEST_PALETTE[x / BAR_WIDTH];
  out[0] = LEVELS[entry[0]];
  out[1] = LEVELS[entry[2]];
  out[2] = LEVELS[entry[1]];
}

class VideoRun : public testing::Test {
 protected:
  void SetUp() override { install("video_mode.bin", ""); }

  // The program folder with `rom` as the system ROM and extra [Screen] keys.
  void install(const std::string& rom, const std::string& screen_keys) {
    install_ryt(folder_.path().string());
    fs::copy_file(fs::path(RYT_GUEST_BIN_DIR) / rom, folder_ / "fmt_sys.rom", fs::copy_options::overwrite_existing);
    write_file(folder_ / "fmt_fnt.rom", std::string(256 * 1024, '\0'));
    write_file(folder_ / "fmt_dos.rom", std::string(512 * 1024, '\0'));
    write_file(folder_ / "fmt_dic.rom", std::string(512 * 1024, '\0'));
    // Every frame drawn: a slow host skips none before the guest ends.
    write_file(folder_ / "ryt.ini",
               "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n[Screen]\r\nFrameRate=1\r\n" + screen_keys);
  }

  // The frame file's blue, green, red at (x, y) of the guest picture; the
  // file holds the picture with `top` lines above it and `bottom` below.
  struct Frame {
    std::string bmp;
    int width = 0, height = 0;
    int top = 0;
    const uint8_t* at(int x, int y) const {
      const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
      return reinterpret_cast<const uint8_t*>(bmp.data()) + 54 + static_cast<size_t>(height - 1 - (y + top)) * row +
             static_cast<size_t>(x) * 3;
    }
  };
  int top_ = 0, bottom_ = 0;  // the lines the file holds around the picture
  Frame frame(int width, int picture_height) {
    int height = picture_height + top_ + bottom_;
    Frame f{read_file(folder_ / "frame.bmp"), width, height, top_};
    EXPECT_EQ(f.bmp.size(), 54u + static_cast<size_t>(width) * 3 * height) << read_file(folder_ / "log.txt");
    if (f.bmp.size() != 54u + static_cast<size_t>(width) * 3 * height) return Frame{};
    EXPECT_EQ(le32(f.bmp, 18), static_cast<uint32_t>(width));
    EXPECT_EQ(le32(f.bmp, 22), static_cast<uint32_t>(height));
    return f;
  }
  // Every pixel against expected(x, y, bgr); at most a few failures shown.
  template <typename Expected>
  void expect_frame(int width, int height, Expected expected) {
    Frame f = frame(width, height);
    if (f.width == 0) return;
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t want[3];
        expected(x, y, want);
        const uint8_t* got = f.at(x, y);
        if ((got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) && wrong++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                        << int(got[2]) << " != " << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The guest powers the machine off once frames of its picture were drawn.
  ProgramResult run(const std::string& backend, std::vector<std::string> env = {}) {
    env.insert(env.end(), {"RYT_BACKEND=" + backend, "RYT_HEADLESS_LOG=" + (folder_ / "log.txt").string(),
                           "RYT_HEADLESS_FRAME=" + (folder_ / "frame.bmp").string(), "SDL_AUDIODRIVER=dummy"});
    return run_ryt(folder_.path().string(), {}, env, 120000);
  }

  void expect_colour_bars() { expect_frame(WIDTH, HEIGHT, expected_pixel); }

  // The lines of tests/guest/thin_lines.asm in a frame shown smaller than
  // the guest's picture: in each band of rows that holds one line in a
  // column, and each band of columns that holds one in a row, some shown
  // pixel is at least a quarter white.
  void expect_thin_lines() {
    constexpr int LINES = 32, BAND = 8, COLUMN_FIRST = 64, COLUMN_TOP = 16, ROW_FIRST = 300, ROW_LEFT = 96;
    const std::string bmp = read_file(folder_ / "frame.bmp");
    ASSERT_GE(bmp.size(), 54u) << read_file(folder_ / "log.txt");
    const int width = static_cast<int>(le32(bmp, 18)), height = static_cast<int>(le32(bmp, 22)) - top_ - bottom_;
    ASSERT_LT(width, WIDTH) << "shown at the picture's own size";
    ASSERT_EQ(bmp.size(), 54u + ((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) * (height + top_ + bottom_));
    Frame f{bmp, width, height + top_ + bottom_, top_};
    // The brightest green in x0 <= x < x1, y0 <= y < y1 of the shown picture.
    auto brightest = [&](int x0, int y0, int x1, int y1) {
      int most = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) most = std::max<int>(most, f.at(x, y)[1]);
      return most;
    };
    // The shown pixels wholly inside the source's from..to along a side of
    // `source` pixels shown as `shown`.
    auto inside = [](int from, int to, int source, int shown, int* first, int* end) {
      *first = (from * shown + source - 1) / source;
      *end = to * shown / source;
    };
    for (int k = 0; k < LINES; ++k) {
      int first, end;
      inside(COLUMN_TOP + BAND * k, COLUMN_TOP + BAND * (k + 1), HEIGHT, height, &first, &end);
      ASSERT_LT(first, end);
      EXPECT_GE(brightest(0, first, width, end), 64) << "the line in column " << COLUMN_FIRST + k;
      inside(ROW_LEFT + 2 * BAND * k, ROW_LEFT + 2 * BAND * (k + 1), WIDTH, width, &first, &end);
      ASSERT_LT(first, end);
      EXPECT_GE(brightest(first, 0, end, height), 64) << "the line in row " << ROW_FIRST + k;
    }
  }

  TempFolder folder_;
};

TEST_F(VideoRun, TheGuestsColourBarsArePresented) {
  ProgramResult result = run("headless");
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  expect_colour_bars();
  EXPECT_NE(read_file(folder_ / "log.txt").find("present\t640x480\n"), std::string::npos);
}

// On a screen of 640 x 480 the window's frame and bars leave too little
// room for the 640 x 480 picture, which is shown scaled down: each line one
// pixel thick, at consecutive columns and rows, stays visible.
TEST_F(VideoRun, ThinLinesStayInAPictureShownSmaller) {
  install("thin_lines.bin", "");
  ProgramResult result = run("headless", {"RYT_HEADLESS_SCREEN=640x480"});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  expect_thin_lines();
}

// The sprite layer (tests/guest/sprite_screen.asm): layer 1 shows the
// sprite pages at the top left, 256 x 240 pixels; sprites of both formats,
// one mirrored and one clipped at the left edge.
void expected_sprites(int x, int y, uint8_t out[3]) {
  enum { BLACK, RED, BLUE, GREEN, WHITE };
  int colour = BLACK;
  auto in = [&](int left, int top) { return x >= left && x < left + 16 && y >= top && y < top + 16; };
  if (in(40, 40)) colour = x < 48 ? RED : BLUE;
  if (in(100, 40)) colour = x < 108 ? BLUE : RED;  // mirrored
  if (in(40, 100)) colour = x < 48 ? GREEN : WHITE;
  if (in(-4, 160)) colour = x < 4 ? GREEN : WHITE;  // columns 4 to 15 of the pattern
  static constexpr uint8_t BGR[5][3] = {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
  for (int c = 0; c < 3; ++c) out[c] = BGR[colour][c];
}

TEST_F(VideoRun, SpritesOfBothFormatsAppearWhereTheListPutsThem) {
  install("sprite_screen.bin", "");
  ProgramResult result = run("headless");
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  expect_frame(WIDTH, HEIGHT, expected_sprites);
}

// The second CRTC (tests/guest/hires_screen.asm): one 256-colour layer of
// 1024 x 768 pixels in 16 x 16 blocks, block (bx, by) in colour by * 16 + bx
// of the guest's palette.
void expected_hires(int x, int y, uint8_t out[3]) {
  const int i = (y / 48) * 16 + x / 64;
  out[0] = static_cast<uint8_t>(i);
  out[1] = static_cast<uint8_t>(i * 37);
  out[2] = static_cast<uint8_t>(255 - i);
}

TEST_F(VideoRun, TheSecondCrtcShowsItsHighResolutionPicture) {
  install("hires_screen.bin", "EnableCRTC2=1\r\n");
  ProgramResult result = run("headless");
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  expect_frame(1024, 768, expected_hires);
  EXPECT_NE(read_file(folder_ / "log.txt").find("present\t1024x768\n"), std::string::npos);
}

// The real backend, under a virtual X server: the window's pixels, read
// back through SDL as the program ends, show the same picture.
// The window holds the menu bar above the picture and the status bar below.
class VideoSdl : public VideoRun {
 protected:
  VideoSdl() {
    top_ = 20;
    bottom_ = 22;
  }
  void SetUp() override {
    SKIP_UNLESS_SDL_RUN();
    VideoRun::SetUp();
  }
  // A run in a window on the virtual X server, which ends well.
  void run_in_window() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
    ProgramResult result = run("sdl");
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("running without a window"), std::string::npos) << result.stderr_text;
  }
};

TEST_F(VideoSdl, TheWindowGrowsForTheSecondCrtc) {
  install("hires_screen.bin", "EnableCRTC2=1\r\n");
  run_in_window();
  expect_frame(1024, 768, expected_hires);
}

TEST_F(VideoSdl, TheWindowShowsTheGuestsColourBars) {
  run_in_window();
  expect_colour_bars();
}

// The window on a screen of 640 x 480 (tests/CMakeLists.txt) shows the thin
// lines scaled down, each visible.
TEST_F(VideoSdl, ThinLinesStayInAPictureShownSmaller) {
  install("thin_lines.bin", "");
  run_in_window();
  expect_thin_lines();
}

// Where no window system answers (an X display nobody serves, no Wayland)
// the run says so and goes on without a window, its picture presented as
// the headless backend presents it, without the window's bars.
TEST_F(VideoSdl, ARunWithNoDisplayToOpenSaysSoAndGoesOnWithoutAWindow) {
  ProgramResult result = run("sdl", {"DISPLAY=:65000", "WAYLAND_DISPLAY=/nonexistent/wayland-0"});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("SDL: cannot open the display :65000; running without a window\n"),
            std::string::npos)
      << result.stderr_text;
  top_ = bottom_ = 0;
  expect_colour_bars();
}

// With the SDL backend but no X display for the clipboard (the window on
// SDL's offscreen driver, DISPLAY naming a display nobody serves), "to
// clipboard" fails, and its box says why. The bars stay on the screen
// (tests/guest/still_bars.asm) until the script closes the window.
TEST_F(VideoSdl, ACopyToTheClipboardWithoutAnXDisplaySaysWhyInItsBox) {
  install("still_bars.bin", "");
  write_file(folder_ / "script.txt", "wait log present\nanswer 1\ncommand 40055\nwait log box\nclose\n");
  ProgramResult result = run("sdl", {"SDL_VIDEODRIVER=offscreen", "DISPLAY=:65000",
                                     "RYT_HEADLESS_SCRIPT=" + (folder_ / "script.txt").string()});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  const std::string log = read_file(folder_ / "log.txt");
  EXPECT_NE(log.find("\tCopying to clipboard failed.\\nThe X display :65000 cannot be opened.\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace video_e2e_test
