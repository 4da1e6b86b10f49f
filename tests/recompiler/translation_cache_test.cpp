// The translation cache and the run loop: the page-descriptor state
// machine, eviction, the fill limit, invalidation and the interrupt check.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"
#include "cpu/recompiler/translator.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/mini_machine.h"

namespace translation_cache_test {

constexpr uint32_t CODE = 0x2040;  // page 8, offset 0x40
constexpr uint32_t PAGE = CODE >> REC_PAGE_SHIFT;
constexpr uint32_t OFFSET = CODE & REC_PAGE_OFFSET_MASK;
constexpr uint32_t DIV_LENGTH = 3;

class TranslationCacheTest : public MiniMachine {
 public:
  void SetUp() override {
    MiniMachine::SetUp();
    // The companion interpreter runs one NOP per arrival; the translated
    // block divides.
    poke(CODE, {0x90, 0x90, 0x90});
    set_knobs({.one_instruction = true});
    hand_block = divide_block(DIV_LENGTH);
    hand_translator();
    real_mode(0, CODE);
  }

  // One arrival at CODE; the cycles it charged.
  static uint32_t arrive() {
    rec_state.regs[REC_REG_EAX] = 100;
    rec_state.regs[REC_REG_ECX] = 7;
    rec_state.regs[REC_REG_EDX] = 0;
    arrive_at(CODE);
    run_block();
    return cpu_slice_cycles;
  }
  // True when the last arrival ran the hand block (100 / 7).
  static bool block_ran() { return rec_state.regs[REC_REG_EAX] == 14 && rec_state.eip == CODE + DIV_LENGTH; }
  static uint16_t desc(uint32_t page = PAGE) { return rec_cache.page_desc[page]; }
  static uint16_t entry(uint32_t slot, uint32_t offset = OFFSET) { return rec_cache.slot_offsets[slot][offset]; }
  static uint8_t* slot(uint32_t s) { return rec_slot_address(s); }
};

// The header of every slot 1-512: its number less one, then the jump to
// the companion interpreter at REC_OFFSET_STUB.
void expect_header(uint32_t s) {
  uint32_t number;
  std::memcpy(&number, rec_slot_address(s), 4);
  EXPECT_EQ(number, s - 1);
  uint8_t* jump = rec_slot_address(s) + REC_OFFSET_STUB;
  EXPECT_EQ(jump[0], REC_HOST_JMP_REL32);
  int32_t rel;
  std::memcpy(&rel, jump + 1, 4);
  // The target as the processor takes it: an address sum modulo 2^32, not
  // pointer arithmetic, which may not leave the slot's own object.
  const uintptr_t target = reinterpret_cast<uintptr_t>(jump) + 5 + static_cast<uintptr_t>(static_cast<intptr_t>(rel));
  EXPECT_EQ(target, reinterpret_cast<uintptr_t>(&rec_interp_run));
}

struct Row {
  const char* name;
  std::function<void()> events;
  uint16_t desc;
  uint32_t slot;            // the slot whose entry and fill are checked
  uint16_t entry;           // slot_offsets[slot][OFFSET]
  uint16_t fill;
  uint32_t invalidations;
};

TEST_F(TranslationCacheTest, PageDescriptorStateMachine) {
  const uint16_t EMPTY = REC_SLOT_HEADER_BYTES;  // the fill of a slot without code
  const uint16_t BLOCK = rec_block_place(EMPTY);
  const uint16_t BLOCK_BYTES = static_cast<uint16_t>((divide_block(DIV_LENGTH).size() + 7) & ~7u);
  const uint16_t AFTER_BLOCK = static_cast<uint16_t>(BLOCK + BLOCK_BYTES);
  const uint16_t SECOND_BLOCK = rec_block_place(AFTER_BLOCK);
  const uint16_t AFTER_SECOND = static_cast<uint16_t>(SECOND_BLOCK + BLOCK_BYTES);
  const Row rows[] = {
      {"first arrival binds a slot and interprets", [] { EXPECT_EQ(arrive(), 4u); EXPECT_FALSE(block_ran()); },
       1, 1, REC_OFFSET_TRANSLATE, EMPTY, 0},
      {"second arrival translates and runs the block",
       [] {
         arrive();
         EXPECT_EQ(arrive(), 4u);
         EXPECT_TRUE(block_ran());
       },
       1, 1, BLOCK, AFTER_BLOCK, 0},
      {"third arrival runs the block without translating",
       [] {
         arrive();
         arrive();
         rec_translate_entry = nullptr;  // a translation now would crash
         EXPECT_EQ(arrive(), 4u);
         EXPECT_TRUE(block_ran());
       },
       1, 1, BLOCK, AFTER_BLOCK, 0},
      {"a write beside the code keeps its block",
       [] {
         arrive();
         arrive();
         rec_invalidate_range(CODE + 0x40, 1);
         rec_invalidate_range(CODE - 1, 1);
         EXPECT_EQ(arrive(), 4u);
         EXPECT_TRUE(block_ran());
       },
       1, 1, BLOCK, AFTER_BLOCK, 0},
      {"a write over the code drops its block: interpreted, then translated behind it",
       [] {
         arrive();
         arrive();
         rec_invalidate_range(CODE + 0x3F, 1);
         EXPECT_EQ(arrive(), 4u);
         EXPECT_FALSE(block_ran());
         EXPECT_EQ(arrive(), 4u);
         EXPECT_TRUE(block_ran());
       },
       1, 1, SECOND_BLOCK, AFTER_SECOND, 1},
      {"a stale page's arrival empties its slot and counts it",
       [] {
         arrive();
         arrive();
         rec_mark_page_written(CODE);
         EXPECT_EQ(arrive(), 4u);
         EXPECT_FALSE(block_ran());
       },
       1, 1, REC_OFFSET_TRANSLATE, EMPTY, 1},
      {"a stale page whose slot holds no code is not counted",
       [] {
         arrive();
         rec_mark_page_written(CODE);
         arrive();
       },
       1, 1, REC_OFFSET_TRANSLATE, EMPTY, 0},
      {"an interpret-only page is interpreted",
       [] {
         rec_set_page_desc(PAGE, REC_PAGE_INTERP_ONLY);
         arrive();
         arrive();
         EXPECT_FALSE(block_ran());
       },
       REC_PAGE_INTERP_ONLY, REC_STUB_SLOT, REC_OFFSET_STUB, 0, 0},
      {"a marked interpret-only page drops the mark on arrival",
       [] {
         rec_set_page_desc(PAGE, REC_PAGE_INTERP_ONLY);
         rec_invalidate_range(CODE, 1);
         EXPECT_EQ(desc(), REC_PAGE_INTERP_ONLY) << "a write leaves it as it is";
         rec_mark_page_written(CODE);
         arrive();
       },
       REC_PAGE_INTERP_ONLY, REC_STUB_SLOT, REC_OFFSET_STUB, 0, 0},
      {"50 resets in a second make the page interpret-only",
       [] {
         arrive();
         rec_cache.slot_invalidations[1] = REC_HOT_LIMIT;
         rec_demote_hot_pages();
         arrive();
         EXPECT_FALSE(block_ran());
       },
       REC_PAGE_INTERP_ONLY, 1, REC_OFFSET_TRANSLATE, EMPTY, 0},
      {"49 resets keep the page",
       [] {
         arrive();
         rec_cache.slot_invalidations[1] = REC_HOT_LIMIT - 1;
         rec_demote_hot_pages();
         arrive();
         EXPECT_TRUE(block_ran());
       },
       1, 1, BLOCK, AFTER_BLOCK, 0},
      {"a fill at the limit empties the slot on the following arrival",
       [] {
         arrive();
         rec_cache.slot_fill[1] = REC_FILL_LIMIT - 8;
         arrive();  // translated at REC_FILL_LIMIT - 8: the fill passes the limit
         EXPECT_TRUE(block_ran());
         EXPECT_EQ(desc(), 1 | REC_PAGE_INVALID);
         arrive();
       },
       1, 1, REC_OFFSET_TRANSLATE, EMPTY, 1},
      {"a cache reset leaves every page unowned",
       [] {
         arrive();
         arrive();
         rec_cache_reset();
       },
       REC_PAGE_UNOWNED, 1, BLOCK, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rec_reset(CPU_TYPE_486);
    hand_translator();
    real_mode(0, CODE);
    row.events();
    EXPECT_EQ(desc(), row.desc);
    EXPECT_EQ(entry(row.slot), row.entry);
    EXPECT_EQ(rec_cache.slot_fill[row.slot], row.fill);
    EXPECT_EQ(rec_cache.slot_invalidations[row.slot], row.invalidations);
    for (uint32_t s : {1u, 2u, REC_STUB_SLOT}) expect_header(s);
    rec_translate_entry = rec_translate_block;
  }
}

// With four slots the fifth page takes slot 1 from the first, which is
// interpreted again on its next arrival.
TEST_F(TranslationCacheTest, EvictionGoesRoundRobinOverTheSlots) {
  set_knobs({.one_instruction = true, .slot_count = 4});
  const uint32_t pages[] = {0x10, 0x11, 0x12, 0x13, 0x14};
  for (uint32_t page : pages) {
    arrive_at(page << REC_PAGE_SHIFT);
    run_block();
  }
  EXPECT_EQ(rec_cache.page_desc[0x10], REC_PAGE_UNOWNED);
  for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(rec_cache.page_desc[pages[i]], i == 4 ? 1 : i + 1) << i;
  EXPECT_EQ(rec_cache.slot_owner[1], 0x14u);
  EXPECT_EQ(rec_cache.slot_cursor, 2u);
  // A page bound to no slot since the reset is left alone.
  EXPECT_EQ(rec_cache.page_desc[0], REC_PAGE_UNOWNED);
}

// A page written after a reset loses nothing of another page: the slots'
// reset owner entries name page 0, which the binding must not unbind.
TEST_F(TranslationCacheTest, BindingANewSlotKeepsPageZerosSlot) {
  poke(0x40, {0x90});
  poke(0x2000, {0x90});
  arrive_at(0x40);
  run_block();
  EXPECT_EQ(rec_cache.page_desc[0], 1);
  arrive_at(0x2000);
  run_block();
  EXPECT_EQ(rec_cache.page_desc[0], 1);
  EXPECT_EQ(rec_cache.page_desc[8], 2);
}

struct RangeCase {
  const char* name;
  uint32_t address;
  uint32_t length;
  std::vector<std::pair<uint32_t, uint32_t>> dropped;  // blocks (start, bytes)
  std::vector<std::pair<uint32_t, uint32_t>> kept;
};

// A range drops the blocks whose bytes lie in the 64-byte lines it
// touches, and a block of the page before whose last instruction runs into
// a first line it touches.
TEST_F(TranslationCacheTest, InvalidateRangeDropsTheBlocksOfTheLinesItTouches) {
  const RangeCase cases[] = {
      {"0x800 bytes from 0x200 into a page", 0x10200, 0x800, {{0x10200, 1}, {0x109FF, 1}}, {{0x101FF, 1}, {0x10A00, 1}}},
      {"length 0 stands for the byte at the address", 0x10200, 0, {{0x1023F, 1}}, {{0x10240, 1}}},
      {"a range over 4 GB ends at the last page", 0xFFFFFC10, 0x800, {{0xFFFFFFFF, 1}}, {{0, 1}}},
      {"the last byte of a line", 0x1003F, 1, {{0x10000, 1}}, {{0x10040, 1}}},
      {"the first line of a page, where a block of the page before ends", 0x1040D, 1, {{0x103FE, 4}},
       {{0x103F0, 4}, {0x10440, 1}}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec_cache_reset();
    for (auto [phys, bytes] : c.dropped) plant_block(phys, bytes);
    for (auto [phys, bytes] : c.kept) plant_block(phys, bytes);
    rec_invalidate_range(c.address, c.length);
    for (auto [phys, bytes] : c.dropped) EXPECT_FALSE(block_kept(phys)) << std::hex << phys;
    for (auto [phys, bytes] : c.kept) EXPECT_TRUE(block_kept(phys)) << std::hex << phys;
  }
}

// A reset writes the slot headers only where they differ: a block's bytes
// stay (they are rewritten when the slot is bound), the headers are whole.
TEST_F(TranslationCacheTest, ResetRewritesOnlyHeadersThatDiffer) {
  arrive();
  arrive();
  uint8_t* block = slot(1) + rec_block_place(REC_SLOT_HEADER_BYTES);
  uint8_t first = block[0];
  slot(3)[0] = 0x55;  // a damaged header
  rec_cache_reset();
  EXPECT_EQ(block[0], first);
  for (uint32_t s = REC_FIRST_SLOT; s <= REC_STUB_SLOT; ++s) {
    uint32_t number;
    std::memcpy(&number, slot(s), 4);
    ASSERT_EQ(number, s - 1) << s;
  }
  for (uint32_t offset = 0; offset < REC_PAGE_BYTES; ++offset)
    ASSERT_EQ(rec_cache.slot_offsets[REC_STUB_SLOT][offset], REC_OFFSET_STUB);
}

// A reset leaves every page unowned and none mixed (but the page of absent
// code, interpret-only), whether it puts back the few pages set since the
// last one or, past the count it lists, every page.
TEST_F(TranslationCacheTest, ResetPutsBackEveryPageSetSinceTheLastOne) {
  constexpr uint32_t ABSENT_PAGE = REC_ABSENT_CODE >> REC_PAGE_SHIFT;
  for (uint32_t count : {3u, 2000u}) {
    SCOPED_TRACE(count);
    rec_cache_reset();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t page = (i * 2053u + 7) & (REC_PAGE_COUNT - 1);
      rec_set_page_desc(page, i % 2 ? REC_PAGE_INTERP_ONLY : static_cast<uint16_t>(REC_FIRST_SLOT + i % REC_LAST_SLOT));
      rec_cache.mixed_data[page >> 3] |= static_cast<uint8_t>(1u << (page & 7));
    }
    rec_cache_reset();
    const uint16_t* descs = rec_cache.page_desc;
    const uint16_t* stray = std::find_if(descs, descs + REC_PAGE_COUNT, [&](const uint16_t& d) {
      return d != (&d - descs == ABSENT_PAGE ? REC_PAGE_INTERP_ONLY : REC_PAGE_UNOWNED);
    });
    EXPECT_EQ(stray - descs, REC_PAGE_COUNT) << "page " << std::hex << stray - descs;
    const uint8_t* mixed = rec_cache.mixed_data;
    EXPECT_EQ(std::count(mixed, mixed + REC_PAGE_COUNT / 8, 0), REC_PAGE_COUNT / 8);
  }
}

// The interrupt check runs after the first block of a slice with IF set,
// and the loop goes on at the handler.
TEST_F(TranslationCacheTest, TheFirstBlockOfASliceTakesAPendingInterrupt) {
  poke32(0x08 * 4, 0x01000200);  // vector 8: 0100:0200
  rec_state.run_flags = REC_RUN_IF;
  rec_state.regs[REC_REG_ESP] = 0x1000;
  pending_irq = 8;
  RecTestKnobs knobs{.one_instruction = true};
  trace_arrivals(knobs);
  set_knobs(knobs);
  run(8);
  ASSERT_EQ(irq_results, std::vector<int>{1});
  EXPECT_EQ(trace, (std::vector<uint32_t>{CODE, 0x1200}));
  EXPECT_EQ(rec_state.selectors[REC_SEG_CS], 0x100u);
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], 0x1000u - 6);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0xFFA)), CODE + 1);  // the return IP, after the NOP
}

// No interrupt is taken with IF clear, nor after a block that did not ask
// for a check beyond the first.
TEST_F(TranslationCacheTest, NoInterruptWithIfClear) {
  pending_irq = 8;
  rec_state.regs[REC_REG_ECX] = 7;
  run(12);
  EXPECT_TRUE(irq_results.empty());
  EXPECT_EQ(cpu_slice_cycles, 12u);
}

// A HLT's length steps EIP past it when the interrupt is delivered.
TEST_F(TranslationCacheTest, TheInterruptEntryResumesBehindAHalt) {
  poke32(0x08 * 4, 0x01000200);
  rec_state.regs[REC_REG_ESP] = 0x1000;
  rec_state.halted = 2;  // 66 F4
  EXPECT_EQ(rec_irq_entry(8), 1);
  EXPECT_EQ(rec_state.halted, 0u);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0xFFA)), CODE + 2);
  EXPECT_EQ(rec_state.eip, 0x200u);
  EXPECT_EQ(rec_state.code_phys, 0x1200u);
}

// Code at a byte is interpreted on its first arrival and translated on its
// second; the block then runs natively (here linked to itself until the
// budget).
TEST_F(TranslationCacheTest, TheSecondArrivalTranslates) {
  rec_translate_entry = rec_translate_block;
  set_knobs({});
  poke(CODE, {0xEB, 0xFE});  // jmp $
  arrive_at(CODE);
  run(400);
  EXPECT_EQ(desc(), 1);
  EXPECT_GT(rec_cache.slot_fill[1], REC_SLOT_HEADER_BYTES);
  EXPECT_EQ(entry(1), rec_block_place(REC_SLOT_HEADER_BYTES));
  // Its entry behind the guard starts a 16-byte line of the host.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rec_slot_address(1) + entry(1) + REC_GUARD_BYTES) % 16, 0u);
  EXPECT_EQ(rec_state.eip, CODE);
  EXPECT_EQ(cpu_slice_cycles, 400u);
}

}  // namespace translation_cache_test
