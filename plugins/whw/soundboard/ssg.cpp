/*
 * Turns register writes into steps and levels, and those into square-wave, noise and envelope
 * sound added to a stereo buffer. ssg_write keeps the raw registers and refreshes what is derived
 * from them; ssg_mix reads both, picks a variant of mix_frames, and the counters carry on from one
 * call to the next. The step bases start at 0, so ssg_set_clock has to run before any counter
 * moves. Levels and envelope curves come from one table, which a volume change rebuilds in place.
 */
#include "plugins/whw/soundboard/ssg.h"

#include <algorithm>
#include <cmath>

#include "plugins/whw/soundboard/opna_tables.h"

namespace {

constexpr uint32_t TONE_PERIOD_MASK = 0xFFF;
constexpr uint32_t NOISE_PERIOD_MASK = 31;
constexpr uint32_t SHAPE_MASK = 15;
constexpr uint32_t LEVEL_MASK = 15;
// A tone step above this is inaudibly high: the channel holds still.
constexpr uint32_t MAX_TONE_STEP = 1u << 24;
// The tone output is this bit of the counter, so a cycle is 2^27 counts. At MAX_TONE_STEP that
// takes 8 sub-steps, or two output frames, the shortest cycle the output rate can carry.
constexpr int TONE_BIT = 26;
constexpr int SUB_STEPS = 4;
// The envelope counter: 64 curve entries of 2^24 counts; past the end a
// shape repeats its second half, or both halves for the two shapes with
// continue and alternate set and hold clear (10 and 14).
constexpr uint32_t ENV_END = 1u << 30;
constexpr uint32_t ENV_SECOND_HALF = 1u << 29;
constexpr uint32_t SHAPE_REPEAT_BITS = 0x0B;
constexpr uint32_t SHAPE_REPEATS_BOTH = 0x0A;
constexpr double STEP_DOWN = 0.8408964152556385;  // 1.5 dB

enum class Half { Down, Up, Low, High };

// The first half of a shape's curve is played once and the second then repeats; only shapes 10 and
// 14 return to the first.
constexpr Half SHAPE_HALVES[16][2] = {
    {Half::Down, Half::Low}, {Half::Down, Half::Low}, {Half::Down, Half::Low}, {Half::Down, Half::Low},
    {Half::Up, Half::Low},   {Half::Up, Half::Low},   {Half::Up, Half::Low},   {Half::Up, Half::Low},
    {Half::Down, Half::Down}, {Half::Down, Half::Low}, {Half::Down, Half::Up},  {Half::Down, Half::High},
    {Half::Up, Half::Up},    {Half::Up, Half::High},  {Half::Up, Half::Down},  {Half::Up, Half::Low},
};

uint32_t tone_period(const SsgUnit& ssg, int channel) {
  return (ssg.reg[2 * channel] | ssg.reg[2 * channel + 1] << 8) & TONE_PERIOD_MASK;
}

void set_tone_step(SsgUnit& ssg, int channel) {
  uint32_t period = tone_period(ssg, channel);
  // Period 0 acts as period 1.
  ssg.tone_step[channel] = period ? ssg.tone_base / period : ssg.tone_base;
}

void set_env_step(SsgUnit& ssg) {
  uint32_t period = ssg.reg[SSG_REG_ENV_PERIOD_LOW] | ssg.reg[SSG_REG_ENV_PERIOD_HIGH] << 8;
  // Unlike a tone's, envelope period 0 runs twice as fast as period 1.
  ssg.env_step = period ? ssg.env_base / period : ssg.env_base * 2;
}

void set_level(SsgUnit& ssg, int channel) {
  uint32_t data = ssg.reg[SSG_REG_LEVEL_A + channel];
  // The 16 register levels use the odd table entries, 3 dB apart: 15 takes entry 31, and 0 takes
  // entry 1, which is silent.
  ssg.level[channel] = (ssg.mask & (1u << channel)) ? ssg.emit_table[(data & LEVEL_MASK) * 2 + 1] : 0;
}

bool repeats_both_halves(const SsgUnit& ssg) {
  return (ssg.reg[SSG_REG_ENV_SHAPE] & SHAPE_REPEAT_BITS) == SHAPE_REPEATS_BOTH;
}

void build_tables(SsgUnit& ssg, int db) {
  // db is in half-dB, hence 40 where an amplitude in dB would have 20: a db of 20 multiplies by
  // about 3.16. A third of 16384 per channel keeps the sum of three within 16384 at 0.
  double base = 16384.0 / 3.0 * std::pow(10.0, db / 40.0);
  for (int i = 31; i >= 2; --i) {
    ssg.emit_table[i] = static_cast<int32_t>(base);
    base *= STEP_DOWN;
  }
  ssg.emit_table[0] = ssg.emit_table[1] = 0;
  for (int shape = 0; shape < 16; ++shape)
    for (int half = 0; half < 2; ++half)
      for (int i = 0; i < 32; ++i) {
        int v = 0;
        switch (SHAPE_HALVES[shape][half]) {
          case Half::Down: v = 31 - i; break;
          case Half::Up: v = i; break;
          case Half::Low: v = 0; break;
          case Half::High: v = 31; break;
        }
        // Overwritten in place, so ssg.curve stays valid across a volume change.
        ssg.env_table[shape][32 * half + i] = static_cast<uint32_t>(ssg.emit_table[v]);
      }
}

// One tone channel's counter and settings for a stretch of frames.
struct ToneState {
  uint32_t count, step, tone_on, noise_on;
  int32_t level;
  bool follows_envelope;
};

// One sub-step of a channel: +level while its output is high, -level low.
inline int32_t tone_sub_step(ToneState& t, int32_t env, uint32_t noise_bit) {
  int32_t level = t.follows_envelope ? env : t.level;
  // The on flags must be exactly 0 or 1: they strip the higher bits that both shifts can leave.
  uint32_t high = ((t.count >> TONE_BIT) & t.tone_on) | (t.noise_on & noise_bit);
  // flip negates without a branch: for a low output, level 100 becomes 99 ^ -1 = -100.
  int32_t flip = static_cast<int32_t>(high) - 1;  // 0 high, -1 low
  t.count += t.step;
  return (level + flip) ^ flip;
}

// One stretch of frames; NOISE when the noise bit is needed, ENVELOPE when
// a channel follows the envelope. The counters live in locals for the
// stretch (the buffer could otherwise alias them).
template <bool NOISE, bool ENVELOPE>
void mix_frames(SsgUnit& ssg, int32_t* buffer, int frames, const uint32_t tone_on[3], const uint32_t noise_on[3],
                const bool on_envelope[3]) {
  const bool both_halves = repeats_both_halves(ssg);
  const uint32_t* curve = ssg.curve;
  uint32_t env_count = ssg.env_count;
  const uint32_t env_step = ssg.env_step;
  uint32_t noise_count = ssg.noise_count;
  const uint32_t noise_step = ssg.noise_step;
  auto state = [&](int i) {
    return ToneState{ssg.tone_count[i], ssg.tone_step[i], tone_on[i], noise_on[i],
                     static_cast<int32_t>(ssg.level[i]), ENVELOPE && on_envelope[i]};
  };
  ToneState a = state(0), b = state(1), c = state(2);
  for (int n = 0; n < frames; ++n) {
    int32_t sum = 0;
#pragma GCC unroll 4
    for (int s = 0; s < SUB_STEPS; ++s) {
      int32_t env = 0;
      if (ENVELOPE) {
        env = static_cast<int32_t>(curve[env_count >> 24]);
        env_count += env_step;
        if (env_count >= ENV_END) {
          // A count of 2^30 + 5 becomes 2^29 + 5, back at curve entry 32; where both halves repeat
          // it becomes 5, at entry 0.
          if (!both_halves) env_count |= ENV_SECOND_HALF;
          env_count &= ENV_END - 1;
        }
      }
      uint32_t noise_bit = 0;
      if (NOISE) {
        // Bits 17-21 of the counter pick the bit and those above pick the word, so one noise bit
        // lasts 2^17 counts.
        noise_bit = ssg_noise_table[(noise_count >> 22) & 2047] >> ((noise_count >> 17) & 31);
        noise_count += noise_step;
      }
      sum += tone_sub_step(a, env, noise_bit);
      sum += tone_sub_step(b, env, noise_bit);
      sum += tone_sub_step(c, env, noise_bit);
    }
    buffer[2 * n] += sum / SUB_STEPS;
    buffer[2 * n + 1] += sum / SUB_STEPS;
  }
  ssg.tone_count[0] = a.count;
  ssg.tone_count[1] = b.count;
  ssg.tone_count[2] = c.count;
  ssg.env_count = env_count;
  ssg.noise_count = noise_count;
}

}  // namespace

// curve points into the unit's own env_table, so a plain copy of a unit would go on reading the
// original's curves.
SsgUnit::SsgUnit() : curve(env_table[0]) {
  opna_tables_build();
  build_tables(*this, 0);
}

// Goes through ssg_write so that steps, levels and curve follow the registers. The loop leaves the
// mixer at 0, which is every source on, so the 0xFF has to come after it.
void ssg_reset(SsgUnit& ssg) {
  for (uint32_t reg = 0; reg <= SSG_REG_ENV_SHAPE; ++reg) ssg_write(ssg, reg, 0);
  ssg_write(ssg, SSG_REG_MIXER, 0xFF);
  ssg_write(ssg, 14, 0xFF);
  ssg_write(ssg, 15, 0xFF);
}

// tone_base is the tone step of period 1. Clock 2,000,000 at rate 50,000 makes it 40 x 2^22, and
// period 10 then gives exactly MAX_TONE_STEP, the last that sounds. The steps are derived again
// here because they were divided from the old bases.
void ssg_set_clock(SsgUnit& ssg, uint32_t clock, uint32_t rate) {
  ssg.tone_base = static_cast<uint32_t>(4194304.0 * clock / rate);
  ssg.env_base = static_cast<uint32_t>(1048576.0 * clock / rate);
  ssg.noise_base = static_cast<uint32_t>(4096.0 * clock / rate);
  for (int i = 0; i < 3; ++i) set_tone_step(ssg, i);
  uint32_t noise_period = ssg.reg[SSG_REG_NOISE_PERIOD] & NOISE_PERIOD_MASK;
  ssg.noise_step = noise_period ? ssg.noise_base / noise_period / 2 : ssg.noise_base / 2;
  set_env_step(ssg);
}

void ssg_set_volume(SsgUnit& ssg, int db) {
  build_tables(ssg, std::min(db, SSG_MAX_VOLUME));
  // level holds copies of table entries, so each is fetched again from the rebuilt table.
  for (int i = 0; i < 3; ++i) set_level(ssg, i);
}

void ssg_set_channel_mask(SsgUnit& ssg, uint32_t mask) {
  ssg.mask = ~mask;
  for (int i = 0; i < 3; ++i) set_level(ssg, i);
}

void ssg_write(SsgUnit& ssg, uint32_t reg, uint8_t data) {
  if (reg >= SSG_REGISTERS) return;
  ssg.reg[reg] = data;
  switch (reg) {
    case 0: case 1: case 2: case 3: case 4: case 5: set_tone_step(ssg, static_cast<int>(reg / 2)); break;
    case SSG_REG_NOISE_PERIOD: {
      uint32_t period = data & NOISE_PERIOD_MASK;
      ssg.noise_step = period ? ssg.noise_base / period : ssg.noise_base;
      break;
    }
    case 8: case 9: case 10: set_level(ssg, static_cast<int>(reg - SSG_REG_LEVEL_A)); break;
    case SSG_REG_ENV_PERIOD_LOW: case SSG_REG_ENV_PERIOD_HIGH: set_env_step(ssg); break;
    case SSG_REG_ENV_SHAPE:
      // Writing the shape restarts the envelope, even when the value is the same as before.
      ssg.env_count = 0;
      ssg.curve = ssg.env_table[data & SHAPE_MASK];
      break;
    default: break;
  }
}

void ssg_mix(SsgUnit& ssg, int32_t* buffer, int frames) {
  uint32_t enabled = ~ssg.reg[SSG_REG_MIXER] & 0x3Fu;
  uint32_t levels = ssg.reg[8] | ssg.reg[9] | ssg.reg[10];
  // With its sources off a channel still adds a steady -level, so leaving early also needs all
  // levels and envelope flags at 0. The counters then stand still.
  if (enabled == 0 && (levels & 0x1F) == 0) return;
  uint32_t tone_on[3], noise_on[3];
  bool on_envelope[3];
  bool any_noise = false, any_envelope = false;
  for (int i = 0; i < 3; ++i) {
    tone_on[i] = ((enabled >> i) & 1) && ssg.tone_step[i] <= MAX_TONE_STEP ? 1 : 0;
    noise_on[i] = (enabled >> (3 + i)) & 1;
    on_envelope[i] = (ssg.mask & (1u << i)) && (ssg.reg[SSG_REG_LEVEL_A + i] & SSG_LEVEL_ENVELOPE);
    any_noise |= noise_on[i] != 0;
    any_envelope |= on_envelope[i];
  }
  if (any_envelope) {
    // The noise bit is made here even if no channel uses it; noise_on masks it out.
    mix_frames<true, true>(ssg, buffer, frames, tone_on, noise_on, on_envelope);
    return;
  }
  if (any_noise) mix_frames<true, false>(ssg, buffer, frames, tone_on, noise_on, on_envelope);
  else mix_frames<false, false>(ssg, buffer, frames, tone_on, noise_on, on_envelope);
  // Nobody listens to the envelope: it catches up at once.
  uint32_t e = (ssg.env_count >> 8) + (ssg.env_step >> 6) * static_cast<uint32_t>(frames);
  // e counts in units of 256, so env_step >> 6 stands for a frame's four sub-steps. A step of 6400
  // over 100 frames adds 10000, that is 2,560,000 counts.
  if (e >= (ENV_END >> 8)) {
    if (!repeats_both_halves(ssg)) e |= ENV_SECOND_HALF >> 8;
    e &= (ENV_END >> 8) - 1;
  }
  ssg.env_count = e << 8;
}
