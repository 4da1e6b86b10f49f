#include "machine/memory_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/execmem.h"

namespace {

constexpr uint32_t UNMAPPED_PAGE_SIZE = 4096;
constexpr uint8_t UNMAPPED_BYTE = 0xFF;

// The host bytes behind every unmapped address: a read-only 4 KB-aligned
// page of 0xFF with an inaccessible page behind it, mapped at start-up, so
// a stray write through the pointer, or a read that runs past the page,
// faults instead of changing or reading other memory. Without it nothing
// can run safely.
const uint8_t* map_unmapped_page() {
  const void* page = host_block_alloc_filled_guarded(UNMAPPED_PAGE_SIZE, UNMAPPED_BYTE);
  if (!page) {
    std::fputs("Fatal error: the unmapped memory page cannot be mapped.\n", stderr);
    std::abort();
  }
  return static_cast<const uint8_t*>(page);
}

const uint8_t* unmapped_page() {
  static const uint8_t* const page = map_unmapped_page();
  return page;
}

// Per page, the extent recorded by the last host-pointer fill: the guest
// address where the backing ends (0: none) and the mirror period (0: none).
uint64_t span_end[MEM_PAGE_COUNT];
uint32_t span_mirror[MEM_PAGE_COUNT];

struct PageRange {
  uint32_t first;
  uint32_t end;
};

PageRange page_range(uint32_t size, uint32_t start) {
  uint32_t count = std::max<uint32_t>(size >> MEM_PAGE_SHIFT, 1);
  uint32_t first = start >> MEM_PAGE_SHIFT;
  return {first, std::min(first + count, MEM_PAGE_COUNT)};
}

// A page that gets a handler of its own is no longer plain RAM.
constexpr uint32_t FRAMES_PER_PAGE_SHIFT = MEM_PAGE_SHIFT - MEM_FRAME_SHIFT;

// The frames whose writes a client watches.
bool write_watched[MEM_FRAME_COUNT];

// The bias of a frame's own host bytes; 0 where it is not plain RAM (or
// where the bias would be 0).
uintptr_t own_bias(uint32_t frame) {
  uint8_t* bytes = mem_ram_frames[frame];
  return bytes ? reinterpret_cast<uintptr_t>(bytes) - (uintptr_t{frame} << MEM_FRAME_SHIFT) : 0;
}

// An access of up to four bytes in line may run on into the following
// frame: a frame has a bias where that frame continues it on the same host
// bytes, and a write bias where neither of them is watched.
void set_bias(uint32_t frame) {
  bool last = frame + 1 == MEM_FRAME_COUNT;
  uintptr_t bias = own_bias(frame);
  if (last || own_bias(frame + 1) != bias) bias = 0;
  mem_ram_bias[frame] = bias;
  mem_ram_write_bias[frame] = write_watched[frame] || (!last && write_watched[frame + 1]) ? 0 : bias;
  uint32_t address = frame << MEM_FRAME_SHIFT;
  for (MemBiasWindow& window : mem_windows) {
    if (mem_window_holds(window, address) && window.table[frame] != window.bias) mem_empty_window(window);
  }
}

// The biases of the frames from first to end and of the frame before.
void set_biases(uint32_t first, uint32_t end) {
  for (uint32_t frame = first ? first - 1 : 0; frame < end; ++frame) set_bias(frame);
}

void drop_ram_pages(PageRange pages) {
  uint32_t first = pages.first << FRAMES_PER_PAGE_SHIFT;
  uint32_t end = pages.end << FRAMES_PER_PAGE_SHIFT;
  std::fill(mem_ram_frames + first, mem_ram_frames + end, nullptr);
  set_biases(first, end);
}

template <typename Handler>
void fill(Handler* table, Handler handler, uint32_t size, uint32_t start) {
  PageRange pages = page_range(size, start);
  std::fill(table + pages.first, table + pages.end, handler);
  drop_ram_pages(pages);
}

// The tables hold callable handlers from the start of the program.
const bool tables_ready = (unmapped_page(), mem_unmap_all(), true);

}  // namespace

MemPageTables mem_tables;
uint8_t* mem_ram_frames[MEM_FRAME_COUNT];
uintptr_t mem_ram_bias[MEM_FRAME_COUNT];
uintptr_t mem_ram_write_bias[MEM_FRAME_COUNT];
MemBiasWindow mem_windows[MEM_WINDOW_COUNT] = {
    {0, 0, 0, 0, mem_ram_bias, 0}, {0, 0, 0, 0, mem_ram_write_bias, 0}, {0, 0, 0, 0, mem_ram_write_bias, 0}};

uint8_t* mem_unmapped_host_ptr(uint32_t) { return const_cast<uint8_t*>(unmapped_page()); }
uint32_t mem_unmapped_read(uint32_t, uint32_t) { return 0xFFFFFFFF; }
void mem_unmapped_write(uint32_t, uint32_t) {}

void mem_unmap_all() {
  std::fill(std::begin(mem_tables.host_ptr), std::end(mem_tables.host_ptr), mem_unmapped_host_ptr);
  std::fill(std::begin(mem_tables.read), std::end(mem_tables.read), mem_unmapped_read);
  std::fill(std::begin(mem_tables.write_byte), std::end(mem_tables.write_byte), mem_unmapped_write);
  std::fill(std::begin(mem_tables.write_word), std::end(mem_tables.write_word), mem_unmapped_write);
  std::fill(std::begin(mem_tables.write_dword), std::end(mem_tables.write_dword), mem_unmapped_write);
  std::fill(std::begin(span_end), std::end(span_end), 0);
  std::fill(std::begin(span_mirror), std::end(span_mirror), 0);
  std::fill(std::begin(mem_ram_frames), std::end(mem_ram_frames), nullptr);
  std::fill(std::begin(mem_ram_bias), std::end(mem_ram_bias), 0);
  std::fill(std::begin(mem_ram_write_bias), std::end(mem_ram_write_bias), 0);
  for (MemBiasWindow& window : mem_windows) mem_empty_window(window);
}

void mem_draw_window(MemBiasWindow& window, uint32_t address, uintptr_t bias, uint32_t max_bytes, uint32_t limit) {
  mem_empty_window(window);
  window.misses = 0;
  window.bias = bias;
  uint32_t frame = address >> MEM_FRAME_SHIFT;
  uint32_t max_frames = max_bytes >> MEM_FRAME_SHIFT;
  uint32_t end_frame = limit >> MEM_FRAME_SHIFT;  // the frames wholly below the limit
  if (bias == 0 || frame >= end_frame || window.table[frame] != bias) return;
  uint32_t first = frame;
  while (first > 0 && frame - first < max_frames / 2 && window.table[first - 1] == bias) --first;
  uint32_t end = frame + 1;
  while (end < end_frame && end - first < max_frames && window.table[end] == bias) ++end;
  window.start = first << MEM_FRAME_SHIFT;
  window.end = end << MEM_FRAME_SHIFT;
}

void mem_watch_ram_writes(uint32_t frame, bool watched) {
  write_watched[frame] = watched;
  set_biases(frame, frame + 1);
}

uint32_t mem_host_span(uint32_t address) {
  uint32_t page = address >> MEM_PAGE_SHIFT;
  if (address >= span_end[page]) return 0;
  uint64_t span = span_end[page] - address;
  if (uint32_t mirror = span_mirror[page]) span = std::min<uint64_t>(span, mirror - (address & (mirror - 1)));
  return static_cast<uint32_t>(span);
}

void mem_fill_host_ptr_table(MemHostPtrHandler handler, uint32_t size, uint32_t start, uint32_t mirror) {
  PageRange pages = page_range(size, start);
  // A mirror that is no power of two cannot be folded by a mask; such a
  // region records only its first copy.
  if (mirror & (mirror - 1)) mirror = 0;
  uint64_t end = mirror ? uint64_t{pages.end} << MEM_PAGE_SHIFT : uint64_t{start} + size;
  for (uint32_t page = pages.first; page < pages.end; ++page) {
    mem_tables.host_ptr[page] = handler;
    span_end[page] = end;
    span_mirror[page] = mirror;
  }
  drop_ram_pages(pages);
}

void mem_fill_ram_pages(uint8_t* base, uint32_t size, uint32_t start) {
  PageRange pages = page_range(size, start);
  uint32_t first = pages.first << FRAMES_PER_PAGE_SHIFT;
  uint32_t end = pages.end << FRAMES_PER_PAGE_SHIFT;
  for (uint32_t frame = first; frame < end; ++frame) mem_ram_frames[frame] = base + ((frame << MEM_FRAME_SHIFT) - start);
  set_biases(first, end);
}

void mem_fill_read_table(MemReadHandler handler, uint32_t size, uint32_t start) {
  fill(mem_tables.read, handler, size, start);
}
void mem_fill_write_byte_table(MemWriteHandler handler, uint32_t size, uint32_t start) {
  fill(mem_tables.write_byte, handler, size, start);
}
void mem_fill_write_word_table(MemWriteHandler handler, uint32_t size, uint32_t start) {
  fill(mem_tables.write_word, handler, size, start);
}
void mem_fill_write_dword_table(MemWriteHandler handler, uint32_t size, uint32_t start) {
  fill(mem_tables.write_dword, handler, size, start);
}
