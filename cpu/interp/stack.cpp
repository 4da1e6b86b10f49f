/*
 * Points the four stack primitives of cpu and the stack-width handler variants at either the SP or
 * the ESP set, and reselects them when an SS load changes the width.
 */
#include "cpu/interp/stack.h"

#include "cpu/interp/dispatch.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/segment.h"

void cpu_select_stack16() {
  cpu.push16 = cpu_push16_sp;
  cpu.push32 = cpu_push32_sp;
  cpu.pop16 = cpu_pop16_sp;
  cpu.pop32 = cpu_pop32_sp;
  cpu_select_stack_handlers(false);
}

void cpu_select_stack32() {
  cpu.push16 = cpu_push16_esp;
  cpu.push32 = cpu_push32_esp;
  cpu.pop16 = cpu_pop16_esp;
  cpu.pop32 = cpu_pop32_esp;
  cpu_select_stack_handlers(true);
}

void cpu_switch_stack_width(bool stack32) {
  // Without the cast, true would be compared with the flag's raw bit value, and an unchanged
  // 32-bit width would not be recognised.
  if (stack32 == static_cast<bool>(cpu_mode & CPU_MODE_STACK32)) return;
  if (stack32) {
    cpu_mode |= CPU_MODE_STACK32;
    cpu_select_stack32();
  } else {
    cpu_mode &= ~CPU_MODE_STACK32;
    cpu_select_stack16();
  }
}

void cpu_load_stack_segment(uint32_t selector) {
  // The load may fault; the width changes only with a loaded SS.
  cpu_load_segment(selector, CPU_SEG_SS);
  cpu_switch_stack_width((cpu_mode & CPU_MODE_PROTECTED) && !cpu.flag_vm && (cpu_descriptor_rights(selector) & CPU_RIGHTS_DB));
}
