// Guest programs end translated as on the interpreter: the reset vector's
// ROM, the self-checking protected-mode tour (real mode, 16-bit and 32-bit protected mode,
// paging, V86 mode, gates, task switches, faults inside far transfers),
// the far-transfer faults, and the user-level move and operation programs,
// with blocks translated on the second arrival, on the first, and one
// instruction a block; programs that change their page tables without
// emptying the TLB, also beside an expand-down segment; a CALL whose in-line push lies under a window over
// RAM; and a ring-0 handler entered out of V86 mode, whose record either
// core saves alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/recompiler/entry.h"
#include "machine/cpu_facade.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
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

// The policies above, and the companion alone.
std::vector<std::pair<const char*, RecTestKnobs>> every_policy() {
  std::vector<std::pair<const char*, RecTestKnobs>> policies = {{"interpret-only", {.interpret_only = true}}};
  for (const auto& policy : POLICIES) policies.emplace_back(policy.name, policy.knobs);
  return policies;
}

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

// The ROM of the reset vector: a store and a halt in real mode.
TEST_F(TranslatedPrograms, TheResetRomEndsAsOnTheInterpreter) {
  for (const auto& policy : POLICIES) {
    SCOPED_TRACE(policy.name);
    SetUp();
    boot("reset_rom");
    knobs = policy.knobs;
    EXPECT_TRUE(run_both("reset_rom"));
    EXPECT_TRUE(interpreter_end.halted && recompiler_end.halted);
    EXPECT_EQ(peek32(0x100) & 0xFFFF, 0x55AAu);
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

// Programs at the edges of the machine end checked and as on the
// interpreter, interpreted by the companion and translated: tables, code
// and a task segment in the boot ROM over RAM (rom_tables); a stack in a
// window over RAM and POP SP at the top of a 64 KB stack (stack_edges);
// not-present and expand-down segments (segment_faults); stacks at their
// limits under paging, an expand-down one grown by its #SS handler, and
// LEAVE across stack and operand sizes (stack_limits); 500 divide errors
// and the edges of every division (divide_errors); the interrupt timing of
// the real-mode boot (real_mode_boot). The RAM beneath the
// ROM and the window is compared too: neither core reaches it there.
TEST_F(TranslatedPrograms, ProgramsAtTheMachinesEdgesEndAsOnTheInterpreter) {
  const struct {
    const char* name;
    bool window;
  } programs[] = {
      {"rom_tables", false},
      {"stack_edges", true},
      {"segment_faults", false},
      {"stack_limits", false},
      {"divide_errors", false},
      {"real_mode_boot", false},
  };
  for (const auto& program : programs) {
    for (const auto& [policy, policy_knobs] : every_policy()) {
      SCOPED_TRACE(std::string(program.name) + ", " + policy);
      SetUp();
      boot(program.name);
      if (program.window) {
        map_window();
        before_run = [](bool) { std::memset(window(0), 0, mini::WINDOW_SIZE); };
      }
      compared = {{0, 0x100000}};
      knobs = policy_knobs;
      EXPECT_TRUE(run_both(program.name));
      EXPECT_EQ(peek32(REPORT_CELL), PASS) << "the failing step: " << std::hex << peek32(REPORT_CELL);
      EXPECT_EQ(peek32(REPORT_COUNT), 1u);
    }
  }
}

// A program tells a 386 from a 486 by the #UD of the 486's instructions
// (opcodes_486): both cores see the same machine of each type.
TEST_F(TranslatedPrograms, The486OpcodesFollowTheCpuTypeOnBothCores) {
  struct Ends {
    uint32_t ud_count, swapped, cell, exchanged, zf, added;
  };
  const struct {
    const char* name;
    uint32_t type;
    Ends ends;
  } types[] = {
      {"a 386", 0, {4, 0x11223344, 5, 5, 0, 0x10}},
      {"a 486", CPU_TYPE_486, {0, 0x44332211, 0x17, 7, 0x40, 7}},
  };
  constexpr uint32_t VARS = 0x500;
  constexpr uint32_t ZF = 0x40;
  for (const auto& type : types) {
    for (const auto& [policy, policy_knobs] : every_policy()) {
      SCOPED_TRACE(std::string(type.name) + ", " + policy);
      SetUp();
      boot("opcodes_486", type.type);
      knobs = policy_knobs;
      EXPECT_TRUE(run_both("opcodes_486"));
      EXPECT_EQ(peek32(REPORT_CELL), PASS);
      EXPECT_EQ(peek32(VARS), type.ends.ud_count) << "#UD";
      EXPECT_EQ(peek32(VARS + 0x08), type.ends.swapped) << "BSWAP";
      EXPECT_EQ(peek32(VARS + 0x0C), type.ends.cell) << "CMPXCHG and XADD in memory";
      EXPECT_EQ(peek32(VARS + 0x10), type.ends.exchanged) << "CMPXCHG of registers";
      EXPECT_EQ(peek32(VARS + 0x14) & ZF, type.ends.zf) << "ZF of CMPXCHG";
      EXPECT_EQ(peek32(VARS + 0x18), type.ends.added) << "XADD";
    }
  }
}

// An interrupt out of V86 mode into a ring-0 handler that halts, after
// ring 3 came up to ring 0 through a gate (v86_interrupt): both cores stop
// in the handler with the CPL before that gate kept, and the record either
// saves there, loaded and saved by the other, is the same to the byte.
TEST_F(TranslatedPrograms, ARecordSavedInAHandlerOutOfV86IsTheSameUnderEitherCore) {
  constexpr uint32_t IN_THE_HANDLER = 0x03000000;  // IOPL 0, CPL 0, CPL 3 before the last far transfer
  for (const auto& [policy, policy_knobs] : every_policy()) {
    SCOPED_TRACE(policy);
    SetUp();
    boot("v86_interrupt");
    knobs = policy_knobs;
    EXPECT_TRUE(run_both("v86_interrupt"));
    EXPECT_EQ(peek32(REPORT_CELL), PASS) << "the failing step: " << std::hex << peek32(REPORT_CELL);
    EXPECT_EQ(word(interpreter_end, CPU_RECORD_PRIVILEGE), IN_THE_HANDLER);
    expect_ends_alike_across_cores("v86_interrupt");
  }
}

// The master interrupt controller on ports 0 and 2, asked by both cores.
constexpr uint32_t LINE = 3;
constexpr uint32_t VECTOR_BASE = 0x40;
void wire_controller() {
  io_set_write_handler(0x00, pic_write_master_command);
  io_set_write_handler(0x02, pic_write_master_data);
  rec_irq_service = pic_service;
  cpu_irq_service = pic_service;
}

// The controller as a run starts: initialised, every line masked or all
// but line 3, line 3 requested.
void start_controller(bool recompiler, bool line_unmasked) {
  pic_core_is_recompiler = recompiler;
  pic_reset_state();
  for (uint32_t icw : {0x11u, VECTOR_BASE, 0u, 1u}) {
    if (icw == 0x11u) pic_write_master_command(0x00, icw, 1);
    else pic_write_master_data(0x02, icw, 1);
  }
  if (line_unmasked) pic_write_master_data(0x02, 0xFF & ~(1u << LINE), 1);
  pic_raise_irq(LINE);
}

void stop_controller() {
  pic_core_is_recompiler = false;
  pic_reset_state();
}

// A pending interrupt that the controller's new mask releases is taken
// right behind the instruction that wrote the mask, on both cores, whatever
// wrote it: OUT, OUTSB, REP OUTSB (behind its last element), and a MOV into
// the FM TOWNS map's window of ports (the mask's port put there for the
// test). The handler finds neither INC run.
TEST_F(TranslatedPrograms, AnUnmaskedInterruptIsTakenBehindTheInstructionThatUnmaskedIt) {
  constexpr uint32_t HANDLER = 0x2000;
  constexpr uint32_t MASKS = 0x700;           // two bytes 0xF7: line 3 unmasked
  constexpr uint32_t WINDOW_PORT = 0xFF92;    // at 0xCFF92 in the window of ports
  const std::vector<uint8_t> STI_THEN = {0xFB};
  const std::vector<uint8_t> INC_INC_HLT = {0x43, 0x43, 0xF4};
  const struct {
    const char* writer;
    std::vector<uint8_t> code;
    bool towns_map;
  } cases[] = {
      {"OUT", {0xB0, 0xF7, 0xE6, 0x02}, false},                                       // mov al, 0xF7; out 0x02, al
      {"OUTSB", {0xBE, 0x00, 0x07, 0xBA, 0x02, 0x00, 0x6E}, false},                    // mov si; mov dx; outsb
      {"REP OUTSB", {0xBE, 0x00, 0x07, 0xBA, 0x02, 0x00, 0xB9, 0x02, 0x00, 0xF3, 0x6E}, false},  // mov cx, 2; rep outsb
      {"MOV to the window", {0xB8, 0xF0, 0xCF, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x92, 0x00, 0xF7}, true},  // es = 0xCFF0
  };
  for (const auto& c : cases) {
    for (const auto& [policy, policy_knobs] : every_policy()) {
    SCOPED_TRACE(std::string(c.writer) + ", " + policy);
    SetUp();
    if (c.towns_map) {
      map_towns();
      io_set_write_handler(WINDOW_PORT, pic_write_master_data);
    }
    std::vector<uint8_t> program = STI_THEN;
    program.insert(program.end(), c.code.begin(), c.code.end());
    program.insert(program.end(), INC_INC_HLT.begin(), INC_INC_HLT.end());
    poke(0x1000, program);
    poke(MASKS, {0xF7, 0xF7});
    poke(HANDLER, {0x89, 0x1E, 0x00, 0x06, 0xCF});  // mov [0x600], bx; iret
    poke32((VECTOR_BASE + LINE) * 4, HANDLER);
    poke(0x600, {0xEE, 0xEE});
    start_real(0, 0x1000);
    wire_controller();
    before_run = [](bool recompiler) { start_controller(recompiler, false); };
    knobs = policy_knobs;
    EXPECT_TRUE(run_both("unmask"));
    EXPECT_EQ(peek32(0x600) & 0xFFFF, 0u);
    EXPECT_EQ(reg(recompiler_end, REC_REG_EBX) & 0xFFFF, 2u);
    }
  }
  stop_controller();
}

// IRETD that sets IF does not re-arm the interrupt check, and a check
// asked for while IF is clear is spent at once (at the slice's start, after
// a CLI, or by an unmask), not kept for the IRETD: the requested line waits
// for the STI behind it on both cores. The far jump ends the first block
// with IF clear; the handler finds both INCs run.
TEST_F(TranslatedPrograms, IretdLeavesARequestedInterruptForTheNextSti) {
  constexpr uint32_t HANDLER = 0x2000;
  constexpr uint32_t CODE = 0x1000;
  const struct {
    const char* start;
    std::vector<uint8_t> head;
    bool interrupts_on;
    bool line_unmasked;
  } cases[] = {
      {"IF clear", {}, false, true},
      {"IF cleared by CLI", {0xFA}, true, true},
      {"unmasked with IF clear", {0xB0, 0xF7, 0xE6, 0x02}, false, false},  // mov al, 0xF7; out 0x02, al
  };
  for (const auto& c : cases) {
    uint32_t pushes = CODE + static_cast<uint32_t>(c.head.size()) + 5;
    uint32_t after = pushes + 17;
    std::vector<uint8_t> program = c.head;
    program.insert(program.end(), {
        0xEA, static_cast<uint8_t>(pushes), static_cast<uint8_t>(pushes >> 8), 0x00, 0x00,  // jmp 0000:pushes
        0x66, 0x68, 0x02, 0x02, 0x00, 0x00,                                               // push dword IF | 2
        0x66, 0x6A, 0x00,                                                                 // push dword 0
        0x66, 0x68, static_cast<uint8_t>(after), static_cast<uint8_t>(after >> 8), 0x00, 0x00,  // push dword after
        0x66, 0xCF,                                                                       // iretd
        0x43, 0x43, 0xFB, 0x90, 0xFA, 0xF4,  // after: inc bx; inc bx; sti; nop; cli; hlt
    });
    for (const auto& [policy, policy_knobs] : every_policy()) {
      SCOPED_TRACE(std::string(c.start) + ", " + policy);
      SetUp();
      poke(CODE, program);
      poke(HANDLER, {0x89, 0x1E, 0x00, 0x06, 0xCF});  // mov [0x600], bx; iret
      poke32((VECTOR_BASE + LINE) * 4, HANDLER);
      poke(0x600, {0xEE, 0xEE});
      start_real(0, CODE);
      if (c.interrupts_on) rec_state.run_flags |= REC_RUN_IF;
      wire_controller();
      before_run = [unmasked = c.line_unmasked](bool recompiler) { start_controller(recompiler, unmasked); };
      knobs = policy_knobs;
      EXPECT_TRUE(run_both("iretd"));
      EXPECT_EQ(peek32(0x600) & 0xFFFF, 2u);
    }
  }
  stop_controller();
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

// The interpreter walks the page tables afresh on every access; the
// recompiler's TLBs forget a page whose directory or table entry is
// written (the table's own page held in the TLB too), so a data read, a
// data write and a pop after such a write reach the new frame on both
// cores.
TEST_F(TranslatedPrograms, AWrittenTableEntryHoldsAtTheFollowingAccess) {
  const uint32_t code = 0x1000;
  const std::vector<uint8_t> program = {
      0x8B, 0x15, 0x00, 0x18, 0x30, 0x00,                          // mov edx, [0x301800]
      0xA1, 0x00, 0x00, 0x20, 0x00,                                // mov eax, [0x200000]
      0xC7, 0x05, 0x00, 0x18, 0x30, 0x00, 0x01, 0x00, 0x21, 0x00,  // 0x200000 -> 0x210000
      0x8B, 0x1D, 0x00, 0x00, 0x20, 0x00,                          // mov ebx, [0x200000]
      0xC7, 0x05, 0x04, 0x00, 0x20, 0x00, 0x33, 0x33, 0x33, 0x33,  // mov dword [0x200004], ...
      0x50,                                                        // push eax
      0xC7, 0x05, 0x80, 0x18, 0x30, 0x00, 0x01, 0x00, 0x23, 0x00,  // 0x220000 -> 0x230000
      0x59,                                                        // pop ecx
      0x53,                                                        // push ebx
      0xF4,                                                        // hlt
  };
  for (const auto& policy : POLICIES) {
    SCOPED_TRACE(policy.name);
    SetUp();
    poke(code, program);
    poke32(0x200000, 0x11111111);
    poke32(0x210000, 0x22222222);
    poke32(0x2307FC, 0x44444444);
    start_flat32(code, 0x220800);
    paging_on();
    compared = {{0, 0x10000}, {0x200000, 0x40000}, {0x300000, 0x3000}};
    knobs = policy.knobs;
    EXPECT_TRUE(run_both("table writes"));
    EXPECT_EQ(reg(recompiler_end, REC_REG_EBX), 0x22222222u);
    EXPECT_EQ(reg(recompiler_end, REC_REG_ECX), 0x44444444u);
    EXPECT_EQ(peek32(0x210004), 0x33333333u);
    EXPECT_EQ(peek32(0x2307FC), 0x22222222u);
  }
}

// While a segment register holds an expand-down segment the recompiler's
// TLBs keep no page, so a push after a plain write to the table entry of
// the stack's page (no INVLPG) reaches the new frame, as on the
// interpreter: an expand-down 32-bit stack, an expand-down 16-bit one, and
// an expand-up stack beside an expand-down DS.
TEST_F(TranslatedPrograms, AWrittenTableEntryHoldsForTheStackBesideAnExpandDownSegment) {
  const std::vector<uint8_t> program = {
      0x66, 0xB8, 0x00, 0x00,                                      // mov ax, (the selector)
      0x8E, 0x00,                                                  // mov (the register), ax
      0xBC, 0x00, 0x00, 0x00, 0x00,                                // mov esp, (the stack)
      0xB8, 0x11, 0x11, 0x11, 0x11,                                // mov eax, 0x11111111
      0x50,                                                        // push eax
      0xC7, 0x05, 0x00, 0x1A, 0x30, 0x00, 0x01, 0x00, 0x29, 0x00,  // 0x280000 -> 0x290000
      0x50,                                                        // push eax
      0x5B,                                                        // pop ebx
      0x59,                                                        // pop ecx
      0xF4,                                                        // hlt
  };
  // Beside the flat GDT: an expand-down 32-bit data segment over all above
  // 64 KB (0x18), and an expand-down 16-bit one at 0x280000 over all
  // above 0xFF (0x20).
  const std::vector<uint8_t> expand_down = {0xFF, 0xFF, 0, 0, 0,    0x96, 0x40, 0,
                                            0xFF, 0x00, 0, 0, 0x28, 0x96, 0x00, 0};
  const struct {
    const char* name;
    uint8_t selector;
    uint8_t modrm;  // mov ss, ax or mov ds, ax
    uint32_t esp;
  } cases[] = {
      {"an expand-down 32-bit stack", 0x18, 0xD0, 0x281000},
      {"an expand-down 16-bit stack", 0x20, 0xD0, 0x1000},
      {"an expand-up stack beside an expand-down DS", 0x18, 0xD8, 0x281000},
  };
  for (const auto& [policy, policy_knobs] : every_policy()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(policy) + ", " + c.name);
      SetUp();
      std::vector<uint8_t> code = program;
      code[2] = c.selector;
      code[5] = c.modrm;
      for (int i = 0; i < 4; ++i) code[7 + i] = static_cast<uint8_t>(c.esp >> (8 * i));
      poke(0x1000, code);
      start_flat32(0x1000);
      poke(0x518, expand_down);
      rec_state.gdtr_limit = 0x27;
      paging_on();
      compared = {{0, 0x10000}, {0x280000, 0x20000}, {0x300000, 0x3000}};
      knobs = policy_knobs;
      EXPECT_TRUE(run_both(c.name));
      EXPECT_EQ(reg(recompiler_end, REC_REG_EBX), 0x11111111u);
      EXPECT_EQ(reg(recompiler_end, REC_REG_ECX), 0u);
      EXPECT_EQ(reg(recompiler_end, REC_REG_ESP), c.esp);
      EXPECT_TRUE(recompiler_end.halted);
    }
  }
}

// A near return's exit predicts its successor by its distance from the
// return: the same return reached through another code segment, popping
// the same offset, goes elsewhere, and a second caller is not mistaken for
// the first.
TEST_F(TranslatedPrograms, APredictedReturnGoesWhereItsOffsetLeads) {
  const std::vector<uint8_t> program = {
      0xB9, 0x03, 0x00,              // 00: mov cx, 3
      0xE8, 0x3A, 0x00,              // 03: call 40
      0xE8, 0x37, 0x00,              // 06: call 40
      0x42,                          // 09: inc dx
      0xE2, 0xF7,                    // 0A: loop 03
      0x6A, 0x06,                    // 0C: push 6
      0xEA, 0x40, 0x10, 0x00, 0x00,  // 0E: jmp 0000:1040, the same return
  };
  for (const auto& policy : POLICIES) {
    SCOPED_TRACE(policy.name);
    SetUp();
    poke(0x1000, program);
    poke(0x1040, {0x43, 0xC3});              // inc bx; ret
    poke(0x0006, {0xB8, 0x34, 0x12, 0xF4});  // mov ax, 1234h; hlt
    start_real(0x100, 0);
    knobs = policy.knobs;
    EXPECT_TRUE(run_both("predicted return"));
    EXPECT_EQ(reg(recompiler_end, REC_REG_EAX) & 0xFFFF, 0x1234u);
    EXPECT_EQ(reg(recompiler_end, REC_REG_EBX) & 0xFFFF, 7u);
    EXPECT_EQ(reg(recompiler_end, REC_REG_EDX) & 0xFFFF, 3u);
    EXPECT_TRUE(recompiler_end.halted);
  }
}

// A near call and return in 32-bit code reach the stack at SS's base plus
// ESP, through SP alone on a 16-bit stack (which wraps at 64 KB), and
// through the memory bus where the stack lies off RAM.
TEST_F(TranslatedPrograms, ACallAndItsReturnReachTheStackThroughSs) {
  const std::vector<uint8_t> program = {
      0x66, 0xB8, 0x00, 0x00,        // 00: mov ax, (the selector)
      0x8E, 0xD0,                    // 04: mov ss, ax
      0xBC, 0x00, 0x00, 0x00, 0x00,  // 06: mov esp, (the stack)
      0xB9, 0x03, 0x00, 0x00, 0x00,  // 0B: mov ecx, 3
      0xE8, 0x2B, 0x00, 0x00, 0x00,  // 10: call 40
      0xE2, 0xF9,                    // 15: loop 10
      0xF4,                          // 17: hlt
  };
  // Beside the flat GDT: a 32-bit and a 16-bit stack segment at 0x40000.
  const std::vector<uint8_t> stack_segments = {0xFF, 0xFF, 0, 0, 0x04, 0x92, 0xCF, 0,
                                               0xFF, 0xFF, 0, 0, 0x04, 0x92, 0x8F, 0};
  const struct {
    const char* name;
    uint8_t selector;
    uint32_t esp;
    uint32_t pushed_at;  // the return address's guest physical address
  } cases[] = {
      {"a 32-bit stack with a base", 0x18, 0x100, 0x400FC},
      {"a 16-bit stack that wraps", 0x20, 0x10002, 0x4FFFE},
      {"a stack off RAM", 0x10, mini::REGION_BASE + 0x100, 0},
  };
  for (const auto& policy : POLICIES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(policy.name) + ", " + c.name);
      SetUp();
      std::vector<uint8_t> code = program;
      code[2] = c.selector;
      for (int i = 0; i < 4; ++i) code[7 + i] = static_cast<uint8_t>(c.esp >> (8 * i));
      poke(0x1000, code);
      poke(0x1040, {0x43, 0xC3});  // inc ebx; ret
      start_flat32(0x1000);
      poke(0x518, stack_segments);
      rec_state.gdtr_limit = 0x27;
      compared = {{0, 0x60000}};
      knobs = policy.knobs;
      EXPECT_TRUE(run_both(c.name));
      EXPECT_EQ(reg(recompiler_end, REC_REG_EBX), 3u);
      EXPECT_EQ(reg(recompiler_end, REC_REG_ESP), c.esp);
      if (c.pushed_at) EXPECT_EQ(peek32(c.pushed_at), 0x1015u);
      else EXPECT_FALSE(region_log.empty());
    }
  }
}

// A return that the block follows reads its dword in line without a test
// of its own where the call's push tested it and the stack has not moved
// since; a return whose stack has moved between (into the text VRAM
// window at 0xC8000, whose RAM beneath holds another return address), or
// whose stack's frame a port switched from RAM to the window, pops what
// the window holds, as the interpreter does.
TEST_F(TranslatedPrograms, AFollowedReturnPopsWhatItsStackHolds) {
  constexpr uint32_t WINDOW = 0xC8000;
  constexpr uint32_t SUB = 0x1080;
  auto dword = [](uint32_t value) {
    return std::vector<uint8_t>{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The head, then call SUB; hlt (the return); inc ebx; hlt (beneath).
  const std::vector<uint8_t> store = {0xC7, 0x05, 0x00, 0x80, 0x0C, 0x00};  // mov dword [0xC8000], imm32
  const std::vector<uint8_t> ram_at_c0000 = {0x66, 0xBA, 0x04, 0x04, 0xB0, 0x80, 0xEE};  // mov dx, 0x404; mov al, 0x80; out dx, al
  const std::vector<uint8_t> window_at_c0000 = {0xB0, 0x00, 0xEE};                     // mov al, 0; out dx, al
  const struct {
    const char* name;
    bool stored;  // the head stores the return address into the window
    std::vector<uint8_t> head;
    uint32_t esp;
    std::vector<uint8_t> sub;  // before its RET
    bool beneath;              // stored for the window: the return that the window holds
    uint32_t end_esp;
  } cases[] = {
      {"a stack in RAM", false, {}, 0x8000, {0x90}, false, 0x8000},                                // nop
      {"ESP moved into the window", true, store, 0x8000, {0xBC, 0x00, 0x80, 0x0C, 0x00}, false, WINDOW + 4},  // mov esp
      {"a pop up into the window", true, store, WINDOW, {0x58}, false, WINDOW + 4},                 // pop eax
      {"the stack's frame switched to the window", false, ram_at_c0000, WINDOW + 4, window_at_c0000, true,
       WINDOW + 4},
  };
  for (const auto& [policy, policy_knobs] : every_policy()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(policy) + ", " + c.name);
      SetUp();
      map_towns();
      uint32_t head_size = static_cast<uint32_t>(c.head.size() + (c.stored ? 4 : 0));
      uint32_t back = 0x1000 + head_size + 5;
      uint32_t beneath = back + 1;
      std::vector<uint8_t> code = c.stored ? join(c.head, dword(back)) : c.head;
      code = join(join(code, join({0xE8}, dword(SUB - back))), {0xF4, 0x43, 0xF4});
      std::vector<uint8_t> sub = c.beneath ? join(join(c.sub, store), dword(beneath)) : c.sub;
      poke(0x1000, code);
      poke(SUB, join(sub, {0xC3}));
      poke32(WINDOW, beneath);  // RAM beneath the window
      start_flat32(0x1000);
      rec_state.regs[REC_REG_ESP] = c.esp;
      compared = {{0, 0x10000}};
      knobs = policy_knobs;
      EXPECT_TRUE(run_both(c.name));
      EXPECT_EQ(reg(recompiler_end, REC_REG_EBX), c.beneath ? 1u : 0u);
      EXPECT_EQ(reg(recompiler_end, REC_REG_ESP), c.end_esp);
      EXPECT_TRUE(recompiler_end.halted);
    }
  }
}

// A register loaded from memory is stored once where the instruction
// behind it takes it from the load and stores it back (ADD of an
// immediate); behind any other use (a compare, ADC, another register, a
// memory operand, a word-sized one in 16-bit code) the load stores it
// itself.
TEST_F(TranslatedPrograms, ARegisterLoadedFromMemoryEndsAsInterpreted) {
  const std::vector<uint8_t> load32 = {0x8B, 0x05, 0x00, 0x06, 0x00, 0x00};  // mov eax, [0x600]
  const std::vector<uint8_t> load16 = {0x66, 0x8B, 0x06, 0x00, 0x06};        // mov eax, [0x600]
  const struct {
    const char* behind;
    bool code32;
    std::vector<uint8_t> next;
  } cases[] = {
      {"ADD", true, {0x83, 0xC0, 0x05}},                     // add eax, 5
      {"XOR of a dword", true, {0x81, 0xF0, 0x78, 0x56, 0x34, 0x12}},  // xor eax, 0x12345678
      {"CMP", true, {0x83, 0xF8, 0x05}},                     // cmp eax, 5
      {"ADC", true, {0x83, 0xD0, 0x05}},                     // adc eax, 5
      {"ADD to another register", true, {0x83, 0xC3, 0x05}},  // add ebx, 5
      {"ADD to memory", true, {0x83, 0x00, 0x05}},           // add dword [eax], 5
      {"ADD of a word", false, {0x83, 0xC0, 0x05}},          // add ax, 5
  };
  for (const auto& [policy, policy_knobs] : every_policy()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(policy) + ", " + c.behind);
      SetUp();
      std::vector<uint8_t> code = c.code32 ? load32 : load16;
      code.insert(code.end(), c.next.begin(), c.next.end());
      code.push_back(0xF4);  // hlt
      poke(0x1000, code);
      poke32(0x600, 0x0001FFFE);
      if (c.code32) start_flat32(0x1000);
      else start_real(0, 0x1000);
      rec_state.regs[REC_REG_EAX] = 0x11111111;
      compared = {{0, 0x30000}};
      knobs = policy_knobs;
      EXPECT_TRUE(run_both(c.behind));
      EXPECT_TRUE(recompiler_end.halted);
    }
  }
}

// Unaligned words and dwords that run on into the following frame of RAM,
// which translated code without paging reads and writes in line.
TEST_F(TranslatedPrograms, AccessesThatRunIntoTheFollowingFrameEndAsInterpreted) {
  const std::vector<uint8_t> program = {
      0xB9, 0x08, 0x00, 0x00, 0x00,        // mov ecx, 8
      0xA1, 0xFE, 0x2F, 0x00, 0x00,        // l: mov eax, [2FFE]
      0x01, 0xC8,                          // add eax, ecx
      0xA3, 0xFD, 0x3F, 0x00, 0x00,        // mov [3FFD], eax
      0x66, 0x8B, 0x1D, 0xFF, 0x3F, 0, 0,  // mov bx, [3FFF]
      0x01, 0xDE,                          // add esi, ebx
      0x66, 0x89, 0x1D, 0xFF, 0x2F, 0, 0,  // mov [2FFF], bx
      0xE2, 0xE2,                          // loop l
      0xF4,                                // hlt
  };
  poke(0x1000, program);
  poke(0x2FFC, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  start_flat32(0x1000);
  run_interpreted();
  EXPECT_EQ(peek32(0x3FFD), 0x66666634u);
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_ESI), 0x3331Fu);
  for (const auto& policy : POLICIES) run_translated(policy.knobs, policy.name);
  run_on_interpreter("the interpreter");
}

// A CALL's push stores where the stubs, the pops and the interpreter reach
// the stack: where the memory bus maps the frame, also where that is other
// host bytes than the RAM base's (a window over RAM). The RET it follows
// finds its return address there.
TEST_F(TranslatedPrograms, AnInLinePushLandsWhereItsReturnReadsIt) {
  static uint8_t window[0x1000];
  std::memset(window, 0, sizeof window);
  const std::vector<uint8_t> program = {
      0xBC, 0x00, 0x01, 0x05, 0x00,  // 1000: mov esp, 50100
      0xE8, 0x06, 0x00, 0x00, 0x00,  // 1005: call 1010
      0x89, 0xC3,                    // 100A: mov ebx, eax
      0xF4,                          //       hlt
  };
  poke(0x1000, program);
  poke(0x1010, {0xB8, 0x11, 0x11, 0x00, 0x00, 0xC3});  // mov eax, 1111; ret
  start_flat32(0x1000);
  mem_fill_ram_pages(window, sizeof window, 0x50000);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX), 0x1111u);
  uint32_t pushed;
  std::memcpy(&pushed, window + 0xFC, 4);
  EXPECT_EQ(pushed, 0x100Au);
  for (const auto& policy : POLICIES) run_translated(policy.knobs, policy.name);
  run_on_interpreter("the interpreter");
}

}  // namespace translated_programs_test
