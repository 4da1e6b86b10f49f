// The chip core: clocks by prescaler, register decoding, timers and the CSM
// key pulse, status, the FM mix's channel admission, clamp and volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plugins/whw/soundboard/opna_chip.h"
#include "soundboard/support/opna_fixture.h"

namespace opna_chip_test {
namespace {

// A plain tone on channel ch (0-5): algorithm 7, all four operators at
// MUL 1, AR 31, F-number 0x400, block 4.
void channel_tone(OpnaChip& chip, int ch, uint8_t tl = 0) {
  // Channels 3 to 5 use the same registers 0x100 higher, so ch 4 becomes bank 0x100 with column c
  // = 1. The key register is the exception: it exists once and takes the bank as bit 2 of its
  // value, giving 0xF5 for ch 4.
  uint32_t bank = ch >= 3 ? 0x100 : 0;
  uint32_t c = static_cast<uint32_t>(ch % 3);
  opna_write(chip, bank + 0xB0 + c, 0x07);
  for (uint32_t o = 0; o < 16; o += 4) {
    opna_write(chip, bank + 0x30 + o + c, 0x01);
    opna_write(chip, bank + 0x40 + o + c, tl);
    opna_write(chip, bank + 0x50 + o + c, 0x1F);
  }
  // The high byte must come first: it only fills a latch, and the low-byte write below combines
  // the two into 0x2400, block 4 with F-number 0x400.
  opna_write(chip, bank + 0xA4 + c, 0x24);
  opna_write(chip, bank + 0xA0 + c, 0x00);
  opna_write(chip, OPNA_REG_KEY, static_cast<uint8_t>(0xF0 | (ch >= 3 ? 4 : 0) | c));
}

// Both sides of the interleaved output must be zero. An empty vector also counts as silent, so
// callers have to render at least one frame.
bool silent(const std::vector<int32_t>& out) {
  return std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0; });
}

TEST(OpnaChipClock, PrescalerSetsRatioTimerStepAndSsgClock) {
  struct Case {
    uint8_t reg;
    uint32_t ratio;
    int32_t timer_step;
    uint32_t ssg_clock;
  };
  // The SSG clock doubles at each selection, while the timer step falls to about a half and then a
  // third as the ratio goes from 128 to 256 to 384.
  const Case cases[] = {{0x2D, 128, 1181552, 998400}, {0x2E, 256, 590771, 1996800}, {0x2F, 384, 393846, 3993600}};
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_write(chip, c.reg, 0);
    EXPECT_EQ(chip.params.ratio, c.ratio) << std::hex << int(c.reg);
    EXPECT_EQ(chip.timer_step, c.timer_step) << std::hex << int(c.reg);
    EXPECT_EQ(chip.ssg.tone_base, static_cast<uint32_t>(4194304.0 * c.ssg_clock / OPNA_TEST_RATE)) << std::hex << int(c.reg);
  }
  OpnaChip chip;
  opna_test_init(chip);
  // A chip whose prescaler was never written already stands at the 0x2D selection: 4194304 *
  // 998400 / 55466, cut to an integer, is 75498379.
  EXPECT_EQ(chip.ssg.tone_base, 75498379u);
}

// The rebuild halves the noise step, a register write does not: a rebuild
// shows.
TEST(OpnaChipClock, RepeatedSelectionDoesNothing) {
  OpnaChip chip;
  opna_test_init(chip);
  opna_write(chip, 0x06, 5);
  uint32_t written = chip.ssg.noise_step;
  EXPECT_EQ(written, chip.ssg.noise_base / 5);
  // 0x2D is already in force after the init, so this write must leave the step alone.
  opna_write(chip, 0x2D, 0);
  EXPECT_EQ(chip.ssg.noise_step, written);
  opna_write(chip, 0x2E, 0);
  EXPECT_EQ(chip.ssg.noise_step, chip.ssg.noise_base / 5 / 2);
  // Writing the noise period again brings the step back to base / 5. If the second 0x2E rebuilt,
  // the step would end at half of that.
  opna_write(chip, 0x06, 5);
  opna_write(chip, 0x2E, 0);
  EXPECT_EQ(chip.ssg.noise_step, chip.ssg.noise_base / 5);
}

TEST(OpnaChipDecode, Registers) {
  OpnaChip chip;
  opna_test_init(chip);
  // The high-byte latch is one for all channels and both banks.
  opna_write(chip, 0xA4, 0x22);
  opna_write(chip, 0xA1, 0x55);
  EXPECT_EQ(chip.fnum[1], 0x2255u);
  // The latch is loaded through the second bank and used by a low byte in the first, then by one
  // in the second.
  opna_write(chip, 0x1A4, 0x13);
  opna_write(chip, 0xA2, 0x10);
  EXPECT_EQ(chip.fnum[2], 0x1310u);
  opna_write(chip, 0x1A1, 0x01);
  EXPECT_EQ(chip.fnum[4], 0x1301u);
  // 0x1301 splits into block 2 (bits 11 to 13) and F-number 0x301, and the step is the F-number
  // shifted left by the block.
  EXPECT_EQ(chip.ch[4].op[3].fnum_step, (0x301u) << 2);
  // Channel 3's slot latch is its own.
  opna_write(chip, 0xAD, 0x2A);
  opna_write(chip, 0xA9, 0x07);
  EXPECT_EQ(chip.fnum3[1], 0x2A07u);
  // The shared latch still holds 0x13 here; had 0xAD gone into it, this would read 0x2A00.
  opna_write(chip, 0xA0, 0x00);
  EXPECT_EQ(chip.fnum[0], 0x1300u);
  // Register offsets +4 and +8 are op[2] and op[1].
  opna_write(chip, 0x34, 0x05);
  opna_write(chip, 0x38, 0x07);
  opna_write(chip, 0x13C, 0x7A);
  EXPECT_EQ(chip.ch[0].op[2].multiple, 5u);
  EXPECT_EQ(chip.ch[0].op[1].multiple, 7u);
  EXPECT_EQ(chip.ch[3].op[3].multiple, 10u);
  // 0x7A carries multiple 10 in its low four bits and detune 7 above them. The detune is kept
  // multiplied by 32, so 224 is expected.
  EXPECT_EQ(chip.ch[3].op[3].detune, 7u * 32);
  // c = 3 addresses no channel.
  opna_write(chip, 0x33, 0x0F);
  // 0xA7 must not reach the shared latch either, or the next low-byte write on a real channel
  // would pick up 0x3F.
  opna_write(chip, 0xA7, 0x3F);
  opna_write(chip, 0xA3, 0xFF);
  opna_write(chip, 0xB3, 0x07);
  for (const FmChannel& ch : chip.ch)
    for (const FmOperator& op : ch.op) EXPECT_NE(op.multiple, 15u);
  EXPECT_EQ(chip.fnum_latch, 0x13);
  for (const FmChannel& ch : chip.ch) EXPECT_EQ(ch.algorithm, 0u);
  // Key on: bit 2 picks the second bank, c = 3 nobody.
  opna_write(chip, OPNA_REG_KEY, 0x35);
  // 0x35 has key bits 4 and 5 set, which are op[0] and op[1], and low bits 5, which are bank bit 4
  // plus column 1: channel index 4.
  EXPECT_TRUE(chip.ch[4].op[0].keyon && chip.ch[4].op[1].keyon);
  EXPECT_FALSE(chip.ch[4].op[2].keyon || chip.ch[1].op[0].keyon);
  opna_write(chip, OPNA_REG_KEY, 0xF3);
  opna_write(chip, OPNA_REG_KEY, 0xF7);
  for (int c : {0, 1, 2, 3, 5}) EXPECT_FALSE(chip.ch[c].op[3].keyon) << c;
  // 0xB4: pan and every operator's PMS/AMS.
  opna_write(chip, 0x1B6, 0x95);
  // Pan is the top two bits of 0x95, binary 10, while the operators receive the whole byte.
  EXPECT_EQ(chip.pan[5], 2);
  for (const FmOperator& op : chip.ch[5].op) EXPECT_EQ(op.ms, 0x95u);
  // 0xB0: feedback and algorithm.
  opna_write(chip, 0xB1, 0x3D);
  // 0x3D is feedback 7 over algorithm 5. The feedback is expected in its converted form, 1, not as
  // the register's 7.
  EXPECT_EQ(chip.ch[1].fb, 1);
  EXPECT_EQ(chip.ch[1].algorithm, 5u);
  // The second bank has no timers, prescaler or SSG.
  opna_write(chip, 0x127, 0x3F);
  opna_write(chip, 0x12F, 0);
  opna_write(chip, 0x108, 0x0F);
  EXPECT_EQ(chip.timer_control, 0);
  EXPECT_EQ(chip.prescaler, 0);
  EXPECT_EQ(chip.ssg.reg[8], 0);
}

TEST(OpnaChipDecode, ChannelsFourToSixNeedRegister29Bit7) {
  for (uint8_t irq_enable : {0x1F, 0x9F}) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_write(chip, OPNA_REG_IRQ_ENABLE, irq_enable);
    channel_tone(chip, 4);
    EXPECT_EQ(silent(opna_render(chip, 256)), irq_enable == 0x1F) << std::hex << int(irq_enable);
  }
}

TEST(OpnaChipDecode, SpecialModeGivesChannel3ItsSlotFrequencies) {
  OpnaChip chip;
  opna_test_init(chip);
  const uint32_t slot_reg[3] = {0xA8, 0xA9, 0xAA};
  for (uint32_t i = 0; i < 3; ++i) {
    // Each high byte is followed at once by its low byte because the slot latch holds one value.
    // The three slots get block 1 with F-numbers 0x000, 0x100 and 0x200, and the channel itself
    // gets 0x400, so every source can be told apart.
    opna_write(chip, 0xAC + i, static_cast<uint8_t>(0x08 + i));
    opna_write(chip, slot_reg[i], 0x00);
  }
  opna_write(chip, 0xA6, 0x0C);
  opna_write(chip, 0xA2, 0x00);
  opna_write(chip, OPNA_REG_TIMER_CONTROL, 0x40);
  // The steps are looked at only after a rendered frame, both on entering special mode and on
  // leaving it.
  opna_render(chip, 1);
  // op[0] follows 0xA9, op[1] 0xAA, op[2] 0xA8, op[3] the channel.
  EXPECT_EQ(chip.ch[2].op[0].fnum_step, 0x100u << 1);
  EXPECT_EQ(chip.ch[2].op[1].fnum_step, 0x200u << 1);
  EXPECT_EQ(chip.ch[2].op[2].fnum_step, 0x000u << 1);
  EXPECT_EQ(chip.ch[2].op[3].fnum_step, 0x400u << 1);
  opna_write(chip, OPNA_REG_TIMER_CONTROL, 0x00);
  opna_render(chip, 1);
  for (const FmOperator& op : chip.ch[2].op) EXPECT_EQ(op.fnum_step, 0x400u << 1);
}

TEST(OpnaChipTimers, OverflowAfterTheirPeriods) {
  struct Case {
    uint8_t control;
    uint32_t status;
    int calls;
  };
  const Case cases[] = {{0x05, OPNA_STATUS_TIMER_A, 1847}, {0x0A, OPNA_STATUS_TIMER_B, 7385}};
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    opna_write(chip, OPNA_REG_TIMER_A_HIGH, 0);
    opna_write(chip, OPNA_REG_TIMER_A_LOW, 0);
    opna_write(chip, OPNA_REG_TIMER_B, 0);
    opna_write(chip, OPNA_REG_TIMER_CONTROL, c.control);
    // The call before the expected one must still report nothing: timer A stays quiet for 1846
    // calls of 10 and overflows on the 1847th. ASSERT stops the loop at the first early overflow.
    for (int call = 1; call < c.calls; ++call) ASSERT_FALSE(opna_timer_count(chip, 10)) << "call " << call;
    EXPECT_EQ(chip.status, 0u);
    EXPECT_TRUE(opna_timer_count(chip, 10));
    EXPECT_EQ(chip.status, c.status);
    // The flag goes with the reset bit of its timer.
    opna_write(chip, OPNA_REG_TIMER_CONTROL, static_cast<uint8_t>(c.control | c.status << 4));
    EXPECT_EQ(chip.status, 0u);
  }
}

TEST(OpnaChipTimers, CsmPulseKeysChannel3WithInterruptsDisabled) {
  OpnaChip chip;
  opna_test_init(chip);
  opna_write(chip, OPNA_REG_TIMER_A_HIGH, 0xFF);
  opna_write(chip, OPNA_REG_TIMER_A_LOW, 0x03);  // period: one tick
  // Bit 7 selects CSM and bit 0 runs timer A. Bit 2, which lets the overflow raise its flag, is
  // left clear, so the status must stay 0 although the count reports the overflow.
  opna_write(chip, OPNA_REG_TIMER_CONTROL, 0x81);
  // TL writes of channel 3 wait for the pulse.
  opna_write(chip, 0x42, 0x10);
  opna_write(chip, 0x41, 0x11);
  // The written level waits in the latch, and 127 stays in force until the overflow copies it
  // over. Channel index 1 takes its level at once.
  EXPECT_EQ(chip.ch[2].op[0].tl, 127u);
  EXPECT_EQ(chip.ch[2].op[0].tl_latch, 0x10u);
  EXPECT_EQ(chip.ch[1].op[0].tl, 0x11u);
  EXPECT_TRUE(opna_timer_count(chip, 30));
  for (const FmOperator& op : chip.ch[2].op) EXPECT_TRUE(op.keyon);
  EXPECT_EQ(chip.ch[2].op[0].tl, 0x10u);
  EXPECT_FALSE(chip.ch[1].op[0].keyon);
  EXPECT_EQ(chip.status, 0u);
  // Without CSM the overflow keys nothing.
  OpnaChip plain;
  opna_test_init(plain);
  opna_write(plain, OPNA_REG_TIMER_A_HIGH, 0xFF);
  opna_write(plain, OPNA_REG_TIMER_A_LOW, 0x03);
  opna_write(plain, OPNA_REG_TIMER_CONTROL, 0x01);
  EXPECT_TRUE(opna_timer_count(plain, 30));
  EXPECT_FALSE(plain.ch[2].op[0].keyon);
}

TEST(OpnaChipStatus, MaskKeepsOnlyTheTimerFlags) {
  OpnaChip chip;
  opna_test_init(chip);
  opna_set_status(chip, 0x1F);
  EXPECT_EQ(chip.status, 0x03u);
  opna_reset_status(chip, OPNA_STATUS_TIMER_B);
  EXPECT_EQ(chip.status, OPNA_STATUS_TIMER_A);
}

TEST(OpnaChipMix, FmBelowMinus191HalfDbIsSkipped) {
  OpnaChip chip;
  opna_test_init(chip);
  channel_tone(chip, 0);
  opna_set_fm_volume(chip, -192);
  EXPECT_EQ(chip.fm_volume, 0);
  EXPECT_TRUE(silent(opna_render(chip, 256)));
  // A skipped mix leaves the pending parameter change marked, so it is not lost: the first render
  // with a non-zero volume takes it up and clears the mark.
  EXPECT_TRUE(chip.ch[0].op[3].param_changed);
  opna_set_fm_volume(chip, 0);
  EXPECT_FALSE(silent(opna_render(chip, 256)));
  EXPECT_FALSE(chip.ch[0].op[3].param_changed);
}

TEST(OpnaChipMix, ClampThenVolume) {
  struct Case {
    int db;
    int32_t factor;
  };
  // The volume counts in half decibels and 16384 is unity: -40 is -20 dB, a tenth, 1638. Gains
  // stop at 20 (+10 dB), so 40 gives the same 51810. The 0 case must stay first, as it fills the
  // reference the others are compared with.
  const Case cases[] = {{0, 16384}, {20, 51810}, {40, 51810}, {-40, 1638}, {-7, 10950}};
  std::vector<int32_t> unity;
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    channel_tone(chip, 0);
    // One channel is not enough to clamp: an operator peaks at 8168, so four give at most 32672. A
    // second channel in step pushes the sum past 32767.
    channel_tone(chip, 1);
    opna_set_fm_volume(chip, c.db);
    EXPECT_EQ(chip.fm_volume, c.factor) << c.db;
    std::vector<int32_t> out = opna_render(chip, 512);
    if (c.db == 0) {
      unity = out;
      EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
      EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
    }
    // The factor applies to the already clamped sample, so a gain may leave the 16-bit range:
    // 32767 * 51810 >> 14 is 103616.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], (unity[i] * c.factor) >> 14) << c.db << " at " << i;
  }
}

TEST(OpnaChipMix, PanRoutesToTheSides) {
  struct Case {
    uint8_t b4;
    bool left, right;
  };
  const Case cases[] = {{0xC0, true, true}, {0x80, true, false}, {0x40, false, true}, {0x00, false, false}};
  for (const Case& c : cases) {
    OpnaChip chip;
    opna_test_init(chip);
    channel_tone(chip, 1);
    // This has to follow channel_tone, which leaves the pan register untouched. Bit 7 is left and
    // bit 6 is right.
    opna_write(chip, 0xB5, c.b4);
    std::vector<int32_t> out = opna_render(chip, 128);
    bool left = false, right = false;
    for (int n = 0; n < 128; ++n) {
      // A tone passes through zero, so a side counts as sounding once a single sample differs from
      // it.
      left |= out[2 * n] != 0;
      right |= out[2 * n + 1] != 0;
    }
    EXPECT_EQ(left, c.left) << std::hex << int(c.b4);
    EXPECT_EQ(right, c.right) << std::hex << int(c.b4);
  }
}

TEST(OpnaChipReset, KeysHeldAtResetSoundAgainOnTheirNextKeyOn) {
  OpnaChip chip;
  opna_test_init(chip);
  channel_tone(chip, 1);
  opna_render(chip, 64);
  // The keys are deliberately not released first. A key-on of an operator still marked as keyed
  // does not restart it, so the reset has to drop those marks for the second tone to be heard.
  opna_reset(chip);
  EXPECT_TRUE(silent(opna_render(chip, 64)));
  channel_tone(chip, 1);
  EXPECT_FALSE(silent(opna_render(chip, 64)));
}

}  // namespace
}  // namespace opna_chip_test
