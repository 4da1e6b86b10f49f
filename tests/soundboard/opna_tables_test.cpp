// The synthesis tables: entries worked out by hand from their rules, whole
// tables against the rules recomputed here, the literal rows as typed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "plugins/whw/soundboard/opna_tables.h"
#include "plugins/whw/soundboard/ssg.h"

namespace opna_tables_test {
namespace {

// Compares the chip's lookup tables with expected entries, rows and recomputed rules. The fixture
// runs opna_tables_build before each test, so a test may be run alone or in any order. The tables
// are shared globals that the tests only read. The SSG level table is different: it belongs to an
// SsgUnit, and ssg_set_volume has to fill it before an entry is read.
class OpnaTables : public testing::Test {
 protected:
  void SetUp() override { opna_tables_build(); }
};

// The 64-bit value holds negative entries as well as the whole uint32_t range, so one type serves
// signed and unsigned tables.
struct Entry {
  int index;
  int64_t value;
};

TEST_F(OpnaTables, ExpEntries) {
  const Entry cases[] = {{0, 8192}, {1, -8192}, {2, 8168}, {256, 5792}, {510, 4108}, {512, 4096}, {1024, 2048}};
  for (const Entry& c : cases) EXPECT_EQ(fm_exp_table[c.index], c.value) << "entry " << c.index;
}

// Entries come in pairs, positive at the even index and negative at the odd one, and 512 entries
// make one halving. Entry 2 has i = 1: 2^(13 - 1/256) is 8169.9, cut to 8169, then rounded to a
// multiple of 4 as 8168.
TEST_F(OpnaTables, ExpTableFollowsItsRule) {
  for (int j = 0; j < FM_EXP_ENTRIES; ++j) {
    int i = (j % 512) / 2;
    int32_t v = static_cast<int32_t>(std::floor(std::pow(2.0, 13.0 - i / 256.0)));
    v = ((v + 2) / 4) * 4;
    if (j & 1) v = -v;
    // Division cuts toward zero, so both signs of a pair keep the same size: -1021 becomes -510,
    // where a right shift would give -511.
    for (int halvings = j / 512; halvings > 0; --halvings) v /= 2;
    ASSERT_EQ(fm_exp_table[j], v) << "entry " << j;
  }
}

TEST_F(OpnaTables, SineEntries) {
  const Entry cases[] = {{0, 4276}, {128, 256}, {256, 2}, {511, 4276}, {512, 4277}};
  for (const Entry& c : cases) EXPECT_EQ(fm_sine_table[c.index], c.value) << "entry " << c.index;
}

// The sine is kept as attenuation in 1/256 octave, plus 1, with the sign in the lowest bit. For i
// = 0 the attenuation is 2137.2, so s is 2138 and the entries are 4276 and, in the negative half,
// 4277. At the crest the attenuation rounds to 0, which leaves 2.
TEST_F(OpnaTables, SineTableFollowsItsRule) {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 512; ++i) {
    double attenuation = -256 * std::log2(std::sin((2 * i + 1) * pi / 1024));
    uint32_t s = static_cast<uint32_t>(std::floor(attenuation + 0.5)) + 1;
    ASSERT_EQ(fm_sine_table[i], 2 * s) << i;
    ASSERT_EQ(fm_sine_table[512 + i], 2 * s + 1) << i;
  }
}

// In these cases the index without its low three bits gives an even note: 72 >> 3 is 9, so 18. The
// low three bits decide whether 1 is added: below index 8 it takes all three (7 gives 1), while
// from 8 to 15 one is enough (9 gives 3).
TEST_F(OpnaTables, NoteEntries) {
  const Entry cases[] = {{0, 0}, {7, 1}, {8, 2}, {9, 3}, {15, 3}, {72, 18}, {127, 31}};
  for (const Entry& c : cases) EXPECT_EQ(fm_note_table[c.index], c.value) << "entry " << c.index;
}

TEST_F(OpnaTables, LfoRows) {
  struct Case {
    const char* table;
    int64_t got;
    int64_t want;
  };
  // The array copies the table values as it is initialised, so it has to stay inside the test
  // body, after SetUp has built the tables.
  const Case cases[] = {
      {"pm row 7 at 64", fm_pm_table[7][64], 2621},     {"pm row 7 at 192", fm_pm_table[7][192], -2621},
      {"pm row 1 at 64", fm_pm_table[1][64], 109},      {"pm row 0 at 64", fm_pm_table[0][64], 0},
      {"am row 0 at 255", fm_am_table[0][255], 0},      {"am row 1 at 255", fm_am_table[1][255], 120},
      {"am row 2 at 255", fm_am_table[2][255], 504},    {"am row 3 at 255", fm_am_table[3][255], 1016},
      {"lfo pm at 0", opna_lfo_pm_table[0], 128},       {"lfo pm at 64", opna_lfo_pm_table[64], 255},
      {"lfo pm at 192", opna_lfo_pm_table[192], 0},     {"lfo pm at 255", opna_lfo_pm_table[255], 126},
      {"lfo am at 0", opna_lfo_am_table[0], 252},       {"lfo am at 128", opna_lfo_am_table[128], 0},
      {"lfo am at 255", opna_lfo_am_table[255], 252},   {"ramp pm at 255", opna_lfo_pm_ramp_table[255], 255},
      {"ramp pm at 64", opna_lfo_pm_ramp_table[64], 64},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.table;
}

// Eight entries halve the level: 65536 x 2^((32 - index) / 8) - 1 gives 65535 at 32 and 32767 at
// 40.
TEST_F(OpnaTables, LevelEntries) {
  const Entry cases[] = {{1, 961547}, {32, 65535}, {40, 32767}};
  for (const Entry& c : cases) EXPECT_EQ(opna_level_table[c.index], c.value) << "entry " << c.index;
}

// Going down from entry 31, four entries halve the level, and entries 1 and 0 are silent. Entry 2
// lies 29 steps below 5461.3, which gives 35.9, cut to 35. A volume of +20 is 10 dB, a factor of
// 3.162, hence 17270.
TEST_F(OpnaTables, SsgLevelsFollowTheVolume) {
  struct Case {
    int db;
    int entry;
    int32_t value;
  };
  // Above +20 half-dB the volume stays at +20.
  const Case cases[] = {{0, 31, 5461}, {0, 30, 4592}, {0, 2, 35}, {0, 1, 0}, {0, 0, 0}, {20, 31, 17270}, {40, 31, 17270}};
  for (const Case& c : cases) {
    // A new unit for each case: with a shared one, a call ignored at +40 would still show the
    // table of +20 and pass.
    SsgUnit ssg;
    ssg_set_volume(ssg, c.db);
    EXPECT_EQ(ssg.emit_table[c.entry], c.value) << c.db << " half-dB, entry " << c.entry;
  }
}

TEST_F(OpnaTables, NoiseSequenceStarts) {
  const uint32_t words[] = {0x8FEC582E, 0x9C4A76B1, 0xD63B476B, 0x2D63CC76};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ssg_noise_table[i], words[i]) << "word " << i;
}

TEST_F(OpnaTables, DetuneRows) {
  const int8_t row3[32] = {4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10, 12, 12, 14,
                           16, 16, 18, 20, 22, 24, 26, 28, 32, 34, 38, 40, 44, 44, 44, 44};
  const int8_t row2_tail[4] = {28, 32, 32, 32};
  const int8_t row1_head[6] = {0, 0, 0, 0, 2, 2};
  for (int note = 0; note < 32; ++note) {
    EXPECT_EQ(fm_detune_table[3][note], row3[note]) << note;
    EXPECT_EQ(fm_detune_table[0][note], 0) << note;
    EXPECT_EQ(fm_detune_table[4][note], 0) << note;
    // Rows 5 to 7 mirror rows 1 to 3 with the sign turned, so a change to one of the lower rows
    // needs the same change above.
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(fm_detune_table[row + 4][note], -fm_detune_table[row][note]) << row << " " << note;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fm_detune_table[2][27 + i], row2_tail[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fm_detune_table[1][i], row1_head[i]);
  EXPECT_EQ(fm_detune_table[1][23], 10);
}

// The attack entry follows from the decay entry beside it: 4 minus its base-2 logarithm, or -1
// where the decay is 0. Rates 8, 13, 46 and 47 move on 4 plus (rate & 3) of the eight steps. Rates
// 49, 54 and 59 move on every step and double 2 x (rate & 3) of them: 59 has six 8s and two 4s.
TEST_F(OpnaTables, EnvelopeRateRows) {
  struct Row {
    int rate;
    int8_t decay[8];
    int8_t attack[8];
  };
  const Row rows[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {5, {1, 1, 1, 1, 1, 1, 1, 1}, {4, 4, 4, 4, 4, 4, 4, 4}},
      {7, {1, 1, 1, 0, 1, 1, 1, 0}, {4, 4, 4, -1, 4, 4, 4, -1}},
      {8, {1, 0, 1, 0, 1, 0, 1, 0}, {4, -1, 4, -1, 4, -1, 4, -1}},
      {13, {1, 1, 1, 0, 1, 0, 1, 0}, {4, 4, 4, -1, 4, -1, 4, -1}},
      {46, {1, 1, 1, 0, 1, 1, 1, 0}, {4, 4, 4, -1, 4, 4, 4, -1}},
      {47, {1, 1, 1, 1, 1, 1, 1, 0}, {4, 4, 4, 4, 4, 4, 4, -1}},
      {48, {1, 1, 1, 1, 1, 1, 1, 1}, {4, 4, 4, 4, 4, 4, 4, 4}},
      {49, {2, 1, 1, 1, 2, 1, 1, 1}, {3, 4, 4, 4, 3, 4, 4, 4}},
      {54, {4, 2, 4, 2, 4, 2, 4, 2}, {2, 3, 2, 3, 2, 3, 2, 3}},
      {59, {8, 8, 8, 4, 8, 8, 8, 4}, {1, 1, 1, 2, 1, 1, 1, 2}},
      {60, {16, 16, 16, 16, 16, 16, 16, 16}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {63, {16, 16, 16, 16, 16, 16, 16, 16}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows)
    for (int step = 0; step < 8; ++step) {
      EXPECT_EQ(fm_decay_table[row.rate][step], row.decay[step]) << "rate " << row.rate << " step " << step;
      EXPECT_EQ(fm_attack_table[row.rate][step], row.attack[step]) << "rate " << row.rate << " step " << step;
    }
}

TEST_F(OpnaTables, LiteralRows) {
  const int32_t rate_steps[16] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2047, 2047, 2047, 2047, 2047};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fm_rate_step_table[i], rate_steps[i]) << i;
  // The steps of 4 break at the end: the last entry is 124, not 60.
  const uint32_t sustain[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 124};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fm_sustain_table[i], sustain[i]) << i;
  const uint32_t divisors[8] = {108, 77, 71, 67, 62, 44, 8, 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(opna_lfo_divisor_table[i], divisors[i]) << i;
  // (offset, sign) by type 8-15, fast attack, phase, as "o,v " triples.
  const char* ssg_rows[8][2] = {
      {"1,1 1,1 1,1", "0,1 1,1 1,1"},     {"0,1 2,0 2,0", "0,1 2,0 2,0"},     {"1,-1 0,1 1,-1", "0,1 1,-1 0,1"},
      {"1,-1 0,0 0,0", "0,1 0,0 0,0"},    {"2,-1 2,-1 2,-1", "1,-1 2,-1 2,-1"}, {"1,-1 0,0 0,0", "1,-1 0,0 0,0"},
      {"0,1 1,-1 0,1", "1,-1 0,1 1,-1"},  {"0,1 2,0 2,0", "1,-1 2,0 2,0"},
  };
  for (int type = 0; type < 8; ++type)
    for (int m = 0; m < 2; ++m) {
      // The three phases are joined into one string, so a mismatch prints the whole row.
      std::string got;
      for (int p = 0; p < 3; ++p) {
        const FmSsgEnvelope& e = fm_ssg_env_table[type][m][p];
        got += (p ? " " : "") + std::to_string(e.offset) + "," + std::to_string(e.vector);
      }
      EXPECT_EQ(got, ssg_rows[type][m]) << "type " << type + 8 << " m " << m;
    }
}

}  // namespace
}  // namespace opna_tables_test
