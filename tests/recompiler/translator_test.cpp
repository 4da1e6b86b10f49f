// The translator's blocks byte for byte, and how they run: block ends (16
// instructions, a 1 KB end with and without paging, a 16-bit wrap),
// instructions gathered across a 4 KB end, prefixes and table rows, the
// class-1 fusion, the interrupt shadow of STI, the exits with their links
// and the rules that keep a link valid, the entry guard, and the bound of
// one instruction's template.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/string_helpers.h"
#include "cpu/recompiler/translation_cache.h"
#include "cpu/recompiler/translator.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/mini_machine.h"

namespace translator_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;
constexpr uint8_t NOP = 0x90;
constexpr uint8_t HLT = 0xF4;
constexpr uint32_t CHAINABLE_CALL_AT = 10;  // the call inside a chainable exit

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes bytes32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}
uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
Bytes at_address(const void* p) { return bytes32(address(p)); }
Bytes reg_address(uint32_t slot) { return at_address(&rec_state.regs[slot]); }
Bytes repeat(const Bytes& b, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out = out + b;
  return out;
}
const Bytes ADVANCE_1{0x8D, 0x6D, 0x01};

class Translator : public MiniMachine {
 public:
  // The block translated for an arrival at eip, written into slot 1 and not
  // run: its bytes behind the guard.
  static uint8_t* block_start() { return rec_slot_address(1) + rec_block_place(REC_SLOT_HEADER_BYTES); }
  static Bytes block_at(uint32_t eip) {
    arrive_at(eip);
    uint8_t* block = block_start();
    std::memset(block, 0xCC, 0x400);
    rec_cache.slot_fill[1] = rec_block_place(REC_SLOT_HEADER_BYTES);
    rec_cache.current_fill = &rec_cache.slot_fill[1];
    rec_translate_block(block);
    Bytes out(block + REC_GUARD_BYTES, rec_slot_address(1) + rec_cache.slot_fill[1]);
    while (!out.empty() && out.back() == 0xCC) out.pop_back();
    return out;
  }
  // The rel32 at block offset `at` (behind the guard) of an instruction
  // that ends 4 bytes later and reaches target.
  static Bytes rel_at(size_t at, const void* target) {
    return bytes32(address(target) - address(block_start() + REC_GUARD_BYTES + at + 4));
  }
  static Bytes self_patching_exit(size_t at, uint32_t cycles) {
    return Bytes{0xE8} + rel_at(at + 1, reinterpret_cast<void*>(&rec_exit_patch)) + Bytes{0xB8} + bytes32(cycles) +
           Bytes{0xC3};
  }
  static Bytes dynamic_exit(size_t at, uint32_t cycles) {
    return Bytes{0xB8} + bytes32(cycles) + Bytes{0xE8} + rel_at(at + 6, reinterpret_cast<void*>(&rec_exit_dynamic)) +
           Bytes{0xC3};
  }
  static Bytes chainable_exit(size_t at, uint32_t cycles) {
    return Bytes{0xB8} + bytes32(cycles) + Bytes{0xBA} + bytes32(0) + Bytes{0xE8} +
           rel_at(at + 11, reinterpret_cast<void*>(&rec_exit_chain)) + Bytes{0xC3} +
           Bytes(REC_CHAIN_EXIT_BYTES - 16, 0x90);
  }
  // The block a run translated for the arrival at phys, and its bytes.
  static uint8_t* translated_block(uint32_t phys) {
    uint32_t slot = rec_cache.page_desc[phys >> REC_PAGE_SHIFT] & REC_PAGE_LOOKUP_MASK;
    return rec_slot_address(slot) + (rec_cache.slot_offsets[slot][phys & REC_PAGE_OFFSET_MASK] & REC_OFFSET_MASK);
  }
  static void run_until_halted(uint32_t budget = 1000) {
    for (int i = 0; i < 100 && !rec_state.halted; ++i) run(budget);
  }
};

TEST_F(Translator, SixteenNopsMakeOneBlockThatGoesOnAtTheSeventeenth) {
  poke(CODE, Bytes(17, NOP) + Bytes{HLT});
  real_mode(0, CODE);
  Bytes b = block_at(CODE);
  EXPECT_EQ(b, repeat(ADVANCE_1, 16) + self_patching_exit(48, 64));

  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run_block();
  EXPECT_EQ(rec_state.eip, CODE + 16);
  EXPECT_EQ(rec_state.code_phys, CODE + 16);
  EXPECT_EQ(cpu_slice_cycles, 64u);
  // The exit's first run made it mov edx, P.
  uint8_t* exit = translated_block(CODE) + REC_GUARD_BYTES + 48;
  EXPECT_EQ(Bytes(exit, exit + 5), (Bytes{0xBA} + bytes32(CODE + 16)));
}

class BlockEnds : public Translator, public testing::WithParamInterface<bool> {
 public:
  void SetUp() override {
    Translator::SetUp();
    flat32(CODE);
    if (GetParam()) paging_on();
  }
};

// A block never runs past the end of the 1 KB page it starts in; its last
// instruction may cross it.
TEST_P(BlockEnds, ABlockStopsAtAOneKilobyteEnd) {
  poke(0x13F8, Bytes(16, NOP));
  EXPECT_EQ(block_at(0x13F8), repeat(ADVANCE_1, 8) + self_patching_exit(24, 32));

  poke(0x13FC, Bytes{NOP, NOP, NOP, 0xB0, 0x05, NOP, NOP});
  EXPECT_EQ(block_at(0x13FC), (repeat(ADVANCE_1, 3) + Bytes{0xC6, 0x05} + reg_address(REC_REG_EAX) +
                                  Bytes{0x05, 0x8D, 0x6D, 0x02} + self_patching_exit(19, 16)));
}

INSTANTIATE_TEST_SUITE_P(Paging, BlockEnds, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// mov eax, imm32 at 0x1FFD: its last two immediate bytes lie in the linear
// page at 0x2000, which maps to a frame far from the first one's and may
// map another after a page-table change. The companion runs it, reading it
// through the page tables on each arrival; a block that reaches it stops
// before it.
TEST_F(Translator, AnInstructionIntoTheFollowingLinearPageIsLeftToTheCompanion) {
  flat32(0x1FFC);
  paging_on();
  map_page(0x2000, 0xD000);
  poke(0x1FFC, {NOP, 0xB8, 0x11, 0x22});
  poke(0xD000, {0x33, 0x44, HLT});
  poke(0x2000, {0xEE, 0xEE, 0xEE});
  Bytes eip = at_address(&rec_state.eip);
  Bytes flags = at_address(&rec_state.flag_image);
  // The call may write: the instruction's leave is stored before it.
  Bytes companion = Bytes{0x89, 0x2D} + eip + Bytes{0x89, 0x3D} + flags + Bytes{0xC7, 0x05} +
                    at_address(&rec_state.leave_ticket) + bytes32(rec_leave_ticket(1, 0)) + Bytes{0xE8} +
                    rel_at(23, reinterpret_cast<void*>(&rec_interp_one_thunk)) + Bytes{0x8B, 0x2D} + eip +
                    Bytes{0x8B, 0x3D} + flags;
  EXPECT_EQ(block_at(0x1FFD), companion + dynamic_exit(REC_COMPANION_CALL_BYTES, 4));
  EXPECT_EQ(block_at(0x1FFC), ADVANCE_1 + self_patching_exit(3, 4));
  set_knobs({.translate_first = true});
  arrive_at(0x1FFC);
  run_until_halted();
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 0x44332211u);
  EXPECT_TRUE(rec_state.halted);
}

// The advance counts every prefix byte, 0F included; the REP row follows
// the operand size a 66 selects.
TEST_F(Translator, LengthsAndTableRowsOfPrefixedForms) {
  real_mode(0, CODE);
  set_knobs({.one_instruction = true});
  poke(CODE, {0x66, 0x0F, 0xB7, 0x07, HLT});  // movzx eax, word [bx]
  Bytes b = block_at(CODE);
  // Behind the exit the path of a read outside the window (the frame's
  // bias, the miss counted, the read, jmp back), then the read's helper
  // path: mov dl, DS; call; jmp back.
  constexpr long MISSED_PATH = 2 + 3 + 7 + 2 + 6 + 6 + 7 + 4 + 5;
  constexpr long HELPER_PATH = 2 + 5 + 5;
  constexpr long COLD = MISSED_PATH + HELPER_PATH;
  Bytes exit = self_patching_exit(static_cast<uint32_t>(b.size() - COLD - 11), 4);
  ASSERT_GT(b.size(), exit.size() + 8 + COLD);
  EXPECT_EQ(Bytes(b.end() - COLD - 8 - static_cast<long>(exit.size()), b.end() - COLD),
            (Bytes{0xA3} + reg_address(REC_REG_EAX) + Bytes{0x8D, 0x6D, 0x04} + exit));
  EXPECT_EQ(Bytes(b.end() - HELPER_PATH - 9, b.end() - HELPER_PATH - 5), (Bytes{0x0F, 0xB7, 0x04, 0x1A}));
  EXPECT_EQ(Bytes(b.end() - HELPER_PATH, b.end() - HELPER_PATH + 3), (Bytes{0xB2, 0x03, 0xE8}));
  EXPECT_EQ(b.end()[-5], 0xE9);

  poke(CODE, {0x66, 0xF3, 0xA5, HLT});  // rep movsd in 16-bit code
  const void* helper = rec_emitter_tables().string_helpers[1][5];
  EXPECT_EQ(helper, rec_string_helper(1, 5));
  b = block_at(CODE);
  // The helper may write: the instruction's leave is stored before it.
  Bytes leave = Bytes{0xC7, 0x05} + at_address(&rec_state.leave_ticket) + bytes32(rec_leave_ticket(1, 0));
  EXPECT_EQ(b, (Bytes{0xB2, 0x03} + leave + Bytes{0xE8} + rel_at(13, helper) + Bytes{0x73, 0x0B} +
                   self_patching_exit(19, 4) + Bytes{0x8D, 0x6D, 0x03} + self_patching_exit(33, 4)));

  // Both run: two dwords copied, then the word moved up.
  poke(CODE, {0x66, 0xF3, 0xA5, 0x66, 0x0F, 0xB7, 0x07, HLT});
  poke(DATA, {1, 2, 3, 4, 5, 6, 7, 8});
  rec_state.regs[REC_REG_ESI] = DATA;
  rec_state.regs[REC_REG_EDI] = DATA + 0x10;
  rec_state.regs[REC_REG_ECX] = 2;
  rec_state.regs[REC_REG_EBX] = DATA + 0x14;
  rec_state.regs[REC_REG_EAX] = 0xFFFFFFFF;
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run_until_halted();
  EXPECT_EQ(peek32(DATA + 0x14), 0x08070605u);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 0u);
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 0x0605u);
}

TEST_F(Translator, JmpShortToTheNextByteGoesOnAndToItselfLoops) {
  real_mode(0, CODE);
  poke(CODE, {0xEB, 0x00, NOP, HLT});
  // EB 00 goes on in its block: a write that changed what follows it has
  // dropped the block.
  EXPECT_EQ(block_at(CODE), (Bytes{0x8D, 0x6D, 0x02} + ADVANCE_1 + Bytes{0xB8} + bytes32(12) + Bytes{0xB9} +
                             bytes32(1) + Bytes{0xE8} + rel_at(17, reinterpret_cast<void*>(&rec_halt_thunk)) +
                             self_patching_exit(21, 12)));

  // A jump to itself leaves EBP where it is: the exit alone.
  poke(CODE, {0xEB, 0xFE});
  Bytes b = block_at(CODE);
  EXPECT_EQ(b, chainable_exit(0, 4));

  // Linked to its own start behind the guard, it runs until the budget.
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run(40);
  EXPECT_EQ(rec_state.eip, CODE);
  EXPECT_EQ(cpu_slice_cycles, 40u);
  uint8_t* start = translated_block(CODE);
  uint8_t* exit = start + REC_GUARD_BYTES;
  // The linked form ends with ja to the block behind its guard, then the
  // way back to the run loop.
  EXPECT_EQ(Bytes(exit + 27, exit + 29), (Bytes{0x0F, 0x87}));
  EXPECT_EQ(Bytes(exit + 29, exit + 33), bytes32(address(start + REC_GUARD_BYTES) - address(exit + 33)));
  EXPECT_EQ(Bytes(exit + 33, exit + 41), (Bytes{0x31, 0xC0, 0xBA} + bytes32(CODE) + Bytes{0xC3}));
}

// The knob without links makes every exit the dynamic one.
TEST_F(Translator, WithoutLinksEveryExitIsDynamic) {
  real_mode(0, CODE);
  set_knobs({.no_chaining = true});
  poke(CODE, {0xEB, 0xFE});
  EXPECT_EQ(block_at(CODE), dynamic_exit(0, 4));
  poke(CODE, Bytes(17, NOP));
  EXPECT_EQ(block_at(CODE), repeat(ADVANCE_1, 16) + dynamic_exit(48, 64));
}

// A prefixed jump to itself loops on its opcode: 2E EB FE lands on EB FE.
TEST_F(Translator, APrefixedJumpBackByTwoLandsOnItsOpcode) {
  real_mode(0, CODE);
  poke(CODE, {0x2E, 0xEB, 0xFE});
  EXPECT_EQ(block_at(CODE), (Bytes{0x8D, 0x6D, 1} + chainable_exit(3, 4)));
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run(40);
  EXPECT_EQ(rec_state.eip, CODE + 1);
}

// A chain does not run past a due interrupt check: the check after the
// first block of a slice comes after that block, whether the loop links to
// itself there or was linked before.
TEST_F(Translator, AChainStopsForADueInterruptCheck) {
  poke(CODE, {0x40, 0xEB, 0xFD});  // inc ax; jmp back
  poke32(0x08 * 4, 0x01000200);
  poke(0x1200, {HLT});
  rec_state.regs[REC_REG_ESP] = 0x1000;
  set_knobs({.translate_first = true});
  for (bool linked_before : {false, true}) {
    SCOPED_TRACE(linked_before ? "linked in an earlier slice" : "linked in this slice");
    rec_cache_reset();
    irq_results.clear();
    rec_state.halted = 0;
    real_mode(0, CODE);
    if (linked_before) {
      rec_state.run_flags = 0;
      run(100);
    }
    rec_state.regs[REC_REG_EAX] = 0;
    rec_state.run_flags = REC_RUN_IF;
    pending_irq = 8;
    run(1000);
    ASSERT_EQ(irq_results, std::vector<int>{1});
    EXPECT_EQ(rec_state.regs[REC_REG_EAX], 1u);
    // The HLT of the handler took the rest of the slice, to its budget.
    EXPECT_TRUE(rec_state.halted);
    EXPECT_EQ(cpu_slice_cycles, 1000u);
  }
}

// STI and an SS load: the following instruction runs in the same block,
// which then ends, so that a pending interrupt is taken right behind that
// instruction. Where the block cannot hold it (a 1 KB end), the companion
// runs it inside the block. Translated one instruction a block, and by the
// companion alone, the interrupt comes at the same place.
TEST_F(Translator, StiAndSsLoadsKeepOneMoreInstructionInTheirBlock) {
  real_mode(0, CODE);
  poke(CODE, {0xFB, NOP, NOP, NOP, HLT});
  EXPECT_EQ(block_at(CODE), (Bytes{0xC6, 0x05} + at_address(&rec_state.run_flags) + Bytes{0x03} + ADVANCE_1 +
                             ADVANCE_1 + self_patching_exit(13, 8)));
  poke(0x13FF, {0xFB, NOP, NOP});
  Bytes b = block_at(0x13FF);
  ASSERT_GE(b.size(), 10u + REC_COMPANION_CALL_BYTES);
  EXPECT_EQ(b[10], 0x89) << "the companion runs the NOP at 0x1400";
  EXPECT_EQ(Bytes(b.end() - 11, b.end()), dynamic_exit(b.size() - 11, 8));

  struct Case {
    const char* name;
    uint32_t at;
    Bytes code;
    uint32_t return_ip;
  };
  // The stack at 0x3000 holds the 0 that POP SS takes.
  const Case cases[] = {
      {"sti", CODE, {0xFB, NOP, NOP, HLT}, CODE + 2},
      {"mov ss, ax", CODE, {0x8E, 0xD0, NOP, NOP, HLT}, CODE + 3},
      {"pop ss", CODE, {0x17, NOP, NOP, HLT}, CODE + 2},
      {"sti at a 1 KB end", 0x13FF, {0xFB, NOP, NOP, HLT}, 0x1401},
  };
  const RecTestKnobs cores[] = {{.interpret_only = true, .one_instruction = true},
                                {.translate_first = true, .one_instruction = true}};
  poke32(0x08 * 4, 0x01000200);  // vector 8: 0100:0200
  poke(0x1200, {HLT});
  for (const RecTestKnobs& core : cores) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (core.interpret_only ? ", companion" : ", translated"));
      rec_cache_reset();
      poke(c.at, c.code);
      poke32(0x3000, 0);
      real_mode(0, c.at);
      rec_state.selectors[REC_SEG_SS] = 0;
      rec_state.seg_base[REC_SEG_SS] = 0;
      rec_state.regs[REC_REG_ESP] = 0x3000;
      rec_state.regs[REC_REG_EAX] = 0;
      rec_state.run_flags = c.code[0] == 0xFB ? 0 : REC_RUN_IF;
      rec_state.halted = 0;
      irq_results.clear();
      pending_irq = 8;
      set_knobs(core);
      run(100);
      ASSERT_EQ(irq_results, std::vector<int>{1});
      EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(rec_state.regs[REC_REG_ESP] & 0xFFFF)), c.return_ip);
    }
  }
}

// A conditional jump after an instruction that left the guest flags in the
// host flags does not load them, and no EIP advance stands between the two:
// EBP stays on the block's start, the taken path adds both lengths and the
// displacement at once and captures the flags into EDI, the way on adds
// nothing.
TEST_F(Translator, ClassOneFusionEmitsNoFlagLoad) {
  flat32(CODE);
  set_knobs({.one_instruction = false});
  poke(CODE, {0x39, 0xD8, 0x7C, 0x02, NOP, NOP, HLT});  // cmp eax, ebx; jl +2
  Bytes b = block_at(CODE);
  Bytes cmp = Bytes{0xA1} + reg_address(REC_REG_EAX) + Bytes{0x3B, 0x05} + reg_address(REC_REG_EBX);
  // The taken path: the flags captured, EIP set to the target, the
  // chainable exit.
  auto taken_path = static_cast<uint8_t>(2 + 3 + REC_CHAIN_EXIT_BYTES);
  Bytes jump = Bytes{0x7D, taken_path, 0x9C, 0x5F, 0x8D, 0x6D, 2 + 2 + 2};
  ASSERT_GE(b.size(), cmp.size() + jump.size());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(cmp.size() + jump.size())), cmp + jump);

  poke(CODE, {0x89, 0xD8, 0x7C, 0x02, NOP, NOP, HLT});  // mov eax, ebx; jl +2
  b = block_at(CODE);
  Bytes mov = Bytes{0xA1} + reg_address(REC_REG_EBX) + Bytes{0xA3} + reg_address(REC_REG_EAX) +
              Bytes{0x57, 0x9D, 0x7C ^ 1, static_cast<uint8_t>(taken_path - 2), 0x8D, 0x6D, 2 + 2 + 2};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(mov.size())), mov);

  // A prefixed short jump counts its whole length.
  poke(CODE, {0x39, 0xD8, 0x2E, 0x7C, 0x02, NOP, NOP, HLT});
  b = block_at(CODE);
  EXPECT_EQ(b[cmp.size() + jump.size() - 1], 2 + 3 + 2);

  // Both jump alike: 1 < 2 takes the jump over the NOPs.
  rec_state.regs[REC_REG_EAX] = 1;
  rec_state.regs[REC_REG_EBX] = 2;
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run(1);
  EXPECT_EQ(rec_state.eip, CODE + 7);
}

// INC and DEC keep CF, which they load from EDI before they run, unless
// the next instruction of the block sets it without reading it. Each
// program sets CF with STC (whose template leaves the host's CF clear) and
// ends at HLT; EAX starts at 1, EBX at 2.
TEST_F(Translator, IncAndDecLoadTheCarryOnlyWhereItCanBeSeen) {
  constexpr uint8_t STC = 0xF9;
  constexpr uint8_t INC_EAX = 0x40;
  constexpr uint8_t DEC_EAX = 0x48;
  const Bytes load_carry{0x0F, 0xBA, 0xE7, 0x00};  // bt edi, 0
  struct Case {
    const char* what;
    Bytes program;
    bool carry;      // CF at the HLT
    bool loaded;     // the block loads the carry for the INC or DEC
  };
  const Case cases[] = {
      {"alone before HLT", {STC, INC_EAX, HLT}, true, true},
      {"then a move", {STC, DEC_EAX, 0x89, 0xC3, HLT}, true, true},
      {"then JC", {STC, INC_EAX, 0x72, 0x01, HLT, HLT}, true, true},
      {"then ADC", {STC, INC_EAX, 0x11, 0xC3, HLT}, false, true},
      {"then SBB imm", {STC, INC_EAX, 0x83, 0xDB, 0x00, HLT}, false, true},
      {"then a write of memory", {STC, INC_EAX, 0x01, 0x05, 0x00, 0x80, 0x00, 0x00, HLT}, false, true},
      {"then ADD", {STC, INC_EAX, 0x01, 0xC3, HLT}, false, false},
      {"then SUB giving a borrow", {STC, DEC_EAX, 0x29, 0xD8, HLT}, true, false},
      {"then CMP AL, imm", {STC, INC_EAX, 0x3C, 0x05, HLT}, true, false},
      {"then AND imm", {STC, INC_EAX, 0x83, 0xE0, 0x0F, HLT}, false, false},
      {"then TEST", {STC, DEC_EAX, 0x85, 0xC0, HLT}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool one_instruction : {false, true}) {
      flat32(CODE);
      poke(CODE, c.program);
      if (!one_instruction) {
        set_knobs({});
        Bytes b = block_at(CODE);
        bool loaded = std::search(b.begin(), b.end(), load_carry.begin(), load_carry.end()) != b.end();
        EXPECT_EQ(loaded, c.loaded);
        flat32(CODE);
      }
      rec_state.regs[REC_REG_EAX] = 1;
      rec_state.regs[REC_REG_EBX] = 2;
      rec_state.halted = 0;
      set_knobs({.translate_first = true, .one_instruction = one_instruction});
      arrive_at(CODE);
      run_until_halted();
      EXPECT_EQ(rec_state.eip, CODE + c.program.size() - 1);
      EXPECT_EQ(rec_state.flag_image & 1, c.carry ? 1u : 0u) << "one instruction a block: " << one_instruction;
    }
  }
}

// A register operation leaves the register it wrote (or, with the value
// in EAX already, the one it read) in EAX, and a following one takes it
// from there; an index register's load or a capture by LAHF ends that.
TEST_F(Translator, EaxServesTheRegisterItHoldsUntilSomethingTakesIt) {
  struct Case {
    const char* what;
    bool paged;
    Bytes program;  // with EAX 0x11, ECX 0x22, EDX 0x33, EBX 2 at the start
    uint32_t data;  // the dword at DATA at the HLT
    uint32_t edx;
    int eax_loads;  // loads of guest EAX into host EAX (mov eax, [EAX]), -1 unchecked
  };
  const Bytes store_eax = Bytes{0x89, 0x05} + bytes32(DATA);
  const Bytes store_ecx = Bytes{0x89, 0x0D} + bytes32(DATA);
  const Case cases[] = {
      {"add eax, ecx; xor edx, eax; mov [DATA], eax", false, Bytes{0x01, 0xC8, 0x31, 0xC2} + store_eax, 0x33, 0x00, 1},
      {"add ecx, eax; mov [DATA + ebx * 4 - 8], ecx (the index through EAX)", false,
       Bytes{0x01, 0xC1, 0x89, 0x0C, 0x9D} + bytes32(DATA - 8), 0x33, 0x33, -1},
      {"and ecx, edx, captured by LAHF before the move (paged)", true, Bytes{0x21, 0xD1} + store_ecx, 0x22, 0x33, -1},
      {"mov ecx, eax; add ecx, 5; mov [DATA], ecx", false, Bytes{0x89, 0xC1, 0x83, 0xC1, 0x05} + store_ecx, 0x16, 0x33, 1},
      {"cmp eax, 0x11; mov [DATA], eax", false, Bytes{0x83, 0xF8, 0x11} + store_eax, 0x11, 0x33, -1},
  };
  const Bytes load_eax = Bytes{0xA1} + reg_address(REC_REG_EAX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_cache_reset();
    flat32(CODE);
    if (c.paged) paging_on();
    poke(CODE, c.program + Bytes{HLT});
    poke(DATA, bytes32(0));
    if (c.eax_loads >= 0) {
      set_knobs({});
      Bytes b = block_at(CODE);
      int loads = 0;
      for (auto at = b.begin(); (at = std::search(at, b.end(), load_eax.begin(), load_eax.end())) != b.end(); ++at) ++loads;
      EXPECT_EQ(loads, c.eax_loads);
      rec_cache_reset();
      flat32(CODE);
    }
    rec_state.regs[REC_REG_EAX] = 0x11;
    rec_state.regs[REC_REG_ECX] = 0x22;
    rec_state.regs[REC_REG_EDX] = 0x33;
    rec_state.regs[REC_REG_EBX] = 2;
    rec_state.halted = 0;
    set_knobs({.translate_first = true});
    arrive_at(CODE);
    run_until_halted();
    EXPECT_EQ(peek32(DATA), c.data);
    EXPECT_EQ(rec_state.regs[REC_REG_EDX], c.edx);
  }
}

// A window of in-line writes drawn over RAM before code there was
// translated loses that code's frame when the translation watches it: the
// loop's write to the routine's immediate in its first pass still reaches
// the code its second pass runs.
TEST_F(Translator, AWriteWindowLosesTheFramesOfCodeTranslatedInIt) {
  constexpr uint32_t ROUTINE = CODE + 0x20;
  flat32(CODE);
  rec_state.regs[REC_REG_ESP] = 0x7000;
  rec_state.regs[REC_REG_EAX] = 0;
  // mov ecx, 2; mov eax, again; jmp eax (the loop, a block of its own);
  // again: call routine; mov byte [routine + 1], 2; dec ecx; jnz again;
  // hlt. routine: mov eax, 1; ret
  constexpr uint32_t AGAIN = CODE + 12;
  poke(CODE, Bytes{0xB9, 2, 0, 0, 0, 0xB8} + bytes32(AGAIN) + Bytes{0xFF, 0xE0, 0xE8} +
                 bytes32(ROUTINE - (AGAIN + 5)) + Bytes{0xC6, 0x05} + bytes32(ROUTINE + 1) +
                 Bytes{2, 0x49, 0x75, 0xF1, HLT});
  poke(ROUTINE, {0xB8, 1, 0, 0, 0, 0xC3});
  MemBiasWindow& window = mem_windows[MEM_WINDOW_WRITE];
  mem_draw_window(window, ROUTINE, reinterpret_cast<uintptr_t>(rec_state.ram_base), 0xFFFFFFFF, 0xFFFFFFFF);
  ASSERT_TRUE(mem_window_holds(window, ROUTINE));
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run_until_halted();
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 2u);
  EXPECT_FALSE(mem_window_holds(window, ROUTINE));
}

// An empty window (both ends 0) holds no address, not even 0: a write to
// address 0, in a frame of translated code, takes the cold path that marks
// the code written, and the routine at 0 runs its new first instruction.
// call 0; mov byte [0], 0xB9 (mov eax, 1 becomes mov ecx, 1); mov eax, 0;
// call 0; hlt. The routine: mov eax, 1; ret.
TEST_F(Translator, AnEmptyWindowHoldsNoAddressNotEvenZero) {
  flat32(CODE);
  rec_state.regs[REC_REG_ESP] = 0x7000;
  poke(0, {0xB8, 1, 0, 0, 0, 0xC3});
  auto call_zero = [](uint32_t at) { return Bytes{0xE8} + bytes32(0 - (at + 5)); };
  poke(CODE, call_zero(CODE) + Bytes{0xC6, 0x05, 0, 0, 0, 0, 0xB9, 0xB8, 0, 0, 0, 0} + call_zero(CODE + 17) +
                 Bytes{HLT});
  ASSERT_EQ(mem_windows[MEM_WINDOW_WRITE].end, 0u);
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run_until_halted();
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 1u);
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 0u);
}

// A drawn window holds its bytes from its first to its last: a read there
// is made in line, and one a byte outside either end takes the cold path,
// which counts the miss (the frames beside the window are RAM too).
TEST_F(Translator, ADrawnWindowHoldsItsFirstAndLastBytesAndNothingBeside) {
  constexpr uint32_t DRAWN_AT = 0x9000;
  constexpr uint32_t ONE_FRAME = 0x1000;
  MemBiasWindow& window = mem_windows[MEM_WINDOW_READ];
  auto draw = [&window] {
    mem_draw_window(window, DRAWN_AT, reinterpret_cast<uintptr_t>(rec_state.ram_base), ONE_FRAME, 0xFFFFFFFF);
  };
  draw();
  ASSERT_EQ(window.start, DRAWN_AT);
  ASSERT_EQ(window.end, DRAWN_AT + ONE_FRAME);
  const struct {
    const char* what;
    uint32_t address;
    uint32_t misses;
  } cases[] = {
      {"its first byte", DRAWN_AT, 0},
      {"its last byte", DRAWN_AT + ONE_FRAME - 1, 0},
      {"the byte after it", DRAWN_AT + ONE_FRAME, 1},
      {"the byte before it", DRAWN_AT - 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    flat32(CODE);
    poke(c.address, {0x5A});
    poke(CODE, Bytes{0x8A, 0x05} + bytes32(c.address) + Bytes{HLT});  // mov al, [address]
    draw();
    set_knobs({.translate_first = true});
    arrive_at(CODE);
    run_until_halted();
    EXPECT_EQ(rec_state.regs[REC_REG_EAX] & 0xFF, 0x5Au);
    EXPECT_EQ(window.misses, c.misses);
  }
}

// Flags that a register operation left pending are not captured before a
// move to or from memory, a CALL or a RET the block follows: their cold
// paths make them again. The return here is sent elsewhere, so that the
// RET's cold path leaves the block; PUSHFD at the target sees the flags
// of the operation before the RET.
TEST_F(Translator, FlagsDeferredAcrossAMoveOrATransferReachTheColdPathsThatLeave) {
  constexpr uint32_t TARGET = CODE + 0x40;
  constexpr uint32_t STACK = 0x7000;
  constexpr uint32_t FLAGS = 0x8D5;  // OF SF ZF AF PF CF
  struct Case {
    const char* what;
    uint32_t eax;
    Bytes operation;  // on EAX
    uint32_t flags;
  };
  const Case cases[] = {
      {"ADD imm8 with a carry", 0xFFFFFFFE, {0x83, 0xC0, 0x03}, 0x11},
      {"SUB imm8 overflowing", 0x80000000, {0x83, 0xE8, 0x01}, 0x814},
      {"CMP EAX, imm32", 5, {0x3D, 5, 0, 0, 0}, 0x44},
      {"OR EAX, imm32", 0, {0x0D, 0, 0, 0, 0x80}, 0x84},
      {"TEST EAX, imm32", 3, {0xA9, 3, 0, 0, 0}, 0x04},
      {"TEST EAX, EAX", 0, {0x85, 0xC0}, 0x44},
      {"XOR AL, AL", 0x180, {0x30, 0xC0}, 0x44},
      {"ADD AX, imm16", 0xFFFF, {0x66, 0x05, 1, 0}, 0x55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_cache_reset();
    flat32(CODE);
    // call f; hlt; f: mov [esp], ebx; the operation; mov [DATA], ecx; ret
    Bytes program = Bytes{0xE8, 1, 0, 0, 0, HLT, 0x89, 0x1C, 0x24} + c.operation +
                    Bytes{0x89, 0x0D} + bytes32(DATA) + Bytes{0xC3};
    poke(CODE, program);
    poke(TARGET, {0x9C, 0x59, HLT});  // pushfd; pop ecx
    rec_state.regs[REC_REG_EAX] = c.eax;
    rec_state.regs[REC_REG_EBX] = TARGET;
    rec_state.regs[REC_REG_ESP] = STACK;
    rec_state.halted = 0;
    set_knobs({.translate_first = true});
    arrive_at(CODE);
    run_until_halted();
    EXPECT_EQ(rec_state.eip, TARGET + 2);
    EXPECT_EQ(rec_state.regs[REC_REG_ECX] & FLAGS, c.flags) << std::hex << rec_state.regs[REC_REG_ECX];
  }
  // SUB ESP has no recipe: ESP's place in the state block takes ESI at a
  // helper's call (here the read of a region with handlers, behind the
  // CALL's push), so the flags are taken before the CALL. (Made again from
  // that place, they would be those of 0x6FFC - 4.)
  rec_cache_reset();
  flat32(CODE);
  poke(CODE, Bytes{0x83, 0xEC, 0x04, 0xE8, 1, 0, 0, 0, HLT, 0x8B, 0x05} + bytes32(mini::REGION_BASE) +
                 Bytes{0x89, 0x1C, 0x24, 0xC3});
  rec_state.regs[REC_REG_EBX] = TARGET;
  rec_state.regs[REC_REG_ESP] = STACK + 4;
  rec_state.halted = 0;
  set_knobs({.translate_first = true});
  arrive_at(CODE);
  run_until_halted();
  EXPECT_EQ(rec_state.eip, TARGET + 2);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX] & FLAGS, 0x04u) << "SUB ESP, 4 giving 0x7000";

  // The flags of a logical operation are taken by LAHF where they are
  // captured in line: before the RET's test of the return address nothing
  // takes them (its cold paths do, by PUSHFD); the block's end does.
  flat32(CODE);
  poke(CODE, Bytes{0xE8, 1, 0, 0, 0, HLT, 0x85, 0xC0, 0x89, 0x0D} + bytes32(DATA) + Bytes{0xC3});
  set_knobs({});
  Bytes b = block_at(CODE);
  const Bytes lahf_capture{0x9F, 0x0F, 0xB6, 0xFC};  // lahf; movzx edi, ah
  const Bytes return_test = Bytes{0x81, 0xFD} + bytes32(CODE + 5);  // cmp ebp, the return address
  auto ret = std::search(b.begin(), b.end(), return_test.begin(), return_test.end());
  ASSERT_NE(ret, b.end());
  EXPECT_EQ(std::search(b.begin(), ret, lahf_capture.begin(), lahf_capture.end()), ret);
  EXPECT_NE(std::search(ret, b.end(), lahf_capture.begin(), lahf_capture.end()), b.end());
}

// A plain move to or from memory through a flat data segment leaves its
// offset in ECX, and the next operand of the same base starts from there
// (a LEA of the difference) while nothing between changes the base. EDI
// starts at DATA, where the dwords A0, A4, A8 (a pointer to DATA + 0x10)
// and at DATA + 0x14 B4 lie; EAX holds 0x11111111, the stack C0FFEE.
TEST_F(Translator, AnOperandOfTheSameBaseStartsFromTheLastOffset) {
  using mini::REGION_BASE;
  const Bytes load_edi = Bytes{0x8B, 0x0D} + reg_address(REC_REG_EDI);  // mov ecx, [EDI]
  flat32(CODE);
  rec_update_flat_data();
  poke(CODE, {0x89, 0x07, 0x8B, 0x77, 0x04, 0x83, 0xC6, 0x03, 0x89, 0x77, 0x04, HLT});
  Bytes b = block_at(CODE);
  auto loads = [&] {
    size_t n = 0;
    for (auto at = b.begin(); (at = std::search(at, b.end(), load_edi.begin(), load_edi.end())) != b.end(); ++at) ++n;
    return n;
  };
  EXPECT_EQ(loads(), 1u) << "mov [edi], eax; mov esi, [edi+4]; add esi, 3; mov [edi+4], esi";
  const Bytes lea_4{0x8D, 0x49, 0x04};
  EXPECT_NE(std::search(b.begin(), b.end(), lea_4.begin(), lea_4.end()), b.end());

  struct Case {
    const char* what;
    Bytes program;
    uint32_t edi;
    uint32_t ebx;  // at the HLT
  };
  const Case cases[] = {
      {"the next field", {0x89, 0x07, 0x8B, 0x5F, 0x04}, DATA, 0xA4},
      {"the base moved by INC", {0x89, 0x07, 0x47, 0x8B, 0x5F, 0x03}, DATA, 0xA4},
      {"the base moved by ADD", {0x89, 0x07, 0x83, 0xC7, 0x04, 0x8B, 0x1F}, DATA, 0xA4},
      {"the base set by MOV imm", Bytes{0x89, 0x07, 0xBF} + bytes32(DATA + 8) + Bytes{0x8B, 0x1F}, DATA, DATA + 0x10},
      {"the base loaded from its own operand", {0x8B, 0x7F, 0x08, 0x8B, 0x5F, 0x04}, DATA, 0xB4},
      {"a register move between", {0x89, 0x07, 0x89, 0xC6, 0x8B, 0x5F, 0x04}, DATA, 0xA4},
      {"a push between", {0x89, 0x07, 0x50, 0x8B, 0x5F, 0x04}, DATA, 0xA4},
      // POP r/m pops (through a stub that changes ECX) before its address.
      {"a POP to memory of the same base", {0x89, 0x07, 0x8F, 0x47, 0x04, 0x8B, 0x5F, 0x04}, DATA, 0xC0FFEE},
      // The write goes through the helper (no RAM there); the read wraps
      // round to DATA.
      {"the helper's path before", {0x89, 0x07, 0x8B, 0x9F, 0x00, 0x80, 0x00, 0x40}, REGION_BASE, 0xA0},
  };
  // Each program at an address of its own, which no translation holds.
  uint32_t at = CODE + 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    at += 0x40;
    flat32(at);
    poke(at, c.program + Bytes{HLT});
    poke32(DATA, 0xA0);
    poke32(DATA + 4, 0xA4);
    poke32(DATA + 8, DATA + 0x10);
    poke32(DATA + 0x14, 0xB4);
    poke32(0x9000, 0xC0FFEE);
    rec_state.regs[REC_REG_EAX] = 0x11111111;
    rec_state.regs[REC_REG_EDI] = c.edi;
    rec_state.regs[REC_REG_ESP] = 0x9000;
    rec_state.halted = 0;
    set_knobs({.translate_first = true});
    run_until_halted();
    EXPECT_EQ(rec_state.eip, at + c.program.size());
    EXPECT_EQ(rec_state.regs[REC_REG_EBX], c.ebx);
  }
}

// The instructions before a faulting access leave EBP behind EIP; the
// access's helper path still faults with EIP on the access, after a helper
// path that returned as well.
TEST_F(Translator, AFaultAfterInstructionsThatLeftEipBehindIsAtTheAccess) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t fault_at;
  };
  const Bytes mov_eax_ebx = {0x89, 0xD8};
  const Bytes inc_ecx = {0x41};
  const Bytes store_6000 = {0x89, 0x05, 0x00, 0x60, 0x00, 0x00};
  const Bytes store_5001 = {0x89, 0x05, 0x01, 0x50, 0x00, 0x00};  // not aligned: the helper writes it
  const Case cases[] = {
      {"mov, inc, the store", mov_eax_ebx + inc_ecx + store_6000, 3},
      {"mov, a store by the helper, inc, the store", mov_eax_ebx + store_5001 + inc_ecx + store_6000, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_cache_reset();
    poke(CODE, c.code + Bytes{HLT});
    flat32(CODE);
    paging_on();
    map_page(0x6000, 0x6000, false);
    rec_state.regs[REC_REG_EBX] = 0x11223344;
    deliveries.clear();
    stop_at_delivery = true;
    enter_handlers = false;
    set_knobs({.translate_first = true});
    run(1000);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], (MiniDelivery{14, 2, CODE + c.fault_at, 0x6000}));
    EXPECT_EQ(rec_state.eip, CODE + c.fault_at);
    EXPECT_EQ(peek32(0x5001), c.fault_at == 9 ? 0x11223344u : 0u);
  }
}

// A taken jump to another 1 KB page of the same 4 KB page becomes mov edx,
// P; ret and is never linked; one to another 4 KB page is the dynamic exit.
TEST_F(Translator, AConditionalJumpAcrossPagesIsNotLinked) {
  flat32(0x13FC);
  poke(0x13FC, {0x74, 0x10});  // jz 0x140E
  poke(0x140E, {HLT});
  rec_state.flag_image |= 0x40;
  set_knobs({.translate_first = true});
  run_block();
  EXPECT_EQ(rec_state.eip, 0x140Eu);
  EXPECT_EQ(rec_state.code_phys, 0x140Eu);
  // push edi; popfd; jne; lea ebp, [ebp + 0x12]; the exit.
  uint8_t* exit = translated_block(0x13FC) + REC_GUARD_BYTES + 7;
  EXPECT_EQ(Bytes(exit + 5, exit + 11), (Bytes{0xBA} + bytes32(0x140E) + Bytes{0xC3}));
  // Translated by now, the target is still reached through the run loop.
  set_knobs({.translate_first = true, .trace = nullptr});
  arrive_at(0x140E);
  run_block();
  arrive_at(0x13FC);
  run_block();
  EXPECT_EQ(Bytes(exit + 5, exit + 11), (Bytes{0xBA} + bytes32(0x140E) + Bytes{0xC3}));

  poke(0x1FFC, {0x74, 0x10});  // jz 0x200E
  Bytes b = block_at(0x1FFC);
  EXPECT_EQ(Bytes(b.begin() + 7, b.begin() + 18), dynamic_exit(7, 4));
}

// dec ecx; jnz back: once linked to itself the loop runs inside the block
// until the slice's budget, and stops with EIP on its head.
TEST_F(Translator, AChainedLoopStopsAtItsBudget) {
  flat32(CODE);
  poke(CODE, {0x49, 0x75, 0xFD, HLT});
  rec_state.regs[REC_REG_ECX] = 1000;
  RecTestKnobs knobs{.translate_first = true};
  trace_arrivals(knobs);
  set_knobs(knobs);
  run(200);
  EXPECT_EQ(rec_state.eip, CODE);
  EXPECT_EQ(cpu_slice_cycles, 200u);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 1000u - 25);
  EXPECT_EQ(trace, std::vector<uint32_t>{CODE});  // one arrival through the run loop
}

// A loop with a call in it runs as one block: the block follows the call
// into code of its own 1 KB page and the return to the call's return
// address, so nothing but the first arrival comes through the run loop. A
// callee in another page is reached through the exits; a return that the
// callee sends elsewhere (past the INC ESI behind the call) leaves the
// block there.
// loop: call sub; [inc esi;] dec ecx; jnz loop; hlt / sub: inc ebx; [add dword [esp], 1;] ret
struct FollowCase {
  const char* name;
  uint32_t sub;
  bool skips_a_byte;
  bool sub_arrives;
  friend void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }
};

class FollowedCalls : public Translator, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(FollowedCalls, ALoopWithACallRunsAsOneBlock) {
  const FollowCase& c = GetParam();
  flat32(CODE);
  rec_state.regs[REC_REG_ESP] = 0x10000;
  rec_state.regs[REC_REG_ECX] = 3;
  Bytes loop = Bytes{0xE8} + bytes32(c.sub - (CODE + 5));
  if (c.skips_a_byte) loop = loop + Bytes{0x46};
  loop = loop + Bytes{0x49, 0x75, static_cast<uint8_t>(-static_cast<int>(loop.size() + 3)), HLT};
  poke(CODE, loop);
  poke(c.sub, c.skips_a_byte ? Bytes{0x43, 0x83, 0x04, 0x24, 0x01, 0xC3} : Bytes{0x43, 0xC3});
  RecTestKnobs knobs{.translate_first = true};
  trace_arrivals(knobs);
  set_knobs(knobs);
  run_until_halted();
  EXPECT_EQ(rec_state.regs[REC_REG_EBX], 3u);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 0u);
  EXPECT_EQ(rec_state.regs[REC_REG_ESI], 0u);
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], 0x10000u);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), c.sub) > 0, c.sub_arrives);
  if (!c.skips_a_byte && !c.sub_arrives) {
    EXPECT_EQ(trace, std::vector<uint32_t>{CODE});
  }
}

INSTANTIATE_TEST_SUITE_P(Translator, FollowedCalls,
                         ::testing::Values(FollowCase{"InItsPage", CODE + 0x40, false, false},
                                           FollowCase{"InTheFollowingPage", CODE + 0x400, false, true},
                                           FollowCase{"ReturningElsewhere", CODE + 0x40, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A block's in-line stack accesses hold the RAM base they were translated
// with: a new base empties the cache, and a CALL's push then lands in the
// new RAM, where the stubs' pushes land.
TEST_F(Translator, ANewRamBaseReachesTheInLineStack) {
  poke(CODE, Bytes{0xE8} + bytes32(0x10 - 5) + Bytes{HLT});  // call CODE+10; hlt
  poke(CODE + 0x10, Bytes{HLT});
  set_knobs({.translate_first = true});
  std::memcpy(other_ram + CODE, ram(CODE), 0x20);
  for (uint8_t* base : {ram(0), other_ram}) {
    move_ram(base);
    flat32(CODE);
    rec_state.halted = 0;
    rec_state.regs[REC_REG_ESP] = 0x10000;
    std::memset(base + 0xFFFC, 0, 4);
    run_until_halted();
    uint32_t pushed;
    std::memcpy(&pushed, base + 0xFFFC, 4);
    EXPECT_EQ(pushed, CODE + 5) << (base == other_ram ? "the new RAM" : "the first RAM");
  }
  move_ram(ram(0));
}

// A write beside a block's bytes leaves it translated and linked; one into
// a line of its bytes drops it, and it leaves behind the write: mov [edx],
// ecx; dec ecx; jnz back, writing elsewhere, then beside the loop in its
// page, then into the loop's line.
TEST_F(Translator, AWriteDropsALinkedBlockOnlyWhereItMeetsItsBytes) {
  flat32(CODE);
  poke(CODE, {0x89, 0x0A, 0x49, 0x75, 0xFB, HLT});
  rec_state.regs[REC_REG_ECX] = 1000;
  RecTestKnobs knobs{.translate_first = true};
  trace_arrivals(knobs);
  set_knobs(knobs);
  for (uint32_t written : {DATA, CODE + 0x40}) {
    rec_state.regs[REC_REG_EDX] = written;
    trace.clear();
    run(120);
    EXPECT_EQ(trace.size(), 1u) << std::hex << written << ": the loop links to itself";
  }
  EXPECT_EQ(rec_cache.slot_invalidations[1], 0u);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 1000u - 20);
  // Each pass drops the loop and leaves it behind the MOV; the rest of the
  // pass arrives as a block of its own, in the same line, dropped too.
  rec_state.regs[REC_REG_EDX] = CODE + 0x10;
  trace.clear();
  run(120);
  EXPECT_EQ(trace.size(), 20u);
  for (size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i], i % 2 ? CODE + 2 : CODE) << i;
  EXPECT_EQ(rec_cache.slot_invalidations[1], 10u);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 1000u - 30);
}

// A translation runs only in the code size and paging state it was made
// for; elsewhere the arrival runs a companion batch and the block stays.
TEST_F(Translator, TheEntryGuardRunsTheCompanionInAnotherMode) {
  // mov eax, 1 in 32-bit code; mov ax, 1 and add [bx+si], al in 16-bit.
  poke(CODE, {0xB8, 0x01, 0x00, 0x00, 0x00, HLT});
  flat32(CODE);
  set_knobs({.translate_first = true});
  run_block();
  uint16_t entry = rec_cache.slot_offsets[1][CODE & REC_PAGE_OFFSET_MASK];
  ASSERT_GE(entry, REC_SLOT_HEADER_BYTES);
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 1u);

  rec_state.regs[REC_REG_EAX] = 0xAAAA0000;
  rec_state.halted = 0;
  real_mode(0x100, 0);
  run_until_halted();
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 0xAAAA0001u);
  EXPECT_EQ(rec_cache.slot_offsets[1][CODE & REC_PAGE_OFFSET_MASK], entry);

  // Paging: 20 NOPs and HLT. The block holds 16 and stops; a companion
  // batch reaches the HLT.
  poke(CODE, Bytes(20, NOP) + Bytes{HLT});
  rec_cache_reset();
  rec_state.halted = 0;
  flat32(CODE);
  run_block();
  EXPECT_EQ(rec_state.eip, CODE + 16);
  paging_on();
  arrive_at(CODE);
  run_block();
  EXPECT_TRUE(rec_state.halted);
}

// A block translated while DS, ES and SS are based at 0 takes offsets
// through them as addresses; once a segment load gives one of them another
// base, the instructions behind the load and the same block entered again
// use the new base (the load ends its block, the block's guard fails and
// the arrival runs the companion). The loop reads through the segment,
// loads it from a selector based at 0x10000, reads again and comes round
// once more:
//   head: <read>; add esi, eax; dec ecx; jz done
//         <load>; <read>; add esi, eax; jmp head
//   done: hlt
TEST_F(Translator, ABlockForFlatDataSegmentsRunsOnlyWhileTheyAreFlat) {
  constexpr uint32_t GDT = 0x500;
  constexpr uint32_t FAR_POINTERS = 0x600;
  constexpr uint32_t STACK = 0x7000;
  constexpr uint32_t MOVED = 0x10000;  // the base of selector 0x18
  constexpr uint8_t SELECTOR = 0x18;
  const Bytes lds_edi{0xC5, 0x3D, 0x00, 0x06, 0x00, 0x00};        // lds edi, [FAR_POINTERS]
  const Bytes lss_esp{0x0F, 0xB2, 0x25, 0x08, 0x06, 0x00, 0x00};  // lss esp, [FAR_POINTERS + 8]
  const Bytes add_esi_eax{0x01, 0xC6};
  // call next; next: pop eax (the push in line, the pop by the stub): EAX
  // is the return address only where both use the same base.
  const Bytes call_pop{0xE8, 0, 0, 0, 0, 0x58};
  struct Case {
    const char* name;
    Bytes read;  // leaves a value in EAX
    Bytes load;
  };
  const Case cases[] = {
      {"DS by mov ds", {0x8B, 0x03}, {0x8E, 0xDA}},
      {"DS by lds", {0x8B, 0x03}, lds_edi},
      {"ES by pop es", {0x26, 0x8B, 0x03}, {0x52, 0x07}},
      {"SS by mov ss", {0x36, 0x8B, 0x03}, {0x8E, 0xD2}},
      {"SS by lss", {0x36, 0x8B, 0x03}, lss_esp},
      {"SS under a call's push", call_pop, {0x8E, 0xD2}},
  };
  descriptor(GDT + 0x08, 0, 0xFFFFF, 0x9A, 0xC);
  descriptor(GDT + 0x10, 0, 0xFFFFF, 0x92, 0xC);
  descriptor(GDT + SELECTOR, MOVED, 0xFFFFF, 0x92, 0xC);
  poke32(FAR_POINTERS, DATA);
  poke32(FAR_POINTERS + 4, SELECTOR);
  poke32(FAR_POINTERS + 8, STACK);
  poke32(FAR_POINTERS + 12, SELECTOR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes head = c.read + add_esi_eax + Bytes{0x49, 0x74};
    Bytes after_load = c.read + add_esi_eax;
    Bytes loop = head + Bytes{static_cast<uint8_t>(c.load.size() + after_load.size() + 2)} + c.load + after_load;
    poke(CODE, loop + Bytes{0xEB, static_cast<uint8_t>(-static_cast<int32_t>(loop.size() + 2)), HLT});
    // Read at base 0, then twice at the new base.
    uint32_t sum = 0x11111111 + 2 * 0x22222222;
    if (c.read == call_pop) sum = 2 * (CODE + 5) + CODE + static_cast<uint32_t>(head.size() + 1 + c.load.size()) + 5;
    poke32(DATA, 0x11111111);
    poke32(MOVED + DATA, 0x22222222);
    poke32(MOVED + STACK - 4, 0x5A5A5A5A);
    rec_cache_reset();
    flat32(CODE);
    rec_state.gdtr_base = rec_state.gdt_host = GDT;
    rec_state.gdtr_limit = 0x1F;
    rec_state.regs[REC_REG_EBX] = DATA;
    rec_state.regs[REC_REG_ECX] = 2;
    rec_state.regs[REC_REG_EDX] = SELECTOR;
    rec_state.regs[REC_REG_ESI] = 0;
    rec_state.regs[REC_REG_ESP] = STACK;
    rec_state.halted = 0;
    set_knobs({.translate_first = true});
    run(1000);  // one slice: nothing between the passes sets the mode afresh
    ASSERT_TRUE(rec_state.halted);
    EXPECT_EQ(translated_block(CODE)[REC_GUARD_KEY_AT] & REC_MODE_FLAT_DATA, REC_MODE_FLAT_DATA);
    EXPECT_EQ(rec_state.regs[REC_REG_ESI], sum);
    EXPECT_FALSE(rec_state.mode & REC_MODE_FLAT_DATA);
  }
}

// Code that runs with flat data segments and with others: the first time
// a block made for flat ones meets other ones, its guard fails over that
// bit alone; the page then becomes mixed and is translated afresh, and its
// blocks take the bases and run in either (mov eax, [ebx]; add esi, eax;
// hlt, with DS based at 0, at 0x10000, and at 0 again).
TEST_F(Translator, CodeRunWithFlatAndOtherDataSegmentsIsMadeForBoth) {
  constexpr uint32_t MOVED = 0x10000;
  poke(CODE, {0x8B, 0x03, 0x01, 0xC6, HLT});
  poke32(DATA, 0x11111111);
  poke32(MOVED + DATA, 0x22222222);
  flat32(CODE);
  rec_state.regs[REC_REG_EBX] = DATA;
  set_knobs({.translate_first = true});
  auto pass = [](uint32_t ds_base) {
    rec_state.seg_base[REC_SEG_DS] = ds_base;
    rec_state.halted = 0;
    arrive_at(CODE);
    run_block();
  };
  pass(0);
  EXPECT_EQ(translated_block(CODE)[REC_GUARD_KEY_AT] & REC_MODE_FLAT_DATA, REC_MODE_FLAT_DATA);
  EXPECT_FALSE(rec_page_mixed(CODE >> REC_PAGE_SHIFT));
  pass(MOVED);  // the guard fails: the companion runs it
  EXPECT_TRUE(rec_page_mixed(CODE >> REC_PAGE_SHIFT));
  pass(MOVED);  // made afresh for either
  const uint8_t* block = translated_block(CODE);
  EXPECT_EQ(block[REC_GUARD_MASK_AT], REC_MODE_KEY_BITS & ~REC_MODE_FLAT_DATA);
  pass(0);
  EXPECT_EQ(translated_block(CODE), block);
  EXPECT_FALSE(rec_cache.page_desc[CODE >> REC_PAGE_SHIFT] & REC_PAGE_INVALID) << "no guard failed again";
  EXPECT_EQ(rec_state.regs[REC_REG_ESI], 2 * 0x11111111u + 2 * 0x22222222u);
}

// A self-patching exit whose successor lies in another linear 4 KB page
// than the block's start is the dynamic exit.
TEST_F(Translator, ExitsLinkOnlyWithinTheFourKilobytePage) {
  flat32(CODE);
  poke(0x1BF8, Bytes(16, NOP));
  EXPECT_EQ(block_at(0x1BF8), repeat(ADVANCE_1, 8) + self_patching_exit(24, 32));
  poke(0x1FF8, Bytes(16, NOP));
  EXPECT_EQ(block_at(0x1FF8), repeat(ADVANCE_1, 8) + dynamic_exit(24, 32));
  // A 16-bit jump that wraps at 64 KB, and an instruction that ends there
  // (which also ends its block): with a code segment at 0x10 the offsets
  // past 64 KB would lie in the same 4 KB page.
  real_mode(1, 0xFFF0);
  poke(0x10000, {0xEB, 0x1E});
  EXPECT_EQ(block_at(0xFFF0), (Bytes{0x8D, 0x6D, 0x20} + dynamic_exit(3, 4)));
  poke(0x1000C, {NOP, NOP, NOP, NOP, NOP});
  EXPECT_EQ(block_at(0xFFFC), repeat(ADVANCE_1, 4) + dynamic_exit(12, 16));
}

// An exit whose successor lies in a page that is not present raises the
// page fault with EIP on the successor.
TEST_F(Translator, ASuccessorPageThatIsNotPresentRaisesThePageFault) {
  flat32(0x1FF8);
  paging_on();
  map_page(0x2000, 0x2000, false);
  poke(0x1FF8, Bytes(8, NOP));
  set_knobs({.translate_first = true});
  run_block();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (MiniDelivery{14, 0, 0x2000, 0x2000}));
}

// A companion batch that ends in a page that is not present leaves the
// arrival to the companion, whose fetch raises the page fault, even where
// the page's entry names a frame of translated code: linear 5000 is not
// present, its entry naming the frame of 3000, where INC EBX; HLT was
// translated; the JMP from 1000 is the batch's last instruction.
TEST_F(Translator, ABatchEndingInAPageThatIsNotPresentRaisesThePageFault) {
  flat32(0x3000);
  paging_on();
  map_page(0x5000, 0x3000, false);
  poke(0x3000, {0x43, HLT});
  poke(0x1000, Bytes{0xE9} + bytes32(0x5000 - 0x1005));
  for (int arrival = 0; arrival < 2; ++arrival) {
    rec_state.halted = 0;
    arrive_at(0x3000);
    run_block();
  }
  ASSERT_EQ(rec_state.regs[REC_REG_EBX], 2u);
  ASSERT_NE(rec_cache.slot_offsets[rec_cache.page_desc[0x3000 >> REC_PAGE_SHIFT] & REC_PAGE_LOOKUP_MASK][0] &
                REC_OFFSET_MASK,
            REC_OFFSET_TRANSLATE);
  rec_state.halted = 0;
  arrive_at(0x1000);
  run_block();
  run_block();
  EXPECT_EQ(rec_state.regs[REC_REG_EBX], 2u);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (MiniDelivery{14, 0, 0x5000, 0x5000}));
}

// An instruction the companion runs for the block ends it where it may
// transfer control or set IF: the block goes on at its EIP, and a pending
// interrupt is taken right behind a POPF that set IF.
TEST_F(Translator, TheCompanionsTransfersEndTheirBlock) {
  real_mode(0, CODE);
  poke(CODE, {0xFF, 0xE0, 0x43, HLT});  // jmp ax; inc bx
  poke(0x1100, {HLT});
  rec_state.regs[REC_REG_EAX] = 0x1100;
  set_knobs({.translate_first = true});
  run_until_halted();
  EXPECT_EQ(rec_state.eip, 0x1100u);
  EXPECT_EQ(rec_state.regs[REC_REG_EBX], 0u);

  poke(CODE, {0x9D, 0x43, 0x43, HLT});  // popf; inc bx; inc bx
  poke32(0x08 * 4, 0x01000200);
  poke(0x1200, {HLT});
  poke(0x2FFE, {0x02, 0x02});  // FLAGS with IF
  rec_cache_reset();
  real_mode(0, CODE);
  rec_state.regs[REC_REG_ESP] = 0x2FFE;
  rec_state.halted = 0;
  pending_irq = 8;
  run(100);
  ASSERT_EQ(irq_results, std::vector<int>{1});
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0x2FFA)), CODE + 1);
  EXPECT_EQ(rec_state.regs[REC_REG_EBX], 0u);
}

// The invalid opcode raises #UD with EIP on it, the block before it done.
TEST_F(Translator, AnInvalidOpcodeRaisesAtItself) {
  flat32(CODE);
  poke(CODE, {0x40, 0xD6});
  set_knobs({.translate_first = true});
  run_block();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 6u);
  EXPECT_EQ(deliveries[0].eip, CODE + 1);
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 1u);
}

// The heaviest forms of each template fit the bound that the translator
// checks against the slot's room before each instruction.
TEST_F(Translator, TheLargestTemplateFitsTheBound) {
  struct Case {
    const char* name;
    Bytes code;
    size_t exit_bytes;
  };
  const Case cases[] = {
      {"adc eax, [ecx+esi*4+disp32] behind 66 67", {0x66, 0x67, 0x13, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"adc dword [ecx+esi*4+disp32], imm32 behind 66 67",
       {0x66, 0x67, 0x81, 0x94, 0xB1, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11}, 11},
      {"mov dword [ecx+esi*4+disp32], imm32 behind 66 67",
       {0x66, 0x67, 0xC7, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11}, 11},
      {"push dword [ecx+esi*4+disp32] behind 66 67", {0x66, 0x67, 0xFF, 0xB4, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"inc word [bp+si+disp16]", {0xFF, 0x82, 0x34, 0x12}, 11},
      {"ret 4", {0xC2, 0x04, 0x00}, 11},
      {"loopz behind 67", {0x67, 0xE1, 0x10}, 11},
      {"jnz near", {0x0F, 0x85, 0x00, 0x01}, 11},
      {"rep movsw behind 2E", {0x2E, 0xF3, 0xA5}, 11},
      {"hlt behind 2E", {0x2E, 0xF4}, 11},
      {"a companion call", {0x8E, 0xC0}, 11},
      {"rcr dword [ecx+esi*4+disp32], cl behind 66 67", {0x66, 0x67, 0xD3, 0x9C, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"rcl word [bp+si+disp16], cl", {0xD3, 0x92, 0x34, 0x12}, 11},
      {"btc dword [ecx+esi*4+disp32], eax behind 66 67", {0x66, 0x67, 0x0F, 0xBB, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"shld dword [ecx+esi*4+disp32], eax, cl behind 66 67",
       {0x66, 0x67, 0x0F, 0xA5, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"cmpxchg dword [ecx+esi*4+disp32], eax behind 66 67",
       {0x66, 0x67, 0x0F, 0xB1, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"imul eax, [ecx+esi*4+disp32], imm32 behind 66 67",
       {0x66, 0x67, 0x69, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11}, 11},
      {"pop dword [ecx+esi*4+disp32] behind 66 67", {0x66, 0x67, 0x8F, 0x84, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"lgdt [ecx+esi*4+disp32] behind 67", {0x67, 0x0F, 0x01, 0x94, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"cmpsd behind 66 67", {0x66, 0x67, 0xA7}, 11},
      {"sgdt [bx+disp8] behind 66", {0x66, 0x0F, 0x01, 0x47, 0x10}, 11},
      {"movsw", {0xA5}, 11},
      {"call far [ecx+esi*4+disp32] behind 66 67", {0x66, 0x67, 0xFF, 0x9C, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
      {"out dx, eax behind 66", {0x66, 0xEF}, 11},
      {"idiv dword [ecx+esi*4+disp32] behind 66 67", {0x66, 0x67, 0xF7, 0xBC, 0xB1, 0x78, 0x56, 0x34, 0x12}, 11},
  };
  size_t largest = 0;
  std::string largest_name;
  // Real mode, and paged protected mode, whose memory accesses are longer.
  for (bool with_paging : {false, true}) {
    if (with_paging) {
      flat32(CODE);
      paging_on();
    } else {
      real_mode(0, CODE);
    }
    set_knobs({.one_instruction = true});
    for (const Case& c : cases) {
      poke(CODE, c.code);
      size_t size = block_at(CODE).size() - c.exit_bytes;
      EXPECT_LE(size, REC_MAX_TEMPLATE_BYTES) << c.name;
      if (size > largest) {
        largest = size;
        largest_name = std::string(c.name) + (with_paging ? " with paging" : "");
      }
    }
  }
  EXPECT_LE(largest, REC_MAX_TEMPLATE_BYTES) << largest_name;
  EXPECT_GE(largest, REC_MAX_TEMPLATE_BYTES * 2 / 3) << "the cases hold the largest forms: " << largest_name;
}

// A block with too little room left in its slot stops early, its exit
// inside the slot.
TEST_F(Translator, ABlockStopsWhereItsSlotRunsOut) {
  flat32(CODE);
  poke(CODE, Bytes(16, NOP));
  arrive_at(CODE);
  uint32_t start = REC_SLOT_SIZE - REC_GUARD_BYTES - REC_INSTRUCTION_ROOM - 5;
  uint8_t* at = rec_slot_address(1) + start;
  rec_cache.slot_fill[1] = static_cast<uint16_t>(start);
  rec_cache.current_fill = &rec_cache.slot_fill[1];
  rec_translate_block(at);
  EXPECT_EQ(Bytes(at + REC_GUARD_BYTES, at + REC_GUARD_BYTES + 6), repeat(ADVANCE_1, 2));
  EXPECT_EQ(at[REC_GUARD_BYTES + 6], 0xE8);
  EXPECT_LE(start + REC_GUARD_BYTES + 6 + 11, REC_SLOT_SIZE);
}

}  // namespace translator_test
