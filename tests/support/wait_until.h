// Waits for what a test needs, not for a fixed time.
#pragma once

#include <algorithm>
#include <chrono>
#include <source_location>
#include <string>
#include <thread>

#include "support/test_progress.h"

using WaitDeadline = std::chrono::steady_clock::time_point;

namespace wait_until_detail {

// What a wake tells of itself (a FileWatch names its file), else nothing.
template <class Wake>
std::string what_wakes(const Wake& wake) {
  if constexpr (requires { wake.what(); }) {
    return wake.what();
  } else {
    return "";
  }
}

}  // namespace wait_until_detail

// Waits for holds(), sleeping between looks in wake(deadline), which returns
// once what holds() looks at may have changed (a FileWatch, a ChangeSignal)
// or the deadline has come. The limit is wall time from the wait's start,
// sized for the slowest machine the tests run on: nothing a waited-on
// program does while it idles (its CPU time, its frames, its title) moves
// it. A wait that gives up says on the test's output where it waited, for
// what and how long. Only a wake before its deadline leads to a look, so
// that a wake that never comes fails the wait even where what it waits for
// comes by itself meanwhile.
template <class Holds, class Wake>
bool wait_until(Holds&& holds, Wake&& wake, std::chrono::seconds limit = std::chrono::seconds(120),
                std::source_location where = std::source_location::current()) {
  if (holds()) return true;
  if (limit.count() <= 0) return false;
  TestWait wait(limit, where, wait_until_detail::what_wakes(wake));
  WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    wake(deadline);
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (holds()) return true;
  }
  wait.gave_up();
  return false;
}

// What no event of the test's own tells of (an X server's windows, a count
// the program keeps behind its own lock) is looked at every `pace`; the
// limit counts as above.
template <class Holds>
bool wait_until(Holds&& holds, std::chrono::seconds limit, std::chrono::milliseconds pace,
                std::source_location where = std::source_location::current()) {
  if (holds()) return true;
  if (limit.count() <= 0) return false;
  TestWait wait(limit, where, "a look every " + std::to_string(pace.count()) + " ms");
  WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      wait.gave_up();
      return false;
    }
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + pace));
  }
  return true;
}
