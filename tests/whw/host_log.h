// Reading the stand-in host's log in tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/hosts/kvr_wren/kvr_wren_host.h"

// The text of every log line of a kind, in order.
inline std::vector<std::string> log_of(const std::string& kind) {
  std::vector<std::string> texts;
  for (const std::string& line : kvr_host_log()) {
    size_t first = line.find('\t');
    size_t second = line.find('\t', first + 1);
    if (line.substr(0, first) == kind) texts.push_back(line.substr(second + 1));
  }
  return texts;
}

inline bool logged(const std::string& kind, const std::string& text) {
  auto texts = log_of(kind);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
