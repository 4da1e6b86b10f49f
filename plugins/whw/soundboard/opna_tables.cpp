/*
 * Computes the exponential, log-sine, phase-modulation and level tables in double precision at run
 * time; they hold zeros until opna_tables_build has run.
 */
#include "plugins/whw/soundboard/opna_tables.h"

#include <cmath>

int32_t fm_exp_table[FM_EXP_ENTRIES];
uint32_t fm_sine_table[FM_SINE_ENTRIES];
int32_t fm_pm_table[8][FM_LFO_ENTRIES];
int32_t opna_level_table[160];

namespace {

// Phase-modulation depth of each PMS value, in 1/360 units.
constexpr double PM_DEPTH_360THS[8] = {0, 1, 2, 3, 4, 6, 12, 24};

void build() {
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 256; ++i) {
    int32_t v = static_cast<int32_t>(std::floor(std::pow(2.0, 13.0 - i / 256.0)));
    v = (v + 2) & ~3;
    fm_exp_table[2 * i] = v;
    fm_exp_table[2 * i + 1] = -v;
  }
  // Each block of 512 entries is half the one before, so j must ascend. Division keeps the +/-
  // pairs symmetric, where a shift would round negatives down.
  for (int j = 512; j < FM_EXP_ENTRIES; ++j) fm_exp_table[j] = fm_exp_table[j - 512] / 2;

  for (int i = 0; i < 512; ++i) {
    // Half-step sampling keeps sin(r) above 0, so the logarithm stays finite at i = 0.
    double r = (2 * i + 1) * pi / 1024;
    double q = -256 * std::log2(std::sin(r));
    uint32_t s = static_cast<uint32_t>(std::floor(q + 0.5)) + 1;
    fm_sine_table[i] = 2 * s;
    fm_sine_table[512 + i] = 2 * s + 1;
  }

  for (int d = 0; d < 8; ++d) {
    double pmb = PM_DEPTH_360THS[d] / 360;
    for (int j = 0; j < FM_LFO_ENTRIES; ++j) {
      double w = std::sin(2 * pi * j / FM_LFO_ENTRIES) * pmb * 0.6 + 1;
      fm_pm_table[d][j] = static_cast<int32_t>(65536 * (w - 1));
    }
  }

  for (int i = -32; i < 128; ++i)
    opna_level_table[i + 32] = static_cast<int32_t>(65536 * std::pow(2.0, -i / 8.0)) - 1;
}

}  // namespace

void opna_tables_build() {
  // The static initialiser runs build() once, even when threads arrive together.
  static const bool built = (build(), true);
  (void)built;
}
