/*
 * Drives the second CRTC through its guest ports and checks the register block, the choice of
 * surface and blitters, the drawn pixels, the dump and the saved state. A register is reached by
 * writing its number to the index port and then using the data port. Values derived from
 * registers, such as modes, pitches and host palettes, live in the same block as the raw
 * registers. Some are updated by the write itself, others when a frame is prepared. The fixture
 * starts the display anew for each test and puts the global settings back afterwards.
 */
#include "video/crtc2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "machine/board.h"
#include "machine/io_bus.h"
#include "machine/memory_map.h"
#include "machine/memory_regions.h"
#include "machine/settings.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "video/display_geometry.h"
#include "video/palette.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/support/render_host.h"
#include "video/video.h"

namespace crtc2_test {
namespace {

// The index is 16 bits wide over two byte ports, and the data port takes 32 bits.
constexpr uint32_t INDEX_LOW = 0x472, INDEX_HIGH = 0x473, DATA = 0x474;

// The second CRTC's ports on a headless display.
class Crtc2Test : public testing::Test {
 protected:
  void SetUp() override {
    io_map_init(latches_.data(), nullptr);
    start();
  }
  // These are globals that outlive the fixture, so a test that left them set would change the next
  // one.
  void TearDown() override {
    render_host_stop();
    settings.EnableCRTC2 = 0;
    settings.hide_layer0 = settings.hide_layer1 = 0;
    emu_is_marty = 0;
    video_crtc2_active = 0;
    video_surface_kind = 0;
  }

  // The setting has to be in place before video_reset, which creates or drops the block by it. The
  // colour tables are built before the palettes that are rebuilt with them. dd_init returns true
  // on failure.
  void start(bool present = true, int bpp = 32) {
    RenderHostOptions options;
    options.desktop_bpp = bpp;
    render_host_prepare(options);
    settings.EnableCRTC2 = present;
    video_reset();
    ASSERT_FALSE(dd_init());
    video_build_color_tables();
    video_select_line_ops();
    video_rebuild_palettes();
  }

  // The index is written as a word because register numbers go beyond a byte, 283 for example.
  static void write(uint32_t reg, uint32_t value) {
    io_out(INDEX_LOW, 2, reg);
    io_out(DATA, 4, value);
  }
  static uint32_t read(uint32_t reg) {
    io_out(INDEX_LOW, 2, reg);
    return io_in(DATA, 4);
  }
  // Copies the bytes, so the offset needs no alignment. The block must exist: it is null while the
  // second CRTC is absent.
  static uint32_t block32(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, video_crtc2_block + offset, 4);
    return v;
  }
  // One layer of the given colour register, width x lines, switched on.
  static void one_layer(uint32_t colour, uint32_t width, uint32_t lines, uint32_t line_length) {
    // Register 1 chooses one layer and bit 8 of register 5 shows layer 0. Register 4 switches the
    // CRTC on, last, when the rest is set.
    write(1, 0x11);
    write(283, colour);
    write(273, width);
    write(275, lines);
    write(276, line_length);
    write(5, 0x100);
    write(4, 1);
  }
  // Select 2 is the 256-colour palette, 0 and 1 are the 16 colours of each layer. The value goes
  // to the entry selected at that moment, so it is written last: green in bits 16-23, red in 8-15,
  // blue in 0-7.
  static void palette(uint32_t select, uint32_t index, uint32_t green_red_blue) {
    write(304, select);
    write(306, index);
    write(307, green_red_blue);
  }

  std::vector<uint8_t> latches_ = std::vector<uint8_t>(IO_PORT_COUNT);
};

TEST_F(Crtc2Test, PortsAnswerPresentAndAbsent) {
  EXPECT_EQ(io_in(0x470, 1) & 0xFF, 0x7Fu);
  EXPECT_EQ(io_in(0x471, 1) & 0xFF, 1u);
  EXPECT_EQ(io_in(0x479, 1) & 0xFF, 0xC0u);
  EXPECT_EQ(read(0), 0xFEu);
  EXPECT_EQ(read(4), 0xFDu);
  EXPECT_EQ(read(100), 0xFFu);
  // The two byte ports fill one index: 0x30 and 0x01 make 0x130. A dword written to the low port
  // keeps its low 16 bits.
  io_out(INDEX_LOW, 1, 0x30);
  io_out(INDEX_HIGH, 1, 0x01);
  EXPECT_EQ(block32(CRTC2_INDEX), 0x130u);
  io_out(INDEX_LOW, 4, 0x12345);
  EXPECT_EQ(block32(CRTC2_INDEX), 0x2345u);
  for (uint32_t port : {0x472u, 0x473u, 0x475u, 0x476u, 0x477u}) EXPECT_EQ(io_in(port, 1) & 0xFF, 0xFFu) << port;

  // Starts again without the second CRTC: there is no block, reads give all ones, and a write must
  // not reach for the block.
  render_host_stop();
  start(false);
  EXPECT_EQ(video_crtc2_block, nullptr);
  EXPECT_EQ(io_in(0x470, 1) & 0xFF, 0xFFu);
  EXPECT_EQ(io_in(DATA, 4), 0xFFFFFFFFu);
  write(4, 1);  // ignored
  EXPECT_EQ(video_crtc2_active, 0);
}

TEST_F(Crtc2Test, RegisterWritesHaveTheirEffects) {
  write(1, 0x22);
  EXPECT_EQ(block32(CRTC2_LAYER_COUNT), 2u);
  write(1, 0x21);
  EXPECT_EQ(block32(CRTC2_LAYER_COUNT), 1u);
  // 0x301 sets bit 0, the priority, and bits 8 and 9, which show layer 0 and layer 1.
  write(5, 0x301);
  EXPECT_EQ(block32(CRTC2_PRIORITY), 1u);
  EXPECT_EQ(video_crtc2_block[CRTC2_LAYER0_SHOWN], 1);
  EXPECT_EQ(video_crtc2_block[CRTC2_LAYER1_SHOWN], 1);
  // Register 299 holds a colour code that is turned into a small mode number. A code outside the
  // four known ones gives mode 0.
  const struct {
    uint32_t colour, mode;
  } codes[] = {{15, 1}, {255, 2}, {0x8000, 3}, {0xFFFFFF, 4}, {0x7FFF, 0}};
  for (const auto& c : codes) {
    write(299, c.colour);
    EXPECT_EQ(block32(CRTC2_LAYER1_MODE), c.mode) << c.colour;
  }

  // The same value twice: the register's own flags both times, the change
  // test's only the first time.
  for (int time = 0; time < 2; ++time) {
    video_layout_changed = video_full_redraw = 0;
    write(273, 640);
    EXPECT_EQ(video_full_redraw, 1) << time;
    EXPECT_EQ(video_layout_changed, 1) << time;
    video_layout_changed = 0;
    // Register 2 raises the flag only when its value changes: the first pass changes it to 77, the
    // second writes 77 again. The flag was cleared just before, so register 273 has no part in it.
    write(2, 77);  // no effect of its own
    EXPECT_EQ(video_layout_changed, time == 0 ? 1 : 0) << time;
  }

  video_in_vsync = 0;
  // Outside the vertical retrace each read of register 6 gives the next number; inside it bit 0
  // stays set.
  const uint32_t first = read(6);
  EXPECT_EQ(read(6), first + 1);
  video_in_vsync = 1;
  EXPECT_EQ(read(6) & 1, 1u);
  EXPECT_EQ(read(6) & 1, 1u);
  video_in_vsync = 0;

  palette(2, 0x81, 0x123456);
  EXPECT_EQ(read(304), 2u);
  EXPECT_EQ(read(306), 0x81u);
  EXPECT_EQ(read(307), 0x123456u);
  // The raw 256-colour palette is kept as three planes of 256 bytes, blue, red and green.
  EXPECT_EQ(video_crtc2_block[CRTC2_PAL256_RAW + 0x81], 0x56);        // blue
  EXPECT_EQ(video_crtc2_block[CRTC2_PAL256_RAW + 256 + 0x81], 0x34);  // red
  // Only the low four bits of index 0x13 count, so this is entry 3. Each layer has 48 raw bytes,
  // three planes of 16, which puts layer 1's green at 48 + 32.
  palette(1, 0x13, 0xA0B0C0);  // layer 1's 16 colours, entry 3
  EXPECT_EQ(read(307), 0xA0B0C0u);
  EXPECT_EQ(video_crtc2_block[CRTC2_PAL16_RAW + 48 + 32 + 3], 0xA0);  // layer 1 green
  write(304, 7);
  EXPECT_EQ(read(304), 3u);
}

// A live palette write gives the colour a rebuild gives, brightness
// included, at every host width.
TEST_F(Crtc2Test, ALivePaletteWriteMatchesTheRebuild) {
  for (int bpp : {32, 16, 15, 24}) {
    SCOPED_TRACE(bpp);
    render_host_stop();
    start(true, bpp);
    // The brightness works through the colour tables, so they are built again before the palette
    // writes.
    video_set_brightness(5);
    video_build_color_tables();
    write(4, 1);
    palette(2, 9, 0x346F21);
    palette(0, 4, 0x50A0F0);
    // An entry takes 8 bytes in either table on a wide host. On a 16-bit host it takes 4 in the
    // 256-colour table and 2 in the 16-colour one.
    const size_t host256 = video_host_is_wide() ? CRTC2_HOST32_PAL256 + 9 * 8 : CRTC2_HOST16_PAL256 + 9 * 4;
    const size_t host16 = video_host_is_wide() ? CRTC2_HOST32_PAL16 + 4 * 8 : CRTC2_HOST16_PAL16 + 4 * 2;
    const uint32_t live256 = block32(host256);
    uint16_t live16;
    std::memcpy(&live16, video_crtc2_block + host16, 2);
    // The byte 0x40 carries colour 4 in its high four bits, so this pair contains the entry just
    // written.
    const uint32_t live_pair = video_host_is_wide() ? video_host_pair16.w32[0][0x40][1] : video_host_pair16.w16[0][0x40][1];
    // Everything is derived again from the raw bytes. The values read above must come out the
    // same, or a colour would shift at the next rebuild.
    video_rebuild_palettes();
    EXPECT_EQ(block32(host256), live256);
    uint16_t rebuilt16;
    std::memcpy(&rebuilt16, video_crtc2_block + host16, 2);
    EXPECT_EQ(rebuilt16, live16);
    EXPECT_EQ(video_host_is_wide() ? video_host_pair16.w32[0][0x40][1] : video_host_pair16.w16[0][0x40][1], live_pair);
    // The 256-colour rule with the brightness: 40 (5 steps of 8) added on
    // wide hosts, 5 on 16-bit hosts before the three bits are dropped.
    const uint32_t add = video_host_is_wide() ? 40 : 5, drop = video_host_is_wide() ? 0 : 3;
    // On a wide host blue is 0x21 + 40 = 0x49, red 0x6F + 40 = 0x97 and green 0x34 + 40 = 0x5C. On
    // a 16-bit host they are 38 >> 3 = 4, 116 >> 3 = 14 and 57 >> 3 = 7.
    const uint32_t want = ((0x21 + add) >> drop) << video_shift_b | ((0x6F + add) >> drop) << video_shift_r |
                          ((0x34 + add) >> drop) << video_shift_g;
    EXPECT_EQ(live256 & (video_host_is_wide() ? 0xFFFFFFFFu : 0xFFFFu), want);
    // The brightness is global and would carry over into the next test.
    video_set_brightness(0);
  }
}

TEST_F(Crtc2Test, SurfaceKindFollowsTheLayers) {
  struct Case {
    uint32_t layers, colour;
    int32_t kind, width, height;
  };
  // The headless screen is 1024 x 768: the high-resolution surface is the
  // usable area.
  int32_t usable_w, usable_h;
  ui_usable_screen(&usable_w, &usable_h);
  const Case cases[] = {
      {0x11, 0x8000, 0, 640, 480},
      {0x11, 0xFFFFFF, 2, 640, 480},
      {0x11, 255, 1, std::min(usable_w, 1024), std::min(usable_h, 768)},
      {0x22, 0x8000, 1, std::min(usable_w, 1024), std::min(usable_h, 768)},
      {0x22, 0xFFFFFF, 2, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    write(1, c.layers);
    write(283, c.colour);
    write(4, 1);
    // The registers only describe the surface; drawing a frame is what makes it. That is why the
    // last step sees the CRTC inactive at once but checks the surface after another frame.
    video_render_frame();
    EXPECT_EQ(video_surface_kind, c.kind);
    EXPECT_EQ(dd_render_desc.width, c.width);
    EXPECT_EQ(dd_render_desc.height, c.height + DD_RENDER_EXTRA_LINES);
  }
  write(4, 0);  // back to the first CRTC: the normal surface
  EXPECT_EQ(video_crtc2_active, 0);
  video_render_frame();
  EXPECT_EQ(video_surface_kind, 0);
  EXPECT_EQ(dd_render_desc.width, 640);
}

TEST_F(Crtc2Test, BlittersFollowLayersPriorityAndHiding) {
  write(4, 1);
  struct Case {
    uint32_t layers, colour0, colour1, reg5;
    bool hide0, hide1;
    VideoLayerBlitter b0, b1;
    int32_t front;
  };
  // With two layers the one in front gets the _front blitter when both are drawn, and the other
  // the plain one. If one is hidden, switched off or of an unknown colour code, the remaining
  // layer uses its plain blitter. One-layer rows leave register 5 at 0 and still get a blitter, so
  // the shown bits count only with two layers; 16 colours have none there.
  const Case cases[] = {
      {0x11, 255, 0, 0, false, false, video_blit2_single_256, nullptr, -1},
      {0x11, 0x8000, 0, 0, false, false, video_blit2_single_32k, nullptr, -1},
      {0x11, 0xFFFFFF, 0, 0, false, false, video_blit2_true_colour, nullptr, -1},
      {0x11, 15, 0, 0, false, false, nullptr, nullptr, -1},
      {0x22, 15, 0x8000, 0x300, false, false, video_blit2_16_front, video_blit2_32k, 0},
      {0x22, 15, 0x8000, 0x301, false, false, video_blit2_16, video_blit2_32k_front, 1},
      {0x22, 0x8000, 15, 0x200, false, false, nullptr, video_blit2_16, 0},
      {0x22, 0x8000, 15, 0x300, false, true, video_blit2_32k, nullptr, 0},
      {0x22, 0x8000, 15, 0x300, true, false, nullptr, video_blit2_16, 0},
      {0x22, 0x8000, 0x1234, 0x300, false, false, video_blit2_32k, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " " << c.colour0 << " " << c.reg5);
    write(1, c.layers);
    write(283, c.colour0);
    write(299, c.colour1);
    write(5, c.reg5);
    settings.hide_layer0 = c.hide0;
    settings.hide_layer1 = c.hide1;
    video_crtc2_prepare();
    EXPECT_EQ(video_layer_blitter[0], c.b0);
    EXPECT_EQ(video_layer_blitter[1], c.b1);
    // A front of -1 marks the one-layer rows, where the front layer is not checked.
    if (c.front >= 0) {
      EXPECT_EQ(video_front_layer, c.front);
    }
  }
}

TEST_F(Crtc2Test, PitchesAndLayoutComeFromTheRegisters) {
  struct Case {
    uint32_t layers, colour0, colour1, r276, r292;
    uint32_t pitch0, pitch1;
  };
  // The register counts pixels and the pitch is in bytes: 640 becomes 1280 at two bytes a pixel,
  // 1920 at three, and 320 at two pixels a byte. A result of 0 is taken as 1024, also when it
  // comes from rounding: 1 pixel of 16 colours is 1 / 2 = 0.
  const Case cases[] = {
      {0x11, 255, 0, 1024, 0, 1024, 1024},    {0x11, 0x8000, 0, 640, 0, 1280, 1024},
      {0x11, 0xFFFFFF, 0, 640, 0, 1920, 1024}, {0x11, 255, 0, 0, 0, 1024, 1024},
      {0x22, 15, 15, 1024, 640, 512, 320},     {0x22, 0x8000, 0x8000, 512, 256, 1024, 512},
      {0x22, 15, 0x8000, 1, 0, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colour0 << " " << c.r276);
    write(1, c.layers);
    write(283, c.colour0);
    write(299, c.colour1);
    write(276, c.r276);
    write(292, c.r292);
    video_crtc2_pitch();
    EXPECT_EQ(block32(CRTC2_LAYER0_PITCH), c.pitch0);
    if (c.layers == 0x22) {
      EXPECT_EQ(block32(CRTC2_LAYER1_PITCH), c.pitch1);
    }
    EXPECT_EQ(vram_layer_pitch[0], c.pitch0);
  }
  // Sizes beyond the surface are cut to it, smaller ones are kept. Zoom and position get odd
  // values first, to show that the layout sets them to 1 and 0 itself.
  write(273, 5000);
  write(275, 300);
  write(289, 100);
  write(291, 0xFFFFFFFF);
  video_zoom_h[0] = 3;
  video_layer_dst_x[1] = 40;
  video_crtc2_layout();
  EXPECT_EQ(video_layer_width[0], video_surface_width);
  EXPECT_EQ(video_layer_lines[0], 300);
  EXPECT_EQ(video_layer_width[1], 100);
  EXPECT_EQ(video_layer_lines[1], video_surface_height);
  EXPECT_EQ(video_zoom_h[0], 1);
  EXPECT_EQ(video_layer_dst_x[1], 0);
}

// One 256-colour layer: a write to one line redraws that line only, a
// palette write redraws them all.
TEST_F(Crtc2Test, DirtyLinesChooseWhatIsRedrawn) {
  // The memory handler writes into mem_map's VRAM block, so that has to be the memory the renderer
  // reads. The old pointer is put back at the end.
  uint8_t* const saved_block = mem_map.vram_block;
  mem_map.vram_block = video_vram_base;
  one_layer(255, 1024, 768, 1024);
  palette(2, 1, 0x00FF00);  // red
  int shown = video_render_frame();
  // The first frame may return non-zero instead of being drawn, so one more try is allowed.
  if (shown != 0) shown = video_render_frame();
  ASSERT_EQ(shown, 0);
  const uint32_t black = render_surface_pixel(0, 10);
  mem_hires_write8(0x83000000 + 10 * 1024, 1);
  video_vram_base[11 * 1024] = 1;  // not through the handlers: not marked
  ASSERT_EQ(video_render_frame(), 0);
  const uint32_t red = render_surface_pixel(0, 10);
  EXPECT_NE(red, black);
  EXPECT_EQ(render_surface_pixel(0, 11), black);
  palette(2, 2, 0x0000FF);
  ASSERT_EQ(video_render_frame(), 0);
  EXPECT_EQ(render_surface_pixel(0, 11), red);  // every line redrawn
  mem_map.vram_block = saved_block;
}

TEST_F(Crtc2Test, TheDumpNamesBlittersByNumber) {
  TempFolder folder;
  app_folder = folder.with_slash();
  write(1, 0x22);
  write(283, 15);
  write(299, 0x8000);
  write(5, 0x301);
  write(276, 1024);
  write(0x105, 0xBEEF);
  write(4, 1);
  // The dump prints derived values, so they are worked out first. Pitches are in hex: 1024 pixels
  // of 16 colours are 512 bytes, shown as 200, and layer 1's unset line length gives 1024, shown
  // as 400.
  video_crtc2_prepare();
  video_dump_registers();
  const std::string text = read_file(folder / "debug.log");
  const char* lines[] = {
      "***** Video emulation condition and registers for CRTC2\n",
      "N of layers : 2\n",
      "colour mode : L0:1 L1:3\n",
      "priority : 1\n",
      "pitch : L0:200 L1:400\n",
      "blitter : 1 4\n",
      "reg : 00:0000 01:0022 02:0000 03:0000 04:0001 05:0301 06:0000 07:0000\n",
      "reg : 100:0000 101:0000 102:0000 103:0000 104:0000 105:beef 106:0000 107:0000\n",
      "reg : 1f8:0000",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A crafted block brings only what the guest could write; every derived
// field is worked out again, and the frames drawn afterwards stay inside
// the surface.
TEST_F(Crtc2Test, ALoadedBlockIsRecomputedFromItsRegisters) {
  write(1, 0x11);
  write(283, 255);
  write(276, 1024);
  TempStateFile file;
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  std::vector<uint8_t> data = file.read_record("VIDEOHW", VIDEO_STATE_SIZE);
  ASSERT_EQ(data.size(), VIDEO_STATE_SIZE);
  // The second CRTC's block starts at this offset of the record.
  const size_t b = 2456;
  put_le32(data, 876, 1);                                 // active
  put_le32(data, b + CRTC2_INDEX, 0xFFFFFFFF);            // index: 16 bits
  put_le32(data, b + CRTC2_PALETTE_SELECT, 0xFFFFFFFF);   // 0 to 3
  put_le32(data, b + CRTC2_PALETTE_INDEX, 0xFFFFFFFF);    // 0 to 255
  // From here the derived fields contradict the registers saved above. Register 1 = 0x11 must
  // bring back one layer, 283 = 255 mode 2, 276 = 1024 the pitch, and register 5 = 0 no priority
  // and no shown layer.
  put_le32(data, b + CRTC2_LAYER_COUNT, 7);
  put_le32(data, b + CRTC2_LAYER0_MODE, 4);
  put_le32(data, b + CRTC2_LAYER1_MODE, 0xFFFFFFFF);
  put_le32(data, b + CRTC2_LAYER0_PITCH, 0xFFFFFFF0);
  put_le32(data, b + CRTC2_PRIORITY, 0x55);
  data[b + CRTC2_LAYER0_SHOWN] = 0xFF;
  put_le32(data, b + 4 * 273, 0xFFFFFFFF);                // width: clamped by the layout
  put_le32(data, b + 4 * 275, 0xFFFFFFFF);
  // Fills the host palettes up to the end of the block with a pattern. They depend on the host's
  // pixel format and are to be rebuilt, not loaded.
  for (size_t i = b + CRTC2_HOST16_PAL16; i < b + VIDEO_CRTC2_BLOCK_SIZE; ++i) data[i] = 0xEE;
  ASSERT_EQ(file.load_chunk("VIDEOHW", data, 0, video_load_state), STATE_OK);
  ASSERT_NE(video_crtc2_block, nullptr);
  EXPECT_EQ(video_crtc2_active, 1);
  EXPECT_EQ(block32(CRTC2_INDEX), 0xFFFFu);
  EXPECT_EQ(block32(CRTC2_PALETTE_SELECT), 3u);
  EXPECT_EQ(block32(CRTC2_PALETTE_INDEX), 0xFFu);
  EXPECT_EQ(block32(CRTC2_LAYER_COUNT), 1u);
  EXPECT_EQ(block32(CRTC2_LAYER0_MODE), 2u);
  EXPECT_EQ(block32(CRTC2_LAYER1_MODE), 0u);
  EXPECT_EQ(block32(CRTC2_LAYER0_PITCH), 1024u);
  EXPECT_EQ(block32(CRTC2_PRIORITY), 0u);
  EXPECT_EQ(video_crtc2_block[CRTC2_LAYER0_SHOWN], 0);
  EXPECT_NE(block32(CRTC2_HOST32_PAL256), 0xEEEEEEEEu);  // rebuilt
  // Allows up to three tries until a frame is drawn.
  for (int i = 0; i < 3 && video_render_frame() != 0; ++i) {
  }
  EXPECT_EQ(video_layer_blitter[0], video_blit2_single_256);
  EXPECT_LE(video_layer_width[0], video_surface_width);
  EXPECT_LE(video_layer_lines[0], video_surface_height);
}

}  // namespace
}  // namespace crtc2_test
