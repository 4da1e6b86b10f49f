// The older build's three synthesis differences, each beside the current
// build: the LFO's PM position, the F-number high bytes, and the reset.
#include <gtest/gtest.h>

#include <cstdint>

#include "plugins/whw/soundboard/opna_chip.h"
#include "soundboard/support/opna_fixture.h"

namespace opna_variant_test {
namespace {

// Runs the same register writes on a chip of each build and compares the chip's internal state
// with what that build should hold. The build is fixed when the chip is constructed, and
// opna_test_init has to come before the writes. The first test renders frame by frame, while the
// other two look mainly at what writes and a reset leave behind.
TEST(OpnaVariant, PmPositionIsARampInTheOlderBuild) {
  for (OpnaBuild build : {OpnaBuild::Current, OpnaBuild::Older}) {
    OpnaChip chip(build);
    opna_test_init(chip);
    opna_test_lone_operator(chip, 0, 0x0C);
    opna_write(chip, OPNA_REG_LFO, 0x0F);  // fastest LFO
    opna_write(chip, 0xB4, 0xC7);          // PMS 7
    opna_write(chip, OPNA_REG_KEY, 0x80);
    bool seen_triangle_turn = false;
    for (int n = 0; n < 2000; ++n) {
      // Read before rendering, because the frame uses the position held on entry and then moves
      // the count on.
      uint32_t position = (chip.lfo_count >> 15) & 255;
      opna_render(chip, 1);
      uint32_t want = build == OpnaBuild::Older ? position : static_cast<uint32_t>(opna_lfo_pm_table[position]);
      ASSERT_EQ(chip.params.pm_level, want) << "frame " << n;
      // From 64 to 191 the triangle falls while the ramp still rises, so the run has to reach that
      // stretch to tell them apart fully.
      seen_triangle_turn |= position >= 64 && position < 192;
    }
    EXPECT_TRUE(seen_triangle_turn);
  }
}

TEST(OpnaVariant, FnumberHighBytes) {
  struct Write {
    uint32_t address;
    uint8_t data;
  };
  // 0xA4 and 0xA1 belong to different channels: the shared latch gives 0x2255, while the older
  // build finds no high byte for channel 1 and gives 0x0055. The pair 0x1A4 and 0x1A0 shows the
  // mask: 0xE3 & 0x3F is 0x23.
  const Write writes[] = {{0xA4, 0x22}, {0xA1, 0x55}, {0x1A4, 0xE3}, {0x1A0, 0x10}, {0xAC, 0x11}, {0xA9, 0x22}, {0xAD, 0x12}, {0xAA, 0x33}};
  struct Case {
    OpnaBuild build;
    uint32_t fnum1, fnum4, fnum3_1, fnum3_2;
  };
  // The current build shares one latch; the older keeps each channel's and
  // each slot's whole byte.
  const Case cases[] = {{OpnaBuild::Current, 0x2255, 0x2310, 0x1122, 0x1233},
                        {OpnaBuild::Older, 0x0055, 0xE310, 0x0022, 0x0033}};
  for (const Case& c : cases) {
    OpnaChip chip(c.build);
    opna_test_init(chip);
    for (const Write& w : writes) opna_write(chip, w.address, w.data);
    EXPECT_EQ(chip.fnum[1], c.fnum1);
    EXPECT_EQ(chip.fnum[3], c.fnum4);
    EXPECT_EQ(chip.fnum3[1], c.fnum3_1);
    EXPECT_EQ(chip.fnum3[2], c.fnum3_2);
  }
}

TEST(OpnaVariant, OlderResetKeepsTheRhythmTotalLevel) {
  struct Case {
    OpnaBuild build;
    uint8_t level_after_reset;
  };
  const Case cases[] = {{OpnaBuild::Current, 0}, {OpnaBuild::Older, 0x1F}};
  for (const Case& c : cases) {
    OpnaChip chip(c.build);
    opna_test_init(chip);
    // The level is stored inverted, as attenuation: 0x3F - 0x20 is 0x1F.
    opna_write(chip, OPNA_REG_RHYTHM_TOTAL, 0x20);
    ASSERT_EQ(chip.rhythm_total_level, 0x1F);
    // Sets a key bit first, so that the zero after the reset means something.
    opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);
    opna_reset(chip);
    EXPECT_EQ(chip.rhythm_total_level, c.level_after_reset);
    EXPECT_EQ(chip.rhythm_key, 0);
  }
}

}  // namespace
}  // namespace opna_variant_test
