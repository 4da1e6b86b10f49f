// The raise operations every fault, trap and interrupt goes through, and the
// delivery entries behind them.
#include "cpu/interp/cpu.h"
#include "cpu/interp/memory_access.h"

CpuDeliveryEntry cpu_real_mode_delivery = cpu_deliver_real_mode;
CpuDeliveryEntry cpu_protected_mode_delivery = cpu_deliver_protected_mode;

void cpu_raise_interrupt(uint32_t vector) {
  cpu.instr_length = 0;
  if (cpu_mode & CPU_MODE_PROTECTED) cpu_protected_mode_delivery(vector, 0, false);
  else cpu_real_mode_delivery(vector, 0, false);
}

void cpu_raise_exception_code(uint32_t vector, uint32_t error_code) {
  cpu.instr_length = 0;
  if (cpu_mode & CPU_MODE_PROTECTED) cpu_protected_mode_delivery(vector, error_code, true);
  else cpu_real_mode_delivery(vector, error_code, true);
}

void cpu_fault_unwind() { throw CpuFaultUnwind{}; }

void cpu_raise_fault(uint32_t vector) {
  cpu.eip = cpu.eip_start;
  cpu_raise_interrupt(vector);
  cpu_fault_unwind();
}

void cpu_raise_fault_code(uint32_t vector, uint32_t error_code) {
  cpu.eip = cpu.eip_start;
  cpu_raise_exception_code(vector, error_code);
  cpu_fault_unwind();
}

void cpu_raise_divide_error() { cpu_raise_fault(0); }

// Real mode: FLAGS, CS and IP as words, then the handler from the vector
// table at physical 0 (IDTR plays no part in real mode here). No error code
// is pushed; TF stays.
void cpu_deliver_real_mode(uint32_t vector, uint32_t, bool) {
  cpu.push16(cpu_get_eflags() & 0xFFFF);
  cpu.push16(cpu.seg_selector[CPU_SEG_CS]);
  cpu.push16(cpu.eip & 0xFFFF);
  uint32_t entry = cpu_phys_read32((vector & 0xFF) * 4);
  cpu.instr_length = 0;
  cpu.flag_if = 0;
  cpu_far_jump(entry >> 16, entry & 0xFFFF);
}

// Protected-mode and V86 delivery through the IDT comes with protected mode.
void cpu_deliver_protected_mode(uint32_t, uint32_t, bool) {}
