// The physical memory bus: five tables of handlers, one entry per 64 KB page
// of the 4 GB guest physical space, and the dispatch through them.
#pragma once

#include <cstddef>
#include <cstdint>

using MemHostPtrHandler = uint8_t* (*)(uint32_t address);
using MemReadHandler = uint32_t (*)(uint32_t address, uint32_t size);
using MemWriteHandler = void (*)(uint32_t address, uint32_t value);

constexpr uint32_t MEM_PAGE_COUNT = 65536;

struct MemPageTables {
  MemHostPtrHandler host_ptr[MEM_PAGE_COUNT];
  MemReadHandler read[MEM_PAGE_COUNT];
  MemWriteHandler write_byte[MEM_PAGE_COUNT];
  MemWriteHandler write_word[MEM_PAGE_COUNT];
  MemWriteHandler write_dword[MEM_PAGE_COUNT];
};

extern MemPageTables mem_tables;

// Dispatch: the handler of the page of the first byte does the whole access.
inline uint8_t* mem_host_ptr(uint32_t address) { return mem_tables.host_ptr[address >> 16](address); }
inline uint32_t mem_read(uint32_t address, uint32_t size) { return mem_tables.read[address >> 16](address, size); }
inline void mem_write_byte(uint32_t address, uint32_t value) { mem_tables.write_byte[address >> 16](address, value); }
inline void mem_write_word(uint32_t address, uint32_t value) { mem_tables.write_word[address >> 16](address, value); }
inline void mem_write_dword(uint32_t address, uint32_t value) { mem_tables.write_dword[address >> 16](address, value); }

// How many bytes of host memory back the guest from this address on: a copy
// through mem_host_ptr(address) stays within them. 0 for an unmapped page,
// whose host pointer is a read-only page of 0xFF bytes.
uint32_t mem_host_span(uint32_t address);
