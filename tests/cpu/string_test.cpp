// String instructions: the single forms, the REP engines stopping at the
// budget and resuming, their cycle charges, REPE/REPNE, address sizes,
// direction, overlapping moves, page faults mid-string and the port forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "tests/cpu/support/guest_machine.h"

namespace string_test {
namespace {

// Checks an x86 interpreter's string instructions against values worked out by hand and against a
// second run of the same instruction. The StringOps fixture places code at CODE, sets the CPU
// state and runs it in slices of a given cycle budget; tests then compare registers, flags,
// memory, port traffic and cycle counts. A REP instruction that uses up its budget leaves EIP on
// itself and its progress in the count and index registers, so the next slice continues from
// there. Port traffic passes through file-level variables that SetUp clears, and tests that loop
// over cases must reset what they reuse.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t PORT = 0x1234;
// The three bases lie 64 KB apart, so the same offset reaches different bytes through each segment
// and a wrong segment choice shows in the result.
constexpr uint32_t DS_BASE = 0x10000;
constexpr uint32_t ES_BASE = 0x20000;
constexpr uint32_t SS_BASE = 0x30000;
// A flags image with all six arithmetic flags set.
constexpr uint32_t ALL_FLAGS = 0x8D7;
// One byte and 4 cycles, which run_to_completion relies on to turn the distance EIP travelled past
// the instruction into cycles.
constexpr uint32_t NOP = 0x90;
// Room for the NOPs that follow a REP instruction in the slice it completes.
constexpr uint32_t NOP_AREA = 0x600;
// Memory compared between an interrupted and an uninterrupted run.
constexpr uint32_t COMPARED_MEMORY = 0x40000;
constexpr uint32_t ZF = CPU_FLAG_ZF;

using Bytes = std::vector<uint8_t>;

// The test port: every read returns in_base + the number of earlier reads
// and records cpu_slice_cycles; every write is recorded.
uint32_t in_base;
// Its size doubles as the number of port reads so far, so clearing it also restarts the sequence
// of values from in_base.
std::vector<uint32_t> in_cycles;
std::vector<std::pair<uint32_t, uint32_t>> outs;  // value, size

// The value is computed before the push, so the first read returns exactly in_base. Because
// successive reads differ, a repeated or skipped port access shows up as a wrong value in memory.
uint32_t test_port_read(uint32_t, uint32_t) {
  uint32_t value = in_base + static_cast<uint32_t>(in_cycles.size());
  // Taken in the middle of the instruction, so it shows whether earlier elements have already been
  // charged when the port handler runs.
  in_cycles.push_back(cpu_slice_cycles);
  return value;
}

void test_port_write(uint32_t, uint32_t value, uint32_t size) { outs.push_back({value, size}); }

class StringOps : public GuestMachine {
 public:
  // The port handlers are plain functions with file-level state, so that state has to be cleared
  // here or one test's port traffic would leak into the next.
  void SetUp() override {
    GuestMachine::SetUp();
    io_map_init(nullptr, nullptr);
    io_set_read_handler(PORT, test_port_read);
    io_set_write_handler(PORT, test_port_write);
    in_base = 0;
    in_cycles.clear();
    outs.clear();
  }

  // The instruction at CODE followed by NOPs, in 16-bit real mode or flat
  // 32-bit code: general registers 0 but for the port in DX, data segments
  // at 0, DF and the arithmetic flags clear.
  static void load(const Bytes& code, bool real) {
    // NOPs go in first and the instruction is poked over their start, so whatever follows it is a
    // NOP. Data outside CODE to CODE + 5FF is left as it was, so callers that need clean memory
    // must clear it themselves.
    std::memset(ram(CODE), NOP, NOP_AREA);
    poke(CODE, code);
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    for (uint32_t s : {CPU_SEG_ES, CPU_SEG_SS, CPU_SEG_DS, CPU_SEG_FS, CPU_SEG_GS}) cpu.seg_base[s] = 0;
    if (real) real_mode(0, CODE);
    else flat32(CODE);
    // Direction is set separately from the flags image, so a test that wants backwards movement
    // calls cpu_set_df after load.
    cpu_set_df(0);
    cpu_flags_load_image(CPU_FLAG_ALWAYS_ONE);
    cpu.gpr[CPU_REG_EDX] = PORT;
  }

  static void fill(uint32_t address, uint32_t size, uint8_t first) {
    // The step of 7 is odd, so 256 consecutive bytes are all different and a copy that is off by a
    // byte does not match. Values wrap modulo 256: with first = 1, byte 148 is 1037 mod 256 = 13.
    for (uint32_t i = 0; i < size; ++i) *ram(address + i) = static_cast<uint8_t>(first + i * 7);
  }

  static uint32_t zf() { return cpu_flags_image() & ZF; }

  // Slices of this budget until EIP leaves the instruction. Returns the
  // slices and the cycles the instruction cost (the NOPs run after it in
  // the last slice are taken off).
  struct Resumed {
    uint32_t slices = 0;
    uint32_t cycles = 0;
  };
  static Resumed run_to_completion(uint32_t budget, uint32_t after) {
    Resumed r;
    // Bounds the loop when an instruction makes no progress. It also limits what can be resumed:
    // at a budget of 1 each slice does one element, so counts near 5000 would hit it.
    constexpr uint32_t MAX_SLICES = 5000;
    while (r.slices < MAX_SLICES) {
      run(budget);
      ++r.slices;
      // A stopped REP leaves EIP on its first byte, so any other value means the instruction has
      // completed.
      if (cpu.eip != CODE) {
        // Each byte EIP lies beyond the instruction is one executed NOP of 4 cycles. For example,
        // a 12-cycle REPE CMPSB under a budget of 1000 is followed by 247 NOPs: 1000 - 4 * 247 =
        // 12. This holds only while EIP stays inside the NOP area.
        r.cycles += cpu_slice_cycles - 4 * (cpu.eip - after);
        return r;
      }
      // A stopped slice overshoots by less than one element and the
      // instruction's own charge.
      EXPECT_LT(cpu_slice_cycles, budget + 8) << "budget " << budget;
      r.cycles += cpu_slice_cycles;
    }
    ADD_FAILURE() << "no completion with budget " << budget;
    return r;
  }

  // Holds what must not depend on how a run was sliced. EIP is not part of it; run_to_completion
  // sees to that by returning only after the instruction has been left.
  struct Snapshot {
    std::vector<uint32_t> gpr;
    uint32_t flags;
    Bytes memory;
  };
  static Snapshot snapshot() {
    return {std::vector<uint32_t>(cpu.gpr, cpu.gpr + 8), cpu_flags_image(),
            Bytes(ram(0), ram(0) + COMPARED_MEMORY)};
  }
};

// --- Single forms -----------------------------------------------------------

TEST_F(StringOps, SingleFormsMoveOneElementAndTheirIndices) {
  // DS:10 = 11 22 33 44, ES:20 = 55 66 77 88, ES:10 = 99 AA BB CC,
  // SS:10 = DD EE FF 01; SI = 10, DI = 20, EAX = A1B2C3D4, port reads
  // 12345678.
  struct Case {
    const char* name;
    bool real;
    bool df;
    Bytes code;
    // Signed change of the index register: the element size, negative when DF is set, and 0 for an
    // index the instruction does not use.
    int32_t si_step;
    int32_t di_step;
    uint32_t es20;   // dword at ES:20 afterwards
    uint32_t eax;
    uint32_t flags;  // the image afterwards
    std::vector<std::pair<uint32_t, uint32_t>> outs;
  };
  const uint32_t EAX = 0xA1B2C3D4, ES20 = 0x88776655;
  const Case cases[] = {
      {"MOVSB", false, false, {0xA4}, 1, 1, 0x88776611, EAX, ALL_FLAGS, {}},
      {"MOVSW", true, false, {0xA5}, 2, 2, 0x88772211, EAX, ALL_FLAGS, {}},
      {"MOVSD", false, false, {0xA5}, 4, 4, 0x44332211, EAX, ALL_FLAGS, {}},
      {"MOVSD by 66 in 16-bit code", true, false, {0x66, 0xA5}, 4, 4, 0x44332211, EAX, ALL_FLAGS, {}},
      {"MOVSB through ES", true, false, {0x26, 0xA4}, 1, 1, 0x88776699, EAX, ALL_FLAGS, {}},
      {"MOVSW backwards", false, true, {0x66, 0xA5}, -2, -2, 0x88772211, EAX, ALL_FLAGS, {}},
      {"STOSB with an override still ES", true, false, {0x2E, 0xAA}, 0, 1, 0x887766D4, EAX, ALL_FLAGS, {}},
      {"STOSW", false, false, {0x66, 0xAB}, 0, 2, 0x8877C3D4, EAX, ALL_FLAGS, {}},
      {"STOSD backwards", true, true, {0x66, 0xAB}, 0, -4, 0xA1B2C3D4, EAX, ALL_FLAGS, {}},
      {"LODSD", false, false, {0xAD}, 4, 0, ES20, 0x44332211, ALL_FLAGS, {}},
      {"LODSB through SS", true, false, {0x36, 0xAC}, 1, 0, ES20, 0xA1B2C3DD, ALL_FLAGS, {}},
      {"LODSW", true, false, {0xAD}, 2, 0, ES20, 0xA1B22211, ALL_FLAGS, {}},
      // 11 - 55: borrow, negative, half borrow.
      {"CMPSB", false, false, {0xA6}, 1, 1, ES20, EAX, 0x093, {}},
      // 2211 - 6655 = BBBC.
      {"CMPSW", true, false, {0xA7}, 2, 2, ES20, EAX, 0x093, {}},
      // D4 - 55 = 7F: signed overflow, half borrow.
      {"SCASB", false, false, {0xAE}, 0, 1, ES20, EAX, 0x812, {}},
      // C3D4 - 6655 = 5D7F; through CS it would compare with 0000.
      {"SCASW with an override still ES", true, false, {0x2E, 0xAF}, 0, 2, ES20, EAX, 0x812, {}},
      {"INSB", false, false, {0x6C}, 0, 1, 0x88776678, EAX, ALL_FLAGS, {}},
      {"INSD", false, false, {0x6D}, 0, 4, 0x12345678, EAX, ALL_FLAGS, {}},
      {"INSW backwards", true, true, {0x6D}, 0, -2, 0x88775678, EAX, ALL_FLAGS, {}},
      {"OUTSB", true, false, {0x6E}, 1, 0, ES20, EAX, ALL_FLAGS, {{0x11, 1}}},
      {"OUTSW through ES", true, false, {0x26, 0x6F}, 2, 0, ES20, EAX, ALL_FLAGS, {{0xAA99, 2}}},
      {"OUTSD", false, false, {0x6F}, 4, 0, ES20, EAX, ALL_FLAGS, {{0x44332211, 4}}},
  };
  // The cases share one machine, so each iteration rewrites the source and destination bytes,
  // registers, flags and port records before it runs.
  for (const Case& c : cases) {
    load(c.code, c.real);
    cpu.seg_base[CPU_SEG_DS] = DS_BASE;
    cpu.seg_base[CPU_SEG_ES] = ES_BASE;
    cpu.seg_base[CPU_SEG_SS] = SS_BASE;
    poke(DS_BASE + 0x10, {0x11, 0x22, 0x33, 0x44});
    poke(ES_BASE + 0x20, {0x55, 0x66, 0x77, 0x88});
    poke(ES_BASE + 0x10, {0x99, 0xAA, 0xBB, 0xCC});
    poke(SS_BASE + 0x10, {0xDD, 0xEE, 0xFF, 0x01});
    // Real mode uses SI and DI only: the upper halves stay.
    uint32_t upper = c.real ? 0x55550000 : 0;
    cpu.gpr[CPU_REG_ESI] = upper | 0x10;
    cpu.gpr[CPU_REG_EDI] = upper | 0x20;
    cpu.gpr[CPU_REG_EAX] = EAX;
    // DF is not part of the compared image: the backwards cases run with DF set and still expect
    // 8D7, which has bit 10 clear.
    cpu_set_df(c.df);
    // Starting with every arithmetic flag set makes a move, load, store or port form that touches
    // flags visible, and makes CMPS and SCAS clear the ones their result does not set.
    cpu_flags_load_image(ALL_FLAGS);
    in_base = 0x12345678;
    outs.clear();
    in_cycles.clear();

    run_instructions(1);

    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.code.size()) << c.name;
    // In real mode the upper half must still read 5555, so an index stepped as a full 32-bit
    // register, or zero-extended on write-back, fails here.
    EXPECT_EQ(cpu.gpr[CPU_REG_ESI], upper | (0x10 + c.si_step)) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EDI], upper | (0x20 + c.di_step)) << c.name;
    EXPECT_EQ(peek32(ES_BASE + 0x20), c.es20) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax) << c.name;
    EXPECT_EQ(cpu_flags_image(), c.flags) << c.name;
    EXPECT_EQ(outs, c.outs) << c.name;
    // The last code byte is the opcode, after any prefix; 6C and 6D are the INS forms, which must
    // read the port exactly once.
    bool reads_port = c.code.back() == 0x6C || c.code.back() == 0x6D;
    EXPECT_EQ(in_cycles.size(), reads_port ? 1u : 0u) << c.name;
  }
}

TEST_F(StringOps, SingleFormFaultLeavesTheIndicesAlone) {
  // MOVSD whose destination straddles into a missing page.
  load({0xA5}, false);
  paging_on();
  // Only the second page is made non-present. The dword at 40FFE covers 40FFE to 41001, so its
  // first two bytes are writable and its last two are not.
  map_page(0x41000, 0x41000, false);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_EDI] = 0x40FFE;
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  // Vector 14 with error code 2, a write to a non-present page. The reported address is 41000, the
  // first byte that failed, not the 40FFE where the element starts.
  EXPECT_EQ(deliveries[0], (Delivery{14, 2, true, CODE, 0x41000}));
  // ESI must not move even though the source read succeeded, since the whole instruction is
  // executed again once the page is there.
  EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x40FFEu);
}

// --- REP engines: stopping and resuming -------------------------------------

struct RepCase {
  const char* name;
  bool real;
  Bytes code;
  // Runs once for the reference run and once more for each budget, so it must build the same state
  // every time and not depend on what an earlier run left.
  std::function<void()> setup;   // registers, memory and DF after load()
  uint32_t charged;              // elements that cost 4 cycles
  // Called after the uninterrupted run only, and before the reference snapshot is taken, so it
  // must leave guest memory below COMPARED_MEMORY as it found it.
  std::function<void()> expect;  // the completed instruction's results
};

// A host model of forward MOVS, element by element, for overlapping moves.
void model_movs(uint32_t source, uint32_t destination, uint32_t count, uint32_t size) {
  for (uint32_t at = 0; at < count * size; at += size) {
    // Large enough for the widest element, 4 bytes. Each element is read whole before it is
    // written, while later elements see the bytes earlier ones stored, which a single memmove of
    // the block would not reproduce.
    uint8_t element[4];
    std::memcpy(element, GuestMachine::ram(source + at), size);
    std::memcpy(GuestMachine::ram(destination + at), element, size);
  }
}

// A new case should keep its data below COMPARED_MEMORY, where it is cleared before each run and
// compared afterwards, and clear of the code and NOPs from 1000 to 15FF.
std::vector<RepCase> rep_cases() {
  using G = StringOps;
  // REP MOVSB with an ES override, the prefixes in either order.
  const auto es_source_setup = [] {
    cpu.seg_base[CPU_SEG_DS] = DS_BASE;
    cpu.seg_base[CPU_SEG_ES] = ES_BASE;
    // The two segments hold different patterns at the same offset, so reading through DS by
    // mistake copies bytes starting at 40 instead of 80.
    G::fill(DS_BASE + 0x10, 16, 0x40);
    G::fill(ES_BASE + 0x10, 16, 0x80);
    cpu.gpr[CPU_REG_ESI] = 0x10;
    cpu.gpr[CPU_REG_EDI] = 0x800;
    cpu.gpr[CPU_REG_ECX] = 16;
  };
  const auto es_source_expect = [] {
    EXPECT_EQ(std::memcmp(G::ram(ES_BASE + 0x800), G::ram(ES_BASE + 0x10), 16), 0);
  };
  return {
      {"REP MOVSD", false, {0xF3, 0xA5},
       [] {
         G::fill(0x4000, 200, 1);
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x8000;
         cpu.gpr[CPU_REG_ECX] = 37;
       },
       37,
       [] {
         EXPECT_EQ(std::memcmp(G::ram(0x8000), G::ram(0x4000), 148), 0);
         // The source pattern continues past the block with 0D at this offset, so one element too
         // many would leave a non-zero byte here.
         EXPECT_EQ(*G::ram(0x8000 + 148), 0);
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u + 148);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x8000u + 148);
       }},
      {"REP MOVSW with SI wrapping at 64 KB", true, {0xF3, 0xA5},
       [] {
         cpu.seg_base[CPU_SEG_DS] = DS_BASE;
         cpu.seg_base[CPU_SEG_ES] = ES_BASE + 0x8000;
         G::fill(DS_BASE, 0x10, 0x30);
         *G::ram(DS_BASE + 0xFFFF) = 0xEE;
         *G::ram(DS_BASE + 0x10000) = 0xFF;
         // The upper halves carry recognisable values because 16-bit addressing must use and
         // update only SI, DI and CX. The count is therefore 5, not 77770005.
         cpu.gpr[CPU_REG_ESI] = 0xABCDFFFF;
         cpu.gpr[CPU_REG_EDI] = 0x12340100;
         cpu.gpr[CPU_REG_ECX] = 0x77770005;
       },
       5,
       [] {
         // The first word at offset FFFF (no wrap inside the element), then
         // SI continues at 0001.
         EXPECT_EQ(*G::ram(ES_BASE + 0x8100), 0xEE);
         EXPECT_EQ(*G::ram(ES_BASE + 0x8101), 0xFF);
         EXPECT_EQ(std::memcmp(G::ram(ES_BASE + 0x8102), G::ram(DS_BASE + 1), 8), 0);
         // SI goes from FFFF up by 5 * 2 = 10 and wraps to 0009, with no carry into ABCD.
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0xABCD0009u);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x1234010Au);
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x77770000u);
       }},
      {"REP STOSB backwards", true, {0xF3, 0xAA},
       [] {
         cpu.seg_base[CPU_SEG_ES] = ES_BASE;
         cpu_set_df(1);
         cpu.gpr[CPU_REG_EAX] = 0x5A;
         cpu.gpr[CPU_REG_EDI] = 0x50;
         cpu.gpr[CPU_REG_ECX] = 0x20;
       },
       0x20,
       [] {
         // Storing starts at 50 and moves down 20 hex bytes, so the last one written is 31; the
         // bytes on both sides of the range must remain 0.
         for (uint32_t a = 0x31; a <= 0x50; ++a) EXPECT_EQ(*G::ram(ES_BASE + a), 0x5A) << a;
         EXPECT_EQ(*G::ram(ES_BASE + 0x30), 0);
         EXPECT_EQ(*G::ram(ES_BASE + 0x51), 0);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x30u);  // one below the last byte written
       }},
      {"REP 66 MOVS in 16-bit code moves dwords", true, {0xF3, 0x66, 0xA5},
       [] {
         G::fill(0x4000, 64, 3);
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x6000;
         cpu.gpr[CPU_REG_ECX] = 9;
       },
       9,
       [] {
         EXPECT_EQ(std::memcmp(G::ram(0x6000), G::ram(0x4000), 36), 0);
         EXPECT_EQ(*G::ram(0x6000 + 36), 0);
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u + 36);
       }},
      {"REP ES: MOVSB (override after REP)", true, {0xF3, 0x26, 0xA4}, es_source_setup, 16, es_source_expect},
      {"ES: REP MOVSB (override before REP)", true, {0x26, 0xF3, 0xA4}, es_source_setup, 16, es_source_expect},
      {"REPE CMPSB ending on a difference", false, {0xF3, 0xA6},
       [] {
         G::fill(0x4000, 40, 9);
         G::fill(0x5000, 40, 9);
         *G::ram(0x5000 + 12) = 0;
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x5000;
         cpu.gpr[CPU_REG_ECX] = 40;
       },
       12,  // the 13th element ends the loop and is not charged
       [] {
         // The element that ends the loop is still consumed: 13 of 40 are counted, leaving 27, and
         // both indices stand just past the difference.
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 27u);
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u + 13);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x5000u + 13);
         EXPECT_EQ(G::zf(), 0u);
       }},
      {"REPE CMPSD to the end", false, {0xF3, 0xA7},
       [] {
         G::fill(0x4000, 100, 9);
         G::fill(0x5000, 100, 9);
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x5000;
         cpu.gpr[CPU_REG_ECX] = 25;
       },
       25,
       [] {
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x5000u + 100);
         EXPECT_EQ(G::zf(), ZF);
       }},
      {"REPNE SCASW finding its word", false, {0xF2, 0x66, 0xAF},
       [] {
         G::fill(0x4000, 100, 1);
         // Little-endian 1234 as element 19. In the filler the high byte of each word is its low
         // byte plus 7 (modulo 256), so no earlier word can match.
         G::poke(0x4000 + 2 * 19, {0x34, 0x12});
         // The FFFF in the upper half must be ignored, since the operand-size prefix makes this a
         // comparison with AX.
         cpu.gpr[CPU_REG_EAX] = 0xFFFF1234;
         cpu.gpr[CPU_REG_EDI] = 0x4000;
         cpu.gpr[CPU_REG_ECX] = 50;
       },
       19,
       [] {
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 30u);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x4000u + 40);
         EXPECT_EQ(G::zf(), ZF);
       }},
      {"REPNE CMPSW in 16-bit code", true, {0xF2, 0xA7},
       [] {
         G::fill(0x4000, 60, 1);
         // Starting one higher makes each byte differ from its counterpart, so no word matches,
         // the count runs out and ZF ends up clear.
         G::fill(0x5000, 60, 2);
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x5000;
         cpu.gpr[CPU_REG_ECX] = 30;
       },
       30,
       [] {
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u + 60);
         EXPECT_EQ(G::zf(), 0u);
       }},
      {"REP LODSB", false, {0xF3, 0xAC},
       [] {
         G::fill(0x4000, 30, 5);
         cpu.gpr[CPU_REG_EAX] = 0x11223344;
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_ECX] = 30;
       },
       30,
       [] {
         // Every load replaces AL, so only the last byte survives: 5 + 29 * 7 = 208, giving
         // 112233D0.
         EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x11223300u | *G::ram(0x4000 + 29));
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u + 30);
       }},
      {"67 REP MOVSB uses CX, SI and DI in 32-bit code", false, {0x67, 0xF3, 0xA4},
       [] {
         // The source runs over the 64 KB boundary: eight bytes from FFF8, then eight from 0 once
         // SI wraps. The two fills differ, so a read that carried on at 10000 would not match.
         G::fill(0xFFF8, 8, 0x21);
         G::fill(0, 8, 0x61);
         cpu.gpr[CPU_REG_ESI] = 0x5678FFF8;
         cpu.gpr[CPU_REG_EDI] = 0x9ABC0100;
         cpu.gpr[CPU_REG_ECX] = 0x12340010;
       },
       16,
       [] {
         EXPECT_EQ(std::memcmp(G::ram(0x100), G::ram(0xFFF8), 8), 0);
         EXPECT_EQ(std::memcmp(G::ram(0x108), G::ram(0), 8), 0);
         EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x12340000u);
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x56780008u);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x9ABC0110u);
       }},
      {"67 REP STOSB uses ECX in 16-bit code", true, {0x67, 0xF3, 0xAA},
       [] {
         cpu.gpr[CPU_REG_EAX] = 0x77;
         cpu.gpr[CPU_REG_EDI] = 0x0001FFF0;
         // CX alone would be 2. Only an engine that counts with all of ECX stores 10002 hex bytes,
         // the last one at 2FFF1.
         cpu.gpr[CPU_REG_ECX] = 0x00010002;
       },
       0x10002,
       [] {
         EXPECT_EQ(*G::ram(0x1FFF0), 0x77);
         EXPECT_EQ(*G::ram(0x2FFF1), 0x77);
         EXPECT_EQ(*G::ram(0x2FFF2), 0);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x0002FFF2u);
       }},
      {"overlapping REP MOVSB forwards repeats the first byte", false, {0xF3, 0xA4},
       [] {
         G::fill(0x4000, 80, 0x11);
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x4001;
         cpu.gpr[CPU_REG_ECX] = 64;
       },
       64,
       [] {
         // Each byte is read after the previous store has overwritten it, so the 11 at 4000
         // spreads through 4040. A copy that buffered the block would instead shift the pattern by
         // one byte.
         for (uint32_t i = 0; i <= 64; ++i) EXPECT_EQ(*G::ram(0x4000 + i), 0x11) << i;
         EXPECT_EQ(*G::ram(0x4000 + 65), static_cast<uint8_t>(0x11 + 65 * 7));
       }},
      {"overlapping REP MOVSD forwards by half an element", false, {0xF3, 0xA5},
       [] {
         G::fill(0x4000, 80, 0x13);
         cpu.gpr[CPU_REG_ESI] = 0x4000;
         cpu.gpr[CPU_REG_EDI] = 0x4002;
         cpu.gpr[CPU_REG_ECX] = 15;
       },
       15,
       [] {
         G::fill(0x9000, 80, 0x13);
         // With a distance of 2, each dword overwrites the first half of the next source dword, so
         // the expected bytes come from the host model run on a separate copy of the pattern.
         model_movs(0x9000, 0x9002, 15, 4);
         EXPECT_EQ(std::memcmp(G::ram(0x4000), G::ram(0x9000), 80), 0);
         // The scratch copy has to go before the reference snapshot is taken. The resumed runs do
         // not call this function, so their memory holds zeros at 9000 and would otherwise differ.
         std::memset(G::ram(0x9000), 0, 80);
       }},
      {"overlapping REP MOVSW backwards moves the block intact", false, {0xF3, 0x66, 0xA5},
       [] {
         G::fill(0x4000, 0x40, 0x17);
         // This untouched copy is made in the setup, so it is present in the reference and in
         // every resumed run and need not be erased.
         G::fill(0x9000, 0x40, 0x17);
         cpu_set_df(1);
         // Both indices start at the last word of their blocks, 4000 to 403F and 4008 to 4047.
         // Going down, each source word is read before the overlapping stores reach it.
         cpu.gpr[CPU_REG_ESI] = 0x403E;
         cpu.gpr[CPU_REG_EDI] = 0x4046;
         cpu.gpr[CPU_REG_ECX] = 0x20;
       },
       0x20,
       [] {
         EXPECT_EQ(std::memcmp(G::ram(0x4008), G::ram(0x9000), 0x40), 0);
         EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x3FFEu);
         EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x4006u);
       }},
  };
}

TEST_F(StringOps, RepStoppedAtAnyBudgetEndsLikeAnUninterruptedRun) {
  const uint32_t budgets[] = {1, 3, 4, 5, 8, 9, 13, 40, 101, 1000};
  // Longer runs are checked uninterrupted only.
  constexpr uint32_t MAX_RESUMED_ELEMENTS = 200;
  for (const RepCase& c : rep_cases()) {
    SCOPED_TRACE(c.name);
    const uint32_t after = CODE + static_cast<uint32_t>(c.code.size());

    // Exactly the budget of one uninterrupted execution.
    std::memset(ram(0), 0, COMPARED_MEMORY);
    load(c.code, c.real);
    c.setup();
    // The elements alone use 4 * charged cycles, which stays below this budget, so the engine can
    // still finish. The final 4 for the instruction then land exactly on the budget, and no NOP
    // runs.
    Resumed whole = run_to_completion(4 + 4 * c.charged, after);
    EXPECT_EQ(whole.slices, 1u);
    EXPECT_EQ(whole.cycles, 4 + 4 * c.charged);
    EXPECT_EQ(cpu.eip, after);
    c.expect();
    Snapshot reference = snapshot();
    if (c.charged > MAX_RESUMED_ELEMENTS) continue;

    for (uint32_t budget : budgets) {
      SCOPED_TRACE(budget);
      std::memset(ram(0), 0, COMPARED_MEMORY);
      load(c.code, c.real);
      c.setup();
      Resumed r = run_to_completion(budget, after);
      // 4 per element and 4 per execution, one execution per slice.
      EXPECT_EQ(r.cycles, 4 * c.charged + 4 * r.slices);
      Snapshot resumed = snapshot();
      EXPECT_EQ(resumed.gpr, reference.gpr);
      EXPECT_EQ(resumed.flags, reference.flags);
      EXPECT_TRUE(resumed.memory == reference.memory);
      EXPECT_TRUE(deliveries.empty());
    }
  }
}

TEST_F(StringOps, MoveEngineFinishingOnTheBudgetCompletesInTheNextSlice) {
  // 5 elements from cycle 0 use up a budget of 20 exactly.
  load({0xF3, 0xA4}, false);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_EDI] = 0x5000;
  cpu.gpr[CPU_REG_ECX] = 5;
  run(20);
  EXPECT_EQ(cpu.eip, CODE);
  // All elements are done, yet EIP has not moved: with the budget used up, the engine stops
  // without looking at the count. The 24 is 20 for the elements plus 4 for this execution.
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
  EXPECT_EQ(cpu_slice_cycles, 24u);
  run(1);
  EXPECT_EQ(cpu.eip, CODE + 2);
  // The second execution finds a count of zero, does no element and costs only its own 4 cycles.
  EXPECT_EQ(cpu_slice_cycles, 4u);

  // A compare engine tests the count first and completes at once.
  load({0xF3, 0xA6}, false);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_EDI] = 0x5000;
  cpu.gpr[CPU_REG_ECX] = 5;
  run(20);
  EXPECT_EQ(cpu.eip, CODE + 2);
  EXPECT_EQ(cpu_slice_cycles, 24u);
}

TEST_F(StringOps, RepAfterOtherInstructionsChargesItsElementsToTheSlice) {
  // NOP (4), REP MOVSB of 10 elements (40 + 4), then 13 NOPs fill the
  // budget of 100.
  load({NOP, 0xF3, 0xA4}, false);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_EDI] = 0x5000;
  cpu.gpr[CPU_REG_ECX] = 10;
  run(100);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
  EXPECT_EQ(cpu_slice_cycles, 100u);
  // 4 + 44 cycles leave 52 for 13 NOPs, so EIP is 3 bytes of NOP and REP MOVSB plus 13 further on.
  // Elements left uncharged would let more NOPs run.
  EXPECT_EQ(cpu.eip, CODE + 3 + 13);
}

TEST_F(StringOps, RepWithCountZeroChangesNothingAndCostsOneInstruction) {
  const Bytes codes[] = {{0xF3, 0xA4}, {0xF3, 0xA7}, {0xF2, 0xAE}, {0xF3, 0xAB}, {0xF3, 0x6C}, {0xF3, 0x6F}};
  for (const Bytes& code : codes) {
    load(code, false);
    fill(0x4000, 16, 1);
    cpu.gpr[CPU_REG_ESI] = 0x4000;
    cpu.gpr[CPU_REG_EDI] = 0x5000;
    cpu.gpr[CPU_REG_ECX] = 0;
    // For CMPS and SCAS a count of zero means no comparison takes place, so all the flags must
    // survive.
    cpu_flags_load_image(ALL_FLAGS);
    std::vector<uint32_t> before(cpu.gpr, cpu.gpr + 8);
    run_instructions(1);
    EXPECT_EQ(std::vector<uint32_t>(cpu.gpr, cpu.gpr + 8), before) << int(code[1]);
    EXPECT_EQ(cpu_flags_image(), ALL_FLAGS) << int(code[1]);
    EXPECT_EQ(cpu.eip, CODE + 2) << int(code[1]);
    // One instruction's charge with nothing added for elements.
    EXPECT_EQ(cpu_slice_cycles, 4u) << int(code[1]);
    EXPECT_EQ(peek32(0x5000), 0u) << int(code[1]);
    EXPECT_TRUE(in_cycles.empty() && outs.empty()) << int(code[1]);
  }
}

TEST_F(StringOps, RepeAndRepneEndOnZf) {
  struct Case {
    const char* name;
    Bytes code;
    Bytes source;
    Bytes destination;
    uint32_t al;
    uint32_t count;
    uint32_t count_after;
    // Equals count - count_after, since the element that ends the loop is counted and stepped over
    // like the others.
    uint32_t advanced;  // elements the indices moved over
    uint32_t zf;
    // 4 for the instruction plus 4 for each element that did not end the loop. A difference in the
    // third element costs 4 + 4 * 2, while a count of 2 that runs out after two equal elements
    // costs the same.
    uint32_t cycles;
  };
  const Bytes repe_cmpsb = {0xF3, 0xA6}, repne_cmpsb = {0xF2, 0xA6};
  const Bytes repe_scasb = {0xF3, 0xAE}, repne_scasb = {0xF2, 0xAE};
  const Case cases[] = {
      {"REPE CMPSB to a difference", repe_cmpsb, {1, 2, 3, 4}, {1, 2, 9, 4}, 0, 4, 1, 3, 0, 4 + 4 * 2},
      {"REPE CMPSB whose first elements differ", repe_cmpsb, {1, 2}, {7, 2}, 0, 2, 1, 1, 0, 4},
      {"REPE CMPSB equal up to the count", repe_cmpsb, {1, 2, 3}, {1, 2, 9}, 0, 2, 0, 2, ZF, 4 + 4 * 2},
      {"REPNE CMPSB whose first elements match", repne_cmpsb, {1, 2}, {1, 5}, 0, 2, 1, 1, ZF, 4},
      {"REPNE CMPSB to a match", repne_cmpsb, {1, 2, 3, 4}, {5, 6, 3, 4}, 0, 4, 1, 3, ZF, 4 + 4 * 2},
      {"REPNE SCASB to a match", repne_scasb, {}, {1, 2, 9, 4, 3, 6}, 3, 6, 1, 5, ZF, 4 + 4 * 4},
      {"REPNE SCASB never matching", repne_scasb, {}, {1, 2, 9, 3}, 3, 3, 0, 3, 0, 4 + 4 * 3},
      {"REPE SCASB ending on the first", repe_scasb, {}, {1, 2}, 2, 2, 1, 1, 0, 4},
      {"REPE SCASB to a difference", repe_scasb, {}, {5, 5, 5, 6, 5}, 5, 5, 1, 4, 0, 4 + 4 * 3},
  };
  for (const Case& c : cases) {
    load(c.code, false);
    std::memset(ram(0x4000), 0, 0x2000);
    poke(0x4000, c.source);
    poke(0x5000, c.destination);
    // The set upper bits show that SCASB compares AL alone.
    cpu.gpr[CPU_REG_EAX] = 0xFFFFFF00 | c.al;
    cpu.gpr[CPU_REG_ESI] = 0x4000;
    cpu.gpr[CPU_REG_EDI] = 0x5000;
    cpu.gpr[CPU_REG_ECX] = c.count;
    Resumed r = run_to_completion(1000, CODE + 2);
    bool cmps = c.code[1] == 0xA6;
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], c.count_after) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x5000 + c.advanced) << c.name;
    // SCAS has no source operand in memory, so ESI must stay where it was.
    EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000 + (cmps ? c.advanced : 0)) << c.name;
    EXPECT_EQ(zf(), c.zf) << c.name;
    EXPECT_EQ(r.cycles, c.cycles) << c.name;
    EXPECT_EQ(r.slices, 1u) << c.name;
  }
}

// --- Port forms -------------------------------------------------------------

TEST_F(StringOps, RepInsStopsAtTheBudgetAndResumesWithoutRepeatingAPort) {
  load({0xF3, 0x6D}, true);  // REP INSW
  cpu.seg_base[CPU_SEG_ES] = ES_BASE;
  cpu.gpr[CPU_REG_EDI] = 0;
  cpu.gpr[CPU_REG_ECX] = 0x100;
  in_base = 0x1000;
  // 16 elements at 4 cycles each use up the budget exactly, so this slice stops after element 16
  // with 240 left.
  run(4 * 0x10);
  EXPECT_EQ(cpu.eip, CODE);  // stopped: its registers tell how far it got
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x100u - 0x10);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x20u);
  ASSERT_EQ(in_cycles.size(), 0x10u);
  // Each read sees the elements before it already charged, but not the instruction's own 4 cycles,
  // which are added when the execution ends.
  for (uint32_t k = 0; k < 0x10; ++k) EXPECT_EQ(in_cycles[k], 4 * k) << k;  // the cycles before it
  Resumed r = run_to_completion(4 * 0x10, CODE + 2);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x200u);
  // The remaining 240 words take 15 slices, and the last of them stops on the budget with a count
  // of 0. A 16th slice finds nothing left and completes the instruction.
  EXPECT_EQ(r.slices, 0x100u / 0x10);
  ASSERT_EQ(in_cycles.size(), 0x100u);
  for (uint32_t k = 0; k < 0x100; ++k) {
    EXPECT_EQ(*ram(ES_BASE + 2 * k) | (*ram(ES_BASE + 2 * k + 1) << 8), 0x1000 + k) << k;
  }
}

TEST_F(StringOps, RepOutsWithTheLargestCountReturnsAtTheBudget) {
  // ECX = 0xFFFFFFFF: each slice ends at its budget; the source moves on
  // from where the previous slice stopped.
  load({0xF3, 0x6F}, false);  // REP OUTSD, 32-bit addressing
  // 200 hex dwords cover the 300 elements that three slices of 400 cycles send, and each value
  // names its own index.
  for (uint32_t i = 0; i < 0x200; ++i) poke32(0x4000 + 4 * i, 0xA0000000 + i);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_ECX] = 0xFFFFFFFF;
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t slice = 1; slice <= 3; ++slice) {
    run(400);
    EXPECT_EQ(cpu.eip, CODE);
    // 100 elements plus the charge for the execution make 404, however large the count still is.
    EXPECT_LT(cpu_slice_cycles, 400u + 8);
    while (expected.size() < outs.size()) expected.push_back({0xA0000000 + static_cast<uint32_t>(expected.size()), 4});
    EXPECT_EQ(outs, expected);
    EXPECT_EQ(outs.size(), 100 * slice) << slice;
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0xFFFFFFFF - outs.size());
    EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000 + 4 * outs.size());
  }

  // A count that completes ends as one uninterrupted run does.
  outs.clear();
  load({0xF3, 0x6F}, false);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_ECX] = 40;
  Resumed r = run_to_completion(13, CODE + 2);
  EXPECT_EQ(r.cycles, 4 * 40 + 4 * r.slices);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x4000u + 4 * 40);
  ASSERT_EQ(outs.size(), 40u);
  for (uint32_t k = 0; k < 40; ++k) EXPECT_EQ(outs[k].first, 0xA0000000 + k) << k;
}

TEST_F(StringOps, RepOutsSendsEveryElementThroughTheSourceSegment) {
  // The override comes before the REP byte and the operand-size prefix after it; both must take
  // effect for dwords to be read through ES.
  load({0x26, 0xF3, 0x66, 0x6F}, true);  // ES: REP OUTSD
  cpu.seg_base[CPU_SEG_ES] = ES_BASE;
  poke(ES_BASE + 0x10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  cpu.gpr[CPU_REG_ESI] = 0x10;
  cpu.gpr[CPU_REG_ECX] = 3;
  // Three elements and the instruction's own charge come to 3 * 4 + 4 = 16, so it completes within
  // the slice and no NOP follows.
  run(16);
  EXPECT_EQ(outs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x04030201, 4}, {0x08070605, 4}, {0x0C0B0A09, 4}}));
  EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x1Cu);
  EXPECT_EQ(cpu.eip, CODE + 4);
  EXPECT_EQ(cpu_slice_cycles, 16u);
}

// --- Interrupts, length, the bus --------------------------------------------

TEST_F(StringOps, InterruptAfterAStoppedRepReturnsToItsFirstPrefix) {
  load({0x26, 0xF3, 0xA4}, false);
  cpu.gpr[CPU_REG_ESI] = 0x4000;
  cpu.gpr[CPU_REG_EDI] = 0x5000;
  cpu.gpr[CPU_REG_ECX] = 100;
  cpu.flag_if = 1;
  // Raised before the run, yet taken only after the REP has spent its budget of 40 on ten
  // elements, hence the 90 left.
  raise_irq(0x50);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  // The return address is the ES prefix at CODE, not the REP byte after it. Resuming one byte
  // later would drop the override and read the rest through DS.
  EXPECT_EQ(deliveries[0], (Delivery{0x50, 0, false, CODE, 0}));
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 90u);
}

TEST_F(StringOps, RepInstructionsLongerThanFifteenBytesRaiseGeneralProtection) {
  struct Case {
    uint32_t before;  // segment prefixes before the REP byte
    uint32_t after;   // and after it
    bool faults;
  };
  // Length is before + after + 2, counting the REP byte and the opcode. Thirteen prefixes make 15
  // bytes, the limit; fourteen make 16 and fault, wherever they stand relative to the REP byte.
  const Case cases[] = {{0, 13, false}, {13, 0, false}, {6, 7, false}, {0, 14, true}, {14, 0, true}, {7, 7, true}};
  for (const Case& c : cases) {
    // 3E selects DS, which MOVSB uses anyway, so the prefixes add length without changing the
    // result.
    Bytes code(c.before, 0x3E);
    code.push_back(0xF3);
    code.insert(code.end(), c.after, 0x3E);
    code.push_back(0xA4);
    deliveries.clear();
    load(code, false);
    fill(0x4000, 8, 1);
    std::memset(ram(0x5000), 0, 8);
    cpu.gpr[CPU_REG_ESI] = 0x4000;
    cpu.gpr[CPU_REG_EDI] = 0x5000;
    cpu.gpr[CPU_REG_ECX] = 8;
    if (c.faults) {
      run(8);
      ASSERT_EQ(deliveries.size(), 1u) << c.before << "+" << c.after;
      EXPECT_EQ(deliveries[0], (Delivery{13, 0, true, CODE, 0}));
      // The fault must come before any element is moved, so both the count and the destination are
      // unchanged.
      EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 8u);
      EXPECT_EQ(peek32(0x5000), 0u);
    } else {
      // Small slices: the instruction is decoded again at every resumption.
      Resumed r = run_to_completion(8, CODE + 15);
      EXPECT_EQ(r.cycles, 4 * 8 + 4 * r.slices) << c.before << "+" << c.after;
      // At a budget of 8 only two of the eight elements fit in a slice, so the length check is
      // passed again on each resumption.
      EXPECT_GT(r.slices, 1u);
      EXPECT_TRUE(deliveries.empty()) << c.before << "+" << c.after;
      EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);
      EXPECT_EQ(std::memcmp(ram(0x5000), ram(0x4000), 8), 0);
    }
  }
}

TEST_F(StringOps, EveryElementReachesTheBusOnItsOwn) {
  load({0xF3, 0x66, 0xAB}, false);  // REP STOSW into the device page
  cpu.gpr[CPU_REG_EAX] = 0xBEEF;
  cpu.gpr[CPU_REG_EDI] = guest::DEVICE_BASE;
  cpu.gpr[CPU_REG_ECX] = 3;
  log_bus = true;
  run(100);
  log_bus = false;
  std::vector<BusAccess> device;
  for (const BusAccess& a : bus_log) {
    // Keeps only accesses to the device range; the log covers the whole run and may hold others.
    if (a.address >= guest::DEVICE_BASE) device.push_back(a);
  }
  // Three separate 2-byte writes at ascending addresses are expected. A block fill that merged
  // them would store the same bytes but give a device one access of the wrong size.
  EXPECT_EQ(device, (std::vector<BusAccess>{{true, guest::DEVICE_BASE, 2, 0xBEEF},
                                            {true, guest::DEVICE_BASE + 2, 2, 0xBEEF},
                                            {true, guest::DEVICE_BASE + 4, 2, 0xBEEF}}));
}

// --- Paging: elements across pages and faults mid-string --------------------

constexpr uint32_t PAGE_A = 0x40000;     // present, identity
constexpr uint32_t PAGE_B = 0x41000;     // linear; missing at first
// Differs from PAGE_B, so code that translates only an element's first byte and reads on
// physically ends up at 41000 instead of 80000.
constexpr uint32_t FRAME_B = 0x80000;    // where PAGE_B is then mapped
constexpr uint32_t PAGED_DEST = 0x60000;

TEST_F(StringOps, ElementsStraddlingPagesAreSplitAcrossTheirFrames) {
  load({0xF3, 0xA5}, false);  // REP MOVSD
  paging_on();
  map_page(PAGE_B, FRAME_B);
  fill(PAGE_A + 0xFF8, 8, 0x31);
  fill(FRAME_B, 8, 0x51);
  // The elements start at FFA, FFE and 1002 within the two pages: one wholly in the first, one
  // split two bytes and two, one wholly in the second.
  cpu.gpr[CPU_REG_ESI] = PAGE_A + 0xFFA;  // the second element straddles
  cpu.gpr[CPU_REG_EDI] = PAGED_DEST;
  cpu.gpr[CPU_REG_ECX] = 3;
  run(100);
  EXPECT_TRUE(deliveries.empty());
  // Of the 12 bytes, 6 come from the end of PAGE_A and 6 from the start of FRAME_B.
  Bytes expected(ram(PAGE_A + 0xFFA), ram(PAGE_A + 0x1000));
  expected.insert(expected.end(), ram(FRAME_B), ram(FRAME_B) + 6);
  EXPECT_EQ(Bytes(ram(PAGED_DEST), ram(PAGED_DEST) + 12), expected);
}

// The byte at a linear address of the paged set-up, PAGE_B mapped.
uint8_t linear_byte(uint32_t linear) {
  // Valid only up to the end of the page at PAGE_B. PAGED_DEST lies above it and would be
  // translated wrongly, so it is read through ram directly.
  return linear >= PAGE_B ? *GuestMachine::ram(FRAME_B + linear - PAGE_B) : *GuestMachine::ram(linear);
}

TEST_F(StringOps, PageFaultMidStringRestartsWhereTheRegistersSay) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t size;
    uint32_t esi, edi, ecx;
    uint32_t error_code;
    // Registers and port accesses at the fault.
    uint32_t fault_esi, fault_edi, fault_ecx;
    uint32_t port_accesses;
  };
  const uint32_t A = PAGE_A;
  const Case cases[] = {
      // Move kind: the elements before the faulting one are done.
      {"REP MOVSB, source", {0xF3, 0xA4}, 1, A + 0xFFE, PAGED_DEST, 5, 0, PAGE_B, PAGED_DEST + 2, 3, 0},
      {"REP STOSD, straddling destination", {0xF3, 0xAB}, 4, 0, A + 0xFFA, 4, 2, 0, A + 0xFFE, 3, 0},
      // Port kind: likewise, and the faulting element makes no port access.
      {"REP INSB, destination", {0xF3, 0x6C}, 1, 0, A + 0xFFE, 6, 2, 0, PAGE_B, 4, 2},
      {"REP INSW, straddling destination", {0xF3, 0x66, 0x6D}, 2, 0, A + 0xFFD, 3, 2, 0, A + 0xFFF, 2, 1},
      {"REP OUTSB, source", {0xF3, 0x6E}, 1, A + 0xFFD, 0, 5, 0, PAGE_B, 0, 2, 3},
      // Compare kind: restarts from the execution's first element.
      {"REPE CMPSB, source", {0xF3, 0xA6}, 1, A + 0xFFE, PAGED_DEST, 5, 0, A + 0xFFE, PAGED_DEST, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliveries.clear();
    outs.clear();
    in_cycles.clear();
    in_base = 0x40;
    load(c.code, false);
    paging_on();
    // Mapped but not present, so the first access at or above 41000 faults.
    map_page(PAGE_B, FRAME_B, false);
    fill(A + 0xFF0, 0x10, 0x21);
    fill(FRAME_B, 0x10, 0x91);
    std::memset(ram(PAGED_DEST), 0, 0x20);
    // The compare's destination equals its source.
    for (uint32_t i = 0; i < 5; ++i) *ram(PAGED_DEST + i) = linear_byte(A + 0xFFE + i);
    const Bytes dest_before(ram(PAGED_DEST), ram(PAGED_DEST) + 0x20);
    cpu.gpr[CPU_REG_EAX] = 0xA1B2C3D4;
    cpu.gpr[CPU_REG_ESI] = c.esi;
    cpu.gpr[CPU_REG_EDI] = c.edi;
    cpu.gpr[CPU_REG_ECX] = c.ecx;

    run(1000);
    ASSERT_EQ(deliveries.size(), 1u);
    // The error code is 0 for a read and 2 for a write to the missing page. The address is 41000
    // in every case, even where the element starts below it.
    EXPECT_EQ(deliveries[0], (Delivery{14, c.error_code, true, CODE, PAGE_B}));
    EXPECT_EQ(cpu.gpr[CPU_REG_ESI], c.fault_esi);
    EXPECT_EQ(cpu.gpr[CPU_REG_EDI], c.fault_edi);
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], c.fault_ecx);
    // Each case uses at most one port direction. For INS this shows the destination is checked
    // before the port is read; otherwise the value read would be lost or the device read twice.
    EXPECT_EQ(in_cycles.size() + outs.size(), c.port_accesses);

    // The handler maps the page and returns to the instruction.
    map_page(PAGE_B, FRAME_B);
    deliveries.clear();
    run(1000);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_NE(cpu.eip, CODE);
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0u);

    // Each element reached memory or the port once, in order.
    const uint32_t bytes = c.ecx * c.size;
    switch (c.code.back()) {
      case 0xA4:
        for (uint32_t i = 0; i < bytes; ++i) EXPECT_EQ(*ram(PAGED_DEST + i), linear_byte(c.esi + i)) << i;
        break;
      case 0xAB:
        for (uint32_t i = 0; i < bytes; ++i) {
          // EAX is stored low byte first, so the bytes repeat as D4 C3 B2 A1, including across the
          // page boundary.
          EXPECT_EQ(linear_byte(c.edi + i), static_cast<uint8_t>(0xA1B2C3D4 >> (8 * (i % 4)))) << i;
        }
        break;
      case 0x6C:
      case 0x6D:
        // One read per element over both runs together: the element that faulted was read only
        // after the page was mapped.
        EXPECT_EQ(in_cycles.size(), c.ecx);
        for (uint32_t i = 0; i < bytes; ++i) {
          // The k-th read returned 40 + k, which fits in one byte, so the second byte of each INSW
          // word is 0.
          uint8_t value = i % c.size == 0 ? static_cast<uint8_t>(0x40 + i / c.size) : 0;
          EXPECT_EQ(linear_byte(c.edi + i), value) << i;
        }
        break;
      case 0x6E:
        ASSERT_EQ(outs.size(), bytes);
        for (uint32_t i = 0; i < bytes; ++i) EXPECT_EQ(outs[i].first, linear_byte(c.esi + i)) << i;
        break;
      default:
        // The remaining case is REPE CMPSB: its last comparison was equal, and a compare must not
        // write to its destination.
        EXPECT_EQ(zf(), ZF);
        EXPECT_EQ(Bytes(ram(PAGED_DEST), ram(PAGED_DEST) + 0x20), dest_before);
        break;
    }
  }
}

}  // namespace
}  // namespace string_test
