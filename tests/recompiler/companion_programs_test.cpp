// Guest programs without far transfers or interrupts, run by the companion
// interpreter alone (every page interpret-only), end as on the interpreter.
#include <gtest/gtest.h>

#include "tests/recompiler/support/differential.h"

namespace companion_programs_test {

using CompanionPrograms = Differential;

constexpr uint32_t PROGRAM_AT = 0x1000;

TEST_F(CompanionPrograms, FlatMovesEndAsOnTheInterpreter) {
  poke(PROGRAM_AT, guest_program("flat_moves"));
  start_flat32(PROGRAM_AT);
  EXPECT_TRUE(run_both("flat_moves"));
  EXPECT_EQ(reg(recompiler_end, REC_REG_EAX), 0x11223333u);
  EXPECT_EQ(reg(recompiler_end, REC_REG_ECX), 0x11223344u);
}

TEST_F(CompanionPrograms, InLineOps16EndAsOnTheInterpreter) {
  poke(PROGRAM_AT, guest_program("in_line_ops16"));
  start_real(0, PROGRAM_AT);
  EXPECT_TRUE(run_both("in_line_ops16"));
}

TEST_F(CompanionPrograms, InLineOps32EndAsOnTheInterpreter) {
  poke(PROGRAM_AT, guest_program("in_line_ops32"));
  start_flat32(PROGRAM_AT);
  EXPECT_TRUE(run_both("in_line_ops32"));
}

}  // namespace companion_programs_test
