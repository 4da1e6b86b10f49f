// The stack primitives, one set per stack width, and the switch between the
// two sets. Every stack access of the interpreter goes through cpu.push16,
// cpu.push32, cpu.pop16 and cpu.pop32; they use SS, access memory through
// memory_access.h and move the stack pointer only after the access worked.
#pragma once

#include <cstdint>

#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"

// 16-bit stack: SP, wrapping within 64 KB, the upper half of ESP untouched.
// 32-bit stack: ESP. Defined here so that the handlers of each stack width
// (PUSH, POP, CALL, RET) take them in line; cpu.push16 and the others point
// at the same functions.
inline void cpu_push16_sp(uint32_t value) {
  uint32_t sp = (cpu.gpr[CPU_REG_ESP] - 2) & 0xFFFF;
  cpu_write16(sp, CPU_SEG_SS, value);
  cpu_set_reg16(CPU_REG_ESP, sp);
}

inline void cpu_push32_sp(uint32_t value) {
  uint32_t sp = (cpu.gpr[CPU_REG_ESP] - 4) & 0xFFFF;
  cpu_write32(sp, CPU_SEG_SS, value);
  cpu_set_reg16(CPU_REG_ESP, sp);
}

inline uint32_t cpu_pop16_sp() {
  uint32_t sp = cpu.gpr[CPU_REG_ESP] & 0xFFFF;
  uint32_t value = cpu_read16(sp, CPU_SEG_SS);
  cpu_set_reg16(CPU_REG_ESP, sp + 2);
  return value;
}

inline uint32_t cpu_pop32_sp() {
  uint32_t sp = cpu.gpr[CPU_REG_ESP] & 0xFFFF;
  uint32_t value = cpu_read32(sp, CPU_SEG_SS);
  cpu_set_reg16(CPU_REG_ESP, sp + 4);
  return value;
}

inline void cpu_push16_esp(uint32_t value) {
  uint32_t esp = cpu.gpr[CPU_REG_ESP] - 2;
  cpu_write16(esp, CPU_SEG_SS, value);
  cpu.gpr[CPU_REG_ESP] = esp;
}

inline void cpu_push32_esp(uint32_t value) {
  uint32_t esp = cpu.gpr[CPU_REG_ESP] - 4;
  cpu_write32(esp, CPU_SEG_SS, value);
  cpu.gpr[CPU_REG_ESP] = esp;
}

inline uint32_t cpu_pop16_esp() {
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t value = cpu_read16(esp, CPU_SEG_SS);
  cpu.gpr[CPU_REG_ESP] = esp + 2;
  return value;
}

inline uint32_t cpu_pop32_esp() {
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t value = cpu_read32(esp, CPU_SEG_SS);
  cpu.gpr[CPU_REG_ESP] = esp + 4;
  return value;
}

// Install the primitives and the stack-width handler variants of the
// dispatch table (cpu_set_stack_variants). The callers keep
// CPU_MODE_STACK32 in step.
void cpu_select_stack16();
void cpu_select_stack32();

// CPU_MODE_STACK32 and the matching set; nothing happens when the width
// stays.
void cpu_switch_stack_width(bool stack32);

// Loads SS and keeps the stack width in step: 16-bit in real and V86 mode,
// the B bit of the new descriptor in protected mode. The switch runs only
// when the width changes. Callers that hold off interrupts (MOV SS, POP SS)
// set CPU_MODE_IRQ_SHADOW themselves. Every SS load goes through here:
// MOV, POP and LSS, the inner stack of a gate or an interrupt, the outer
// stack of a return, a task switch.
void cpu_load_stack_segment(uint32_t selector);
