// The REP string helpers' edge cases: counts of 0 and 1, a stop at the
// slice budget part-way, the direction flag set, a fault part-way, a
// segment prefix before and after the REP byte, REPNE on each family, the
// other address size. Each case runs one slice through the helper (its
// block translated on the first arrival, whose REP template calls it) and
// through the companion's REP engine, from the same start; the two ends
// agree with each other and with the case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cpu/recompiler/translation_cache.h"
#include "tests/recompiler/support/differential.h"

namespace string_helpers_test {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;
// It lies 0x2000 above DATA, so the 0x1000 bytes filled at each of the two do not overlap.
constexpr uint32_t OTHER = 0xA000;  // a destination away from DATA
constexpr uint32_t PORT = 0x300;
// Large enough that a case with this budget ends at its HLT or its fault, not at the slice's end.
constexpr uint32_t LARGE_SLICE = 100000;
constexpr uint8_t HLT = 0xF4;
constexpr uint32_t ZF = 0x40;
constexpr uint32_t VECTOR_PAGE_FAULT = 14;
// Real mode: code at 0100:0000, so that CS:SI and DS:SI differ.
constexpr uint32_t REAL_CS = 0x100;
// The bytes at DATA and OTHER: their first 8 alike, the rest not.
constexpr uint8_t SAME_FOR = 8;

// Picks the start-up in run_case. In PAGED32 the start is the flat 32-bit one with paging turned
// on and the page at 0x9000 mapped, present unless the case wants a fault.
enum class Mode { REAL16, FLAT32, PAGED32 };
// Registers of a case: a slot of regs, or the flags.
constexpr uint32_t FLAGS = 8;

struct Case {
  const char* name;
  Mode mode;
  std::vector<uint8_t> code;  // a HLT follows
  // Slot and value pairs, applied over the start-up's cleared registers. A register not listed in
  // `after` is not held to a value, but the two runs must still agree on it.
  std::vector<std::pair<uint32_t, uint32_t>> before;
  std::vector<std::pair<uint32_t, uint32_t>> after;
  bool completes;  // EIP past the instruction (else on its first prefix)
  uint32_t budget = LARGE_SLICE;
  bool fault = false;  // a page fault at 0x9000, whose page is not present
  // Left empty, no byte is checked against a constant, and memory is compared just between the two
  // runs.
  std::vector<uint8_t> written = {};  // the bytes at written_at afterwards
  uint32_t written_at = OTHER;
};

// What one run ended with.
struct End {
  uint32_t regs[8];
  uint32_t eip;
  uint32_t flags;
  // The cycles the slice charged. The two paths must charge alike, or a budget would stop them at
  // different elements.
  uint32_t cycles;
  std::vector<uint8_t> memory;
  std::vector<MiniAccess> ports;
  std::vector<MiniDelivery> deliveries;
};

class StringHelpers : public Differential {
 public:
  // Builds the whole start anew (memory, registers, flags, port values, logs, translation cache),
  // so the second run of a case sees nothing of the first. The two runs differ in the knobs alone.
  End run_case(const Case& c, bool translated) {
    // The clearing comes before the start-up, since start_flat32 writes its GDT into this memory.
    // It also leaves zeros at DS:0x800, so a prefix case that ignored CS would copy 0 instead of
    // 0xC0.
    std::memset(ram(0), 0, 0x20000);
    // The bytes at DATA run 01 08 0F 16 and so on. The first unequal pair is at index 8: 8 * 7 + 1
    // = 0x39 against 8 * 5 + 3 = 0x2B.
    for (uint32_t i = 0; i < 0x1000; ++i) {
      *ram(DATA + i) = static_cast<uint8_t>(i * 7 + 1);
      *ram(OTHER + i) = static_cast<uint8_t>(i < SAME_FOR ? i * 7 + 1 : i * 5 + 3);
    }
    // The code segment's own bytes at the source offsets (CS:SI).
    for (uint32_t i = 0; i < 0x20; ++i) *ram(REAL_CS * 16 + 0x800 + i) = static_cast<uint8_t>(0xC0 + i);
    std::vector<uint8_t> code = c.code;
    // The HLT stops a run that gets past the instruction. The EIP expected of a completed case is
    // the address of this byte.
    code.push_back(HLT);
    if (c.mode == Mode::REAL16) {
      poke(REAL_CS * 16, code);
      start_real(REAL_CS, 0);
      rec_state.regs[REC_REG_ESP] = 0xFF00;
    } else {
      poke(CODE, code);
      start_flat32(CODE);
      if (c.mode == Mode::PAGED32) {
        paging_on();
        map_page(0x9000, 0x9000, !c.fault);
      }
    }
    rec_set_eflags(0x2);  // DF clear
    // Comes after the start-up, which clears the registers, and after the default flags, so that a
    // FLAGS entry replaces them.
    for (auto [slot, value] : c.before) {
      if (slot == FLAGS) rec_set_eflags(value);
      else rec_state.regs[slot] = value;
    }
    // Set again for each run, so that both read the same values. Four words are enough for the
    // longest IN case, rep insw with a count of 4.
    port_script[PORT] = {0x1111, 0x2222, 0x3333, 0x4444};
    port_log.clear();
    deliveries.clear();
    stop_at_delivery = true;
    enter_handlers = false;  // the CPU stays on the faulting instruction
    // The cases put different code at the same address, so a block kept from an earlier case would
    // run in place of this one's bytes.
    rec_cache_reset();
    set_knobs(translated ? RecTestKnobs{.translate_first = true} : RecTestKnobs{.interpret_only = true});
    // One slice and no loop: a case that stops at its budget is seen as it stopped, not resumed.
    run(c.budget);
    End end{};
    std::memcpy(end.regs, rec_state.regs, sizeof end.regs);
    end.eip = rec_state.eip;
    // Keeps CF, PF, AF, ZF, SF and OF. DF is outside the mask; the direction shows in how the
    // index registers moved.
    end.flags = rec_state.flag_image & 0x8D5;
    end.cycles = cpu_slice_cycles;
    end.memory.assign(ram(0), ram(0) + 0x20000);
    end.ports = port_log;
    end.deliveries = deliveries;
    return end;
  }
};

// EIP is an offset in the code segment, so it starts at 0 in real mode, although the code lies at
// physical 0x1000 in either mode (0x100 * 16).
uint32_t start_of(Mode mode) { return mode == Mode::REAL16 ? 0 : CODE; }

// The expected values follow from the fill. For repe cmpsb from index 5, indexes 5 to 7 match and
// 8 differs: four elements, so ESI ends at DATA + 9 and ECX at 10 - 4 = 6. For rep lodsd downwards
// the elements are at 0x20, 0x1C and 0x18, and EAX keeps the last, whose lowest byte is 0x18 * 7 +
// 1 = 0xA9. An element that crosses the budget is finished first: the cases fit 4 cycles an
// element, so 25 movsd make 100, short of 101, and a 26th runs.
const Case CASES[] = {
    {"rep movsb with a count of 0 moves nothing", Mode::REAL16, {0xF3, 0xA4},
     {{REC_REG_ESI, DATA}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 0}},
     {{REC_REG_ESI, DATA}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 0}}, true},
    {"rep movsw with a count of 1", Mode::REAL16, {0xF3, 0xA5},
     {{REC_REG_ESI, DATA}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 1}},
     {{REC_REG_ESI, DATA + 2}, {REC_REG_EDI, OTHER + 2}, {REC_REG_ECX, 0}}, true},
    {"rep movsd stops at the budget part-way: 26 elements in 101 cycles", Mode::REAL16, {0xF3, 0x66, 0xA5},
     {{REC_REG_ESI, DATA}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 100}},
     {{REC_REG_ESI, DATA + 104}, {REC_REG_EDI, OTHER + 104}, {REC_REG_ECX, 74}}, false, 101},
    {"rep stosw with the direction flag set", Mode::REAL16, {0xFD, 0xF3, 0xAB},
     {{REC_REG_EDI, OTHER + 0x10}, {REC_REG_ECX, 3}, {REC_REG_EAX, 0xBEEF}},
     {{REC_REG_EDI, OTHER + 0x10 - 6}, {REC_REG_ECX, 0}}, true, LARGE_SLICE, false,
     {0x3A, 0xEF, 0xBE, 0xEF, 0xBE, 0xEF, 0xBE, 0x5D}, OTHER + 0x0B},
    {"std; rep lodsd behind 67 counts in ECX and steps ESI down", Mode::REAL16, {0xFD, 0xF3, 0x67, 0x66, 0xAD},
     {{REC_REG_ESI, DATA + 0x20}, {REC_REG_ECX, 0x3}},
     {{REC_REG_ESI, DATA + 0x20 - 12}, {REC_REG_ECX, 0}, {REC_REG_EAX, 0xBEB7B0A9}}, true},
    {"repe cmpsb ends at the first difference", Mode::REAL16, {0xF3, 0xA6},
     {{REC_REG_ESI, DATA + 5}, {REC_REG_EDI, OTHER + 5}, {REC_REG_ECX, 10}},
     {{REC_REG_ESI, DATA + 9}, {REC_REG_EDI, OTHER + 9}, {REC_REG_ECX, 6}, {FLAGS, 0}}, true},
    {"repe cmpsb stops at the budget part-way", Mode::REAL16, {0xF3, 0xA6},
     {{REC_REG_ESI, DATA}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 10}},
     {{REC_REG_ESI, DATA + 3}, {REC_REG_EDI, OTHER + 3}, {REC_REG_ECX, 7}, {FLAGS, ZF}}, false, 9},
    {"repne cmpsb ends at the first equality", Mode::REAL16, {0xF2, 0xA6},
     {{REC_REG_ESI, DATA + 1}, {REC_REG_EDI, OTHER + 1}, {REC_REG_ECX, 10}},
     {{REC_REG_ESI, DATA + 2}, {REC_REG_EDI, OTHER + 2}, {REC_REG_ECX, 9}, {FLAGS, ZF}}, true},
    {"repne scasw finds the accumulator", Mode::REAL16, {0xF2, 0xAF},
     {{REC_REG_EDI, DATA}, {REC_REG_ECX, 10}, {REC_REG_EAX, 0x241D}},
     {{REC_REG_EDI, DATA + 6}, {REC_REG_ECX, 7}, {FLAGS, ZF}}, true},
    {"repne movsb repeats like rep", Mode::REAL16, {0xF2, 0xA4},
     {{REC_REG_ESI, DATA}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 3}},
     {{REC_REG_ESI, DATA + 3}, {REC_REG_EDI, OTHER + 3}, {REC_REG_ECX, 0}}, true},
    {"rep insw reads the port in DX", Mode::REAL16, {0xF3, 0x6D},
     {{REC_REG_EDI, OTHER}, {REC_REG_ECX, 4}, {REC_REG_EDX, PORT}},
     {{REC_REG_EDI, OTHER + 8}, {REC_REG_ECX, 0}}, true, LARGE_SLICE, false,
     {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44}},
    {"rep outsb stops at the budget like the others", Mode::REAL16, {0xF3, 0x6E},
     {{REC_REG_ESI, DATA}, {REC_REG_ECX, 50}, {REC_REG_EDX, PORT}},
     {{REC_REG_ESI, DATA + 11}, {REC_REG_ECX, 39}}, false, 41},
    {"a segment prefix before rep: the source in CS", Mode::REAL16, {0x2E, 0xF3, 0xA4},
     {{REC_REG_ESI, 0x800}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 2}},
     {{REC_REG_ESI, 0x802}, {REC_REG_EDI, OTHER + 2}, {REC_REG_ECX, 0}}, true, LARGE_SLICE, false, {0xC0, 0xC1, 0x0F}},
    {"a segment prefix after rep: the source in CS", Mode::REAL16, {0xF3, 0x2E, 0xA4},
     {{REC_REG_ESI, 0x800}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 2}},
     {{REC_REG_ESI, 0x802}, {REC_REG_EDI, OTHER + 2}, {REC_REG_ECX, 0}}, true, LARGE_SLICE, false, {0xC0, 0xC1, 0x0F}},
    {"a segment prefix before rep stopped at the budget", Mode::REAL16, {0x2E, 0xF3, 0xA4},
     {{REC_REG_ESI, 0x800}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 9}},
     {{REC_REG_ESI, 0x803}, {REC_REG_EDI, OTHER + 3}, {REC_REG_ECX, 6}}, false, 9},
    {"rep stosb behind 67 in 32-bit code wraps DI", Mode::FLAT32, {0x67, 0xF3, 0xAA},
     {{REC_REG_EDI, 0x5555FFFE}, {REC_REG_ECX, 0x77770004}, {REC_REG_EAX, 0x5A}},
     {{REC_REG_EDI, 0x55550002}, {REC_REG_ECX, 0x77770000}}, true},
    {"rep movsb faults part-way: the elements done stay done", Mode::PAGED32, {0xF3, 0xA4},
     {{REC_REG_ESI, 0x8FF8}, {REC_REG_EDI, OTHER}, {REC_REG_ECX, 16}},
     {{REC_REG_ESI, 0x9000}, {REC_REG_EDI, OTHER + 8}, {REC_REG_ECX, 8}}, false, LARGE_SLICE, true},
    {"repe cmpsd faults part-way: the flags of the last compare", Mode::PAGED32, {0xF3, 0xA7},
     {{REC_REG_ESI, 0x8FF8}, {REC_REG_EDI, 0x8FF8}, {REC_REG_ECX, 8}, {FLAGS, 0x2}},
     {{REC_REG_ESI, 0x9000}, {REC_REG_EDI, 0x9000}, {REC_REG_ECX, 6}, {FLAGS, ZF}}, false, LARGE_SLICE, true},
    {"rep insb faults part-way: the elements done stay done", Mode::PAGED32, {0xF3, 0x6C},
     {{REC_REG_EDI, 0x8FFE}, {REC_REG_ECX, 4}, {REC_REG_EDX, PORT}},
     {{REC_REG_EDI, 0x9000}, {REC_REG_ECX, 2}}, false, LARGE_SLICE, true},
};

// The comparison between the runs covers the whole end state; the checks against the case cover
// what it lists, and are made on the helper's end alone because the companion's has just been
// compared with it.
TEST_F(StringHelpers, EdgeCasesEndAlikeThroughTheHelperAndTheCompanion) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    End helper = run_case(c, true);
    End companion = run_case(c, false);
    for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(helper.regs[r], companion.regs[r]) << "register " << r;
    EXPECT_EQ(helper.eip, companion.eip);
    EXPECT_EQ(helper.flags, companion.flags);
    EXPECT_EQ(helper.cycles, companion.cycles);
    EXPECT_TRUE(helper.memory == companion.memory) << "memory";
    EXPECT_EQ(helper.ports, companion.ports);
    EXPECT_EQ(helper.deliveries, companion.deliveries);

    // And both as the case says.
    for (auto [slot, value] : c.after) {
      // A case fixes ZF alone; the other arithmetic flags are checked by the comparison of the two
      // runs above.
      if (slot == FLAGS) EXPECT_EQ(helper.flags & ZF, value) << "ZF";
      else EXPECT_EQ(helper.regs[slot], value) << "register " << slot;
    }
    // A leading 0xFD is STD, an instruction of its own, so the string instruction begins one byte
    // later. A segment prefix before the REP byte belongs to the instruction, and a stop must
    // leave EIP on it, or resuming would lose the override.
    uint32_t instruction = start_of(c.mode) + (c.code[0] == 0xFD ? 1 : 0);
    uint32_t past = start_of(c.mode) + static_cast<uint32_t>(c.code.size());
    EXPECT_EQ(helper.eip, c.completes ? past : instruction);
    for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(helper.memory[c.written_at + i], c.written[i]) << "byte " << i;
    if (c.fault) {
      // An ASSERT, since the lines below index the first delivery; a failure here leaves the test
      // and skips the remaining cases.
      ASSERT_EQ(helper.deliveries.size(), 1u);
      EXPECT_EQ(helper.deliveries[0].vector, VECTOR_PAGE_FAULT);
      // The fault reports the start of the instruction, with the registers already moved past the
      // finished elements, so that a restart goes on with the remaining count.
      EXPECT_EQ(helper.deliveries[0].eip, instruction);
      // The fault cases step up to the page boundary exactly: 8 bytes from 0x8FF8, 2 dwords from
      // 0x8FF8, or 2 bytes from 0x8FFE. The element that faults therefore starts at 0x9000.
      EXPECT_EQ(helper.deliveries[0].cr2, 0x9000u);
    } else {
      EXPECT_TRUE(helper.deliveries.empty());
    }
  }
}

}  // namespace string_helpers_test
