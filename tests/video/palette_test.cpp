/*
 * Drives the palette ports the way a guest program does and checks the host colours, pair tables
 * and brightness tables that result. The fixture maps the ports and puts the video state in a
 * known 16-bit form; a test then picks a palette, writes an index and components, and compares the
 * converted entries. The video state and settings are globals shared by the tests, so prepare
 * resets them in a fixed order: video state, host format, brightness, colour tables. Later changes
 * of brightness or host width reach stored entries only through video_rebuild_palettes.
 */
#include "video/palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/io_bus.h"
#include "machine/settings.h"
#include "video/video.h"
#include "video/video_ports.h"

namespace palette_test {
namespace {

constexpr uint32_t PAL_INDEX = 0xFD90, PAL_BLUE_PORT = 0xFD92, PAL_RED_PORT = 0xFD94, PAL_GREEN_PORT = 0xFD96;

// Host pixel formats: 16-bit 5-6-5 and 32-bit 8-8-8 with red at the top.
void use_host(int32_t bytes) {
  video_host_bytes_per_pixel = bytes;
  if (bytes == 2) {
    // Green has six bits here but receives a five-bit level, so its shift is 6 and the lowest
    // green bit stays 0. Full white is therefore 0xFFDF, while the mask still clears all six bits.
    video_shift_r = 11, video_shift_g = 6, video_shift_b = 0;
    video_mask_not_r = ~0xF800u, video_mask_not_g = ~0x07E0u, video_mask_not_b = ~0x001Fu;
  } else {
    video_shift_r = 16, video_shift_g = 8, video_shift_b = 0;
    video_mask_not_r = ~0xFF0000u, video_mask_not_g = ~0x00FF00u, video_mask_not_b = ~0x0000FFu;
  }
}

class PaletteTest : public testing::Test {
 protected:
  void SetUp() override {
    // The ports must be mapped before any io_out or io_in, because the tests reach the palettes
    // through them.
    io_map_init(latches_.data(), nullptr);
    io_map_apply_lists(VIDEO_PORT_READS, VIDEO_PORT_WRITES);
    // A reset keeps the wide host forms of the 16-colour palettes: empty,
    // as the program starts them.
    std::memset(video_host_pal16.w32, 0, sizeof video_host_pal16.w32);
    std::memset(video_host_pair16.w32, 0, sizeof video_host_pair16.w32);
    prepare(2, 0);
  }

  // Start-up order: the video state, the host format, brightness and
  // colour tables.
  static void prepare(int32_t bytes, int32_t brightness) {
    video_init(nullptr, 640, 480);
    // The reset clears the tables of 16-bit hosts alone; the wide ones start
    // as a fresh program has them, not as another test left them.
    std::memset(&video_host_pal16, 0, sizeof video_host_pal16);
    std::memset(&video_host_pair16, 0, sizeof video_host_pair16);
    // The host format comes before the brightness, since the size of a brightness step depends on
    // it: 1 per level in the five-bit ramp, 8 per level in the eight-bit ones.
    use_host(bytes);
    settings.Brightness = brightness;
    video_set_brightness(brightness);
    video_build_color_tables();
  }

  // Palette selection 0: layer 0, 1: 256 colours, 2: layer 1.
  static void select_palette(uint32_t selection) {
    io_out(0x448, 1, 1);
    io_out(0x44A, 1, selection << 4);
  }

  // The index has to go out first, as the three component ports act on the entry it addresses. The
  // arguments are in blue, red, green order, unlike the red, green, blue order of a 32-bit host
  // colour.
  static void write_entry(uint32_t index, uint8_t b, uint8_t r, uint8_t g) {
    io_out(PAL_INDEX, 1, index);
    io_out(PAL_BLUE_PORT, 1, b);
    io_out(PAL_RED_PORT, 1, r);
    io_out(PAL_GREEN_PORT, 1, g);
  }

  // Wide hosts hold each colour twice, and both copies must agree. The check is an EXPECT because
  // a gtest ASSERT cannot be used in a function that returns a value.
  static uint32_t pal16(int layer, int i) {
    if (video_host_is_wide()) {
      EXPECT_EQ(video_host_pal16.w32[layer][i][0], video_host_pal16.w32[layer][i][1]);
      return video_host_pal16.w32[layer][i][0];
    }
    return video_host_pal16.w16[layer][i];
  }

  // The index v is a byte holding two 4-bit pixels. Half 0 is the colour of its low nibble and
  // half 1 that of its high nibble.
  static uint32_t pair(int layer, int v, int half) {
    return video_host_is_wide() ? video_host_pair16.w32[layer][v][half] : video_host_pair16.w16[layer][v][half];
  }

  static uint32_t pal256(int i) {
    if (video_host_is_wide()) {
      EXPECT_EQ(video_host_pal256.w32[i][0], video_host_pal256.w32[i][1]);
      return video_host_pal256.w32[i][0];
    }
    return video_host_pal256.w16[i];
  }

  // Zeroed bytes handed to io_map_init. gtest builds a new fixture for each test, so no latch
  // value carries over from one test to the next.
  std::vector<uint8_t> latches_ = std::vector<uint8_t>(IO_PORT_COUNT);
};

TEST_F(PaletteTest, EntriesInHostFormat) {
  struct Case {
    int32_t bytes, brightness;
    int palette;  // 0 layer 0, 1 256 colours, 2 layer 1
    uint8_t b, r, g;
    uint32_t colour;
  };
  // With 16-bit hosts a 16-colour nibble of 1 gives level 2, and brightness 3 makes it 5. With
  // 32-bit hosts nibble 1 gives 32, so components 0x10, 0x20, 0x30 become 0x20, 0x30, 0x40 and
  // land as 0x304020. The 256-colour palette uses the whole byte: 0x80 at brightness 7 is 128 + 56
  // = 184, or 0xB8.
  const Case cases[] = {
      {2, 0, 0, 0xF0, 0xF0, 0xF0, 0xFFDF},  // red 31, green 31 in the top five of six bits, blue 31
      {2, 0, 2, 0x1F, 0x00, 0x00, 0x0002},  // only the high nibble counts
      {2, 3, 0, 0x10, 0x10, 0x10, 5 | 5 << 6 | 5 << 11},
      {2, 0, 1, 0xFF, 0x00, 0x00, 0x001F},
      {2, 0, 1, 0x00, 0xFF, 0x00, 0xF800},
      {2, 0, 1, 0x00, 0x00, 0xFF, 0x07C0},
      {2, 3, 1, 0x08, 0x08, 0x08, 0x0841},  // brightness 3: 8 + 3 = 11, top five bits 1
      {4, 0, 0, 0x10, 0x20, 0x30, 0x304020},
      {4, 7, 2, 0x10, 0x10, 0x10, 0x585858},  // 32 + 56 = 88
      {4, 7, 0, 0xF0, 0xF0, 0xF0, 0xFFFFFF},
      {4, 7, 1, 0x80, 0x80, 0x80, 0xB8B8B8},
      {4, 0, 1, 0x12, 0x34, 0x56, 0x345612},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, brightness " << c.brightness << ", palette "
                                    << c.palette << ", colour " << std::hex << c.colour);
    prepare(c.bytes, c.brightness);
    select_palette(c.palette);
    if (c.palette == 1) {
      write_entry(0x85, c.b, c.r, c.g);
      EXPECT_EQ(pal256(0x85), c.colour);
      // Entry 0x05 differs from 0x85 only in the top bit, so a 0 here shows that the index was
      // used at its full width.
      EXPECT_EQ(pal256(0x05), 0u);
      continue;
    }
    int layer = c.palette == 2 ? 1 : 0;
    write_entry(5, c.b, c.r, c.g);
    EXPECT_EQ(pal16(layer, 5), c.colour);
    EXPECT_EQ(pair(layer, 0x55, 0), c.colour);
    EXPECT_EQ(pair(layer, 0x55, 1), c.colour);
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(pair(layer, 5 + 16 * k, 0), c.colour) << k;  // low nibble 5: left pixel
      EXPECT_EQ(pair(layer, 16 * 5 + k, 1), c.colour) << k;  // high nibble 5: right pixel
    }
    // A neighbouring entry that was not written must still match its pair form.
    EXPECT_EQ(pair(layer, 0x44, 0), pal16(layer, 4));
    EXPECT_EQ(video_pal16[1 - layer][5][PAL_BLUE], 1);  // the other layer untouched
  }
}

TEST_F(PaletteTest, WritesCountOnlyWhenTheRawValueChanges) {
  // The two forms get different marker values, so the checks after the reset can tell which was
  // cleared and which was kept.
  video_host_pal16.w32[0][2][0] = 0x123456;
  video_host_pal16.w16[0][2] = 0x1234;
  video_reset();
  EXPECT_EQ(io_in(PAL_BLUE_PORT, 1), 1u);  // raw 16-colour components reset to 1
  EXPECT_EQ(video_host_pal16.w16[0][2], 0);
  EXPECT_EQ(video_host_pal16.w32[0][2][0], 0x123456u);  // the wide form is kept

  video_palette_changed[0] = video_palette_changed[1] = 0;
  io_out(PAL_BLUE_PORT, 1, 0x00);  // 1 -> 0: a change
  EXPECT_EQ(video_palette_changed[0], 1);
  EXPECT_EQ(video_palette_changed[1], 0);
  // Writing the same 0 again must leave the cleared flag at 0, because the comparison is with the
  // stored raw value.
  video_palette_changed[0] = 0;
  io_out(PAL_BLUE_PORT, 1, 0x00);
  EXPECT_EQ(video_palette_changed[0], 0);

  select_palette(2);
  io_out(PAL_RED_PORT, 1, 0x20);
  EXPECT_EQ(video_palette_changed[1], 1);
  EXPECT_EQ(video_palette_changed[0], 0);

  select_palette(1);
  io_out(PAL_GREEN_PORT, 1, 0x00);  // 256-colour components reset to 0
  EXPECT_EQ(video_palette_changed[0], 0);
  // Going from 0 to 1 is a change in the 256-colour palette. Flag 0 was still 0 on the check just
  // before, so this write is what raises it.
  io_out(PAL_GREEN_PORT, 1, 0x01);
  EXPECT_EQ(video_palette_changed[0] & video_palette_changed[1], 1);
}

TEST_F(PaletteTest, IndexWidthFollowsTheSelection) {
  select_palette(1);
  io_out(PAL_INDEX, 1, 0x80);
  EXPECT_EQ(io_in(PAL_INDEX, 1), 0x80u);
  io_out(PAL_GREEN_PORT, 1, 0x77);
  EXPECT_EQ(video_pal256[0x80][PAL_GREEN], 0x77);

  // The index stays 0x80; the 16-colour palette is addressed at entry 0.
  select_palette(0);
  EXPECT_EQ(io_in(PAL_INDEX, 1), 0x80u);
  io_out(PAL_GREEN_PORT, 1, 0x90);
  EXPECT_EQ(video_pal16[0][0][PAL_GREEN], 0x90);
  EXPECT_EQ(io_in(PAL_GREEN_PORT, 1), 0x90u);
  EXPECT_EQ(video_pal256[0x80][PAL_GREEN], 0x77);

  // With a 16-colour palette selected, a new index is cut to its low nibble when written: 0x9A
  // reads back as 0x0A.
  io_out(PAL_INDEX, 1, 0x9A);
  EXPECT_EQ(io_in(PAL_INDEX, 1), 0x0Au);
}

// A component write replaces only its own channel of the host colour; a
// rebuild recomputes every channel.
TEST_F(PaletteTest, ComponentWriteKeepsTheOtherChannels) {
  write_entry(1, 0x00, 0x70, 0x00);
  // Red 0x70 has nibble 7, which gives level 14 at brightness 0.
  EXPECT_EQ(video_host_pal16.w16[0][1], 14u << 11);
  video_set_brightness(7);
  io_out(PAL_BLUE_PORT, 1, 0xF0);
  // The new brightness touches only the blue just written; red keeps the 14 computed under the old
  // one.
  EXPECT_EQ(video_host_pal16.w16[0][1], 14u << 11 | 31u);
  video_rebuild_palettes();
  // The rebuild starts from the raw components: red 14 + 7 = 21, green 0 + 7 = 7, and blue stays
  // at its limit of 31.
  EXPECT_EQ(video_host_pal16.w16[0][1], 21u << 11 | 7u << 6 | 31u);
}

// Guest colours carry blue in bits 0 to 4, red in bits 5 to 9 and green in bits 10 to 14. With
// brightness 2, guest 30 has blue 30 + 2, capped at 31, while red and green rise from 0 to 2.
TEST_F(PaletteTest, ColourTables16) {
  struct Case {
    int32_t brightness;
    uint32_t guest;
    uint32_t pixel;
  };
  const Case cases[] = {
      {0, 0x7FFF, 0xFFDF}, {0, 0x001F, 0x001F}, {0, 1 << 10, 1 << 6}, {0, 5 << 5, 5 << 11},
      {2, 30, 31 | 2 << 6 | 2 << 11},  // sums above 31 stay 31
      {2, 0, 2 | 2 << 6 | 2 << 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest);
    prepare(2, c.brightness);
    ASSERT_NE(video_color_table.w16, nullptr);
    EXPECT_EQ(video_color_table.w32, nullptr);
    // Each entry holds the pixel in both 16-bit halves. The second block of 32768 entries repeats
    // the first, so bit 15 of a guest colour makes no difference, and the entries checked past
    // 65536 are 0.
    EXPECT_EQ(video_color_table.w16[c.guest], c.pixel | c.pixel << 16);
    EXPECT_EQ(video_color_table.w16[32768 + c.guest], c.pixel | c.pixel << 16);
    EXPECT_EQ(video_color_table.w16[65536 + c.guest], 0u);
  }
  // A component keeps its top five bits, placed in the upper half of the word: 0x08 in green is 1
  // << 6, moved up by 16. Brightness 2 is still set from the last case, yet blue 0x07 gives 0, so
  // these tables leave brightness out.
  EXPECT_EQ(video_channel_tables[CHANNEL_RED][0xFF], 0xF8000000u);
  EXPECT_EQ(video_channel_tables[CHANNEL_GREEN][0x08], 0x00400000u);
  EXPECT_EQ(video_channel_tables[CHANNEL_BLUE][0x07], 0u);
}

TEST_F(PaletteTest, ColourTables32) {
  struct Case {
    int32_t brightness;
    uint32_t guest;
    uint32_t pixel;
  };
  const Case cases[] = {
      {0, 21, 174},            // 174, not 176
      {0, 23 << 5, 188 << 16}, // 188, not 190
      {0, 31 << 10, 0xFF00},
      {7, 0, 0x383838},
      {7, 31, 0x383800 | 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest);
    prepare(4, c.brightness);
    ASSERT_NE(video_color_table.w32, nullptr);
    EXPECT_EQ(video_color_table.w16, nullptr);
    for (uint32_t part = 0; part < 2; ++part) {
      // A wide entry takes two 32-bit words, hence the factor 2, and both hold the same pixel.
      EXPECT_EQ(video_color_table.w32[2 * (part * 32768 + c.guest)], c.pixel);
      EXPECT_EQ(video_color_table.w32[2 * (part * 32768 + c.guest) + 1], c.pixel);
    }
    EXPECT_EQ(video_color_table.w32[2 * (65536 + c.guest)], 0u);
  }
  // Brightness is 7 here, but the components come through unchanged and are only shifted to their
  // channel.
  EXPECT_EQ(video_channel_tables[CHANNEL_GREEN][0x80], 0x8000u);
  EXPECT_EQ(video_channel_tables[CHANNEL_RED][0x01], 0x10000u);
  video_free();
  EXPECT_EQ(video_color_table.w32, nullptr);
}

TEST_F(PaletteTest, BrightnessRamps) {
  use_host(2);
  video_layout_changed = 0;
  video_set_brightness(7);
  EXPECT_EQ(video_layout_changed, 1);
  EXPECT_EQ(video_ramp5[0], 7);
  // Nibble 12 gives 24 + 7 = 31, exactly the limit; nibble 15 would pass it and is capped.
  EXPECT_EQ(video_ramp5[12], 31);
  EXPECT_EQ(video_ramp5[15], 31);
  EXPECT_EQ(video_bright[0], 7);
  EXPECT_EQ(video_bright[250], 255);

  use_host(4);
  video_set_brightness(7);
  // On a 32-bit host level 7 adds 56: 32 + 56 = 88 here, and 174 + 56 = 230 in the 32-step ramp
  // below.
  EXPECT_EQ(video_ramp8[1], 88);
  EXPECT_EQ(video_ramp8[15], 255);
  EXPECT_EQ(video_ramp32[21], 230);
  EXPECT_EQ(video_ramp32[31], 255);
  EXPECT_EQ(video_bright[100], 156);
  EXPECT_EQ(video_bright[200], 255);

  // A level below 0 (only a hand-edited ryt.ini gives one) counts as 0.
  video_set_brightness(-3);
  EXPECT_EQ(video_ramp8[1], 32);
  EXPECT_EQ(video_bright[0], 0);
}

TEST_F(PaletteTest, RebuildConvertsEveryPaletteForANewHostWidth) {
  // No palette has been selected yet, so this entry goes to layer 0.
  write_entry(3, 0x10, 0x20, 0x30);
  select_palette(2);
  write_entry(9, 0xF0, 0x00, 0x80);
  select_palette(1);
  write_entry(0xC4, 0x11, 0x22, 0x33);

  use_host(4);
  video_set_brightness(0);
  video_build_color_tables();
  video_rebuild_palettes();
  EXPECT_EQ(pal16(0, 3), 0x304020u);
  EXPECT_EQ(pal16(1, 9), 0x0090FFu);
  // Byte 0x93 pairs entry 3 on the left with entry 9 on the right, both from layer 1.
  EXPECT_EQ(pair(1, 0x93, 0), pal16(1, 3));
  EXPECT_EQ(pair(1, 0x93, 1), 0x0090FFu);
  EXPECT_EQ(pal256(0xC4), 0x223311u);
  EXPECT_EQ(pal16(0, 0), 0u);  // raw components 1: ramp level 0
}

TEST_F(PaletteTest, ChaseBandsKeepTheFirstThreeSettingsOfAFrame) {
  settings.ChaseHQmode = 1;
  auto green = [](uint32_t raw) { return static_cast<uint32_t>(video_ramp5[raw >> 4]) << 6; };
  // Reload fills band 0 from the current palette and replicate copies band 0 over the other bands,
  // so the order matters.
  video_palette_reload();
  video_palette_replicate();
  io_out(PAL_INDEX, 1, 3);
  for (uint8_t g : {0x10, 0x20, 0x30, 0x40}) io_out(PAL_GREEN_PORT, 1, g);
  io_out(PAL_BLUE_PORT, 1, 0xF0);  // only green writes count
  // The first three green values go to bands 0, 1 and 2. The later bands repeat the third value,
  // and the fourth write, 0x40, reaches none of them.
  const uint32_t bands[VIDEO_CHASE_BANDS] = {green(0x10), green(0x20), green(0x30), green(0x30), green(0x30)};
  for (int band = 0; band < VIDEO_CHASE_BANDS; ++band) EXPECT_EQ(video_chase_bands.w16[band][3], bands[band]) << band;

  // VSYNC: the three drawn bands, then counting starts again.
  video_palette_snapshot();
  video_palette_replicate();
  for (int band = 0; band < VIDEO_CHASE_DRAWN; ++band) EXPECT_EQ(video_chase_draw.w16[band][3], bands[band]) << band;
  for (int band = 1; band < VIDEO_CHASE_BANDS; ++band) EXPECT_EQ(video_chase_bands.w16[band][3], bands[0]);
  // End of VSYNC: band 0 takes the palette as it is now.
  video_palette_reload();
  // The palette itself took the writes that the bands ignored, so green 0x40 and blue 31 show up
  // now.
  EXPECT_EQ(video_chase_bands.w16[0][3], green(0x40) | 31u);
  io_out(PAL_GREEN_PORT, 1, 0x50);
  EXPECT_EQ(video_chase_bands.w16[0][3], green(0x50) | 31u);

  // With the mode off, green writes leave the bands alone. The setting is global, so this also
  // leaves it off for later tests.
  settings.ChaseHQmode = 0;
  io_out(PAL_GREEN_PORT, 1, 0x60);
  EXPECT_EQ(video_chase_bands.w16[0][3], green(0x50) | 31u);
}

}  // namespace
}  // namespace palette_test
