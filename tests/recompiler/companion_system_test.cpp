// The companion interpreter in protected and V86 mode: the protected-mode
// tour and the boot programs end as on the interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "cpu/interp/cpu.h"
#include "cpu/recompiler/entry.h"
#include "machine/board.h"
#include "machine/cpu_facade.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/instruction_table.h"

namespace companion_system_test {

using CompanionSystem = Differential;

// Real mode, 16-bit and 32-bit protected mode, paging, V86 mode and back,
// call gates, task switches, page faults inside far transfers, the I/O
// bitmap and POPF at CPL 3: the tour checks itself and reports PASS; both
// cores end in the same state, its memory included.
TEST_F(CompanionSystem, TheProtectedTourEndsAsOnTheInterpreter) {
  boot("protected_tour");
  compared = {{0, 0xA0000}, {0x200000, 0x2000}, {0x280000, 0x13000}};
  EXPECT_TRUE(run_both("protected_tour"));
  EXPECT_EQ(peek32(REPORT_CELL), PASS) << "the step that failed, or the step in progress: " << peek32(0x1000);
  EXPECT_EQ(peek32(REPORT_COUNT), 1u);
}

// POPF, IRET and STI that set IF let a waiting interrupt in right after
// them (STI after the following instruction), under either core: the
// handler sees how far the code got.
TEST_F(CompanionSystem, SettingIfLetsAWaitingInterruptIn) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;  // IF clear at the start; a HLT follows
    uint32_t seen;              // the byte at 0x600 when the interrupt came (0 before the MOVs)
  };
  const Case cases[] = {
      // pushf; pop ax; or ah,2; push ax; popf; mov byte [0x600],1; mov byte [0x600],2
      {"POPF", {0x9C, 0x58, 0x80, 0xCC, 0x02, 0x50, 0x9D, 0xC6, 0x06, 0x00, 0x06, 0x01, 0xC6, 0x06, 0x00, 0x06, 0x02}, 0},
      // pushf; pop ax; or ah,2; push ax; push cs; push 0x100B; iret; mov byte [0x600],1; ...2
      {"IRET",
       {0x9C, 0x58, 0x80, 0xCC, 0x02, 0x50, 0x0E, 0x68, 0x0B, 0x10, 0xCF, 0xC6, 0x06, 0x00, 0x06, 0x01, 0xC6, 0x06, 0x00,
        0x06, 0x02},
       0},
      // sti; mov byte [0x600],1; mov byte [0x600],2
      {"STI", {0xFB, 0xC6, 0x06, 0x00, 0x06, 0x01, 0xC6, 0x06, 0x00, 0x06, 0x02}, 1},
  };
  const uint32_t code = 0x1000;
  const uint32_t handler = 0x2000;
  static constexpr uint32_t vector = 0x48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<uint8_t> program = c.code;
    program.push_back(0xF4);
    poke(code, program);
    poke(handler, {0xA0, 0x00, 0x06, 0xA2, 0x02, 0x06, 0xCF});  // mov al,[0x600]; mov [0x602],al; iret
    poke32(vector * 4, handler);
    poke(0x600, {0, 0, 0xEE});
    start_real(0, code);
    before_run = [](bool) {
      pending_irq = vector;
      pic_cpu_mode_mask = PIC_CHECK_PENDING;
    };
    EXPECT_TRUE(run_both(c.name));
    EXPECT_EQ(ram(0x602)[0], c.seen);
    EXPECT_EQ(ram(0x600)[0], 2);
  }
}

// A fault while a fault is delivered has no double fault to go to: the CPU
// shuts down for the rest of the slice and asks the machine for a CPU
// reset, under either core. Here the stack itself is not present.
TEST_F(CompanionSystem, AFaultDeliveringAFaultShutsTheCpuDown) {
  const uint32_t code = 0x1000;
  const uint32_t stack_page = 0x40000;
  poke(code, {0x50, 0xF4});  // push eax; hlt
  start_flat32(code, stack_page + 0x100);
  paging_on();
  map_page(stack_page, stack_page, false);
  gate(0x3000 + REC_VECTOR_PAGE_FAULT * 8, 0x08, 0x2000, 0x8E);
  rec_state.idtr_base = 0x3000;
  uint8_t start[CPU_STATE_RECORD_SIZE];
  rec_save_state(start);
  for (bool recompiler : {false, true}) {
    SCOPED_TRACE(recompiler ? "recompiler" : "interpreter");
    emu_request_clear(EMU_REQ_CPU_RESET);
    cpu_slice_budget = 10000;
    if (recompiler) {
      rec_load_state(start);
      rec_run();
    } else {
      cpu_load_state(start);
      cpu_interp_run();
    }
    EXPECT_TRUE(emu_requests & EMU_REQ_CPU_RESET);
    EXPECT_LT(cpu_slice_cycles, 1000u);
  }
  emu_request_clear(EMU_REQ_CPU_RESET);
}

// A protected-mode machine saved under one core and loaded under the
// other runs on to the end the tour reaches on the core it started on: at
// ring 3 with paging on and the task register loaded, in V86 mode, inside a
// nested task, and at ring 3 over a 286 task segment.
TEST_F(CompanionSystem, ATourSavedUnderOneCoreRunsOnUnderTheOther) {
  struct Split {
    const char* name;
    std::function<bool(const uint8_t*)> here;  // on the saved record
  };
  auto at = [](const uint8_t* record, uint32_t offset) { return cpu_record_word(record, offset); };
  const uint32_t pg = 0x80000000;
  const Split splits[] = {
      {"ring 3, paging, TR", [&](const uint8_t* r) {
         return (at(r, CPU_RECORD_CR) & pg) && at(r, CPU_RECORD_TR) == 0x30 && (at(r, CPU_RECORD_PRIVILEGE) >> 16) == 3;
       }},
      {"V86 mode", [&](const uint8_t* r) { return at(r, CPU_RECORD_VM) == 1; }},
      {"a nested task", [&](const uint8_t* r) { return at(r, CPU_RECORD_TR) == 0x40; }},
      {"a 286 task segment", [&](const uint8_t* r) {
         return at(r, CPU_RECORD_TR) == 0x70 && (at(r, CPU_RECORD_PRIVILEGE) >> 16) == 3;
       }},
  };
  const uint32_t step_cycles = 4 * 7;
  for (const Split& split : splits) {
    for (bool from_recompiler : {true, false}) {
      SCOPED_TRACE(std::string(split.name) + (from_recompiler ? ", saved by the recompiler" : ", saved by the interpreter"));
      SetUp();
      boot("protected_tour");
      compared = {{0, 0xA0000}, {0x200000, 0x2000}, {0x280000, 0x13000}};
      uint8_t record[CPU_STATE_RECORD_SIZE];
      rec_save_state(record);
      if (!from_recompiler) cpu_load_state(record);
      bool found = false;
      for (uint32_t slice = 0; slice < 5000 && !found; ++slice) {
        if (from_recompiler) {
          run(step_cycles);
          rec_save_state(record);
        } else {
          cpu_slice_budget = step_cycles;
          cpu_interp_run();
          cpu_save_state(record);
        }
        found = split.here(record) && !pending_irq && at(record, CPU_RECORD_HALT) == 0;
      }
      ASSERT_TRUE(found);
      // The start of both runs: the other core loads the record, the saving
      // core goes on from it.
      rec_load_state(record);
      EXPECT_TRUE(run_both(split.name));
      EXPECT_EQ(peek32(REPORT_CELL), PASS);
    }
  }
}

// A fault inside a far CALL, RETF, IRETD or INT, or a gate's read of the
// caller's stack (tests/guest/far_faults.asm): the registers at the fault
// are those before the instruction, and once the handler has mapped the
// page the transfer completes with an intact frame.
TEST_F(CompanionSystem, AFaultInsideAFarTransferRestartsIt) {
  const char* cases[] = {"CALL FAR, the second push",       "RETF, the second pop",
                         "IRETD, the second pop",           "INT n, the second push",
                         "a gate's parameter on the caller's stack", "RETF to ring 3, the outer ESP",
                         "IRETD to ring 3, the outer ESP"};
  for (uint32_t n = 1; n <= std::size(cases); ++n) {
    SCOPED_TRACE(cases[n - 1]);
    SetUp();
    start_far_faults(n);
    EXPECT_TRUE(run_both(cases[n - 1]));
    EXPECT_EQ(peek32(REPORT_CELL), PASS) << "failed check: case x 16 + " << (peek32(REPORT_CELL) & 0xF);
  }
}

// An external interrupt whose delivery faults (its gate's frame runs onto a
// page not present): the #PF is delivered instead, at the interrupted
// instruction, and the interrupt controller keeps the line requested and
// not in service, under either core.
TEST_F(CompanionSystem, AFaultDeliveringAnInterruptLeavesItRequested) {
  const uint32_t code = 0x1000;
  const uint32_t handler = 0x2000;
  const uint32_t idt = 0x3000;
  const uint32_t boundary = 0x50000;
  const uint32_t irq_vector = 0x40;
  poke(code, {0xEB, 0xFE});               // jmp $: interrupted on itself under either core
  poke(handler, {0xF4});                   // the #PF handler halts
  start_flat32(code, boundary + 8);
  paging_on();
  map_page(boundary - 0x1000, boundary - 0x1000, false);
  gate(idt + irq_vector * 8, 0x08, handler + 0x10, 0x8E);             // 386: 12 bytes, onto the absent page
  gate(idt + REC_VECTOR_PAGE_FAULT * 8, 0x08, handler, 0x86);  // 286: 8 bytes, above it
  rec_state.idtr_base = idt;
  rec_state.idtr_limit = 0x7FF;
  rec_state.run_flags = REC_RUN_IF;
  compared = {{0, 0x60000}};
  struct Controller {
    uint32_t requested, in_service;
  };
  Controller after[2] = {};
  before_run = [](bool recompiler) {
    pic_core_is_recompiler = recompiler;
    rec_irq_service = pic_service;
    cpu_irq_service = pic_service;
    pic_reset_state();
    pic_write_master_command(0x00, 0x11, 1);  // ICW1, then ICW2 (vectors from 0x40), ICW3, ICW4
    pic_write_master_data(0x02, 0x40, 1);
    pic_write_master_data(0x02, 0x80, 1);
    pic_write_master_data(0x02, 0x01, 1);
    pic_write_master_data(0x02, 0xFE, 1);  // line 0 alone unmasked
    pic_raise_irq(0);
  };
  after_run = [&after](bool recompiler) {
    pic_write_master_command(0x00, 0x0A, 1);  // OCW3: read IRR
    uint32_t irr = pic_read_master_status(0x00, 1);
    pic_write_master_command(0x00, 0x0B, 1);  // OCW3: read ISR
    after[recompiler] = {irr & 1, pic_read_master_status(0x00, 1) & 1};
  };
  EXPECT_TRUE(run_both("a fault delivering IRQ 0"));
  pic_core_is_recompiler = false;
  for (bool recompiler : {false, true}) {
    SCOPED_TRACE(recompiler ? "recompiler" : "interpreter");
    EXPECT_EQ(after[recompiler].requested, 1u);
    EXPECT_EQ(after[recompiler].in_service, 0u);
  }
  EXPECT_EQ(word(recompiler_end, CPU_RECORD_EIP), handler);
  EXPECT_EQ(word(recompiler_end, CPU_RECORD_CR + 8), boundary - 4);  // CR2
  EXPECT_EQ(reg(recompiler_end, REC_REG_ESP), boundary + 8 - 8);
  EXPECT_EQ(peek32(boundary) & 0xFFFF, 2u);  // the error code: a write
  EXPECT_EQ(peek32(boundary) >> 16, code);   // IP of the interrupted instruction
}

}  // namespace companion_system_test

namespace companion_system_test {

using namespace table;
using CompanionSystemInstructions = Differential;

constexpr int UD = 6;
constexpr int GP = 13;

// Group 0F 00: the selector stores and loads, the privilege of LLDT and
// LTR, VERR and VERW by type and level, the encodings without an
// instruction.
TEST_F(CompanionSystemInstructions, Group6) {
  run_cases(*this, Mode::PROT0, {
      {"sldt ax keeps the upper half", {0x0F, 0x00, 0xC0}, {{AX, 0xFFFF0000}}, {{AX, 0xFFFF0000 | LDT_DESC}}},
      {"str [ebx]", {0x0F, 0x00, 0x0B, 0x8B, 0x03}, {{BX, DATA}}, {{AX, 0x1234'0000 | TSS386}}},
      {"lldt ax; sldt cx", {0x0F, 0x00, 0xD0, 0x0F, 0x00, 0xC1}, {{AX, 0}}, {{CX, 0}}},
      {"ltr a 286 task segment; str cx", {0x0F, 0x00, 0xD8, 0x0F, 0x00, 0xC9}, {{AX, TSS286}}, {{CX, TSS286}}},
      {"ltr 0 locates nothing", {0x0F, 0x00, 0xD8, 0x0F, 0x00, 0xC9}, {{AX, 0}}, {{CX, 0}}},
      {"verr read-only data", {0x0F, 0x00, 0xE0}, {{AX, DATA_RO}}, {{FL, ZF}}},
      {"verr execute-only code", {0x0F, 0x00, 0xE0}, {{AX, CODE_XO}, {FL, ZF}}, {{FL, 0}}},
      {"verr conforming readable code", {0x0F, 0x00, 0xE0}, {{AX, CODE_CONF}}, {{FL, ZF}}},
      {"verr a task segment", {0x0F, 0x00, 0xE0}, {{AX, TSS386}, {FL, ZF}}, {{FL, 0}}},
      {"verr null", {0x0F, 0x00, 0xE0}, {{AX, 0}, {FL, ZF}}, {{FL, 0}}},
      {"verr DPL 0 data through RPL 3", {0x0F, 0x00, 0xE0}, {{AX, DATA0 | 3}, {FL, ZF}}, {{FL, 0}}},
      {"verw writable data", {0x0F, 0x00, 0xE8}, {{AX, DATA0}}, {{FL, ZF}}},
      {"verw read-only data", {0x0F, 0x00, 0xE8}, {{AX, DATA_RO}, {FL, ZF}}, {{FL, 0}}},
      {"verw code", {0x0F, 0x00, 0xE8}, {{AX, CODE0}, {FL, ZF}}, {{FL, 0}}},
      {"verr [ebx] of an LDT selector", {0x0F, 0x00, 0x23}, {{BX, DATA + 4}}, {{FL, 0}}},
      {"0F 00 /6", {0x0F, 0x00, 0xF0}, {}, {}, 0, UD},
      {"0F 00 /7", {0x90, 0x0F, 0x00, 0x38}, {}, {}, 0, UD, 1},
  });
  run_cases(*this, Mode::PROT3, {
      {"lldt at CPL 3", {0x0F, 0x00, 0xD0}, {{AX, LDT_DESC}}, {}, 0, GP},
      {"ltr [ebx] at CPL 3 reads nothing", {0x0F, 0x00, 0x1B}, {{BX, 0xFFFFFFF0}}, {}, 0, GP},
      {"sldt at CPL 3", {0x0F, 0x00, 0xC0}, {}, {{AX, LDT_DESC}}},
      {"verr DPL 0 data", {0x0F, 0x00, 0xE0}, {{AX, DATA0}, {FL, ZF}}, {{FL, 0}}},
      {"verr DPL 3 data", {0x0F, 0x00, 0xE0}, {{AX, DATA3}}, {{FL, ZF}}},
      {"verr conforming code above CPL", {0x0F, 0x00, 0xE0}, {{AX, CODE_CONF}}, {{FL, ZF}}},
      {"verw DPL 3 data", {0x0F, 0x00, 0xE8}, {{AX, DATA3_SMALL | 3}}, {{FL, ZF}}},
  });
}

// Group 0F 01: the table registers, the machine status word, INVLPG, the
// privilege of the loads and the encodings without an instruction.
TEST_F(CompanionSystemInstructions, Group7) {
  // sgdt [ebx]; mov cx,[ebx]; mov eax,[ebx+2]
  const std::vector<uint8_t> sgdt = {0x0F, 0x01, 0x03, 0x66, 0x8B, 0x0B, 0x8B, 0x43, 0x02};
  // sidt [ebx]; mov cx,[ebx]; mov eax,[ebx+2]
  const std::vector<uint8_t> sidt = {0x0F, 0x01, 0x0B, 0x66, 0x8B, 0x0B, 0x8B, 0x43, 0x02};
  // sgdt [ebx]; mov word [ebx],0xFF; lgdt [ebx]; sgdt [ebx+8]; mov cx,[ebx+8]
  const std::vector<uint8_t> lgdt = {0x0F, 0x01, 0x03, 0x66, 0xC7, 0x03, 0xFF, 0x00, 0x0F, 0x01, 0x13,
                                     0x0F, 0x01, 0x43, 0x08, 0x66, 0x8B, 0x4B, 0x08};
  // sidt [ebx]; mov word [ebx],0x7F; lidt [ebx]; sidt [ebx+8]; mov cx,[ebx+8]
  const std::vector<uint8_t> lidt = {0x0F, 0x01, 0x0B, 0x66, 0xC7, 0x03, 0x7F, 0x00, 0x0F, 0x01, 0x1B,
                                     0x0F, 0x01, 0x4B, 0x08, 0x66, 0x8B, 0x4B, 0x08};
  run_cases(*this, Mode::PROT0, {
      {"sgdt: limit and the whole base", sgdt, {{BX, DATA}}, {{CX, GDT_LIMIT}, {AX, GDT}}},
      {"sidt", sidt, {{BX, DATA}}, {{CX, 0xFF}, {AX, IDT}}},
      {"lgdt takes a new limit", lgdt, {{BX, DATA}}, {{CX, 0xFF}}},
      {"lidt takes a new limit", lidt, {{BX, DATA}}, {{CX, 0x7F}}},
      {"smsw ax keeps the upper half", {0x0F, 0x01, 0xE0}, {{AX, 0xABCD0000}}, {{AX, 0xABCD0001}}},
      {"lmsw sets TS; smsw cx", {0x0F, 0x01, 0xF0, 0x0F, 0x01, 0xE1}, {{AX, 0x9}}, {{CX, 0x9}}},
      {"invlpg [eax+disp32] runs on", {0x0F, 0x01, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x41}, {}, {{CX, 1}}},
      {"sgdt with a register", {0x0F, 0x01, 0xC0}, {}, {}, 0, UD},
      {"lidt with a register", {0x0F, 0x01, 0xD8}, {}, {}, 0, UD},
      {"0F 01 /5", {0x0F, 0x01, 0x2B}, {}, {}, 0, UD},
  });
  run_cases(*this, Mode::PROT3, {
      {"sgdt at CPL 3", sgdt, {{BX, DATA}}, {{CX, GDT_LIMIT}, {AX, GDT}}},
      {"lgdt at CPL 3", {0x0F, 0x01, 0x13}, {{BX, DATA}}, {}, 0, GP},
      {"lidt at CPL 3", {0x0F, 0x01, 0x1B}, {{BX, DATA}}, {}, 0, GP},
      {"lmsw at CPL 3", {0x0F, 0x01, 0xF0}, {}, {}, 0, GP},
      {"smsw at CPL 3", {0x0F, 0x01, 0xE0}, {}, {{AX, 1}}},
  });
  // The register form of INVLPG has nothing to flush and runs on, where the
  // interpreter knows no such encoding.
  run_cases(*this, Mode::PROT0, {
      {"invlpg with a register", {0x0F, 0x01, 0xF8, 0x41}, {}, {{CX, 1}}, 0, NO_VECTOR, 0, true},
  });
}

static_assert(GDT + BEYOND_GDT == 0x588);

// LAR and LSL: the accepted and refused types, the table limits, the
// privilege of descriptor and selector, and the operand sizes.
TEST_F(CompanionSystemInstructions, LarAndLsl) {
  const std::vector<uint8_t> lar = {0x0F, 0x02, 0xC1};        // lar eax,ecx
  const std::vector<uint8_t> lar16 = {0x66, 0x0F, 0x02, 0xC1};  // lar ax,cx
  const std::vector<uint8_t> lsl = {0x0F, 0x03, 0xC1};        // lsl eax,ecx
  const uint32_t KEPT = 0x55555555;
  auto refused = [&](const char* name, const std::vector<uint8_t>& code, uint32_t selector) {
    return Case{name, code, {{AX, KEPT}, {CX, selector}, {FL, ZF}}, {{AX, KEPT}, {FL, 0}}};
  };
  auto accepted = [&](const char* name, const std::vector<uint8_t>& code, uint32_t selector, uint32_t result) {
    return Case{name, code, {{AX, KEPT}, {CX, selector}}, {{AX, result}, {FL, ZF}}};
  };
  auto past_gdt = [&](const char* name, const std::vector<uint8_t>& instruction) {
    std::vector<uint8_t> code = {0xC7, 0x05, 0x88, 0x05, 0, 0, 0xFF, 0xFF, 0, 0,
                                 0xC7, 0x05, 0x8C, 0x05, 0, 0, 0, 0x92, 0, 0};
    code.insert(code.end(), instruction.begin(), instruction.end());
    return Case{name, code, {{AX, KEPT}, {CX, BEYOND_GDT}, {FL, ZF}}, {{AX, KEPT}, {FL, 0}}};
  };
  run_cases(*this, Mode::PROT0, {
      accepted("lar of flat data", lar, DATA0, 0x00CF9200),
      accepted("lar ax keeps the upper half", lar16, DATA0, 0x55559200),
      accepted("lar of a 286 task segment", lar, TSS286, 0x8100),
      accepted("lar of the LDT", lar, LDT_DESC, 0x8200),
      accepted("lar of a 386 call gate", lar, GATE386, 0x8C00),
      accepted("lar of a busy 386 task segment", lar, TSS386_BUSY, 0x8B00),
      accepted("lar of a task gate", lar, TASK_GATE, 0x8500),
      accepted("lar of an LDT selector", lar, LDT_DATA, 0x9200),
      // mov word [ebx],DATA3; lar eax,[ebx]
      {"lar of [ebx]", {0x66, 0xC7, 0x03, DATA3, 0x00, 0x0F, 0x02, 0x03}, {{BX, DATA}}, {{AX, 0x00CFF200}, {FL, ZF}}},
      refused("lar of a trap gate", lar, TRAP386),
      refused("lar of null", lar, 3),
      refused("lar through RPL 3 to DPL 0", lar, DATA0 | 3),
      refused("lar past the GDT", lar, BEYOND_GDT),
      refused("lar past the LDT", lar, BEYOND_LDT),
      // mov dword [GDT+BEYOND_GDT],0xFFFF; mov dword [...+4],0x9200; then the instruction: a descriptor
      // past the GDT's limit is refused, whatever lies there
      past_gdt("lar of a descriptor past the GDT's limit", lar),
      past_gdt("lsl of a descriptor past the GDT's limit", lsl),
      past_gdt("verr of a descriptor past the GDT's limit", {0x0F, 0x00, 0xE1}),  // verr cx
      past_gdt("verw of a descriptor past the GDT's limit", {0x0F, 0x00, 0xE9}),  // verw cx
      accepted("lsl of 4 KB granular data", lsl, DATA0, 0xFFFFFFFF),
      accepted("lsl of byte-granular data", lsl, DATA3_SMALL, SMALL_LIMIT),
      accepted("lsl of a 386 task segment", lsl, TSS386, TSS_LIMIT),
      accepted("lsl of a busy one", lsl, TSS386_BUSY, TSS_LIMIT),
      accepted("lsl of the LDT", lsl, LDT_DESC, 0x0F),
      accepted("lsl of an LDT selector", lsl, LDT_DATA, LDT_DATA_LIMIT),
      refused("lsl of a 386 call gate", lsl, GATE386),
      refused("lsl of a 286 call gate", lsl, GATE286),
      refused("lsl of a task gate", lsl, TASK_GATE),
      refused("lsl past the GDT", lsl, BEYOND_GDT),
  });
  run_cases(*this, Mode::PROT3, {
      refused("lar of DPL 0 data at CPL 3", lar, DATA0),
      accepted("lar of DPL 3 data", lar, DATA3, 0x00CFF200),
      accepted("lar of conforming code", lar, CODE_CONF, 0x00CF9E00),
      refused("lsl of a task segment at CPL 3", lsl, TSS386),
      accepted("lsl of DPL 3 data", lsl, DATA3_SMALL, SMALL_LIMIT),
  });
}

// ARPL raises the destination's RPL in protected mode only; real and V86
// mode raise #UD, on every core.
TEST_F(CompanionSystemInstructions, ArplInEachMode) {
  const std::vector<uint8_t> arpl = {0x63, 0xC8};  // arpl ax,cx
  const std::vector<Case> protected_cases = {
      {"arpl raises", arpl, {{AX, 0xAB10}, {CX, 3}}, {{AX, 0xAB13}, {FL, ZF}}},
      {"arpl keeps a higher RPL", arpl, {{AX, 0xAB12}, {CX, 1}, {FL, ZF}}, {{AX, 0xAB12}, {FL, 0}}},
      {"arpl [ebx],cx", {0x63, 0x0B, 0x66, 0x8B, 0x03}, {{BX, DATA}, {CX, 3}}, {{AX, 0x567B}, {FL, ZF}}},
  };
  run_cases(*this, Mode::PROT0, protected_cases);
  run_cases(*this, Mode::PROT3, protected_cases);
  run_cases(*this, Mode::V86, {
      {"arpl in V86 mode", arpl, {{AX, 0x10}, {CX, 3}}, {{AX, 0x10}}, 0, UD},
  });
  run_cases(*this, Mode::REAL16, {
      {"arpl in real mode", arpl, {{AX, 0x10}, {CX, 3}}, {{AX, 0x10}}, 0, UD},
  });
}

// An interrupt out of V86 mode into a ring-0 handler leaves the previous
// privilege level as it was on both cores (a level of its own here, neither
// V86's 3 nor the handler's 0): the record saved in the handler is the same
// on each, and a record saved by either core, loaded and saved by the
// other, is byte for byte the one it was.
TEST_F(CompanionSystemInstructions, AnInterruptOutOfV86KeepsThePreviousPrivilegeLevel) {
  constexpr uint8_t PREVIOUS = 1;
  constexpr uint32_t IN_THE_HANDLER = PREVIOUS << 24;  // IOPL 0, CPL 0, the previous level kept
  for (const RecTestKnobs& core : RECOMPILER_CORES) {
    SCOPED_TRACE(core.interpret_only ? "companion" : "translated");
    start(*this, Mode::V86, {0xCD, 0x05});  // INT 5 through a gate of DPL 0: #GP
    rec_state.prev_cpl = PREVIOUS;
    knobs = core;
    EXPECT_TRUE(run_both("int 5 out of V86 mode"));
    ASSERT_EQ(word(interpreter_end, CPU_RECORD_EIP), HANDLER);
    EXPECT_EQ(word(interpreter_end, CPU_RECORD_PRIVILEGE), IN_THE_HANDLER);
    EXPECT_EQ(word(recompiler_end, CPU_RECORD_PRIVILEGE), IN_THE_HANDLER);
    expect_ends_alike_across_cores("int 5 out of V86 mode");
  }
}

// Stack accesses under paging at ring 3 that start within SS's limit and
// run onto the following page past it, and POPAD faulting on its fifth
// slot past the limit or on a page not present: each byte is tested as it
// is reached, so both cores raise the fault at the instruction, a push
// leaves the bytes up to the limit written and nothing past it, every
// register is as the instruction found it (the ESP of the frame included),
// and the RAM is the same on both.
TEST_F(CompanionSystemInstructions, AStackAccessFaultingPartWayFaultsAlikeOnBothCores) {
  constexpr int SS = 12;
  constexpr int PF = 14;
  constexpr uint32_t SMALL32 = BEYOND_GDT | 3;  // B set, limit 0xFFF
  constexpr uint32_t SMALL16 = SMALL32 + 8;     // B clear, limit 0xFFFF
  constexpr uint32_t SMALL32_BASE = 0x200000;
  constexpr uint32_t SMALL16_BASE = 0x210000;
  constexpr uint32_t EDGE32 = SMALL32_BASE + 0x1000;  // the first linear byte past each limit
  constexpr uint32_t EDGE16 = SMALL16_BASE + 0x10000;
  constexpr uint32_t ABSENT = 0x50000;                // a page not present under flat DATA3
  constexpr uint8_t FILL = 0xEE;
  constexpr uint32_t STARTS[8] = {0, 0x44332211, 0x0D0D0D0D, 0x0B0B0B0B, 0, 0x33333333, 0x22222222, 0x11111111};
  struct Row {
    const char* name;
    std::vector<uint8_t> code;  // after mov ss,ax
    uint32_t ss, esp, edge;
    std::vector<uint8_t> below;  // the bytes just below the edge after the fault
    int vector = SS;
  };
  const std::vector<uint8_t> none = {FILL, FILL, FILL, FILL};
  const Row rows[] = {
      {"push ecx", {0x51}, SMALL32, 0x1003, EDGE32, {FILL, FILL, FILL, 0x11}},
      {"push cx", {0x66, 0x51}, SMALL32, 0x1001, EDGE32, {FILL, FILL, FILL, 0x11}},
      {"push ecx, two bytes in", {0x51}, SMALL32, 0x1002, EDGE32, {FILL, FILL, 0x11, 0x22}},
      {"pushfd", {0x9C}, SMALL32, 0x1003, EDGE32, {FILL, FILL, FILL, 0x02}},
      {"call rel32", {0xE8, 0, 0, 0, 0}, SMALL32, 0x1003, EDGE32, {FILL, FILL, FILL, (CODE + 7) & 0xFF}},
      {"pop ecx", {0x59}, SMALL32, 0xFFE, EDGE32, none},
      {"pop cx", {0x66, 0x59}, SMALL32, 0xFFF, EDGE32, none},
      {"popfd", {0x9D}, SMALL32, 0xFFD, EDGE32, none},
      {"ret", {0xC3}, SMALL32, 0xFFE, EDGE32, none},
      {"ret 8", {0xC2, 0x08, 0x00}, SMALL32, 0xFFE, EDGE32, none},
      {"push ecx, 16-bit stack", {0x51}, SMALL16, 0x2, EDGE16, {FILL, FILL, 0x11, 0x22}},
      {"push cx, 16-bit stack", {0x66, 0x51}, SMALL16, 0x1, EDGE16, {FILL, FILL, FILL, 0x11}},
      {"call rel32, 16-bit stack", {0xE8, 0, 0, 0, 0}, SMALL16, 0x2, EDGE16, {FILL, FILL, (CODE + 7) & 0xFF, CODE >> 8}},
      {"pop ecx, 16-bit stack", {0x59}, SMALL16, 0xFFFE, EDGE16, none},
      {"ret, 16-bit stack", {0xC3}, SMALL16, 0xFFFE, EDGE16, none},
      {"popad, the fifth slot past the limit", {0x61}, SMALL32, 0xFF0, EDGE32, none},
      {"popad, the fifth slot on a page not present", {0x61}, DATA3, ABSENT - 16, ABSENT, none, PF},
  };
  const uint32_t handlers[] = {HANDLER + 0x10, HANDLER + 0x20};  // #SS, #PF
  for (const Row& row : rows) {
    for (const RecTestKnobs& core : RECOMPILER_CORES) {
      SCOPED_TRACE(std::string(row.name) + (core.interpret_only ? ", companion" : ", translated"));
      std::vector<uint8_t> code = {0x8E, 0xD0};  // mov ss,ax
      code.insert(code.end(), row.code.begin(), row.code.end());
      start(*this, Mode::PROT3, code);
      descriptor(GDT + (SMALL32 & ~7u), SMALL32_BASE, 0xFFF, 0xF2, 4);
      descriptor(GDT + (SMALL16 & ~7u), SMALL16_BASE, 0xFFFF, 0xF2, 0);
      rec_state.gdtr_limit = SMALL16 | 7;
      poke(handlers[0], {0xF4});
      poke(handlers[1], {0xF4});
      gate(IDT + SS * 8, CODE0, handlers[0], 0x8E);
      gate(IDT + PF * 8, CODE0, handlers[1], 0x8E);
      paging_on();
      map_page(ABSENT, ABSENT, false);
      for (uint32_t edge : {EDGE32, EDGE16, ABSENT}) std::memset(ram(edge - 0x1000), FILL, 0x2000);
      compared = {{0, 0x20000}, {EDGE32 - 0x1000, 0x2000}, {EDGE16 - 0x1000, 0x2000}, {ABSENT - 0x1000, 0x2000}};
      for (uint32_t r = 0; r < 8; ++r) rec_state.regs[r] = STARTS[r];
      rec_state.regs[REC_REG_EAX] = row.ss;
      rec_state.regs[REC_REG_ESP] = row.esp;
      rec_state.flag_image = REC_HOST_FLAG_BITS;
      knobs = core;
      deliveries.clear();
      EXPECT_TRUE(run_both(row.name));
      EXPECT_EQ(word(interpreter_end, CPU_RECORD_EIP), handlers[row.vector == PF]) << "the interpreter's fault";
      const MiniDelivery fault = {static_cast<uint32_t>(row.vector), row.vector == PF ? 4u : 0u, CODE + 2,
                                  row.vector == PF ? ABSENT : 0u};
      EXPECT_EQ(deliveries, std::vector<MiniDelivery>{fault}) << "the recompiler's faults";
      for (uint32_t r = 0; r < 8; ++r) {
        if (r == REC_REG_ESP) continue;
        EXPECT_EQ(reg(recompiler_end, r), r == REC_REG_EAX ? row.ss : STARTS[r]) << "register " << r;
      }
      // The ring-0 frame on both cores: the error code, EIP, CS, EFLAGS, ESP, SS.
      EXPECT_EQ(peek32(RING0_STACK - 24), fault.error_code);
      EXPECT_EQ(peek32(RING0_STACK - 8), row.esp) << "the stack pointer as the instruction found it";
      EXPECT_EQ(std::vector<uint8_t>(ram(row.edge - 4), ram(row.edge)), row.below);
      EXPECT_EQ(std::vector<uint8_t>(ram(row.edge), ram(row.edge + 4)), none) << "nothing past the edge";
    }
  }
}

// A far jump into real mode returns to the 16-bit stack: the PUSH that
// follows moves SP alone and writes at SS:SP.
TEST_F(CompanionSystemInstructions, AFarJumpIntoRealModeTakesThe16BitStack) {
  run_cases(*this, Mode::FLAT32, {
      // mov eax,cr0; and al,0xFE; mov cr0,eax; jmp 0000:0000100F; mov ax,0x1234; push ax; mov ax,[0xFE]
      {"back to real mode",
       {0x0F, 0x20, 0xC0, 0x24, 0xFE, 0x0F, 0x22, 0xC0, 0xEA, 0x0F, 0x10, 0, 0, 0, 0, 0xB8, 0x34, 0x12, 0x50, 0xA1,
        0xFE, 0x00},
       {{SP, 0x12340100}}, {{SP, 0x123400FE}, {AX, 0x1234}}, 0xFFF},
  });
}

// The moves with the control, debug and test registers: CR4 is there,
// CR5-CR7 are not (#UD before the privilege test); the control and debug
// registers are privileged, the test registers not. CLTS clears TS.
TEST_F(CompanionSystemInstructions, RegisterMoves) {
  run_cases(*this, Mode::PROT0, {
      {"mov eax,cr0", {0x0F, 0x20, 0xC0}, {}, {{AX, 1}}},
      {"mov cr3,ecx; mov edx,cr3", {0x0F, 0x22, 0xD9, 0x0F, 0x20, 0xDA}, {{CX, 0x5000}}, {{DX, 0x5000}}},
      {"mov cr4,eax; mov ecx,cr4", {0x0F, 0x22, 0xE0, 0x0F, 0x20, 0xE1}, {{AX, 0x10}}, {{CX, 0x10}}},
      {"mov eax,cr5", {0x0F, 0x20, 0xE8}, {}, {}, 0, UD},
      {"mov cr6,eax", {0x0F, 0x22, 0xF0}, {}, {}, 0, UD},
      {"mov cr7,eax", {0x0F, 0x22, 0xF8}, {}, {}, 0, UD},
      {"mov dr3,ecx; mov eax,dr3", {0x0F, 0x23, 0xD9, 0x0F, 0x21, 0xD8}, {{CX, 0x1234}}, {{AX, 0x1234}}},
      {"mov dr7,ecx; mov eax,dr7", {0x0F, 0x23, 0xF9, 0x0F, 0x21, 0xF8}, {{CX, 0x400}}, {{AX, 0x400}}},
      {"mov tr6,eax; mov ecx,tr6", {0x0F, 0x26, 0xF0, 0x0F, 0x24, 0xF1}, {{AX, 0x77}}, {{CX, 0x77}}},
      {"mov tr0,eax; mov ecx,tr0", {0x0F, 0x26, 0xC0, 0x0F, 0x24, 0xC1}, {{AX, 0x66}}, {{CX, 0x66}}},
      // mov eax,cr0; or al,8; mov cr0,eax; clts; mov ecx,cr0
      {"clts", {0x0F, 0x20, 0xC0, 0x0C, 0x08, 0x0F, 0x22, 0xC0, 0x0F, 0x06, 0x0F, 0x20, 0xC1}, {}, {{CX, 1}}, 0xFFF},
  });
  run_cases(*this, Mode::PROT3, {
      {"mov eax,cr0 at CPL 3", {0x0F, 0x20, 0xC0}, {}, {}, 0, GP},
      {"mov cr0,eax at CPL 3", {0x0F, 0x22, 0xC0}, {}, {}, 0, GP},
      {"mov eax,cr5 at CPL 3", {0x0F, 0x20, 0xE8}, {}, {}, 0, UD},
      {"mov eax,dr0 at CPL 3", {0x0F, 0x21, 0xC0}, {}, {}, 0, GP},
      {"mov dr0,eax at CPL 3", {0x0F, 0x23, 0xC0}, {}, {}, 0, GP},
      {"mov tr6,eax at CPL 3", {0x0F, 0x26, 0xF0, 0x0F, 0x24, 0xF1}, {{AX, 0x77}}, {{CX, 0x77}}},
      {"clts at CPL 3", {0x0F, 0x06}, {}, {}, 0, GP},
  });
}

}  // namespace companion_system_test
