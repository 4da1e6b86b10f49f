// The PCI library: only the headless fake card exists on this platform.
#include "platform/pci.h"

#include <mutex>

#include "platform/gui.h"
#include "platform/host.h"

namespace {

constexpr uint32_t CONFIG_ID = 0x00;
constexpr uint32_t CONFIG_BASE = 0x14;
constexpr uint32_t CONFIG_IRQ = 0x3C;
constexpr uint32_t STATUS_OFFSET = 0x100;
constexpr uint8_t STATUS_BUSY = 0x80;
constexpr uint32_t NO_DEVICE = 0xFFFFFFFF;

struct Fake {
  std::mutex mutex;
  bool present = false;  // the headless default: no library
  PciFakeCard card;
  bool loaded = false;
  uint32_t busy_left = 0;
  std::vector<PciWrite> writes;
  std::vector<uint32_t> probes;
};

// Allocated on first use and not deleted, so a call made during static destruction still finds a
// live mutex.
Fake& fake() {
  static Fake* f = new Fake;
  return *f;
}

// Bus 1, device 2, function 3 gives 0x100 | 0x10 | 3 = 0x113. The fields are not masked, so a
// device above 31 would spill into the bus bits.
uint32_t card_address(const PciFakeCard& c) { return c.bus << 8 | c.device << 3 | c.function; }

}  // namespace

bool pci_library_load(const std::string&) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Worked out anew on each call, so a failed load also ends an earlier successful one.
  f.loaded = gui_is_headless() && f.present && f.card.library && !f.card.function_missing;
  return f.loaded;
}

void pci_library_unload() {
  std::lock_guard<std::mutex> lock(fake().mutex);
  fake().loaded = false;
}

bool pci_library_loaded() {
  std::lock_guard<std::mutex> lock(fake().mutex);
  return fake().loaded;
}

uint32_t pci_config_read(uint32_t pci_address, uint32_t offset) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.loaded) return NO_DEVICE;
  // Logged before the address is compared, so a scan's reads of empty slots are kept too; reads
  // made while unloaded are not.
  if (offset == CONFIG_ID) f.probes.push_back(pci_address);
  if (!f.card.card || pci_address != card_address(f.card)) return NO_DEVICE;
  switch (offset) {
    case CONFIG_ID: return f.card.id;
    case CONFIG_BASE: return f.card.base;
    case CONFIG_IRQ: return f.card.irq_line;
    default: return 0;
  }
}

void pci_mem_write8(uint32_t physical, uint8_t value) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.loaded) return;
  f.writes.push_back({host_time_ms(), physical, value, 1});
  // Set, not added to: with busy_reads at 3, two byte writes in a row leave 3 busy answers, not 6.
  // Dword writes leave the count alone.
  f.busy_left = f.card.busy_reads;
}

void pci_mem_write32(uint32_t physical, uint32_t value) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.loaded) return;
  f.writes.push_back({host_time_ms(), physical, value, 4});
}

uint8_t pci_mem_read8(uint32_t physical) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Only a read of the status address uses up a busy answer; other addresses read 0.
  if (!f.loaded || physical != f.card.base + STATUS_OFFSET) return 0;
  if (f.busy_left == 0) return 0;
  --f.busy_left;
  return STATUS_BUSY;
}

void pci_headless_set_card(const PciFakeCard& card) {
  std::lock_guard<std::mutex> lock(fake().mutex);
  fake().card = card;
  // Makes a later load possible but does not load; if already loaded, the next access sees the new
  // card.
  fake().present = true;
}

std::vector<PciWrite> pci_headless_writes() {
  std::lock_guard<std::mutex> lock(fake().mutex);
  return fake().writes;
}

std::vector<uint32_t> pci_headless_probes() {
  std::lock_guard<std::mutex> lock(fake().mutex);
  return fake().probes;
}

void pci_headless_reset() {
  // The fields are reset one by one because the struct holds the mutex locked here and cannot be
  // assigned whole.
  std::lock_guard<std::mutex> lock(fake().mutex);
  Fake& f = fake();
  f.present = f.loaded = false;
  f.card = {};
  f.busy_left = 0;
  f.writes.clear();
  f.probes.clear();
}
