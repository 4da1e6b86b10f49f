/*
 * Checks that the conversions between block numbers and minute, second, frame triples, and between
 * integers and packed decimal bytes, agree in both directions at the edges of their ranges.
 */
#include "platform/msf.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace msf_test {
namespace {

TEST(Msf, BcdBytesCarryTwoDecimalDigits) {
  struct Case {
    int value;
    uint8_t bcd;
  };
  const Case cases[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {59, 0x59}, {74, 0x74}, {99, 0x99}};
  for (const Case& c : cases) {
    EXPECT_EQ(to_bcd(c.value), c.bcd) << c.value;
    EXPECT_EQ(from_bcd(c.bcd), c.value) << c.value;
  }
}

TEST(Msf, BlockZeroLiesBehindTheTwoSecondPregap) {
  struct Case {
    int32_t lba;
    uint8_t msf[3];
  };
  // A second has 75 frames: block 4350 plus 150 is 4500 frames, or 60 seconds, hence 1:0:0.
  const Case cases[] = {
      {-150, {0, 0, 0}}, {-1, {0, 1, 74}}, {0, {0, 2, 0}}, {75, {0, 3, 0}}, {4350, {1, 0, 0}}, {449849, {99, 59, 74}},
  };
  for (const Case& c : cases) {
    // Preset to a value no case expects, so a field left unwritten fails.
    uint8_t msf[3] = {0xEE, 0xEE, 0xEE};
    lba_to_msf(c.lba, msf);
    EXPECT_EQ(msf[0], c.msf[0]) << c.lba;
    EXPECT_EQ(msf[1], c.msf[1]) << c.lba;
    EXPECT_EQ(msf[2], c.msf[2]) << c.lba;
    EXPECT_EQ(msf_to_lba(c.msf[0], c.msf[1], c.msf[2]), c.lba);
    EXPECT_EQ(msf_to_frames(c.msf[0], c.msf[1], c.msf[2]), c.lba + 150);
  }
}

}  // namespace
}  // namespace msf_test
