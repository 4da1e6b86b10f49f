// Report list-view columns as wide as their headings: the heading's length in
// characters, plus extra characters, times the average character width.
#pragma once

#include <string>
#include <utility>

constexpr int UI_LIST_CHAR_WIDTH = 7;  // average width of the lists' font

std::pair<std::string, int> ui_list_column(const std::string& heading, int extra_chars);
