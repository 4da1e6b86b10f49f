/*
 * Checks screen captures byte by byte, both as BMP files and as a DIB on the clipboard, against
 * pixels set on a headless display. A test scripts the answers to the file dialogs, starts the gui
 * and then the display, draws, captures, and reads the result back. Successive dialogs take the
 * answers in order, so their order has to match the captures that ask. Numbered captures also
 * share a global base name and counter, which decide whether a dialog opens at all.
 */
#include "video/capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/display.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "support/temp_folder.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/support/render_host.h"
#include "video/video.h"

namespace capture_test {
namespace fs = std::filesystem;

namespace {

// Puts little-endian bytes together: 36 10 0E 00 gives 0x000E1036, which is 921654. The inner cast
// to uint8_t keeps a char above 0x7F from being sign-extended into the higher bytes.
uint32_t le(const std::string& data, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
  return v;
}

uint32_t le(const std::vector<uint8_t>& data, size_t at, int bytes) {
  return le(std::string(data.begin(), data.end()), at, bytes);
}

// The headless gui answers the capture's file dialogs from a script.
class CaptureTest : public testing::Test {
 protected:
  // Stops in the reverse order of start, and drops the variable so that a later test in the same
  // process does not inherit this script's path.
  void TearDown() override {
    render_host_stop();
    gui_shutdown();
    unsetenv("RYT_HEADLESS_SCRIPT");
  }

  // Starts the gui with the file dialog's answers.
  void start_gui(const std::vector<std::string>& answers) {
    // An empty list gives an empty script, which the cancelling test uses: a dialog without an
    // answer counts as cancelled.
    std::string script;
    for (const std::string& a : answers) script += "answer-file " + (folder_ / a).string() + "\n";
    write_file(folder_ / "script.txt", script);
    setenv("RYT_HEADLESS_SCRIPT", (folder_ / "script.txt").c_str(), 1);
    gui_init();
    // The test of the failed write looks for the English message.
    app_ui_english = 1;
  }

  // The gui, then the display.
  void start(const std::vector<std::string>& answers, const RenderHostOptions& options = RenderHostOptions{}) {
    start_gui(answers);
    render_host_start(options);
  }

  // Holds the script as well as the captures, so a test that counts files finds one even when
  // nothing was captured.
  TempFolder folder_;
};

TEST_F(CaptureTest, BmpFilesAtFullAndHalfSize) {
  struct Case {
    int width, height;
    bool half;
    uint32_t file_size, bmp_width, bmp_height, image_size, row;
  };
  // Rows are padded to a multiple of four bytes and follow 54 bytes of headers: 640 * 3 = 1920 a
  // row, 1920 * 480 + 54 = 921654. At half size it is 960 * 240 + 54 = 230454.
  const Case cases[] = {
      {640, 480, false, 921654, 640, 480, 921600, 1920},
      {640, 480, true, 230454, 320, 240, 230400, 960},
      {638, 480, false, 54 + 1916 * 480, 638, 480, 1916 * 480, 1916},  // 1914 bytes of pixels and 2 of padding
  };
  start({"shot0.bmp", "shot1.bmp", "shot2.bmp"});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 10 + c.half);
    video_set_surface_size(c.width, c.height);
    for (int x = 0; x < c.width; ++x) render_surface_set_pixel(x, 0, 0xFFFFFF);  // the top line white
    video_capture_bmp(false, c.half);
    std::string bmp = read_file(folder_ / ("shot" + std::to_string(n++) + ".bmp"));
    ASSERT_EQ(bmp.size(), c.file_size);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le(bmp, 2, 4), c.file_size);
    EXPECT_EQ(le(bmp, 10, 4), 54u);
    EXPECT_EQ(le(bmp, 14, 4), 40u);
    EXPECT_EQ(le(bmp, 18, 4), c.bmp_width);
    EXPECT_EQ(le(bmp, 22, 4), c.bmp_height);
    EXPECT_EQ(le(bmp, 26, 2), 1u);
    EXPECT_EQ(le(bmp, 28, 2), 24u);
    EXPECT_EQ(le(bmp, 30, 4), 0u);
    EXPECT_EQ(le(bmp, 34, 4), c.image_size);
    // Bottom-up: the top line is the last row; half size averages it with
    // the black line below.
    size_t last_row = 54 + static_cast<size_t>(c.row) * (c.bmp_height - 1);
    // At half size each block under the top line has two white and two black pixels: (255 + 255 +
    // 0 + 0) >> 2 = 127.
    uint8_t top = c.half ? 0x7F : 0xFF;
    EXPECT_EQ(static_cast<uint8_t>(bmp[last_row]), top);
    EXPECT_EQ(static_cast<uint8_t>(bmp[last_row + 3 * c.bmp_width - 1]), top);
    for (size_t pad = 3 * c.bmp_width; pad < c.row; ++pad) EXPECT_EQ(bmp[last_row + pad], 0) << pad;
    EXPECT_EQ(static_cast<uint8_t>(bmp[54]), 0);
  }
}

// Guest-visible colours of each surface format in the DIB, narrow channels
// widened by repeating their bits.
TEST_F(CaptureTest, ClipboardDibFromEverySurfaceFormat) {
  struct Case {
    int bpp;
    uint32_t pixel;
    uint8_t blue, green, red;
  };
  // In 5-6-5, 0x8410 has red 10000, which widens to 10000100 = 0x84, and green 100000, which
  // widens to 10000010 = 0x82. The top byte of a 32-bit pixel is ignored.
  const Case cases[] = {
      {16, 0xF800, 0x00, 0x00, 0xFF}, {16, 0x07E0, 0x00, 0xFF, 0x00}, {16, 0x0821, 0x08, 0x04, 0x08},
      {16, 0x8410, 0x84, 0x82, 0x84}, {15, 0x7C00, 0x00, 0x00, 0xFF}, {15, 0x0421, 0x08, 0x08, 0x08},
      {15, 0x4210, 0x84, 0x84, 0x84}, {24, 0x123456, 0x56, 0x34, 0x12}, {32, 0xAB123456, 0x56, 0x34, 0x12},
  };
  start_gui({});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + " " + std::to_string(c.pixel));
    RenderHostOptions options;
    options.desktop_bpp = c.bpp;
    options.pitch_padding = 2;
    render_host_start(options);
    render_surface_set_pixel(1, 479, c.pixel);
    video_copy_to_clipboard(false);
    std::vector<uint8_t> dib = gui_clipboard_dib();
    ASSERT_EQ(dib.size(), 40u + 1920 * 480);
    EXPECT_EQ(le(dib, 0, 4), 40u);
    EXPECT_EQ(le(dib, 4, 4), 640u);
    EXPECT_EQ(le(dib, 8, 4), 480u);
    EXPECT_EQ(le(dib, 14, 2), 24u);
    EXPECT_EQ(le(dib, 20, 4), 1920u * 480);
    // The bottom line is the first row.
    EXPECT_EQ(dib[40 + 3], c.blue);
    EXPECT_EQ(dib[40 + 4], c.green);
    EXPECT_EQ(dib[40 + 5], c.red);
    // The pixel before the one set stays black, which pins the column as well as the row.
    EXPECT_EQ(dib[40 + 0], 0);
    render_host_stop();
  }
}

TEST_F(CaptureTest, HalfSizeClipboardDibHasTheHalvedHeader) {
  start({});
  video_copy_to_clipboard(true);
  std::vector<uint8_t> dib = gui_clipboard_dib();
  ASSERT_EQ(dib.size(), 40u + 230400);
  EXPECT_EQ(le(dib, 4, 4), 320u);
  EXPECT_EQ(le(dib, 8, 4), 240u);
  EXPECT_EQ(le(dib, 20, 4), 230400u);
}

TEST_F(CaptureTest, ShrinkAveragesBlocksAndDropsAnOddColumnAndLine) {
  start({});
  // 5 x 3 pixels: rows of 16 bytes (15 and one of padding).
  std::vector<uint8_t> picture(16 * 3, 0);
  auto set = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    picture[16 * y + 3 * x] = b;
    picture[16 * y + 3 * x + 1] = g;
    picture[16 * y + 3 * x + 2] = r;
  };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) set(x, y, 0xFF, 0xFF, 0xFF);
  set(0, 0, 0, 0, 0);
  set(1, 1, 1, 2, 3);
  set(3, 1, 0, 0, 0);
  int32_t width = 5, height = 3;
  video_capture_shrink(picture.data(), width, height);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // (0xFF + 0xFF + 0 + 1) >> 2, and likewise per byte.
  const uint8_t expected[8] = {0x7F, 0x80, 0x80, 0xBF, 0xBF, 0xBF, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(picture[i], expected[i]) << i;
}

// Four answers serve six captures, as a numbered capture asks only when no base name is kept. The
// number goes before the last extension, and a name without one gets .bmp.
TEST_F(CaptureTest, NumberedCapturesContinueUntilANameIsChosen) {
  start({"shot.bmp", "other.bmp", "ab", "a.b.c.bmp"});
  video_capture_bmp(true, false);
  video_capture_bmp(true, false);
  EXPECT_TRUE(fs::exists(folder_ / "shot0.bmp"));
  EXPECT_TRUE(fs::exists(folder_ / "shot1.bmp"));
  EXPECT_EQ(video_capture_counter, 2);

  video_capture_bmp(false, false);  // a chosen name ends the sequence
  EXPECT_TRUE(fs::exists(folder_ / "other.bmp"));
  EXPECT_TRUE(video_capture_base.empty());
  video_capture_bmp(true, false);  // asks again
  EXPECT_TRUE(fs::exists(folder_ / "ab0.bmp"));

  // Without the reset the next capture would go on with the base "ab" and ask nothing.
  video_capture_reset();
  video_capture_bmp(true, false);
  video_capture_bmp(true, false);
  EXPECT_TRUE(fs::exists(folder_ / "a.b.c0.bmp"));
  EXPECT_TRUE(fs::exists(folder_ / "a.b.c1.bmp"));
}

// A dot in a folder's name is not the file's extension.
TEST_F(CaptureTest, ANumberedCaptureKeepsAFolderWhoseNameHasADot) {
  fs::create_directory(folder_ / "s.d");
  start({"s.d/a"});
  video_capture_bmp(true, false);
  EXPECT_TRUE(fs::exists(folder_ / "s.d" / "a0.bmp"));
  // Cutting the name at the dot in "s.d" would have put the file here.
  EXPECT_FALSE(fs::exists(folder_ / "s0.bmp"));
}

TEST_F(CaptureTest, CancellingWritesNothingAndSaysNothing) {
  start({});
  testing::internal::CaptureStderr();
  video_capture_bmp(false, false);
  video_capture_bmp(true, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A cancelled dialog must not start a sequence.
  EXPECT_TRUE(video_capture_base.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator{}), 1);  // the script
}

TEST_F(CaptureTest, AFileThatCannotBeWrittenIsReportedAndItsNumberSkipped) {
  start({"missing/shot.bmp"});
  testing::internal::CaptureStderr();
  video_capture_bmp(true, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Screen capturing failed."), std::string::npos) << err;
  // The number is used up although the write failed, and the base name is kept. The second capture
  // therefore needs no answer and writes shot1.bmp.
  EXPECT_EQ(video_capture_counter, 1);
  fs::create_directory(folder_ / "missing");
  video_capture_bmp(true, false);
  EXPECT_TRUE(fs::exists(folder_ / "missing" / "shot1.bmp"));
}

TEST_F(CaptureTest, WaitsForTheRendererToLeaveTheSurface) {
  start({});
  // The test holds the surface as a renderer would, so the copy below has to wait until the thread
  // lets go.
  ASSERT_TRUE(video_try_take_render());
  std::thread renderer([] {
    host_sleep_ms(30);
    video_release_render();
  });
  video_copy_to_clipboard(false);
  // The thread must be joined before it goes out of scope, or its destructor ends the program.
  renderer.join();
  EXPECT_EQ(gui_clipboard_dib().size(), 40u + 1920 * 480);
  EXPECT_EQ(video_render_busy.load(), 0);
}

}  // namespace
}  // namespace capture_test
