/*
 * Converts between typed text and integers that count decimal units, so 100 with two decimals is
 * 1.00. ui_number_box_take makes the round trip: it parses the box, stores a number in range and
 * rewrites the box in normal form, or else reports the range and puts the old value back.
 */
#include "ui/number_box.h"

#include <cstdint>

#include "app/app.h"
#include "platform/gui_dialog.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Past this many digits a number is out of every box's range.
constexpr int64_t HUGE_VALUE = INT64_C(1) << 40;

}  // namespace

TypedNumber ui_typed_number(const std::string& text, int decimals, int low, int high, int* value) {
  size_t at = 0, end = text.size();
  while (at < end && blank(text[at])) ++at;
  while (end > at && blank(text[end - 1])) --end;
  bool negative = at < end && text[at] == '-';
  if (at < end && (text[at] == '-' || text[at] == '+')) ++at;
  int64_t number = 0;
  int whole_digits = 0;
  // The number stops growing past HUGE_VALUE, beyond any int limit, but the digits are still read
  // so that junk behind them is found.
  for (; at < end && digit(text[at]); ++at, ++whole_digits)
    if (number < HUGE_VALUE) number = number * 10 + (text[at] - '0');
  int fraction_digits = 0;
  if (at < end && text[at] == '.' && decimals > 0) {
    // Digits beyond the allowed decimals stay unread and make the text NOT_A_NUMBER; nothing is
    // rounded.
    for (++at; at < end && digit(text[at]) && fraction_digits < decimals; ++at, ++fraction_digits)
      number = number * 10 + (text[at] - '0');
  }
  // With decimals allowed, "5." and ".5" pass, while a lone sign or point does not.
  if (at != end || whole_digits + fraction_digits == 0) return TypedNumber::NOT_A_NUMBER;
  // Scales up for the digits not typed: "7" with two decimals becomes 700.
  for (; fraction_digits < decimals; ++fraction_digits) number *= 10;
  if (negative) number = -number;
  // Compared in 64 bits, before the cast could cut the number.
  if (number < low || number > high) return TypedNumber::OUT_OF_RANGE;
  *value = static_cast<int>(number);
  return TypedNumber::IN_RANGE;
}

std::string ui_number_text(int value, int decimals) {
  if (decimals <= 0) return std::to_string(value);
  int unit = 1;
  for (int d = 0; d < decimals; ++d) unit *= 10;
  // The sign is kept apart because -5 / 100 is 0: with two decimals, -5 must read -0.05.
  int magnitude = value < 0 ? -value : value;
  std::string fraction = std::to_string(magnitude % unit);
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  return (value < 0 ? "-" : "") + std::to_string(magnitude / unit) + "." + fraction;
}

void ui_number_refused(int low, int high, int decimals) {
  std::string from = ui_number_text(low, decimals), to = ui_number_text(high, decimals);
  app_error_box(app_ui_english ? "Type a number from " + from + " to " + to + "."
                               : from + "から" + to + "までの数値を入力してください。");
}

bool ui_number_box_take(WindowHandle dialog, int edit, int decimals, int low, int high, int* value) {
  // Parsed into a local, so *value still holds the old number for the refusal below.
  int typed = 0;
  if (ui_typed_number(gui_dlg_text(dialog, edit), decimals, low, high, &typed) == TypedNumber::IN_RANGE) {
    *value = typed;
    gui_dlg_set_text(dialog, edit, ui_number_text(typed, decimals));
    return true;
  }
  ui_number_refused(low, high, decimals);
  gui_dlg_set_text(dialog, edit, ui_number_text(*value, decimals));
  return false;
}
