// Code that rewrites itself ends as it does interpret-only, translated in
// every way: through a plain MOV, ADD and XOR on memory, a store into the
// running block followed by JMP $+2, and a store into the bytes of a
// block's last instruction that lie in the following page.
#include <gtest/gtest.h>

#include "tests/recompiler/support/differential.h"

namespace self_modifying_test {

using SelfModifying = Differential;

constexpr uint32_t PROGRAM_AT = 0x1000;

TEST_F(SelfModifying, RewrittenCodeRunsAsRewritten) {
  const RecTestKnobs translated[] = {
      {.translate_first = true, .one_instruction = true},
      {.translate_first = true},
      {},
      {.translate_first = true, .slot_count = 4},
  };
  poke(PROGRAM_AT, guest_program("self_modifying"));
  start_flat32(PROGRAM_AT);
  run_interpreted();
  const CoreEnd& end = interpreted_run.end;
  // The sums of the rewritten values: MOV 0, then 20..2 (each pass's store
  // is seen by the following pass), ADD 3..60, XOR alternating DEC and INC,
  // the byte store 20..1, the word store into the tail (1 + (n << 8)).
  EXPECT_EQ(reg(end, REC_REG_EBX), 209u);
  EXPECT_EQ(reg(end, REC_REG_ESI), 630u);
  EXPECT_EQ(reg(end, REC_REG_EDX), 0u);
  EXPECT_EQ(reg(end, REC_REG_EDI), 210u);
  EXPECT_EQ(reg(end, REC_REG_EBP), 20u + (210u << 8));
  for (const RecTestKnobs& knobs : translated) run_translated(knobs, "translated");
}

// A block's last instruction that runs into the following 4 KB frame (a
// RET imm16 whose count lies there), rewritten there by a store of
// translated code: the frame is watched for the block of the frame
// before, though no code starts in it.
TEST_F(SelfModifying, AStoreIntoTheFollowingFrameReachesTheBlockBefore) {
  const std::vector<uint8_t> program = {
      0xB9, 0x03, 0x00, 0x00, 0x00,              // 1000: mov ecx, 3
      0xE8, 0xF5, 0x0F, 0x00, 0x00,              // 1005: call 1FFF
      0x66, 0x89, 0x0D, 0x00, 0x20, 0x00, 0x00,  // 100A: mov [2000], cx
      0xE2, 0xF2,                                // 1011: loop 1005
      0xF4,                                      // 1013: hlt
  };
  poke(PROGRAM_AT, program);
  poke(0x1FFF, {0xC2, 0x00, 0x00});  // ret 0
  start_flat32(PROGRAM_AT, 0x10000);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_ESP), 0x10000u + 3 + 2);
  for (const RecTestKnobs& knobs : {RecTestKnobs{.translate_first = true}, RecTestKnobs{}})
    run_translated(knobs, "translated");
}

}  // namespace self_modifying_test
