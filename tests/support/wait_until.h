// Waits for what a test needs, not for a fixed time.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

using WaitDeadline = std::chrono::steady_clock::time_point;

// Looks at holds() until it is true, sleeping between looks in wake(deadline),
// which returns once what holds() looks at may have changed (a FileWatch, a
// ChangeSignal) or the deadline has come. The limit only ends a hung run:
// false once it has passed, so that a wake that never comes fails the wait
// even where what it waits for comes by itself meanwhile.
template <class Holds, class Wake>
bool wait_until(Holds&& holds, Wake&& wake, std::chrono::seconds limit = std::chrono::seconds(120)) {
  WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    wake(deadline);
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

// What no event of the test's own tells of (an X server's windows, a count
// the program keeps behind its own lock) is looked at every `pace`.
template <class Holds>
bool wait_until(Holds&& holds, std::chrono::seconds limit, std::chrono::milliseconds pace) {
  auto sleep = [pace](WaitDeadline deadline) {
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + pace));
  };
  return wait_until(holds, sleep, limit);
}
