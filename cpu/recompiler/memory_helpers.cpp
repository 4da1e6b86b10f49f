// The memory helpers: segmented accesses with and without paging, the
// read-for-update pair, the stack helpers with their TLB, the page walks
// and the bounded accessor.
#include "cpu/recompiler/memory_helpers.h"

#include <cstring>

#include "cpu/interp/memory_access.h"
#include "cpu/recompiler/state_layout.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"

namespace {

constexpr uint32_t BUS_MASK[5] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF};
constexpr uint32_t DIRECTORY_SHIFT = 22;
constexpr uint32_t TABLE_SHIFT = 12;
constexpr uint32_t TABLE_INDEX_MASK = 0x3FF;

// The host bytes of an access that the memory bus maps as plain RAM, all
// in one frame; null for the bus's handlers.
inline uint8_t* ram_bytes(uint32_t phys, uint32_t size) {
  return cpu_straddles_page(phys, size) ? nullptr : mem_ram_page_ptr(phys);
}

// The pages the TLB holds and the frames of the tables it walked, while
// there are few enough to empty one by one.
constexpr uint32_t TLB_LISTED = 256;
uint32_t tlb_listed[TLB_LISTED];
uint32_t tlb_held;
uint32_t walked_listed[TLB_LISTED];
uint32_t walked_held;

void mark_walked(uint32_t entry_phys) {
  uint32_t frame = entry_phys >> REC_PAGE_SHIFT_4K;
  if (rec_frame_watch[frame] & REC_FRAME_WALKED) return;
  rec_frame_watch[frame] |= REC_FRAME_WALKED;
  rec_frame_watch_changed(frame);
  if (walked_held < TLB_LISTED) walked_listed[walked_held] = frame;
  ++walked_held;
}

inline uint32_t directory_entry_phys(uint32_t linear) {
  return rec_state.page_directory + 4 * (linear >> DIRECTORY_SHIFT);
}
inline uint32_t table_entry_phys(uint32_t pde, uint32_t linear) {
  return (pde & REC_PAGE_FRAME_MASK) + 4 * ((linear >> TABLE_SHIFT) & TABLE_INDEX_MASK);
}

uint32_t directory_entry(uint32_t linear) { return rec_phys_read(directory_entry_phys(linear), 4); }

uint32_t table_entry(uint32_t pde, uint32_t linear) { return rec_phys_read(table_entry_phys(pde, linear), 4); }

// Whether a segment register holds an expand-down data segment.
bool expand_down_held() {
  for (uint32_t index = REC_SEG_ES; index <= REC_SEG_GS; ++index)
    if (rec_state.seg_top[index]) return true;
  return false;
}

// A walked page enters the TLB; the frames of its directory and table
// entries are remembered, so that a write to either empties the TLB and
// no entry outlives the tables it was walked from. No page enters while an
// expand-down segment is held.
uint32_t tlb_fill(uint32_t linear, uint32_t phys) {
  if (expand_down_held()) return phys;
  uint32_t page = linear >> REC_PAGE_SHIFT_4K;
  uint32_t pde = directory_entry(linear);
  mark_walked(directory_entry_phys(linear));
  mark_walked(table_entry_phys(pde, linear));
  if (tlb_held < TLB_LISTED) tlb_listed[tlb_held] = page;
  ++tlb_held;
  rec_tlb[page] = (phys & REC_PAGE_FRAME_MASK) | REC_TLB_VALID;
  return phys;
}

inline uint32_t frame_of(uint32_t pte, uint32_t linear) {
  return (pte & REC_PAGE_FRAME_MASK) | (linear & REC_PAGE_OFFSET_MASK_4K);
}

[[noreturn, gnu::noinline]] void page_fault(uint32_t linear, uint32_t error_code) {
  rec_tlb_flush();
  if (rec_state.cpl == 3) error_code |= REC_PF_USER;
  rec_state.cr[2] = linear;
  rec_raise(REC_VECTOR_PAGE_FAULT, error_code);
}

// An offset beyond the limit: #SS(0) through SS, #GP(0) through any other
// segment.
[[noreturn, gnu::noinline]] void limit_fault(uint32_t segment) {
  rec_raise(segment == REC_SEG_SS ? REC_VECTOR_STACK_FAULT : REC_VECTOR_GENERAL_PROTECTION, 0);
}

inline bool paging() { return rec_state.mode & REC_MODE_PG; }

// The walk with the present bits tested in both entries; false where one
// is clear.
bool present_walk(uint32_t linear, uint32_t& phys) {
  uint32_t pde = directory_entry(linear);
  if (!(pde & REC_PTE_PRESENT)) return false;
  uint32_t pte = table_entry(pde, linear);
  if (!(pte & REC_PTE_PRESENT)) return false;
  phys = frame_of(pte, linear);
  return true;
}

// Byte 0 of a straddling access at first_phys, byte k (k >= 1) walked on
// its own; the bytes gather little-endian in split_bytes.
uint32_t read_split(uint32_t first_phys, uint32_t segment, uint32_t offset, uint32_t size) {
  rec_state.split_segment = segment;
  rec_state.split_offset = offset;
  for (uint32_t k = 0; k < size; ++k) {
    uint32_t phys = k == 0 ? first_phys : rec_seg_to_phys_paged(segment, offset + k, false);
    rec_state.split_bytes[k] = static_cast<uint8_t>(rec_phys_read(phys, 1));
  }
  return cpu_host_load(rec_state.split_bytes, size);
}

// Each byte is stored as soon as its address is known, so a fault on the
// second page leaves the bytes of the first page written.
void write_split(uint32_t first_phys, uint32_t segment, uint32_t offset, uint32_t value, uint32_t size) {
  for (uint32_t k = 0; k < size; ++k) {
    uint32_t phys = k == 0 ? first_phys : rec_seg_to_phys_paged(segment, offset + k, true);
    rec_phys_write(phys, (value >> (8 * k)) & 0xFF, 1);
  }
}

template <uint32_t Size>
uint32_t read_access(uint32_t segment, uint32_t offset) {
  segment &= REC_SEG_INDEX_MASK;
  if (!paging()) return rec_phys_read(rec_state.seg_base[segment] + offset, Size);
  uint32_t phys = rec_seg_to_phys_paged(segment, offset, false);
  if (Size > 1 && cpu_straddles_page(phys, Size)) return read_split(phys, segment, offset, Size);
  return rec_phys_read(phys, Size);
}

template <uint32_t Size>
void write_access(uint32_t segment, uint32_t offset, uint32_t value) {
  segment &= REC_SEG_INDEX_MASK;
  if (!paging()) {
    rec_phys_write(rec_state.seg_base[segment] + offset, value, Size);
    return;
  }
  uint32_t phys = rec_seg_to_phys_paged(segment, offset, true);
  if (Size > 1 && cpu_straddles_page(phys, Size)) write_split(phys, segment, offset, value, Size);
  else rec_phys_write(phys, value, Size);
}

void* write_back_entry(uint32_t size, bool split) {
  if (split) return reinterpret_cast<void*>(size == 2 ? &rec_write_back_word_split_thunk : &rec_write_back_dword_split_thunk);
  if (size == 1) return reinterpret_cast<void*>(&rec_write_back_byte_thunk);
  return reinterpret_cast<void*>(size == 2 ? &rec_write_back_word_thunk : &rec_write_back_dword_thunk);
}

// The read half of a read-modify-write: a fault happens here, before
// anything is written.
template <uint32_t Size, bool Inval>
uint32_t read_for_update(uint32_t segment, uint32_t offset) {
  segment &= REC_SEG_INDEX_MASK;
  uint32_t phys;
  uint32_t value;
  bool split = false;
  if (!paging()) {
    phys = rec_state.seg_base[segment] + offset;
    value = rec_phys_read(phys, Size);
  } else {
    phys = rec_seg_to_phys_paged(segment, offset, false);
    split = Size > 1 && cpu_straddles_page(phys, Size);
    value = split ? read_split(phys, segment, offset, Size) : rec_phys_read(phys, Size);
  }
  rec_state.rmw_phys = phys;
  rec_state.rmw_write_back = write_back_entry(Size, split);
  if (Inval) rec_note_write(phys, Size);
  return value;
}

void write_back_split(uint32_t value, uint32_t size) {
  write_split(rec_state.rmw_phys, rec_state.split_segment, rec_state.split_offset, value, size);
}

// The stack TLB: one 4 KB page of SS-relative linear addresses, taken
// from the data TLB (which the checked stack stubs read in line) or walked
// into both. It holds only a page the data TLB holds, whose directory and
// table frames are watched, so a write to either empties both; while an
// expand-down segment is held neither holds a page, and every stack access
// walks afresh.
uint32_t stack_translate(uint32_t linear, uint32_t error_code) {
  uint32_t page = linear & REC_PAGE_FRAME_MASK;
  if (page == rec_state.stack_tlb_linear) return rec_state.stack_tlb_phys | (linear & REC_PAGE_OFFSET_MASK_4K);
  uint32_t phys = rec_tlb_translate(linear, error_code);
  if (rec_tlb[linear >> REC_PAGE_SHIFT_4K]) {
    rec_state.stack_tlb_linear = page;
    rec_state.stack_tlb_phys = phys & REC_PAGE_FRAME_MASK;
  }
  return phys;
}

// The stack helpers test the SS limit, as every paged access tests its
// segment's (#SS past it); their writes drop the translations of the code
// they overwrite, as every physical write does. An access that runs into
// the following page is made byte by byte as the data helpers make it,
// each further byte tested against the limit and walked (a write stores
// the bytes before one that faults), and empties the stack TLB.
inline void stack_limit_test(uint32_t offset) {
  if (!cpu_offset_within(offset, rec_state.seg_limit[REC_SEG_SS], rec_state.seg_top[REC_SEG_SS]))
    limit_fault(REC_SEG_SS);
}

template <uint32_t Size>
uint32_t stack_read(uint32_t offset) {
  stack_limit_test(offset);
  rec_state.split_offset = offset;
  uint32_t linear = rec_state.seg_base[REC_SEG_SS] + offset;
  uint32_t phys = stack_translate(linear, REC_PF_READ);
  if (!cpu_straddles_page(linear, Size)) return rec_phys_read(phys, Size);
  uint32_t value = read_split(phys, REC_SEG_SS, offset, Size);
  rec_stack_tlb_flush();
  return value;
}

template <uint32_t Size>
void stack_write(uint32_t offset, uint32_t value) {
  stack_limit_test(offset);
  rec_state.split_offset = offset;
  uint32_t linear = rec_state.seg_base[REC_SEG_SS] + offset;
  uint32_t phys = stack_translate(linear, REC_PF_WRITE);
  if (!cpu_straddles_page(linear, Size)) {
    rec_phys_write(phys, value, Size);
    return;
  }
  write_split(phys, REC_SEG_SS, offset, value, Size);
  rec_stack_tlb_flush();
}

}  // namespace

uint32_t rec_phys_read(uint32_t phys, uint32_t size) {
  if (const uint8_t* host = ram_bytes(phys, size)) return cpu_host_load(host, size);
  return mem_read(phys, size) & BUS_MASK[size];
}

// A write drops the translations of the code it overwrites before it
// happens.
void rec_phys_write(uint32_t phys, uint32_t value, uint32_t size) {
  rec_note_write(phys, size);
  rec_mark_tables_written(phys);
  if (uint8_t* host = ram_bytes(phys, size)) {
    cpu_host_store(host, value, size);
  } else if (size == 1) {
    mem_write_byte(phys, value & 0xFF);
  } else if (size == 2) {
    mem_write_word(phys, value & 0xFFFF);
  } else {
    mem_write_dword(phys, value);
  }
}

uint32_t rec_tlb[REC_TLB_ENTRIES];
uint8_t rec_frame_watch[REC_TLB_ENTRIES + 1];

void rec_frame_unwatch_all(uint8_t bit) {
  for (uint32_t frame = 0; frame < REC_TLB_ENTRIES; ++frame) {
    if (!(rec_frame_watch[frame] & bit)) continue;
    rec_frame_watch[frame] &= static_cast<uint8_t>(~bit);
    rec_frame_watch_changed(frame);
  }
}

void rec_tlb_flush() {
  if (tlb_held > TLB_LISTED) {
    std::memset(rec_tlb, 0, sizeof rec_tlb);
  } else {
    for (uint32_t i = 0; i < tlb_held; ++i) rec_tlb[tlb_listed[i]] = 0;
  }
  tlb_held = 0;
  if (walked_held > TLB_LISTED) {
    rec_frame_unwatch_all(REC_FRAME_WALKED);
  } else {
    for (uint32_t i = 0; i < walked_held; ++i) {
      rec_frame_watch[walked_listed[i]] &= static_cast<uint8_t>(~REC_FRAME_WALKED);
      rec_frame_watch_changed(walked_listed[i]);
    }
  }
  walked_held = 0;
  rec_stack_tlb_flush();
}

// The stack TLB is a part of the TLB: it forgets the page too.
void rec_tlb_flush_page(uint32_t linear) {
  rec_tlb[linear >> REC_PAGE_SHIFT_4K] = 0;
  if (rec_state.stack_tlb_linear == (linear & REC_PAGE_FRAME_MASK)) rec_stack_tlb_flush();
}

void rec_locate_page_directory() {
  rec_tlb_flush();
  rec_state.page_directory = rec_state.cr[3] & REC_PAGE_FRAME_MASK;
}

uint32_t rec_translate_linear(uint32_t linear, uint32_t error_code) {
  uint32_t phys;
  if (!present_walk(linear, phys)) page_fault(linear, error_code);
  return phys;
}

uint32_t rec_tlb_translate(uint32_t linear, uint32_t error_code) {
  if (uint32_t entry = rec_tlb[linear >> REC_PAGE_SHIFT_4K]) {
    return (entry & REC_PAGE_FRAME_MASK) | (linear & REC_PAGE_OFFSET_MASK_4K);
  }
  return tlb_fill(linear, rec_translate_linear(linear, error_code));
}

uint32_t rec_page_translate(uint32_t linear) {
  if (!paging()) return linear;
  uint32_t pde = directory_entry(linear);
  if (!(pde & REC_PTE_PRESENT)) return linear & REC_PAGE_OFFSET_MASK_4K;
  return frame_of(table_entry(pde, linear), linear);
}

uint32_t rec_system_walk(uint32_t linear) {
  if (!paging()) return linear;
  uint32_t pde = directory_entry(linear);
  if (!(pde & REC_PTE_PRESENT)) page_fault(linear, REC_PF_READ);
  return frame_of(table_entry(pde, linear), linear);
}

uint32_t rec_linear_to_phys(uint32_t eip) {
  uint32_t linear = rec_state.seg_base[REC_SEG_CS] + eip;
  uint32_t phys = linear;
  if (paging() && !present_walk(linear, phys)) phys = REC_ABSENT_CODE | (linear & REC_PAGE_OFFSET_MASK);
  return phys;
}

uint32_t rec_seg_to_phys_paged(uint32_t segment, uint32_t offset, bool write) {
  segment &= REC_SEG_INDEX_MASK;
  if (!cpu_offset_within(offset, rec_state.seg_limit[segment], rec_state.seg_top[segment])) limit_fault(segment);
  return rec_tlb_translate(rec_state.seg_base[segment] + offset, write ? REC_PF_WRITE : REC_PF_READ);
}

extern "C" {

uint32_t REC_REGPARM rec_read_byte(uint32_t, uint32_t segment, uint32_t offset) { return read_access<1>(segment, offset); }
uint32_t REC_REGPARM rec_read_word(uint32_t, uint32_t segment, uint32_t offset) { return read_access<2>(segment, offset); }
uint32_t REC_REGPARM rec_read_dword(uint32_t, uint32_t segment, uint32_t offset) { return read_access<4>(segment, offset); }

uint32_t REC_REGPARM rec_write_byte(uint32_t value, uint32_t segment, uint32_t offset) {
  write_access<1>(segment, offset, value);
  return value;
}
uint32_t REC_REGPARM rec_write_word(uint32_t value, uint32_t segment, uint32_t offset) {
  write_access<2>(segment, offset, value);
  return value;
}
uint32_t REC_REGPARM rec_write_dword(uint32_t value, uint32_t segment, uint32_t offset) {
  write_access<4>(segment, offset, value);
  return value;
}

uint32_t REC_REGPARM rec_read_for_update_byte(uint32_t, uint32_t segment, uint32_t offset) {
  return read_for_update<1, false>(segment, offset);
}
uint32_t REC_REGPARM rec_read_for_update_word(uint32_t, uint32_t segment, uint32_t offset) {
  return read_for_update<2, false>(segment, offset);
}
uint32_t REC_REGPARM rec_read_for_update_dword(uint32_t, uint32_t segment, uint32_t offset) {
  return read_for_update<4, false>(segment, offset);
}
uint32_t REC_REGPARM rec_read_for_update_inval_byte(uint32_t, uint32_t segment, uint32_t offset) {
  return read_for_update<1, true>(segment, offset);
}
uint32_t REC_REGPARM rec_read_for_update_inval_word(uint32_t, uint32_t segment, uint32_t offset) {
  return read_for_update<2, true>(segment, offset);
}
uint32_t REC_REGPARM rec_read_for_update_inval_dword(uint32_t, uint32_t segment, uint32_t offset) {
  return read_for_update<4, true>(segment, offset);
}

// A read-modify-write changes guest memory like any write: the
// translations of what it overwrites are dropped, so code that patches
// itself with ADD or XOR on memory never runs a stale translation.
uint32_t REC_REGPARM rec_write_back_byte(uint32_t value, uint32_t, uint32_t) {
  rec_phys_write(rec_state.rmw_phys, value, 1);
  return value;
}
uint32_t REC_REGPARM rec_write_back_word(uint32_t value, uint32_t, uint32_t) {
  rec_phys_write(rec_state.rmw_phys, value, 2);
  return value;
}
uint32_t REC_REGPARM rec_write_back_dword(uint32_t value, uint32_t, uint32_t) {
  rec_phys_write(rec_state.rmw_phys, value, 4);
  return value;
}
uint32_t REC_REGPARM rec_write_back_word_split(uint32_t value, uint32_t, uint32_t) {
  write_back_split(value, 2);
  return value;
}
uint32_t REC_REGPARM rec_write_back_dword_split(uint32_t value, uint32_t, uint32_t) {
  write_back_split(value, 4);
  return value;
}

uint32_t REC_REGPARM rec_stack_read_word(uint32_t, uint32_t, uint32_t offset) { return stack_read<2>(offset); }
uint32_t REC_REGPARM rec_stack_read_dword(uint32_t, uint32_t, uint32_t offset) { return stack_read<4>(offset); }
uint32_t REC_REGPARM rec_stack_write_word(uint32_t value, uint32_t, uint32_t offset) {
  stack_write<2>(offset, value);
  return value;
}
uint32_t REC_REGPARM rec_stack_write_dword(uint32_t value, uint32_t, uint32_t offset) {
  stack_write<4>(offset, value);
  return value;
}

uint32_t REC_REGPARM rec_seg_to_phys(uint32_t, uint32_t segment, uint32_t offset) {
  segment &= REC_SEG_INDEX_MASK;
  if (!paging()) return rec_state.seg_base[segment] + offset;
  return rec_seg_to_phys_paged(segment, offset, false);
}

}  // extern "C"
