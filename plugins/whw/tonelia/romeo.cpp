// The real chip on its PCI card.
//
// Card registers from the memory base: 0x100 bank-0 address (read: status,
// bit 7 busy), 0x104 bank-0 data, 0x108 and 0x10C bank 1, 0x11C control (0
// holds the chip in reset, 0x80 releases it).
#include "plugins/whw/tonelia/romeo.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/pci.h"
#include "plugins/whw/tonelia/board.h"

namespace {

// A PCI id register holds the vendor in its low half and the device in its high half, so both
// cards share vendor 0x6809 and differ only in the device.
constexpr uint32_t CARD_IDS[] = {0x21516809, 0x81216809};
constexpr uint32_t CONFIG_ID = 0x00;
constexpr uint32_t CONFIG_BASE = 0x14;
constexpr uint32_t PCI_BUSES = 256, PCI_DEVICES = 32, PCI_FUNCTIONS = 8;

constexpr uint32_t REG_ADDRESS0 = 0x100;
constexpr uint32_t REG_STATUS = 0x100;
constexpr uint32_t REG_DATA0 = 0x104;
constexpr uint32_t REG_ADDRESS1 = 0x108;
constexpr uint32_t REG_DATA1 = 0x10C;
constexpr uint32_t REG_CONTROL = 0x11C;
constexpr uint8_t STATUS_BUSY = 0x80;
constexpr uint32_t CONTROL_RESET = 0x00;
constexpr uint32_t CONTROL_RUN = 0x80;
constexpr uint32_t RESET_WAIT_MS = 150;
constexpr uint32_t REPLAY_WAIT_MS = 100;
constexpr uint32_t BUSY_GIVE_UP_MS = 10;
constexpr uint32_t DELAY_MIN_MS = 40, DELAY_MAX_MS = 1000;

constexpr uint32_t REG_LFO = 0x22;
constexpr uint32_t REG_TIMER_CONTROL = 0x27;
constexpr uint32_t REG_KEY = 0x28;
constexpr uint32_t REG_IRQ_ENABLE = 0x29;
constexpr uint32_t REG_RHYTHM_KEY = 0x10;
constexpr uint32_t REG_RHYTHM_TOTAL = 0x11;
constexpr uint8_t RHYTHM_DUMP_ALL = 0xBF;
constexpr uint8_t RHYTHM_TOTAL_DEFAULT = 0x30;
constexpr uint32_t OPERATORS_FIRST = 0x30, OPERATORS_LAST = 0x9F;
constexpr uint32_t FNUM_HIGH = 0xA4, FNUM_LOW = 0xA0, FEEDBACK = 0xB0, PAN = 0xB4;
// The low four bits of a key value pick the channel and the bits above them switch its operators
// on. A value over 15 therefore has at least one operator keyed: 0xF1 counts, 0x02 does not.
constexpr uint8_t KEY_BITS_ABOVE = 15;
constexpr uint32_t SSG_LAST = 0x0C;
constexpr uint32_t RHYTHM_VOICE_FIRST = 0x18, RHYTHM_VOICE_LAST = 0x1D;

// One delayed register write. due may wrap with the host clock, so compare it only by unsigned
// difference, as romeo_flush_queue does.
struct RomeoWrite {
  uint32_t due;  // ms of the host clock
  uint8_t bank;
  uint8_t reg;
  uint8_t value;
  uint8_t spare;
};

// The card and its ring of delayed writes. head is the oldest entry and the next free slot is
// (head + count) modulo the ring size. While usable is false the card's memory is not touched,
// though the queue still fills and drains.
struct Card {
  bool usable = false;
  uint32_t base = 0;
  uint32_t delay = 200;
  RomeoWrite queue[ROMEO_QUEUE_ENTRIES];
  uint32_t head = 0;
  uint32_t count = 0;
};

Card card;

bool is_card(uint32_t id) { return std::find(std::begin(CARD_IDS), std::end(CARD_IDS), id) != std::end(CARD_IDS); }

void empty_queue() {
  card.head = 0;
  card.count = 0;
}

// A chip that stays busy for 10 ms counts as gone: its writes are dropped
// from then on.
bool wait_ready() {
  const uint32_t start = host_time_ms();
  // Both banks share this one status register, so a write to bank 1 also waits on the bank-0
  // address.
  while (pci_mem_read8(card.base + REG_STATUS) & STATUS_BUSY) {
    if (host_time_ms() - start >= BUSY_GIVE_UP_MS) {
      // Clearing this also limits the message to one, since write checks it before it polls again.
      // Only a new romeo_probe sets it back.
      card.usable = false;
      board_show_message("ROMEO: the sound chip stays busy; its writes are dropped");
      return false;
    }
    // A millisecond between polls, as the program's own card driver does:
    // the give-up time is then reached on any clock.
    host_sleep_ms(1);
  }
  return true;
}

// Performs one register write at once, in two steps: select the register, then give its data. The
// chip may be busy before either step, so each has its own wait, and a chip that fails in between
// gets no data.
void write(uint32_t bank, uint32_t reg, uint8_t value) {
  if (!card.usable || !wait_ready()) return;
  pci_mem_write8(card.base + (bank ? REG_ADDRESS1 : REG_ADDRESS0), static_cast<uint8_t>(reg));
  if (!wait_ready()) return;
  pci_mem_write8(card.base + (bank ? REG_DATA1 : REG_DATA0), value);
}

// Needs a non-empty queue. The entry leaves the ring whether or not the write reaches the chip, so
// a dead card cannot block the queue.
void perform_oldest() {
  const RomeoWrite& w = card.queue[card.head];
  card.head = (card.head + 1) % ROMEO_QUEUE_ENTRIES;
  --card.count;
  write(w.bank, w.reg, w.value);
}

void romeo_backend_start() {}

// The register writes go straight to the chip, since queued ones would arrive only after the
// delay.
void romeo_backend_reset() {
  romeo_chip_reset();
  romeo_write0(REG_LFO, 0);
  romeo_write0(REG_IRQ_ENABLE, 0);
  romeo_write0(REG_RHYTHM_KEY, RHYTHM_DUMP_ALL);
  romeo_write0(REG_RHYTHM_TOTAL, RHYTHM_TOTAL_DEFAULT);
}

void romeo_backend_shutdown() { romeo_chip_reset(); }

void romeo_backend_write0(uint32_t reg, uint8_t value) {
  // The board runs the timers itself.
  if (reg == REG_TIMER_CONTROL) return;
  romeo_queue_write(0, reg, value);
}

void romeo_backend_write1(uint32_t reg, uint8_t value) { romeo_queue_write(1, reg, value); }

// Directly, past the emptied queue: the chip as the image left it.
void romeo_replay(const RegisterImage* image) {
  const uint8_t* reg = image->reg;
  // This also empties the queue; otherwise writes from before the replay would later land on top
  // of the restored state.
  romeo_chip_reset();
  romeo_write0(REG_LFO, reg[REG_LFO]);
  romeo_write0(REG_IRQ_ENABLE, reg[REG_IRQ_ENABLE]);
  romeo_write0(REG_RHYTHM_KEY, RHYTHM_DUMP_ALL);
  romeo_write0(REG_RHYTHM_TOTAL, RHYTHM_TOTAL_DEFAULT);
  host_sleep_ms(REPLAY_WAIT_MS);
  for (uint32_t bank : {0u, 1u}) {
    // The image keeps bank 1 at BOARD_BANK1, so part[r] is register r of the current bank.
    const uint8_t* part = reg + bank * BOARD_BANK1;
    auto put = [bank](uint32_t r, uint8_t v) { bank ? romeo_write1(r, v) : romeo_write0(r, v); };
    for (uint32_t r = OPERATORS_FIRST; r <= OPERATORS_LAST; ++r) put(r, part[r]);
    // Each bank has three channels, whose registers lie side by side. The high frequency byte goes
    // first because the chip holds it back until the low byte is written.
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t r : {FNUM_HIGH, FNUM_LOW, FEEDBACK, PAN}) put(r + c, part[r + c]);
  }
  // Keys follow the operator and frequency registers, so that the notes start with their own sound
  // and pitch.
  for (uint8_t key : image->key_on)
    if (key > KEY_BITS_ABOVE) romeo_write0(REG_KEY, key);
  for (uint32_t r = 0; r <= SSG_LAST; ++r) romeo_write0(r, reg[r]);
  // Replaces the default total level set above with the image's own.
  romeo_write0(REG_RHYTHM_TOTAL, reg[REG_RHYTHM_TOTAL]);
  for (uint32_t r = RHYTHM_VOICE_FIRST; r <= RHYTHM_VOICE_LAST; ++r) romeo_write0(r, reg[r]);
}

}  // namespace

const ChipBackend romeo_backend = {romeo_backend_start,  romeo_backend_reset,  romeo_backend_shutdown,
                                   romeo_backend_write0, romeo_backend_write1, romeo_replay};

// Looks for the first known card and resets its chip. The library stays loaded only when a card
// with a memory base is found; a matching card without one ends the search.
void romeo_probe(const std::string& folder) {
  romeo_release();
  if (!pci_library_load(folder)) return;
  for (uint32_t bus = 0; bus < PCI_BUSES; ++bus)
    for (uint32_t device = 0; device < PCI_DEVICES; ++device)
      for (uint32_t function = 0; function < PCI_FUNCTIONS; ++function) {
        // Bus from bit 8, device in bits 3 to 7, function in bits 0 to 2: bus 1, device 2,
        // function 3 gives 0x113.
        const uint32_t address = bus << 8 | device << 3 | function;
        if (!is_card(pci_config_read(address, CONFIG_ID))) continue;
        card.base = pci_config_read(address, CONFIG_BASE);
        if (!card.base) {
          pci_library_unload();
          return;
        }
        // Must come before the reset, which skips a card that is not usable.
        card.usable = true;
        romeo_chip_reset();
        return;
      }
  pci_library_unload();
}

void romeo_release() {
  if (pci_library_loaded()) pci_library_unload();
  card.usable = false;
  card.base = 0;
  empty_queue();
}

bool romeo_available() { return card.usable; }

// Blocks for 300 ms with a usable card, 150 ms on each side of the release. The queue is emptied
// even without a card.
void romeo_chip_reset() {
  if (card.usable) {
    pci_mem_write32(card.base + REG_CONTROL, CONTROL_RESET);
    host_sleep_ms(RESET_WAIT_MS);
    pci_mem_write32(card.base + REG_CONTROL, CONTROL_RUN);
    host_sleep_ms(RESET_WAIT_MS);
  }
  empty_queue();
}

void romeo_write0(uint32_t reg, uint8_t value) { write(0, reg, value); }
void romeo_write1(uint32_t reg, uint8_t value) { write(1, reg, value); }

// Entries already queued keep their due time. After a cut from 1000 to 40, one still 900 ms ahead
// lies outside the new window and is performed at the next flush.
void romeo_set_delay(uint32_t ms) { card.delay = std::clamp(ms, DELAY_MIN_MS, DELAY_MAX_MS); }

void romeo_queue_write(uint32_t bank, uint32_t reg, uint8_t value) {
  // Taken before the flush, which may wait on a busy chip, so that the delay counts from the call.
  const uint32_t now = host_time_ms();
  romeo_flush_queue();
  // A full ring gives up its oldest entry early: no write is lost and the order holds.
  if (card.count == ROMEO_QUEUE_ENTRIES) perform_oldest();
  card.queue[(card.head + card.count) % ROMEO_QUEUE_ENTRIES] = {now + card.delay, static_cast<uint8_t>(bank),
                                                              static_cast<uint8_t>(reg), value, 0};
  ++card.count;
}

void romeo_flush_queue() {
  const uint32_t now = host_time_ms();
  while (card.count) {
    // With a delay of 200 and due at 1200, now = 1100 leaves 100 and waits; now = 1201 wraps to
    // 0xFFFFFFFF, which is over 200, and the write is performed.
    const uint32_t due = card.queue[card.head].due;
    // Due when its time has come: equal to now, or "ahead" by more than the
    // delay, which in unsigned terms is in the past.
    if (due != now && due - now <= card.delay) break;
    perform_oldest();
  }
}

uint32_t romeo_queued() { return card.count; }
