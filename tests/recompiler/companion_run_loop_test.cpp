// The companion interpreter's batch: its length and cycles, where it ends,
// the page update after it, the page-crossing buffer under paging, the
// prefixes and the 15-byte limit, the 16-bit EIP wrap and HLT.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/companion/interp.h"
#include "cpu/recompiler/decode_tables.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/differential.h"

namespace companion_run_loop_test {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t HANDLER = 0x2000;
constexpr uint8_t NOP = 0x90;
constexpr uint8_t HLT = 0xF4;

class CompanionRunLoop : public Differential {
 public:
  void SetUp() override {
    Differential::SetUp();
    set_knobs(knobs);
    for (uint32_t v = 0; v < 32; ++v) poke32(v * 4, HANDLER);
    poke(HANDLER, {HLT});
  }
  static void nops(uint32_t at, uint32_t count) { poke(at, std::vector<uint8_t>(count, NOP)); }
  // One batch from the arrival at EIP; the cycles it charged.
  static uint32_t one_batch() {
    run_block();
    return cpu_slice_cycles;
  }
};

struct BatchCase {
  const char* name;
  std::vector<uint8_t> code;  // NOPs follow
  uint32_t cycles;
  uint32_t eip;  // from CODE
};

TEST_F(CompanionRunLoop, ABatchRunsUpTo25InstructionsAndEndsAtATakenTransfer) {
  const BatchCase cases[] = {
      {"25 one-byte instructions", {}, 100, 25},
      {"a taken JMP short as the third instruction", {NOP, NOP, 0xEB, 0x10}, 12, 0x14},
      {"EB 00 does not end the batch", {NOP, 0xEB, 0x00}, 100, 26},
      {"E9 with displacement 0 does", {NOP, 0xE9, 0x00, 0x00}, 8, 4},
      {"a jump not taken goes on", {0x74, 0x10}, 100, 26},
      {"STI as the 25th instruction runs a 26th", std::vector<uint8_t>(24, NOP), 104, 26},
      {"a prefix chain, the 0F escape and LOCK count one each", {0x2E, 0x66, 0x40, 0x0F, 0xC8, 0xF0, NOP}, 100, 28},
      {"2E EB FE loops on its opcode", {0x2E, 0xEB, 0xFE}, 4, 1},
      {"66 before a jump of length 0x100 adds its byte", {0x66, 0xE9, 0xFB, 0, 0, 0}, 4, 0x101},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    nops(CODE, 0x200);
    poke(CODE, c.code);
    if (std::string(c.name).find("STI") != std::string::npos) poke(CODE + 24, {0xFB});
    start_real(0, CODE);
    EXPECT_EQ(one_batch(), c.cycles);
    EXPECT_EQ(rec_state.eip, CODE + c.eip);
  }
}

TEST_F(CompanionRunLoop, HltTakesTheRestOfTheSliceAndKeepsItsLength) {
  poke(CODE, {0x66, HLT});
  start_real(0, CODE);
  RecTestKnobs traced = knobs;
  trace_arrivals(traced);
  set_knobs(traced);
  run(1002);
  EXPECT_EQ(cpu_slice_cycles, 1002u);
  EXPECT_EQ(trace.size(), 1u);
  EXPECT_EQ(rec_state.halted, 2u);
  EXPECT_EQ(rec_state.eip, CODE);
}

// POP r/m stores with the stack pointer it had: a store that faults leaves
// the POP to run again.
TEST_F(CompanionRunLoop, APopWhoseStoreFaultsLeavesTheStackPointer) {
  poke(CODE, {0x8F, 0x05, 0x00, 0x60, 0x00, 0x00});  // pop dword [0x6000]
  start_flat32(CODE);
  paging_on();
  map_page(0x6000, 0x6000, false);
  stop_at_delivery = true;
  enter_handlers = false;  // the CPU stays on the instruction
  run(1000);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (MiniDelivery{14, 2, CODE, 0x6000}));
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], 0x1FFF0u);
}

TEST_F(CompanionRunLoop, TheArrivalByteIsTranslatedOnItsNextArrival) {
  nops(CODE, 0x40);
  start_real(0, CODE);
  set_knobs({});
  run_block();
  uint32_t page = CODE >> REC_PAGE_SHIFT;
  uint16_t desc = rec_cache.page_desc[page];
  ASSERT_EQ(desc & (REC_PAGE_INVALID | REC_PAGE_INTERP_ONLY), 0);
  ASSERT_NE(desc & REC_PAGE_SLOT_MASK, 0);
  EXPECT_EQ(rec_cache.slot_offsets[desc & REC_PAGE_SLOT_MASK][CODE & REC_PAGE_OFFSET_MASK], REC_OFFSET_TRANSLATE);
  // A byte the batch only passed keeps its stub.
  EXPECT_EQ(rec_cache.slot_offsets[desc & REC_PAGE_SLOT_MASK][(CODE + 1) & REC_PAGE_OFFSET_MASK], REC_OFFSET_STUB);
}

// A marked interpret-only page (a slot to be emptied once was its) drops
// the mark on its arrival, and its batch's write onto its own page leaves
// none: mov [0x1100],al on its own page.
TEST_F(CompanionRunLoop, AnInterpretOnlyPageDropsItsMark) {
  poke(CODE, {0xA2, 0x00, 0x11});
  nops(CODE + 3, 0x20);
  start_real(0, CODE);
  set_knobs({});
  rec_set_page_desc(CODE >> REC_PAGE_SHIFT, REC_PAGE_INTERP_ONLY | REC_PAGE_INVALID);
  run_block();
  EXPECT_EQ(rec_cache.page_desc[CODE >> REC_PAGE_SHIFT], REC_PAGE_INTERP_ONLY);
}

// Under paging the instruction that runs past its page takes its last bytes
// from the frame the page tables map behind it, and the following
// instruction is fetched from there.
TEST_F(CompanionRunLoop, APageCrossingInstructionReadsTheFollowingFrame) {
  const uint32_t NEXT_FRAME = 0x9000;
  struct Case {
    const char* name;
    uint32_t at;                   // linear, before 0x6000
    std::vector<uint8_t> first;    // bytes up to 0x6000
    std::vector<uint8_t> second;   // at linear 0x6000 (frame NEXT_FRAME)
    uint32_t eax;
  };
  const Case cases[] = {
      {"add eax,imm32 three bytes before the end", 0x5FFD, {0x81, 0xC0, 0x11}, {0x22, 0x33, 0x44}, 0x44332211},
      {"82 is measured as 80", 0x5FFE, {0x82, 0xC0}, {0x05}, 5},
      {"a prefix at the page end", 0x5FFF, {0x66}, {0x05, 0x34, 0x12}, 0x1234},
      {"an instruction that ends at the page end", 0x5FFB, {0x05, 0x78, 0x56, 0x34, 0x12}, {}, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(ram(0x5000), 0xCC, 0x2000);  // the identity frame behind is not used
    std::memset(ram(NEXT_FRAME), 0xCC, 0x1000);
    poke(c.at, c.first);
    std::vector<uint8_t> second = c.second;
    second.insert(second.end(), {0x43, HLT});  // inc ebx
    poke(NEXT_FRAME, second);
    start_flat32(c.at);
    paging_on();
    map_page(0x6000, NEXT_FRAME);
    compared = {{0, 0x20000}};
    ASSERT_TRUE(run_both(c.name));
    EXPECT_EQ(reg(recompiler_end, REC_REG_EAX), c.eax);
    EXPECT_EQ(reg(recompiler_end, REC_REG_EBX), 1u);
  }
}

// A not-present page is a page fault for the instruction whose bytes reach
// it (CR2 the first byte there), and for the fetch that starts in it.
TEST_F(CompanionRunLoop, ReachingANotPresentPageIsAPageFault) {
  struct Case {
    const char* name;
    uint32_t at;
    std::vector<uint8_t> code;
    uint32_t fault_eip;
    uint32_t eax;
  };
  const Case cases[] = {
      {"an instruction running into the page", 0x5FFD, {0x81, 0xC0, 0x11}, 0x5FFD, 0},
      {"the fetch after an instruction ending at the page end", 0x5FFB, {0x05, 0x01, 0, 0, 0}, 0x6000, 1},
      {"prefixes up to the page end", 0x5FFE, {0x66, 0x2E}, 0x5FFE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliveries.clear();
    poke(c.at, c.code);
    start_flat32(c.at);
    paging_on();
    map_page(0x6000, 0x6000, false);
    stop_at_delivery = true;
    run(1000);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], (MiniDelivery{14, 0, c.fault_eip, 0x6000}));
    EXPECT_EQ(rec_state.regs[REC_REG_EAX], c.eax);
  }
}

TEST_F(CompanionRunLoop, ABatchEndsWhere16BitEipWraps) {
  const uint32_t CS = 0x1000;
  poke(0x1FFFE, {NOP, NOP, 0xCC});
  poke(0x10000, {0x40, HLT});  // inc ax at CS:0
  start_real(CS, 0xFFFE);
  EXPECT_EQ(one_batch(), 8u);
  EXPECT_EQ(rec_state.eip, 0u);
  compared = {{0x10000, 0x10010}};
  start_real(CS, 0xFFFE);
  EXPECT_TRUE(run_both("wrap"));
  EXPECT_EQ(reg(recompiler_end, REC_REG_EAX), 1u);
}

// Fifteen bytes run; a sixteenth is #GP(0) with EIP on the first prefix.
TEST_F(CompanionRunLoop, AnInstructionLongerThan15BytesIsAGeneralProtectionFault) {
  for (uint32_t prefixes : {14u, 15u}) {
    SCOPED_TRACE(prefixes);
    deliveries.clear();
    std::vector<uint8_t> code(prefixes, 0x26);
    code.insert(code.end(), {0x40, HLT});
    poke(CODE, code);
    start_real(0, CODE);
    EXPECT_TRUE(run_both("prefixes"));
    if (prefixes == 14) {
      EXPECT_TRUE(deliveries.empty());
      EXPECT_EQ(reg(recompiler_end, REC_REG_EAX), 1u);
    } else {
      ASSERT_EQ(deliveries.size(), 1u);
      EXPECT_EQ(deliveries[0].vector, 13u);
      EXPECT_EQ(deliveries[0].eip, CODE);
    }
  }
}

// The operand size of a prefixed instruction that faults ends with it.
TEST_F(CompanionRunLoop, AFaultInsidePrefixedCodeLeavesTheDefaultSize) {
  poke(CODE, {0x66, 0xF6, 0xF3});  // div bl by 0
  poke(HANDLER, {0x40, HLT});       // inc ax
  start_real(0, CODE);
  rec_state.regs[REC_REG_EAX] = 0xFFFF;
  EXPECT_TRUE(run_both("66 div"));
  EXPECT_EQ(reg(recompiler_end, REC_REG_EAX), 0u);
}

// Every opcode's page-cross threshold lets its longest encoding (with
// 32-bit operands and addresses, a SIB byte and a disp32) start there and
// end within the 15 bytes left of the page and the buffer.
TEST(CompanionTables, ThePageCrossThresholdsCoverEveryEncoding) {
  for (uint32_t opcode = 0; opcode < 256; ++opcode) {
    if (opcode == 0x0F) continue;
    uint8_t code[16] = {static_cast<uint8_t>(opcode), 0x84, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t longest = cpu_instruction_length(code, REC_MODE_SIZE_BITS);
    EXPECT_LE(longest, 4097u - page_cross_threshold[opcode])
        << std::hex << opcode;
  }
  for (uint32_t second = 0; second < 256; ++second) {
    uint8_t code[16] = {0x0F, static_cast<uint8_t>(second), 0x84, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_LE(cpu_instruction_length(code, REC_MODE_SIZE_BITS), 4097u - page_cross_threshold[0x0F]) << std::hex << second;
  }
}

}  // namespace companion_run_loop_test
