// Generated user-level programs (straight-line arithmetic, loops, calls,
// strings, memory operands that straddle 1 KB and 4 KB ends, under paging
// with a frame elsewhere) end in the same state on the interpreter and on
// the companion interpreter, in one slice and in slices of a few cycles.
#include <gtest/gtest.h>

#include <string>

#include "tests/recompiler/support/program_generator.h"

namespace companion_generated_test {

using generated::Variant;

class CompanionGenerated : public Differential, public testing::WithParamInterface<Variant> {};

TEST_P(CompanionGenerated, ProgramsEndAsOnTheInterpreter) {
  Variant variant = GetParam();
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    generated::set_up(*this, variant, seed, generated::program({.code32 = variant != Variant::REAL16}, seed, 60));
    // Every other program runs in slices of a few cycles.
    slice_budget = seed % 2 ? 100000 : 1 + seed % 50;
    slices = 100000;
    EXPECT_TRUE(run_both("seed " + std::to_string(seed)));
  }
}

std::string variant_name(const testing::TestParamInfo<Variant>& info) { return generated::variant_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Modes, CompanionGenerated,
                         testing::Values(Variant::REAL16, Variant::FLAT32, Variant::PAGED32), variant_name);

}  // namespace companion_generated_test
