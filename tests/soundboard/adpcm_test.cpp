// The board's ADPCM voice: memory through register 0x08 in both layouts,
// flags and status, decoding against a reference worked out by hand,
// playback with repeat, limit wrap, interpolation and tail, and states whose
// fields lie at their extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plugins/whw/soundboard/adpcm.h"
#include "soundboard/support/adpcm_reference.h"

namespace adpcm_test {
namespace {

constexpr uint8_t LAYOUT_8BIT = 0x00;
constexpr uint8_t LAYOUT_1BIT = ADPCM_ONE_BIT_LAYOUT;
constexpr uint8_t BOTH_SIDES = ADPCM_LEFT | ADPCM_RIGHT;

struct Unit {
  std::unique_ptr<AdpcmUnit> u = std::make_unique<AdpcmUnit>();
  Unit() {
    adpcm_set_rate(*u, ADPCM_BOARD_RATE);
    adpcm_set_volume(*u, ADPCM_VOLUME_DEFAULT);
  }
  void w(uint32_t reg, uint8_t value) { adpcm_write_reg(*u, reg, value); }
  void w16(uint32_t low, uint32_t value) {
    w(low, static_cast<uint8_t>(value));
    w(low + 1, static_cast<uint8_t>(value >> 8));
  }
  // Memory from start_reg on, whole memory as the limit, the stop register
  // as given; then the bytes written through register 0x08.
  void fill(uint8_t layout, uint32_t start_reg, uint32_t stop_reg, const std::vector<uint8_t>& bytes) {
    w(ADPCM_REG_CONTROL2, layout);
    w16(ADPCM_REG_LIMIT_LOW, 0xFFFF);
    w16(ADPCM_REG_STOP_LOW, stop_reg);
    w(ADPCM_REG_CONTROL1, ADPCM_MEMORY_WRITE);
    w16(ADPCM_REG_START_LOW, start_reg);
    for (uint8_t b : bytes) w(ADPCM_REG_DATA, b);
    w(ADPCM_REG_CONTROL1, 0);
  }
  std::vector<int32_t> mix(uint32_t frames) {
    std::vector<int32_t> out(2 * frames, 0);
    adpcm_mix(*u, out.data(), frames);
    return out;
  }
};

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>(i * 37 + 11); }

std::vector<uint8_t> pattern_bytes(uint32_t n, uint32_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = pattern(i * 7 + seed);
  return v;
}

// 4 KB written in each layout land where that layout puts them and read back
// in order, two reads behind: the pipeline's stale bytes come first, also
// after the address is set again.
TEST(Adpcm, BothLayoutsWriteAndReadBackThroughRegister8) {
  for (uint8_t layout : {LAYOUT_8BIT, LAYOUT_1BIT}) {
    SCOPED_TRACE(layout);
    Unit t;
    t.fill(layout, 0, 0xFFFF, pattern_bytes(4096));
    for (uint32_t i = 0; i < 4096; ++i) {
      uint8_t want = pattern(i * 7);
      if (layout == LAYOUT_8BIT) {
        ASSERT_EQ(t.u->memory[i], want) << i;
      } else {
        for (uint32_t k = 0; k < 8; ++k) ASSERT_EQ(t.u->memory[k * 0x8000 + i / 8] >> (i % 8) & 1, want >> k & 1) << i;
      }
    }
    t.w(ADPCM_REG_CONTROL1, ADPCM_MEMORY_READ);
    t.w16(ADPCM_REG_START_LOW, 0);
    EXPECT_EQ(adpcm_read_memory(*t.u), 0);
    EXPECT_EQ(adpcm_read_memory(*t.u), 0);
    for (uint32_t i = 0; i < 4094; ++i) ASSERT_EQ(adpcm_read_memory(*t.u), pattern(i * 7)) << i;
    t.w16(ADPCM_REG_START_LOW, 0);
    EXPECT_EQ(adpcm_read_memory(*t.u), pattern(4094 * 7));
    EXPECT_EQ(adpcm_read_memory(*t.u), pattern(4095 * 7));
    EXPECT_EQ(adpcm_read_memory(*t.u), pattern(0));
    // Register 0x08 is not memory while neither mode is set.
    t.w(ADPCM_REG_CONTROL1, 0);
    EXPECT_EQ(adpcm_read_memory(*t.u), pattern(7));
    EXPECT_EQ(adpcm_read_memory(*t.u), pattern(14));
    EXPECT_EQ(adpcm_read_memory(*t.u), 0);
  }
}

// The flags and the status byte.
TEST(Adpcm, EndFlagMaskAndStatus) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint8_t>> writes;  // after 4 bytes written up to the stop address
    uint8_t status;
  };
  const Case cases[] = {
      {"flags unmasked", {{ADPCM_REG_FLAGS, 0x00}}, ADPCM_FLAG_END | ADPCM_FLAG_READY},
      {"no mask written yet: nothing shows", {}, 0},
      {"end masked", {{ADPCM_REG_FLAGS, 0x04}}, ADPCM_FLAG_READY},
      {"flags cleared", {{ADPCM_REG_FLAGS, 0x00}, {ADPCM_REG_FLAGS, 0x80}}, ADPCM_FLAG_READY},
      {"start and reset together stay stopped", {{ADPCM_REG_FLAGS, 0x1C}, {ADPCM_REG_CONTROL1, 0x81}}, 0},
      {"playing", {{ADPCM_REG_FLAGS, 0x1C}, {ADPCM_REG_CONTROL1, ADPCM_START}}, ADPCM_PLAYING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unit t;
    t.fill(LAYOUT_8BIT, 0, 0, {1, 2, 3, 4});
    for (auto [reg, value] : c.writes) t.w(reg, value);
    EXPECT_EQ(adpcm_status(*t.u), c.status);
  }
}

// Writing up to the stop address: the address runs on from the stop value;
// up to the limit it wraps to 0.
TEST(Adpcm, StopAndLimitDuringMemoryWrites) {
  Unit t;
  t.fill(LAYOUT_8BIT, 0, 0, {1, 2, 3, 4, 5});
  EXPECT_EQ(t.u->flags & ADPCM_FLAG_END, ADPCM_FLAG_END);
  EXPECT_EQ(t.u->memory[4], 5);
  Unit wrap;
  wrap.w16(ADPCM_REG_STOP_LOW, 0xFFFF);
  wrap.w16(ADPCM_REG_LIMIT_LOW, 0);
  wrap.w(ADPCM_REG_CONTROL1, ADPCM_MEMORY_WRITE);
  wrap.w16(ADPCM_REG_START_LOW, 0);
  for (uint8_t b : {1, 2, 3, 4, 5}) wrap.w(ADPCM_REG_DATA, b);
  EXPECT_EQ(wrap.u->memory[0], 5);
  EXPECT_EQ(wrap.u->memory[4], 0);
  EXPECT_EQ(wrap.u->flags, 0);
}

// At the board's rate the step is delta-N / 32 in 1/2048 of a sample, kept
// with its fraction (in 1/65536), and without a floor.
TEST(Adpcm, DeltaNSetsTheStep) {
  struct Case {
    uint32_t delta_n;
    int32_t step;
    uint32_t fraction;
  };
  const Case cases[] = {{0, 0, 0},           {31, 0, 31 * 2048},  {4095, 127, 31 * 2048},
                        {4096, 128, 0},      {0x8000, 1024, 0},   {0xFFFF, 2047, 31 * 2048}};
  for (const Case& c : cases) {
    Unit t;
    t.w16(ADPCM_REG_DELTA_N_LOW, c.delta_n);
    EXPECT_EQ(t.u->step, c.step) << c.delta_n;
    EXPECT_EQ(t.u->step_fraction, c.fraction) << c.delta_n;
    EXPECT_EQ(t.u->inverse, 0x400000 / std::max(c.step, 1));
  }
}

// The voice takes delta-N / 65536 nibbles per frame at 55,466 Hz: over four
// seconds of playback it decodes that many nibbles, to within one, from a
// 2 kHz sample far under the old floor of 4096 up to the fastest.
TEST(Adpcm, EveryDeltaNPlaysAtItsOwnRate) {
  constexpr uint32_t FRAMES = 4 * ADPCM_BOARD_RATE;
  for (uint32_t delta_n : {100u, 2363u, 18905u, 0x8000u, 0xFFFFu}) {
    SCOPED_TRACE(delta_n);
    Unit t;
    t.fill(LAYOUT_8BIT, 0, 0xFFFF, {});
    t.w(ADPCM_REG_CONTROL2, BOTH_SIDES);
    t.w16(ADPCM_REG_DELTA_N_LOW, delta_n);
    t.w(ADPCM_REG_CONTROL1, ADPCM_START);
    t.mix(FRAMES);
    ASSERT_EQ(t.u->playing, ADPCM_PLAYING);
    const int64_t nibbles = (t.u->address & 0x7FFFFFFF) / 4;  // each moves the address by 4
    EXPECT_NEAR(static_cast<double>(nibbles), static_cast<double>(FRAMES) * delta_n / 65536, 1.0);
  }
}

// Nibbles 7, 7, 8, F from a start.
TEST(Adpcm, DecodesTheFirstNibbles) {
  Unit t;
  adpcm_set_volume(*t.u, 64);
  t.fill(LAYOUT_8BIT, 0, 0, {0x77, 0x8F});
  t.w(ADPCM_REG_LEVEL, 255);
  t.w(ADPCM_REG_CONTROL1, ADPCM_START);
  const int32_t x[] = {238, 806, 716, -491}, delta[] = {303, 724, 644, 1539};
  AdpcmReference r;
  const uint8_t nibbles[] = {7, 7, 8, 0xF};
  for (int i = 0; i < 4; ++i) {
    adpcm_decode_step(*t.u);
    r.decode(nibbles[i], 1020);
    EXPECT_EQ(t.u->x, x[i]) << i;
    EXPECT_EQ(t.u->delta, delta[i]) << i;
    EXPECT_EQ(r.x, x[i]);
    EXPECT_EQ(r.delta, delta[i]);
    EXPECT_EQ(t.u->current, r.current);
    EXPECT_EQ(t.u->previous, r.previous);
    if (i == 0) {
      EXPECT_EQ(t.u->current, 118);
      EXPECT_EQ(t.u->carried, 59);
    }
  }
}

// A whole playback, interpolated and with its tail, in either layout, and
// with a side off (memory is consumed all the same).
TEST(Adpcm, PlaysInterpolatedToItsTail) {
  const std::vector<uint8_t> bytes = pattern_bytes(64, 3);
  const std::vector<int32_t> want = adpcm_reference_play(adpcm_nibbles(bytes), 255 * 96 >> 4, 0x4A00 / 32);
  for (uint8_t layout : {LAYOUT_8BIT, LAYOUT_1BIT}) {
    for (uint8_t sides : {BOTH_SIDES, ADPCM_LEFT, uint8_t{0}}) {
      SCOPED_TRACE(testing::Message() << int(layout) << " " << int(sides));
      Unit t;
      adpcm_set_volume(*t.u, 96);
      t.fill(layout, 0, layout == LAYOUT_8BIT ? 15 : 1, bytes);
      t.w(ADPCM_REG_CONTROL2, layout | sides);
      t.w(ADPCM_REG_LEVEL, 255);
      t.w16(ADPCM_REG_DELTA_N_LOW, 0x4A00);
      t.w(ADPCM_REG_FLAGS, 0);
      t.w(ADPCM_REG_CONTROL1, ADPCM_START);
      std::vector<int32_t> out = t.mix(static_cast<uint32_t>(want.size() + 50));
      for (size_t n = 0; n < want.size() + 50; ++n) {
        int32_t s = n < want.size() ? want[n] : 0;
        ASSERT_EQ(out[2 * n], sides & ADPCM_LEFT ? s : 0) << n;
        ASSERT_EQ(out[2 * n + 1], sides & ADPCM_RIGHT ? s : 0) << n;
      }
      EXPECT_EQ(adpcm_status(*t.u), ADPCM_FLAG_END | ADPCM_FLAG_READY);
      EXPECT_EQ(t.u->current, 0);
      EXPECT_EQ(t.u->phase, 0);
    }
  }
}

// With repeat the voice starts over at the start address; the limit sends
// the address to 0 on its way to the stop address.
TEST(Adpcm, RepeatsAndWrapsAtTheLimit) {
  const std::vector<uint8_t> memory = pattern_bytes(16, 5);
  struct Case {
    uint32_t start_reg, stop_reg, limit_reg;
    std::vector<uint8_t> played;
  };
  const Case cases[] = {
      {0, 1, 0xFFFF, {memory.begin(), memory.begin() + 8}},
      {2, 0, 3, [&] {
         std::vector<uint8_t> v(memory.begin() + 8, memory.end());
         v.insert(v.end(), memory.begin(), memory.begin() + 4);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    for (bool repeat : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.start_reg << " repeat " << repeat);
      const size_t frames = 400;
      std::vector<int32_t> want = adpcm_reference_play(adpcm_nibbles(c.played), 1020, 300, repeat, frames);
      Unit t;
      t.fill(LAYOUT_8BIT, 0, 0xFFFF, memory);
      t.w(ADPCM_REG_CONTROL2, BOTH_SIDES);
      t.w16(ADPCM_REG_START_LOW, c.start_reg);
      t.w16(ADPCM_REG_STOP_LOW, c.stop_reg);
      t.w16(ADPCM_REG_LIMIT_LOW, c.limit_reg);
      t.w(ADPCM_REG_LEVEL, 255);
      t.w16(ADPCM_REG_DELTA_N_LOW, 300 * 32);
      t.w(ADPCM_REG_CONTROL1, repeat ? ADPCM_START | ADPCM_REPEAT : ADPCM_START);
      ASSERT_LT(want.size(), frames + 1);
      std::vector<int32_t> out = t.mix(frames);
      for (size_t n = 0; n < frames; ++n) ASSERT_EQ(out[2 * n], n < want.size() ? want[n] : 0) << n;
      EXPECT_EQ(t.u->playing, repeat ? ADPCM_PLAYING : 0);
    }
  }
}

// A state whose fields lie at their extremes loads held to what the unit
// can reach, and plays inside its memory and its output range.
TEST(Adpcm, LoadHoldsExtremeFields) {
  std::vector<uint8_t> blob(ADPCM_STATE_SIZE, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&blob[at], &v, 4); };
  blob[ADPCM_REG_CONTROL2] = BOTH_SIDES;
  blob[ADPCM_REG_LEVEL] = 255;
  blob[ADPCM_REG_DELTA_N_LOW] = 0xFF;
  blob[ADPCM_REG_DELTA_N_HIGH] = 0xFF;
  for (size_t at = 0x14; at < 0x24; at += 4) put(at, 0xFFFFFFFF);  // addresses
  put(0x24, 0x7FFFFFFF);  // volume product
  put(0x28, 0xFFFFFFFF);  // rate factor
  put(0x2C, 0x80000000);  // x
  put(0x30, 0x80000000);  // delta
  put(0x34, 0x7FFFFFFF);  // phase
  put(0x38, 0);           // step
  put(0x3C, 0x80000000);  // previous
  put(0x40, 0x80000000);  // current
  put(0x44, 0x80000000);  // carried
  blob[0x4D] = ADPCM_PLAYING;
  blob[0x4F] = 7;  // pipeline index
  for (size_t i = 0x54; i < blob.size(); ++i) blob[i] = 0x77;
  Unit t;
  adpcm_set_volume(*t.u, ADPCM_VOLUME_MAX);
  adpcm_load(*t.u, blob.data());
  EXPECT_EQ(t.u->address, 0x801FFFFFu);
  EXPECT_EQ(t.u->start, 0x1FFFFFu);
  EXPECT_EQ(t.u->stop, 0x200000u);
  EXPECT_EQ(t.u->limit, 0x200000u);
  EXPECT_EQ(t.u->x, -32767);
  EXPECT_EQ(t.u->delta, 127);
  EXPECT_EQ(t.u->phase, 2048);
  EXPECT_EQ(t.u->pipe_index, 1);
  EXPECT_EQ(t.u->step, 2047);
  EXPECT_EQ(t.u->volume_product, 2040);
  EXPECT_EQ(t.u->rate_factor, 2048u);
  EXPECT_GE(t.u->previous, -48959);
  EXPECT_GE(t.u->current, -48959);
  EXPECT_GE(t.u->carried, -16320);
  std::vector<int32_t> out = t.mix(20000);
  for (int32_t s : out) ASSERT_LE(std::abs(s), 48959);
  EXPECT_LT(t.u->address & 0x7FFFFFFF, 1u << 21);
  // Phase held to one sample the other way too.
  put(0x34, 0x80000000);
  adpcm_load(*t.u, blob.data());
  EXPECT_EQ(t.u->phase, -2048);
}

// Saving writes the block's layout; loading it back gives the same unit.
TEST(Adpcm, SaveAndLoadKeepThePlayback) {
  Unit t;
  t.fill(LAYOUT_8BIT, 0, 15, pattern_bytes(64, 9));
  t.w(ADPCM_REG_CONTROL2, BOTH_SIDES);
  t.w(ADPCM_REG_LEVEL, 200);
  t.w16(ADPCM_REG_DELTA_N_LOW, 0x5000);
  t.w(ADPCM_REG_CONTROL1, ADPCM_START);
  t.mix(77);
  std::vector<uint8_t> blob(ADPCM_STATE_SIZE);
  adpcm_save(*t.u, blob.data());
  uint32_t address;
  std::memcpy(&address, &blob[0x14], 4);
  EXPECT_EQ(address, t.u->address);
  EXPECT_EQ(blob[0x4D], ADPCM_PLAYING);
  EXPECT_EQ(blob[0x54 + 5], pattern(5 * 7 + 9));
  Unit copy;
  adpcm_load(*copy.u, blob.data());
  EXPECT_EQ(copy.mix(300), t.mix(300));
}

}  // namespace
}  // namespace adpcm_test
