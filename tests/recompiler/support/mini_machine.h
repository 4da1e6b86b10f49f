// The mini machine the recompiler's tests run on: 16 MB of 4 KB-aligned
// RAM on the real memory bus, a fake memory-mapped region that logs its
// accesses, a port bus with a log and scripted reads, a fake interrupt
// controller and a settable slice budget, with the core started on a code
// area of its own. Every test starts from a CPU reset, an empty cache, no
// test knob set and empty logs.
//
// Blocks that a test places by hand: the translator entry can be replaced
// by one that emits a fixed block (hand_translator), and call_block() makes
// the block call one helper entry with chosen registers, as emitted code
// does, and keep what it returned and the registers it kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/test_knobs.h"

namespace mini {

constexpr uint32_t RAM_SIZE = 16u << 20;
constexpr uint32_t RAM_MB = 16;
// The fake region: 64 KB of registers without host memory, at 3 GB.
constexpr uint32_t REGION_BASE = 0xC0000000;
constexpr uint32_t REGION_SIZE = 0x10000;
// A window over RAM, as the machine's display windows below 1 MB lie: 64
// KB of a store of its own behind read and write handlers, the RAM beneath
// kept (and its host pointer); laid by map_window().
constexpr uint32_t WINDOW_BASE = 0xC0000;
constexpr uint32_t WINDOW_SIZE = 0x10000;
// A boot ROM over RAM, as the machines' boot page lies: 64 KB of a store of
// its own behind the host pointer and the read handlers, writes dropped,
// the RAM beneath kept; laid by map_boot_rom().
constexpr uint32_t BOOT_ROM_BASE = 0xF0000;
constexpr uint32_t BOOT_ROM_SIZE = 0x10000;
// Where paging_on() puts the page directory and its tables.
constexpr uint32_t PAGE_DIR = 0x300000;
constexpr uint32_t PAGE_TABLES = 0x301000;

}  // namespace mini

struct MiniAccess {
  bool write;
  uint32_t address;  // a physical address, or a port
  uint32_t size;
  uint32_t value;
  bool operator==(const MiniAccess&) const = default;
};

struct MiniDelivery {
  uint32_t vector;
  uint32_t error_code;  // REC_NO_ERROR_CODE for none
  uint32_t eip;         // EIP of the faulting instruction
  uint32_t cr2;
  bool operator==(const MiniDelivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MiniAccess& a);
std::ostream& operator<<(std::ostream& out, const MiniDelivery& d);

class MiniMachine : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Main RAM from the host side.
  static uint8_t* ram(uint32_t address);
  // The window over RAM at mini::WINDOW_BASE, laid on the map, and its
  // store from the host side (emptied by every SetUp).
  static void map_window();
  static uint8_t* window(uint32_t offset);
  // The boot ROM at mini::BOOT_ROM_BASE, laid on the map with its image.
  static void map_boot_rom(const std::vector<uint8_t>& image);
  // The FM TOWNS memory map over main RAM in place of the mini machine's
  // (the windows at 0xC0000 and 0xD0000 and the boot page lie over RAM,
  // the boot ROM being the system ROM's last 32 KB), on a system block and
  // a VRAM block of its own, zeroed, with the port latches and the ports
  // that switch what the windows show (0x404, 0x480); reset_windows() puts
  // them back as a reset leaves them.
  static void map_towns();
  static uint8_t* system_block();
  static uint8_t* vram_block();
  static void reset_windows();
  static void poke(uint32_t address, const std::vector<uint8_t>& bytes);
  static uint32_t peek32(uint32_t address);
  static void poke32(uint32_t address, uint32_t value);
  // An 8-byte descriptor in RAM: access is byte 5, flags the high nibble of
  // byte 6 (G = 8, D/B = 4).
  static void descriptor(uint32_t at, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags);
  // A gate: the selector and offset, the access byte, the count of a call
  // gate's parameters.
  static void gate(uint32_t at, uint32_t selector, uint32_t offset, uint32_t access, uint32_t count = 0);

  // CPU set-ups written into the state block; each places the following
  // arrival at CS:IP (EIP) and its physical address.
  static void real_mode(uint32_t cs, uint32_t ip);
  // Protected mode, flat 4 GB segments with limits 0xFFFFFFFF, 32-bit code
  // and stack.
  static void flat32(uint32_t eip);
  static void arrive_at(uint32_t eip);
  // Paging on with the first 8 MB mapped one to one; map_page changes one
  // 4 KB page (a directory entry is made present on demand).
  static void paging_on();
  static void map_page(uint32_t linear, uint32_t phys, bool present = true);

  // A block the cache keeps as if translated for the instruction of `bytes`
  // bytes at phys (its page bound to a slot on the way): block_kept(phys)
  // holds until a write over those bytes drops it.
  static void plant_block(uint32_t phys, uint32_t bytes = 1);
  static bool block_kept(uint32_t phys);

  // One slice of this budget; run_block runs exactly one block or batch.
  static void run(uint32_t budget);
  static void run_block() { run(1); }
  static void set_knobs(const RecTestKnobs& knobs);

  // Every raised exception in order (delivered as the core delivers it,
  // unless enter_handlers is off: the CPU then stays on the faulting
  // instruction). With stop_at_delivery the slice ends after it.
  static std::vector<MiniDelivery> deliveries;
  static bool stop_at_delivery;
  static bool enter_handlers;

  // The fake region's and the port bus's accesses, in order. Port reads
  // take the port's scripted values first, then 0xFFFFFFFF.
  static std::vector<MiniAccess> region_log;
  static std::vector<MiniAccess> port_log;
  static std::map<uint32_t, std::deque<uint32_t>> port_script;

  // The fake interrupt controller: the vector is delivered through
  // rec_irq_entry at the following interrupt check with IF set; entry
  // results are kept in irq_results.
  static std::optional<uint32_t> pending_irq;
  static std::vector<int> irq_results;

  // The arrival of every block or batch (physical address), while tracing.
  static std::vector<uint32_t> trace;
  static void trace_arrivals(RecTestKnobs& knobs);

  // The translator entry emits this block (bytes as they stand).
  static std::vector<uint8_t> hand_block;
  static void hand_translator();
  // The block of the divide test, for the guest's DIV ECX (66 F7 F1 in
  // 16-bit code, F7 F1 in 32-bit code, length given): EDX:EAX / ECX of the
  // guest registers, the quotient into EAX and the remainder into EDX, EIP
  // past the instruction, 4 cycles. A divisor of 0 faults on the host.
  static std::vector<uint8_t> divide_block(uint32_t length);
  // A block that calls `entry` with EAX, EDX and ECX set (a helper's
  // segment index in DL), stores EAX, EBP
  // and EDI into block_result, block_ebp and block_edi, then advances EIP
  // by `length`. EDI enters holding block_edi_in.
  static std::vector<uint8_t> call_block(const void* entry, uint32_t eax, uint32_t edx, uint32_t ecx,
                                         uint32_t length = 1);
  static uint32_t block_result;
  static uint32_t block_ebp;
  static uint32_t block_edi;
  static uint32_t block_edi_in;
  // Runs one call_block at the current arrival, translated afresh. A
  // helper that transfers control leaves its EIP: length 0.
  static void call_helper(const void* entry, uint32_t eax, uint32_t edx, uint32_t ecx, uint32_t length = 1);

  // Main RAM moved to another block, as the machine moves it: the bus maps
  // it and the core takes it as its RAM base (ram() stays on the first).
  static void move_ram(uint8_t* base);
  // The code area and a second RAM block for a change of the RAM base.
  static uint8_t* code_area;
  static uint8_t* other_ram;
};
