#include "sound/ym2612.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/settings.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "sound/sound_stream.h"
#include "sound/support/wave.h"
#include "support/temp_state_file.h"

namespace ym2612_test {
namespace {

constexpr int32_t CLOCK = 7998400;
constexpr int32_t RATE = 44100;
constexpr int32_t CYCLES_PER_SECOND = 16000000;

// ---------------------------------------------------------------------------
// Ports and timers.

class YmTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    io_map_init(nullptr, nullptr);
    sched_init();
    sched_cycles_per_second = CYCLES_PER_SECOND;
    sched_register(SCHED_SLOT_YM2612_A, ym2612_timer_event);
    sched_register(SCHED_SLOT_YM2612_B, ym2612_timer_event);
    pic_reset();
    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
    ym2612_ports_reset();
  }
  void TearDown() override { ym2612_destroy(); }
  static void reg(uint32_t address, uint32_t value) {
    io_out(0x4D8, 1, address);
    io_out(0x4DA, 1, value);
  }
  static bool armed(int slot) { return sched_slot(slot).callback != nullptr; }
  static bool irq13() { return pic_read_slave_status(0x10, 1) & 0x20; }
};

TEST_F(YmTimerTest, PeriodsOfTheExtremeValues) {
  struct Case {
    uint32_t ta, tb;
    double a_seconds, b_seconds;
  };
  const Case cases[] = {
      {0, 0, 0.018432, 0.073728},
      {1023, 255, 12 * YM_TIMER_UNIT, 192 * YM_TIMER_UNIT},
  };
  for (const Case& c : cases) {
    reg(0x24, c.ta >> 2);
    reg(0x25, c.ta & 3);
    reg(0x26, c.tb);
    EXPECT_NEAR(ym2612_timer_a_seconds(), c.a_seconds, 1e-8);
    EXPECT_NEAR(ym2612_timer_b_seconds(), c.b_seconds, 1e-8);
  }
  reg(0x24, 0);
  reg(0x25, 0);
  reg(0x27, 0x03);
  EXPECT_EQ(sched_slot(SCHED_SLOT_YM2612_A).due, static_cast<int32_t>(CYCLES_PER_SECOND * 12288.0 * YM_TIMER_UNIT));
  EXPECT_EQ(sched_slot(SCHED_SLOT_YM2612_A).argument, 0);
  EXPECT_EQ(sched_slot(SCHED_SLOT_YM2612_B).argument, 1);
}

TEST_F(YmTimerTest, OverflowSetsTheFlagAndRaisesIrq13WithoutEnable) {
  reg(0x27, 0x01);  // load A, enable clear
  ym2612_timer_event(0);
  EXPECT_TRUE(ym_ports.flag_a);
  EXPECT_TRUE(irq13());
  EXPECT_TRUE(armed(SCHED_SLOT_YM2612_A));  // re-armed
  EXPECT_EQ(io_in(0x4D8, 1) & 0xFF, 1u);
  reg(0x27, 0x03);
  ym2612_timer_event(1);
  EXPECT_EQ(io_in(0x4DC, 1) & 0xFF, 3u);
  EXPECT_EQ(io_in(0x4D8, 1) & 0xFF, 3u);  // reading keeps the flags
  reg(0x27, 0x23);                       // reset B
  EXPECT_EQ(io_in(0x4D8, 1) & 0xFF, 1u);
}

TEST_F(YmTimerTest, LoadBitSequences) {
  reg(0x27, 0x01);
  ym2612_timer_event(0);
  ASSERT_TRUE(ym_ports.flag_a);
  sched_slots[SCHED_SLOT_YM2612_A].due = 1234;
  reg(0x27, 0x15);  // load, enable, reset while running: the period stays
  EXPECT_FALSE(ym_ports.flag_a);
  EXPECT_EQ(sched_slot(SCHED_SLOT_YM2612_A).due, 1234);
  reg(0x27, 0x00);  // stopped: the armed event stays but does nothing
  EXPECT_TRUE(armed(SCHED_SLOT_YM2612_A));
  reg(0x27, 0x01);  // started again before it fell due: a full period
  EXPECT_EQ(sched_slot(SCHED_SLOT_YM2612_A).due, static_cast<int32_t>(CYCLES_PER_SECOND * 12288.0 * YM_TIMER_UNIT));
  reg(0x27, 0x00);
  pic_lower_irq(13);
  ym2612_timer_event(0);
  EXPECT_FALSE(ym_ports.flag_a);
  EXPECT_FALSE(irq13());
}

TEST_F(YmTimerTest, DataPortsTakeTheLowByteOfAWordWrite) {
  io_out(0x4D8, 2, 0x124);
  EXPECT_EQ(ym_ports.addr0, 0x24);
  io_out(0x4DA, 2, 0xFF80);
  EXPECT_EQ(ym_ports.ta_high, 0x80);
  EXPECT_GT(ym2612_timer_a_seconds(), 0.0);
  io_out(0x4DC, 2, 0x1B4);
  io_out(0x4DE, 2, 0x3340);
  EXPECT_EQ(ym2612_read_reg(0x1B4), 0x40);
}

// ---------------------------------------------------------------------------
// Engine.

class YmEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
  }
  void TearDown() override { ym2612_destroy(); }
  static void write(int part, uint32_t address, uint32_t value) {
    ym2612_write(2 * part, address);
    ym2612_write(2 * part + 1, value);
  }
  // Channel c (0-5) as a plain sine: algorithm 7, the given operators at
  // total level tl with instant attack and no decay, the others silent;
  // pan the channel's register 0xB4-0xB6, or never written when negative.
  static void voice(int c, uint32_t fn, uint32_t block, uint32_t tl, int carriers, int pan = 0xC0) {
    int part = c / 3;
    uint32_t ch = static_cast<uint32_t>(c % 3);
    write(part, 0xB0 + ch, 0x07);
    if (pan >= 0) write(part, 0xB4 + ch, static_cast<uint32_t>(pan));
    for (int slot = 0; slot < 4; ++slot) {
      uint32_t o = ch + 4 * static_cast<uint32_t>(slot);
      bool sounding = slot < carriers;
      write(part, 0x30 + o, 0x01);
      write(part, 0x40 + o, sounding ? tl : 0x7F);
      write(part, 0x50 + o, 0x1F);
      write(part, 0x60 + o, 0x00);
      write(part, 0x70 + o, 0x00);
      write(part, 0x80 + o, 0x0F);
    }
    write(part, 0xA4 + ch, (block << 3) | (fn >> 8));
    write(part, 0xA0 + ch, fn & 0xFF);
  }
  static void key(int c, uint32_t operators) {
    write(0, 0x28, operators << 4 | (c >= 3 ? 4u : 0u) | static_cast<uint32_t>(c % 3));
  }
  static std::vector<int32_t> render(int frames) {
    std::vector<int32_t> block(2 * static_cast<size_t>(frames), 0);
    ym2612_render(block.data(), 2 * frames);
    return block;
  }
  static std::pair<int32_t, int32_t> extremes(const std::vector<int32_t>& block, int side) {
    int32_t lo = 0, hi = 0;
    for (size_t i = static_cast<size_t>(side); i < block.size(); i += 2) {
      lo = std::min(lo, block[i]);
      hi = std::max(hi, block[i]);
    }
    return {lo, hi};
  }
};

TEST_F(YmEngineTest, TablesFromTheirFormulas) {
  EXPECT_EQ(ym_level_table[0], 8168);
  EXPECT_EQ(ym_level_table[1], -8168);
  EXPECT_EQ(ym_level_table[2], 8148);
  EXPECT_EQ(ym_level_table[510], 4096);
  EXPECT_EQ(ym_level_table[512], 4084);
  const int logsin_index[] = {0, 1, 255, 256, 512};
  const int32_t logsin_value[] = {4274, 3462, 0, 0, 4275};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ym_logsin_table[logsin_index[i]], logsin_value[i]) << logsin_index[i];
  EXPECT_EQ(ym_lfo_wave[256], 65536);
  EXPECT_EQ(ym2612_regs()->fn_inc[1024], 5282772u);
  EXPECT_EQ(ym2612_regs()->fn_inc[2047], 10560386u);
}

TEST_F(YmEngineTest, EnvelopeTimerStepAtEachRate) {
  const int32_t rates[] = {44100, 48000, 55000, 88200, 96000};
  const uint32_t steps[] = {82543, 75836, 66184, 41271, 37918};
  for (int i = 0; i < 5; ++i) {
    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, rates[i]), 0);
    EXPECT_EQ(ym2612_regs()->env_step, steps[i]) << rates[i];
  }
  EXPECT_EQ(ym2612_create(CLOCK, RATE), -1);  // one engine at a time
}

TEST_F(YmEngineTest, OneCarrierPeaksAtFullLevelAndHalvesPerEightTotalLevel) {
  struct Case {
    uint32_t tl;
    int32_t peak;
  };
  for (const Case& c : {Case{0, 8168}, Case{8, 4084}}) {
    ym2612_reset();
    voice(0, 1038, 4, c.tl, 1);
    key(0, 0x1);
    std::vector<int32_t> block = render(RATE / 2);
    EXPECT_EQ(extremes(block, 0), std::make_pair(-c.peak, c.peak)) << c.tl;
    EXPECT_EQ(extremes(block, 1), std::make_pair(-c.peak, c.peak)) << c.tl;
  }
}

TEST_F(YmEngineTest, PitchFollowsFNumberAndBlock) {
  struct Case {
    uint32_t fn, block;
  };
  for (const Case& c : {Case{1038, 4}, Case{617, 3}, Case{1200, 6}}) {
    ym2612_reset();
    voice(0, c.fn, c.block, 0, 1);
    key(0, 0x1);
    double want = c.fn * std::pow(2.0, static_cast<int>(c.block) - 21) * CLOCK / 144.0;
    std::vector<int32_t> block = render(RATE);
    EXPECT_NEAR(rising_crossing_frequency(block.data(), 0, block.size() / 2, 2, RATE), want, want * 0.002) << c.fn << " " << c.block;
  }
}

TEST_F(YmEngineTest, FourCarriersGiveFourTimesOne) {
  voice(0, 1038, 4, 0, 4);
  key(0, 0xF);
  EXPECT_EQ(extremes(render(RATE / 4), 0), std::make_pair(-4 * 8168, 4 * 8168));
}

TEST_F(YmEngineTest, EnvelopeCounterRunsAtAThirdOfTheChipRate) {
  render(RATE);
  EXPECT_NEAR(static_cast<double>(ym2612_regs()->env_counter), CLOCK / 144.0 / 3.0, 2.0);
}

TEST_F(YmEngineTest, KeyOnOfAKeyedOperatorRestartsNothing) {
  voice(0, 1038, 4, 0, 1);
  key(0, 0x1);
  render(100);
  uint32_t phase = ym2612_regs()->ch[0].op[0].phase;
  uint8_t state = ym2612_regs()->ch[0].op[0].state;
  key(0, 0x1);
  EXPECT_EQ(ym2612_regs()->ch[0].op[0].phase, phase);
  EXPECT_EQ(ym2612_regs()->ch[0].op[0].state, state);
  write(0, 0x28, 0xF3);  // channel 3 of a part does not exist
  write(0, 0x28, 0xF7);
  for (int c = 2; c <= 6; ++c) EXPECT_FALSE(ym2612_channel_keyed(c)) << c;
  EXPECT_TRUE(ym2612_channel_keyed(1));
  key(0, 0x0);
  EXPECT_FALSE(ym2612_channel_keyed(1));
  EXPECT_EQ(ym2612_regs()->ch[0].op[0].state, YM_ENV_RELEASE);
}

TEST_F(YmEngineTest, InstantAttackAndSilentTotalLevel) {
  voice(0, 1038, 4, 0x7F, 1);  // total level 127: env 1016
  key(0, 0x1);
  EXPECT_EQ(extremes(render(2000), 0), std::make_pair(0, 0));
  EXPECT_EQ(ym2612_regs()->ch[0].op[0].attenuation, 0);  // the attack was instant
}

// A low note keeps key-scale value 0 under any key scale: the attack rate
// written with a new key scale still takes effect.
TEST_F(YmEngineTest, AttackRateWrittenWithANewKeyScaleHolds) {
  voice(0, 100, 0, 0, 1);
  write(0, 0x50, 0x00);  // no attack at all
  write(0, 0x50, 0xDF);  // key scale 3 and the fastest attack together
  key(0, 0x1);
  render(100);
  EXPECT_EQ(ym2612_regs()->ch[0].op[0].attenuation, 0);
}

// Operator 1 of channel 1 keyed on from silence, its attenuation after a
// number of envelope ticks. The expected values are worked out from the
// chip's rate tables, not taken from the engine: a rate R of a phase (2R + 32,
// or 4R + 34 for the release, plus the key-scale value, which is the key
// code shifted right by 3 - KS) steps every 2^shift ticks by the increments
// of its row, taken in turn by the tick count; the attack moves by
// (increment x NOT attenuation) >> 4, the other phases by the increment.
// Tick n is the envelope counter's value n. Each row's rates are chosen so
// that the phase it holds is still running and far from both ends.
TEST_F(YmEngineTest, EnvelopePhasesMoveAsTheRateTablesSay) {
  struct Case {
    const char* phase;
    uint32_t ar, d1r, d2r, rr, sl, ks;
    uint32_t block, fn;      // the key code: block x 4 + the top bits of fn
    uint32_t key_off_after;  // ticks; 0: keyed throughout
    uint32_t ticks;
    int32_t attenuation;
    uint8_t state;
  };
  const Case cases[] = {
      // AR 10 + KSV 2: rate 54, every 64 ticks by 0 1 1 1 0 1 1 1.
      {"attack", 10, 0, 0, 0, 15, 0, 4, 1038, 0, 4000, 41, YM_ENV_ATTACK},
      // KS 3: KSV 18, rate 70, every 4 ticks.
      {"attack, full key scale", 10, 0, 0, 0, 15, 3, 4, 1038, 0, 60, 467, YM_ENV_ATTACK},
      // AR 25 + 2: rate 84, increment 2 each tick: 1023, 895, 783, 685, 599.
      {"attack, every tick", 25, 0, 0, 0, 15, 0, 4, 1038, 0, 4, 599, YM_ENV_ATTACK},
      {"attack, key code 31", 8, 0, 0, 0, 15, 2, 7, 2000, 0, 100, 692, YM_ENV_ATTACK},
      // The instant attack ends at tick 1; D1R 10 + 2: rate 54 from tick 2.
      {"first decay", 31, 10, 0, 0, 15, 0, 4, 1038, 0, 20000, 234, YM_ENV_DECAY},
      {"first decay, KS 2", 31, 5, 0, 0, 15, 2, 4, 1038, 0, 40000, 273, YM_ENV_DECAY},
      // D1R 20 + 4: rate 76, every tick by 0 1 0 1 0 1 0 1.
      {"first decay, every tick", 31, 20, 0, 0, 15, 1, 4, 1038, 0, 200, 99, YM_ENV_DECAY},
      // Sustain level 0: the second decay from tick 3.
      {"second decay", 31, 0, 10, 0, 0, 0, 4, 1038, 0, 20000, 234, YM_ENV_SUSTAIN},
      {"second decay, KS 3", 31, 0, 15, 0, 0, 3, 7, 2000, 0, 100, 784, YM_ENV_SUSTAIN},
      {"second decay, slow", 31, 0, 3, 0, 0, 1, 1, 300, 0, 60000, 51, YM_ENV_SUSTAIN},
      // RR 5: 54 + 2, every 32 ticks by 0 1 0 1 0 1 0 1.
      {"release", 31, 0, 0, 5, 0, 0, 4, 1038, 2, 8000, 125, YM_ENV_RELEASE},
      // RR 10: 74 + 18, increment 8 each tick.
      {"release, KS 3", 31, 0, 0, 10, 0, 3, 4, 1038, 2, 100, 784, YM_ENV_RELEASE},
      {"release, KS 2", 31, 0, 0, 2, 0, 2, 7, 2000, 2, 20000, 391, YM_ENV_RELEASE},
      // One note through its phases: attack, first decay to 128, second decay, release.
      {"note in its first decay", 18, 12, 6, 7, 4, 1, 5, 1200, 0, 1500, 50, YM_ENV_DECAY},
      {"note in its second decay", 18, 12, 6, 7, 4, 1, 5, 1200, 0, 6000, 140, YM_ENV_SUSTAIN},
      {"note released", 18, 12, 6, 7, 4, 1, 5, 1200, 6000, 6300, 172, YM_ENV_RELEASE},
  };
  const YmOperator& op = ym2612_regs()->ch[0].op[0];
  // Renders until the envelope counter reaches ticks: a frame holds at
  // most one tick, so as many frames as ticks are left never go past.
  auto run_to = [](uint32_t ticks) {
    while (ym2612_regs()->env_counter < ticks) render(static_cast<int>(ticks - ym2612_regs()->env_counter));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
    write(0, 0x30, 0x01);
    write(0, 0x40, 0x00);
    write(0, 0x50, c.ks << 6 | c.ar);
    write(0, 0x60, c.d1r);
    write(0, 0x70, c.d2r);
    write(0, 0x80, c.sl << 4 | c.rr);
    write(0, 0xA4, c.block << 3 | c.fn >> 8);
    write(0, 0xA0, c.fn & 0xFF);
    key(0, 0x1);
    if (c.key_off_after) {
      run_to(c.key_off_after);
      key(0, 0x0);
    }
    run_to(c.ticks);
    ASSERT_EQ(ym2612_regs()->env_counter, c.ticks);
    EXPECT_EQ(op.attenuation, c.attenuation);
    EXPECT_EQ(op.state, c.state);
  }
}

// Every row of the envelope's increment table, held by a second decay at
// shift 0 (effective rates 76-92, and a rate of 0 for the still row) and
// watched for eight ticks, one for each column. With an instant attack and
// sustain level 0 the second decay starts from 0 at tick 3;
// the expected rows are the chip's, written out here.
TEST_F(YmEngineTest, EveryRowOfTheEnvelopeStepTable) {
  constexpr int32_t ROWS[19][8] = {
      {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2},
      {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4},
      {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8}, {4, 8, 8, 8, 4, 8, 8, 8},
      {8, 8, 8, 8, 8, 8, 8, 8}, {16, 16, 16, 16, 16, 16, 16, 16}, {0, 0, 0, 0, 0, 0, 0, 0},
  };
  constexpr uint32_t STILL_ROW = 18;
  constexpr uint32_t D2R = 20;                                  // 2 x 20 + 32 = 72, plus the key code
  constexpr uint32_t FN_FOR_LOW_BITS[4] = {0x100, 0x380, 0x400, 0x480};  // key code bits 1-0
  constexpr uint32_t FIRST_TICK = 3;
  const YmOperator& op = ym2612_regs()->ch[0].op[0];
  for (uint32_t row = 0; row < 19; ++row) {
    if (row == 17) continue;  // the instant attack's row: it ends every attack here at tick 1
    // Rows 0-3 at effective rates 76-79, rows 4-16 at 80-92, with KS 3
    // adding the whole key code.
    const uint32_t rate = row < 4 ? 76 + row : 80 + row - 4;
    const uint32_t key_code = row == STILL_ROW ? 20 : rate - 32 - 2 * D2R;
    SCOPED_TRACE(testing::Message() << "row " << row);
    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
    write(0, 0x30, 0x01);
    write(0, 0x40, 0x00);
    write(0, 0x50, 3u << 6 | 31);  // KS 3, the instant attack
    write(0, 0x60, 0);
    write(0, 0x70, row == STILL_ROW ? 0 : D2R);
    write(0, 0x80, 0x0F);  // sustain level 0
    const uint32_t fn = FN_FOR_LOW_BITS[key_code & 3];
    write(0, 0xA4, (key_code >> 2) << 3 | fn >> 8);
    write(0, 0xA0, fn & 0xFF);
    key(0, 0x1);
    int32_t want = 0;
    for (uint32_t tick = FIRST_TICK - 1; tick < FIRST_TICK + 8; ++tick) {
      while (ym2612_regs()->env_counter < tick) render(static_cast<int>(tick - ym2612_regs()->env_counter));
      ASSERT_EQ(ym2612_regs()->env_counter, tick);
      if (tick >= FIRST_TICK) want += ROWS[row][tick & 7];
      ASSERT_EQ(op.attenuation, want) << "tick " << tick;
    }
    EXPECT_EQ(op.state, YM_ENV_SUSTAIN);
  }
}

TEST_F(YmEngineTest, SsgHoldAlternateStaysInvertedAndLeavesItsNeighbours) {
  voice(0, 1038, 4, 0, 2);
  write(0, 0x90, 0x0B);  // operator 1: SSG-EG, alternate, hold
  write(0, 0x60, 0x1F);  // fast first decay
  write(0, 0x70, 0x1F);
  write(0, 0x80, 0xFF);
  key(0, 0x3);
  render(RATE / 4);
  const YmChannel& ch = ym2612_regs()->ch[0];
  EXPECT_EQ(ch.op[0].attenuation, 1023);
  EXPECT_EQ(ch.op[0].ssg_inv, 3);
  EXPECT_EQ(ch.op[1].ssg_inv, 0);
}

// The inversion belongs to the envelope; the total level is added after
// it. Under every SSG-EG mode an operator at total level 127 stays silent,
// and one at 0x40 (eight octaves down) never goes above 8168 >> 8.
TEST_F(YmEngineTest, SsgEnvelopesKeepTheTotalLevel) {
  struct Case {
    uint32_t tl;
    int32_t most;
  };
  for (uint32_t mode = 0x08; mode <= 0x0F; ++mode) {
    for (const Case& c : {Case{0x7F, 0}, Case{0x40, 8168 >> 8}}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", total level " << c.tl);
      ym2612_destroy();  // a reset keeps operator 1's last outputs
      ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
      voice(0, 1038, 4, c.tl, 1);
      write(0, 0x90, mode);
      write(0, 0x60, 0x14);  // decays of about 40 ms: several cycles
      write(0, 0x70, 0x14);
      write(0, 0x80, 0x0F);
      key(0, 0x1);
      auto [lo, hi] = extremes(render(RATE / 4), 0);
      EXPECT_LE(hi, c.most);
      EXPECT_GE(lo, -c.most);
      if (c.most) {
        EXPECT_GT(hi, 0);
      }
    }
  }
}

// Every SSG-EG mode keyed off mid-cycle falls silent within its release
// (RR 15: 1023 in steps of 8, about 7 ms), inverted or not; keyed on again,
// each note starts inverted as the mode says.
TEST_F(YmEngineTest, SsgEnvelopesKeyedOffFallSilent) {
  for (uint32_t mode = 0x08; mode <= 0x0F; ++mode) {
    SCOPED_TRACE(mode);
    ym2612_reset();
    voice(0, 1038, 4, 0, 1);
    write(0, 0x90, mode);
    write(0, 0x60, 0x1F);  // fast first decay
    write(0, 0x70, 0x1F);
    write(0, 0x80, 0x0F);  // sustain level 0, release rate 15
    key(0, 0x1);
    render(RATE / 4 + static_cast<int>(mode));  // the repeating modes have turned over a few times
    key(0, 0x0);
    render(RATE / 100);  // 10 ms
    EXPECT_EQ(extremes(render(RATE / 10), 0), std::make_pair(0, 0));
    const YmOperator& op = ym2612_regs()->ch[0].op[0];
    EXPECT_EQ(op.attenuation, 1023);
    EXPECT_EQ(op.ssg_inv & 2, 0);
    key(0, 0x1);
    EXPECT_EQ(op.ssg_inv, (mode >> 1) & 2);
  }
}

TEST_F(YmEngineTest, DacLeavesChannelSixOnFm) {
  voice(5, 1038, 4, 0, 1);
  write(0, 0x2B, 0x80);
  write(0, 0x2A, 0xFF);
  key(5, 0x1);
  EXPECT_EQ(extremes(render(RATE / 4), 0).second, 8168);
}

TEST_F(YmEngineTest, PanRegisterOfPartOneSilencesChannelFourOnTheLeft) {
  voice(3, 1038, 4, 0, 1);
  write(1, 0xB4, 0x40);
  key(3, 0x1);
  std::vector<int32_t> block = render(RATE / 4);
  EXPECT_EQ(extremes(block, 0), std::make_pair(0, 0));
  EXPECT_EQ(extremes(block, 1).second, 8168);
  settings.fm_mute_mask = 1u << 3;
  EXPECT_EQ(extremes(render(RATE / 4), 1), std::make_pair(0, 0));
  settings.fm_mute_mask = 0;
}

// A high note with a large multiple and full vibrato: step x d needs more
// than 32 bits.
TEST_F(YmEngineTest, VibratoProductIsSixtyFourBit) {
  voice(0, 2047, 7, 0, 1);
  write(0, 0x30, 0x0F);  // multiple 30
  write(0, 0xB4, 0xC7);  // PMS 7
  write(0, 0x22, 0x0F);  // LFO on, fastest
  key(0, 0x1);
  render(1);
  for (int i = 0; i < 300; ++i) {
    const YmOperator& op = ym2612_regs()->ch[0].op[0];
    uint32_t before = op.phase;
    render(1);
    int32_t w = ym_lfo_wave[ym2612_regs()->lfo_counter >> 23];
    int32_t d = (102 * (w - 32768)) / 65536;
    int64_t step = op.phase_step;
    uint32_t want = before + static_cast<uint32_t>(step + (d != 0 ? step * d / 1024 : 0));
    ASSERT_EQ(op.phase, want) << i;
  }
}

// Rendered as one block, the vibrato still moves with the LFO at each
// frame: the phase comes to the sum of each frame's increment.
TEST_F(YmEngineTest, VibratoFollowsTheLfoWithinABlock) {
  voice(0, 0x400, 4, 0, 1);
  write(0, 0xB4, 0xC7);  // PMS 7
  write(0, 0x22, 0x0F);  // LFO on, fastest
  key(0, 0x1);
  render(1);
  const Ym2612Engine* e = ym2612_regs();
  uint32_t lfo = e->lfo_counter, want = e->ch[0].op[0].phase;
  const int64_t step = e->ch[0].op[0].phase_step;
  for (int f = 0; f < 1000; ++f) {
    lfo += e->lfo_step;
    const int32_t d = (102 * (ym_lfo_wave[lfo >> 23] - 32768)) / 65536;
    want += static_cast<uint32_t>(step + step * d / 1024);
  }
  render(1000);
  EXPECT_EQ(e->ch[0].op[0].phase, want);
}

TEST_F(YmEngineTest, SaveAfterNFramesLoadThenRenderEqualsRenderingOnward) {
  voice(0, 1038, 4, 0, 2);
  voice(4, 700, 5, 4, 4);
  write(1, 0xB1, 0x3C);  // channel 5: algorithm 4 with feedback
  write(0, 0x22, 0x0B);
  write(1, 0xB5, 0xF3);
  key(0, 0x3);
  key(4, 0xF);
  render(777);
  TempStateFile file;
  ASSERT_EQ(file.save(ym2612_save_state), STATE_OK);
  std::vector<int32_t> onward = render(3000);
  ym2612_reset();
  ym2612_destroy();
  ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
  ASSERT_EQ(file.load(ym2612_load_state), STATE_OK);
  EXPECT_EQ(render(3000), onward);
}

// A run loaded from a state plays each channel on the sides the saved run
// went on with, and with its tremolo and vibrato: one panned left only
// (channels 3 and 6, whose pan registers are the last of each part), and
// one whose pan register was never written, which the reset left on both
// sides. Saving the state again at once gives back its output masks. A
// never-panned state is as earlier builds saved it too: its masks all
// ones, its pan register 0.
TEST_F(YmEngineTest, ALoadedStatePlaysEachChannelOnItsOwnSides) {
  struct Case {
    const char* name;
    int channel;  // 0-5
    int pan;      // -1: never written
    bool left, right;
  };
  const Case cases[] = {
      {"channel 3 left only", 2, 0x80 | 0x37, true, false},
      {"channel 6 left only", 5, 0x80 | 0x37, true, false},
      {"channel 1 never panned", 0, -1, true, true},
      {"channel 5 never panned", 4, -1, true, true},
  };
  constexpr size_t MASKS = 1628, MASKS_END = 1628 + 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int part = c.channel / 3;
    const uint32_t pan_register = 256 * static_cast<uint32_t>(part) + 0xB4 + static_cast<uint32_t>(c.channel % 3);
    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
    voice(c.channel, 1038, 4, 0, 1, c.pan);
    write(part, 0x60 + static_cast<uint32_t>(c.channel % 3), 0x80);  // tremolo on operator 1
    write(0, 0x22, 0x0F);                                             // the fastest LFO
    key(c.channel, 0x1);
    render(500);
    TempStateFile file;
    ASSERT_EQ(file.save(ym2612_save_state), STATE_OK);
    const std::vector<uint8_t> saved = file.read_record("YM2612", YM_STATE_SIZE);
    if (c.pan < 0) {
      EXPECT_EQ(saved[pan_register], 0);
      EXPECT_EQ(le32(saved, MASKS + 8 * static_cast<size_t>(c.channel)), 0xFFFFFFFFu);
    }
    const std::vector<int32_t> onward = render(3000);
    EXPECT_EQ(extremes(onward, 0).second != 0, c.left);
    EXPECT_EQ(extremes(onward, 1).second != 0, c.right);

    ym2612_destroy();
    ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
    ASSERT_EQ(file.load(ym2612_load_state), STATE_OK);
    TempStateFile again;
    ASSERT_EQ(again.save(ym2612_save_state), STATE_OK);
    const std::vector<uint8_t> resaved = again.read_record("YM2612", YM_STATE_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(resaved.begin() + MASKS, resaved.begin() + MASKS_END),
              std::vector<uint8_t>(saved.begin() + MASKS, saved.begin() + MASKS_END));
    EXPECT_EQ(render(3000), onward);
  }
}

// A mask that is neither on nor off, which the engine never saves, is taken
// from the pan register.
TEST_F(YmEngineTest, AMaskNeitherOnNorOffComesFromThePanRegister) {
  voice(0, 1038, 4, 0, 1, 0x80);
  key(0, 0x1);
  TempStateFile file;
  ASSERT_EQ(file.save(ym2612_save_state), STATE_OK);
  std::vector<uint8_t> record = file.read_record("YM2612", YM_STATE_SIZE);
  put_le32(record, 1628, 0x00FF00FF);      // channel 1, left
  put_le32(record, 1628 + 4, 0x12345678);  // and right
  ASSERT_EQ(file.write_chunk("YM2612", record), STATE_OK);
  ym2612_reset();
  ASSERT_EQ(file.load(ym2612_load_state), STATE_OK);
  EXPECT_EQ(ym2612_regs()->out_mask[0], 0xFFFFFFFFu);
  EXPECT_EQ(ym2612_regs()->out_mask[1], 0u);
}

// Between blocks with nothing written the envelopes go on from their last
// step. Writes that change nothing (a total level and the keys as they
// were) give the same output, with a key-off, a key-on, a new total level
// or, in the special mode, a new frequency of operator 1 (its key scaling
// moving the rates) between blocks.
TEST_F(YmEngineTest, EnvelopesGoOnAlikeWithOrWithoutAWriteBetweenBlocks) {
  struct Case {
    const char* name;
    uint32_t keyed_from_block_4;
    uint32_t level_from_block_4;
    bool special;
  };
  const Case cases[] = {
      {"held", 0xF, 0, false},
      {"released", 0x0, 0, false},
      {"released and keyed again", 0x5, 0, false},
      {"a new total level", 0xF, 24, false},
      {"a new frequency in the special mode", 0xF, 0, true},
  };
  constexpr int C = 2;  // channel 3, the one with the special mode
  for (const Case& c : cases) {
    std::vector<int32_t> outputs[2];
    for (int touch = 0; touch < 2; ++touch) {
      ym2612_destroy();
      ASSERT_EQ(ym2612_create(CLOCK, RATE), 0);
      voice(C, 0x400, 4, 0, 4);
      for (uint32_t slot = 0; slot < 4; ++slot) {
        write(0, 0x60 + C + 4 * slot, 0x0C);  // a first decay stepping every 32 ticks
        write(0, 0x80 + C + 4 * slot, 0x58);  // a release stepping every 4
      }
      if (c.special) {
        write(0, 0x27, 0x40);
        for (uint32_t s = 0; s < 3; ++s) {
          write(0, 0xAC + s, (1u << 3) | 4u);
          write(0, 0xA8 + s, 0x00);
        }
        write(0, 0x50 + C, 0xDF);  // operator 1 with full key scaling: a first decay every 16 ticks
      }
      uint32_t keyed = 0xF, level = 0;
      key(C, keyed);
      for (int block = 0; block < 12; ++block) {
        if (block == 4 && c.keyed_from_block_4 != keyed) key(C, keyed = c.keyed_from_block_4);
        if (block == 4 && c.level_from_block_4 != level) write(0, 0x40 + C, level = c.level_from_block_4);
        if (block == 4 && c.special) {
          write(0, 0xAD, (7u << 3) | 4u);  // operator 1's: every tick
          write(0, 0xA9, 0x00);
        }
        if (block == 8) key(C, keyed = 0xF);
        if (touch) {
          write(0, 0x40 + C, level);
          key(C, keyed);
        }
        std::vector<int32_t> b = render(100);
        outputs[touch].insert(outputs[touch].end(), b.begin(), b.end());
      }
    }
    EXPECT_NE(extremes(outputs[0], 0).second, 0) << c.name;
    EXPECT_EQ(outputs[0], outputs[1]) << c.name;
  }
}

// Each channel takes the tremolo and vibrato of its own depths, whatever
// those of the channel beside it: together they sound as each does alone.
TEST_F(YmEngineTest, ChannelsKeepTheirOwnLfoDepthsSideBySide) {
  struct Case {
    const char* name;
    uint32_t left, right;  // register 0xB4 of channels 1 (heard left) and 2 (heard right)
  };
  const Case cases[] = {
      {"one tremolo, two vibratos", 0x80 | 0x37, 0x40 | 0x30},
      {"two tremolos, one vibrato", 0x80 | 0x37, 0x40 | 0x17},
  };
  for (const Case& c : cases) {
    // Alone, the silent channel beside it takes the same depths.
    auto play = [&](uint32_t keyed, uint32_t left, uint32_t right) {
      ym2612_destroy();
      EXPECT_EQ(ym2612_create(CLOCK, RATE), 0);
      write(0, 0x22, 0x0F);  // the fastest LFO
      for (int ch = 0; ch < 2; ++ch) {
        voice(ch, 0x500, 4, 0, 4);
        for (uint32_t slot = 0; slot < 4; ++slot) write(0, 0x60 + static_cast<uint32_t>(ch) + 4 * slot, 0x80);
        if (keyed >> ch & 1) key(ch, 0xF);
      }
      write(0, 0xB4, left);
      write(0, 0xB5, right);
      return render(3000);
    };
    const std::vector<int32_t> left_alone = play(1, c.left, c.left), right_alone = play(2, c.right, c.right),
                               both = play(3, c.left, c.right);
    for (size_t i = 0; i < both.size(); i += 2) {
      ASSERT_EQ(both[i], left_alone[i]) << c.name << " left, sample " << i / 2;
      ASSERT_EQ(both[i + 1], right_alone[i + 1]) << c.name << " right, sample " << i / 2;
    }
    EXPECT_NE(extremes(both, 1).second, 0) << c.name;
  }
}

TEST_F(YmEngineTest, ChunkLayout) {
  write(0, 0x30, 0x71);
  std::vector<uint8_t> record = saved_record(ym2612_save_state, YM_STATE_SIZE);
  ASSERT_EQ(record.size(), YM_STATE_SIZE);
  EXPECT_EQ(record[0x30], 0x71);
  EXPECT_EQ(record[512], 14);
  EXPECT_EQ(le32(record, 524), static_cast<uint32_t>(CLOCK));
  EXPECT_EQ(le32(record, 528), static_cast<uint32_t>(RATE));
  EXPECT_EQ(le32(record, 1688), 0x30000u);
  EXPECT_EQ(le32(record, 1692 + 4 * 1024), 5282772u);
  EXPECT_EQ(le32(record, 9928 + 28), 2u);       // channel 1, operator 1: multiple
  EXPECT_EQ(le32(record, 9928 + 48), 1023u);    // its attenuation
}

// Every field at its extreme: the load clamps, and rendering stays inside
// the tables.
TEST_F(YmEngineTest, CraftedChunksAreClamped) {
  TempStateFile file;
  for (uint8_t fill : {0xFF, 0x80, 0x7F}) {
    std::vector<uint8_t> data(YM_STATE_SIZE, fill);
    ASSERT_EQ(file.load_chunk("YM2612", data, 0, ym2612_load_state), STATE_OK);
    const Ym2612Engine* e = ym2612_regs();
    EXPECT_EQ(e->rate, RATE);
    for (const YmChannel& ch : e->ch) {
      EXPECT_LE(ch.key_code, 31);
      EXPECT_LE(std::abs(ch.delay_acc), 32672);
      EXPECT_LE(std::abs(ch.op1_prev), 32672);
      for (const YmOperator& op : ch.op) {
        EXPECT_LE(op.state, 4);
        EXPECT_LE(op.attenuation, 1023);
        EXPECT_GE(op.attenuation, 0);
        EXPECT_LE(op.key_scale_value, 31);
        EXPECT_LE(op.ssg_inv, 3);
      }
    }
    for (uint8_t kc : e->special_key_code) EXPECT_LE(kc, 31);
    render(2000);
  }
  EXPECT_EQ(file.load_chunk("YM2612", std::vector<uint8_t>(100, 0xFF), 0, ym2612_load_state), STATE_OK);
  render(100);
}

}  // namespace
}  // namespace ym2612_test
