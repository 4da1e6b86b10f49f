// Sleeps until a descriptor has something to read, or a deadline.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Whether one of the descriptors became readable before the deadline; their
// revents tell which.
inline bool any_readable_by(std::vector<pollfd>& fds, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A long wait is taken in slices that poll's int of milliseconds holds.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 60000))) > 0) return true;
  }
}

// Whether fd became readable before the deadline.
inline bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> one = {{fd, POLLIN, 0}};
  return any_readable_by(one, deadline);
}
