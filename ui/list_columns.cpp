/*
 * Measures a heading by its UTF-8 characters, not bytes: "CODE" plus 2 gives 42.
 */
#include "ui/list_columns.h"

std::pair<std::string, int> ui_list_column(const std::string& heading, int extra_chars) {
  int chars = 0;
  for (unsigned char c : heading) {
    if ((c & 0xC0) != 0x80) ++chars;  // a UTF-8 sequence's first byte
  }
  return {heading, (chars + extra_chars) * UI_LIST_CHAR_WIDTH};
}
