// A wake for waits on what a thread of the test changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The changing thread calls notify() after each change; a wait_until given
// the signal looks again after each one. A change between a look and the
// sleep is not lost: the sleep then ends at once. One waiter at a time.
class ChangeSignal {
 public:
  void notify() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++changes_;
    }
    cv_.notify_all();
  }

  void operator()(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return changes_ != seen_; });
    seen_ = changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t changes_ = 0;
  uint64_t seen_ = 0;
};
