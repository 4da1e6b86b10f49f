/*
 * Drives the presentation code against a headless display and checks what it leaves behind: the
 * surfaces, the host pixel format globals, the target rectangle and the picture last presented. A
 * test fills in RenderHostOptions, starts the host, acts through the dd_ and video_ functions,
 * then reads the results back from the display and the globals. Those globals and the settings are
 * shared by the whole process, so a host has to be stopped before the next one starts. The dd_
 * calls that return bool give true for failure, which is why success is written as EXPECT_FALSE or
 * ASSERT_FALSE.
 */
#include "video/presentation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "machine/settings.h"
#include "platform/display.h"
#include "support/temp_folder.h"
#include "ui/window_geometry.h"
#include "video/display_geometry.h"
#include "video/renderer.h"
#include "video/scanout.h"
#include "video/support/render_host.h"
#include "video/video.h"

namespace presentation_test {
namespace {

class PresentationTest : public testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early. After a loop that stops its own hosts this is a
  // second stop in a row, so render_host_stop has to accept that.
  void TearDown() override { render_host_stop(); }
};

bool same_rect(const DisplayRect& a, const DisplayRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Calls dd_init directly after render_host_prepare, so that the start itself can fail and its
// message can be captured. The refusals are an 8-bit desktop, and a 24 or 32-bit one without MMX
// unless the switch to 16 bits is on.
TEST_F(PresentationTest, TheDesktopMustHaveEnoughColoursAndWideOnesMmx) {
  struct Case {
    int desktop_bpp;
    bool autoswitch;
    bool mmx;
    bool starts;
    const char* message;  // part of the error box, or "" for none
    int host_bytes;
  };
  const Case cases[] = {
      {8, false, true, false, "Switch the desktop to 16-32bpp mode.", 0},
      // The box names the setting that lets the program run on this desktop.
      {32, false, false, false,
       "24 and 32bpp mode requires MMX. Switch the desktop to 16bpp, or turn on \"Force 16bpp desktop in the window "
       "mode\" on the Video page of the settings (AutoSwitchTo16bpp=1 in the [Screen] section of ryt.ini).",
       0},
      {24, false, false, false, "「起動時にﾃﾞｽｸﾄｯﾌﾟを16bppに切り替え」をオンにしてください", 0},
      {32, true, false, true, "", 2},  // switched to 16 bits instead
      {16, false, false, true, "", 2},
      {24, false, true, true, "", 3},
  };
  for (const Case& c : cases) {
    // Desktop depth and switch are packed into one number: 321 is the 32-bit desktop with the
    // switch on.
    SCOPED_TRACE(c.desktop_bpp * 10 + c.autoswitch);
    RenderHostOptions options;
    options.desktop_bpp = c.desktop_bpp;
    options.autoswitch_16bpp = c.autoswitch;
    render_host_prepare(options);
    // Has to come after the prepare and before dd_init, which decides by this flag.
    host_cpu_features[0] = c.mmx;
    testing::internal::CaptureStderr();
    bool failed = dd_init();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, !c.starts);
    if (*c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    if (c.starts) {
      DisplayMode mode;
      ASSERT_TRUE(display_get_mode(&mode, nullptr));
      // With the switch on, the display runs at 16 bits while dd_desktop_bpp still holds the 32
      // the desktop had before.
      EXPECT_EQ(mode.bpp, c.autoswitch ? 16 : c.desktop_bpp);
      EXPECT_EQ(mode.width, 1024);
      EXPECT_EQ(video_host_bytes_per_pixel, c.host_bytes);
      EXPECT_EQ(dd_desktop_bpp, c.desktop_bpp);
      EXPECT_NE(dd_render_surface, nullptr);
    } else {
      // A refused start must not leave the display open behind the error box.
      EXPECT_FALSE(display_is_open());
    }
    render_host_stop();
  }
}

// Checks that shifts, inverted masks and pitch are taken from the surface that was really made,
// for each pixel layout a host may have.
TEST_F(PresentationTest, HostFormatComesFromTheRenderSurface) {
  struct Case {
    int bpp;
    DisplayPixelFormat format;
    int bytes;
    int host_format;  // 16-bit hosts only
    int shift_r, shift_g, shift_b;
  };
  const Case cases[] = {
      {16, DISPLAY_FORMAT_565, 2, 565, 11, 6, 0},
      {15, DISPLAY_FORMAT_555, 2, 555, 10, 5, 0},
      {16, {16, 0x001F, 0x07E0, 0xF800}, 2, 555, 10, 5, 0},  // any other 16-bit format
      {24, DISPLAY_FORMAT_RGB24, 3, 0, 16, 8, 0},
      {32, {32, 0x0000FF, 0x00FF00, 0xFF0000}, 4, 0, 0, 8, 16},
  };
  for (const Case& c : cases) {
    // The depth alone would not tell the two 16-bit cases apart; with the red shift they read 1611
    // and 1610.
    SCOPED_TRACE(c.bpp * 100 + c.shift_r);
    RenderHostOptions options;
    options.desktop_bpp = c.bpp;
    options.desktop_format = c.format;
    // Makes the pitch differ from width times pixel size, so code that computes it instead of
    // asking the surface is caught: at 24 bits it is 640 * 3 + 6 = 1926.
    options.pitch_padding = 6;
    render_host_start(options);
    EXPECT_EQ(video_host_bytes_per_pixel, c.bytes);
    // A 0 in the table means that the value is not checked, as it has a meaning for 16-bit hosts
    // only.
    if (c.host_format) {
      EXPECT_EQ(video_host_format, c.host_format);
    }
    EXPECT_EQ(video_shift_r, c.shift_r);
    EXPECT_EQ(video_shift_g, c.shift_g);
    EXPECT_EQ(video_shift_b, c.shift_b);
    // The masks follow the real format even in the third case, where the shifts are the 555 ones:
    // red is then ~0x001F beside a red shift of 10.
    EXPECT_EQ(video_mask_not_r, ~c.format.red_mask);
    EXPECT_EQ(video_mask_not_g, ~c.format.green_mask);
    EXPECT_EQ(video_mask_not_b, ~c.format.blue_mask);
    EXPECT_EQ(video_host_pitch, 640 * c.bytes + 6);
    EXPECT_EQ(scanout_params.pitch, video_host_pitch);
    EXPECT_EQ(dd_render_desc.width, 640);
    // The render surface has 16 lines more than the picture; an 800 x 600 surface is likewise 616
    // high.
    EXPECT_EQ(dd_render_desc.height, 480 + 16);
    render_host_stop();
  }
}

TEST_F(PresentationTest, FullScreenCentresTheSurfaceAndTheWindowComesBack) {
  render_host_start();
  DisplayRect window_target{RENDER_WINDOW_X, RENDER_WINDOW_Y, RENDER_WINDOW_X + 640, RENDER_WINDOW_Y + 480};
  EXPECT_TRUE(same_rect(dd_target_rect(), window_target));

  // These are the sizes that apply with video_surface_kind 1, so they are set together with it and
  // before the mode is applied.
  settings.FullScreenWidthH = 1280;
  settings.FullScreenHeightH = 1024;
  video_surface_kind = 1;
  ui_fullscreen = true;
  ASSERT_FALSE(dd_apply_window_mode(false));
  DisplayMode mode;
  ASSERT_TRUE(display_get_mode(&mode, nullptr));
  EXPECT_EQ(mode.width, 1280);
  EXPECT_EQ(mode.height, 1024);
  EXPECT_EQ(mode.bpp, 16);
  EXPECT_EQ(video_surface_width, 1024);
  EXPECT_EQ(video_surface_height, 768);
  EXPECT_EQ(dd_render_desc.width, 1024);
  EXPECT_EQ(video_host_bytes_per_pixel, 2);
  EXPECT_NE(dd_back_buffer, nullptr);
  // Centred: (1280 - 1024) / 2 = 128 on the left and (1024 - 768) / 2 = 128 at the top, with right
  // and bottom at 128 + 1024 and 128 + 768.
  EXPECT_TRUE(same_rect(dd_target_rect(), DisplayRect{128, 128, 1152, 896}));
  // The full-screen menu shows the menu bar over the picture until it is put away.
  EXPECT_FALSE(display_full_screen_menu());
  dd_fullscreen_menu_on();
  EXPECT_TRUE(display_full_screen_menu());
  dd_fullscreen_menu_off();
  EXPECT_FALSE(display_full_screen_menu());
  // Left on deliberately: the way back to the window has to put the menu away by itself.
  dd_fullscreen_menu_on();

  // Both values must be back before the call, since it makes the surfaces for whatever they say at
  // that moment.
  video_surface_kind = 0;
  ui_fullscreen = false;
  ASSERT_FALSE(dd_apply_window_mode(false));
  ASSERT_TRUE(display_get_mode(&mode, nullptr));
  EXPECT_EQ(mode.width, 1024);
  EXPECT_EQ(mode.bpp, 32);
  EXPECT_EQ(dd_fullscreen_mode, 0);
  EXPECT_EQ(dd_back_buffer, nullptr);
  EXPECT_EQ(video_surface_width, 640);
  EXPECT_EQ(video_host_bytes_per_pixel, 4);
  EXPECT_TRUE(same_rect(dd_target_rect(), window_target));
  // In a window the menu bar is the window's own.
  EXPECT_FALSE(display_full_screen_menu());
  dd_fullscreen_menu_on();
  EXPECT_FALSE(display_full_screen_menu());
}

TEST_F(PresentationTest, RepaintCopiesTheRenderSurfaceIntoTheClientArea) {
  render_host_start();
  // Written straight into the render surface with no frame drawn, so the pixel can reach the
  // screen only through the copy in dd_present.
  render_surface_set_pixel(7, 3, 0x00ABCDEF);
  uint32_t presents = display_present_count();
  EXPECT_FALSE(dd_present());
  EXPECT_EQ(display_present_count(), presents + 1);
  DisplayPicture picture;
  ASSERT_TRUE(display_last_present(&picture));
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 480);
  EXPECT_EQ(presented_pixel(7, 3), 0x00ABCDEFu);

  // Timing class 80 with hardware stretching shows 7/8 of the width.
  video_timing_class = 80;
  settings.UseHardwareStretch = 1;
  // 640 * 7 / 8 = 560 source columns are stretched over the 640 of the client area.
  EXPECT_EQ(dd_source_rect().right, 560);
  EXPECT_FALSE(dd_present());
  EXPECT_EQ(presented_pixel(8, 3), 0x00ABCDEFu);  // source column 8 * 560 / 640 = 7

  dd_release_surfaces();
  // With the surfaces released there is nothing to copy from, and the call reports failure.
  EXPECT_TRUE(dd_present());
}

// The 320 x 240, 1366 x 768 and 144 Hz entries drop out. The 1024 x 768 mode at 32 bits is not
// among the options: it is the desktop's own mode, which is listed too. The current flag marks
// entries whose depth equals the desktop's.
TEST_F(PresentationTest, ModeListKeepsWhatTheDialogCanOffer) {
  RenderHostOptions options;
  options.modes = {{320, 240, 16, 60},  {640, 480, 16, 60},  {640, 480, 32, 60},
                   {1366, 768, 32, 60}, {800, 600, 32, 144}, {1024, 768, 15, 60}};
  render_host_start(options);
  // Emptied first so that the entries counted below come from this one enumeration.
  ui_display_modes.clear();
  dd_enum_display_modes();
  struct Listed {
    int width, height, bpp;
    bool current;
  };
  const Listed expected[] = {
      {640, 480, 16, false}, {640, 480, 32, true}, {1024, 768, 15, false}, {1024, 768, 32, true}};
  // Must be an ASSERT, because the loop indexes the list up to the expected count.
  ASSERT_EQ(ui_display_modes.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(ui_display_modes[i].width, expected[i].width) << i;
    EXPECT_EQ(ui_display_modes[i].height, expected[i].height) << i;
    EXPECT_EQ(ui_display_modes[i].bpp, expected[i].bpp) << i;
    EXPECT_EQ(ui_display_modes[i].current_depth, expected[i].current) << i;
  }
}

TEST_F(PresentationTest, ADesktopChangeRemakesTheSurfacesInItsFormat) {
  render_host_start();
  render_host_two_layers();
  ASSERT_EQ(video_render_frame(), 0);
  display_headless_change_desktop(DisplayMode{1024, 768, 16, 60}, DISPLAY_FORMAT_565);
  EXPECT_TRUE(display_is_lost(dd_render_surface));

  // The program's own mode change is not taken for the desktop's.
  dd_mode_switching = 1;
  // The flag is used up by one notice: it returns to 0 and the 32-bit surfaces stay. The same call
  // again is then taken as a real desktop change.
  ui_on_display_change(16, 1024, 768);
  EXPECT_EQ(dd_mode_switching, 0);
  EXPECT_EQ(video_host_bytes_per_pixel, 4);

  ui_on_display_change(16, 1024, 768);
  EXPECT_EQ(dd_desktop_bpp, 16);
  EXPECT_EQ(video_host_bytes_per_pixel, 2);
  EXPECT_EQ(video_host_format, 565);
  ASSERT_NE(dd_render_surface, nullptr);
  EXPECT_FALSE(display_is_lost(dd_render_surface));
  render_host_palette16(1, 0, 15, 15, 15);
  ASSERT_EQ(video_render_frame(), 0);
  DisplayPicture picture;
  ASSERT_TRUE(display_last_present(&picture));
  EXPECT_EQ(picture.format.bits_per_pixel, 16);
  // White has 31 in each 5-bit channel. Green 31 becomes 62 in six bits, so 0xF800 + (62 << 5) +
  // 31 = 0xFFDF and not 0xFFFF.
  EXPECT_EQ(presented_pixel(0, 0), 0xFFDFu);  // the guest's 5-bit green in the top of the six bits
}

// The renderer meets the new desktop before the GUI thread does: it makes
// the surfaces in the new format and draws with tables that match them.
TEST_F(PresentationTest, SurfacesRemadeByTheRendererInAnotherFormatGetMatchingTables) {
  struct Case {
    int from_bpp, to_bpp;
    DisplayPixelFormat to_format;
  };
  const Case cases[] = {{32, 16, DISPLAY_FORMAT_565}, {16, 32, DISPLAY_FORMAT_RGB32}, {24, 15, DISPLAY_FORMAT_555}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to_bpp);
    RenderHostOptions options;
    options.desktop_bpp = c.from_bpp;
    render_host_start(options);
    render_host_two_layers();
    render_host_palette16(1, 0, 15, 15, 15);
    ASSERT_EQ(video_render_frame(), 0);
    display_headless_change_desktop(DisplayMode{1024, 768, c.to_bpp, 60}, c.to_format);
    // Writes the transparent colour, so the picture stays the same but a frame is due.
    render_host_vram_pixel(0, 1, 1, 0);
    // The lost surfaces are made anew, in the frame or before the next one.
    int shown = video_render_frame();
    // The first call may use itself up on making the surfaces and show nothing; a second one must
    // then succeed.
    if (shown != 0) shown = video_render_frame();
    ASSERT_EQ(shown, 0);
    DisplayPicture picture;
    ASSERT_TRUE(display_last_present(&picture));
    EXPECT_EQ(picture.format.bits_per_pixel, c.to_bpp == 15 ? 16 : c.to_bpp);
    const uint32_t white = c.to_bpp == 16 ? 0xFFDFu : c.to_bpp == 15 ? 0x7FFFu : 0xFFFFFFu;
    // Opposite corners, because new surfaces hold nothing of the old picture and need a full
    // redraw, not just the line touched above.
    EXPECT_EQ(presented_pixel(639, 479), white);
    EXPECT_EQ(presented_pixel(0, 0), white);
    render_host_stop();
  }
}

TEST_F(PresentationTest, ANewSurfaceSizeRemakesTheSurfaces) {
  render_host_start();
  EXPECT_TRUE(video_set_surface_size(800, 600));
  EXPECT_EQ(dd_render_desc.width, 800);
  EXPECT_EQ(dd_render_desc.height, 616);
  // 7/8 of the width again: 800 * 7 / 8 = 700.
  EXPECT_EQ(video_surface_width_narrow, 700);
  EXPECT_EQ(video_full_redraw, 1);
  EXPECT_EQ(video_layout_changed, 1);
  DisplaySurface* surface = dd_render_surface;
  // The same size again reports no change and must keep the surface, which the pointer comparison
  // shows.
  EXPECT_FALSE(video_set_surface_size(800, 600));
  EXPECT_EQ(dd_render_surface, surface);
}

TEST_F(PresentationTest, ShutDownWritesTheLastPresentedPicture) {
  TempFolder folder;
  std::string path = folder.file("frame.bmp");
  // Taken out again after the shutdown, so that later tests in this process do not write a
  // picture.
  setenv("RYT_HEADLESS_FRAME", path.c_str(), 1);
  render_host_start();
  render_host_two_layers();
  ASSERT_EQ(video_render_frame(), 0);
  dd_shutdown();
  unsetenv("RYT_HEADLESS_FRAME");
  EXPECT_FALSE(display_is_open());
  // A BMP header of 54 bytes plus 640 * 480 * 3 = 921600 bytes of pixels; lines of 1920 bytes need
  // no padding.
  EXPECT_EQ(std::filesystem::file_size(path), 921654u);
}

}  // namespace
}  // namespace presentation_test
