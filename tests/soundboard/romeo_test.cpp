// The real chip on the headless PCI library's fake card, on the virtual
// clock: the scan, the chip reset, the busy protocol of a write, the delay
// queue, the replay past it, a stuck busy bit, and cards not to be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/pci.h"
#include "plugins/whw/soundboard/board.h"
#include "plugins/whw/soundboard/romeo.h"
#include "support/pci_writes.h"

namespace romeo_test {
namespace {

constexpr uint32_t BASE = 0xFE000000;
constexpr uint32_t START_MS = 5000;

std::vector<std::string> messages;
void WHW_CALL record_message(const char* text) { messages.push_back(text); }

class Romeo : public testing::Test {
 protected:
  void SetUp() override {
    host_use_virtual_clock(START_MS);
    pci_headless_reset();
    messages.clear();
    BoardHost host;
    host.show_message = record_message;
    board_init(host, 3);
  }
  void TearDown() override {
    romeo_release();
    pci_headless_reset();
    host_use_real_clock();
  }
  // A card at bus 2, device 3, function 1.
  void probe(PciFakeCard card = {}) {
    card.bus = 2;
    card.device = 3;
    card.function = 1;
    pci_headless_set_card(card);
    romeo_probe("/nonexistent-ryt/");
  }
};

TEST_F(Romeo, ScansInOrderAndResetsTheFirstMatch) {
  probe();
  ASSERT_TRUE(romeo_available());
  const std::vector<uint32_t> probes = pci_headless_probes();
  const uint32_t card = 2 << 8 | 3 << 3 | 1;
  ASSERT_EQ(probes.size(), card + 1u);
  for (uint32_t i = 0; i <= card; ++i) ASSERT_EQ(probes[i], i);
  // The reset: control 0, 150 ms, control 0x80, 150 ms.
  EXPECT_EQ(pci_writes_since(0, START_MS, BASE), (std::vector<std::string>{"+0 11C 00", "+150 11C 80"}));
  EXPECT_EQ(host_time_ms(), START_MS + 300);

  // The back-end's reset adds four writes at once.
  const uint32_t t0 = host_time_ms();
  romeo_backend.reset();
  EXPECT_EQ(pci_writes_since(2, t0, BASE),
            (std::vector<std::string>{"+0 11C 00", "+150 11C 80", "+300 100 22", "+300 104 00", "+300 100 29",
                                      "+300 104 00", "+300 100 10", "+300 104 BF", "+300 100 11", "+300 104 30"}));
}

TEST_F(Romeo, NoCardToBeHad) {
  struct Case {
    const char* name;
    PciFakeCard card;
  };
  PciFakeCard no_library, missing_function, zero_base, no_card, other_id;
  no_library.library = false;
  missing_function.function_missing = true;
  zero_base.base = 0;
  no_card.card = false;
  other_id.id = 0x12345678;
  PciFakeCard second_id;
  second_id.id = 0x81216809;
  for (const Case& c : {Case{"no library", no_library}, Case{"missing function", missing_function},
                        Case{"zero base", zero_base}, Case{"no card", no_card}, Case{"other id", other_id}}) {
    SCOPED_TRACE(c.name);
    probe(c.card);
    EXPECT_FALSE(romeo_available());
    EXPECT_FALSE(pci_library_loaded());
  }
  probe(second_id);
  EXPECT_TRUE(romeo_available());
}

// Bank 0 at +0x100/+0x104, bank 1 at +0x108/+0x10C, each byte after the
// busy bit clears (two busy reads of a millisecond each here).
TEST_F(Romeo, WritesWaitForTheBusyBit) {
  PciFakeCard card;
  card.busy_reads = 2;
  probe(card);
  const size_t from = pci_headless_writes().size();
  const uint32_t t0 = host_time_ms();
  romeo_write0(0x30, 0x71);
  romeo_write1(0x31, 0x72);
  EXPECT_EQ(pci_writes_since(from, t0, BASE),
            (std::vector<std::string>{"+0 100 30", "+2 104 71", "+4 108 31", "+6 10C 72"}));
}

TEST_F(Romeo, QueuedWritesWaitForTheDelay) {
  probe();
  romeo_set_delay(200);
  const size_t from = pci_headless_writes().size();
  const uint32_t t0 = host_time_ms();
  romeo_backend.write_bank0(0x30, 0x01);
  romeo_backend.write_bank0(0x27, 0x15);  // the board's timers: never sent
  romeo_backend.write_bank1(0x40, 0x02);
  EXPECT_EQ(romeo_queued(), 2u);
  host_advance_clock(199);
  romeo_flush_queue();
  EXPECT_EQ(pci_writes_since(from, t0, BASE), std::vector<std::string>{});
  host_advance_clock(1);
  romeo_flush_queue();
  EXPECT_EQ(pci_writes_since(from, t0, BASE), (std::vector<std::string>{"+200 100 30", "+200 104 01", "+200 108 40",
                                                              "+200 10C 02"}));
  EXPECT_EQ(romeo_queued(), 0u);

  // A flush that comes late performs what is overdue.
  romeo_backend.write_bank0(0x31, 0x03);
  host_advance_clock(450);
  romeo_flush_queue();
  EXPECT_EQ(romeo_queued(), 0u);
}

TEST_F(Romeo, TheDelayIsLimited) {
  probe();
  // A negative setting is the shortest delay, not the longest.
  for (auto [setting, delay] : {std::pair{5, 40u}, {5000, 1000u}, {300, 300u}, {-5, 40u}}) {
    SCOPED_TRACE(setting);
    romeo_set_delay(setting);
    romeo_queue_write(0, 0x30, 0);
    host_advance_clock(delay - 1);
    romeo_flush_queue();
    EXPECT_EQ(romeo_queued(), 1u);
    host_advance_clock(1);
    romeo_flush_queue();
    EXPECT_EQ(romeo_queued(), 0u);
  }
}

// The 4097th write performs the oldest at once.
TEST_F(Romeo, AFullQueuePerformsItsOldest) {
  probe();
  romeo_set_delay(200);
  for (uint32_t i = 0; i < ROMEO_QUEUE_ENTRIES; ++i) romeo_queue_write(0, 0x30, static_cast<uint8_t>(i));
  const size_t from = pci_headless_writes().size();
  const uint32_t t0 = host_time_ms();
  EXPECT_EQ(romeo_queued(), ROMEO_QUEUE_ENTRIES);
  romeo_queue_write(1, 0x31, 0xAA);
  EXPECT_EQ(romeo_queued(), ROMEO_QUEUE_ENTRIES);
  EXPECT_EQ(pci_writes_since(from, t0, BASE), (std::vector<std::string>{"+0 100 30", "+0 104 00"}));
}

// A load empties the queue and writes the image directly, in order, SSG
// register 0x0D left out.
TEST_F(Romeo, ReplayGoesPastTheQueue) {
  probe();
  romeo_set_delay(200);
  romeo_queue_write(0, 0x30, 0x99);
  RegisterImage image{};
  for (uint32_t r = 0; r < 0x200; ++r) image.reg[r] = static_cast<uint8_t>(r ^ 0x5A);
  const uint8_t keys[8] = {0xF0, 0x01, 0x12, 0, 0, 0, 0, 0};
  std::copy(std::begin(keys), std::end(keys), image.key_on);
  const size_t from = pci_headless_writes().size();
  const uint32_t t0 = host_time_ms();
  romeo_backend.replay(&image);
  EXPECT_EQ(romeo_queued(), 0u);
  std::vector<std::string> want = {"+0 11C 00", "+150 11C 80"};
  uint32_t at = 300;
  auto put = [&](uint32_t bank, uint32_t r, uint8_t v) {
    char line[32];
    std::snprintf(line, sizeof line, "+%u %03X %02X", at, bank ? 0x108u : 0x100u, r);
    want.push_back(line);
    std::snprintf(line, sizeof line, "+%u %03X %02X", at, bank ? 0x10Cu : 0x104u, v);
    want.push_back(line);
  };
  put(0, 0x22, image.reg[0x22]);
  put(0, 0x29, image.reg[0x29]);
  put(0, 0x10, 0xBF);
  put(0, 0x11, 0x30);
  at = 400;
  for (uint32_t bank : {0u, 1u}) {
    for (uint32_t r = 0x30; r <= 0x9F; ++r) put(bank, r, image.reg[bank * 0x100 + r]);
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t r : {0xA4u, 0xA0u, 0xB0u, 0xB4u}) put(bank, r + c, image.reg[bank * 0x100 + r + c]);
  }
  put(0, 0x28, 0xF0);
  put(0, 0x28, 0x12);
  for (uint32_t r = 0x00; r <= 0x0C; ++r) put(0, r, image.reg[r]);
  put(0, 0x11, image.reg[0x11]);
  for (uint32_t r = 0x18; r <= 0x1D; ++r) put(0, r, image.reg[r]);
  EXPECT_EQ(pci_writes_since(from, t0, BASE), want);
}

// A chip busy for 10 ms counts as gone: one message, its writes dropped.
TEST_F(Romeo, AStuckBusyBitGivesUp) {
  PciFakeCard card;
  card.busy_reads = 1000000;
  probe(card);
  const uint32_t t0 = host_time_ms();
  romeo_write0(0x30, 0x01);  // the address goes out; the data waits
  EXPECT_FALSE(romeo_available());
  EXPECT_LE(host_time_ms() - t0, 20u);
  romeo_write0(0x31, 0x02);
  romeo_write0(0x32, 0x03);
  EXPECT_EQ(messages.size(), 1u);
  const std::vector<PciWrite> writes = pci_headless_writes();
  EXPECT_EQ(writes.back().address, BASE + 0x100);
  EXPECT_EQ(writes.back().value, 0x30u);
}

}  // namespace
}  // namespace romeo_test
