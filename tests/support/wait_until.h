// Waits for what a test needs, not for a fixed time.
#pragma once

#include <chrono>
#include <thread>

// Looks at holds() every `pace` until it is true (a look that costs more
// than a read of memory takes a slower pace). The limit only ends a hung
// run: false once it has passed with holds() still false.
template <class Holds>
bool wait_until(Holds&& holds, std::chrono::seconds limit = std::chrono::seconds(120),
                std::chrono::milliseconds pace = std::chrono::milliseconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pace);
  }
  return true;
}
