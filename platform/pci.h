// The PCI library the real sound chip is reached through: present or not,
// configuration dword reads by PCI address (bus << 8 | device << 3 |
// function), and byte and dword accesses at physical addresses.
//
// Headless: a fake card at a settable bus, device and function, whose
// status byte (offset 0x100 from its register base) reads busy for n reads
// after each byte write; every write is logged with the host's ms clock; a
// missing library or a missing function can be injected. Real: there is no
// such library on this platform, so loading fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Loads the library from folder and resolves its functions; false when the
// library or one of its functions is missing.
bool pci_library_load(const std::string& folder);
void pci_library_unload();
bool pci_library_loaded();

uint32_t pci_config_read(uint32_t pci_address, uint32_t offset);
void pci_mem_write8(uint32_t physical, uint8_t value);
void pci_mem_write32(uint32_t physical, uint32_t value);
uint8_t pci_mem_read8(uint32_t physical);

// ---------------------------------------------------------------------------
// Headless controls for tests.

struct PciFakeCard {
  bool library = true;           // the library is there
  bool function_missing = false; // ... but one of its functions is not
  bool card = true;
  uint32_t bus = 0, device = 0, function = 0;
  uint32_t id = 0x21516809;      // configuration dword 0
  uint32_t base = 0xFE000000;    // configuration dword 0x14
  uint32_t irq_line = 11;        // configuration dword 0x3C
  uint32_t busy_reads = 0;       // status reads that answer busy after each byte write
};
void pci_headless_set_card(const PciFakeCard& card);

struct PciWrite {
  uint32_t ms;        // host clock
  uint32_t address;   // physical
  uint32_t value;
  uint32_t size;      // 1 or 4
};
std::vector<PciWrite> pci_headless_writes();
// The PCI addresses whose dword 0 was read, in order.
std::vector<uint32_t> pci_headless_probes();
// Back to no library and nothing kept.
void pci_headless_reset();
