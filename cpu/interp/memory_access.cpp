// Paged accesses, the page walk, the read-modify-write write-backs and the
// bounds-checked physical reads.
#include "cpu/interp/memory_access.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace {

constexpr uint32_t BUS_MASK[5] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF};

inline void check_limit(uint32_t offset, uint32_t segment) {
  if (!cpu_within_limit(offset, segment)) cpu_limit_fault(segment);
}

// The page walk reads two dwords, in place where the tables lie in plain
// RAM.
inline uint32_t directory_entry(uint32_t linear) {
  return cpu_phys_read32((cpu.cr[3] & CPU_PAGE_FRAME_MASK) + ((linear >> 22) << 2));
}

// The page-table entry of a linear address under a present directory entry.
inline uint32_t table_entry(uint32_t pde, uint32_t linear) {
  return cpu_phys_read32((pde & CPU_PAGE_FRAME_MASK) + (((linear >> 12) & 0x3FF) << 2));
}

// The fault of a data or code access: the error code gains the user bit at
// CPL 3 (worked out here, off the path of every access that succeeds).
[[noreturn, gnu::noinline]] void access_page_fault(uint32_t linear, uint32_t error_code) {
  if (cpu.cpl == 3) error_code |= CPU_PF_USER;
  cpu_page_fault(linear, error_code);
}

inline uint32_t translate(uint32_t linear, uint32_t error_code) {
  uint32_t pde = directory_entry(linear);
  if (!(pde & CPU_PTE_PRESENT)) [[unlikely]] access_page_fault(linear, error_code);
  uint32_t pte = table_entry(pde, linear);
  if (!(pte & CPU_PTE_PRESENT)) [[unlikely]] access_page_fault(linear, error_code);
  return cpu_frame_of(pte, linear);
}

// Byte k (k >= 1) of a straddling access: the whole walk again for o + k.
[[gnu::noinline]] uint32_t read_split(uint32_t first_phys, uint32_t offset, uint32_t segment, uint32_t size) {
  uint32_t value = cpu_phys_read(first_phys, 1) & 0xFF;
  for (uint32_t k = 1; k < size; ++k) {
    uint32_t phys = cpu_page_walk(offset + k, segment, false);
    value |= (cpu_phys_read(phys, 1) & 0xFF) << (8 * k);
  }
  return value;
}

// Each byte is stored as soon as its address is known, so a fault on the
// second page leaves the bytes of the first page written.
[[gnu::noinline]] void write_split(uint32_t first_phys, uint32_t offset, uint32_t segment, uint32_t value, uint32_t size) {
  cpu_phys_write(first_phys, value & 0xFF, 1);
  for (uint32_t k = 1; k < size; ++k) {
    uint32_t phys = cpu_page_walk(offset + k, segment, true);
    cpu_phys_write(phys, (value >> (8 * k)) & 0xFF, 1);
  }
}

}  // namespace

[[noreturn]] void cpu_limit_fault(uint32_t segment) {
  cpu_raise_fault_code(segment == CPU_SEG_SS ? CPU_VECTOR_STACK_FAULT : CPU_VECTOR_GENERAL_PROTECTION, 0);
}

[[noreturn]] void cpu_page_fault(uint32_t linear, uint32_t error_code) {
  cpu.cr[2] = linear;
  cpu_raise_fault_code(CPU_VECTOR_PAGE_FAULT, error_code);
}

uint32_t cpu_bus_read(uint32_t phys, uint32_t size) {
  cpu_reload_locals();
  return mem_read(phys, size);
}

void cpu_bus_write(uint32_t phys, uint32_t value, uint32_t size) {
  cpu_reload_locals();
  if (size == 1) mem_write_byte(phys, value);
  else if (size == 2) mem_write_word(phys, value);
  else mem_write_dword(phys, value);
}

uint32_t cpu_translate(uint32_t linear, uint32_t error_code) { return translate(linear, error_code); }

uint32_t cpu_page_walk(uint32_t offset, uint32_t segment, bool write) {
  check_limit(offset, segment);
  return translate(cpu.seg_base[segment] + offset, write ? CPU_PF_WRITE : CPU_PF_READ);
}

// A directory entry without its present bit has no table to read: the
// address lies in frame 0, as an entry of 0 would give.
uint32_t cpu_table_walk(uint32_t linear) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return linear;
  uint32_t pde = directory_entry(linear);
  if (!(pde & CPU_PTE_PRESENT)) return linear & CPU_PAGE_OFFSET_MASK;
  return cpu_frame_of(table_entry(pde, linear), linear);
}

uint32_t cpu_system_walk(uint32_t linear) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return linear;
  uint32_t pde = directory_entry(linear);
  if (!(pde & CPU_PTE_PRESENT)) cpu_page_fault(linear, CPU_PF_READ);
  return cpu_frame_of(table_entry(pde, linear), linear);
}

// The general paged accesses: the limit test, then any table or operand off
// plain RAM, an entry without its present bit, or an operand that straddles
// two pages.
template <uint32_t Size>
[[gnu::noinline]] uint32_t read_paged_general(uint32_t offset, uint32_t segment, uint32_t linear) {
  check_limit(offset, segment);
  uint32_t phys = translate(linear, CPU_PF_READ);
  if (cpu_straddles_page(linear, Size)) [[unlikely]] return read_split(phys, offset, segment, Size);
  return cpu_phys_read(phys, Size) & BUS_MASK[Size];
}

template <uint32_t Size>
[[gnu::noinline]] void write_paged_general(uint32_t offset, uint32_t segment, uint32_t linear, uint32_t value) {
  check_limit(offset, segment);
  uint32_t phys = translate(linear, CPU_PF_WRITE);
  if (cpu_straddles_page(linear, Size)) [[unlikely]] write_split(phys, offset, segment, value, Size);
  else cpu_phys_write(phys, value, Size);
}

template <uint32_t Size>
[[gnu::noinline]] uint32_t rmw_read_paged_general(uint32_t offset, uint32_t segment, uint32_t linear) {
  check_limit(offset, segment);
  uint32_t phys = translate(linear, CPU_PF_READ);
  if (!cpu_straddles_page(linear, Size)) [[likely]] return cpu_rmw_read_phys<Size>(phys) & BUS_MASK[Size];
  cpu.rmw_phys = phys;
  uint32_t value = read_split(phys, offset, segment, Size);
  cpu.rmw_offset = offset;
  cpu.rmw_segment = segment;
  cpu.rmw_writeback = Size == 2 ? cpu_rmw_write16_split : cpu_rmw_write32_split;
  return value;
}

template <uint32_t Size>
uint32_t cpu_read_paged(uint32_t offset, uint32_t segment) {
  uint32_t linear = cpu.seg_base[segment] + offset;
  uint32_t phys;
  if (const uint8_t* host = cpu_paged_ram_operand<Size>(offset, segment, linear, phys)) [[likely]] return cpu_host_load(host, Size);
  return read_paged_general<Size>(offset, segment, linear);
}

template <uint32_t Size>
void cpu_write_paged(uint32_t offset, uint32_t segment, uint32_t value) {
  uint32_t linear = cpu.seg_base[segment] + offset;
  uint32_t phys;
  if (uint8_t* host = cpu_paged_ram_operand<Size>(offset, segment, linear, phys)) [[likely]] cpu_host_store(host, value, Size);
  else write_paged_general<Size>(offset, segment, linear, value);
}

template <uint32_t Size>
uint32_t cpu_rmw_read_paged(uint32_t offset, uint32_t segment) {
  uint32_t linear = cpu.seg_base[segment] + offset;
  uint32_t phys;
  if (uint8_t* host = cpu_paged_ram_operand<Size>(offset, segment, linear, phys)) [[likely]] return cpu_rmw_read_ram<Size>(phys, host);
  return rmw_read_paged_general<Size>(offset, segment, linear);
}

template uint32_t cpu_read_paged<1>(uint32_t, uint32_t);
template uint32_t cpu_read_paged<2>(uint32_t, uint32_t);
template uint32_t cpu_read_paged<4>(uint32_t, uint32_t);
template void cpu_write_paged<1>(uint32_t, uint32_t, uint32_t);
template void cpu_write_paged<2>(uint32_t, uint32_t, uint32_t);
template void cpu_write_paged<4>(uint32_t, uint32_t, uint32_t);
template uint32_t cpu_rmw_read_paged<1>(uint32_t, uint32_t);
template uint32_t cpu_rmw_read_paged<2>(uint32_t, uint32_t);
template uint32_t cpu_rmw_read_paged<4>(uint32_t, uint32_t);

void cpu_rmw_write8(uint32_t value) { cpu_bus_write(cpu.rmw_phys, value & 0xFF, 1); }
void cpu_rmw_write16(uint32_t value) { cpu_bus_write(cpu.rmw_phys, value & 0xFFFF, 2); }
void cpu_rmw_write32(uint32_t value) { cpu_bus_write(cpu.rmw_phys, value, 4); }
void cpu_rmw_write8_ram(uint32_t value) { cpu_host_store(cpu.rmw_host, value, 1); }
void cpu_rmw_write16_ram(uint32_t value) { cpu_host_store(cpu.rmw_host, value, 2); }
void cpu_rmw_write32_ram(uint32_t value) { cpu_host_store(cpu.rmw_host, value, 4); }
void cpu_rmw_write16_split(uint32_t value) { write_split(cpu.rmw_phys, cpu.rmw_offset, cpu.rmw_segment, value, 2); }
void cpu_rmw_write32_split(uint32_t value) { write_split(cpu.rmw_phys, cpu.rmw_offset, cpu.rmw_segment, value, 4); }

uint32_t cpu_phys_read32_span(uint32_t phys) {
  uint32_t span = mem_host_span(phys);
  if (span >= 4) {
    uint32_t value;
    std::memcpy(&value, mem_host_ptr(phys), sizeof value);
    return value;
  }
  if (span == 0) return cpu_bus_read(phys, 4);
  uint8_t bytes[4];
  cpu_phys_copy(bytes, phys, 4);
  return le_get32(bytes);
}

uint32_t cpu_phys_read16(uint32_t phys) {
  uint8_t bytes[2];
  cpu_phys_copy(bytes, phys, 2);
  return bytes[0] | (bytes[1] << 8);
}

uint32_t cpu_phys_read8(uint32_t phys) {
  uint8_t byte;
  cpu_phys_copy(&byte, phys, 1);
  return byte;
}

// The bytes the host span covers are copied directly, the rest is read
// byte by byte through the bus.
void cpu_phys_copy(uint8_t* dst, uint32_t phys, uint32_t size) {
  uint32_t direct = std::min(mem_host_span(phys), size);
  if (direct) std::memcpy(dst, mem_host_ptr(phys), direct);
  for (uint32_t i = direct; i < size; ++i) dst[i] = static_cast<uint8_t>(cpu_bus_read(phys + i, 1));
}
