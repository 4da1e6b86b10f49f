// The fixed tables of the software YM2608: the FM operators' log-sine and
// exponential stages, envelope rates, detune, LFO rows, the chip LFO's
// triangle, the rhythm level steps and the SSG noise sequence. The ones
// computed in double precision are built once per process by
// opna_tables_build, which every chip construction calls.
#pragma once

#include <array>
#include <cstdint>

constexpr int FM_EXP_ENTRIES = 8192;
constexpr int FM_SINE_ENTRIES = 1024;
constexpr int FM_LFO_ENTRIES = 256;

// Index = attenuation x 2 + sign; one attenuation unit is 1/256 octave.
extern int32_t fm_exp_table[FM_EXP_ENTRIES];
// Attenuation x 2 of a quarter-resolution sine; the second half negative.
extern uint32_t fm_sine_table[FM_SINE_ENTRIES];
// Phase-modulation rows (PMS 0-7): the step factor - 1 in 1/65536 units.
extern int32_t fm_pm_table[8][FM_LFO_ENTRIES];
// The rhythm voices' gain for attenuations -32..127 (0.75 dB steps), at +32.
extern int32_t opna_level_table[160];

void opna_tables_build();

namespace opna_tables_detail {

constexpr std::array<uint8_t, 128> note_table() {
  constexpr uint8_t low_bits[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};
  std::array<uint8_t, 128> table{};
  for (int i = 0; i < 128; ++i) table[i] = static_cast<uint8_t>(4 * (i >> 4) + low_bits[i & 15]);
  return table;
}

// The envelope's per-step increments (decay) or shifts (attack): rows 8-47
// repeat four patterns by row & 3, rows 48-59 scale them by the octave.
constexpr std::array<std::array<int8_t, 8>, 64> decay_table() {
  constexpr int8_t mid[4][8] = {{1, 0, 1, 0, 1, 0, 1, 0},
                                {1, 1, 1, 0, 1, 0, 1, 0},
                                {1, 1, 1, 0, 1, 1, 1, 0},
                                {1, 1, 1, 1, 1, 1, 1, 0}};
  constexpr int8_t high[4][8] = {{1, 1, 1, 1, 1, 1, 1, 1},
                                 {2, 1, 1, 1, 2, 1, 1, 1},
                                 {2, 1, 2, 1, 2, 1, 2, 1},
                                 {2, 2, 2, 1, 2, 2, 2, 1}};
  std::array<std::array<int8_t, 8>, 64> table{};
  for (int row = 0; row < 64; ++row)
    for (int step = 0; step < 8; ++step) {
      int8_t value;
      if (row < 2) value = 0;
      else if (row < 6) value = 1;
      else if (row < 8) value = (step & 3) == 3 ? 0 : 1;
      else if (row < 48) value = mid[row & 3][step];
      else if (row < 60) value = static_cast<int8_t>(high[row & 3][step] << ((row - 48) / 4));
      else value = 16;
      table[row][step] = value;
    }
  return table;
}

constexpr std::array<std::array<int8_t, 8>, 64> attack_table() {
  constexpr int8_t mid[4][8] = {{4, -1, 4, -1, 4, -1, 4, -1},
                                {4, 4, 4, -1, 4, -1, 4, -1},
                                {4, 4, 4, -1, 4, 4, 4, -1},
                                {4, 4, 4, 4, 4, 4, 4, -1}};
  // 1 where the step shifts one less (a faster attack) than the row's s.
  constexpr int8_t faster[4][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                                   {1, 0, 0, 0, 1, 0, 0, 0},
                                   {1, 0, 1, 0, 1, 0, 1, 0},
                                   {1, 1, 1, 0, 1, 1, 1, 0}};
  std::array<std::array<int8_t, 8>, 64> table{};
  for (int row = 0; row < 64; ++row)
    for (int step = 0; step < 8; ++step) {
      int8_t value;
      if (row < 2) value = -1;
      else if (row < 6) value = 4;
      else if (row < 8) value = (step & 3) == 3 ? -1 : 4;
      else if (row < 48) value = mid[row & 3][step];
      else if (row < 60) value = static_cast<int8_t>(4 - (row - 48) / 4 - faster[row & 3][step]);
      else value = 0;
      table[row][step] = value;
    }
  return table;
}

constexpr std::array<std::array<uint32_t, FM_LFO_ENTRIES>, 4> am_table() {
  constexpr int shift[4] = {31, 6, 4, 3};
  std::array<std::array<uint32_t, FM_LFO_ENTRIES>, 4> table{};
  for (int row = 0; row < 4; ++row)
    for (uint32_t j = 0; j < FM_LFO_ENTRIES; ++j) table[row][j] = ((4 * j >> shift[row]) * 2) << 2;
  return table;
}

// The chip LFO's triangle over its 256 positions.
constexpr std::array<int32_t, FM_LFO_ENTRIES> lfo_pm_table() {
  std::array<int32_t, FM_LFO_ENTRIES> table{};
  for (int c = 0; c < FM_LFO_ENTRIES; ++c)
    table[c] = c < 64 ? 128 + 2 * c : c < 192 ? 255 - 2 * (c - 64) : 2 * (c - 192);
  return table;
}

constexpr std::array<int32_t, FM_LFO_ENTRIES> lfo_pm_ramp_table() {
  std::array<int32_t, FM_LFO_ENTRIES> table{};
  for (int c = 0; c < FM_LFO_ENTRIES; ++c) table[c] = c;
  return table;
}

constexpr std::array<uint32_t, FM_LFO_ENTRIES> lfo_am_table() {
  std::array<uint32_t, FM_LFO_ENTRIES> table{};
  for (int c = 0; c < FM_LFO_ENTRIES; ++c) table[c] = static_cast<uint32_t>(c < 128 ? 255 - 2 * c : 2 * c - 256) & ~3u;
  return table;
}

// A 17-bit shift register from 14321, 32 of its output bits to a word.
constexpr std::array<uint32_t, 2048> noise_table() {
  std::array<uint32_t, 2048> table{};
  uint32_t n = 14321;
  for (uint32_t& word : table)
    for (int bit = 0; bit < 32; ++bit) {
      word = word * 2 + (n & 1);
      n = (n >> 1) | (((n ^ (n >> 2)) & 1) << 16);
    }
  return table;
}

}  // namespace opna_tables_detail

// The key-scale note (0-31) of bits 7-13 of the block/F-number word.
inline constexpr std::array<uint8_t, 128> fm_note_table = opna_tables_detail::note_table();

// Rows DT 0-7 of 32 notes each; rows 5-7 are the negatives of rows 1-3.
inline constexpr int8_t fm_detune_table[8][32] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 16, 16},
    {2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 18, 20, 22, 24, 26, 28, 32, 32, 32, 32},
    {4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14, 16, 16, 18, 20, 22, 24, 26, 28, 32, 34, 38, 40, 44, 44, 44, 44},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, -2, -2, -2, -2, -2, -2, -2, -2, -4, -4, -4, -4, -4, -6, -6, -6, -8, -8, -8, -10, -10, -12, -12, -14, -16, -16, -16, -16},
    {-2, -2, -2, -2, -4, -4, -4, -4, -4, -6, -6, -6, -8, -8, -8, -10, -10, -12, -12, -14, -16, -16, -18, -20, -22, -24, -26, -28, -32, -32, -32, -32},
    {-4, -4, -4, -4, -4, -6, -6, -6, -8, -8, -8, -10, -10, -12, -12, -14, -16, -16, -18, -20, -22, -24, -26, -28, -32, -34, -38, -40, -44, -44, -44, -44},
};

// Level increments per envelope step: [rate][step counter & 7].
inline constexpr std::array<std::array<int8_t, 8>, 64> fm_decay_table = opna_tables_detail::decay_table();
// Attack shifts per envelope step (-1: no change this step).
inline constexpr std::array<std::array<int8_t, 8>, 64> fm_attack_table = opna_tables_detail::attack_table();

// Envelope counter decrement per sample, by rate / 4, before the ratio.
inline constexpr int32_t fm_rate_step_table[16] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2047, 2047, 2047, 2047, 2047};

// An SSG-type envelope's (offset in 512 levels, sign of the level) for its
// three phases, by type & 7 and the fast-attack flag.
struct FmSsgEnvelope {
  int32_t offset;
  int32_t vector;
};
inline constexpr FmSsgEnvelope fm_ssg_env_table[8][2][3] = {
    {{{1, 1}, {1, 1}, {1, 1}}, {{0, 1}, {1, 1}, {1, 1}}},          // 8
    {{{0, 1}, {2, 0}, {2, 0}}, {{0, 1}, {2, 0}, {2, 0}}},          // 9
    {{{1, -1}, {0, 1}, {1, -1}}, {{0, 1}, {1, -1}, {0, 1}}},       // 10
    {{{1, -1}, {0, 0}, {0, 0}}, {{0, 1}, {0, 0}, {0, 0}}},         // 11
    {{{2, -1}, {2, -1}, {2, -1}}, {{1, -1}, {2, -1}, {2, -1}}},    // 12
    {{{1, -1}, {0, 0}, {0, 0}}, {{1, -1}, {0, 0}, {0, 0}}},        // 13
    {{{0, 1}, {1, -1}, {0, 1}}, {{1, -1}, {0, 1}, {1, -1}}},       // 14
    {{{0, 1}, {2, 0}, {2, 0}}, {{1, -1}, {2, 0}, {2, 0}}},         // 15
};

// The SL register's level, in units of eight envelope levels.
inline constexpr uint32_t fm_sustain_table[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 124};

// Amplitude-modulation rows (AMS 0-3) over the LFO's 256 positions.
inline constexpr std::array<std::array<uint32_t, FM_LFO_ENTRIES>, 4> fm_am_table = opna_tables_detail::am_table();

// The chip LFO's PM position (triangle) and AM position per counter step;
// the older build's PM position is a ramp.
inline constexpr std::array<int32_t, FM_LFO_ENTRIES> opna_lfo_pm_table = opna_tables_detail::lfo_pm_table();
inline constexpr std::array<int32_t, FM_LFO_ENTRIES> opna_lfo_pm_ramp_table = opna_tables_detail::lfo_pm_ramp_table();
inline constexpr std::array<uint32_t, FM_LFO_ENTRIES> opna_lfo_am_table = opna_tables_detail::lfo_am_table();

// Divisors of the LFO step for the frequency bits of register 0x22.
inline constexpr uint32_t opna_lfo_divisor_table[8] = {108, 77, 71, 67, 62, 44, 8, 5};

inline constexpr std::array<uint32_t, 2048> ssg_noise_table = opna_tables_detail::noise_table();
