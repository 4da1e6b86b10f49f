// Guest programs end translated as on the interpreter: the self-checking
// protected-mode tour (real mode, 16-bit and 32-bit protected mode,
// paging, V86 mode, gates, task switches, faults inside far transfers),
// the far-transfer faults, and the user-level move and operation programs,
// with blocks translated on the second arrival, on the first, and one
// instruction a block.
#include <gtest/gtest.h>

#include <string>

#include "tests/recompiler/support/differential.h"

namespace translated_programs_test {

using TranslatedPrograms = Differential;

const struct {
  const char* name;
  RecTestKnobs knobs;
} POLICIES[] = {
    {"translated on the second arrival", {}},
    {"translated on the first arrival", {.translate_first = true}},
    {"one instruction a block", {.translate_first = true, .one_instruction = true}},
};

TEST_F(TranslatedPrograms, TheProtectedTourEndsAsOnTheInterpreter) {
  for (const auto& policy : POLICIES) {
    SCOPED_TRACE(policy.name);
    SetUp();
    boot("protected_tour");
    compared = {{0, 0xA0000}, {0x200000, 0x2000}, {0x280000, 0x13000}};
    knobs = policy.knobs;
    EXPECT_TRUE(run_both("protected_tour"));
    EXPECT_EQ(peek32(REPORT_CELL), PASS) << "the step that failed, or the step in progress: " << peek32(0x1000);
    EXPECT_EQ(peek32(REPORT_COUNT), 1u);
  }
}

TEST_F(TranslatedPrograms, AFaultInsideAFarTransferRestartsIt) {
  for (const auto& policy : POLICIES) {
    for (uint32_t n = 1; n <= 7; ++n) {
      SCOPED_TRACE(std::string(policy.name) + ", case " + std::to_string(n));
      SetUp();
      start_far_faults(n);
      knobs = policy.knobs;
      EXPECT_TRUE(run_both("far_faults"));
      EXPECT_EQ(peek32(REPORT_CELL), PASS) << "failed check: case x 16 + " << (peek32(REPORT_CELL) & 0xF);
    }
  }
}

TEST_F(TranslatedPrograms, UserLevelProgramsEndAsOnTheInterpreter) {
  const uint32_t program_at = 0x1000;
  for (const auto& policy : POLICIES) {
    for (const char* name : {"flat_moves", "in_line_ops16", "in_line_ops32"}) {
      SCOPED_TRACE(std::string(policy.name) + ", " + name);
      SetUp();
      poke(program_at, guest_program(name));
      if (std::string(name) == "in_line_ops16") start_real(0, program_at);
      else start_flat32(program_at);
      knobs = policy.knobs;
      EXPECT_TRUE(run_both(name));
    }
  }
}

}  // namespace translated_programs_test
