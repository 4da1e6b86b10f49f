// The translation cache: the page descriptors and slot tables, their
// reset, the lookup's slow paths, invalidation and the hot-page check.
#include "cpu/recompiler/translation_cache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/state_layout.h"
#include "cpu/recompiler/test_knobs.h"
#include "cpu/recompiler/translator.h"

TranslationCache rec_cache;

static_assert(offsetof(TranslationCache, page_desc) == 0);
static_assert(offsetof(TranslationCache, slot_offsets) == REC_CACHE_OFF_SLOT_OFFSETS);
static_assert(REC_STUB_SLOT + 1 == REC_SLOT_COUNT);
static_assert((REC_STUB_SLOT + 1) * REC_SLOT_SIZE - REC_SLOT_SIZE + REC_SLOT_HEADER_BYTES <=
              REC_CODE_AREA_BYTES - REC_CACHE_ALIGN);

namespace {

uint8_t* slot_base(uint32_t slot) { return rec_state.cache_base + slot * REC_SLOT_SIZE; }

uint8_t* interp_entry() { return reinterpret_cast<uint8_t*>(&rec_interp_run); }

// The header of a slot: its number less one, then at REC_OFFSET_STUB the
// jump to the companion interpreter.
void header_of(uint32_t slot, uint8_t* header) {
  std::memset(header, 0, REC_SLOT_HEADER_BYTES);
  uint32_t number = slot - 1;
  std::memcpy(header, &number, 4);
  uint8_t* jump = slot_base(slot) + REC_OFFSET_STUB;
  int32_t displacement = static_cast<int32_t>(interp_entry() - (jump + REC_HOST_JMP_BYTES));
  header[REC_OFFSET_STUB] = REC_HOST_JMP_REL32;
  std::memcpy(header + REC_OFFSET_STUB + 1, &displacement, 4);
}

void fill_offsets(uint32_t slot, uint16_t value) {
  std::fill(std::begin(rec_cache.slot_offsets[slot]), std::end(rec_cache.slot_offsets[slot]), value);
}

// The slot whose blocks were made from a page: the one bound to it, or the
// one it was bound to before it became interpret-only; 0 for none.
uint32_t slot_of(uint32_t page) {
  uint32_t slot = rec_cache.page_desc[page] & REC_PAGE_SLOT_MASK;
  if (slot) return rec_cache.slot_owner[slot] == page ? slot : 0;
  if (!(rec_cache.page_desc[page] & REC_PAGE_INTERP_ONLY)) return 0;
  for (slot = REC_FIRST_SLOT; slot <= REC_LAST_SLOT; ++slot)
    if (rec_cache.slot_owner[slot] == page && !rec_cache.blocks[slot].empty()) return slot;
  return 0;
}

// A page's code lines again from the live blocks: its own, and the tails
// of those of the page before.
void refresh_lines(uint32_t page) {
  uint32_t own = slot_of(page);
  uint32_t before = slot_of((page - 1) & (REC_PAGE_COUNT - 1));
  uint32_t lines = own ? rec_cache.slot_lines[own] & (REC_TAIL_LINE - 1) : 0;
  if (before && (rec_cache.slot_lines[before] & REC_TAIL_LINE)) lines |= 1;
  rec_cache.code_lines[page] = static_cast<uint16_t>(lines);
}

// The slot's blocks and leaves are forgotten, and the lines they held.
void forget_blocks(uint32_t slot) {
  if (rec_cache.blocks[slot].empty()) return;
  uint32_t page = rec_cache.slot_owner[slot];
  rec_cache.blocks[slot].clear();
  rec_cache.leaves[slot].clear();
  rec_cache.slot_lines[slot] = 0;
  refresh_lines(page);
  refresh_lines((page + 1) & (REC_PAGE_COUNT - 1));
}

// A slot holds nothing: its fill back at the start, every byte of its page
// interpreted on the following arrival.
void empty_slot(uint32_t slot) {
  forget_blocks(slot);
  rec_cache.slot_fill[slot] = REC_SLOT_HEADER_BYTES;
  fill_offsets(slot, REC_OFFSET_STUB);
}

// The blocks of a slot that `pick` picks are dropped; true when any was.
template <typename Pick>
bool drop_blocks_where(uint32_t slot, Pick pick) {
  std::vector<RecBlockRecord>& blocks = rec_cache.blocks[slot];
  bool dropped = false;
  for (size_t i = 0; i < blocks.size();) {
    RecBlockRecord block = blocks[i];
    if (!pick(block)) {
      ++i;
      continue;
    }
    uint16_t& entry = rec_cache.slot_offsets[slot][block.start];
    if ((entry & REC_OFFSET_MASK) == block.place) entry = REC_OFFSET_STUB;
    rec_rewrite_dropped(slot_base(slot) + block.place);
    blocks[i] = blocks.back();
    blocks.pop_back();
    dropped = true;
  }
  if (!dropped) return false;
  ++rec_cache.slot_invalidations[slot];
  uint32_t left = 0;
  for (const RecBlockRecord& block : blocks) left |= block.lines;
  rec_cache.slot_lines[slot] = left;
  return true;
}

// The blocks of a slot whose lines meet `lines` are dropped; true when any
// was.
bool drop_blocks(uint32_t slot, uint32_t lines) {
  return drop_blocks_where(slot, [lines](const RecBlockRecord& block) { return (block.lines & lines) != 0; });
}

// The running instruction's leave (rec_state.leave_ticket), and its slot;
// null for none.
const RecLeave* running_leave(uint32_t& slot) {
  uint32_t ticket = rec_state.leave_ticket;
  if (!ticket) return nullptr;
  slot = ticket >> 16;
  uint32_t index = (ticket & 0xFFFF) - 1;
  if (slot > REC_LAST_SLOT || index >= rec_cache.leaves[slot].size()) return nullptr;
  return &rec_cache.leaves[slot][index];
}

// The running instruction's block, dropped, leaves behind it.
void leave_if_dropped() {
  uint32_t slot = 0;
  const RecLeave* leave = running_leave(slot);
  if (!leave) return;
  uint8_t* base = slot_base(slot);
  if (base[leave->place + REC_GUARD_KEY_AT] == REC_KEY_DROPPED) rec_rewrite_leave(base + leave->end, base + leave->stub);
}

uint32_t next_slot(uint32_t slot) {
  uint32_t limit = rec_test_knobs.slot_count;
  if (limit == 0) return TranslationCache::slot_successor[slot];
  return slot >= limit ? REC_FIRST_SLOT : slot + 1;
}

// The frames watched for code since the cache was emptied, while few
// enough to clear one by one.
constexpr uint32_t CODE_LISTED = 512;
uint32_t code_listed[CODE_LISTED];
uint32_t code_held;

// The frames where a write looks at the code lines: the page's own bytes
// and the tail a block of it may run into the following page.
void watch_code(uint32_t page) {
  uint64_t first = uint64_t{page} << REC_PAGE_SHIFT;
  uint64_t last = std::min<uint64_t>(first + REC_PAGE_BYTES + REC_BLOCK_TAIL - 1, 0xFFFFFFFF);
  for (uint64_t frame = first >> REC_PAGE_SHIFT_4K; frame <= last >> REC_PAGE_SHIFT_4K; ++frame) {
    uint8_t& watch = rec_frame_watch[frame];
    if (watch & REC_FRAME_CODE) continue;
    watch |= REC_FRAME_CODE;
    rec_frame_watch_changed(static_cast<uint32_t>(frame));
    if (code_held < CODE_LISTED) code_listed[code_held] = static_cast<uint32_t>(frame);
    ++code_held;
  }
}

void unwatch_code() {
  constexpr uint8_t KEEP = static_cast<uint8_t>(~REC_FRAME_CODE);
  if (code_held > CODE_LISTED) {
    rec_frame_unwatch_all(REC_FRAME_CODE);
  } else {
    for (uint32_t i = 0; i < code_held; ++i) {
      rec_frame_watch[code_listed[i]] &= KEEP;
      rec_frame_watch_changed(code_listed[i]);
    }
  }
  code_held = 0;
}

// The pages given a descriptor other than unowned since the cache was
// emptied, while few enough to put back one by one. Only such pages can
// be mixed, since only a bound page becomes so. The count starts past the
// list: the first reset fills every descriptor.
constexpr uint32_t DESC_LISTED = 1024;
uint32_t desc_listed[DESC_LISTED];
uint32_t desc_held = DESC_LISTED + 1;

void put_back_descs() {
  if (desc_held > DESC_LISTED) {
    std::fill(std::begin(rec_cache.page_desc), std::end(rec_cache.page_desc), REC_PAGE_UNOWNED);
    std::fill(std::begin(rec_cache.mixed_data), std::end(rec_cache.mixed_data), 0);
  } else {
    for (uint32_t i = 0; i < desc_held; ++i) {
      uint32_t page = desc_listed[i];
      rec_cache.page_desc[page] = REC_PAGE_UNOWNED;
      rec_cache.mixed_data[page >> 3] &= static_cast<uint8_t>(~(1u << (page & 7)));
    }
  }
  desc_held = 0;
}

// Round robin: the slot's former owner loses it (an interpret-only owner,
// demoted from it, its mark too), and the page is bound to the emptied
// slot. An owner entry that no longer names the slot (a slot never bound
// since the reset keeps page 0 there) leaves that page alone.
void alloc_slot(uint32_t page) {
  uint32_t slot = rec_cache.slot_cursor;
  rec_cache.slot_cursor = next_slot(slot);
  uint32_t former = rec_cache.slot_owner[slot];
  uint16_t former_desc = rec_cache.page_desc[former];
  if ((former_desc & REC_PAGE_SLOT_MASK) == slot || (former_desc & REC_PAGE_INTERP_ONLY))
    rec_set_page_desc(former, REC_PAGE_UNOWNED);
  empty_slot(slot);
  rec_cache.slot_owner[slot] = page;
  rec_set_page_desc(page, static_cast<uint16_t>(slot));
  watch_code(page);
}

constexpr uint8_t HOST_INT3 = 0xCC;

// The translate path: the block's place is entered before translating, so
// the arrival finds it even if the translator ends the block at once. The
// bytes its alignment skips are INT3, never run.
uint8_t* translate(uint32_t slot, uint32_t offset) {
  uint16_t at = rec_cache.slot_fill[slot];
  uint16_t fill = rec_block_place(at);
  std::memset(slot_base(slot) + at, HOST_INT3, fill - at);
  rec_cache.slot_fill[slot] = fill;
  rec_cache.slot_offsets[slot][offset] = fill;
  rec_cache.current_fill = &rec_cache.slot_fill[slot];
  return rec_translate_entry(slot_base(slot) + fill);
}

// A written page: an interpret-only one drops the mark; an unowned one is
// bound; a bound one is emptied (a reset counted when it held code).
void take_invalid_path(uint32_t page, uint16_t desc) {
  if (desc & REC_PAGE_INTERP_ONLY) {
    rec_set_page_desc(page, REC_PAGE_INTERP_ONLY);
    return;
  }
  uint32_t slot = desc & REC_PAGE_SLOT_MASK;
  if (slot == 0) {
    alloc_slot(page);
    return;
  }
  if (rec_cache.slot_fill[slot] != REC_SLOT_HEADER_BYTES) {
    ++rec_cache.slot_invalidations[slot];
    empty_slot(slot);
  }
  rec_set_page_desc(page, static_cast<uint16_t>(desc & ~REC_PAGE_INVALID));
}

}  // namespace

uint8_t* rec_slot_address(uint32_t slot) { return slot_base(slot); }

void rec_set_page_desc(uint32_t page, uint16_t desc) {
  if (rec_cache.page_desc[page] == REC_PAGE_UNOWNED && desc != REC_PAGE_UNOWNED) {
    if (desc_held < DESC_LISTED) desc_listed[desc_held] = page;
    ++desc_held;
  }
  rec_cache.page_desc[page] = desc;
}

void rec_cache_reset() {
  for (uint32_t slot = 0; slot < REC_SLOT_COUNT; ++slot) forget_blocks(slot);
  rec_state.leave_ticket = 0;
  rec_cache.slot_cursor = REC_FIRST_SLOT;
  put_back_descs();
  unwatch_code();
  std::fill(std::begin(rec_cache.slot_owner), std::end(rec_cache.slot_owner), 0);
  std::fill(std::begin(rec_cache.slot_fill), std::end(rec_cache.slot_fill), 0);
  std::fill(std::begin(rec_cache.slot_invalidations), std::end(rec_cache.slot_invalidations), 0);
  for (uint32_t slot = REC_FIRST_SLOT; slot <= REC_STUB_SLOT; ++slot) {
    uint8_t header[REC_SLOT_HEADER_BYTES];
    header_of(slot, header);
    if (std::memcmp(slot_base(slot), header, sizeof header) != 0) std::memcpy(slot_base(slot), header, sizeof header);
  }
  fill_offsets(REC_STUB_SLOT, REC_OFFSET_STUB);
  rec_set_page_desc(REC_ABSENT_CODE >> REC_PAGE_SHIFT, REC_PAGE_INTERP_ONLY);
  rec_cache.current_fill = nullptr;
}

uint8_t* rec_lookup_slow(uint32_t page, uint32_t offset) {
  rec_draw_windows();
  if (rec_test_knobs.trace) rec_test_knobs.trace(rec_state.code_phys, rec_state.eip);
  if (rec_test_knobs.interpret_only) return interp_entry();
  uint16_t desc = rec_cache.page_desc[page];
  if (desc & REC_PAGE_INVALID) {
    take_invalid_path(page, desc);
    desc = rec_cache.page_desc[page];
    if (!rec_test_knobs.translate_first || (desc & REC_PAGE_INTERP_ONLY)) return interp_entry();
  }
  uint32_t slot = desc & REC_PAGE_LOOKUP_MASK;
  uint16_t entry = rec_cache.slot_offsets[slot][offset] & REC_OFFSET_MASK;
  if (entry == REC_OFFSET_TRANSLATE || (entry == REC_OFFSET_STUB && rec_test_knobs.translate_first && slot != REC_STUB_SLOT))
    return translate(slot, offset);
  return slot_base(slot) + entry;
}

void rec_note_guard_failure(uint32_t phys) {
  uint32_t page = phys >> REC_PAGE_SHIFT;
  uint16_t desc = rec_cache.page_desc[page];
  if (rec_page_mixed(page) || (desc & REC_PAGE_INVALID)) return;
  uint32_t slot = desc & REC_PAGE_LOOKUP_MASK;
  uint16_t entry = rec_cache.slot_offsets[slot][phys & REC_PAGE_OFFSET_MASK] & REC_OFFSET_MASK;
  if (entry <= REC_OFFSET_STUB) return;
  uint8_t key = slot_base(slot)[entry + REC_GUARD_KEY_AT];
  if ((key ^ rec_mode_key(rec_state.mode)) != REC_MODE_FLAT_DATA) return;
  rec_cache.mixed_data[page >> 3] |= static_cast<uint8_t>(1u << (page & 7));
  rec_mark_page_written(phys);
}

void rec_note_interpreted(uint32_t page, uint32_t offset) {
  uint16_t desc = rec_cache.page_desc[page];
  if (desc & REC_PAGE_INTERP_ONLY) {
    rec_set_page_desc(page, REC_PAGE_INTERP_ONLY);
  } else if (!(desc & REC_PAGE_INVALID)) {
    rec_cache.slot_offsets[desc & REC_PAGE_SLOT_MASK][offset & REC_PAGE_OFFSET_MASK] = REC_OFFSET_TRANSLATE;
  }
}

void rec_block_emitted(const uint8_t* start, const uint8_t* end, uint32_t phys, uint32_t lines,
                       const std::vector<RecLeave>& leaves) {
  uint32_t bytes = static_cast<uint32_t>(end - start);
  bytes = (bytes + REC_BLOCK_ALIGN - 1) & ~(REC_BLOCK_ALIGN - 1);
  uint16_t* fill = rec_cache.current_fill;
  *fill = static_cast<uint16_t>(*fill + bytes);
  if (*fill >= REC_FILL_LIMIT) rec_mark_page_written(phys);
  uint32_t offset = static_cast<uint32_t>(start - rec_state.cache_base);
  uint32_t slot = offset >> REC_SLOT_SHIFT;
  uint32_t page = phys >> REC_PAGE_SHIFT;
  rec_cache.blocks[slot].push_back({static_cast<uint16_t>(offset & (REC_SLOT_SIZE - 1)),
                                    static_cast<uint16_t>(phys & REC_PAGE_OFFSET_MASK), lines});
  rec_cache.leaves[slot].insert(rec_cache.leaves[slot].end(), leaves.begin(), leaves.end());
  rec_cache.slot_lines[slot] |= lines;
  rec_cache.code_lines[page] |= static_cast<uint16_t>(lines & (REC_TAIL_LINE - 1));
  if (lines & REC_TAIL_LINE) rec_cache.code_lines[(page + 1) & (REC_PAGE_COUNT - 1)] |= 1;
}

// Page by page, the lines the range touches there; blocks of the page
// before whose last instruction runs into a touched first line go too.
void rec_code_written(uint32_t phys, uint32_t length) {
  uint64_t last = length ? uint64_t{phys} + length - 1 : phys;
  if (last > 0xFFFFFFFF) last = 0xFFFFFFFF;
  bool dropped = false;
  for (uint64_t page = phys >> REC_PAGE_SHIFT; page <= (last >> REC_PAGE_SHIFT); ++page) {
    uint32_t page_start = static_cast<uint32_t>(page << REC_PAGE_SHIFT);
    uint32_t from = page == phys >> REC_PAGE_SHIFT ? phys - page_start : 0;
    uint32_t to = page == last >> REC_PAGE_SHIFT ? static_cast<uint32_t>(last) - page_start : REC_PAGE_BYTES - 1;
    uint32_t lines = rec_lines_of(from, to);
    uint32_t p = static_cast<uint32_t>(page);
    if (!(rec_cache.code_lines[p] & lines)) continue;
    bool here = false;
    if (uint32_t slot = slot_of(p)) here = drop_blocks(slot, lines);
    if (lines & 1) {
      uint32_t before = (p - 1) & (REC_PAGE_COUNT - 1);
      if (uint32_t slot = slot_of(before); slot && drop_blocks(slot, REC_TAIL_LINE)) {
        refresh_lines(before);
        here = true;
      }
    }
    if (!here) continue;
    refresh_lines(p);
    refresh_lines((p + 1) & (REC_PAGE_COUNT - 1));
    dropped = true;
  }
  if (dropped) leave_if_dropped();
}

// A transfer into the page tables empties the data TLB as a CPU write
// does.
void rec_invalidate_range(uint32_t address, uint32_t length) {
  rec_code_written(address, length);
  uint64_t last = length ? uint64_t{address} + length - 1 : address;
  if (last > 0xFFFFFFFF) last = 0xFFFFFFFF;
  for (uint64_t frame = address >> REC_PAGE_SHIFT_4K; frame <= (last >> REC_PAGE_SHIFT_4K); ++frame) {
    if (rec_frame_watch[frame] & REC_FRAME_WALKED) {
      rec_tlb_flush();
      break;
    }
  }
}

bool rec_leave_for_irq_check() {
  uint32_t slot = 0;
  const RecLeave* leave = running_leave(slot);
  if (!leave || leave->checks) return false;
  uint16_t place = leave->place;
  uint32_t page = rec_cache.slot_owner[slot];
  if (drop_blocks_where(slot, [place](const RecBlockRecord& block) { return block.place == place; })) {
    refresh_lines(page);
    refresh_lines((page + 1) & (REC_PAGE_COUNT - 1));
  }
  leave_if_dropped();
  return true;
}

void rec_map_switched(uint32_t address, uint32_t length) {
  rec_invalidate_range(address, length);
  rec_state.mode |= REC_MODE_REFETCH;
}

void rec_demote_hot_pages() {
  for (uint32_t slot = REC_FIRST_SLOT; slot <= REC_LAST_SLOT; ++slot) {
    if (rec_cache.slot_invalidations[slot] >= REC_HOT_LIMIT)
      rec_set_page_desc(rec_cache.slot_owner[slot], REC_PAGE_INTERP_ONLY);
    rec_cache.slot_invalidations[slot] = 0;
  }
}
