// Far transfers and the instructions that enter and leave interrupt
// handlers; the CS:EIP loaders.
//
// Handlers: 9A CALL FAR, 9D POPF, CA RETF imm16, CB RETF, CC INT3, CD INT n,
// CE INTO, CF IRET, EA JMP FAR, 63 ARPL, FF /3 CALL FAR m, FF /5 JMP FAR m.
//
// The protected-mode resolution of a far target (gates, task switches) is
// in task.cpp. Each transfer instruction opens a transfer scope first, so
// that a fault anywhere in it restarts the instruction with the registers
// it found.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/instruction_bytes.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"
#include "cpu/interp/transfer.h"

namespace {

constexpr uint32_t OFFSET16_MASK = 0xFFFF;


inline bool protected_mode() { return cpu_mode & CPU_MODE_PROTECTED; }

// 16-bit code: the mask and the size bits (V86 mode and the 16-bit
// protected-mode code segment).
inline void code16() {
  cpu_mode &= ~CPU_MODE_SIZE_BITS;
  cpu.eip_mask = 0xFFFF;
  cpu.default_size = 0;
}

inline void code32() {
  cpu_mode |= CPU_MODE_SIZE_BITS;
  cpu.eip_mask = 0xFFFFFFFF;
  cpu.default_size = CPU_MODE_SIZE_BITS;
}

// Real mode after a far transfer: 16-bit code, and the first transfer after
// protected mode also returns to the 16-bit stack. EIP keeps 16 bits.
void real_mode_code() {
  if (cpu.code_state != CPU_CODE_REAL) {
    cpu.code_state = CPU_CODE_REAL;
    cpu_mode &= ~CPU_MODE_SIZE_BITS;
    cpu_switch_stack_width(false);
  }
  cpu.eip_mask = 0xFFFF;
  cpu.default_size = 0;
  cpu.eip &= OFFSET16_MASK;
}

// The POPF rules: IOPL changes only at CPL 0, IF only while CPL <= IOPL.
uint32_t popf_filter(uint32_t value) {
  if (cpu.cpl != 0) value = (value & ~CPU_FLAG_IOPL) | (static_cast<uint32_t>(cpu.iopl) << CPU_FLAG_IOPL_SHIFT);
  if (cpu.iopl < cpu.cpl) value = (value & ~CPU_FLAG_IF) | (cpu.flag_if << CPU_FLAG_IF_SHIFT);
  return value;
}

// FLAGS popped as a word, with the interrupt check re-armed.
void pop_flags16() {
  cpu_set_eflags(cpu.pop16());
  cpu_arm_irq_check();
}

// A pop of the operand size; a 16-bit value comes zero-extended.
inline uint32_t pop_operand() { return cpu_opsize32() ? cpu.pop32() : cpu.pop16(); }
inline void push_operand(uint32_t value) {
  if (cpu_opsize32()) cpu.push32(value);
  else cpu.push16(value & 0xFFFF);
}

// An outer stack pointer popped by a return to a less privileged level,
// with the operand size of the return (the transfer has already switched
// the mode word to the new code's size): a 16-bit pop replaces only SP.
void pop_outer_stack(bool size32) {
  uint32_t pointer = size32 ? cpu.pop32() : cpu.pop16();
  uint32_t selector = (size32 ? cpu.pop32() : cpu.pop16()) & CPU_SELECTOR_MASK;
  if (size32) cpu.gpr[CPU_REG_ESP] = pointer;
  else cpu_set_reg16(CPU_REG_ESP, pointer);
  cpu_load_stack_segment(selector);
}

// The address of the instruction that follows this one.
inline uint32_t next_eip(uint32_t length) { return (cpu.eip + cpu.prefix_count + length) & cpu.eip_mask; }

// A far CALL pushes CS and the return offset with the operand size; a
// CALL to a task or through a call gate keeps its return itself.
void push_return(uint32_t selector, uint32_t length) {
  if (protected_mode() && !cpu.flag_vm && cpu_far_target_keeps_return(selector)) return;
  uint32_t return_offset = next_eip(length);
  push_operand(cpu.seg_selector[CPU_SEG_CS]);
  push_operand(return_offset);
}

// 9A
void cpu_op_call_far(const uint8_t* code) {
  CpuFarPointer target = cpu_code_far_pointer(code, cpu_opsize32());
  CpuTransferScope scope(next_eip(target.length));
  push_return(target.selector, target.length);
  cpu.instr_length = 0;
  cpu_far_transfer(target.selector, target.offset, 1);
}

// EA: the length stays visible to a task switch (the outgoing EIP).
void cpu_op_jmp_far(const uint8_t* code) {
  CpuFarPointer target = cpu_code_far_pointer(code, cpu_opsize32());
  cpu.instr_length = static_cast<int32_t>(target.length);
  CpuTransferScope scope(next_eip(target.length));
  cpu_far_transfer(target.selector, target.offset, 0);
}

// FF /3 and /5: the group dispatch has read the offset (operand). The
// pointer is decoded again for its selector, which is read before anything
// is pushed, so a fault on it leaves the stack alone. A register operand
// has no far pointer: #UD from the decoder.
template <uint32_t OffsetBytes>
uint32_t far_pointer_selector(const uint8_t* code) {
  uint32_t offset = cpu_ea(code);
  return cpu_read16(offset + OffsetBytes, cpu.seg_index);
}

template <uint32_t OffsetBytes>
void cpu_op_call_far_mem(const uint8_t* code, uint32_t operand, uint32_t) {
  CpuTransferScope scope(next_eip(static_cast<uint32_t>(cpu.instr_length)));
  uint32_t selector = far_pointer_selector<OffsetBytes>(code);
  push_return(selector, static_cast<uint32_t>(cpu.instr_length));
  cpu.instr_length = 0;
  cpu_far_transfer(selector, OffsetBytes == 2 ? operand & OFFSET16_MASK : operand, 1);
}

template <uint32_t OffsetBytes>
void cpu_op_jmp_far_mem(const uint8_t* code, uint32_t operand, uint32_t) {
  CpuTransferScope scope(next_eip(static_cast<uint32_t>(cpu.instr_length)));
  uint32_t selector = far_pointer_selector<OffsetBytes>(code);
  cpu_far_transfer(selector, OffsetBytes == 2 ? operand & OFFSET16_MASK : operand, 0);
}

// The immediate of RETF imm16 releases parameters from the stack the
// pointer now addresses: ESP on a 32-bit stack, SP alone on a 16-bit one.
inline void release_stack(uint32_t release) {
  if (cpu_mode & CPU_MODE_STACK32) cpu.gpr[CPU_REG_ESP] += release;
  else cpu_set_reg16(CPU_REG_ESP, cpu.gpr[CPU_REG_ESP] + release);
}

// A return to an outer level releases the immediate twice, as the i386
// does: from the inner stack after CS:EIP, and from the caller's stack
// after its SS:ESP (the parameters a call gate copied are on both).
void far_return(uint32_t release, uint32_t length) {
  CpuTransferScope scope(next_eip(length));
  cpu.instr_length = 0;
  uint32_t offset = pop_operand();
  uint32_t selector = pop_operand() & CPU_SELECTOR_MASK;
  release_stack(release);

  if (!protected_mode()) {
    cpu_far_jump(selector, offset);
  } else if (!cpu.flag_vm && (selector & CPU_RPL_MASK) > cpu.cpl) {
    bool size32 = cpu_opsize32();
    cpu_far_transfer(selector, offset, 0);
    pop_outer_stack(size32);
    release_stack(release);
  } else {
    cpu_far_transfer(selector, offset, 0);
  }
}

void cpu_op_retf_imm(const uint8_t* code) { far_return(cpu_code16(code + 1), 3); }
void cpu_op_retf(const uint8_t*) { far_return(0, 1); }

// The software interrupts return past the whole instruction.
inline void software_interrupt(uint32_t length, uint32_t vector) {
  cpu.eip = (cpu.eip + cpu.prefix_count + length) & cpu.eip_mask;
  cpu_mode |= CPU_MODE_REFETCH_BIT;
  cpu_raise_interrupt(vector);
}

void cpu_op_int3(const uint8_t*) { software_interrupt(1, CPU_VECTOR_BREAKPOINT); }
void cpu_op_int(const uint8_t* code) { software_interrupt(2, cpu_code8(code + 1)); }

void cpu_op_into(const uint8_t*) {
  if (cpu_flag_of()) software_interrupt(1, CPU_VECTOR_OVERFLOW);
  else cpu.instr_length = 1;
}

// IRET in V86 mode: only at IOPL 3, with the POPF rules; VM is not popped.
void iret_v86() {
  if (cpu.iopl != 3) {
    cpu_raise_exception_code(CPU_VECTOR_GENERAL_PROTECTION, 0);
    return;
  }
  uint32_t offset = pop_operand();
  uint32_t selector = pop_operand() & CPU_SELECTOR_MASK;
  cpu_set_eflags(popf_filter(pop_operand()));
  cpu_arm_irq_check();
  cpu_far_transfer(selector, offset, 0);
}

// IRETD with VM set in the popped EFLAGS: the V86 segments come from the
// stack, CPL 3, the 16-bit stack.
void iret_to_v86(uint32_t selector, uint32_t offset) {
  cpu.flag_vm = 1;
  uint32_t esp = cpu.pop32();
  uint32_t ss = cpu.pop32();
  uint32_t es = cpu.pop32();
  uint32_t ds = cpu.pop32();
  uint32_t fs = cpu.pop32();
  uint32_t gs = cpu.pop32();
  cpu_load_segment(es, CPU_SEG_ES);
  cpu_load_segment(ds, CPU_SEG_DS);
  cpu_load_segment(fs, CPU_SEG_FS);
  cpu_load_segment(gs, CPU_SEG_GS);
  cpu_load_stack_segment(ss);
  cpu.gpr[CPU_REG_ESP] = esp;
  cpu.cpl = 3;
  cpu_far_jump(selector, offset);
}

void iret_protected() {
  if (cpu.flag_nt) {
    cpu_task_return();
    return;
  }
  if (!cpu_opsize32()) {
    uint32_t offset = cpu.pop16();
    uint32_t selector = cpu.pop16();
    pop_flags16();
    bool outer = (selector & CPU_RPL_MASK) != cpu.cpl;
    cpu_far_transfer(selector, offset, 0);
    if (outer) pop_outer_stack(false);
    return;
  }
  uint32_t offset = cpu.pop32();
  uint32_t selector = cpu.pop32() & CPU_SELECTOR_MASK;
  uint32_t eflags = cpu.pop32();
  cpu_set_eflags(eflags);
  if (eflags & CPU_FLAG_VM) {
    iret_to_v86(selector, offset);
  } else if ((selector & CPU_RPL_MASK) == cpu.cpl) {
    cpu_far_jump(selector, offset);
  } else {
    cpu_far_transfer(selector, offset, 0);
    pop_outer_stack(true);
  }
}

// CF. Real mode: IRET re-arms the interrupt check, IRETD does not.
void cpu_op_iret(const uint8_t*) {
  cpu.instr_length = 0;
  if (protected_mode()) {
    CpuTransferScope scope(next_eip(1));
    if (cpu.flag_vm) iret_v86();
    else iret_protected();
    return;
  }
  uint32_t offset;
  uint32_t selector;
  if (cpu_opsize32()) {
    offset = cpu.pop32();
    selector = cpu.pop32() & CPU_SELECTOR_MASK;
    cpu_set_eflags(cpu.pop32());
  } else {
    offset = cpu.pop16();
    selector = cpu.pop16();
    pop_flags16();
  }
  cpu_far_jump(selector, offset);
}

// 9D: VM and RF are never taken; a pending interrupt is taken right after
// it when IF is then set.
void cpu_op_popf(const uint8_t*) {
  cpu.instr_length = 1;
  cpu_set_eflags(popf_filter(pop_operand()));
  cpu_arm_irq_check();
}

// 63 ARPL: the destination selector's RPL is raised to the source's; ZF
// tells whether it was. Real and V86 mode have no ARPL: #UD, before the
// operand is read.
void cpu_op_arpl(const uint8_t* code) {
  if (!protected_mode() || cpu.flag_vm) cpu_invalid_opcode(code);
  uint8_t modrm = code[1];
  uint32_t source_rpl = cpu_reg16(cpu_modrm_reg(modrm)) & CPU_RPL_MASK;
  if (cpu_modrm_is_register(modrm)) {
    uint32_t slot = cpu_modrm_rm(modrm);
    cpu.instr_length = 2;
    uint32_t destination = cpu_reg16(slot);
    bool raise = (destination & CPU_RPL_MASK) < source_rpl;
    if (raise) cpu_set_reg16(slot, (destination & ~CPU_RPL_MASK) | source_rpl);
    cpu_set_zf(raise);
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t destination = cpu_read16(offset, cpu.seg_index);
  bool raise = (destination & CPU_RPL_MASK) < source_rpl;
  if (raise) cpu_write16(offset, cpu.seg_index, (destination & ~CPU_RPL_MASK) | source_rpl);
  cpu_set_zf(raise);
}

}  // namespace

void cpu_far_jump(uint32_t selector, uint32_t offset) {
  cpu_mode |= CPU_MODE_REFETCH_BIT;
  cpu.eip = offset;
  cpu_load_segment(selector, CPU_SEG_CS);
  if (!protected_mode()) real_mode_code();
  else if (cpu.flag_vm) code16();
  else cpu_set_protected_code_size(cpu_descriptor_rights(selector) & CPU_RIGHTS_DB);
}

void cpu_set_protected_code_size(bool size32) {
  if (size32) {
    cpu.code_state = CPU_CODE_PROT32;
    code32();
  } else {
    cpu.code_state = CPU_CODE_PROT16;
    code16();
  }
}

void cpu_far_transfer(uint32_t selector, uint32_t offset, uint32_t nesting) {
  cpu_mode |= CPU_MODE_REFETCH_BIT;
  cpu.eip = offset;
  selector &= CPU_SELECTOR_MASK;
  if (!protected_mode()) {
    cpu_load_segment(selector, CPU_SEG_CS);
    real_mode_code();
    cpu.instr_length = 0;
    return;
  }
  cpu.old_cs = cpu.seg_selector[CPU_SEG_CS];
  cpu.seg_selector[CPU_SEG_CS] = selector;
  if (cpu.flag_vm) {
    cpu.seg_base[CPU_SEG_CS] = selector << CPU_REAL_MODE_SHIFT;
    code16();
    cpu.instr_length = 0;
    return;
  }
  cpu_far_transfer_pm(nesting);
}

void cpu_install_far_ops() {
  cpu_set_opcode(0x63, cpu_op_arpl);
  cpu_set_opcode(0x9A, cpu_op_call_far);
  cpu_set_opcode(0x9D, cpu_op_popf);
  cpu_set_opcode(0xCA, cpu_op_retf_imm);
  cpu_set_opcode(0xCB, cpu_op_retf);
  cpu_set_opcode(0xCC, cpu_op_int3);
  cpu_set_opcode(0xCD, cpu_op_int);
  cpu_set_opcode(0xCE, cpu_op_into);
  cpu_set_opcode(0xCF, cpu_op_iret);
  cpu_set_opcode(0xEA, cpu_op_jmp_far);
  cpu_set_group_op(CPU_GROUP_FF_16, 3, cpu_op_call_far_mem<2>);
  cpu_set_group_op(CPU_GROUP_FF_32, 3, cpu_op_call_far_mem<4>);
  cpu_set_group_op(CPU_GROUP_FF_16, 5, cpu_op_jmp_far_mem<2>);
  cpu_set_group_op(CPU_GROUP_FF_32, 5, cpu_op_jmp_far_mem<4>);
}
