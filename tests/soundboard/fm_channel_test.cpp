// FM operators and channels: exact sample traces through the chip's
// registers, pitches over F-number, block, multiple and detune, and the
// envelope's timing and edge cases on a channel of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "plugins/whw/soundboard/fm_channel.h"
#include "plugins/whw/soundboard/opna_chip.h"
#include "sound/support/wave.h"
#include "soundboard/support/opna_fixture.h"

namespace fm_channel_test {
namespace {

int32_t expected_sine(int n) { return fm_exp_table[fm_sine_table[(8 * n) % 1024]]; }

// Channel 1 on algorithm 7 with one operator: op[3] plays the table's sine
// from its key-on, op[0] (the feedback operator, FB 0) one sample late.
TEST(FmTrace, LoneOperatorIsTheTableSine) {
  struct Case {
    uint32_t offset;
    uint8_t key;
    int late;
  };
  const Case cases[] = {{0x0C, 0x80, 0}, {0x00, 0x10, 1}};
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_test_lone_operator(chip, 0, c.offset);
    opna_write(chip, OPNA_REG_KEY, c.key);
    std::vector<int32_t> out = opna_render(chip, 300);
    int32_t peak = 0;
    for (int n = 0; n < 300; ++n) {
      int32_t want = n < c.late ? 0 : expected_sine(n - c.late);
      ASSERT_EQ(out[2 * n], want) << "key " << std::hex << int(c.key) << std::dec << ", left, sample " << n;
      ASSERT_EQ(out[2 * n + 1], want) << "key " << std::hex << int(c.key) << std::dec << ", right, sample " << n;
      peak = std::max(peak, out[2 * n]);
    }
    EXPECT_EQ(peak, 8168);
    EXPECT_NEAR(rising_crossing_frequency(out.data(), 0, 300, 2, 55466), 433.33, 0.5);
  }
}

TEST(FmTrace, PitchFollowsFnumberBlockMultipleAndDetune) {
  struct Case {
    uint32_t fnum, block, mul, dt;
    int detune;  // the detune entry of the case's note and DT
  };
  const Case cases[] = {
      {0x400, 4, 1, 0, 0},  {0x26A, 4, 1, 0, 0},  {0x400, 2, 0, 0, 0},  {0x400, 4, 3, 3, 18},
      {0x400, 4, 3, 7, -18}, {0x200, 5, 2, 1, 6},  {0x7FF, 1, 5, 2, 6},  {0x155, 3, 15, 0, 0},
  };
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_test_lone_operator(chip, 0, 0x0C);
    opna_write(chip, 0x3C, static_cast<uint8_t>(c.dt << 4 | c.mul));
    opna_write(chip, 0xA4, static_cast<uint8_t>(c.block << 3 | c.fnum >> 8));
    opna_write(chip, 0xA0, static_cast<uint8_t>(c.fnum & 0xFF));
    opna_write(chip, OPNA_REG_KEY, 0x80);
    std::vector<int32_t> out = opna_render(chip, 55466);
    double multiple = c.mul ? c.mul : 0.5;
    double want = ((c.fnum << c.block) + c.detune) * multiple * 55466 / (1 << 21);
    double got = rising_crossing_frequency(out.data(), 0, 55466, 2, 55466);
    EXPECT_NEAR(got, want, want * 0.001) << "F " << c.fnum << " block " << c.block << " MUL " << c.mul << " DT " << c.dt;
  }
}

// A channel of its own at the board's ratio (128).
class FmChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    opna_tables_build();
    fm_chip_set_ratio(params, 128);
    fmch_reset(ch);
    fmch_set_fnum(ch, 0x0200);  // block 0: key-scale note 0
    fmch_set_algorithm(ch, 7);
  }
  FmOperator& op() { return ch.op[3]; }
  // op[0] alone at full level, MUL 1, F-number 0x400 in block 4, keyed.
  void key_lone_feedback_operator(int fb) {
    fmch_reset(ch);
    ch.fb = fb;
    fmop_set_ks_ar(ch.op[0], 0x1F);
    fmop_set_tl(ch.op[0], 0, false);
    fmop_set_dt_mul(ch.op[0], 0x01);
    fmch_set_fnum(ch, 0x2400);
    fmch_key_control(ch, 0x1);
    fmch_prepare(ch);
  }
  void run(int samples) {
    fmch_prepare(ch);
    for (int i = 0; i < samples; ++i) fmch_calc(ch);
  }
  FmChipParams params;
  FmChannel ch{&params};
};

TEST_F(FmChannelTest, EnvelopeStepsEveryThreeSamplesFromRate44) {
  struct Case {
    uint32_t dr_reg;  // DR register value; the rate is twice it
    int period;       // samples between envelope steps
  };
  const Case cases[] = {{18, 12}, {20, 6}, {22, 3}, {26, 3}, {31, 3}};
  for (const Case& c : cases) {
    fmch_reset(ch);
    fmop_set_ks_ar(op(), 0x1F);
    fmop_set_am_dr(op(), c.dr_reg);
    fmop_set_sl_rr(op(), 0xF0);
    fmch_key_control(ch, 0x8);
    run(1);
    ASSERT_EQ(op().eg_phase, EgPhase::Decay);
    uint32_t steps = op().eg_curve_count;
    run(10 * c.period);
    EXPECT_EQ(op().eg_curve_count - steps, 10u) << "rate " << 2 * c.dr_reg;
  }
}

TEST_F(FmChannelTest, EnvelopeEdgeCases) {
  struct Case {
    const char* name;
    uint32_t ar, sl;    // AR and SL register values
    int samples;        // after the key-on
    bool key_off;       // then a key-off
    EgPhase phase;
    int32_t level;      // -1: any
  };
  const Case cases[] = {
      {"AR + ksr >= 62 skips attack into decay", 31, 3, 0, false, EgPhase::Decay, 0},
      {"... and into sustain with SL 0", 31, 0, 0, false, EgPhase::Sustain, 0},
      {"SL 15 sustains at 992", 31, 15, 3000, false, EgPhase::Sustain, 992},
      {"key-off at 992 goes straight to off", 31, 15, 3000, true, EgPhase::Off, 955},
      {"key-off in attack releases at any level", 10, 3, 1, true, EgPhase::Release, -1},
      {"key-off below 955 releases", 31, 3, 0, true, EgPhase::Release, 0},
  };
  for (const Case& c : cases) {
    fmch_reset(ch);
    fmop_set_ks_ar(op(), c.ar);
    fmop_set_am_dr(op(), 31);
    fmop_set_sl_rr(op(), c.sl << 4 | 2);
    fmch_prepare(ch);
    fmch_key_control(ch, 0x8);
    run(c.samples);
    if (c.key_off) fmch_key_control(ch, 0);
    EXPECT_EQ(op().eg_phase, c.phase) << c.name;
    if (c.level >= 0) {
      EXPECT_EQ(op().eg_level, c.level) << c.name;
    }
    if (c.phase == EgPhase::Release) {
      EXPECT_EQ(op().eg_target_level, 1024) << c.name;
    }
  }
}

TEST_F(FmChannelTest, KeyOnOfASoundingOperatorKeepsEnvelopeAndPhase) {
  fmop_set_ks_ar(op(), 0x1F);
  fmop_set_am_dr(op(), 4);
  fmop_set_sl_rr(op(), 0x52);
  fmch_key_control(ch, 0x8);
  run(500);
  int32_t level = op().eg_level;
  uint32_t phase = op().phase;
  ASSERT_GT(level, 0);
  fmch_key_control(ch, 0x8);
  EXPECT_EQ(op().eg_level, level);
  EXPECT_EQ(op().phase, phase);
  // Off and on again restarts both.
  fmch_key_control(ch, 0);
  fmch_key_control(ch, 0x8);
  EXPECT_EQ(op().phase, 0u);
  EXPECT_EQ(op().eg_level, 0);
}

TEST_F(FmChannelTest, SsgTypeSetAfterKeyOnStartsAtItsFirstPhase) {
  fmop_set_ks_ar(op(), 0x1F);
  fmch_key_control(ch, 0x8);
  ASSERT_EQ(op().ssg_phase, -1);
  fmop_set_ssg_eg(op(), 0x0C);  // type 12, fast attack: (1, -1) in phase 0
  fmop_set_tl(op(), 0, false);
  fmch_prepare(ch);
  EXPECT_EQ(op().ssg_phase, 0);
  EXPECT_EQ(op().ssg_offset, 512);
  EXPECT_EQ(op().ssg_vector, -1);
}

// An SSG-type envelope below zero makes a negative exp-table index: those
// samples are silent, the others follow the table.
TEST_F(FmChannelTest, NegativeEnvelopeIndexIsSilence) {
  fmop_set_ks_ar(op(), 0x14);   // AR 20: a slow attack from level 955
  fmop_set_ssg_eg(op(), 0x0A);  // type 10: (1, -1) in phase 0
  fmop_set_tl(op(), 0, false);
  fmop_set_dt_mul(op(), 0x01);
  fmch_set_fnum(ch, 0x2400);
  fmch_prepare(ch);
  fmch_key_control(ch, 0x8);
  ASSERT_LT(op().eg_out, 0);
  int silenced = 0, sounding = 0;
  for (int n = 0; n < 64; ++n) {
    int32_t eg_out_before = op().eg_out;
    uint32_t p = op().phase >> 19;
    bool eg_due = op().eg_count - op().eg_count_step <= 0;
    int32_t got = fmch_calc(ch);
    if (eg_due) continue;  // the envelope moved within the sample
    int64_t index = static_cast<int64_t>(fm_sine_table[p]) + eg_out_before;
    int32_t want = index < 0 ? 0 : fm_exp_table[index];
    ASSERT_EQ(got, want) << "sample " << n << " index " << index;
    (index < 0 ? silenced : sounding) += 1;
  }
  EXPECT_GT(silenced, 0);
  EXPECT_GT(sounding, 0);
}

TEST_F(FmChannelTest, FeedbackZeroIsNoFeedback) {
  struct Case {
    uint32_t fb;
    bool pure;
  };
  const Case cases[] = {{0, true}, {1, false}, {7, false}};
  for (const Case& c : cases) {
    key_lone_feedback_operator(fm_feedback_shift_table[c.fb]);
    bool pure = true;
    fmch_calc(ch);
    for (int n = 1; n < 256; ++n) pure &= fmch_calc(ch) == expected_sine(n - 1);
    EXPECT_EQ(pure, c.pure) << "FB " << c.fb;
  }
}

// The LFO path answers with op[0]'s sample of this call; the plain path
// with the one before.
TEST_F(FmChannelTest, AlgorithmSevenTakesTheFeedbackSampleByPath) {
  for (bool lfo : {false, true}) {
    key_lone_feedback_operator(FM_NO_FEEDBACK);
    params.pm_level = params.am_level = 0;
    for (int n = 0; n < 64; ++n) {
      int32_t got = lfo ? fmch_calc_lfo(ch) : fmch_calc(ch);
      int32_t want = lfo ? expected_sine(n) : (n ? expected_sine(n - 1) : 0);
      ASSERT_EQ(got, want) << (lfo ? "LFO" : "plain") << " sample " << n;
    }
  }
}

}  // namespace
}  // namespace fm_channel_test
