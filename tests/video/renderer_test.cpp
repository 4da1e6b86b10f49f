/*
 * Tests when a frame is drawn, cleared and presented, using a small two-layer picture on a
 * headless display. video_render_frame returns 0 when it has shown a frame and nonzero when it has
 * not, whether because nothing changed, the surface is busy or the surfaces were lost. The tests
 * change VRAM, palettes, layer sizes or settings, call it, and compare the present and flip
 * counters and single presented pixels. Injected display faults stand in for surfaces that vanish
 * or cannot be made. A change that could not be shown has to stay pending until a later call shows
 * it.
 */
#include "video/renderer.h"

#include <gtest/gtest.h>

#include "machine/settings.h"
#include "platform/display.h"
#include "video/presentation.h"
#include "video/support/render_host.h"
#include "video/video.h"

namespace renderer_test {
namespace {

class RendererTest : public testing::Test {
 protected:
  // Faults are cleared before the host stops, so that one left armed by a test cannot strike
  // during the stop or in the next test.
  void TearDown() override {
    display_headless_set_faults(DisplayFaults{});
    render_host_stop();
  }

  // Layer 0 shows colour 1 at (10, 20), layer 1 colour 2 at (11, 20).
  void start_with_picture(const RenderHostOptions& options = RenderHostOptions{}) {
    // The host must run before layers, palettes and VRAM are set up on it.
    render_host_start(options);
    render_host_two_layers();
    render_host_palette16(0, 1, 15, 0, 0);
    // Layer 1's background is a dark green and not black, so a drawn background can be told from a
    // cleared surface, which reads 0.
    render_host_palette16(1, 0, 0, 3, 0);
    render_host_palette16(1, 2, 0, 15, 0);
    render_host_vram_pixel(0, 10, 20, 1);
    render_host_vram_pixel(1, 11, 20, 2);
  }
};

TEST_F(RendererTest, DrawsBothLayersAndPresentsThem) {
  struct Case {
    int desktop_bpp;
    int pitch_padding;
  };
  const Case cases[] = {{32, 0}, {24, 6}, {16, 2}, {15, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop_bpp);
    RenderHostOptions options;
    options.desktop_bpp = c.desktop_bpp;
    // Lines with padding show that drawing steps by the surface's pitch and not by the visible
    // width.
    options.pitch_padding = c.pitch_padding;
    start_with_picture(options);
    uint32_t presents = display_present_count();
    ASSERT_EQ(video_render_frame(), 0);
    EXPECT_EQ(display_present_count(), presents + 1);
    DisplayPicture picture;
    ASSERT_TRUE(display_last_present(&picture));
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_EQ(picture.format.bits_per_pixel, c.desktop_bpp == 15 ? 16 : c.desktop_bpp);
    // Layer 0 in front, its colour 0 transparent over layer 1.
    EXPECT_EQ(presented_pixel(10, 20), render_host_colour16(0, 1));
    EXPECT_EQ(presented_pixel(11, 20), render_host_colour16(1, 2));
    EXPECT_EQ(presented_pixel(12, 20), render_host_colour16(1, 0));
    // Guards the checks above: if both colours came out equal, for instance both black, they would
    // prove little.
    EXPECT_NE(render_host_colour16(0, 1), render_host_colour16(1, 2));
    render_host_stop();
  }
}

TEST_F(RendererTest, AnUnchangedFrameIsNeitherLockedNorShown) {
  start_with_picture();
  ASSERT_EQ(video_render_frame(), 0);
  uint32_t presents = display_present_count();
  // Any lock, fill or blit from here on would lose the surfaces.
  DisplayFaults faults;
  // Turns an access that would otherwise go unseen into a lost surface, so the check on
  // dd_render_surface below proves that idle frames touch nothing.
  faults.lost_on_lock = 1;
  faults.lost_on_blit = 1;
  display_headless_set_faults(faults);
  EXPECT_NE(video_render_frame(), 0);
  EXPECT_NE(video_render_frame(), 0);
  EXPECT_FALSE(display_is_lost(dd_render_surface));
  EXPECT_EQ(display_present_count(), presents);
}

TEST_F(RendererTest, APaletteWriteAloneShowsAFrame) {
  start_with_picture();
  ASSERT_EQ(video_render_frame(), 0);
  // Shows that nothing is pending, so the next frame can be due to the palette write alone.
  ASSERT_NE(video_render_frame(), 0);
  render_host_palette16(0, 1, 0, 0, 15);
  EXPECT_EQ(video_palette_changed[0], 1);
  EXPECT_EQ(video_render_frame(), 0);
  EXPECT_EQ(presented_pixel(10, 20), render_host_colour16(0, 1));
  // The frame must take back the mark it acted on; if it stayed set, each later frame would be
  // drawn for nothing.
  EXPECT_EQ(video_palette_changed[0], 0);
  EXPECT_EQ(vram_layer_dirty[0], 0u);
}

// A marker in a part of the surface that the layers may leave alone shows
// whether the surface was cleared before the frame.
TEST_F(RendererTest, ClearsEachFrameOnlyWhenTheBackLayerLeavesTheFrontUncovered) {
  enum Expect { BACKGROUND, CLEARED, MARKER };
  struct Case {
    int width0, width1;
    bool hide1;
    Expect at_620;
  };
  const Case cases[] = {
      {320, 640, false, BACKGROUND},  // 640 x 480 over 640 x 480: covered
      {320, 600, false, CLEARED},     // the front layer is wider than the back
      {300, 640, true, MARKER},       // one layer drawn: never cleared per frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width1);
    start_with_picture();
    // Zoomed by 2, layer 0 is 640 pixels wide for width 320 and 600 for width 300. Column 620
    // therefore lies under transparent front pixels in the first two cases and outside the layer
    // in the third.
    render_host_layer_size(0, c.width0, 240, 2);
    render_host_layer_size(1, c.width1, 480, 1);
    settings.hide_layer1 = c.hide1;
    ASSERT_EQ(video_render_frame(), 0);
    // Only the 600 pixel back layer leaves a strip, columns 600 to 639, that the transparent front
    // would show uncleared.
    EXPECT_EQ(video_clear_needed != 0, c.at_620 == CLEARED);
    constexpr uint32_t MARK = 0x123456;
    // Placed after a finished frame, so what becomes of it depends on the second frame alone.
    render_surface_set_pixel(620, 30, MARK);
    render_host_vram_pixel(0, 0, 0, 1);  // a change, not a full redraw
    ASSERT_EQ(video_render_frame(), 0);
    // A drawn back layer gives its colour 0, a clear gives 0, and a spot neither drawn nor cleared
    // keeps the marker.
    uint32_t expected = c.at_620 == BACKGROUND ? render_host_colour16(1, 0) : c.at_620 == CLEARED ? 0 : MARK;
    EXPECT_EQ(presented_pixel(620, 30), expected);
    settings.hide_layer1 = 0;
    render_host_stop();
  }
}

TEST_F(RendererTest, HardwareStretchingGivesTheZoomedPicture) {
  start_with_picture();
  render_host_layer_size(0, 320, 240, 2);
  render_host_layer_size(1, 320, 240, 2);
  render_host_vram_pixel(0, 100, 7, 1);
  render_host_vram_pixel(1, 319, 239, 2);
  ASSERT_EQ(video_render_frame(), 0);
  DisplayPicture zoomed;
  ASSERT_TRUE(display_last_present(&zoomed));
  EXPECT_EQ(presented_pixel(201, 15), render_host_colour16(0, 1));
  EXPECT_EQ(presented_pixel(639, 479), render_host_colour16(1, 2));

  settings.VideoBlitter = 1;
  // A changed setting alone makes no frame due, so the whole picture is marked for redrawing.
  video_invalidate();
  ASSERT_EQ(video_render_frame(), 0);
  DisplayPicture stretched;
  ASSERT_TRUE(display_last_present(&stretched));
  // The two ways of zooming must agree in every byte of the picture, not just at the pixels
  // sampled above.
  EXPECT_EQ(stretched.pixels, zoomed.pixels);
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(video_zoom_h[n], 2);
    EXPECT_EQ(video_zoom_v[n], 2);
    EXPECT_EQ(video_layer_dst_y[n], 0);
  }
}

TEST_F(RendererTest, WhileTheSurfaceIsBusyNothingIsDrawnUntilTheNextDecision) {
  start_with_picture();
  uint32_t presents = display_present_count();
  // Takes the render surface as another user would. The pending picture must survive the refused
  // frame and appear after the release.
  ASSERT_TRUE(video_try_take_render());
  EXPECT_NE(video_render_frame(), 0);
  // Reports no failure although it copies nothing, so the unchanged present counter is the real
  // check.
  EXPECT_FALSE(dd_present());  // the repaint, too, leaves it alone
  EXPECT_EQ(display_present_count(), presents);
  video_release_render();
  EXPECT_EQ(video_render_frame(), 0);
  EXPECT_EQ(display_present_count(), presents + 1);
  EXPECT_EQ(video_render_busy.load(), 0);  // the frame let the surface go
}

TEST_F(RendererTest, ALostSurfaceIsDrawnAgainOnceItCanBeMade) {
  start_with_picture();
  ASSERT_EQ(video_render_frame(), 0);
  uint32_t presents = display_present_count();

  display_headless_lose_surfaces();
  DisplayFaults faults;
  faults.fail = DISPLAY_FAIL_PRIMARY;  // the surfaces cannot be made for now
  display_headless_set_faults(faults);
  // A change made while there is no surface to draw on; it must not be forgotten.
  render_host_vram_pixel(0, 10, 21, 1);
  // Several tries, as repeated failure must neither show a frame nor use up the pending change.
  for (int i = 0; i < 3; ++i) EXPECT_NE(video_render_frame(), 0);
  EXPECT_EQ(dd_render_surface, nullptr);

  display_headless_set_faults(DisplayFaults{});
  EXPECT_NE(video_render_frame(), 0);  // makes the surfaces
  ASSERT_NE(dd_render_surface, nullptr);
  EXPECT_EQ(video_render_frame(), 0);
  EXPECT_EQ(display_present_count(), presents + 1);
  // This pixel was drawn before the loss and (10, 21) during it; both appear only if the new
  // surface gets a full redraw.
  EXPECT_EQ(presented_pixel(10, 20), render_host_colour16(0, 1));
  EXPECT_EQ(presented_pixel(10, 21), render_host_colour16(0, 1));
}

TEST_F(RendererTest, SurfacesLostAtThePresentShowNoEmptyFrame) {
  start_with_picture();
  ASSERT_EQ(video_render_frame(), 0);
  uint32_t presents = display_present_count();
  render_host_vram_pixel(0, 10, 21, 1);
  DisplayFaults faults;
  faults.lost_on_blit = 1;  // the present: no clear is due
  display_headless_set_faults(faults);
  EXPECT_NE(video_render_frame(), 0);
  // The new surfaces are still empty, so the same call must not present them.
  EXPECT_EQ(display_present_count(), presents);
  ASSERT_NE(dd_render_surface, nullptr);
  EXPECT_FALSE(display_is_lost(dd_render_surface));
  // The test has not cleared the faults, yet this frame must come through, drawing the whole
  // picture again.
  EXPECT_EQ(video_render_frame(), 0);
  EXPECT_EQ(presented_pixel(10, 20), render_host_colour16(0, 1));
  EXPECT_EQ(presented_pixel(10, 21), render_host_colour16(0, 1));
}

// Checks which buffer the picture goes to. Only full screen with the wait for vertical sync flips;
// in the other cases the flip counter must stand still.
TEST_F(RendererTest, WindowAndFullScreenPresentations) {
  struct Case {
    bool full_screen;
    bool wait_vsync;
    uint32_t flips;
    int width, height;  // of the present
  };
  const Case cases[] = {
      {false, false, 0, 640, 480},  // the client area
      {false, true, 0, 640, 480},
      {true, false, 0, 800, 600},   // straight into the visible buffer
      {true, true, 1, 800, 600},    // into the back buffer, then a flip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_screen * 2 + c.wait_vsync);
    RenderHostOptions options;
    options.full_screen = c.full_screen;
    options.desktop_bpp = 16;
    start_with_picture(options);
    settings.WaitVSYNC = c.wait_vsync;
    if (c.full_screen) {
      // 640 x 480 centred on an 800 x 600 mode.
      settings.FullScreenWidth = 800;
      settings.FullScreenHeight = 600;
      ASSERT_FALSE(dd_apply_window_mode(false));
    }
    uint32_t flips = display_flip_count();
    ASSERT_EQ(video_render_frame(), 0);
    EXPECT_EQ(display_flip_count() - flips, c.flips);
    DisplayPicture picture;
    ASSERT_TRUE(display_last_present(&picture));
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // Full screen gives (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60, so layer pixel (10, 20) is
    // looked for at (90, 80). In the window both offsets are 0.
    int ox = (c.width - 640) / 2, oy = (c.height - 480) / 2;
    EXPECT_EQ(presented_pixel(ox + 10, oy + 20), render_host_colour16(0, 1));
    if (c.full_screen) {
      // The column just left of the picture belongs to the border and must be black. In the window
      // this would be column -1, hence the condition.
      EXPECT_EQ(presented_pixel(ox - 1, oy), 0u);
    }
    render_host_stop();
  }
}

}  // namespace
}  // namespace renderer_test
