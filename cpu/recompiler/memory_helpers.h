// Guest memory as the recompiler reaches it: the segmented read and write
// helpers, the read-for-update helpers and their write-backs, the stack
// helpers with their one-entry TLB, the page walks, and the one bounded
// accessor of guest physical memory.
//
// Without paging an access is seg_base + offset on the memory bus, whole,
// with no limit test. With paging the offset is tested against the segment
// limit (#GP(0), or #SS(0) through SS), the linear address goes through the
// page directory and the page table (a present bit clear in either: #PF
// with CR2 and error code 0 for a read, 2 for a write, plus 4 at CPL 3),
// and a word or dword that runs into the following 4 KB page is done byte
// by byte, each byte walked on its own. Writes drop the translations of
// the code they overwrite. A fault does not return: it raises (system.h).
//
// Register contract of every helper entry that emitted code calls: the
// offset in ECX, the segment index in DL, the value in EAX (AL, AX); reads
// return the value zero-extended in EAX; EBP and EDI are kept. The C++
// bodies take the same registers: regparm(3) with the parameters (value,
// segment, offset). The entries named *_thunk (entry.S) store EBP and EDI
// into the state block, align the stack and call the bodies.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cpu/recompiler/state.h"
#include "machine/memory_bus.h"

#define REC_REGPARM __attribute__((regparm(3)))

// EAX = value, EDX = segment index, ECX = offset; the result in EAX.
using RecMemoryHelper = uint32_t(REC_REGPARM*)(uint32_t value, uint32_t segment, uint32_t offset);

constexpr uint32_t REC_PAGE_SIZE = 0x1000;
constexpr uint32_t REC_PAGE_FRAME_MASK = 0xFFFFF000;
constexpr uint32_t REC_PAGE_OFFSET_MASK_4K = 0xFFF;
constexpr uint32_t REC_PAGE_SHIFT_4K = 12;
constexpr uint32_t REC_PTE_PRESENT = 0x1;
constexpr uint32_t REC_PF_READ = 0;
constexpr uint32_t REC_PF_WRITE = 2;
constexpr uint32_t REC_PF_USER = 4;
constexpr uint32_t REC_STACK_TLB_EMPTY = 0xFFFFFFFF;

extern "C" {
// Reads and writes of 1, 2 and 4 bytes.
uint32_t REC_REGPARM rec_read_byte(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_dword(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_byte(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_dword(uint32_t value, uint32_t segment, uint32_t offset);
// Read-for-update: a read that leaves the operand's physical address in
// rmw_phys and its write-back entry in rmw_write_back. The _inval forms also
// drop the translations of the operand's bytes at once.
uint32_t REC_REGPARM rec_read_for_update_byte(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_for_update_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_for_update_dword(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_for_update_inval_byte(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_for_update_inval_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_read_for_update_inval_dword(uint32_t value, uint32_t segment, uint32_t offset);
// The write-backs (value in EAX): to rmw_phys, or byte by byte after a read
// that ran into the following page. Each drops the translations of the
// code it overwrites.
uint32_t REC_REGPARM rec_write_back_byte(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_back_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_back_dword(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_back_word_split(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_write_back_dword_split(uint32_t value, uint32_t segment, uint32_t offset);
// SS accesses of the checked stack stubs with paging on: offset in ECX,
// value in AX/EAX; the SS limit test (#SS(0)), the stack TLB.
uint32_t REC_REGPARM rec_stack_read_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_stack_read_dword(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_stack_write_word(uint32_t value, uint32_t segment, uint32_t offset);
uint32_t REC_REGPARM rec_stack_write_dword(uint32_t value, uint32_t segment, uint32_t offset);
// The physical address of segment:offset for an access; with paging on the
// limit test and the walk of a read (rec_seg_to_phys_paged).
uint32_t REC_REGPARM rec_seg_to_phys(uint32_t value, uint32_t segment, uint32_t offset);

// The entries emitted code calls, one per helper above (entry.S).
void rec_read_byte_thunk();
void rec_read_word_thunk();
void rec_read_dword_thunk();
void rec_write_byte_thunk();
void rec_write_word_thunk();
void rec_write_dword_thunk();
void rec_read_for_update_byte_thunk();
void rec_read_for_update_word_thunk();
void rec_read_for_update_dword_thunk();
void rec_read_for_update_inval_byte_thunk();
void rec_read_for_update_inval_word_thunk();
void rec_read_for_update_inval_dword_thunk();
void rec_write_back_byte_thunk();
void rec_write_back_word_thunk();
void rec_write_back_dword_thunk();
void rec_write_back_word_split_thunk();
void rec_write_back_dword_split_thunk();
// The stack thunks keep every register but ECX (and EAX for a read), as
// the stack stubs that call them promise their callers.
void rec_stack_read_word_thunk();
void rec_stack_read_dword_thunk();
void rec_stack_write_word_thunk();
void rec_stack_write_dword_thunk();
void rec_seg_to_phys_thunk();
}

static_assert(std::is_same_v<decltype(&rec_read_byte), RecMemoryHelper>);
static_assert(std::is_same_v<decltype(&rec_write_dword), RecMemoryHelper>);
static_assert(std::is_same_v<decltype(&rec_read_for_update_inval_word), RecMemoryHelper>);
static_assert(std::is_same_v<decltype(&rec_write_back_dword_split), RecMemoryHelper>);
static_assert(std::is_same_v<decltype(&rec_stack_write_word), RecMemoryHelper>);
static_assert(std::is_same_v<decltype(&rec_seg_to_phys), RecMemoryHelper>);

// Paging on: the limit test and the walk of one byte's address (write
// selects the page-fault error code).
uint32_t rec_seg_to_phys_paged(uint32_t segment, uint32_t offset, bool write);
// The physical address of CS base + eip (through the page tables with
// paging on) where the run loop arrives: in REC_ABSENT_CODE where the page
// is not present.
uint32_t rec_linear_to_phys(uint32_t eip);
// Linear to physical through the page tables with paging on, unchanged
// otherwise, without any test: for the addresses the core locates and keeps
// (descriptor tables, the task segment, code). A directory entry without
// its present bit names no table: the address lies in frame 0.
uint32_t rec_page_translate(uint32_t linear);
// The walk of a descriptor-table entry inside an instruction: a directory
// entry without its present bit raises #PF (a read), a table entry's
// present bit is not looked at.
uint32_t rec_system_walk(uint32_t linear);
// Linear to physical with the present tests: #PF with CR2 = linear and the
// error code (plus the user bit at CPL 3) when an entry is not present.
uint32_t rec_translate_linear(uint32_t linear, uint32_t error_code);
// The same through the data TLB: its frame, or a walk that fills it. The
// TLB never differs from a fresh walk, so data, stack and code walks share
// it.
uint32_t rec_tlb_translate(uint32_t linear, uint32_t error_code);

// The one accessor of guest physical memory for every access the core
// makes outside translated code's in-line paths (data, page-table walks,
// the stack TLB and the stack stubs' bus path, the task segment, the I/O
// permission bitmap, descriptor tables, gathered instruction bytes): in
// place where all size bytes lie in one 4 KB frame that the memory bus
// maps as plain RAM (its frame table), else through the bus's handlers,
// as the interpreter reads: a frame the bus gives to a ROM, a window or a
// device is never read or written as the RAM beneath it. No guest value
// reaches host memory that the bus does not map.
uint32_t rec_phys_read(uint32_t phys, uint32_t size);
// A write drops the translations of the code it overwrites.
void rec_phys_write(uint32_t phys, uint32_t value, uint32_t size);

// The page directory of CR3, whose entries the walks read through the
// accessor. Every change of CR3 or CR0 comes here, and empties the data
// TLB.
void rec_locate_page_directory();

// The data TLB: the physical page of each linear page that a data access
// with paging on has walked (its frame OR REC_TLB_VALID; 0 for none), read
// by the helpers, the checked stack stubs and translated code alike. A
// walk fills it; a load of CR3 or CR0, a page fault and INVLPG empty it,
// as the i386's own, and so does every write to a frame that holds a
// directory or table entry it was walked from, so that it never differs
// from a walk made afresh. While a segment register holds an expand-down
// data segment it stays empty: translated code's in-line accesses test an
// offset against the limit alone, and without a page in the TLB every
// access takes the helpers, which test the offsets above the limit.
constexpr uint32_t REC_TLB_ENTRIES = 1u << 20;
constexpr uint32_t REC_TLB_VALID = 1;
extern uint32_t rec_tlb[REC_TLB_ENTRIES];
void rec_tlb_flush();
void rec_tlb_flush_page(uint32_t linear);

// Why a write to a 4 KB physical frame may not be made in line without a
// look: it holds entries the TLB was walked from (the write empties the
// TLB), or translated code whose lines a write must look at (a page bound
// since the cache was emptied, or the tail of one in the frame before).
// Zero for a frame of neither; one entry more, always zero, for a look at
// the frame after the last.
constexpr uint8_t REC_FRAME_WALKED = 1;
constexpr uint8_t REC_FRAME_CODE = 2;
extern uint8_t rec_frame_watch[REC_TLB_ENTRIES + 1];
// After a change of a frame's watch: the memory bus lets writes reach the
// frame in line only while it has none.
inline void rec_frame_watch_changed(uint32_t frame) { mem_watch_ram_writes(frame, rec_frame_watch[frame] != 0); }
// Clears a bit of every frame's watch.
void rec_frame_unwatch_all(uint8_t bit);

// A write at a physical address: the TLB is emptied where it falls on a
// walked frame.
inline void rec_mark_tables_written(uint32_t phys) {
  if (rec_frame_watch[phys >> REC_PAGE_SHIFT_4K] & REC_FRAME_WALKED) rec_tlb_flush();
}
// The stack TLB holds nothing.
inline void rec_stack_tlb_flush() { rec_state.stack_tlb_linear = REC_STACK_TLB_EMPTY; }

// A C++ caller's write-back of the last read-for-update.
inline void rec_write_back(uint32_t value) {
  reinterpret_cast<RecMemoryHelper>(rec_state.rmw_write_back)(value, 0, 0);
}

// The windows of translated code's in-line RAM paths (mem_windows): each
// that has missed often since it was drawn is drawn again around its last
// miss, at the RAM base (at the start of a slice and on a lookup of the
// cache that misses); emptied for a new RAM base.
void rec_draw_windows();
void rec_empty_windows();
