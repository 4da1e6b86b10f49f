// Decimal text and StringBuffer, through the test program's own copy of the
// add-on framework, its blocks from the stand-in host's allocator.
#include <gtest/gtest.h>

#include <string>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/framework/string_buffer.h"
#include "tests/hosts/pilvox/pilvox_host.h"

// What an add-on defines for itself.
const DecimalStyle addon_decimal_style = {true, true};
void addon_push_classes() {}

namespace addon_text_test {
namespace {

// The first member turns on commas in written numbers, the second lets reading pass over them.
constexpr DecimalStyle GROUPED = {true, true};
constexpr DecimalStyle PLAIN = {false, true};
constexpr DecimalStyle STOPS_AT_COMMA = {false, false};

// Negative values go to the signed routine and 0 to 4294967295 to the unsigned one. Anything
// larger would be cut to 32 bits, so cases must stay between INT32_MIN and UINT32_MAX. Both
// routines return the end of the text, and the string is built from that range without needing a
// closing zero.
std::string format(int64_t value, const DecimalStyle& style) {
  char text[32];
  char* end = value < 0 || value > 0xFFFFFFFFll
                  ? addon_format_decimal(text, static_cast<int32_t>(value), style)
                  : addon_format_unsigned(text, static_cast<uint32_t>(value), style);
  return std::string(text, end);
}

TEST(AddonText, FormatsWithAndWithoutCommas) {
  struct Case {
    int64_t value;
    const char* grouped;
    const char* plain;
  };
  // The pairs around 1000 and 1000000 test where a comma starts to appear, and 1005 tests that
  // zeros inside a group are kept: without padding it would read "1,5".
  const Case cases[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1000, "1,000", "1000"},
      {1005, "1,005", "1005"},
      {999999, "999,999", "999999"},
      {1000000, "1,000,000", "1000000"},
      {1234567, "1,234,567", "1234567"},
      {1000000000, "1,000,000,000", "1000000000"},
      {4294967295ll, "4,294,967,295", "4294967295"},
      {-1234, "-1,234", "-1234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.value, GROUPED), c.grouped);
    EXPECT_EQ(format(c.value, PLAIN), c.plain);
  }
  char text[16];
  // INT32_MIN has no positive counterpart in 32 bits, so it is the value that a plain negation
  // would get wrong. Its 14 characters fit the 16 of the buffer.
  EXPECT_EQ(std::string(text, addon_format_decimal(text, INT32_MIN, GROUPED)), "-2,147,483,648");
}

TEST(AddonText, ParsesDigitsSkippingCommasOrStoppingAtThem) {
  const char* text = "1,024k";
  // Starts at 99 to show that parsing sets the value and does not add to what was there.
  uint64_t value = 99;
  // The returned pointer is the first character not taken: the "k" at index 5 when commas are
  // skipped, the comma at index 1 when they are not.
  EXPECT_EQ(addon_parse_decimal(text, &value, GROUPED), text + 5);
  EXPECT_EQ(value, 1024u);
  EXPECT_EQ(addon_parse_decimal(text, &value, STOPS_AT_COMMA), text + 1);
  EXPECT_EQ(value, 1u);
  const char* letter = "x1";
  // With no leading digit nothing is taken, and the value is still written, as 0.
  EXPECT_EQ(addon_parse_decimal(letter, &value, GROUPED), letter);
  EXPECT_EQ(value, 0u);
}

// Every add-on by the style it is built with: plvxx21 alone stops at the
// comma; plvxx21 and plvprn write no commas.
TEST(AddonText, EachAddonReadsAndWritesByItsOwnRule) {
  struct Case {
    const char* addon;
    const DecimalStyle& style;
    uint64_t read;
    const char* written;
  };
  const Case cases[] = {
      {"plvxx21", PLVXX21_DECIMAL_STYLE, 1, "1234567"},
      {"plvcom2", PLVCOM2_DECIMAL_STYLE, 1024, "1,234,567"},
      {"plvcom2a", PLVCOM2A_DECIMAL_STYLE, 1024, "1,234,567"},
      {"plvprn", PLVPRN_DECIMAL_STYLE, 1024, "1234567"},
      {"plvmidi2", PLVMIDI2_DECIMAL_STYLE, 1024, "1,234,567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addon);
    uint64_t value = 0;
    addon_parse_decimal("1,024k", &value, c.style);
    EXPECT_EQ(value, c.read);
    EXPECT_EQ(format(1234567, c.style), c.written);
  }
}

// The allocator is set for the whole framework copy, so each test puts it in place and takes it
// out again. The buffers are locals of the test body and so give back their blocks before TearDown
// removes the allocator.
class StringBufferTest : public testing::Test {
 protected:
  void SetUp() override { addon_set_allocator(pilvox_allocator()); }
  void TearDown() override { addon_set_allocator(HostAllocator{nullptr, nullptr}); }
};

TEST_F(StringBufferTest, BlocksComeFromTheHostAndGoBack) {
  // The tests compare with these counts and not with fixed numbers, so blocks from elsewhere do
  // not matter.
  AllocatorCounts before = pilvox_allocator_counts();
  {
    StringBuffer text;
    EXPECT_TRUE(text.is_shared_empty());
    // The shared empty block shows a negative capacity. No buffer owns it, so clear and release
    // must neither change it nor hand it to the allocator.
    EXPECT_LT(text.capacity(), 0);
    text.clear();  // the shared one stays as it is
    text.release();
    EXPECT_TRUE(text.is_shared_empty());
    EXPECT_EQ(pilvox_allocator_counts().total, before.total);
    text.append("abc", 3);
    EXPECT_FALSE(text.is_shared_empty());
    // The characters start 8 bytes into the block, so the address the allocator knows lies that
    // far in front of c_str().
    EXPECT_TRUE(pilvox_allocator_owns(text.c_str() - 8));
    EXPECT_EQ(pilvox_allocator_counts().live, before.live + 1);
    text.append("defgh", 5);
    EXPECT_STREQ(text.c_str(), "abcdefgh");
    EXPECT_EQ(text.length(), 8);
    // Still one block after growing: if a larger one was needed, the old one has gone back.
    EXPECT_EQ(pilvox_allocator_counts().live, before.live + 1);
    text.append("x", 0);
    text.append("x", -3);
    EXPECT_EQ(text.length(), 8);
    // A null text leaves the contents alone, while an empty buffer takes a call to clear.
    text.assign(nullptr);
    EXPECT_STREQ(text.c_str(), "abcdefgh");
    text.assign("hi");
    EXPECT_STREQ(text.c_str(), "hi");
    text.clear();
    EXPECT_EQ(text.length(), 0);
    EXPECT_STREQ(text.c_str(), "");
  }
  EXPECT_EQ(pilvox_allocator_counts().live, before.live);
  // A new buffer is empty again, which shows that the writes above never reached the shared block.
  StringBuffer other;
  EXPECT_TRUE(other.is_shared_empty());
  EXPECT_EQ(other.length(), 0);
}

TEST_F(StringBufferTest, ReserveGrowsOnlyWhenNeeded) {
  StringBuffer text;
  text.assign("abcd");
  // The second number is spare room, added only when the block has to grow: 20 + 5 gives 25. The
  // closing zero sits at index 25, outside the capacity.
  text.reserve(20, 5);
  EXPECT_EQ(text.capacity(), 25);
  EXPECT_STREQ(text.c_str(), "abcd");
  EXPECT_EQ(text.data()[25], 0);
  const char* before = text.c_str();
  int total = pilvox_allocator_counts().total;
  // 10 already fits in 25, so there is no new block, the address stays the same and the spare 100
  // is ignored.
  text.reserve(10, 100);
  EXPECT_EQ(text.c_str(), before);
  EXPECT_EQ(pilvox_allocator_counts().total, total);
  // Lengthens the text by 3, from 4 to 7, and moves the closing zero to index 7.
  text.extend(3);
  EXPECT_EQ(text.length(), 7);
  EXPECT_EQ(text.data()[7], 0);
}

}  // namespace
}  // namespace addon_text_test
