// The translation cache: which guest physical code has host code, where it
// lies in the code area, and the coherence rules that keep translations in
// step with guest writes.
//
// The code area is cut into 16 KB slots; a slot belongs to one 1 KB guest
// page at a time and is filled like a bump allocator. Code at a byte is
// interpreted on its first arrival, translated on the second and runs
// natively from the third on.
//
// A write discards only the blocks whose guest bytes it overwrites, at 64-
// byte lines: a routine that keeps its variables beside its code stays
// translated. A discarded (dropped) block is never entered again: its guard
// fails, its entry behind the guard leaves for the run loop, and its offset
// entry is interpreted and translated afresh. A block dropped while it runs
// leaves right behind the instruction that wrote (its leave). Pages whose
// blocks are dropped too often become interpret-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The guest physical space in 1 KB pages.
constexpr uint32_t REC_PAGE_SHIFT = 10;
constexpr uint32_t REC_PAGE_BYTES = 1u << REC_PAGE_SHIFT;
constexpr uint32_t REC_PAGE_OFFSET_MASK = REC_PAGE_BYTES - 1;
constexpr uint32_t REC_PAGE_COUNT = 1u << (32 - REC_PAGE_SHIFT);

// A page descriptor: bits 0-8 the slot (0: none), REC_PAGE_INTERP_ONLY,
// REC_PAGE_INVALID (its slot is emptied on the following arrival: the slot
// is full, or the page's code is to be translated afresh); bits 10-14 stay
// clear. Read as a slot number with REC_PAGE_LOOKUP_MASK, an
// interpret-only page lands on the stub slot.
constexpr uint16_t REC_PAGE_SLOT_MASK = 0x1FF;
constexpr uint16_t REC_PAGE_INTERP_ONLY = 0x200;
constexpr uint16_t REC_PAGE_INVALID = 0x8000;
constexpr uint16_t REC_PAGE_LOOKUP_MASK = 0x3FF;
constexpr uint16_t REC_PAGE_UNOWNED = REC_PAGE_INVALID;
// Where the run loop arrives for code whose page is not present: a page
// that no memory of the machines backs, kept interpret-only, so that the
// companion's fetch raises the page fault after the arrival's interrupt
// check, as the i386 raises it.
constexpr uint32_t REC_ABSENT_CODE = 0x7FFFFC00;

// Slots of the code area.
constexpr uint32_t REC_SLOT_SHIFT = 14;
constexpr uint32_t REC_SLOT_SIZE = 1u << REC_SLOT_SHIFT;
constexpr uint32_t REC_FIRST_SLOT = 1;  // slot 0 is never bound
constexpr uint32_t REC_LAST_SLOT = 511;
constexpr uint32_t REC_STUB_SLOT = 512;  // interpret-only pages land here
constexpr uint32_t REC_SLOT_COUNT = 513;
// Emitted code lies in slots 0-511; slot 512 holds only its header.
constexpr uint32_t REC_CODE_AREA_SPAN = REC_STUB_SLOT * REC_SLOT_SIZE;
// The host block the CPU facade allocates for the code area; its start is
// rounded up to REC_CACHE_ALIGN again here.
constexpr uint32_t REC_CODE_AREA_BYTES = 0x802000;
constexpr uint32_t REC_CACHE_ALIGN = 256;

// A slot header: the slot's number less one, and at REC_OFFSET_STUB a
// 5-byte jump to rec_interp_run. Blocks follow, each on an 8-byte boundary.
constexpr uint32_t REC_SLOT_HEADER_BYTES = 0x10;
constexpr uint32_t REC_BLOCK_ALIGN = 8;
constexpr uint8_t REC_HOST_JMP_REL32 = 0xE9;
constexpr uint32_t REC_HOST_JMP_BYTES = 5;

// slot_offsets entries: the low 14 bits give where a block starts in the
// slot.
constexpr uint16_t REC_OFFSET_TRANSLATE = 0;  // translate on the following arrival
constexpr uint16_t REC_OFFSET_STUB = 8;       // the slot's interpreter stub
constexpr uint16_t REC_OFFSET_MASK = 0x3FFF;

// A slot whose fill reaches this is emptied on the following arrival; the
// 0x500 bytes above hold the largest block.
constexpr uint16_t REC_FILL_LIMIT = 0x3B00;
// Slot resets and writes that drop blocks of the slot, in one second, that
// make a page interpret-only.
constexpr uint32_t REC_HOT_LIMIT = 50;

// The 64-byte lines of guest memory that writes are told apart by. A
// block's lines: bit n for line n of its own 1 KB page, REC_TAIL_LINE for
// the first line of the following page, which its last instruction may run
// into.
constexpr uint32_t REC_LINE_SHIFT = 6;
constexpr uint32_t REC_LINES_PER_PAGE = REC_PAGE_BYTES >> REC_LINE_SHIFT;
constexpr uint32_t REC_TAIL_LINE = 1u << REC_LINES_PER_PAGE;
// The lines of [first, last] (byte offsets from a page's start, last below
// two pages).
constexpr uint32_t rec_lines_of(uint32_t first, uint32_t last) {
  uint32_t from = first >> REC_LINE_SHIFT;
  uint32_t to = last >> REC_LINE_SHIFT;
  return ((2u << to) - 1) & ~((1u << from) - 1);
}

// A block of a slot: where it lies in the slot (its guard), the byte of
// its page it starts at and the lines its guest bytes lie in.
struct RecBlockRecord {
  uint16_t place;
  uint16_t start;
  uint32_t lines;
};
// Where a block leaves at once when it is dropped while it runs: behind an
// instruction that may write guest memory, a jump to `stub` (the block's
// exit from there) is written at `end` (offsets in the slot). `checks`: the
// instruction's template ends the block itself where an interrupt check is
// asked for (rec_leave_for_irq_check).
struct RecLeave {
  uint16_t end;
  uint16_t stub;
  uint16_t place;  // the block's guard
  bool checks = false;
};
// A running instruction's leave (rec_state.leave_ticket): its slot and the
// leave's index + 1 in the slot, 0 for none.
constexpr uint32_t rec_leave_ticket(uint32_t slot, uint32_t index) { return slot << 16 | (index + 1); }
// A dropped block's guard key, which no mode matches.
constexpr uint8_t REC_KEY_DROPPED = 0xFF;

struct TranslationCache {
  uint16_t page_desc[REC_PAGE_COUNT];
  uint16_t slot_offsets[REC_SLOT_COUNT][REC_PAGE_BYTES];
  uint32_t slot_owner[REC_SLOT_COUNT];  // the page number bound to each slot
  uint16_t slot_fill[REC_SLOT_COUNT];   // the following free byte of each slot
  uint32_t slot_invalidations[REC_SLOT_COUNT];  // resets since the last hot-page check
  uint32_t slot_cursor;                 // the slot the following binding takes
  uint16_t* current_fill;               // slot_fill of the slot being filled
  // Pages whose code runs with flat data segments and with others (a block
  // failed its guard over REC_MODE_FLAT_DATA alone): their blocks are made
  // without that bit and run in either. One bit a page.
  uint8_t mixed_data[REC_PAGE_COUNT / 8];
  // The lines of each page that hold guest bytes of live blocks (its own,
  // and the first line where a block of the page before runs into it): bit
  // n of a page's entry for line n.
  uint16_t code_lines[REC_PAGE_COUNT];
  // Each slot's live blocks, the lines of them all, and its leaves.
  std::vector<RecBlockRecord> blocks[REC_SLOT_COUNT];
  uint32_t slot_lines[REC_SLOT_COUNT];
  std::vector<RecLeave> leaves[REC_SLOT_COUNT];

  // Binding goes round robin over slots 1 to 511.
  static constexpr std::array<uint16_t, 512> slot_successor = [] {
    std::array<uint16_t, 512> next{};
    for (uint32_t s = 0; s < 512; ++s) next[s] = static_cast<uint16_t>(s == REC_LAST_SLOT ? REC_FIRST_SLOT : s + 1);
    return next;
  }();
};

extern TranslationCache rec_cache;

inline bool rec_page_mixed(uint32_t page) { return rec_cache.mixed_data[page >> 3] & (1u << (page & 7)); }
// An arrival whose block failed its guard: where the flat data bit alone
// differs, the page becomes mixed and is translated afresh.
void rec_note_guard_failure(uint32_t phys);

// Host address of a slot and of an offset inside it.
uint8_t* rec_slot_address(uint32_t slot);

// Empties the cache: every page unowned, the slot cursor back to 1. The
// slot headers are rewritten only where they differ (a write to a page of
// code that has run is costly under an emulator), and of the 4 M page
// descriptors only those set since the last reset are put back while few
// enough to list (a test resets the cache before each of thousands of runs).
void rec_cache_reset();
// Sets a page's descriptor, so that the reset knows to put it back.
void rec_set_page_desc(uint32_t page, uint16_t desc);

// The lookup's slow paths, for an arrival at a physical code address whose
// fast path (valid page, an offset entry other than REC_OFFSET_TRANSLATE)
// did not apply or while a test knob is set: the invalid path, the binding
// of a slot, the translate path. Returns the host code to call.
extern "C" uint8_t* rec_lookup_slow(uint32_t page, uint32_t offset);

// The companion interpreter's page update at the end of a batch that was
// entered at (page, offset): an interpret-only page drops its mark,
// a valid bound page gets REC_OFFSET_TRANSLATE at that byte, an invalid
// page is left for the following arrival.
void rec_note_interpreted(uint32_t page, uint32_t offset);

// The translator's block end: the slot's fill grows by the block's bytes
// (from the block start to end, rounded up to 8); a fill at the limit marks
// the page of phys (where the block starts) so its slot is emptied on the
// following arrival. The block is kept with its lines and its leaves, whose
// offsets are from the slot's start.
void rec_block_emitted(const uint8_t* start, const uint8_t* end, uint32_t phys, uint32_t lines,
                       const std::vector<RecLeave>& leaves = {});

// Marks the 1 KB page of a physical address: its slot is emptied on the
// following arrival.
inline void rec_mark_page_written(uint32_t phys) { rec_cache.page_desc[phys >> REC_PAGE_SHIFT] |= REC_PAGE_INVALID; }

// A block's last instruction may run this many bytes into the following
// page, whose frame is watched with its own.
constexpr uint32_t REC_BLOCK_TAIL = 14;

// Whether a line of [phys, phys + size) holds bytes of a live block (a
// write of up to 4 bytes).
inline bool rec_holds_code(uint32_t phys, uint32_t size) {
  auto line = [](uint32_t at) {
    return rec_cache.code_lines[at >> REC_PAGE_SHIFT] >> ((at >> REC_LINE_SHIFT) & (REC_LINES_PER_PAGE - 1)) & 1;
  };
  return line(phys) | line(phys + size - 1);
}
// Guest bytes [phys, phys + length) are overwritten: the blocks made from
// them are dropped (a length of 0 stands for the byte at phys). The
// instruction of translated code that wrote leaves its block right behind
// it if the block is among them. Emitted code calls it through
// rec_code_written_thunk, the address and the count pushed, every register
// kept.
extern "C" void rec_code_written(uint32_t phys, uint32_t length);
extern "C" void rec_code_written_thunk();
// An interrupt check is asked for behind the running instruction of
// translated code (rec_request_irq_check): where it has a leave and its
// template does not end the block itself, the block is dropped and leaves
// there; true then.
bool rec_leave_for_irq_check();
// A guest write of up to 4 bytes.
inline void rec_note_write(uint32_t phys, uint32_t size) {
  if (rec_holds_code(phys, size)) rec_code_written(phys, size);
}
