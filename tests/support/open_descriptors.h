// The process's open file descriptors, for tests that nothing is left open.
#pragma once

#include <filesystem>

inline int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}
