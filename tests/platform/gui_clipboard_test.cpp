// The picture copied with the SDL backend goes on the X clipboard: under a
// virtual X server (tests/CMakeLists.txt) the test pastes it as another
// program would, in each form offered, whole or in pieces, until the run
// ends; where no X display can be opened the copy fails and says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gui.h"
#include "support/sdl_run.h"
#include "support/x_client.h"
#include "support/x_paste.h"

namespace gui_clipboard_test {
namespace {

constexpr int BITS = 24;

// A bottom-up 24-bit DIB of a picture whose neighbouring pixels differ, and
// the same picture as blue, green, red from the top row down.
void make_picture(int width, int height, std::vector<uint8_t>* dib, std::vector<uint8_t>* bgr) {
  const size_t row = display_dib_row_bytes(width, BITS);
  dib->assign(DISPLAY_BMP_INFO_HEADER_SIZE + row * height, 0);
  display_dib_info_header(dib->data(), width, height, BITS, true);
  bgr->clear();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t pixel[3] = {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                                static_cast<uint8_t>((x ^ y) * 3)};
      bgr->insert(bgr->end(), pixel, pixel + 3);
      std::memcpy(&(*dib)[DISPLAY_BMP_INFO_HEADER_SIZE + (height - 1 - y) * row + x * 3], pixel, 3);
    }
  }
}

// The BMP file of a DIB: "BM", the file's size, two reserved words and
// where the pixels begin (54), then the DIB itself.
std::vector<uint8_t> bmp_file_of(const std::vector<uint8_t>& dib) {
  const uint32_t size = static_cast<uint32_t>(dib.size() + 14);
  std::vector<uint8_t> file = {'B', 'M', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24), 0, 0, 0, 0,
                               54, 0, 0, 0};
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// Each picture copied is pasted in both forms, and the list of the forms
// names them; a BMP larger than the server's largest request (256 KB without
// BIG-REQUESTS) comes in pieces, a small one whole. The run's end closes the
// program's connection: no one owns the clipboard then.
TEST(DisplaySdlClipboard, ACopiedPictureIsPastedAsPngAndBmpUntilTheRunEnds) {
  SKIP_UNLESS_SDL_RUN();
  gui_init();
  ASSERT_FALSE(gui_is_headless()) << "needs RYT_BACKEND=sdl and a display";
  struct Case {
    int width, height;
    bool bmp_in_pieces;
  };
  const Case cases[] = {{400, 300, true}, {37, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> dib, bgr;
    make_picture(c.width, c.height, &dib, &bgr);
    std::string reason;
    ASSERT_TRUE(gui_clipboard_set_dib(dib, &reason)) << reason;
    EXPECT_THAT(x_paste_targets(), testing::UnorderedElementsAre("TARGETS", "TIMESTAMP", "image/png", "image/bmp"));
    XPaste bmp;
    ASSERT_TRUE(x_paste("image/bmp", &bmp));
    EXPECT_EQ(bmp.type, "image/bmp");
    EXPECT_EQ(bmp.in_pieces, c.bmp_in_pieces);
    EXPECT_TRUE(bmp.bytes == bmp_file_of(dib)) << bmp.bytes.size() << " bytes";
    XPaste png;
    ASSERT_TRUE(x_paste("image/png", &png));
    EXPECT_EQ(png.type, "image/png");
    PastedPicture picture;
    ASSERT_TRUE(pasted_picture(png.bytes, &picture));
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_TRUE(picture.bgr == bgr);
  }
  XPaste text;
  EXPECT_FALSE(x_paste("UTF8_STRING", &text));
  EXPECT_NE(x_clipboard_owner(), 0u);
  gui_shutdown();
  EXPECT_TRUE(x_wait_until([] { return x_clipboard_owner() == 0; }, std::chrono::seconds(120)));
}

// With the SDL backend but no X display to open (the window on SDL's
// offscreen driver), the copy fails and says why.
TEST(DisplaySdlClipboard, WithoutAnXDisplayTheCopyFailsAndSaysWhy) {
  SKIP_UNLESS_SDL_RUN();
  struct Case {
    const char* display;  // nullptr: none named
    const char* reason;
  };
  const Case cases[] = {
      {":65000", "The X display :65000 cannot be opened."},
      {nullptr, "The clipboard takes a picture only on an X display, and DISPLAY names none."},
  };
  const char* was = std::getenv("DISPLAY");
  const std::string display = was ? was : "";
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::vector<uint8_t> dib, bgr;
  make_picture(4, 2, &dib, &bgr);
  for (const Case& c : cases) {
    if (c.display) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    gui_init();
    EXPECT_FALSE(gui_is_headless());
    std::string reason;
    EXPECT_FALSE(gui_clipboard_set_dib(dib, &reason));
    EXPECT_EQ(reason, c.reason);
    gui_shutdown();
  }
  unsetenv("SDL_VIDEODRIVER");
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace gui_clipboard_test
