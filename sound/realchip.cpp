// The real sound chip on a PCI card, reached through the PCI library.
//
// Card registers from the register base: 0x100 address (first bank; read:
// status, bit 7 busy), 0x104 data, 0x108 and 0x10C the second bank, 0x11C
// control (0 holds the chip in reset, 0x80 releases it).
#include "sound/realchip.h"

#include <mutex>
#include <vector>

#include "app/app.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/pci.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"

namespace {

// Configuration dword 0: vendor 0x6809, device 0x2151 or 0x8121.
constexpr uint32_t CARD_IDS[] = {
    0x21516809,
    0x81216809,
};
constexpr uint32_t CONFIG_ID = 0x00;
constexpr uint32_t CONFIG_BASE = 0x14;
constexpr uint32_t CONFIG_IRQ = 0x3C;
constexpr int PCI_BUSES = 256, PCI_DEVICES = 32, PCI_FUNCTIONS = 8;

constexpr uint32_t REG_ADDRESS_A = 0x100;
constexpr uint32_t REG_STATUS = 0x100;
constexpr uint32_t REG_DATA_A = 0x104;
constexpr uint32_t REG_ADDRESS_B = 0x108;
constexpr uint32_t REG_DATA_B = 0x10C;
constexpr uint32_t REG_CONTROL = 0x11C;
constexpr uint8_t STATUS_BUSY = 0x80;
constexpr uint32_t CONTROL_RESET = 0x00;
constexpr uint32_t CONTROL_RUN = 0x80;
constexpr uint32_t RESET_WAIT_MS = 100;
constexpr uint32_t BUSY_GIVE_UP_MS = 10;
constexpr int ACCESS_ON = 3;

constexpr uint32_t QUEUE_ENTRIES = 65536;
constexpr uint32_t BANK_B = 0x100;  // register bit 8: the second bank
constexpr uint32_t REG_SSG_MIXER = 0x07;
constexpr uint8_t SSG_OFF = 63;
constexpr uint32_t REG_KEY = 0x28;
constexpr uint32_t REG_TIMER_MODE = 0x27;
constexpr uint32_t TIMER_MODE_KEEP = 0xC0;
constexpr uint32_t REG_SIX_CHANNELS = 0x29;
constexpr uint8_t SIX_CHANNELS = 0x80;
constexpr uint32_t REG_TL_FIRST = 0x40, REG_TL_LAST = 0x4F;
constexpr uint32_t REG_ALGORITHM_FIRST = 0xB0, REG_ALGORITHM_LAST = 0xB2;
constexpr uint32_t REG_IMAGE_FIRST = 0x30, REG_IMAGE_LAST = 0xB6;
constexpr uint8_t TL_SILENT = 127;
constexpr uint8_t TL_MASK = 0x7F;
constexpr uint32_t ALGORITHM_MASK = 7;
constexpr uint32_t YM_PART_B = 256;  // the second part of the register image
constexpr uint8_t KEY_OFF_CHANNELS[] = {0, 1, 2, 4, 5, 6};

// By algorithm: bit k set when the operator at register offset 4k is a carrier.
constexpr uint8_t CARRIERS[8] = {8, 8, 8, 8, 12, 14, 14, 15};

struct RealChipWrite {
  uint32_t stamp;
  uint16_t reg;
  uint8_t value;
};

struct Card {
  bool loaded = false;
  uint32_t base = 0;
  uint32_t irq_line = 0;
  int access = 0;
  uint8_t carrier_masks[8] = {};
  uint8_t total_levels[32];
  uint8_t ssg_mixer = SSG_OFF;
  // The queue is locked: the GUI thread's pause queues key-offs too.
  std::mutex queue_mutex;
  std::vector<RealChipWrite> queue;
  uint32_t head = 0, tail = 0;
  Card() { clear(); }
  void clear() {
    base = irq_line = 0;
    access = 0;
    for (uint8_t& m : carrier_masks) m = 0;
    for (uint8_t& tl : total_levels) tl = TL_SILENT;
    ssg_mixer = SSG_OFF;
  }
};
Card card;

bool is_card(uint32_t id) {
  for (uint32_t known : CARD_IDS)
    if (id == known) return true;
  return false;
}

uint32_t pci_address(uint32_t bus, uint32_t device, uint32_t function) { return bus << 8 | device << 3 | function; }

// A chip that stays busy for 10 ms counts as gone.
bool wait_ready() {
  const uint32_t start = host_time_ms();
  while (pci_mem_read8(card.base + REG_STATUS) & STATUS_BUSY) {
    if (host_time_ms() - start >= BUSY_GIVE_UP_MS) {
      card.access = 0;
      app_debug_log("ROMEO: the sound chip stays busy; no further writes go to the card\n");
      return false;
    }
    host_sleep_ms(1);
  }
  return true;
}

void write_reg(bool bank_b, uint32_t reg, uint32_t value) {
  if (card.access != ACCESS_ON) return;
  if (!wait_ready()) return;
  pci_mem_write8(card.base + (bank_b ? REG_ADDRESS_B : REG_ADDRESS_A), static_cast<uint8_t>(reg));
  if (!wait_ready()) return;
  pci_mem_write8(card.base + (bank_b ? REG_DATA_B : REG_DATA_A), static_cast<uint8_t>(value));
}

// Keeps what silencing needs to know, then writes.
void send(bool bank_b, uint32_t reg, uint32_t value) {
  if (card.access != ACCESS_ON) return;
  const int bank = bank_b ? 1 : 0;
  if (reg >= REG_TL_FIRST && reg <= REG_TL_LAST) card.total_levels[bank * 16 + (reg & 0xF)] = value & TL_MASK;
  if (reg >= REG_ALGORITHM_FIRST && reg <= REG_ALGORITHM_LAST)
    card.carrier_masks[bank * 4 + (reg - REG_ALGORITHM_FIRST)] = CARRIERS[value & ALGORITHM_MASK];
  if (!bank_b && reg == REG_SSG_MIXER) card.ssg_mixer = static_cast<uint8_t>(value);
  write_reg(bank_b, reg, value);
}

void silence_carriers() {
  write_reg(false, REG_SSG_MIXER, SSG_OFF);
  for (int channel = 0; channel < 8; ++channel) {
    if (channel % 4 == 3) continue;
    for (uint32_t op = 0; op < 4; ++op)
      if (card.carrier_masks[channel] & 1u << op)
        write_reg(channel >= 4, REG_TL_FIRST + 4 * op + static_cast<uint32_t>(channel % 4), TL_SILENT);
  }
}

void enqueue(uint32_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(card.queue_mutex);
  if (card.queue.empty() || (card.tail + 1) % QUEUE_ENTRIES == card.head) return;
  card.queue[card.tail] = {host_time_ms(), static_cast<uint16_t>(reg), static_cast<uint8_t>(value)};
  card.tail = (card.tail + 1) % QUEUE_ENTRIES;
}

void empty_queue() {
  std::lock_guard<std::mutex> lock(card.queue_mutex);
  card.head = card.tail = 0;
}

void queue_key_offs() {
  for (uint8_t channel : KEY_OFF_CHANNELS) realchip_queue_write_a(REG_KEY, channel);
}

}  // namespace

int realchip_load() {
  realchip_unload();
  card.loaded = pci_library_load(app_folder);
  return card.loaded ? 0 : 1;
}

void realchip_unload() {
  {
    std::lock_guard<std::mutex> lock(card.queue_mutex);
    card.queue = {};
    card.head = card.tail = 0;
  }
  if (card.loaded) pci_library_unload();
  card.loaded = false;
  card.clear();
}

bool realchip_available() { return card.loaded; }

int realchip_open() {
  if (!card.loaded) return 1;
  const int32_t address = realchip_find_card();
  if (address < 0) return 1;
  card.base = pci_config_read(static_cast<uint32_t>(address), CONFIG_BASE);
  card.irq_line = pci_config_read(static_cast<uint32_t>(address), CONFIG_IRQ) & 0xFF;
  {
    std::lock_guard<std::mutex> lock(card.queue_mutex);
    card.queue.assign(QUEUE_ENTRIES, RealChipWrite{});
    card.head = card.tail = 0;
  }
  if (card.base != 0) {
    card.access = ACCESS_ON;
    realchip_reset();
  }
  return 0;
}

int32_t realchip_find_card() {
  const uint32_t kept = static_cast<uint32_t>(settings.ROMEObusDevFunc);
  if (kept != 0) {
    const uint32_t address = pci_address(kept >> 16 & 0xFF, kept >> 8 & 0x1F, kept & 7);
    if (is_card(pci_config_read(address, CONFIG_ID))) return static_cast<int32_t>(address);
  }
  for (uint32_t bus = 0; bus < PCI_BUSES; ++bus) {
    for (uint32_t device = 0; device < PCI_DEVICES; ++device) {
      for (uint32_t function = 0; function < PCI_FUNCTIONS; ++function) {
        const uint32_t address = pci_address(bus, device, function);
        if (!is_card(pci_config_read(address, CONFIG_ID))) continue;
        settings.ROMEObusDevFunc = static_cast<int32_t>(bus << 16 | device << 8 | function);
        return static_cast<int32_t>(address);
      }
    }
  }
  settings.ROMEObusDevFunc = 0;
  return -1;
}

void realchip_reset() {
  if (card.access == ACCESS_ON) {
    silence_carriers();
    pci_mem_write32(card.base + REG_CONTROL, CONTROL_RESET);
    host_sleep_ms(RESET_WAIT_MS);
    pci_mem_write32(card.base + REG_CONTROL, CONTROL_RUN);
    host_sleep_ms(RESET_WAIT_MS);
  }
  empty_queue();
  write_reg(false, REG_SIX_CHANNELS, SIX_CHANNELS);
}

void realchip_queue_write_a(uint32_t reg, uint32_t value) { enqueue(reg & 0xFF, value); }
void realchip_queue_write_b(uint32_t reg, uint32_t value) { enqueue((reg & 0xFF) | BANK_B, value); }

void realchip_flush(uint32_t delay_ms) {
  for (;;) {
    RealChipWrite w;
    {
      std::lock_guard<std::mutex> lock(card.queue_mutex);
      if (card.head == card.tail) {
        card.head = card.tail = 0;
        return;
      }
      w = card.queue[card.head];
      const uint32_t now = host_time_ms();
      if (now >= w.stamp && now - w.stamp < delay_ms) return;
      card.head = (card.head + 1) % QUEUE_ENTRIES;
    }
    send((w.reg & BANK_B) != 0, w.reg & 0xFF, w.value);
  }
}

void snd_mute_real_chip() {
  if (!realchip_active || realchip_muted.exchange(true)) return;
  queue_key_offs();
}

void snd_resync_real_chip() {
  if (!realchip_active || !realchip_muted.exchange(false)) return;
  queue_key_offs();
  for (uint32_t reg = REG_IMAGE_FIRST; reg <= REG_IMAGE_LAST; ++reg) {
    realchip_queue_write_a(reg, ym2612_read_reg(static_cast<int>(reg)));
    realchip_queue_write_b(reg, ym2612_read_reg(static_cast<int>(YM_PART_B + reg)));
  }
  realchip_queue_write_a(REG_TIMER_MODE, ym2612_read_reg(REG_TIMER_MODE) & TIMER_MODE_KEEP);
}

uint8_t realchip_carrier_mask(int channel) { return channel >= 0 && channel < 8 ? card.carrier_masks[channel] : 0; }

uint32_t realchip_queued() {
  std::lock_guard<std::mutex> lock(card.queue_mutex);
  return (card.tail + QUEUE_ENTRIES - card.head) % QUEUE_ENTRIES;
}
