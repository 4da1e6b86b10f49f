// The ROMEO PCI sound card, reached through the PCI library.
#include "platform/romeo_card.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/pci.h"

namespace {

// Configuration dword 0: vendor 0x6809, device 0x2151 or 0x8121.
constexpr uint32_t CARD_IDS[] = {
    0x21516809,
    0x81216809,
};
constexpr uint32_t CONFIG_ID = 0x00;
constexpr uint32_t CONFIG_BASE = 0x14;
constexpr uint32_t PCI_BUSES = 256, PCI_DEVICES = 32, PCI_FUNCTIONS = 8;

constexpr uint32_t REG_STATUS = 0x100;
// Indexed by bank & 1. Offset 0x100 serves twice: a read gives the status byte, a write selects a
// register of bank 0.
constexpr uint32_t REG_ADDRESS[2] = {0x100, 0x108};
constexpr uint32_t REG_DATA[2] = {0x104, 0x10C};
constexpr uint32_t REG_CONTROL = 0x11C;
constexpr uint8_t STATUS_BUSY = 0x80;
constexpr uint32_t CONTROL_RESET = 0x00;
constexpr uint32_t CONTROL_RUN = 0x80;
constexpr uint32_t BUSY_GIVE_UP_MS = 10;
constexpr uint32_t BUSY_POLL_MS = 1;

bool is_card(uint32_t id) { return std::find(std::begin(CARD_IDS), std::end(CARD_IDS), id) != std::end(CARD_IDS); }

// A chip that stays busy for 10 ms counts as gone: no further access
// reaches the card. A millisecond between polls reaches the give-up time
// on any clock.
bool wait_ready(RomeoCard& card) {
  const uint32_t start = host_time_ms();
  while (pci_mem_read8(card.base + REG_STATUS) & STATUS_BUSY) {
    // Unsigned subtraction keeps the elapsed time right when the clock wraps: a start of
    // 0xFFFFFFFE and a reading of 8 give 10, which is the give-up time.
    if (host_time_ms() - start >= BUSY_GIVE_UP_MS) {
      // Cleared before gave_up runs, so a romeo_card_write made from that callback returns at
      // once. Later writes stop at the same test and do not poll the chip again.
      card.usable = false;
      if (card.values.gave_up) card.values.gave_up();
      return false;
    }
    host_sleep_ms(BUSY_POLL_MS);
  }
  return true;
}

void perform(RomeoCard& card, const RomeoQueuedWrite& w) {
  if (card.values.perform)
    card.values.perform(w.bank, w.reg, w.value);
  else
    romeo_card_write(card, w.bank, w.reg, w.value);
}

// The caller holds the mutex and has made sure that count is not 0. The head wraps with the ring:
// in a ring of 4, head 3 moves to 0.
RomeoQueuedWrite take_oldest(RomeoCard& card) {
  const RomeoQueuedWrite w = card.ring[card.head];
  card.head = (card.head + 1) % static_cast<uint32_t>(card.ring.size());
  --card.count;
  return w;
}

}  // namespace

int32_t romeo_card_find(int32_t kept) {
  // The kept address is only a hint: its ID is read again, and the full scan follows when no card
  // answers there.
  if (kept >= 0 && is_card(pci_config_read(static_cast<uint32_t>(kept), CONFIG_ID))) return kept;
  for (uint32_t bus = 0; bus < PCI_BUSES; ++bus)
    for (uint32_t device = 0; device < PCI_DEVICES; ++device)
      for (uint32_t function = 0; function < PCI_FUNCTIONS; ++function) {
        // Bus 1, device 2, function 3 gives 0x100 | 0x10 | 3 = 0x113.
        const uint32_t address = bus << 8 | device << 3 | function;
        if (is_card(pci_config_read(address, CONFIG_ID))) return static_cast<int32_t>(address);
      }
  return -1;
}

bool romeo_card_open(RomeoCard& card, uint32_t pci_address) {
  romeo_card_close(card);
  card.base = pci_config_read(pci_address, CONFIG_BASE);
  card.usable = card.base != 0;
  std::lock_guard<std::mutex> lock(card.mutex);
  // A capacity of 0 leaves the ring empty, and romeo_card_queue then discards what it is given.
  card.ring.assign(card.values.queue_capacity, RomeoQueuedWrite{});
  return card.usable;
}

void romeo_card_close(RomeoCard& card) {
  card.base = 0;
  card.usable = false;
  std::lock_guard<std::mutex> lock(card.mutex);
  card.ring = {};
  card.head = card.count = 0;
}

void romeo_card_reset(RomeoCard& card) {
  if (card.usable) {
    if (card.values.before_reset) card.values.before_reset();
    pci_mem_write32(card.base + REG_CONTROL, CONTROL_RESET);
    host_sleep_ms(card.values.reset_wait_ms);
    pci_mem_write32(card.base + REG_CONTROL, CONTROL_RUN);
    host_sleep_ms(card.values.reset_wait_ms);
  }
  std::lock_guard<std::mutex> lock(card.mutex);
  card.head = card.count = 0;
}

void romeo_card_write(RomeoCard& card, uint32_t bank, uint32_t reg, uint8_t value) {
  if (!card.usable || !wait_ready(card)) return;
  pci_mem_write8(card.base + REG_ADDRESS[bank & 1], static_cast<uint8_t>(reg));
  // The chip may be busy again after taking the address byte. If it is given up here, the data
  // byte is not sent.
  if (!wait_ready(card)) return;
  pci_mem_write8(card.base + REG_DATA[bank & 1], value);
}

void romeo_card_queue(RomeoCard& card, uint32_t bank, uint32_t reg, uint8_t value) {
  // The displaced write is carried out of the locked block and performed afterwards: wait_ready
  // may sleep, and a perform hook that queued another write would lock the same mutex twice.
  RomeoQueuedWrite made_room{};
  bool room_made = false;
  {
    std::lock_guard<std::mutex> lock(card.mutex);
    if (card.ring.empty()) return;
    if (card.count == card.ring.size()) {
      if (card.values.when_full == RomeoQueueFull::Drop) return;
      made_room = take_oldest(card);
      room_made = true;
    }
    // The first free slot follows the waiting writes: head 3 and count 2 in a ring of 4 give slot
    // 1.
    const uint32_t tail = (card.head + card.count) % static_cast<uint32_t>(card.ring.size());
    card.ring[tail] = {host_time_ms(), static_cast<uint8_t>(bank), static_cast<uint8_t>(reg), value};
    ++card.count;
  }
  if (room_made) perform(card, made_room);
}

// Age by the wrapping clock: a write queued just before the clock wraps
// still waits its whole delay, and a clock that went back sends at once.
void romeo_card_flush(RomeoCard& card, uint32_t delay_ms) {
  for (;;) {
    RomeoQueuedWrite w;
    {
      std::lock_guard<std::mutex> lock(card.mutex);
      if (card.count == 0) {
        card.head = 0;
        return;
      }
      // Stamps are taken under the lock in queue order, so once the oldest is too young the others
      // can wait too. A stamp of 0xFFFFFFF0 read at 0x10 is 32 ms old.
      if (host_time_ms() - card.ring[card.head].stamp < delay_ms) return;
      w = take_oldest(card);
    }
    perform(card, w);
  }
}

uint32_t romeo_card_queued(RomeoCard& card) {
  std::lock_guard<std::mutex> lock(card.mutex);
  return card.count;
}
