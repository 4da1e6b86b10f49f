/*
 * Turns integers into decimal text and back, with or without commas between groups of three
 * digits. Formatting splits the value at millions and thousands and hands the advancing out
 * pointer from helper to helper. The caller provides the room, at most 14 characters, as for
 * -2,147,483,648.
 */
#include "plugins/pdx/framework/decimal_text.h"

namespace {

constexpr uint32_t THOUSAND = 1000;
constexpr uint32_t MILLION = 1000000;

char* plain(char* out, uint32_t value) {
  // Ten digits hold the largest value, 4294967295. They come lowest first and are copied in
  // reverse; the do loop gives 0 its one digit.
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (count) *out++ = digits[--count];
  return out;
}

char* padded3(char* out, uint32_t value) {
  out[0] = static_cast<char>('0' + value / 100);
  out[1] = static_cast<char>('0' + value / 10 % 10);
  out[2] = static_cast<char>('0' + value % 10);
  return out + 3;
}

char* group(char* out, uint32_t value, bool commas) {
  if (commas) *out++ = ',';
  return padded3(out, value);
}

// Below a million: plain, or thousands, a comma and three padded digits.
char* below_million(char* out, uint32_t value, bool commas) {
  if (value < THOUSAND) return plain(out, value);
  out = plain(out, value / THOUSAND);
  return group(out, value % THOUSAND, commas);
}

}  // namespace

char* addon_format_unsigned(char* out, uint32_t value, const DecimalStyle& style) {
  if (value < MILLION) return below_million(out, value, style.commas);
  // With commas, 4294967295 splits into 4294, written 4,294, and the rest 967295, written ,967 and
  // ,295.
  out = below_million(out, value / MILLION, style.commas);
  uint32_t rest = value % MILLION;
  out = group(out, rest / THOUSAND, style.commas);
  return group(out, rest % THOUSAND, style.commas);
}

char* addon_format_decimal(char* out, int32_t value, const DecimalStyle& style) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    // Negating as unsigned also works for -2147483648, which has no positive int32_t.
    magnitude = 0u - magnitude;
  }
  return addon_format_unsigned(out, magnitude, style);
}

const char* addon_parse_decimal(const char* text, uint64_t* value, const DecimalStyle& style) {
  // Text that starts with no digit gives 0.
  uint64_t result = 0;
  for (;; ++text) {
    if (*text >= '0' && *text <= '9')
      result = result * 10 + static_cast<uint64_t>(*text - '0');
    else if (!(*text == ',' && style.parse_skips_commas))
      break;
  }
  *value = result;
  return text;
}
