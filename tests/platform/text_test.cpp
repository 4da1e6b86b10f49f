#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace text_test {
namespace {

struct TextCase {
  const char* cp932;
  const char* utf8;
};

// Kana, kanji, the yen sign's byte (0x5C stays a backslash in CP932) and the
// NEC and IBM rows Windows adds to Shift JIS.
constexpr TextCase kCases[] = {
    {"ABC", "ABC"},
    {"\x83\x65\x83\x58\x83\x67", "テスト"},
    {"\x8E\x67\x97\x70\x82\xB5\x82\xC8\x82\xA2", "使用しない"},
    {"C:\\TOWNS", "C:\\TOWNS"},
    {"\xB1\xB2", "ｱｲ"},
    {"\x87\x40", "①"},
    {"\xFA\x40", "ⅰ"},
    {"\x81\x60", "～"},
};

TEST(Text, ConvertsBothWays) {
  for (const TextCase& c : kCases) {
    std::string utf8, cp932;
    ASSERT_TRUE(text_cp932_to_utf8(c.cp932, &utf8)) << c.utf8;
    EXPECT_EQ(utf8, c.utf8);
    ASSERT_TRUE(text_utf8_to_cp932(c.utf8, &cp932)) << c.utf8;
    EXPECT_EQ(cp932, c.cp932);
    EXPECT_EQ(text_cp932_to_utf8_lossy(c.cp932), c.utf8);
  }
}

TEST(Text, RefusesWhatTheOtherCodeCannotHold) {
  std::string out;
  EXPECT_FALSE(text_utf8_to_cp932("\xF0\x9F\x98\x80", &out));  // an emoji
  EXPECT_FALSE(text_utf8_to_cp932("\xC3", &out));              // a cut sequence
  EXPECT_FALSE(text_cp932_to_utf8("A\x82", &out));             // a lead byte alone
  EXPECT_FALSE(text_cp932_to_utf8("\xA0", &out));              // undefined byte
}

TEST(Text, LossyFormReplacesOnlyTheBadBytes) {
  EXPECT_EQ(text_cp932_to_utf8_lossy("A\xA0" "B\x82\xA0\x83"), "A\xEF\xBF\xBD" "Bあ\xEF\xBF\xBD");
  EXPECT_EQ(text_cp932_to_utf8_lossy(""), "");
}

}  // namespace
}  // namespace text_test
