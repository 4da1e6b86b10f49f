// Waits for what a test needs, not for a fixed time.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "work_meter.h"

using WaitDeadline = std::chrono::steady_clock::time_point;

// Waits for holds(), sleeping between looks in wake(deadline), which returns
// once what holds() looks at may have changed (a FileWatch, a ChangeSignal)
// or the deadline has come. The limit only ends a hung run, and counts as the
// test runner does: each time LIMIT seconds pass with no wake, the wait fails
// unless the work waited on (this process's other threads and the programs
// it started) goes on, having used some CPU time and less than LIMIT seconds
// of it; a program that is merely slow on a busy machine is waited for. Only
// a wake before its deadline leads to a look, so that a wake that never
// comes fails the wait even where what it waits for comes by itself
// meanwhile.
template <class Holds, class Wake>
bool wait_until(Holds&& holds, Wake&& wake, std::chrono::seconds limit = std::chrono::seconds(120)) {
  if (holds()) return true;
  if (limit.count() <= 0) return false;
  HangWatch watch(WorkMeter::of_this_process(), limit);
  for (;;) {
    WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      wake(deadline);
      if (std::chrono::steady_clock::now() >= deadline) break;
      if (holds()) return true;
    }
    if (!watch.hung().empty()) return false;
  }
}

// What no event of the test's own tells of (an X server's windows, a count
// the program keeps behind its own lock) is looked at every `pace`; the
// limit counts as above.
template <class Holds>
bool wait_until(Holds&& holds, std::chrono::seconds limit, std::chrono::milliseconds pace) {
  if (holds()) return true;
  if (limit.count() <= 0) return false;
  HangWatch watch(WorkMeter::of_this_process(), limit);
  WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + pace));
    if (std::chrono::steady_clock::now() < deadline) continue;
    if (!watch.hung().empty()) return false;
    deadline = std::chrono::steady_clock::now() + limit;
  }
  return true;
}
