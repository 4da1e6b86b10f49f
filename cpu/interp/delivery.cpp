// The raise operations every fault, trap and interrupt goes through, and the
// delivery entries behind them.
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"
#include "cpu/interp/transfer.h"
#include "machine/board.h"
#include "machine/scheduler.h"

CpuDeliveryEntry cpu_real_mode_delivery = cpu_deliver_real_mode;
CpuDeliveryEntry cpu_protected_mode_delivery = cpu_deliver_protected_mode;

namespace {

// What is being delivered. A fault while an interrupt (INT n, INT3, INTO, a
// hardware request) is delivered is delivered in its turn, with the
// registers put back as the interrupted instruction found them; a fault
// while a fault is delivered has no double fault to go to.
enum class Delivering { nothing, interrupt, fault };
Delivering delivering = Delivering::nothing;

// The machine has no double fault: a fault while a fault is delivered shuts
// the CPU down, and the machine resets it at the end of the slice.
[[noreturn]] void shutdown() {
  emu_request_set(EMU_REQ_CPU_RESET);
  cpu_slice_budget = cpu_slice_cycles;
  cpu_fault_unwind();
}

class DeliveryGuard {
 public:
  explicit DeliveryGuard(Delivering what) : outer_(delivering) {
    if (delivering == Delivering::fault) shutdown();
    delivering = what;
  }
  ~DeliveryGuard() { delivering = outer_; }
  DeliveryGuard(const DeliveryGuard&) = delete;
  DeliveryGuard& operator=(const DeliveryGuard&) = delete;

 private:
  Delivering outer_;
};

void deliver(uint32_t vector, uint32_t error_code, bool has_error_code, Delivering what) {
  DeliveryGuard guard(what);
  cpu.instr_length = 0;
  cpu_mode |= CPU_MODE_REFETCH_BIT;
  if (cpu_mode & CPU_MODE_PROTECTED) cpu_protected_mode_delivery(vector, error_code, has_error_code);
  else cpu_real_mode_delivery(vector, error_code, has_error_code);
}

// A fault abandons the instruction: the registers go back to where the
// transfer in progress (if any) started, the fault is delivered at the
// instruction, and the instruction is unwound.
[[noreturn]] void raise_fault(uint32_t vector, uint32_t error_code, bool has_error_code) {
  cpu_transfer_restore();
  cpu.eip = cpu.eip_start;
  deliver(vector, error_code, has_error_code, Delivering::fault);
  cpu_fault_unwind();
}

struct Gate {
  uint32_t selector;
  uint32_t offset;
  bool size32;
};

// Only the size bit of the access byte is read; a 286 gate has a 16-bit
// offset (bytes 6-7 are reserved in it).
Gate read_gate(uint32_t vector) {
  uint32_t entry = cpu.idt_host + (vector & 0xFF) * 8;
  uint32_t low = cpu_phys_read32(entry);
  uint32_t high = cpu_phys_read32(entry + 4);
  bool size32 = (high >> 8) & CPU_ACCESS_TYPE_386;
  return {(low >> 16) & CPU_SELECTOR_MASK, (low & 0xFFFF) | (size32 ? high & 0xFFFF0000 : 0), size32};
}

// A gate to a more privileged level takes the stack of that level from the
// task segment and keeps the old SS:ESP on it; the new SS chooses the
// stack width.
void switch_to_inner_stack(const Gate& gate, uint32_t level) {
  uint32_t old_ss = cpu.seg_selector[CPU_SEG_SS];
  uint32_t old_esp = cpu.gpr[CPU_REG_ESP];
  cpu_load_inner_stack(level);
  if (gate.size32) {
    cpu.push32(old_ss);
    cpu.push32(old_esp);
  } else {
    cpu.push16(old_ss);
    cpu.push16(old_esp & 0xFFFF);
  }
}

void deliver_protected(const Gate& gate, uint32_t error_code, bool has_error_code) {
  if (gate.size32) cpu_mode |= CPU_MODE_OPSIZE32;
  else cpu_mode &= ~CPU_MODE_OPSIZE32;
  uint32_t level = gate.selector & CPU_RPL_MASK;
  if (level < cpu.cpl) switch_to_inner_stack(gate, level);
  if (gate.size32) {
    cpu.push32(cpu_get_eflags());
    cpu.push32(cpu.seg_selector[CPU_SEG_CS]);
    cpu.push32(cpu.eip);
    if (has_error_code) cpu.push32(error_code);
  } else {
    cpu.push16(cpu_get_eflags() & 0xFFFF);
    cpu.push16(cpu.seg_selector[CPU_SEG_CS]);
    cpu.push16(cpu.eip & 0xFFFF);
    if (has_error_code) cpu.push16(error_code & 0xFFFF);
  }
  cpu.instr_length = 0;
  cpu.flag_if = 0;
  cpu.flag_nt = 0;
  cpu_far_transfer(gate.selector, gate.offset, 0);
}

// V86 mode: the ring-0 stack of the 386 task segment, the V86 segments
// saved on it and cleared, CPL and IOPL 0.
void deliver_v86(const Gate& gate, uint32_t error_code, bool has_error_code) {
  uint32_t old_ss = cpu.seg_selector[CPU_SEG_SS];
  uint32_t old_esp = cpu.gpr[CPU_REG_ESP];
  uint32_t eflags = cpu_get_eflags() | CPU_FLAG_VM;
  cpu.flag_vm = 0;
  cpu_load_inner_stack(0);
  cpu.push32(cpu.seg_selector[CPU_SEG_GS]);
  cpu.push32(cpu.seg_selector[CPU_SEG_FS]);
  cpu.push32(cpu.seg_selector[CPU_SEG_DS]);
  cpu.push32(cpu.seg_selector[CPU_SEG_ES]);
  cpu.push32(old_ss);
  cpu.push32(old_esp);
  cpu.push32(eflags);
  cpu.push32(cpu.seg_selector[CPU_SEG_CS]);
  cpu.push32(cpu.eip);
  if (has_error_code) cpu.push32(error_code);
  for (uint32_t index : {CPU_SEG_ES, CPU_SEG_DS, CPU_SEG_FS, CPU_SEG_GS}) {
    cpu.seg_selector[index] = 0;
    cpu.seg_base[index] = 0;
  }
  cpu.instr_length = 0;
  cpu.flag_if = 0;
  cpu.iopl = 0;
  cpu.cpl = 0;
  cpu.flag_nt = 0;
  cpu_far_jump(gate.selector, gate.offset);
}

}  // namespace

void cpu_raise_interrupt(uint32_t vector) { deliver(vector, 0, false, Delivering::interrupt); }

void cpu_raise_exception_code(uint32_t vector, uint32_t error_code) {
  deliver(vector, error_code, true, Delivering::interrupt);
}

void cpu_fault_unwind() { throw CpuFaultUnwind{}; }

void cpu_raise_fault(uint32_t vector) { raise_fault(vector, 0, false); }

void cpu_raise_fault_code(uint32_t vector, uint32_t error_code) { raise_fault(vector, error_code, true); }

void cpu_raise_divide_error() { cpu_raise_fault(CPU_VECTOR_DIVIDE); }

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

// Protected mode and V86 mode, through the IDT gate of the vector. A task
// switch through the gate saves the interrupted EIP as the outgoing one.
void cpu_deliver_protected_mode(uint32_t vector, uint32_t error_code, bool has_error_code) {
  Gate gate = read_gate(vector);
  CpuTransferScope scope(cpu.eip);
  if (!cpu.flag_vm) {
    deliver_protected(gate, error_code, has_error_code);
    return;
  }
  if (!has_error_code && gate.selector == 0) {
    // Not a fault of this delivery: the interrupt itself is refused.
    delivering = Delivering::nothing;
    cpu.eip = cpu.eip_start;
    cpu_raise_exception_code(CPU_VECTOR_GENERAL_PROTECTION, vector * 8 + 2);
    return;
  }
  deliver_v86(gate, error_code, has_error_code);
}
