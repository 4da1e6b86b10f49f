/*
 * Runs table cases of single instructions on the differential harness and checks the end state.
 * For one case on one core, run_case rebuilds low memory, starts the CPU in the wanted mode, pokes
 * the code, sets the starting registers, runs, and compares registers, defined flags and the first
 * exception with the table. The system modes keep their descriptor tables in the same low memory,
 * so it has to be cleared before start_protected writes them.
 */
#include "tests/recompiler/support/instruction_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace table {

namespace {

constexpr uint8_t HLT = 0xF4;
constexpr uint32_t VECTORS = 32;
constexpr uint32_t CLEARED = 0x20000;
// CF, PF, AF, ZF, SF and OF together: 1 + 4 + 0x10 + 0x40 + 0x80 + 0x800.
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;
constexpr uint32_t IDT_GATE = 0x8E;
constexpr uint32_t FLAGS_4K_32 = 0xC;
constexpr uint32_t IOPL3 = 3;

// The GDT, the LDT, the IDT and the task segment of the system modes.
void system_tables(Differential& m) {
  struct Row {
    uint32_t selector, base, limit, access, flags;
  };
  const Row rows[] = {
      {CODE0, 0, 0xFFFFF, 0x9A, FLAGS_4K_32},       {DATA0, 0, 0xFFFFF, 0x92, FLAGS_4K_32},
      {CODE3, 0, 0xFFFFF, 0xFA, FLAGS_4K_32},       {DATA3, 0, 0xFFFFF, 0xF2, FLAGS_4K_32},
      {TSS386, TSS, TSS_LIMIT, 0x89, 0},            {LDT_DESC, LDT, 0x0F, 0x82, 0},
      {TSS286, TSS, 0x2B, 0x81, 0},                 {DATA_RO, 0, 0xFFFFF, 0x90, FLAGS_4K_32},
      {CODE_XO, 0, 0xFFFFF, 0x98, FLAGS_4K_32},     {CODE_CONF, 0, 0xFFFFF, 0x9E, FLAGS_4K_32},
      {TSS386_BUSY, TSS, TSS_LIMIT, 0x8B, 0},       {DATA3_SMALL, 0x10000, SMALL_LIMIT, 0xF2, 0},
  };
  // The low three bits of a selector are the table bit and the RPL, so they are masked off to get
  // a byte offset: CODE3 is 0x1B and its descriptor goes to GDT + 0x18.
  for (const Row& r : rows) m.descriptor(GDT + (r.selector & ~7u), r.base, r.limit, r.access, r.flags);
  m.gate(GDT + GATE386, CODE0, HANDLER, 0x8C, 2);
  m.gate(GDT + GATE286, CODE0, HANDLER, 0x84, 2);
  m.gate(GDT + TRAP386, CODE0, HANDLER, 0x8F);
  m.gate(GDT + TASK_GATE, TSS386, 0, 0x85);
  m.descriptor(LDT + (LDT_DATA & ~7u), 0x20000, LDT_DATA_LIMIT, 0x92, 0);
  m.descriptor(LDT + (LDT_CODE & ~7u), 0, 0xFFFF, 0x9A, 0);
  for (uint32_t v = 0; v < VECTORS; ++v) m.gate(IDT + 8 * v, CODE0, HANDLER, IDT_GATE);
  // ESP0 and SS0, which the CPU loads when a gate takes it from ring 3 to ring 0, as exceptions in
  // PROT3 and V86 do.
  m.poke32(TSS + 4, RING0_STACK);
  m.poke32(TSS + 8, DATA0);
  m.poke32(TSS + 0x64, (TSS_LIMIT + 1) << 16);  // no I/O bitmap
}

void start_protected(Differential& m, uint32_t cpl) {
  m.start_flat32(CODE);
  system_tables(m);
  RecompilerState& s = rec_state;
  s.gdtr_base = GDT;
  s.gdtr_limit = GDT_LIMIT;
  s.idtr_base = IDT;
  s.idtr_limit = VECTORS * 8 - 1;
  s.ldtr = LDT_DESC;
  s.tr = TSS386;
  std::fill(std::begin(s.cr), std::end(s.cr), 0);
  s.cr[0] = 1;
  if (cpl == 3) {
    // Only the selectors and the CPL change for ring 3; the segment bases and limits stay as
    // start_flat32 left them.
    for (uint32_t seg = REC_SEG_ES; seg <= REC_SEG_GS; ++seg) s.selectors[seg] = seg == REC_SEG_CS ? CODE3 : DATA3;
    s.cpl = 3;
  }
}

// Real-mode segments at 0 under V86 mode.
void start_v86(Differential& m) {
  start_protected(m, 0);
  m.start_real(0, CODE);
  RecompilerState& s = rec_state;
  // PE goes back on after start_real, in the mode bits and in CR0 alike, since V86 is a submode of
  // protected mode.
  s.mode |= REC_MODE_PE;
  s.cr[0] |= 1;
  s.v86 = 1;
  s.cpl = 3;
  s.iopl = IOPL3;
}

void run_case(Differential& machine, Mode mode, const Case& c) {
  std::memset(machine.ram(0), 0, CLEARED);
  // A real-mode vector is offset then segment, so the dword 0x2000 means 0000:2000.
  for (uint32_t v = 0; v < VECTORS; ++v) machine.poke32(v * 4, HANDLER);
  machine.poke(HANDLER, {HLT});
  machine.poke(DATA, std::vector<uint8_t>(std::begin(DATA_PATTERN), std::end(DATA_PATTERN)));
  switch (mode) {
    case Mode::REAL16: machine.start_real(0, CODE); break;
    case Mode::FLAT32: machine.start_flat32(CODE); break;
    case Mode::PROT0: start_protected(machine, 0); break;
    case Mode::PROT3: start_protected(machine, 3); break;
    case Mode::V86: start_v86(machine); break;
  }
  std::vector<uint8_t> code = c.code;
  code.push_back(HLT);
  machine.poke(CODE, code);
  for (auto [slot, value] : c.before) {
    if (slot == FL) rec_state.flag_image = (value & ARITHMETIC_FLAGS) | REC_HOST_FLAG_BITS;
    else rec_state.regs[slot] = value;
  }
  // Flags the case lists as undefined drop out of both comparisons, that between the cores and
  // that with the table.
  uint32_t defined = ARITHMETIC_FLAGS & ~c.undefined;
  machine.flags_compared = defined;
  machine.deliveries.clear();
  if (c.companion_only) machine.run_recompiler_only();
  else machine.run_both(c.name);
  const CoreEnd& end = machine.recompiler_end;
  for (auto [slot, value] : c.after) {
    if (slot == FL) {
      EXPECT_EQ(machine.word(end, CPU_RECORD_FLAGS) & defined, value & defined) << "flags";
    } else {
      EXPECT_EQ(machine.reg(end, slot), value) << "register " << slot;
    }
  }
  if (c.vector == NO_VECTOR) {
    EXPECT_TRUE(machine.deliveries.empty());
  } else {
    // A failed ASSERT returns from run_case, so deliveries[0] is not read from an empty list.
    ASSERT_FALSE(machine.deliveries.empty());
    EXPECT_EQ(machine.deliveries[0].vector, static_cast<uint32_t>(c.vector));
    EXPECT_EQ(machine.deliveries[0].eip, CODE + c.fault_at);
  }
}

}  // namespace

void run_cases(Differential& machine, Mode mode, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const RecTestKnobs& core : RECOMPILER_CORES) {
      SCOPED_TRACE(std::string(c.name) + (core.interpret_only ? ", companion" : ", translated"));
      machine.knobs = core;
      run_case(machine, mode, c);
    }
  }
}

}  // namespace table
