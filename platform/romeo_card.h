// The ROMEO PCI sound card's low-level protocol, one body for the program
// and the sound-board plug-in: finding the card among the PCI functions,
// its register map, the chip's busy wait and its give-up, the reset pulse,
// and a queue that holds each register write until it is as old as the
// sound output's buffer is long. Each deliverable keeps a card record of
// its own, with its own values.
//
// The card's chip registers lie in two banks: bank 0 (address at +0x100,
// data at +0x104) and bank 1 (+0x108, +0x10C) from the register base that
// configuration dword 0x14 holds; the byte at +0x100 reads as the chip's
// status, bit 7 set while it is busy; the dword at +0x11C holds the chip in
// reset (0) or lets it run (0x80).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// A write to a full queue is dropped, or the oldest waiting write is
// performed at once to make room.
enum class RomeoQueueFull { Drop, PerformOldest };

struct RomeoCardValues {
  uint32_t reset_wait_ms;   // each half of the reset pulse
  uint32_t queue_capacity;  // writes that may wait
  RomeoQueueFull when_full;
  // Told once, when the chip stays busy for 10 ms and the card is given up.
  void (*gave_up)();
  // How a queued write reaches the chip; null: romeo_card_write.
  void (*perform)(uint32_t bank, uint32_t reg, uint8_t value);
  // Called first by a reset of a usable card (may be null): the program
  // silences the chip before the pulse.
  void (*before_reset)();
};

struct RomeoQueuedWrite {
  uint32_t stamp;  // host ms when it was queued
  uint8_t bank, reg, value;
};

struct RomeoCard {
  explicit RomeoCard(const RomeoCardValues& v) : values(v) {}
  const RomeoCardValues values;
  uint32_t base = 0;    // register base
  bool usable = false;  // the chip's registers are reached
  // Locked: the program's GUI thread queues writes too.
  std::mutex mutex;
  std::vector<RomeoQueuedWrite> ring;  // queue_capacity entries while open
  uint32_t head = 0, count = 0;
};

// The PCI address (bus << 8 | device << 3 | function) of the first card:
// at kept first when it is not negative, then bus 0-255, device 0-31,
// function 0-7, function fastest; -1 when there is none.
int32_t romeo_card_find(int32_t kept);
// Takes the card at a PCI address: its register base, an empty queue, and
// its registers reached when the base is not 0. False for a base of 0.
bool romeo_card_open(RomeoCard& card, uint32_t pci_address);
// Forgets the card and its queue.
void romeo_card_close(RomeoCard& card);
// When the card is usable: before_reset, then the reset pulse. Then the
// queue is emptied.
void romeo_card_reset(RomeoCard& card);
// One register write: the address byte, then the data byte, each after the
// chip stops being busy. Nothing while the card is not usable.
void romeo_card_write(RomeoCard& card, uint32_t bank, uint32_t reg, uint8_t value);
// Queues a write stamped with the host clock.
void romeo_card_queue(RomeoCard& card, uint32_t bank, uint32_t reg, uint8_t value);
// Performs the queued writes, oldest first, while they are at least
// delay_ms old by the wrapping clock.
void romeo_card_flush(RomeoCard& card, uint32_t delay_ms);
uint32_t romeo_card_queued(RomeoCard& card);
