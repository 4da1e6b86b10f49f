// The physical memory bus: five tables of handlers, one entry per 64 KB page
// of the 4 GB guest physical space, and the dispatch through them.
#pragma once

#include <cstddef>
#include <cstdint>

using MemHostPtrHandler = uint8_t* (*)(uint32_t address);
using MemReadHandler = uint32_t (*)(uint32_t address, uint32_t size);
using MemWriteHandler = void (*)(uint32_t address, uint32_t value);

constexpr uint32_t MEM_PAGE_COUNT = 65536;
constexpr uint32_t MEM_PAGE_SHIFT = 16;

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

// Plain RAM frames: per 4 KB frame, the host byte behind the frame's first
// address where a load or store at the host bytes does exactly what the
// page's handlers would (plain RAM), null where the page needs its handlers.
// Only mem_fill_ram_pages sets entries; every other fill of a page, the VRAM
// write-mask switch included, and mem_unmap_all drop them (all the frames of
// the 64 KB page), so the table follows every change of the map. A frame
// number is an address, a page-table entry or CR3 shifted right by
// MEM_FRAME_SHIFT: the interpreter's page walk indexes it with the entries
// as they are.
constexpr uint32_t MEM_FRAME_SHIFT = 12;
constexpr uint32_t MEM_FRAME_OFFSET_MASK = (1u << MEM_FRAME_SHIFT) - 1;
constexpr uint32_t MEM_FRAME_COUNT = 1u << (32 - MEM_FRAME_SHIFT);
extern uint8_t* mem_ram_frames[MEM_FRAME_COUNT];
// The same frames as the host address where guest address 0 would lie if
// the frame's host bytes ran on both ways: the host byte behind an address
// on a plain RAM frame is mem_ram_bias[frame] + address, with no mask of
// the offset (translated code's in-line RAM path), and an access of up to
// four bytes may run on into the following frame. 0 where the frame is not
// plain RAM, where the following frame does not continue it on the same
// host bytes, and where that address would be 0: such a frame takes the
// handlers' way, which is never wrong.
extern uintptr_t mem_ram_bias[MEM_FRAME_COUNT];
// The same where a write may be made in line: 0 besides where the frame or
// the following one is watched by a client (mem_watch_ram_writes:
// translated code over the frame), whose writes must take that client's
// path. A watch outlives changes of the map.
extern uintptr_t mem_ram_write_bias[MEM_FRAME_COUNT];
void mem_watch_ram_writes(uint32_t frame, bool watched);
// A run of frames that all have one bias in one of the two tables, so that
// translated code tests an address against its ends instead of looking
// the frame up: start <= address < end. The run is drawn around an address
// the client names, and any change of a bias in it empties it (both ends
// 0), so that it never holds a frame whose bias is not that one. The
// client counts the accesses on that table's frames that missed it.
struct MemBiasWindow {
  uint32_t start;
  uint32_t end;
  uint32_t misses;
  uint32_t last_miss;  // an address of the last one
  const uintptr_t* table;
  uintptr_t bias;
};
// Three windows for translated code: reads (mem_ram_bias), writes and
// pushes (mem_ram_write_bias).
enum MemWindowKind : uint32_t { MEM_WINDOW_READ, MEM_WINDOW_WRITE, MEM_WINDOW_STACK, MEM_WINDOW_COUNT };
extern MemBiasWindow mem_windows[MEM_WINDOW_COUNT];
// Draws the window over the frames around `address` whose bias is `bias`
// (none where the address's own frame has another), at most `max_bytes`
// long and ending at or below `limit`; the miss count starts again.
void mem_draw_window(MemBiasWindow& window, uint32_t address, uintptr_t bias, uint32_t max_bytes, uint32_t limit);
inline void mem_empty_window(MemBiasWindow& window) { window.start = window.end = 0; }
inline bool mem_window_holds(const MemBiasWindow& window, uint32_t address) {
  return address >= window.start && address < window.end;
}
// The host byte behind the address on a plain RAM page, else null.
inline uint8_t* mem_ram_page_ptr(uint32_t address) {
  uint8_t* frame = mem_ram_frames[address >> MEM_FRAME_SHIFT];
  return frame ? frame + (address & MEM_FRAME_OFFSET_MASK) : nullptr;
}
// Marks the pages from start (a page boundary) for size bytes as plain RAM
// backed by base onwards; fill their handlers first.
void mem_fill_ram_pages(uint8_t* base, uint32_t size, uint32_t start);

// How many bytes of host memory back the guest from this address on: a copy
// through mem_host_ptr(address) stays within them. 0 for an unmapped page,
// whose host pointer is a read-only page of 0xFF bytes.
uint32_t mem_host_span(uint32_t address);

// What every entry holds until a region claims its page: reads give all
// ones, writes are dropped, the host pointer is the start of a 4 KB
// read-only page of 0xFF bytes whatever the address, with a guard page
// behind it that faults on any access.
uint8_t* mem_unmapped_host_ptr(uint32_t address);
uint32_t mem_unmapped_read(uint32_t address, uint32_t size);
void mem_unmapped_write(uint32_t address, uint32_t value);

// Every entry of the five tables back to the unmapped handlers.
void mem_unmap_all();

// Fill operations for the map: store the handler into the pages from start
// for size bytes; a region smaller than a page claims its whole page. A later
// fill of a page wins. The host-pointer fill also records the region's
// extent for mem_host_span: size bytes from start, or, when mirror is a
// power of two, a store of mirror bytes repeated over the claimed pages.
void mem_fill_host_ptr_table(MemHostPtrHandler handler, uint32_t size, uint32_t start, uint32_t mirror = 0);
void mem_fill_read_table(MemReadHandler handler, uint32_t size, uint32_t start);
void mem_fill_write_byte_table(MemWriteHandler handler, uint32_t size, uint32_t start);
void mem_fill_write_word_table(MemWriteHandler handler, uint32_t size, uint32_t start);
void mem_fill_write_dword_table(MemWriteHandler handler, uint32_t size, uint32_t start);
