#include "sound/filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/settings.h"
#include "machine/settings.h"

namespace filter_test {
namespace {

constexpr double X_4K = 4000.0 / 44100.0;

class FilterTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    settings.FilterEnable = 1;
    settings.FilterCutOffFreq = 1;  // 4 kHz
    settings.FilterOrder = 1;       // 21 taps
    settings.FilterWindowFunc = 0;
  }
  void TearDown() override { filter_free(); }
  // Frames of (left, right) through the filter; the left outputs.
  static std::vector<int32_t> run(const std::vector<int32_t>& left) {
    std::vector<int32_t> block;
    for (int32_t v : left) {
      block.push_back(v);
      block.push_back(v);
    }
    filter_apply(block.data(), static_cast<int>(block.size()));
    std::vector<int32_t> out;
    for (size_t i = 0; i < block.size(); i += 2) {
      EXPECT_EQ(block[i + 1], block[i]) << i;  // the right side has its own, equal, filter
      out.push_back(block[i]);
    }
    return out;
  }
  static int64_t coefficient_sum(const FirCoefficients& k) {
    int64_t sum = k.c[0];
    for (int j = 1; j <= k.taps / 2; ++j) sum += 2 * k.c[j];
    return sum;
  }
};

TEST_F(FilterTest, RectangularWindowGivesTheGoldenCoefficients) {
  FirCoefficients k = filter_design(X_4K, 21, FIR_RECTANGULAR);
  const int32_t golden[] = {6560, 6210, 5229, 3800, 2184, 662, -525, -1232, -1421, -1168, -634};
  EXPECT_EQ(k.taps, 21);
  for (int j = 0; j <= 10; ++j) EXPECT_EQ(k.c[j], golden[j]) << j;
}

TEST_F(FilterTest, WindowsEndingInZeroAreTrimmed) {
  const int taps[] = {21, 19, 19, 21, 21};
  for (int w = FIR_RECTANGULAR; w <= FIR_BLACKMAN; ++w) EXPECT_EQ(filter_design(X_4K, 21, w).taps, taps[w]) << w;
}

// An impulse shows the coefficients from the oldest tap to the newest.
TEST_F(FilterTest, AnImpulseComesOutAsTheCoefficients) {
  ASSERT_FALSE(filter_init(44100));
  std::vector<int32_t> in(21, 0);
  in[0] = 32768;
  std::vector<int32_t> out = run(in);
  FirCoefficients k = filter_design(X_4K, 21, FIR_RECTANGULAR);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(out[i], k.c[i < 10 ? 10 - i : i - 10]) << i;
}

// A steady input v comes out as v times the sum of the integer
// coefficients / 32768, also for a mix far louder than 16 bits.
TEST_F(FilterTest, DirectCurrentIsScaledByTheCoefficientSum) {
  for (int32_t v : {10000, -3000000, 5000000}) {
    SCOPED_TRACE(v);
    for (int w = FIR_RECTANGULAR; w <= FIR_BLACKMAN; ++w) {
      settings.FilterWindowFunc = w;
      filter_free();
      filter_init(44100);
      std::vector<int32_t> out = run(std::vector<int32_t>(40, v));
      int64_t sum = coefficient_sum(filter_design(X_4K, 21, w));
      EXPECT_EQ(out.back(), static_cast<int32_t>(v * sum >> 15)) << w;
    }
  }
}

TEST_F(FilterTest, AnUpdateEmptiesTheDelayLinesAndRedesignsAfterAChange) {
  filter_init(0);  // 0 reads as 44100
  run(std::vector<int32_t>(30, 20000));
  filter_update();
  EXPECT_EQ(run({0}).back(), 0);
  run(std::vector<int32_t>(30, 20000));
  settings.FilterWindowFunc = FIR_HANNING;
  filter_update();
  std::vector<int32_t> in(19, 0);
  in[0] = 32768;
  std::vector<int32_t> out = run(in);
  FirCoefficients k = filter_design(X_4K, 21, FIR_HANNING);
  ASSERT_EQ(k.taps, 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(out[i], k.c[i < 9 ? 9 - i : i - 9]) << i;
  // Switched off at the following change: nothing is filtered.
  settings.FilterEnable = 0;
  settings.FilterOrder = 0;
  filter_update();
  EXPECT_EQ(run({1234}).back(), 1234);
}

}  // namespace
}  // namespace filter_test
