// Decimal numbers as the pages show them: grouped by thousands with
// commas, or, in some add-ons, the same digits without commas.
#pragma once

#include <cstdint>

struct DecimalStyle {
  bool commas;              // 1234567 as 1,234,567
  bool parse_skips_commas;  // "1,024" reads as 1024, else as 1
};
// Each add-on defines its own, from its row here: plvxx21 and plvprn show
// no commas, and plvxx21 reads a number only up to a comma.
constexpr DecimalStyle PLVXX21_DECIMAL_STYLE = {false, false};
constexpr DecimalStyle PLVCOM2_DECIMAL_STYLE = {true, true};
constexpr DecimalStyle PLVCOM2A_DECIMAL_STYLE = {true, true};
constexpr DecimalStyle PLVPRN_DECIMAL_STYLE = {false, true};
constexpr DecimalStyle PLVMIDI2_DECIMAL_STYLE = {true, true};
extern const DecimalStyle addon_decimal_style;

// Write the digits at out and return the end; no terminating zero.
char* addon_format_unsigned(char* out, uint32_t value, const DecimalStyle& style = addon_decimal_style);
char* addon_format_decimal(char* out, int32_t value, const DecimalStyle& style = addon_decimal_style);
// Accumulates decimal digits into 64 bits and returns where it stopped.
const char* addon_parse_decimal(const char* text, uint64_t* value, const DecimalStyle& style = addon_decimal_style);
