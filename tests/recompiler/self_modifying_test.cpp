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

}  // namespace self_modifying_test
