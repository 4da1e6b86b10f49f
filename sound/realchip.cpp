// The real sound chip on a PCI card, reached through the PCI library: the
// card's protocol is the shared ROMEO card's; this side keeps what silencing
// the chip needs (its carriers and total levels) and the YM2612's register
// image for the re-send after a pause.
#include "sound/realchip.h"

#include "machine/board.h"
#include "machine/program_port.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/pci.h"
#include "platform/romeo_card.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"

namespace {

constexpr uint32_t CONFIG_IRQ = 0x3C;
constexpr uint32_t RESET_WAIT_MS = 100;
constexpr uint32_t QUEUE_CAPACITY = 65535;

constexpr uint32_t BANK_A = 0, BANK_B = 1;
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

void gave_up() { app_debug_log("ROMEO: the sound chip stays busy; no further writes go to the card\n"); }
void send(uint32_t bank, uint32_t reg, uint8_t value);
void silence_carriers();

RomeoCard card({RESET_WAIT_MS, QUEUE_CAPACITY, RomeoQueueFull::Drop, gave_up, send, silence_carriers});

// What silencing the chip needs to know of what it was sent.
struct Silencing {
  uint8_t carrier_masks[8];
  uint8_t total_levels[32];
  uint8_t ssg_mixer;
  Silencing() { clear(); }
  void clear() {
    for (uint8_t& m : carrier_masks) m = 0;
    for (uint8_t& tl : total_levels) tl = TL_SILENT;
    ssg_mixer = SSG_OFF;
  }
};
Silencing silencing;
bool library_loaded = false;
uint32_t irq_line = 0;  // read, not used

// Keeps what silencing needs to know, then writes.
void send(uint32_t bank, uint32_t reg, uint8_t value) {
  if (!card.usable) return;
  if (reg >= REG_TL_FIRST && reg <= REG_TL_LAST) silencing.total_levels[bank * 16 + (reg & 0xF)] = value & TL_MASK;
  if (reg >= REG_ALGORITHM_FIRST && reg <= REG_ALGORITHM_LAST)
    silencing.carrier_masks[bank * 4 + (reg - REG_ALGORITHM_FIRST)] = CARRIERS[value & ALGORITHM_MASK];
  if (bank == BANK_A && reg == REG_SSG_MIXER) silencing.ssg_mixer = value;
  romeo_card_write(card, bank, reg, value);
}

void silence_carriers() {
  romeo_card_write(card, BANK_A, REG_SSG_MIXER, SSG_OFF);
  for (int channel = 0; channel < 8; ++channel) {
    if (channel % 4 == 3) continue;
    for (uint32_t op = 0; op < 4; ++op)
      if (silencing.carrier_masks[channel] & 1u << op)
        romeo_card_write(card, channel >= 4 ? BANK_B : BANK_A,
                         REG_TL_FIRST + 4 * op + static_cast<uint32_t>(channel % 4), TL_SILENT);
  }
}

void queue_key_offs() {
  for (uint8_t channel : KEY_OFF_CHANNELS) realchip_queue_write_a(REG_KEY, channel);
}

}  // namespace

int realchip_load() {
  realchip_unload();
  library_loaded = pci_library_load(app_folder);
  return library_loaded ? 0 : 1;
}

void realchip_unload() {
  romeo_card_close(card);
  if (library_loaded) pci_library_unload();
  library_loaded = false;
  irq_line = 0;
  silencing.clear();
}

bool realchip_available() { return library_loaded; }

int realchip_open() {
  if (!library_loaded) return 1;
  const int32_t address = realchip_find_card();
  if (address < 0) return 1;
  irq_line = pci_config_read(static_cast<uint32_t>(address), CONFIG_IRQ) & 0xFF;
  if (romeo_card_open(card, static_cast<uint32_t>(address))) realchip_reset();
  return 0;
}

// The place the card was found is kept in the settings and looked at first.
int32_t realchip_find_card() {
  const uint32_t kept = static_cast<uint32_t>(settings.ROMEObusDevFunc);
  const int32_t first =
      kept ? static_cast<int32_t>((kept >> 16 & 0xFF) << 8 | (kept >> 8 & 0x1F) << 3 | (kept & 7)) : -1;
  const int32_t address = romeo_card_find(first);
  const uint32_t a = static_cast<uint32_t>(address);
  settings.ROMEObusDevFunc = address < 0 ? 0 : static_cast<int32_t>((a >> 8) << 16 | (a >> 3 & 0x1F) << 8 | (a & 7));
  return address;
}

void realchip_reset() {
  romeo_card_reset(card);
  romeo_card_write(card, BANK_A, REG_SIX_CHANNELS, SIX_CHANNELS);
}

void realchip_queue_write_a(uint32_t reg, uint32_t value) {
  romeo_card_queue(card, BANK_A, reg & 0xFF, static_cast<uint8_t>(value));
}
void realchip_queue_write_b(uint32_t reg, uint32_t value) {
  romeo_card_queue(card, BANK_B, reg & 0xFF, static_cast<uint8_t>(value));
}

void realchip_flush(uint32_t delay_ms) { romeo_card_flush(card, delay_ms); }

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

uint8_t realchip_carrier_mask(int channel) {
  return channel >= 0 && channel < 8 ? silencing.carrier_masks[channel] : 0;
}

uint32_t realchip_queued() { return romeo_card_queued(card); }
