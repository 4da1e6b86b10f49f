// The ROMEO card's shared protocol on the headless PCI library's fake card
// and the virtual clock: each deliverable's own values (reset wait, queue
// capacity, full-queue rule) and the age of a queued write on the wrapping
// clock.
#include "platform/romeo_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/pci.h"
#include "support/pci_writes.h"

namespace romeo_card_test {
namespace {

constexpr uint32_t BASE = 0xFE000000;

std::vector<std::string> events;
void record_reset() { events.push_back("before reset"); }

class RomeoCardTest : public testing::Test {
 protected:
  void SetUp() override {
    host_use_virtual_clock(5000);
    pci_headless_reset();
    PciFakeCard fake;
    fake.device = 4;
    pci_headless_set_card(fake);
    ASSERT_TRUE(pci_library_load(""));
    events.clear();
  }
  void TearDown() override {
    pci_headless_reset();
    host_use_real_clock();
  }
};

TEST_F(RomeoCardTest, EachDeliverableResetsWithItsOwnWait) {
  for (uint32_t wait : {100u, 150u}) {
    SCOPED_TRACE(wait);
    RomeoCard card({wait, 4, RomeoQueueFull::Drop, nullptr, nullptr, record_reset});
    ASSERT_EQ(romeo_card_find(-1), 4 << 3);
    ASSERT_TRUE(romeo_card_open(card, 4 << 3));
    romeo_card_queue(card, 0, 0x30, 1);
    const size_t from = pci_headless_writes().size();
    const uint32_t t0 = host_time_ms();
    romeo_card_reset(card);
    EXPECT_EQ(events, std::vector<std::string>{"before reset"});
    EXPECT_EQ(pci_writes_since(from, t0, BASE),
              (std::vector<std::string>{"+0 11C 00", "+" + std::to_string(wait) + " 11C 80"}));
    EXPECT_EQ(host_time_ms() - t0, 2 * wait);
    EXPECT_EQ(romeo_card_queued(card), 0u);
    events.clear();
  }
}

// Three writes may wait; the fourth is dropped, or the oldest is performed
// to make room for it.
TEST_F(RomeoCardTest, AFullQueueDropsOrPerformsItsOldest) {
  struct Case {
    RomeoQueueFull rule;
    std::vector<std::string> at_once, later;
  };
  const Case cases[] = {
      {RomeoQueueFull::Drop, {}, {"+80 100 30", "+80 104 00", "+80 100 31", "+80 104 01", "+80 100 32", "+80 104 02"}},
      {RomeoQueueFull::PerformOldest,
       {"+0 100 30", "+0 104 00"},
       {"+80 100 31", "+80 104 01", "+80 100 32", "+80 104 02", "+80 108 33", "+80 10C 03"}},
  };
  for (const Case& c : cases) {
    RomeoCard card({100, 3, c.rule, nullptr, nullptr, nullptr});
    ASSERT_TRUE(romeo_card_open(card, 4 << 3));
    for (uint8_t i = 0; i < 3; ++i) romeo_card_queue(card, 0, 0x30 + i, i);
    const size_t from = pci_headless_writes().size();
    const uint32_t t0 = host_time_ms();
    romeo_card_queue(card, 1, 0x33, 3);
    EXPECT_EQ(pci_writes_since(from, t0, BASE), c.at_once);
    EXPECT_EQ(romeo_card_queued(card), 3u);
    host_advance_clock(80);
    romeo_card_flush(card, 80);
    std::vector<std::string> all = c.at_once;
    all.insert(all.end(), c.later.begin(), c.later.end());
    EXPECT_EQ(pci_writes_since(from, t0, BASE), all);
  }
}

// A write queued just before the millisecond clock wraps still waits its
// whole delay; a clock that went back sends at once.
TEST_F(RomeoCardTest, AgeCountsOnTheWrappingClock) {
  RomeoCard card({100, 8, RomeoQueueFull::Drop, nullptr, nullptr, nullptr});
  ASSERT_TRUE(romeo_card_open(card, 4 << 3));
  host_use_virtual_clock(0xFFFFFFF0);
  romeo_card_queue(card, 0, 0x30, 1);
  host_advance_clock(79);  // past the wrap
  romeo_card_flush(card, 80);
  EXPECT_EQ(romeo_card_queued(card), 1u);
  host_advance_clock(1);
  romeo_card_flush(card, 80);
  EXPECT_EQ(romeo_card_queued(card), 0u);
  romeo_card_queue(card, 0, 0x30, 1);
  host_use_virtual_clock(5000);
  romeo_card_flush(card, 80);
  EXPECT_EQ(romeo_card_queued(card), 0u);
}

}  // namespace
}  // namespace romeo_card_test
