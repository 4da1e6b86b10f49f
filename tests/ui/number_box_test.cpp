// What a text typed into a number box says, with or without decimals, and
// how a box shows a value.
#include "ui/number_box.h"

#include <gtest/gtest.h>

#include <string>

namespace number_box_test {
namespace {

// Checks both directions between a number box's text and its integer value. With decimals the
// integer counts the smallest shown unit, so 1650 with two decimals is 16.50. Typed texts fall
// into three kinds: in range, a number out of range, or not a number at all; the second test goes
// from the value back to the text.
TEST(NumberBox, TypedTexts) {
  struct Case {
    const char* text;
    // The bounds are in the same scaled unit as the value: with two decimals, 400 and 20000 mean
    // 4.00 and 200.00, so 3.99 becomes 399 and is out of range.
    int decimals, low, high;
    TypedNumber kind;
    int value;
  };
  const Case cases[] = {
      {"16", 0, 1, 96, TypedNumber::IN_RANGE, 16},
      {" 16\t", 0, 1, 96, TypedNumber::IN_RANGE, 16},
      {"+7", 0, 1, 96, TypedNumber::IN_RANGE, 7},
      {"007", 0, 1, 96, TypedNumber::IN_RANGE, 7},
      {"96", 0, 1, 96, TypedNumber::IN_RANGE, 96},
      {"97", 0, 1, 96, TypedNumber::OUT_OF_RANGE, 0},
      {"0", 0, 1, 96, TypedNumber::OUT_OF_RANGE, 0},
      {"-3", 0, 1, 96, TypedNumber::OUT_OF_RANGE, 0},
      {"-3", 0, -5, 5, TypedNumber::IN_RANGE, -3},
      {"99999999999999999999999", 0, 1, 96, TypedNumber::OUT_OF_RANGE, 0},
      {"", 0, 1, 96, TypedNumber::NOT_A_NUMBER, 0},
      {"-", 0, 1, 96, TypedNumber::NOT_A_NUMBER, 0},
      {"abc", 0, 1, 96, TypedNumber::NOT_A_NUMBER, 0},
      {"16MB", 0, 1, 96, TypedNumber::NOT_A_NUMBER, 0},
      {"1 6", 0, 1, 96, TypedNumber::NOT_A_NUMBER, 0},
      {"1.5", 0, 1, 96, TypedNumber::NOT_A_NUMBER, 0},
      // The clock in MHz with two decimals, counted in hundredths.
      {"16.5", 2, 400, 20000, TypedNumber::IN_RANGE, 1650},
      {"16.05", 2, 400, 20000, TypedNumber::IN_RANGE, 1605},
      {"16", 2, 400, 20000, TypedNumber::IN_RANGE, 1600},
      {"16.", 2, 400, 20000, TypedNumber::IN_RANGE, 1600},
      {"200.00", 2, 400, 20000, TypedNumber::IN_RANGE, 20000},
      {"200.01", 2, 400, 20000, TypedNumber::OUT_OF_RANGE, 0},
      {"3.99", 2, 400, 20000, TypedNumber::OUT_OF_RANGE, 0},
      {"16.555", 2, 400, 20000, TypedNumber::NOT_A_NUMBER, 0},
      {".", 2, 400, 20000, TypedNumber::NOT_A_NUMBER, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0 for each case, so the 0 in the refused rows shows that no rejected number, such
    // as 97, comes out.
    int value = 0;
    EXPECT_EQ(ui_typed_number(c.text, c.decimals, c.low, c.high, &value), c.kind) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(NumberBox, ShownValues) {
  EXPECT_EQ(ui_number_text(16, 0), "16");
  EXPECT_EQ(ui_number_text(-3, 0), "-3");
  EXPECT_EQ(ui_number_text(1650, 2), "16.50");
  EXPECT_EQ(ui_number_text(1605, 2), "16.05");
  // The fraction is padded with zeros and a whole part is written even when it is 0.
  EXPECT_EQ(ui_number_text(5, 2), "0.05");
  EXPECT_EQ(ui_number_text(20000, 2), "200.00");
}

}  // namespace
}  // namespace number_box_test
