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

#include "support/change_signal.h"
#include "support/test_progress.h"
#include "support/thread_state.h"

// Runs act on this thread (the program's own calls back to it, such as a
// box, are served as they always are) while a watcher looks at it every
// 50 ms. Once the thread has slept in the kernel at every look through the
// limit, the act is blocked: the watcher lets it go with a writer that
// opens each FIFO below `fifos` and closes it at once, and the test fails,
// naming `what`. A thread at work, however slowly on a busy machine, is
// never taken as blocked. Whether the act ended without being let go.
inline bool ends_in_time(const std::string& what, const std::function<void()>& act,
                         const std::filesystem::path& fifos, std::chrono::seconds limit = std::chrono::seconds(10),
                         std::source_location where = std::source_location::current()) {
  constexpr auto PACE = std::chrono::milliseconds(50);
  const long actor = this_thread_kernel_id();
  std::atomic<bool> ended{false}, blocked{false};
  ChangeSignal end;
  auto let_go = [&] {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(fifos, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      int fd = it->is_fifo(error) ? open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      if (fd >= 0) close(fd);
    }
  };
  std::thread watcher([&] {
    auto awake_at = std::chrono::steady_clock::now();
    while (!ended) {
      if (!thread_is_asleep(actor)) {
        awake_at = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - awake_at >= limit) {
        blocked = true;
        let_go();
      }
      end(std::chrono::steady_clock::now() + PACE);
    }
  });
  {
    // The runner gives the act its limit before it judges the test.
    TestWait wait(limit, where, what);
    act();
  }
  ended = true;
  end.notify();
  watcher.join();
  if (blocked) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << what << " was blocked: its thread slept through " << limit.count() << " s, until a writer let it go";
  }
  return !blocked;
}
