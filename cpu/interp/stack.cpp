#include "cpu/interp/stack.h"

#include "cpu/interp/dispatch.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/segment.h"

void cpu_push16_sp(uint32_t value) {
  uint32_t sp = (cpu.gpr[CPU_REG_ESP] - 2) & 0xFFFF;
  cpu_write16(sp, CPU_SEG_SS, value);
  cpu_set_reg16(CPU_REG_ESP, sp);
}

void cpu_push32_sp(uint32_t value) {
  uint32_t sp = (cpu.gpr[CPU_REG_ESP] - 4) & 0xFFFF;
  cpu_write32(sp, CPU_SEG_SS, value);
  cpu_set_reg16(CPU_REG_ESP, sp);
}

uint32_t cpu_pop16_sp() {
  uint32_t sp = cpu.gpr[CPU_REG_ESP] & 0xFFFF;
  uint32_t value = cpu_read16(sp, CPU_SEG_SS);
  cpu_set_reg16(CPU_REG_ESP, sp + 2);
  return value;
}

uint32_t cpu_pop32_sp() {
  uint32_t sp = cpu.gpr[CPU_REG_ESP] & 0xFFFF;
  uint32_t value = cpu_read32(sp, CPU_SEG_SS);
  cpu_set_reg16(CPU_REG_ESP, sp + 4);
  return value;
}

void cpu_push16_esp(uint32_t value) {
  uint32_t esp = cpu.gpr[CPU_REG_ESP] - 2;
  cpu_write16(esp, CPU_SEG_SS, value);
  cpu.gpr[CPU_REG_ESP] = esp;
}

void cpu_push32_esp(uint32_t value) {
  uint32_t esp = cpu.gpr[CPU_REG_ESP] - 4;
  cpu_write32(esp, CPU_SEG_SS, value);
  cpu.gpr[CPU_REG_ESP] = esp;
}

uint32_t cpu_pop16_esp() {
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t value = cpu_read16(esp, CPU_SEG_SS);
  cpu.gpr[CPU_REG_ESP] = esp + 2;
  return value;
}

uint32_t cpu_pop32_esp() {
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t value = cpu_read32(esp, CPU_SEG_SS);
  cpu.gpr[CPU_REG_ESP] = esp + 4;
  return value;
}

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
