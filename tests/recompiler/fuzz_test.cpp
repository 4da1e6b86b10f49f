// The differential fuzzer: short programs drawn from the opcode table (valid
// encodings, memory operands in a small window, bounded loops, calls,
// software interrupts and faults that end in a handler, stores into the
// code just ahead, divisions by 0 and -1), on the FM TOWNS map (operands
// in the windows and the boot page over RAM, switches of what they show,
// calls of code in the boot page), in real mode and in flat protected mode
// with paging off, on (with changes of a page-table entry), and with the
// code in scattered frames; each program's code runs across a 4 KB page
// end. Each runs interpret-only, translated one instruction a block,
// translated in whole blocks, and on the interpreter, from one start; any
// difference fails with the program's bytes. Every flag is compared, those
// the i386 leaves undefined at the end included: both cores give them by
// one rule.
//
// A fixed count of programs from a fixed seed, split over the modes and
// over PARTS tests each; RYT_FUZZ_PROGRAMS=N and RYT_FUZZ_SEED=S run
// another count or draw, and RYT_FUZZ_PROGRAM=I program I of that draw
// alone (in each mode's first test), as a failure names it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "cpu/recompiler/companion/companion.h"
#include "video/video.h"
#include "tests/recompiler/support/opcode_table.h"
#include "tests/recompiler/support/program_generator.h"

namespace fuzz_test {

using generated::Variant;

constexpr uint32_t PROGRAMS = 6000;
constexpr uint32_t SEED = 0x52A;
constexpr uint32_t MODES = 4;
constexpr uint32_t PARTS = 2;
constexpr int ITEMS = 24;
// The failures of a test stop after this many programs.
constexpr int REPORTED = 5;
constexpr uint32_t LARGE_SLICE = 100000;
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;
constexpr uint32_t NONE = 0xFFFFFFFF;
// The page table of the first 4 MB, whose entry a paged program changes.
constexpr uint32_t PAGE_TABLE_BYTES = 0x1000;

uint32_t from_environment(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : otherwise;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    out += digits;
  }
  return out;
}

class Fuzz : public Differential, public testing::WithParamInterface<std::tuple<Variant, uint32_t>> {
 public:
  void SetUp() override {
    Differential::SetUp();
    map_towns();
    video_access_page = 0;
    before_run = [](bool) { reset_windows(); };
  }
};

// Where a program's code meets the page end: this many bytes in, or more.
constexpr uint32_t PAGE_END_FROM = 0x20;
constexpr uint32_t PAGE_END_SPREAD = 0x100;

TEST_P(Fuzz, ProgramsEndAlikeOnEveryPath) {
  auto [variant, part] = GetParam();
  uint32_t programs = from_environment("RYT_FUZZ_PROGRAMS", PROGRAMS) / (MODES * PARTS);
  uint32_t seed = from_environment("RYT_FUZZ_SEED", SEED);
  uint32_t first = part * programs;
  if (uint32_t alone = from_environment("RYT_FUZZ_PROGRAM", NONE); alone != NONE) {
    first = alone;
    programs = part == 0 ? 1 : 0;
  }
  int differing = 0;
  uint32_t faulted = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < programs && differing < REPORTED; ++i) {
    uint32_t n = first + i;
    uint32_t program_seed = seed * 0x9E3779B9u + static_cast<uint32_t>(variant) * 0x10001u + n * 0x2545F491u;
    uint32_t undefined = 0;
    bool paged = variant == Variant::PAGED32 || variant == Variant::SCATTERED32;
    uint32_t page_end = PAGE_END_FROM + program_seed % PAGE_END_SPREAD;
    std::vector<uint8_t> code = generated::program(
        {.code32 = variant != Variant::REAL16, .drawn = true, .regions = true, .paging = paged, .page_end = page_end},
        program_seed, ITEMS, &undefined);
    generated::set_up(*this, variant, program_seed, code, page_end);
    generated::set_up_drawn(*this, variant, program_seed);
    hashed = {{ram(0), generated::DRAWN_RAM_BYTES}, {ram(mini::PAGE_TABLES), PAGE_TABLE_BYTES}};
    for (Span span : generated::set_up_machine(*this, variant, program_seed)) hashed.push_back(span);
    flags_compared = ARITHMETIC_FLAGS;
    // One program in eight runs in slices of a few cycles.
    slice_budget = program_seed % 8 ? LARGE_SLICE : 1 + program_seed % 50;
    slices = 100000;
    run_interpreted();
    if (word(interpreted_run.end, CPU_RECORD_EIP) == generated::HANDLER) ++faulted;
    bool same = interpreted_run.end.halted;
    same &= run_translated({.translate_first = true, .one_instruction = true}, "one instruction a block");
    // Every other program translates on the second arrival, as the core
    // does: only what repeats is translated, and chained.
    same &= run_translated(n % 2 ? RecTestKnobs{} : RecTestKnobs{.translate_first = true}, "whole blocks");
    same &= run_on_interpreter("the interpreter");
    if (!same) {
      ++differing;
      ADD_FAILURE() << generated::variant_name(variant) << " program " << n << " (RYT_FUZZ_PROGRAM=" << std::dec << n
                    << ", seed " << program_seed
                    << ", slices of " << slice_budget << " cycles, undefined flags " << std::hex << undefined
                    << "): " << hex(code);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz %s part %u: %u programs (%u ended in the fault handler) in %.2f s, %.3f s per 1,000\n",
              generated::variant_name(variant), part, programs, faulted, seconds,
              programs ? seconds * 1000 / programs : 0.0);
}

// Every row of the table is an opcode the companion takes.
TEST(FuzzTable, EveryRowIsAValidOpcode) {
  for (uint32_t i = 0; i < opcodes::ROW_COUNT; ++i) {
    uint16_t opcode = opcodes::ROWS[i].opcode;
    bool two_byte = opcode > 0xFF;
    EXPECT_FALSE(rec_interp_undefined_opcode(static_cast<uint8_t>(opcode), two_byte)) << std::hex << opcode;
  }
}

std::string test_name(const testing::TestParamInfo<std::tuple<Variant, uint32_t>>& info) {
  return std::string(generated::variant_name(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Modes, Fuzz,
                         testing::Combine(testing::Values(Variant::REAL16, Variant::FLAT32, Variant::PAGED32,
                                                          Variant::SCATTERED32),
                                          testing::Range<uint32_t>(0, PARTS)),
                         test_name);

}  // namespace fuzz_test
