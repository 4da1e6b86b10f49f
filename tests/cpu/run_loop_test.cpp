// The run loop: reset, budget, HLT, interrupt checks, jumps, a guest
// program of MOV forms, and the instructions it runs in line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/interp.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "tests/cpu/support/guest_machine.h"

namespace run_loop_test {
namespace {

constexpr uint32_t CODE = 0x1000;

using RunLoop = GuestMachine;

TEST_F(RunLoop, ResetStartsInRealModeAtTheResetVector) {
  std::vector<uint8_t> image = guest_program("reset_rom");
  ASSERT_EQ(image.size(), guest::ROM_SIZE);
  std::memcpy(rom(0), image.data(), image.size());
  cpu.gpr[CPU_REG_EAX] = 0x12345678;
  cpu.seg_limit[CPU_SEG_DS] = 0xFFFF;
  cpu_interp_reset(0);

  EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0xFFFFu);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0xFFFF0u);
  EXPECT_EQ(cpu.eip, 0u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0u);
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_DS], 0u);
  EXPECT_EQ(cpu.saved_mode, 0xFFFF1200u);
  EXPECT_EQ(cpu.eip_mask, 0xFFFFu);
  EXPECT_EQ(cpu_get_eflags(), 0x0002u);

  // Limits of 0 are never consulted without paging.
  run_instructions(10);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFFFF, 0x55AAu);
  EXPECT_EQ(cpu.gpr[CPU_REG_EBX] & 0xFF, 0x77u);
  EXPECT_EQ(peek32(0x100) & 0xFFFF, 0x55AAu);
  EXPECT_EQ(cpu.eip, 8u);  // on the HLT
  EXPECT_EQ(cpu.halt_adjust, 1u);
  EXPECT_EQ(cpu.code_phys, 0xFFFF8u);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(RunLoop, SliceEndsAtTheFirstBoundaryAtOrAboveTheBudget) {
  struct Case {
    uint32_t budget;
    uint32_t cycles;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 8}, {40, 40}};
  for (const Case& c : cases) {
    std::memset(ram(CODE), 0x90, 64);  // NOP
    flat32(CODE);
    run(c.budget);
    EXPECT_EQ(cpu_slice_cycles, c.cycles) << "budget " << c.budget;
    EXPECT_EQ(cpu.eip, CODE + c.cycles / 4) << "budget " << c.budget;
  }
}

TEST_F(RunLoop, BudgetLoweredByAnInstructionEndsTheSliceAfterIt) {
  // NOP; NOP; MOV [DEVICE], AL; NOP...
  std::memset(ram(CODE), 0x90, 64);
  poke(CODE + 2, {0xA2, 0x00, 0x00, 0x50, 0x00});
  device_write = [](uint32_t, uint32_t) { cpu_slice_budget = cpu_slice_cycles; };
  flat32(CODE);
  run(400);
  EXPECT_EQ(cpu_slice_cycles, 12u);
  EXPECT_EQ(cpu.eip, CODE + 7);
}

TEST_F(RunLoop, HltRepeatsUntilAnInterruptThatReturnsAfterIt) {
  poke(CODE, {0x90, 0xF4, 0x90});  // NOP; HLT; NOP
  flat32(CODE);
  run(40);
  EXPECT_EQ(cpu_slice_cycles, 40u);
  EXPECT_EQ(cpu.eip, CODE + 1);
  EXPECT_EQ(cpu.halt_adjust, 1u);

  cpu.flag_if = 1;
  raise_irq(0x40);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{0x40, 0, false, CODE + 2, 0}));
  EXPECT_EQ(cpu.halt_adjust, 0u);
}

TEST_F(RunLoop, HltWithInterruptsDisabledStaysHalted) {
  poke(CODE, {0xF4});
  flat32(CODE);
  raise_irq(0x40);
  run(400);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.eip, CODE);
  EXPECT_EQ(cpu.halt_adjust, 1u);
}

TEST_F(RunLoop, RequestAtSliceEntryIsTakenAfterTheFirstInstruction) {
  std::memset(ram(CODE), 0x90, 64);
  flat32(CODE);
  cpu.flag_if = 1;
  raise_irq(0x41);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 1);
}

TEST_F(RunLoop, RequestRaisedInsideASliceWaitsForTheNextSlice) {
  std::memset(ram(CODE), 0x90, 64);
  poke(CODE, {0xA2, 0x00, 0x00, 0x50, 0x00});  // MOV [DEVICE], AL
  device_write = [](uint32_t, uint32_t) { raise_irq(0x42); };
  flat32(CODE);
  cpu.flag_if = 1;
  run(40);
  EXPECT_TRUE(deliveries.empty());
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 5 + 9 + 1);  // after the next slice's first NOP
}

TEST_F(RunLoop, RequestedCheckTakesTheInterruptAfterTheCurrentInstruction) {
  std::memset(ram(CODE), 0x90, 64);
  poke(CODE + 1, {0xA2, 0x00, 0x00, 0x50, 0x00});  // NOP; MOV [DEVICE], AL
  device_write = [](uint32_t, uint32_t) {
    pending_irq = 0x43;
    cpu_interp_request_irq_check();
  };
  flat32(CODE);
  cpu.flag_if = 1;
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 6);
}

TEST_F(RunLoop, StiDefersTheCheckPastTheFollowingInstruction) {
  poke(CODE, {0xFB, 0x90, 0x90, 0x90});  // STI; NOP; NOP
  flat32(CODE);
  raise_irq(0x44);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 2);
}

TEST_F(RunLoop, CheckWithInterruptsDisabledIsConsumed) {
  poke(CODE, {0x90, 0xFB, 0x90, 0x90, 0x90});  // NOP; STI; NOP...
  flat32(CODE);
  raise_irq(0x45);
  run(4);
  // The check after the first NOP found IF clear and is gone; STI re-arms it.
  EXPECT_TRUE(deliveries.empty());
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 3);
}

TEST_F(RunLoop, StiEndingASliceKeepsTheCheckForTheNextSlice) {
  poke(CODE, {0x90, 0xFB, 0xF4});  // NOP; STI; HLT
  flat32(CODE);
  raise_irq(0x46);
  run(8);  // the check after the NOP finds IF clear; the slice ends on STI
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.eip, CODE + 2);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 3);  // after the HLT
}

TEST_F(RunLoop, InterruptAtAPrefixedHltReturnsAfterTheWholeInstruction) {
  const std::vector<uint8_t> cases[] = {{0xF4}, {0x66, 0xF4}, {0x2E, 0x66, 0xF4}};
  for (const std::vector<uint8_t>& code : cases) {
    poke(CODE, code);
    flat32(CODE);
    deliveries.clear();
    run(40);
    EXPECT_EQ(cpu.eip, CODE) << code.size();  // halted on its first prefix
    cpu.flag_if = 1;
    raise_irq(0x47);
    run(40);
    ASSERT_EQ(deliveries.size(), 1u) << code.size();
    EXPECT_EQ(deliveries[0].eip, CODE + code.size());
  }
}

TEST_F(RunLoop, JumpToItsOwnOpcodeBehindPrefixesLandsThere) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
  };
  const Case cases[] = {
      {"CS: JMP rel8", {0x2E, 0xEB, 0xFE}},
      {"CS: DS: JMP rel32", {0x2E, 0x3E, 0xE9, 0xFB, 0xFF, 0xFF, 0xFF}},
      {"CS: JE rel32", {0x2E, 0x0F, 0x84, 0xFA, 0xFF, 0xFF, 0xFF}},
      {"CS: LOOP", {0x2E, 0xE2, 0xFE}},
  };
  for (const Case& c : cases) {
    poke(CODE, c.code);
    flat32(CODE);
    cpu.gpr[CPU_REG_ECX] = 2;
    cpu_set_eflags(CPU_FLAG_ZF | CPU_FLAG_ALWAYS_ONE);
    run_instructions(1);
    uint32_t prefixes = c.code[1] == 0x3E ? 2 : 1;
    EXPECT_EQ(cpu.eip, CODE + prefixes) << c.name;
  }
}

TEST_F(RunLoop, JumpToItselfRepeats) {
  poke(CODE, {0xEB, 0xFE});
  flat32(CODE);
  run(40);
  EXPECT_EQ(cpu.eip, CODE);
  EXPECT_EQ(cpu_slice_cycles, 40u);
}

TEST_F(RunLoop, RelativeJumpsAcrossPagesRefetch) {
  // JMP rel32 forward two pages, JMP rel8 back across the page start.
  poke(CODE, {0xE9, 0xFB, 0x1F, 0x00, 0x00});                 // to 0x3000
  poke(0x3000, {0xEB, 0xF0});                                  // to 0x2FF2
  poke(0x2FF2, {0xB8, 0x78, 0x56, 0x34, 0x12, 0xF4});          // MOV EAX; HLT
  flat32(CODE);
  run_instructions(4);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x12345678u);
  EXPECT_EQ(cpu.eip, 0x2FF7u);
  EXPECT_EQ(cpu.code_phys, 0x2FF7u);
}

// Near transfers to an absolute EIP travel as distances: within the code
// page, out of it, behind a prefix and onto their own opcode byte, the code
// position follows EIP (the MOV AL found at the target runs).
TEST_F(RunLoop, NearReturnsAndIndirectJumpsLandWhereEipSays) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;  // at CODE
    uint32_t eax;
    uint32_t return_address;  // pushed for a RET
    uint32_t target;
  };
  const Case cases[] = {
      {"JMP EAX, same page", {0xFF, 0xE0}, 0x1F00, 0, 0x1F00},
      {"JMP EAX, next page", {0xFF, 0xE0}, 0x2010, 0, 0x2010},
      {"JMP EAX, page below", {0xFF, 0xE0}, 0x0FF0, 0, 0x0FF0},
      {"DS: JMP EAX", {0x3E, 0xFF, 0xE0}, 0x1040, 0, 0x1040},
      {"DS: JMP EAX onto its opcode", {0x3E, 0xFF, 0xE0, 0xB0, 0x5A}, 0x1001, 0, 0x1001},
      {"RET", {0xC3}, 0, 0x1080, 0x1080},
      {"16-bit RET", {0x66, 0xC3}, 0, 0xABCD1234, 0x1234},
      {"RET 8", {0xC2, 0x08, 0x00}, 0, 0x1FF8, 0x1FF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(ram(0x0F00), 0x90, 0x1200);
    for (uint32_t at : {0x0FF0u, 0x1040u, 0x1080u, 0x1234u, 0x1F00u, 0x1FF8u, 0x2010u}) poke(at, {0xB0, 0xA5});
    poke(CODE, c.code);
    flat32(CODE);
    cpu.gpr[CPU_REG_EAX] = c.eax;
    cpu.gpr[CPU_REG_ESP] -= 4;
    poke32(cpu.gpr[CPU_REG_ESP], c.return_address);
    run_instructions(1);
    EXPECT_EQ(cpu.eip, c.target);
    run_instructions(1);
    if (c.target == 0x1001) {
      // FF E0 again: JMP EAX to itself.
      EXPECT_EQ(cpu.eip, 0x1001u);
    } else {
      EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0xA5u);
      EXPECT_EQ(cpu.eip, c.target + 2);
    }
  }
}

TEST_F(RunLoop, SixteenBitJumpWrapsWithinTheSegment) {
  // CS base 0x12340, IP 0xFFF0: EB 20 continues at IP 0x0012, linear 0x12352.
  poke(0x12340 + 0xFFF0, {0xEB, 0x20});
  poke(0x12352, {0xB0, 0x55});  // MOV AL, 0x55
  real_mode(0x1234, 0xFFF0);
  run_instructions(2);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0x55u);
  EXPECT_EQ(cpu.eip, 0x14u);
}

TEST_F(RunLoop, GuestProgramOfMoveForms) {
  std::vector<uint8_t> program = guest_program("flat_moves");
  poke(CODE, program);
  flat32(CODE);
  cpu.gpr[CPU_REG_EDI] = 0xFFFF0000;
  run_instructions(100);

  EXPECT_EQ(cpu.eip, CODE + program.size() - 1);  // on the HLT
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x11223333u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x11223344u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDX] & 0xFFFF, 0x5A5Au);
  EXPECT_EQ(cpu.gpr[CPU_REG_EBX], 0x2000u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x2244868Bu);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0xFFFF2008u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EBP], 0xCAFEBABEu);
  EXPECT_EQ(peek32(0x2000), 0x11223344u);
  EXPECT_EQ(peek32(0x2004), 0xBEEF005Au);
  EXPECT_EQ(peek32(0x2008), 0xCAFEBABEu);
  EXPECT_EQ(peek32(0x200C), 0x00335A5Au);
  EXPECT_TRUE(deliveries.empty());
}

// The loop keeps the code window and the budget in locals; what a device
// does from a port handler must still show at the following boundary.
class RunLoopPorts : public GuestMachine {
 protected:
  static constexpr uint32_t EVENT_PORT = 0x3F2;

  void TearDown() override {
    io_set_write_handler(0x02, nullptr);
    io_set_write_handler(EVENT_PORT, nullptr);
    pic_reset_state();
    sched_clear();
    sched_cycles_per_second = saved_cycles_per_second;
    GuestMachine::TearDown();
  }

  int32_t saved_cycles_per_second = sched_cycles_per_second;
};

TEST_F(RunLoopPorts, MaskWriteThatReleasesAPendingRequestIsServedAtTheNextBoundary) {
  // The master controller with vectors from 0x40, every line masked, line 3
  // requested; its slice-entry check has passed.
  pic_reset_state();
  pic_write_master_command(0x00, 0x11, 1);
  for (uint32_t icw : {0x40u, 0x80u, 0x1Du, 0xFFu}) pic_write_master_data(0x02, icw, 1);
  pic_raise_irq(3);
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  io_set_write_handler(0x02, pic_write_master_data);
  cpu_irq_service = pic_service;
  // MOV AL, F7; OUT 02, AL; NOP...
  std::memset(ram(CODE), 0x90, 64);
  poke(CODE, {0xB0, 0xF7, 0xE6, 0x02});
  flat32(CODE);
  cpu.flag_if = 1;
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 0x43u);
  EXPECT_EQ(deliveries[0].eip, CODE + 4);
  EXPECT_EQ(cpu_slice_cycles, 8u);
}

TEST_F(RunLoopPorts, PortWriteThatArmsAnEarlierEventEndsTheSliceAtIt) {
  sched_cycles_per_second = 1000000;
  // The event falls due 40 cycles into the slice.
  io_set_write_handler(EVENT_PORT, [](uint32_t, uint32_t, uint32_t) { sched_arm(0, 40e-6, 0); });
  // NOP; OUT DX, AL; NOP...
  std::memset(ram(CODE), 0x90, 256);
  poke(CODE + 1, {0xEE});
  flat32(CODE);
  cpu.gpr[CPU_REG_EDX] = EVENT_PORT;
  run(400);
  EXPECT_EQ(cpu_slice_cycles, 40u);
  EXPECT_EQ(cpu.eip, CODE + 10);
}

TEST_F(RunLoop, CodeInUnmappedMemoryReadsAllOnes) {
  // FF FF is FF /7, which has no operation: #UD at the hole.
  flat32(guest::HOLE_BASE + 0x10);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{6, 0, false, guest::HOLE_BASE + 0x10, 0}));
}

// The commonest instructions run in line within a slice; one instruction a
// slice runs each through its handler. A program of them in all their forms
// ends in the same state either way: on plain RAM, on RAM behind its
// handlers and on a device page (where the handler must run them), under
// paging, into a page fault, and in 16-bit code.
// What a run leaves: the registers, the flags, EIP, windows of RAM, the bus
// accesses and device writes it logged, the deliveries.
struct RunOutcome {
  std::vector<uint32_t> gpr;
  uint32_t eflags;
  uint32_t eip;
  std::vector<std::vector<uint8_t>> memory;
  std::vector<BusAccess> bus;
  std::vector<std::pair<uint32_t, uint32_t>> device_writes;
  std::vector<Delivery> faults;
};

// The state now, with these RAM windows (first, end).
RunOutcome run_outcome(std::initializer_list<std::pair<uint32_t, uint32_t>> windows) {
  RunOutcome out{std::vector<uint32_t>(cpu.gpr, cpu.gpr + 8), cpu_get_eflags(), cpu.eip, {}, GuestMachine::bus_log,
                 {}, GuestMachine::deliveries};
  for (const auto& [first, end] : windows) out.memory.emplace_back(GuestMachine::ram(first), GuestMachine::ram(end));
  return out;
}

// Two outcomes that must not differ.
void expect_same(const RunOutcome& a, const RunOutcome& b) {
  EXPECT_EQ(a.eip, b.eip);
  EXPECT_EQ(a.gpr, b.gpr);
  EXPECT_EQ(a.eflags, b.eflags);
  for (size_t i = 0; i < a.memory.size(); ++i) EXPECT_TRUE(a.memory[i] == b.memory[i]) << "RAM window " << i;
  EXPECT_EQ(a.bus, b.bus);
  EXPECT_EQ(a.device_writes, b.device_writes);
  EXPECT_EQ(a.faults, b.faults);
}

class RunLoopInLine : public GuestMachine {
 protected:
  static constexpr uint32_t DATA = 0x8000;
  static constexpr uint32_t STACK16_TOP = 0x7000;
  static constexpr uint32_t INSTRUCTIONS = 20000;

  // A fresh machine, the program at CODE, the set-up, then the program in
  // one slice or one instruction a slice, up to its HLT or a delivery: low
  // memory and the stack.
  RunOutcome run_program(const std::vector<uint8_t>& program, const std::function<void()>& setup, bool stepped) {
    TearDown();
    SetUp();
    poke(CODE, program);
    setup();
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    device_write = [&writes](uint32_t address, uint32_t value) { writes.emplace_back(address, value); };
    if (stepped) {
      for (uint32_t i = 0; i < INSTRUCTIONS && !cpu.halt_adjust && deliveries.empty(); ++i) run_instructions(1);
    } else {
      run_instructions(INSTRUCTIONS);
    }
    device_write = nullptr;
    RunOutcome out = run_outcome({{0, 0x10000}, {guest::STACK_TOP - 0x100, guest::STACK_TOP}});
    out.device_writes = writes;
    log_bus = false;
    return out;
  }
};

TEST_F(RunLoopInLine, ProgramEndsInTheSameStateInOneSliceAsOneInstructionAtATime) {
  const std::vector<uint8_t> program32 = guest_program("in_line_ops32");
  const std::vector<uint8_t> program16 = guest_program("in_line_ops16");
  const uint32_t hlt32 = CODE + static_cast<uint32_t>(program32.size()) - 4;
  const uint32_t hlt16 = CODE + static_cast<uint32_t>(program16.size()) - 4;
  auto paged = [] {
    flat32(CODE);
    paging_on();
    map_page(guest::DEVICE_BASE, guest::DEVICE_BASE);
  };
  auto real16 = [] {
    real_mode(0, CODE);
    cpu.gpr[CPU_REG_ESP] = STACK16_TOP;
  };
  struct Case {
    const char* name;
    const std::vector<uint8_t>& program;
    std::function<void()> setup;
    uint32_t end_eip;  // the HLT, or the store that faults
    bool faults;
  };
  const Case cases[] = {
      {"flat", program32, [] { flat32(CODE); }, hlt32, false},
      {"flat, RAM behind its handlers", program32, [] { flat32(CODE); log_bus = true; }, hlt32, false},
      {"paged", program32, paged, hlt32, false},
      {"paged, second data page not present", program32,
       [paged] {
         paged();
         map_page(DATA + 0x1000, DATA + 0x1000, false);
       },
       hlt32 - 6, true},
      {"16-bit", program16, real16, hlt16, false},
      {"16-bit, RAM behind its handlers", program16, [real16] { real16(); log_bus = true; }, hlt16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome in_line = run_program(c.program, c.setup, false);
    RunOutcome stepped = run_program(c.program, c.setup, true);
    EXPECT_EQ(stepped.eip, c.end_eip);
    EXPECT_EQ(stepped.faults.size(), c.faults ? 1u : 0u);
    expect_same(in_line, stepped);
  }
}

// Every instruction the run loop runs in line, in each of its memory forms,
// runs through its handler (as the first instruction of a slice) and in
// line (as the second, after a NOP), with DS and SS at different bases and
// a DS form and the SS forms of the address. Both must read and write the
// same segment, so the two outcomes are the same.
class RunLoopSegments : public GuestMachine {
 protected:
  static constexpr uint32_t DS_BASE = 0x20000;
  static constexpr uint32_t SS_BASE = 0x30000;
  static constexpr uint32_t WINDOW = 0x1000;
  static constexpr uint32_t STACK = 0x800;
  // Inside its page, so that the NOP before it shares the run range.
  static constexpr uint32_t FORM_AT = 0x1800;

  // The instruction at FORM_AT, entered there or at the NOP before it.
  static RunOutcome run_form(const std::vector<uint8_t>& form, bool size32, bool in_line) {
    const uint32_t start = in_line ? FORM_AT - 1 : FORM_AT;
    poke(FORM_AT - 1, {0x90});
    poke(FORM_AT, form);
    if (size32) {
      flat32(start);
    } else {
      real_mode(0, start);
      cpu.seg_selector[CPU_SEG_DS] = DS_BASE >> 4;
      cpu.seg_selector[CPU_SEG_SS] = SS_BASE >> 4;
    }
    cpu.seg_base[CPU_SEG_DS] = DS_BASE;
    cpu.seg_base[CPU_SEG_SS] = SS_BASE;
    const uint32_t gpr[8] = {0x81234567, 0x0000FF80, 0x7F00FF01, 0x100, STACK, 0x200, 0x10, 0x20};
    std::memcpy(cpu.gpr, gpr, sizeof gpr);
    cpu_set_eflags(cpu_get_eflags() | CPU_FLAG_CF);
    for (uint32_t i = 0; i < WINDOW; ++i) {
      *ram(DS_BASE + i) = static_cast<uint8_t>(i * 7 + 1);
      *ram(SS_BASE + i) = static_cast<uint8_t>(i * 13 + 5);
    }
    deliveries.clear();
    run_instructions(in_line ? 2 : 1);
    return run_outcome({{DS_BASE, DS_BASE + WINDOW}, {SS_BASE, SS_BASE + WINDOW}});
  }
};

TEST_F(RunLoopSegments, EveryInLineFormUsesTheSegmentItsHandlerUses) {
  // The operand forms: opcode bytes, then the immediate (0, 1, or 'w' for
  // the operand size) after the address.
  struct Op {
    std::vector<uint8_t> opcode;
    int immediate;  // bytes; -1 for the operand size
    uint8_t reg;    // the reg field
  };
  std::vector<Op> ops;
  for (uint8_t alu = 0; alu < 8; ++alu)
    for (uint8_t form = 0; form < 4; ++form) ops.push_back({{static_cast<uint8_t>(alu * 8 + form)}, 0, 2});
  for (uint8_t reg = 0; reg < 8; ++reg) {
    ops.push_back({{0x80}, 1, reg});
    ops.push_back({{0x81}, -1, reg});
    ops.push_back({{0x82}, 1, reg});
    ops.push_back({{0x83}, 1, reg});
  }
  for (uint8_t op : {0x84, 0x85, 0x88, 0x89, 0x8A, 0x8B, 0x8D}) ops.push_back({{op}, 0, 2});
  ops.push_back({{0xC6}, 1, 0});
  ops.push_back({{0xC7}, -1, 0});
  for (uint8_t op : {0xB6, 0xB7, 0xBE, 0xBF}) ops.push_back({{0x0F, op}, 0, 2});

  // The addresses, by code size: a DS form and two SS forms, each 0x10 on
  // from its registers.
  struct Address {
    bool size32;
    uint8_t modrm;  // mod and rm
    std::vector<uint8_t> rest;  // SIB and displacement
  };
  const Address addresses[] = {
      {true, 0x43, {0x10}},         // [ebx + 0x10]
      {true, 0x45, {0x10}},         // [ebp + 0x10]
      {true, 0x44, {0x24, 0x10}},   // [esp + 0x10]
      {false, 0x00, {}},            // [bx + si]
      {false, 0x43, {0x10}},        // [bp + di + 0x10]
      {false, 0x46, {0x10}},        // [bp + 0x10]
  };
  std::vector<std::pair<std::vector<uint8_t>, bool>> forms;
  for (const Address& address : addresses) {
    for (const Op& op : ops) {
      std::vector<uint8_t> form = op.opcode;
      form.push_back(static_cast<uint8_t>(address.modrm | op.reg << 3));
      form.insert(form.end(), address.rest.begin(), address.rest.end());
      int immediate = op.immediate < 0 ? (address.size32 ? 4 : 2) : op.immediate;
      for (int i = 0; i < immediate; ++i) form.push_back(static_cast<uint8_t>(0x81 + 0x22 * i));
      forms.emplace_back(form, address.size32);
    }
  }
  // The stack forms: SS alone.
  for (bool size32 : {true, false}) {
    std::vector<std::vector<uint8_t>> stack_forms = {{0x50}, {0x54}, {0x58}, {0x5C}, {0x6A, 0x85}, {0xC3}};
    stack_forms.push_back(size32 ? std::vector<uint8_t>{0x68, 1, 2, 3, 0x84} : std::vector<uint8_t>{0x68, 1, 0x84});
    stack_forms.push_back(size32 ? std::vector<uint8_t>{0xE8, 0x10, 0, 0, 0} : std::vector<uint8_t>{0xE8, 0x10, 0});
    for (const auto& form : stack_forms) forms.emplace_back(form, size32);
  }

  for (const auto& [form, size32] : forms) {
    std::string name = (size32 ? "32-bit" : "16-bit") + std::string(" form");
    for (uint8_t b : form) name += " " + std::to_string(b);
    SCOPED_TRACE(name);
    RunOutcome handler = run_form(form, size32, false);
    RunOutcome in_line = run_form(form, size32, true);
    EXPECT_TRUE(handler.faults.empty());
    expect_same(in_line, handler);
  }
}

}  // namespace
}  // namespace run_loop_test
