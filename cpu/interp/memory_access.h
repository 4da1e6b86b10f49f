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

#include "cpu/interp/cpu.h"
#include "machine/memory_bus.h"

constexpr uint32_t CPU_PAGE_SIZE = 0x1000;
constexpr uint32_t CPU_PAGE_OFFSET_MASK = 0xFFF;
constexpr uint32_t CPU_PAGE_FRAME_MASK = 0xFFFFF000;
constexpr uint32_t CPU_PTE_PRESENT = 0x1;
constexpr uint32_t CPU_PF_READ = 0;
constexpr uint32_t CPU_PF_WRITE = 2;
constexpr uint32_t CPU_PF_USER = 4;

// Paged halves (memory_access.cpp).
uint32_t cpu_read_paged(uint32_t offset, uint32_t segment, uint32_t size);
void cpu_write_paged(uint32_t offset, uint32_t segment, uint32_t value, uint32_t size);
uint32_t cpu_rmw_read_paged(uint32_t offset, uint32_t segment, uint32_t size);

inline uint32_t cpu_read8(uint32_t offset, uint32_t segment) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return mem_read(cpu.seg_base[segment] + offset, 1) & 0xFF;
  return cpu_read_paged(offset, segment, 1);
}
inline uint32_t cpu_read16(uint32_t offset, uint32_t segment) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return mem_read(cpu.seg_base[segment] + offset, 2) & 0xFFFF;
  return cpu_read_paged(offset, segment, 2);
}
inline uint32_t cpu_read32(uint32_t offset, uint32_t segment) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return mem_read(cpu.seg_base[segment] + offset, 4);
  return cpu_read_paged(offset, segment, 4);
}
inline void cpu_write8(uint32_t offset, uint32_t segment, uint32_t value) {
  if (cpu_mode & CPU_MODE_PAGING) cpu_write_paged(offset, segment, value, 1);
  else mem_write_byte(cpu.seg_base[segment] + offset, value & 0xFF);
}
inline void cpu_write16(uint32_t offset, uint32_t segment, uint32_t value) {
  if (cpu_mode & CPU_MODE_PAGING) cpu_write_paged(offset, segment, value, 2);
  else mem_write_word(cpu.seg_base[segment] + offset, value & 0xFFFF);
}
inline void cpu_write32(uint32_t offset, uint32_t segment, uint32_t value) {
  if (cpu_mode & CPU_MODE_PAGING) cpu_write_paged(offset, segment, value, 4);
  else mem_write_dword(cpu.seg_base[segment] + offset, value);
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
// A fault happens in the read half, before anything is written.
void cpu_rmw_write8(uint32_t value);
void cpu_rmw_write16(uint32_t value);
void cpu_rmw_write32(uint32_t value);
void cpu_rmw_write16_split(uint32_t value);
void cpu_rmw_write32_split(uint32_t value);

inline uint32_t cpu_rmw_read8(uint32_t offset, uint32_t segment) {
  if (cpu_mode & CPU_MODE_PAGING) return cpu_rmw_read_paged(offset, segment, 1);
  cpu.rmw_phys = cpu.seg_base[segment] + offset;
  cpu.rmw_writeback = cpu_rmw_write8;
  return mem_read(cpu.rmw_phys, 1) & 0xFF;
}
inline uint32_t cpu_rmw_read16(uint32_t offset, uint32_t segment) {
  if (cpu_mode & CPU_MODE_PAGING) return cpu_rmw_read_paged(offset, segment, 2);
  cpu.rmw_phys = cpu.seg_base[segment] + offset;
  cpu.rmw_writeback = cpu_rmw_write16;
  return mem_read(cpu.rmw_phys, 2) & 0xFFFF;
}
inline uint32_t cpu_rmw_read32(uint32_t offset, uint32_t segment) {
  if (cpu_mode & CPU_MODE_PAGING) return cpu_rmw_read_paged(offset, segment, 4);
  cpu.rmw_phys = cpu.seg_base[segment] + offset;
  cpu.rmw_writeback = cpu_rmw_write32;
  return mem_read(cpu.rmw_phys, 4);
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

// #GP(0) for an offset beyond the segment limit; #PF with CR2 = linear.
[[noreturn]] void cpu_limit_fault();
[[noreturn]] void cpu_page_fault(uint32_t linear, uint32_t error_code);

// Guest physical memory through the bus's host memory where it backs the
// whole access (mem_host_span), otherwise through the bus handlers: no guest
// value ever becomes an unchecked host pointer.
uint32_t cpu_phys_read32(uint32_t phys);
uint32_t cpu_phys_read16(uint32_t phys);
uint32_t cpu_phys_read8(uint32_t phys);
void cpu_phys_copy(uint8_t* dst, uint32_t phys, uint32_t size);
