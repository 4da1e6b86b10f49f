// A small guest machine for the interpreter's tests: flat RAM, a ROM at the
// top of the address space (mirrored below 1 MB, where the reset vector
// lies), an unmapped hole and a page of device registers, all on the real
// memory bus. Deliveries of interrupts and exceptions are recorded instead
// of entering guest handlers, and a stand-in for the interrupt controller
// delivers one vector when asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cpu/interp/cpu.h"

namespace guest {

constexpr uint32_t RAM_SIZE = 0x400000;  // 0 - 0x3FFFFF, except the ROM mirror
constexpr uint32_t ROM_SIZE = 0x10000;
constexpr uint32_t ROM_BASE = 0xFFFF0000;
constexpr uint32_t ROM_LOW_BASE = 0xF0000;  // the ROM again, over RAM
constexpr uint32_t HOLE_BASE = 0x400000;    // nothing up to DEVICE_BASE
constexpr uint32_t DEVICE_BASE = 0x500000;  // 64 KB of registers, no host memory
constexpr uint32_t DEVICE_SIZE = 0x10000;
constexpr uint32_t STACK_TOP = 0x3F0000;
// Where the paging helpers put the page directory and their page tables.
constexpr uint32_t PAGE_DIR = 0x300000;
// The ports of the boot programs: REPORT_PORT receives PASS or the number
// of the first failing step; a write to IRQ_PORT asks the controller
// stand-in for the vector written.
constexpr uint32_t REPORT_PORT = 0x3F0;
constexpr uint32_t IRQ_PORT = 0x3F1;
constexpr uint32_t PASS = 0xAA;

}  // namespace guest

struct BusAccess {
  bool write;
  uint32_t address;
  uint32_t size;
  uint32_t value;
  bool operator==(const BusAccess&) const = default;
};

struct Delivery {
  uint32_t vector;
  uint32_t error_code;
  bool has_error_code;
  uint32_t eip;  // EIP as the delivery found it
  uint32_t cr2;
  bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BusAccess& a);
std::ostream& operator<<(std::ostream& out, const Delivery& d);

class GuestMachine : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Memory seen from the host side (no bus handlers run).
  static uint8_t* ram(uint32_t address);
  static uint8_t* rom(uint32_t offset);
  static void poke(uint32_t address, const std::vector<uint8_t>& bytes);  // RAM
  static uint32_t peek32(uint32_t address);                              // RAM
  static void poke32(uint32_t address, uint32_t value);                  // RAM
  // An 8-byte segment descriptor in RAM; access is byte 5, flags the high
  // nibble of byte 6 (G = 8, D/B = 4).
  static void descriptor(uint32_t at, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags);
  // A program of tests/guest, assembled at build time; returns its bytes.
  static std::vector<uint8_t> guest_program(const std::string& name);

  // A boot program of tests/guest in the ROM, the two ports wired, the real
  // delivery entries in place (nothing recorded, nothing stopped) and the
  // CPU reset; what the program reports collects in reports.
  static void boot(const std::string& name);
  static std::vector<uint32_t> reports;

  // CPU set-ups written straight into the state record; each moves EIP and
  // requests a refetch.
  static void real_mode(uint32_t cs, uint32_t ip);
  // Protected mode with flat 4 GB segments, 32-bit code and stack.
  static void flat32(uint32_t eip);
  static void jump(uint32_t eip);
  // Paging on, the first 4 MB mapped one to one; map_page changes one page.
  static void paging_on();
  static void map_page(uint32_t linear, uint32_t phys, bool present = true);
  static void set_mode_bits(uint32_t bits, bool on);

  // One slice with this budget; run_instructions(n) runs n instructions.
  static void run(uint32_t budget);
  static void run_instructions(uint32_t n) { run(4 * n); }

  // Every delivery (interrupt, exception) in order. By default the first one
  // ends the slice after its instruction, so that a test sees the state
  // right after it; the CPU is not moved into any handler.
  static std::vector<Delivery> deliveries;
  static bool stop_at_delivery;

  // Bus accesses to RAM and to the device page while logging is on. RAM is
  // plain RAM for the interpreter's fast path, which bypasses the handlers;
  // switching the log on puts RAM behind its handlers until it is off.
  struct BusLogSwitch {
    bool on = false;
    BusLogSwitch& operator=(bool value);
    operator bool() const { return on; }
  };
  static std::vector<BusAccess> bus_log;
  static BusLogSwitch log_bus;
  // Called for every write to the device page (address, value).
  static std::function<void(uint32_t, uint32_t)> device_write;

  // The controller stand-in: the vector is delivered through cpu_irq_entry
  // at the following interrupt check with IF set. raise_irq also arms the
  // check for the following slice entry, as a device raising a line does.
  static std::optional<uint32_t> pending_irq;
  static void raise_irq(uint32_t vector);
};
