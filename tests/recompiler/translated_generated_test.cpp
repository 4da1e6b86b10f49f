// Generated programs (the companion's mix, port accesses, and the forms
// the translator writes templates of its own for) end alike translated and
// interpret-only: one-instruction blocks, whole blocks, blocks translated
// on the second arrival and chained, blocks without links, slices of 1-50
// cycles against one large slice, and four slots that keep evicting each
// other.
#include <gtest/gtest.h>

#include <string>

#include "tests/recompiler/support/program_generator.h"

namespace translated_generated_test {

using generated::Variant;

constexpr uint32_t SEEDS = 12;
constexpr int ITEMS = 80;
// A program of this many items spans more 1 KB pages than four slots hold.
constexpr int LONG_ITEMS = 500;
constexpr uint32_t LARGE_SLICE = 100000;

struct Config {
  const char* name;
  RecTestKnobs knobs;
};

const Config CONFIGS[] = {
    {"one-instruction blocks", {.translate_first = true, .one_instruction = true}},
    {"blocks", {.translate_first = true}},
    {"translated on the second arrival", {}},
    {"blocks without links", {.translate_first = true, .no_chaining = true}},
};

class TranslatedGenerated : public Differential, public testing::WithParamInterface<Variant> {
 public:
  // The program of a seed, its ports answering with values of the seed.
  void set_up(uint32_t seed, int items) {
    Variant variant = GetParam();
    generated::Options options{.code32 = variant != Variant::REAL16, .ports = true, .translator_forms = true};
    generated::set_up(*this, variant, seed, generated::program(options, seed, items));
    for (uint32_t port : generated::PORTS) port_script[port] = {seed * 0x01010101u, port * 0x10001u, ~seed};
    slice_budget = LARGE_SLICE;
    slices = 1000;
  }
};

TEST_P(TranslatedGenerated, ProgramsEndAsInterpretOnly) {
  for (uint32_t seed = 1; seed <= SEEDS; ++seed) {
    SCOPED_TRACE(seed);
    set_up(seed, ITEMS);
    run_interpreted();
    for (const Config& config : CONFIGS) run_translated(config.knobs, config.name);
  }
}

// The same end in slices of 1 to 50 cycles as in one large slice.
TEST_P(TranslatedGenerated, SlicesOfAFewCyclesEndAsOneLargeSlice) {
  for (uint32_t seed = 1; seed <= SEEDS; ++seed) {
    SCOPED_TRACE(seed);
    set_up(seed, ITEMS);
    slices = 100000;
    run_interpreted();
    uint32_t budget = 1 + (seed * 13) % 50;
    run_translated({.translate_first = true}, "slices of " + std::to_string(budget) + " cycles", budget);
    run_translated({}, "second arrival, slices of " + std::to_string(budget) + " cycles", budget);
  }
}

TEST_P(TranslatedGenerated, FourSlotsEvictingEachOtherEndAsInterpretOnly) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    set_up(seed, LONG_ITEMS);
    run_interpreted();
    run_translated({.translate_first = true, .slot_count = 4}, "four slots");
  }
}

std::string variant_name(const testing::TestParamInfo<Variant>& info) { return generated::variant_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Modes, TranslatedGenerated,
                         testing::Values(Variant::REAL16, Variant::FLAT32, Variant::PAGED32, Variant::SCATTERED32),
                         variant_name);

}  // namespace translated_generated_test
