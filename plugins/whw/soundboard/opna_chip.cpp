/*
 * Decodes register writes into the state of a sound chip, mixes its parts into an interleaved
 * stereo buffer and counts its two timers. opna_write hands rhythm registers to the rhythm code
 * and the others to core_write, which drives the FM operators, the SSG part, LFO, timers and keys.
 * select_prescaler derives the clock-dependent values, so opna_init has to succeed before anything
 * is mixed. opna_mix then adds FM, SSG and rhythm to what the buffer already holds, and
 * opna_timer_count, fed with elapsed microseconds, sets status bits and can key channel 3.
 */
#include "plugins/whw/soundboard/opna_chip.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr uint32_t ADDRESS_MASK = 0x1FF;
constexpr uint32_t BANK_1 = 0x100;
constexpr size_t SAMPLE_MEMORY_BYTES = 256 * 1024;
constexpr uint32_t INIT_RHYTHM_RATE = 8000;
constexpr uint8_t FORCE_REBUILD = 255;
constexpr uint8_t IRQ_ENABLE_RESET = 0x1F;
constexpr uint8_t FNUM_HIGH_MASK = 0x3F;
constexpr int CSM_CHANNEL = 2;  // channel 3
constexpr uint8_t KEY_CHANNEL = 0x03;
constexpr uint8_t KEY_SECOND_BANK = 0x04;
// Channel 3's slots in special mode: op[0], op[1], op[2] follow 0xA9,
// 0xAA and 0xA8 (fnum3 1, 2, 0); op[3] keeps the channel's own.
constexpr int SPECIAL_SLOT_FNUM3[3] = {1, 2, 0};
// Operator register offsets +0, +4, +8, +12 address op[0], op[2], op[1], op[3].
constexpr int OPERATOR_OF_OFFSET[4] = {0, 2, 1, 3};
// Prescaler selections 0-2: FM and SSG clock divisors of the chip clock.
constexpr uint32_t FM_DIVISOR[3] = {6, 3, 2};
constexpr uint32_t SSG_DIVISOR[3] = {4, 2, 1};
constexpr uint32_t FM_CLOCK_CYCLES = 12;
constexpr int TIMER_A_SHIFT = 16;  // timer B counts 16 times slower
constexpr int TIMER_B_SHIFT = 12;
constexpr int LFO_POSITION_SHIFT = 15;
constexpr uint32_t ACT_SOUNDING = 0x555;
constexpr uint32_t ACT_LFO = 0xAAA;
constexpr int MIX_CHUNK = 256;

// Accumulators of the FM mix by pan: none (discarded), right, left, both.
enum Pan { PAN_NONE, PAN_RIGHT, PAN_LEFT, PAN_BOTH_SIDES };

// Register writes of 0 that a reset makes, range by range, in order.
struct AddressRange {
  // Both ends are included.
  uint32_t first;
  uint32_t last;
};
constexpr AddressRange RESET_WRITES[] = {
    {0x020, 0x027},
    {0x030, 0x0BF},
    {0x130, 0x1BF},
    {0x100, 0x10F},
    {0x010, 0x01F},
};

bool is_rhythm_register(uint32_t address) {
  return address == OPNA_REG_RHYTHM_KEY || address == OPNA_REG_RHYTHM_TOTAL ||
         (address >= OPNA_REG_RHYTHM_VOICE && address < OPNA_REG_RHYTHM_VOICE + RHYTHM_VOICES);
}

void notify_interrupt(OpnaChip&) {}

int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

// The ten-bit value counts upwards, so 0 gives the longest period, 1024 steps. The product fits 32
// bits while timer_step is below 2^21, an FM clock above 31250 Hz. A count in progress is left
// alone; the new period is used from the next load or overflow.
void set_timer_a_period(OpnaChip& chip) {
  int32_t ta = chip.timer_a_reg[0] * 4 + (chip.timer_a_reg[1] & 3);
  chip.timer_a_period = (1024 - ta) * chip.timer_step;
}

void timer_a_overflow(OpnaChip& chip) {
  if (!(chip.timer_control & OPNA_CSM)) return;
  // The keys are let go first because fmch_key_control ignores a key that is already down; without
  // this the second call would not start the note again.
  fmch_key_control(chip.ch[CSM_CHANNEL], 0);
  fmch_key_control(chip.ch[CSM_CHANNEL], 0x0F);
}

void write_timer_control(OpnaChip& chip, uint8_t data) {
  // Only a change of a load bit starts or stops a timer. A write that merely resets a status bit
  // while the load bit stays set does not disturb the count.
  uint8_t changed = chip.timer_control ^ data;
  chip.timer_control = data;
  if (data & OPNA_TIMER_A_RESET) opna_reset_status(chip, OPNA_STATUS_TIMER_A);
  if (data & OPNA_TIMER_B_RESET) opna_reset_status(chip, OPNA_STATUS_TIMER_B);
  if (changed & OPNA_TIMER_A_LOAD) chip.timer_a_count = (data & OPNA_TIMER_A_LOAD) ? chip.timer_a_period : 0;
  if (changed & OPNA_TIMER_B_LOAD) chip.timer_b_count = (data & OPNA_TIMER_B_LOAD) ? chip.timer_b_period : 0;
}

// Counts one timer down by ticks; true on an overflow.
bool count_timer(int32_t& count, int32_t period, int64_t ticks) {
  // Works in 64 bits, since microseconds shifted up by 16 leave the 32-bit range after 32 ms or
  // so.
  int64_t left = count - ticks;
  if (left > 0) {
    count = static_cast<int32_t>(left);
    return false;
  }
  // Several periods may have passed, yet they report one overflow: count 100, period 300 and 750
  // ticks give -650, then 250 after three reloads. The test keeps a period of 0 from looping for
  // ever.
  if (period > 0)
    while (left <= 0) left += period;
  count = static_cast<int32_t>(left);
  return true;
}

void write_operator(OpnaChip& chip, int channel, uint32_t reg, uint8_t data) {
  // Bits 2-3 of the register select the operator and the high digit selects the parameter: 0x48
  // has offset number 2, so it writes the TL of op[1].
  FmOperator& op = chip.ch[channel].op[OPERATOR_OF_OFFSET[(reg >> 2) & 3]];
  switch (reg >> 4) {
    case 0x3: fmop_set_dt_mul(op, data); break;
    case 0x4: fmop_set_tl(op, data, channel == CSM_CHANNEL && (chip.timer_control & OPNA_CSM)); break;
    case 0x5: fmop_set_ks_ar(op, data); break;
    case 0x6: fmop_set_am_dr(op, data); break;
    case 0x7: fmop_set_sr(op, data); break;
    case 0x8: fmop_set_sl_rr(op, data); break;
    case 0x9: fmop_set_ssg_eg(op, data); break;
  }
}

// Registers 0xA0-0xB6 of one bank.
void write_channel(OpnaChip& chip, uint32_t bank, uint32_t reg, uint8_t data) {
  uint32_t c = reg & 3;
  if (c == 3) return;
  int channel = static_cast<int>(c + (bank ? 3 : 0));
  bool older = chip.build == OpnaBuild::Older;
  switch (reg & 0xFC) {
    case 0xA0: {
      // The low byte completes the pair, so the high byte has to be written first and changes no
      // pitch alone. 0x22 to 0xA4 and then 0x0E to 0xA0 give 0x220E: block 4, F-number 526. The
      // Older build keeps a high byte per channel, while the other shares one latch among all six.
      uint32_t high = older ? chip.fnum_high[channel] : chip.fnum_latch;
      chip.fnum[channel] = high * 256 + data;
      fmch_set_fnum(chip.ch[channel], chip.fnum[channel]);
      break;
    }
    case 0xA4:
      if (older) {
        chip.fnum_high[channel] = data;
      } else {
        chip.fnum_high[channel] = data & FNUM_HIGH_MASK;
        chip.fnum_latch = data & FNUM_HIGH_MASK;
      }
      break;
    case 0xA8:
      if (bank) break;
      // Only stored here: fm_mix hands these to the operators of channel 3 when the special mode
      // is on. They exist in the first bank alone.
      chip.fnum3[c] = (older ? chip.fnum_high[6 + c] : chip.fnum3_latch) * 256u + data;
      break;
    case 0xAC:
      if (bank) break;
      if (older) {
        chip.fnum_high[6 + c] = data;
      } else {
        chip.fnum_high[6 + c] = data & FNUM_HIGH_MASK;
        chip.fnum3_latch = data & FNUM_HIGH_MASK;
      }
      break;
    case 0xB0:
      chip.ch[channel].fb = fm_feedback_shift_table[(data >> 3) & 7];
      fmch_set_algorithm(chip.ch[channel], data & 7);
      break;
    case 0xB4:
      chip.pan[channel] = (data >> 6) & 3;
      // The whole byte goes to the operators, which mask out the AM and PM fields themselves;
      // fmch_prepare reads it from op[0] because all four hold the same value.
      for (FmOperator& op : chip.ch[channel].op) fmop_set_ms(op, data);
      break;
  }
}

// Prescaler selection 0-2; a rebuild only when it changes.
void select_prescaler(OpnaChip& chip, uint8_t selection) {
  // chip_clock and ssg_rate must be set and non-zero by now. If they change while the selection
  // does not, this test hides it, and force_prescaler_rebuild is needed.
  if (selection == chip.prescaler) return;
  chip.prescaler = selection;
  chip.rate = chip.ssg_rate;
  uint32_t fm_clock = chip.chip_clock / FM_DIVISOR[selection] / FM_CLOCK_CYCLES;
  uint32_t ssg_clock = chip.chip_clock / SSG_DIVISOR[selection];
  // Seven fraction bits, rounded to nearest: an FM clock of 55466 at 44100 Hz gives 161, about
  // 1.258.
  uint32_t ratio = ((fm_clock << 7) + chip.rate / 2) / chip.rate;
  // The length of one FM clock in microseconds with 16 fraction bits, which is why
  // opna_timer_count shifts timer A's time by the same 16.
  chip.timer_step = static_cast<int32_t>(65536.0 * 1000000.0 / fm_clock);
  fm_chip_set_ratio(chip.params, ratio);
  ssg_set_clock(chip.ssg, ssg_clock, chip.rate);
  // At ratio 128 a divisor of 64 gives a step of 1024, so the LFO position, lfo_count >> 15, moves
  // on every 32 frames.
  for (int i = 0; i < 8; ++i) chip.lfo_step_table[i] = (ratio << 9) / opna_lfo_divisor_table[i];
}

// The core's decoder; the rhythm registers are the chip layer's.
void core_write(OpnaChip& chip, uint32_t address, uint8_t data) {
  uint32_t bank = address & BANK_1;
  uint32_t reg = address & 0xFF;
  if (reg >= 0x30 && reg < 0xA0) {
    if ((reg & 3) != 3) write_operator(chip, static_cast<int>((reg & 3) + (bank ? 3 : 0)), reg, data);
    return;
  }
  if (reg >= 0xA0 && reg < 0xB8) {
    write_channel(chip, bank, reg, data);
    return;
  }
  // The second bank has only operator and channel registers; its other addresses are ignored.
  if (bank) return;
  if (reg < SSG_REGISTERS) {
    ssg_write(chip.ssg, reg, data);
    return;
  }
  switch (reg) {
    case OPNA_REG_LFO:
      // Switching the LFO on or off starts its wave again, while a change of frequency alone
      // carries on from the present position.
      if ((chip.lfo_reg ^ data) & OPNA_LFO_ON) chip.lfo_count = 0;
      chip.lfo_reg = data;
      chip.lfo_step = (data & OPNA_LFO_ON) ? chip.lfo_step_table[data & OPNA_LFO_FREQ] : 0;
      break;
    case OPNA_REG_TIMER_A_HIGH:
    case OPNA_REG_TIMER_A_LOW:
      chip.timer_a_reg[reg - OPNA_REG_TIMER_A_HIGH] = data;
      set_timer_a_period(chip);
      break;
    case OPNA_REG_TIMER_B: chip.timer_b_period = (256 - data) * chip.timer_step; break;
    case OPNA_REG_TIMER_CONTROL: write_timer_control(chip, data); break;
    case OPNA_REG_KEY:
      // Channel code 3 names no channel. Data 0xF5 is code 1 in the second bank, so it keys all
      // four operators of ch[4].
      if ((data & KEY_CHANNEL) < 3)
        fmch_key_control(chip.ch[(data & KEY_CHANNEL) + ((data & KEY_SECOND_BANK) ? 3 : 0)], data >> 4);
      break;
    case OPNA_REG_IRQ_ENABLE: chip.irq_enable = data; break;
    // The address alone makes the selection; the data is ignored.
    case OPNA_REG_PRESCALER_0:
    case OPNA_REG_PRESCALER_0 + 1:
    case OPNA_REG_PRESCALER_0 + 2: select_prescaler(chip, static_cast<uint8_t>(reg - OPNA_REG_PRESCALER_0)); break;
  }
}

void force_prescaler_rebuild(OpnaChip& chip) {
  uint8_t selection = chip.prescaler;
  chip.prescaler = FORCE_REBUILD;
  select_prescaler(chip, selection);
}

void fm_mix(OpnaChip& chip, int32_t* buffer, int frames) {
  FmChannel& ch3 = chip.ch[CSM_CHANNEL];
  // Channel 3's F-numbers are set on every call, so a change of mode takes effect even when no
  // F-number is written after it.
  if (!(chip.timer_control & OPNA_CH3_MODE)) {
    fmch_set_fnum(ch3, chip.fnum[CSM_CHANNEL]);
  } else {
    for (int slot = 0; slot < 3; ++slot) fmop_set_fnum(ch3.op[slot], chip.fnum3[SPECIAL_SLOT_FNUM3[slot]]);
    fmop_set_fnum(ch3.op[3], chip.fnum[CSM_CHANNEL]);
  }
  // Two bits per channel, the lower for sounding and the upper for LFO: channel 2 sounding with
  // LFO gives 3 << 2 = 12. Channels 4-6 keep zero bits, and so are not rendered, unless
  // six-channel operation is on.
  uint32_t act = fmch_prepare(chip.ch[0]) | fmch_prepare(chip.ch[1]) << 2 | fmch_prepare(chip.ch[2]) << 4;
  if (chip.irq_enable & OPNA_SIX_CHANNELS)
    act |= (fmch_prepare(chip.ch[3]) | fmch_prepare(chip.ch[4]) << 2 | fmch_prepare(chip.ch[5]) << 4) << 6;
  if (!(chip.lfo_reg & OPNA_LFO_ON)) act &= ACT_SOUNDING;
  // The mix only adds to the buffer, so with no operator sounding it can be left as it is; the LFO
  // position then stands still too.
  if (!(act & ACT_SOUNDING)) return;
  bool lfo = (act & ACT_LFO) != 0;

  int32_t sums[4][MIX_CHUNK];
  uint32_t pm_levels[MIX_CHUNK], am_levels[MIX_CHUNK];
  // Work goes in stretches of at most 256 frames, the size of the stack arrays, so a call may ask
  // for any number of frames.
  for (int done = 0; done < frames; done += MIX_CHUNK) {
    int n = std::min(MIX_CHUNK, frames - done);
    for (auto& sum : sums) std::fill(sum, sum + n, 0);
    if (lfo) {
      for (int i = 0; i < n; ++i) {
        uint32_t position = (chip.lfo_count >> LFO_POSITION_SHIFT) & (FM_LFO_ENTRIES - 1);
        pm_levels[i] = static_cast<uint32_t>(chip.lfo_pm_table[position]);
        am_levels[i] = opna_lfo_am_table[position];
        chip.lfo_count += chip.lfo_step;
      }
      // Leaves the last frame's levels for fmch_calc_lfo, which reads them from the shared
      // parameters.
      chip.params.pm_level = pm_levels[n - 1];
      chip.params.am_level = am_levels[n - 1];
    }
    // Each channel runs its stretch alone: channels share nothing but the
    // LFO positions of each frame.
    for (int c = 0; c < 6; ++c)
      if (act & (1u << (2 * c))) fmch_render(chip.ch[c], lfo, sums[chip.pan[c]], n, pm_levels, am_levels);
    int32_t* out = buffer + 2 * done;
    for (int i = 0; i < n; ++i) {
      // The FM sum of each side is held to 16 bits before the volume is applied: 20000 on the left
      // plus 20000 on both gives 32767. A channel panned to neither side is still rendered, so its
      // envelopes and phases keep time, but its sum is never read.
      int32_t both = sums[PAN_BOTH_SIDES][i];
      out[2 * i] += (clamp16(sums[PAN_LEFT][i] + both) * chip.fm_volume) >> 14;
      out[2 * i + 1] += (clamp16(sums[PAN_RIGHT][i] + both) * chip.fm_volume) >> 14;
    }
  }
}

}  // namespace

// The channels keep the address of params, so a chip has to stay where it was constructed. The
// sound tables are built here, before any register write or rendering can need them.
OpnaChip::OpnaChip(OpnaBuild chip_build)
    : build(chip_build),
      lfo_pm_table(chip_build == OpnaBuild::Older ? opna_lfo_pm_ramp_table.data() : opna_lfo_pm_table.data()),
      ch{FmChannel(&params), FmChannel(&params), FmChannel(&params),
         FmChannel(&params), FmChannel(&params), FmChannel(&params)} {
  opna_tables_build();
}

bool opna_init(OpnaChip& chip, uint32_t clock, uint32_t rate, bool, const std::string& sample_folder) {
  // The rhythm samples are loaded with this rate in place; opna_rhythm_set_rate moves them to the
  // output rate once select_prescaler has put that into chip.rate.
  chip.rate = INIT_RHYTHM_RATE;
  opna_load_rhythm(chip, sample_folder);
  if (!chip.sample_memory) {
    // A second init keeps the memory it has. On failure the clock, rates and volumes below have
    // not been set.
    chip.sample_memory.reset(new (std::nothrow) uint8_t[SAMPLE_MEMORY_BYTES]);
    if (!chip.sample_memory) return false;
  }
  chip.chip_clock = clock / 2;
  chip.ssg_rate = rate;
  force_prescaler_rebuild(chip);
  // The rebuild has just refilled the step table, so the step in use is taken from it again.
  chip.lfo_step = (chip.lfo_reg & OPNA_LFO_ON) ? chip.lfo_step_table[chip.lfo_reg & OPNA_LFO_FREQ] : 0;
  opna_rhythm_set_rate(chip, chip.rate);
  force_prescaler_rebuild(chip);
  opna_reset(chip);
  chip.fm_volume = OPNA_UNITY;
  ssg_set_volume(chip.ssg, 0);
  opna_set_channel_mask(chip, 0);
  opna_reset(chip);
  opna_set_rhythm_volume(chip, 0);
  for (int i = 0; i < RHYTHM_VOICES; ++i) opna_set_rhythm_voice_volume(chip, i, 0);
  return true;
}

void opna_reset(OpnaChip& chip) {
  chip.irq_enable = IRQ_ENABLE_RESET;
  chip.rhythm_key = 0;
  if (chip.build == OpnaBuild::Current) chip.rhythm_total_level = 0;
  chip.status = 0;
  select_prescaler(chip, 0);
  chip.timer_a_count = chip.timer_b_count = 0;
  ssg_reset(chip.ssg);
  // These go to core_write directly, so the zeros for 0x010-0x01F do not reach opna_rhythm_write.
  for (const AddressRange& range : RESET_WRITES)
    for (uint32_t address = range.first; address <= range.last; ++address) core_write(chip, address, 0);
  for (int c = 0; c < 6; ++c) {
    // Has to follow the register writes: a 0 to 0xB4 pans a channel to neither side, and a 0 to a
    // TL register means loudest, which fmch_reset replaces with 127.
    chip.pan[c] = PAN_BOTH_SIDES;
    fmch_reset(chip.ch[c]);
  }
  chip.status_mask = OPNA_STATUS_MASK_RESET;
  chip.lfo_count = 0;
  chip.status = 0;
  notify_interrupt(chip);
}

void opna_write(OpnaChip& chip, uint32_t address, uint8_t data) {
  address &= ADDRESS_MASK;
  if (is_rhythm_register(address)) opna_rhythm_write(chip, address, data);
  else core_write(chip, address, data);
}

void opna_mix(OpnaChip& chip, int32_t* buffer, int frames) {
  if (frames <= 0) return;
  // At volume 0 the FM part is not run at all, so its envelopes, phases and LFO stand still until
  // the volume is raised.
  if (chip.fm_volume > 0) fm_mix(chip, buffer, frames);
  ssg_mix(chip.ssg, buffer, frames);
  opna_rhythm_mix(chip, buffer, frames);
}

// Returns true for any overflow, even when the enable bit keeps the status bit from being set.
// Key-on by timer A does not depend on that bit either.
bool opna_timer_count(OpnaChip& chip, uint32_t us) {
  bool overflow = false;
  if (chip.timer_control & OPNA_TIMER_A_LOAD) {
    if (count_timer(chip.timer_a_count, chip.timer_a_period, static_cast<int64_t>(us) << TIMER_A_SHIFT)) {
      overflow = true;
      timer_a_overflow(chip);
      if (chip.timer_control & OPNA_TIMER_A_ENABLE) opna_set_status(chip, OPNA_STATUS_TIMER_A);
    }
  }
  if (chip.timer_control & OPNA_TIMER_B_LOAD) {
    if (count_timer(chip.timer_b_count, chip.timer_b_period, static_cast<int64_t>(us) << TIMER_B_SHIFT)) {
      overflow = true;
      if (chip.timer_control & OPNA_TIMER_B_ENABLE) opna_set_status(chip, OPNA_STATUS_TIMER_B);
    }
  }
  return overflow;
}

void opna_set_status(OpnaChip& chip, uint32_t bits) {
  // Nothing happens when all the bits are already set; bits outside status_mask are never stored.
  if ((chip.status & bits) == bits) return;
  chip.status |= bits & chip.status_mask;
  notify_interrupt(chip);
}

void opna_reset_status(OpnaChip& chip, uint32_t bits) {
  chip.status &= ~bits;
  notify_interrupt(chip);
}

void opna_set_fm_volume(OpnaChip& chip, int db) {
  db = std::min(db, OPNA_MAX_VOLUME);
  // The volume is in half decibels: 40 steps are a factor of ten. Anything below the floor becomes
  // 0, which makes opna_mix skip FM.
  chip.fm_volume = db < OPNA_FM_VOLUME_FLOOR ? 0 : static_cast<int32_t>(OPNA_UNITY * std::pow(10.0, db / 40.0));
}

// A set bit silences: bits 0-5 are the FM channels, 6-8 the SSG channels and 10-15 the rhythm
// voices; bit 9 is not read. FM mutes take effect at the next fmch_prepare.
void opna_set_channel_mask(OpnaChip& chip, uint32_t mask) {
  for (int c = 0; c < 6; ++c)
    for (FmOperator& op : chip.ch[c].op) fmop_set_mute(op, (mask >> c) & 1);
  ssg_set_channel_mask(chip.ssg, (mask >> 6) & 7);
  chip.rhythm_mask = (mask >> 10) & 0x3F;
}
