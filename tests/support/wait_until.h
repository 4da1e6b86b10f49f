// Waits for what a test needs, not for a fixed time.
#pragma once

#include <chrono>
#include <thread>

// Looks at holds() every few milliseconds until it is true. The limit only
// ends a hung run: false once it has passed with holds() still false.
template <class Holds>
bool wait_until(Holds&& holds, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
