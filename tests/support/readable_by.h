// Sleeps until a descriptor has something to read, or a deadline.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>

// Whether fd became readable before the deadline.
inline bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // A long wait is taken in slices that poll's int of milliseconds holds.
    if (poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000))) > 0) return true;
  }
}
