// A test's act that could block for ever (an open of a FIFO waits for a
// writer), run with a limit of its own: the test fails within that limit,
// naming the act, instead of hanging until the runner ends it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <system_error>
#include <thread>

#include "support/thread_state.h"
#include "support/wait_until.h"

// Runs act on a thread of its own and waits for its end: true when it
// ended. It fails the test, naming `what`, once its thread has slept in the
// kernel through the whole limit (blocked; a thread at work, however slowly
// on a busy machine, is never taken as blocked), and is then let go by a
// writer that opens each FIFO below `fifos` and closes it at once.
inline bool ends_in_time(const std::string& what, const std::function<void()>& act,
                         const std::filesystem::path& fifos, std::chrono::seconds limit = std::chrono::seconds(10),
                         std::source_location where = std::source_location::current()) {
  std::atomic<bool> ended{false};
  std::atomic<long> id{0};
  std::thread actor([&] {
    id = this_thread_kernel_id();
    act();
    ended = true;
  });
  // A look every 50 ms: the act is blocked once every look through the
  // limit found its thread asleep. Only an act at work for minutes meets
  // the wait's own limit.
  constexpr auto PACE = std::chrono::milliseconds(50);
  auto awake_at = std::chrono::steady_clock::now();
  bool blocked = false;
  wait_until(
      [&] {
        if (ended) return true;
        long thread = id.load();
        if (thread == 0 || !thread_is_asleep(thread)) awake_at = std::chrono::steady_clock::now();
        blocked = std::chrono::steady_clock::now() - awake_at >= limit;
        return blocked;
      },
      std::chrono::seconds(300), PACE, where);
  bool in_time = ended;
  if (!in_time) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << what << (blocked ? " was still blocked after " + std::to_string(limit.count()) + " s asleep"
                            : std::string(" had not ended after 300 s"));
    auto let_go = [&] {
      std::error_code error;
      for (auto it = std::filesystem::recursive_directory_iterator(fifos, error);
           !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        int fd = it->is_fifo(error) ? open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (fd >= 0) close(fd);
      }
      return ended.load();
    };
    wait_until(let_go, std::chrono::seconds(10), PACE, where);
  }
  actor.join();
  return in_time;
}
