// The companion's string instructions and the REP engine: the repeated
// loops against the interpreter, the budget stop and the resumption in the
// following slices, prefixes on either side of REP, and a fault part-way.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/scheduler.h"
#include "tests/recompiler/support/instruction_table.h"

namespace companion_strings_test {

using namespace table;

class CompanionStrings : public Differential {
 public:
  void SetUp() override {
    Differential::SetUp();
    set_knobs(knobs);
  }
};

TEST_F(CompanionStrings, RepeatedAndSingleStringInstructions) {
  const uint32_t SRC = DATA;
  const uint32_t DST = DATA + 0x100;
  run_cases(*this, Mode::REAL16, {
      {"rep movsb", {0xF3, 0xA4, 0x8B, 0x86, 0x00, 0x81}, {{SI, SRC}, {DI, DST}, {CX, 4}},
       {{SI, SRC + 4}, {DI, DST + 4}, {CX, 0}, {AX, 0x5678}}},
      {"rep movsb with cx 0 moves nothing", {0xF3, 0xA4}, {{SI, SRC}, {DI, DST}, {CX, 0}},
       {{SI, SRC}, {DI, DST}, {CX, 0}}},
      {"f3 66 a5 moves dwords with si, di, cx", {0xF3, 0x66, 0xA5, 0x66, 0x8B, 0x86, 0x04, 0x81},
       {{SI, SRC}, {DI, DST}, {CX, 2}}, {{SI, SRC + 8}, {DI, DST + 8}, {CX, 0}, {AX, 0x9ABCDEF0}}},
      {"std; rep stosw", {0xFD, 0xF3, 0xAB, 0xFC}, {{DI, DST + 4}, {CX, 3}, {AX, 0xBEEF}},
       {{DI, DST - 2}, {CX, 0}}},
      {"repe cmpsb stops at the third byte", {0xF3, 0xA6},
       {{SI, SRC + 13}, {DI, SRC + 16}, {CX, 10}}, {{SI, SRC + 16}, {DI, SRC + 19}, {CX, 7}, {FL, SF}}},
      {"repne scasb stops on the equal byte", {0xF2, 0xAE}, {{DI, SRC}, {CX, 10}, {AX, 0x12}},
       {{DI, SRC + 4}, {CX, 6}, {FL, ZF | PF}}},
      {"lodsw", {0xAD}, {{SI, SRC + 2}}, {{SI, SRC + 4}, {AX, 0x1234}}},
      {"a rep prefix on a non-string instruction is ignored", {0xF3, 0x40}, {{AX, 1}}, {{AX, 2}}},
      {"rep lodsb behind 67 uses esi and ecx", {0x67, 0xF3, 0xAC}, {{SI, SRC}, {CX, 0x10002}},
       {{SI, SRC + 0x10002}, {CX, 0}}},
  });
}

// A segment override before or after REP applies alike: both read from CS.
TEST_F(CompanionStrings, ASegmentPrefixOnEitherSideOfRep) {
  for (const std::vector<uint8_t>& code :
       {std::vector<uint8_t>{0xF3, 0x2E, 0xA4, 0xF4}, std::vector<uint8_t>{0x2E, 0xF3, 0xA4, 0xF4}}) {
    std::memset(ram(0), 0, 0x20000);
    poke(0x10, {0x11});       // DS:0x10
    poke(0x10010, {0x22});    // CS:0x10
    poke(0x10000 + 0x100, code);
    start_real(0x1000, 0x100);
    rec_state.regs[REC_REG_ESI] = 0x10;
    rec_state.regs[REC_REG_EDI] = 0x8000;
    rec_state.regs[REC_REG_ECX] = 1;
    EXPECT_TRUE(run_both("cs source"));
    EXPECT_EQ(*ram(0x8000), 0x22);
  }
}

// A REP instruction stops at the slice budget with EIP on its first
// prefix and the batch ended; the following slices finish it.
TEST_F(CompanionStrings, ARepInstructionStopsAtTheBudgetAndResumes) {
  // 2E F3 A5: rep movsw with a CS source, 10000 words.
  poke(CODE, {0x2E, 0xF3, 0xA5, 0xF4});
  start_real(0, CODE);
  rec_state.regs[REC_REG_ESI] = 0;
  rec_state.regs[REC_REG_EDI] = 0;
  rec_state.selectors[REC_SEG_ES] = 0x2000;
  rec_state.seg_base[REC_SEG_ES] = 0x20000;
  rec_state.regs[REC_REG_ECX] = 10000;
  run(1000);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 9750u);
  EXPECT_EQ(rec_state.eip, CODE);
  EXPECT_EQ(rec_state.regs[REC_REG_EDI], 500u);
  for (int slice = 0; slice < 100 && !rec_state.halted; ++slice) run(1000);
  EXPECT_TRUE(rec_state.halted);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 0u);
  EXPECT_EQ(rec_state.regs[REC_REG_EDI], 20000u);
  EXPECT_EQ(std::memcmp(ram(0x20000), ram(0), 20000), 0);
}

// REP OUTSD and REP INSB keep to the budget too: a count of 0xFFFFFFFF
// returns at it, and a count that ends gives the same port traffic and
// registers in slices of a few cycles as in one slice.
TEST_F(CompanionStrings, RepOutsAndInsKeepToTheBudget) {
  poke(CODE, {0x67, 0xF3, 0x66, 0x6F, 0xF4});  // rep outsd, 32-bit addresses
  start_real(0, CODE);
  rec_state.regs[REC_REG_EDX] = 0x300;
  rec_state.regs[REC_REG_ECX] = 0xFFFFFFFF;
  run(400);
  EXPECT_EQ(port_log.size(), 100u);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 0xFFFFFFFFu - 100);
  EXPECT_EQ(rec_state.eip, CODE);

  struct Run {
    std::vector<MiniAccess> ports;
    uint32_t esi, edi, ecx;
  };
  auto program = [&](uint32_t budget) {
    port_log.clear();
    // rep insb; mov cx,9; rep outsd
    std::vector<uint8_t> code = {0xF3, 0x6C, 0xB9, 0x09, 0x00, 0xF3, 0x66, 0x6F, 0xF4};
    poke(CODE, code);
    for (uint32_t i = 0; i < 64; ++i) poke(DATA + i, {static_cast<uint8_t>(i * 7)});
    start_real(0, CODE);
    rec_state.regs[REC_REG_EDX] = 0x300;
    rec_state.regs[REC_REG_ESI] = DATA;
    rec_state.regs[REC_REG_EDI] = DATA + 0x100;
    rec_state.regs[REC_REG_ECX] = 37;
    port_script[0x300] = {};
    for (uint32_t i = 0; i < 37; ++i) port_script[0x300].push_back(i + 1);
    for (int slices = 0; !rec_state.halted && slices < 10000; ++slices) run(budget);
    return Run{port_log, rec_state.regs[REC_REG_ESI], rec_state.regs[REC_REG_EDI], rec_state.regs[REC_REG_ECX]};
  };
  Run whole = program(100000);
  Run sliced = program(7);
  EXPECT_EQ(whole.ports.size(), 37u + 9u);
  EXPECT_EQ(sliced.ports, whole.ports);
  EXPECT_EQ(sliced.esi, whole.esi);
  EXPECT_EQ(sliced.edi, whole.edi);
  EXPECT_EQ(*ram(DATA + 0x100 + 36), 37);
}

// A fault part-way through REP MOVS leaves the registers after the last
// element done; once the page is there, the instruction finishes the copy.
TEST_F(CompanionStrings, AFaultPartWayThroughRepMovsResumes) {
  const uint32_t SRC = 0x7FF0;
  const uint32_t DST = 0xA000;
  poke(CODE, {0xF3, 0xA4, 0xF4});
  for (uint32_t i = 0; i < 32; ++i) poke(SRC + i, {static_cast<uint8_t>(0x40 + i)});
  start_flat32(CODE);
  paging_on();
  map_page(0x8000, 0x8000, false);
  rec_state.regs[REC_REG_ESI] = SRC;
  rec_state.regs[REC_REG_EDI] = DST;
  rec_state.regs[REC_REG_ECX] = 32;
  stop_at_delivery = true;
  enter_handlers = false;  // the CPU stays on the instruction
  run(10000);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (MiniDelivery{14, 0, CODE, 0x8000}));
  EXPECT_EQ(rec_state.regs[REC_REG_ESI], 0x8000u);
  EXPECT_EQ(rec_state.regs[REC_REG_EDI], DST + 16);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 16u);
  map_page(0x8000, 0x8000);
  for (int slice = 0; slice < 10 && !rec_state.halted; ++slice) run(10000);
  EXPECT_EQ(rec_state.regs[REC_REG_ECX], 0u);
  EXPECT_EQ(std::memcmp(ram(DST), ram(SRC), 32), 0);
}

// IN and OUT reach the port bus with the port of their immediate or DX and
// the width of their opcode and operand size.
TEST_F(CompanionStrings, SinglePortAccesses) {
  // in al,0x40; mov dx,0x300; in ax,dx; out dx,eax; out 0x41,al
  poke(CODE, {0xE4, 0x40, 0xBA, 0x00, 0x03, 0xED, 0x66, 0xEF, 0xE6, 0x41, 0xF4});
  port_script[0x40] = {0x12};
  port_script[0x300] = {0x3456};
  start_real(0, CODE);
  rec_state.regs[REC_REG_EAX] = 0xABCD0000;
  run_recompiler_only();
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 0xABCD3456u);
  EXPECT_EQ(port_log, (std::vector<MiniAccess>{{false, 0x40, 1, 0x12},
                                               {false, 0x300, 2, 0x3456},
                                               {true, 0x300, 4, 0xABCD3456},
                                               {true, 0x41, 1, 0x56}}));
}

}  // namespace companion_strings_test
