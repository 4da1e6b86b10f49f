// The real chip on its PCI card: the shared ROMEO card's protocol with the
// board's values (a 150 ms reset pulse, 4096 queued writes, a full queue
// performing its oldest), and the back-end table.
#include "plugins/whw/soundboard/romeo.h"

#include "platform/host.h"
#include "platform/pci.h"
#include "platform/romeo_card.h"
#include "plugins/whw/soundboard/board.h"
#include "plugins/whw/soundboard/tonelia_settings.h"

namespace {

constexpr uint32_t RESET_WAIT_MS = 150;
constexpr uint32_t REPLAY_WAIT_MS = 100;

constexpr uint32_t REG_LFO = 0x22;
constexpr uint32_t REG_TIMER_CONTROL = 0x27;
constexpr uint32_t REG_IRQ_ENABLE = 0x29;
constexpr uint32_t REG_RHYTHM_KEY = 0x10;
constexpr uint32_t REG_RHYTHM_TOTAL = 0x11;
constexpr uint8_t RHYTHM_DUMP_ALL = 0xBF;
constexpr uint8_t RHYTHM_TOTAL_DEFAULT = 0x30;

void gave_up() { board_show_message("ROMEO: the sound chip stays busy; its writes are dropped"); }

RomeoCard card({RESET_WAIT_MS, ROMEO_QUEUE_ENTRIES, RomeoQueueFull::PerformOldest, gave_up, nullptr, nullptr});
uint32_t delay_ms = 200;

void romeo_backend_start() {}

// After the reset: LFO off, interrupts off, every rhythm voice dumped, the
// rhythm total level at its default.
void reset_defaults(uint8_t lfo, uint8_t irq_enable) {
  romeo_write0(REG_LFO, lfo);
  romeo_write0(REG_IRQ_ENABLE, irq_enable);
  romeo_write0(REG_RHYTHM_KEY, RHYTHM_DUMP_ALL);
  romeo_write0(REG_RHYTHM_TOTAL, RHYTHM_TOTAL_DEFAULT);
}

void romeo_backend_reset() {
  romeo_chip_reset();
  reset_defaults(0, 0);
}

void romeo_backend_shutdown() { romeo_chip_reset(); }

void romeo_backend_write0(uint32_t reg, uint8_t value) {
  // The board runs the timers itself.
  if (reg == REG_TIMER_CONTROL) return;
  romeo_queue_write(0, reg, value);
}

void romeo_backend_write1(uint32_t reg, uint8_t value) { romeo_queue_write(1, reg, value); }

// Straight to the chip, a bank by the register's bit 8.
void put(uint32_t reg, uint8_t value) { romeo_card_write(card, reg >> 8 & 1, reg & 0xFF, value); }

// Directly, past the emptied queue: the chip as the image left it.
void romeo_replay(const RegisterImage* image) {
  romeo_chip_reset();
  reset_defaults(image->reg[REG_LFO], image->reg[REG_IRQ_ENABLE]);
  host_sleep_ms(REPLAY_WAIT_MS);
  board_replay_fm(*image, put);
  board_replay_ssg_rhythm(*image, false, put);
}

}  // namespace

const ChipBackend romeo_backend = {romeo_backend_start,  romeo_backend_reset,  romeo_backend_shutdown,
                                   romeo_backend_write0, romeo_backend_write1, romeo_replay};

// A card whose register base is 0 is not offered.
void romeo_probe(const std::string& folder) {
  romeo_release();
  if (!pci_library_load(folder)) return;
  const int32_t address = romeo_card_find(-1);
  if (address < 0 || !romeo_card_open(card, static_cast<uint32_t>(address))) {
    romeo_card_close(card);
    pci_library_unload();
    return;
  }
  romeo_chip_reset();
}

void romeo_release() {
  if (pci_library_loaded()) pci_library_unload();
  romeo_card_close(card);
}

bool romeo_available() { return card.usable; }

void romeo_chip_reset() { romeo_card_reset(card); }

void romeo_write0(uint32_t reg, uint8_t value) { romeo_card_write(card, 0, reg, value); }
void romeo_write1(uint32_t reg, uint8_t value) { romeo_card_write(card, 1, reg, value); }

void romeo_set_delay(int32_t ms) { delay_ms = tonelia_buffer_ms(ms); }

void romeo_queue_write(uint32_t bank, uint32_t reg, uint8_t value) {
  romeo_flush_queue();
  romeo_card_queue(card, bank, reg, value);
}

void romeo_flush_queue() { romeo_card_flush(card, delay_ms); }

uint32_t romeo_queued() { return romeo_card_queued(card); }
