// The keyboard's tick delay under key events arriving on another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/whw/key_setting/key_direct_fixture.h"

namespace key_tick_test {
namespace {

constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_A = 0x41;
constexpr uint32_t LPARAM_SHIFT_UP = 0xC02A0001;
constexpr uint32_t LPARAM_A_DOWN = 0x001E0001;
constexpr uint32_t LPARAM_A_UP = 0xC01E0001;
constexpr uint32_t SHIFT_FIX_MAX = 5;

// The host window's thread sets the delay (a SHIFT release) and clears it
// (every key) while the emulation thread's ticks take it down: in 100,000
// ticks it never leaves 0..5, as a check-then-decrement would when the
// clear falls between the two.
TEST_F(KeyDirectTest, TickDelayNeverWrapsUnderConcurrentHooks) {
  kvr_host_reset();
  std::atomic<bool> stop{false};
  std::thread hooks([&] {
    while (!stop.load()) {
      kvr_host_key(false, VK_SHIFT, LPARAM_SHIFT_UP);
      kvr_host_key(true, VK_A, LPARAM_A_DOWN);
      kvr_host_key(false, VK_A, LPARAM_A_UP);
    }
  });
  uint32_t highest = 0;
  for (int i = 0; i < 100000; ++i) {
    kvr_host_tick(1);
    highest = std::max(highest, key.tick_delay.load());
  }
  stop.store(true);
  hooks.join();
  // The events left in the ring go out, so the next test starts empty.
  for (int i = 0; i < 1000 && key.read_index.load() != key.write_index.load(); ++i) kvr_host_tick(1);
  EXPECT_EQ(key.read_index.load(), key.write_index.load());
  kvr_host_stop();
  EXPECT_LE(highest, SHIFT_FIX_MAX);
}

}  // namespace
}  // namespace key_tick_test
