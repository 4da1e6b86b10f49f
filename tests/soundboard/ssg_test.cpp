// The SSG: tone pitch and level, disabled and too-high tones, noise, the
// sixteen envelope shapes and their repetition, register 13 and the mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "plugins/whw/soundboard/opna_chip.h"
#include "sound/support/wave.h"
#include "soundboard/support/opna_fixture.h"

namespace ssg_test {
namespace {

constexpr int32_t LEVEL_15 = 5461;  // full level at 0 half-dB

void tone_a(OpnaChip& chip, uint32_t period, uint8_t mixer = 0xFE, uint8_t level = 0x0F) {
  opna_write(chip, 0x00, static_cast<uint8_t>(period & 0xFF));
  opna_write(chip, 0x01, static_cast<uint8_t>(period >> 8));
  opna_write(chip, 0x08, level);
  opna_write(chip, 0x07, mixer);
}

TEST(Ssg, TonePitch) {
  for (uint32_t period : {16u, 284u, 4095u}) {
    OpnaChip chip;
    opna_test_init(chip);
    tone_a(chip, period);
    const int frames = 2 * 55466;
    std::vector<int32_t> out = opna_render(chip, frames);
    double want = 124800.0 / period;
    EXPECT_NEAR(rising_crossing_frequency(out.data(), 0, frames, 2, 55466), want, want * 0.001) << "period " << period;
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), LEVEL_15) << period;
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -LEVEL_15) << period;
    for (int n = 0; n < frames; ++n) ASSERT_EQ(out[2 * n], out[2 * n + 1]);
  }
}

// Periods 0-4 step past 2^24 (the base is 75,498,379); a channel with tone
// and noise off holds -level.
TEST(Ssg, StillChannelsHoldMinusLevel) {
  struct Case {
    uint32_t period;
    uint8_t mixer;
    bool still;
  };
  const Case cases[] = {{0, 0xFE, true}, {1, 0xFE, true}, {4, 0xFE, true}, {5, 0xFE, false}, {284, 0xFF, true}, {284, 0xFE, false}};
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    tone_a(chip, c.period, c.mixer);
    std::vector<int32_t> out = opna_render(chip, 2048);
    bool still = std::all_of(out.begin(), out.end(), [](int32_t v) { return v == -LEVEL_15; });
    EXPECT_EQ(still, c.still) << "period " << c.period << " mixer " << std::hex << int(c.mixer);
  }
}

TEST(Ssg, NoiseFollowsTheShiftRegister) {
  OpnaChip chip;
  opna_test_init(chip);
  opna_write(chip, 0x06, 3);
  tone_a(chip, 0, 0xF7);  // noise only on A
  std::vector<int32_t> out = opna_render(chip, 500);
  uint32_t count = 0, step = chip.ssg.noise_base / 3;
  for (int n = 0; n < 500; ++n) {
    int32_t sum = 0;
    for (int s = 0; s < 4; ++s) {
      uint32_t bit = (ssg_noise_table[(count >> 22) & 2047] >> ((count >> 17) & 31)) & 1;
      sum += bit ? LEVEL_15 : -LEVEL_15;
      count += step;
    }
    ASSERT_EQ(out[2 * n], sum / 4) << "frame " << n;
  }
}

// The curves typed from the shapes' halves: d down, u up, l low, h high.
TEST(Ssg, EnvelopeShapes) {
  const char* halves[16] = {"dl", "dl", "dl", "dl", "ul", "ul", "ul", "ul",
                            "dd", "dl", "du", "dh", "uu", "uh", "ud", "ul"};
  int32_t emit[32] = {};
  double base = 16384.0 / 3;
  for (int i = 31; i >= 2; --i, base *= 0.8408964152556385) emit[i] = static_cast<int32_t>(base);
  OpnaChip chip;
  opna_test_init(chip);
  for (int shape = 0; shape < 16; ++shape)
    for (int i = 0; i < 64; ++i) {
      int v = 0;
      switch (halves[shape][i / 32]) {
        case 'd': v = 31 - i % 32; break;
        case 'u': v = i % 32; break;
        case 'h': v = 31; break;
      }
      ASSERT_EQ(chip.ssg.env_table[shape][i], static_cast<uint32_t>(emit[v])) << "shape " << shape << " entry " << i;
    }
}

// Channel A on the envelope with tone and noise off plays -envelope: each
// frame is the negated mean of four curve entries. After the curve's end
// shapes 10 and 14 go round both halves, the others their second half.
TEST(Ssg, EnvelopeRunsAndRepeats) {
  for (int shape = 8; shape < 16; ++shape) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_write(chip, 0x0B, 40);
    opna_write(chip, 0x0C, 0);
    tone_a(chip, 0, 0xFF, 0x10);
    opna_write(chip, 0x0D, static_cast<uint8_t>(shape));
    const uint32_t* curve = chip.ssg.env_table[shape];
    const int frames = 4000;  // past three halves
    std::vector<int32_t> out = opna_render(chip, frames);
    uint32_t count = 0, step = chip.ssg.env_base / 40;
    bool both = shape == 10 || shape == 14;
    for (int n = 0; n < frames; ++n) {
      int32_t sum = 0;
      for (int s = 0; s < 4; ++s) {
        sum -= static_cast<int32_t>(curve[count >> 24]);
        count += step;
        if (count >= (1u << 30)) count = (both ? count : count | (1u << 29)) & ((1u << 30) - 1);
      }
      ASSERT_EQ(out[2 * n], sum / 4) << "shape " << shape << " frame " << n;
    }
  }
}

TEST(Ssg, ShapeWriteRestartsTheEnvelope) {
  OpnaChip chip;
  opna_test_init(chip);
  opna_write(chip, 0x0B, 200);
  tone_a(chip, 0, 0xFF, 0x10);
  opna_write(chip, 0x0D, 0x0D);  // up, then high
  std::vector<int32_t> first = opna_render(chip, 300);
  ASSERT_NE(first[0], first[2 * 299]);
  opna_write(chip, 0x0D, 0x0D);
  std::vector<int32_t> again = opna_render(chip, 300);
  EXPECT_EQ(again, first);
}

TEST(Ssg, MaskSilencesItsChannels) {
  struct Case {
    uint32_t mask;
    int32_t level;
  };
  // Channels A and B hold still at -level; bit 6 masks A, bit 7 B.
  const Case cases[] = {{0, -2 * LEVEL_15}, {1u << 6, -LEVEL_15}, {3u << 6, 0}, {1u << 8, -2 * LEVEL_15}};
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_set_channel_mask(chip, c.mask);
    opna_write(chip, 0x09, 0x0F);
    tone_a(chip, 0, 0xFF);
    std::vector<int32_t> out = opna_render(chip, 16);
    EXPECT_EQ(out[0], c.level) << "mask " << std::hex << c.mask;
  }
}

}  // namespace
}  // namespace ssg_test
