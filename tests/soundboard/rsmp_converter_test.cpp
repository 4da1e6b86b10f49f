// The sample-rate converter: its ratios, its impulse response against the
// closed form, constants and tones through it at every output rate, the
// stop band, the ring's fill limit and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "plugins/whw/soundboard/rsmp_converter.h"
#include "sound/support/wave.h"

namespace rsmp_converter_test {
namespace {

constexpr uint32_t CHIP_RATE = 55466;
constexpr uint32_t RATES[] = {22050, 44100, 55466, 88200};

// The source: a function of the frame number, the same on both sides but
// negated on the right.
std::function<double(uint64_t)> signal;
uint64_t source_frame = 0;

uint32_t source(int32_t* buffer, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i, ++source_frame) {
    buffer[2 * i] = static_cast<int32_t>(signal(source_frame));
    buffer[2 * i + 1] = -buffer[2 * i];
  }
  return frames;
}

std::vector<int32_t> convert(uint32_t capacity, uint32_t output_rate, uint32_t frames, uint32_t call = 500) {
  source_frame = 0;
  RateConverter c;
  EXPECT_TRUE(rsmp_open(c, source, capacity, CHIP_RATE, output_rate));
  std::vector<int32_t> out(2 * frames);
  for (uint32_t done = 0; done < frames; done += call) rsmp_read(c, out.data() + 2 * done, std::min(call, frames - done));
  return out;
}

TEST(RateConverter, RatiosOfTheBoardsRates) {
  struct Case {
    uint32_t rate;
    int32_t l, m;
  };
  const Case cases[] = {{55466, 325, 325}, {44100, 331, 416}, {22050, 331, 832}, {88200, 331, 208}};
  for (const Case& c : cases) {
    RateConverter r;
    ASSERT_TRUE(rsmp_open(r, source, 1000, CHIP_RATE, c.rate));
    EXPECT_EQ(r.l, c.l) << c.rate;
    EXPECT_EQ(r.m, c.m) << c.rate;
    EXPECT_EQ(r.window_length, 31 * c.l);
    EXPECT_EQ(rsmp_available(r), 1000u - 61);
  }
}

// Equal rates pass an impulse through as the filter's taps h(k L), from
// their closed form with β = 10 rounded to float; the impulse comes out
// after the ring's silence and half the window.
TEST(RateConverter, ImpulseAtEqualRatesGivesTheTaps) {
  const uint32_t capacity = 300;
  signal = [](uint64_t n) { return n == 0 ? 10000.0 : 0.0; };
  std::vector<int32_t> out = convert(capacity, CHIP_RATE, 600);
  auto i0 = [](double x) {
    double sum = 0, term = 1;
    for (int k = 1; term >= 1e-12; ++k) sum += term, term *= (x / 2 / k) * (x / 2 / k);
    return sum;
  };
  const double wc = 0.95 * M_PI / 325;
  auto tap = [&](int k) {
    if (k == 0) return static_cast<float>(0.95);
    double n = 325.0 * k, r = n / (31 * 325.0);
    return static_cast<float>(std::sin(n * wc) / (n * wc) * i0(10 * std::sqrt(1 - r * r)) / i0(10) * 0.95);
  };
  const int32_t literal[] = {9499, 495, -482, 460, -432, 397};
  const int centre = static_cast<int>(capacity) - 61 - 31;  // the silence, then the window's middle
  for (int k = 0; k < 31; ++k) {
    int32_t want = static_cast<int32_t>(10000.0 * static_cast<double>(tap(k)));
    if (k < 6) {
      EXPECT_EQ(want, literal[k]) << k;
    }
    EXPECT_EQ(out[2 * (centre + k)], want) << k;
    EXPECT_EQ(out[2 * (centre - k)], want) << k;
    EXPECT_EQ(out[2 * (centre + k) + 1], -want) << k;
  }
  for (int n = 0; n < 600; ++n)
    if (std::abs(n - centre) > 30) {
      ASSERT_EQ(out[2 * n], 0) << n;
    }
}

// A constant stays constant, and a 1 kHz tone keeps its frequency and its
// amplitude, at every output rate.
TEST(RateConverter, ConstantsAndTonesKeepTheirShapeAtEveryRate) {
  for (uint32_t rate : RATES) {
    SCOPED_TRACE(rate);
    signal = [](uint64_t) { return 12000.0; };
    // After the ring's silence and the filter's rise.
    const uint32_t settled = 2 * 2000 * rate / CHIP_RATE;
    std::vector<int32_t> out = convert(2000, rate, settled + 4000);
    for (uint32_t n = settled; n < settled + 4000; ++n) ASSERT_NEAR(out[2 * n], 12000, 1) << n;
    signal = [](uint64_t n) { return 20000.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / CHIP_RATE); };
    out = convert(2000, rate, 3 * rate);
    std::vector<int32_t> left(out.size() / 2);
    for (size_t n = 0; n < left.size(); ++n) left[n] = out[2 * n];
    EXPECT_NEAR(rising_crossing_frequency(left.data(), settled, left.size(), 1, rate), 1000.0 * 166400 / 3 / 55466,
                10.0);
    int32_t peak = *std::max_element(left.begin() + settled, left.end());
    EXPECT_NEAR(peak, 20000, 200);
  }
}

// A steady tone above the pass band at the chip rate: almost nothing of it
// reaches a 44,100 Hz output.
TEST(RateConverter, StopBandAt44100) {
  signal = [](uint64_t n) { return 30000.0 * std::sin(2 * M_PI * 25000.0 * static_cast<double>(n) / CHIP_RATE); };
  std::vector<int32_t> out = convert(4000, 44100, 20000);
  for (size_t n = 2 * 8000; n < out.size(); ++n) ASSERT_LE(std::abs(out[n]), 2) << n / 2;
}

TEST(RateConverter, FillStopsShortOfAFullRing) {
  signal = [](uint64_t) { return 1.0; };
  source_frame = 0;
  RateConverter c;
  ASSERT_TRUE(rsmp_open(c, source, 100, CHIP_RATE, CHIP_RATE));
  EXPECT_EQ(rsmp_fill(c, 1000), 100u - 39 - 1);
  EXPECT_EQ(source_frame, 60u);
  EXPECT_EQ(rsmp_available(c), 99u);
  EXPECT_EQ(rsmp_fill(c, 1000), 0u);
  EXPECT_EQ(source_frame, 60u);
}

TEST(RateConverter, OpensOnlyWithRoomForItsWindow) {
  for (uint32_t capacity : {0u, 1u, 61u}) {
    RateConverter c;
    EXPECT_FALSE(rsmp_open(c, source, capacity, CHIP_RATE, 44100)) << capacity;
    int32_t out[2] = {7, 7};
    EXPECT_EQ(rsmp_fill(c, 10), 0u);
    EXPECT_EQ(rsmp_read(c, out, 1), 0u);
  }
  RateConverter c;
  EXPECT_TRUE(rsmp_open(c, source, 62, CHIP_RATE, 44100));
}

// The ring holds 32 bits, the output only 16.
TEST(RateConverter, ClipsToSixteenBits) {
  signal = [](uint64_t) { return 40000.0; };
  std::vector<int32_t> out = convert(500, 44100, 1500);
  EXPECT_EQ(out[2 * 1400], 32767);
  EXPECT_EQ(out[2 * 1400 + 1], -32768);
}

}  // namespace
}  // namespace rsmp_converter_test
