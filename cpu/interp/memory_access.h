// Guest memory access: segmented reads and writes of 8, 16 and 32 bits, the
// read-modify-write pair, the page walk and bounds-checked reads of guest
// physical memory.
//
// Without paging an access is seg_base + offset on the memory bus, whole,
// with no limit test. With paging the offset is tested against the segment
// limit (#GP(0); an expand-down segment takes the offsets above it), the
// linear address goes through the page directory and the page table (a
// present bit clear in either: #PF with CR2 and error code 0 for a read, 2
// for a write, plus 4 at CPL 3); an access that straddles a 4 KB page is
// done byte by byte, each byte translated on its own. No other protection
// is tested.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/interp/cpu.h"
#include "machine/memory_bus.h"

constexpr uint32_t CPU_PAGE_SIZE = 0x1000;
constexpr uint32_t CPU_PAGE_OFFSET_MASK = 0xFFF;
constexpr uint32_t CPU_PAGE_FRAME_MASK = 0xFFFFF000;
constexpr uint32_t CPU_PTE_PRESENT = 0x1;
constexpr uint32_t CPU_PF_READ = 0;
constexpr uint32_t CPU_PF_WRITE = 2;
constexpr uint32_t CPU_PF_USER = 4;

// Loads and stores of guest bytes at a host address (plain RAM), each
// width a single host access.
inline uint32_t cpu_host_load(const uint8_t* at, uint32_t size) {
  if (size == 4) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
  }
  if (size == 2) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
  }
  return at[0];
}
inline void cpu_host_store(uint8_t* at, uint32_t value, uint32_t size) {
  if (size == 4) {
    std::memcpy(at, &value, 4);
  } else if (size == 2) {
    uint16_t half = static_cast<uint16_t>(value);
    std::memcpy(at, &half, 2);
  } else {
    at[0] = static_cast<uint8_t>(value);
  }
}

// Through the bus handlers, for pages that are not plain RAM. A handler may
// arm a scheduler event or write the live mode word, so the run loop reloads
// what it keeps in locals after one (cpu_locals_stale).
uint32_t cpu_bus_read(uint32_t phys, uint32_t size);
void cpu_bus_write(uint32_t phys, uint32_t value, uint32_t size);

// A physical access of size bytes (the caller masks a read): plain RAM in
// place, anything else through the bus.
inline uint32_t cpu_phys_read(uint32_t phys, uint32_t size) {
  if (const uint8_t* host = mem_ram_page_ptr(phys)) return cpu_host_load(host, size);
  return cpu_bus_read(phys, size);
}
inline void cpu_phys_write(uint32_t phys, uint32_t value, uint32_t size) {
  if (uint8_t* host = mem_ram_page_ptr(phys)) cpu_host_store(host, value, size);
  else cpu_bus_write(phys, value, size);
}

// True when an access of size bytes at this page offset runs into the next
// page (a word at 0xFFF, a dword at 0xFFD-0xFFF).
inline bool cpu_straddles_page(uint32_t linear, uint32_t size) {
  return (linear & CPU_PAGE_OFFSET_MASK) > CPU_PAGE_SIZE - size;
}

// The segment limit test of a paged access: the offsets up to the limit,
// or for an expand-down segment (top not 0) those above it up to the top.
// Both cores test their segments by it.
inline bool cpu_offset_within(uint32_t offset, uint32_t limit, uint32_t top) {
  if (top == 0) return offset <= limit;
  return offset > limit && offset <= top;
}
inline bool cpu_within_limit(uint32_t offset, uint32_t segment) {
  return cpu_offset_within(offset, cpu.seg_limit[segment], cpu.seg_top[segment]);
}

inline uint32_t cpu_frame_of(uint32_t pte, uint32_t linear) {
  return (pte & CPU_PAGE_FRAME_MASK) | (linear & CPU_PAGE_OFFSET_MASK);
}

// The common paged access, where the offset is within the segment limit,
// the directory entry, the table entry and the operand all lie in plain RAM,
// both entries are present and the operand stays in its page: the operand's
// host bytes and physical address. Null otherwise; nothing has been read off
// plain RAM then, and the caller takes the general path, which tests the
// limit and walks again, raising the fault where there is one. So this path
// calls nothing and needs no frame. CR3 and the two entries index the frame
// table as they are: the shift drops their low bits.
template <uint32_t Size>
[[gnu::always_inline]] inline uint8_t* cpu_paged_ram_operand(uint32_t offset, uint32_t segment, uint32_t linear, uint32_t& phys) {
  if (!cpu_within_limit(offset, segment)) [[unlikely]] return nullptr;
  const uint8_t* directory = mem_ram_frames[cpu.cr[3] >> MEM_FRAME_SHIFT];
  if (!directory) [[unlikely]] return nullptr;
  uint32_t pde = cpu_host_load(directory + ((linear >> 20) & 0xFFC), 4);
  if (!(pde & CPU_PTE_PRESENT)) [[unlikely]] return nullptr;
  const uint8_t* table = mem_ram_frames[pde >> MEM_FRAME_SHIFT];
  if (!table) [[unlikely]] return nullptr;
  uint32_t pte = cpu_host_load(table + ((linear >> 10) & 0xFFC), 4);
  if (!(pte & CPU_PTE_PRESENT)) [[unlikely]] return nullptr;
  if (cpu_straddles_page(linear, Size)) [[unlikely]] return nullptr;
  phys = cpu_frame_of(pte, linear);
  uint8_t* frame = mem_ram_frames[pte >> MEM_FRAME_SHIFT];
  if (!frame) [[unlikely]] return nullptr;
  return frame + (linear & CPU_PAGE_OFFSET_MASK);
}

// The host bytes of an operand of Size bytes at offset in segment when the
// access reaches plain RAM without a fault, a test that fails or a device,
// in either mode; null when it needs the general path (which then runs it
// from the start: nothing has happened yet).
template <uint32_t Size>
[[gnu::always_inline]] inline uint8_t* cpu_ram_operand(uint32_t offset, uint32_t segment) {
  uint32_t linear = cpu.seg_base[segment] + offset;
  if (!(cpu_mode & CPU_MODE_PAGING)) return mem_ram_page_ptr(linear);
  uint32_t phys;
  return cpu_paged_ram_operand<Size>(offset, segment, linear, phys);
}

// Paged halves, one per access size of 1, 2 or 4 bytes (memory_access.cpp).
template <uint32_t Size>
uint32_t cpu_read_paged(uint32_t offset, uint32_t segment);
template <uint32_t Size>
void cpu_write_paged(uint32_t offset, uint32_t segment, uint32_t value);
template <uint32_t Size>
uint32_t cpu_rmw_read_paged(uint32_t offset, uint32_t segment);

template <uint32_t Size>
inline uint32_t cpu_read_sized_bytes(uint32_t offset, uint32_t segment) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return cpu_phys_read(cpu.seg_base[segment] + offset, Size);
  return cpu_read_paged<Size>(offset, segment);
}
template <uint32_t Size>
inline void cpu_write_sized_bytes(uint32_t offset, uint32_t segment, uint32_t value) {
  if (cpu_mode & CPU_MODE_PAGING) cpu_write_paged<Size>(offset, segment, value);
  else cpu_phys_write(cpu.seg_base[segment] + offset, value, Size);
}

inline uint32_t cpu_read8(uint32_t offset, uint32_t segment) {
  return cpu_read_sized_bytes<1>(offset, segment) & 0xFF;
}
inline uint32_t cpu_read16(uint32_t offset, uint32_t segment) {
  return cpu_read_sized_bytes<2>(offset, segment) & 0xFFFF;
}
inline uint32_t cpu_read32(uint32_t offset, uint32_t segment) { return cpu_read_sized_bytes<4>(offset, segment); }
inline void cpu_write8(uint32_t offset, uint32_t segment, uint32_t value) {
  cpu_write_sized_bytes<1>(offset, segment, value & 0xFF);
}
inline void cpu_write16(uint32_t offset, uint32_t segment, uint32_t value) {
  cpu_write_sized_bytes<2>(offset, segment, value & 0xFFFF);
}
inline void cpu_write32(uint32_t offset, uint32_t segment, uint32_t value) {
  cpu_write_sized_bytes<4>(offset, segment, value);
}

// The same by operand width in bits (8, 16 or 32), for handlers written once
// for every width.
template <unsigned Bits>
inline uint32_t cpu_read_sized(uint32_t offset, uint32_t segment) {
  if constexpr (Bits == 8) return cpu_read8(offset, segment);
  else if constexpr (Bits == 16) return cpu_read16(offset, segment);
  else return cpu_read32(offset, segment);
}
template <unsigned Bits>
inline void cpu_write_sized(uint32_t offset, uint32_t segment, uint32_t value) {
  if constexpr (Bits == 8) cpu_write8(offset, segment, value);
  else if constexpr (Bits == 16) cpu_write16(offset, segment, value);
  else cpu_write32(offset, segment, value);
}

// Read-modify-write: the read half remembers where the operand is and picks
// the write-back; the handler ends by calling cpu.rmw_writeback(new value).
// A fault happens in the read half, before anything is written. On plain
// RAM the write-back stores at the host address the read found.
void cpu_rmw_write8(uint32_t value);
void cpu_rmw_write16(uint32_t value);
void cpu_rmw_write32(uint32_t value);
void cpu_rmw_write16_split(uint32_t value);
void cpu_rmw_write32_split(uint32_t value);
void cpu_rmw_write8_ram(uint32_t value);
void cpu_rmw_write16_ram(uint32_t value);
void cpu_rmw_write32_ram(uint32_t value);

// The read half of an operand in plain RAM, at host and at phys.
template <unsigned Bytes>
inline uint32_t cpu_rmw_read_ram(uint32_t phys, uint8_t* host) {
  cpu.rmw_phys = phys;
  cpu.rmw_host = host;
  cpu.rmw_writeback = Bytes == 1 ? cpu_rmw_write8_ram : Bytes == 2 ? cpu_rmw_write16_ram : cpu_rmw_write32_ram;
  return cpu_host_load(host, Bytes);
}

// The read half at a physical address whose access stays in its page.
template <unsigned Bytes>
inline uint32_t cpu_rmw_read_phys(uint32_t phys) {
  if (uint8_t* host = mem_ram_page_ptr(phys)) return cpu_rmw_read_ram<Bytes>(phys, host);
  cpu.rmw_phys = phys;
  cpu.rmw_writeback = Bytes == 1 ? cpu_rmw_write8 : Bytes == 2 ? cpu_rmw_write16 : cpu_rmw_write32;
  return cpu_bus_read(phys, Bytes);
}

inline uint32_t cpu_rmw_read8(uint32_t offset, uint32_t segment) {
  if (cpu_mode & CPU_MODE_PAGING) return cpu_rmw_read_paged<1>(offset, segment);
  return cpu_rmw_read_phys<1>(cpu.seg_base[segment] + offset) & 0xFF;
}
inline uint32_t cpu_rmw_read16(uint32_t offset, uint32_t segment) {
  if (cpu_mode & CPU_MODE_PAGING) return cpu_rmw_read_paged<2>(offset, segment);
  return cpu_rmw_read_phys<2>(cpu.seg_base[segment] + offset) & 0xFFFF;
}
inline uint32_t cpu_rmw_read32(uint32_t offset, uint32_t segment) {
  if (cpu_mode & CPU_MODE_PAGING) return cpu_rmw_read_paged<4>(offset, segment);
  return cpu_rmw_read_phys<4>(cpu.seg_base[segment] + offset);
}
template <unsigned Bits>
inline uint32_t cpu_rmw_read_sized(uint32_t offset, uint32_t segment) {
  if constexpr (Bits == 8) return cpu_rmw_read8(offset, segment);
  else if constexpr (Bits == 16) return cpu_rmw_read16(offset, segment);
  else return cpu_rmw_read32(offset, segment);
}

// The physical address of one byte at offset in segment, with the limit and
// present tests (write selects the page-fault error code).
uint32_t cpu_page_walk(uint32_t offset, uint32_t segment, bool write);
// Linear to physical without any test, for the addresses the interpreter
// locates and keeps (descriptor tables, the TSS, the read-out's code
// position); the linear address itself while paging is off.
uint32_t cpu_table_walk(uint32_t linear);
// The same for a read the CPU makes for itself within an instruction (a
// descriptor of the LDT): a supervisor access, #PF when the directory entry
// is not present; the table entry's present bit is not tested.
uint32_t cpu_system_walk(uint32_t linear);
// Linear to physical through the page tables, with the present tests; the
// error code gains the user bit at CPL 3.
uint32_t cpu_translate(uint32_t linear, uint32_t error_code);

// For an offset beyond the segment limit #SS(0) through SS, #GP(0) through
// any other segment; #PF with CR2 = linear.
[[noreturn]] void cpu_limit_fault(uint32_t segment);
[[noreturn]] void cpu_page_fault(uint32_t linear, uint32_t error_code);

// Guest physical memory through the bus's host memory where it backs the
// whole access (mem_host_span), otherwise through the bus handlers: no guest
// value ever becomes an unchecked host pointer. A dword on a plain RAM page
// is read in place.
uint32_t cpu_phys_read32_span(uint32_t phys);
inline uint32_t cpu_phys_read32(uint32_t phys) {
  if (const uint8_t* host = mem_ram_page_ptr(phys)) return cpu_host_load(host, 4);
  return cpu_phys_read32_span(phys);
}
uint32_t cpu_phys_read16(uint32_t phys);
uint32_t cpu_phys_read8(uint32_t phys);
void cpu_phys_copy(uint8_t* dst, uint32_t phys, uint32_t size);
