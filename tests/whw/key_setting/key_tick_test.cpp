// The keyboard's tick delay under key events arriving on another thread.
#include <gtest/gtest.h>

#include "tests/whw/key_setting/key_direct_fixture.h"

namespace key_tick_test {
namespace {

constexpr uint32_t VK_A = 0x41;
constexpr uint32_t LPARAM_SHIFT_UP = 0xC02A0001;
constexpr uint32_t LPARAM_A_DOWN = 0x001E0001;
constexpr uint8_t CODE_SHIFT = 0x70;

// A SHIFT release holds the following ticks back; any key clears that
// hold. The host window's thread clears it just after a tick has read it
// and before the tick takes it down: the take-down then leaves the clear
// alone (a check-then-decrement would make it 2 again, or wrap a 0), and
// the tick goes on to deliver the SHIFT release at once.
TEST_F(KeyDirectTest, AClearBetweenTheTicksReadAndItsTakeDownStands) {
  kvr_host_reset();
  kvr_host_key(false, VK_SHIFT, LPARAM_SHIFT_UP);
  ASSERT_EQ(key.tick_delay.load(), 3u);
  const uint32_t first = key.read_index.load();
  static int clears;
  clears = 0;
  key.tick_delay_read = [] {
    if (clears++ == 0) kvr_host_key(true, VK_A, LPARAM_A_DOWN);  // the window's thread, here
  };
  kvr_host_tick(1);
  key.tick_delay_read = nullptr;
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(key.tick_delay.load(), 0u);
  EXPECT_EQ(key.read_index.load(), first + 1);
  EXPECT_EQ(key.rx_data, CODE_SHIFT | CODE_RELEASE);
  // The A follows on the next tick, and the ring is empty.
  kvr_host_tick(1);
  EXPECT_EQ(key.rx_data & CODE_RELEASE, 0);
  EXPECT_EQ(key.read_index.load(), key.write_index.load());
  kvr_host_stop();
}

}  // namespace
}  // namespace key_tick_test
