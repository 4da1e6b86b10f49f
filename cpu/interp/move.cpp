// Data movement: NOP, MOV in its r/m, immediate and moffs forms, LEA, and
// the far-pointer loads LES, LDS, LSS, LFS and LGS.
//
// Handlers: 88-8B, 8D, 90, A0-A3, B0-BF, C4, C5, C6, C7, 0F B2, 0F B4,
// 0F B5.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/op_bodies.h"
#include "cpu/interp/stack.h"

namespace {


// The forms the run loop also runs in line share their bodies with it
// (op_bodies.h): 88-8B, 8D, 90, B0-BF, C6, C7.
void cpu_op_nop(const uint8_t*) {
  CpuFullAccess<> a;
  cpu_body_nop(a);
}

template <unsigned Bits>
void cpu_op_mov_rm_r(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_mov_rm_r<Bits>(a, code);
}

template <unsigned Bits>
void cpu_op_mov_r_rm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_mov_r_rm<Bits>(a, code);
}

template <unsigned Bits>
void cpu_op_lea(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_lea<Bits>(a, code);
}

// The moffs forms: a 16- or 32-bit offset by the address size.
inline uint32_t moffs(const uint8_t* code) {
  if (cpu_mode & CPU_MODE_ADDR32) {
    cpu.instr_length = 5;
    return cpu_code32(code + 1);
  }
  cpu.instr_length = 3;
  return cpu_code16(code + 1);
}

void cpu_op_mov_al_moffs(const uint8_t* code) {
  uint32_t offset = moffs(code);
  uint32_t value = cpu_read8(offset, cpu.seg_index);
  cpu.gpr[CPU_REG_EAX] = (cpu.gpr[CPU_REG_EAX] & 0xFFFFFF00) | value;
}

void cpu_op_mov_eax_moffs(const uint8_t* code) {
  uint32_t offset = moffs(code);
  if (cpu_opsize32()) cpu.gpr[CPU_REG_EAX] = cpu_read32(offset, cpu.seg_index);
  else cpu_set_reg16(CPU_REG_EAX, cpu_read16(offset, cpu.seg_index));
}

void cpu_op_mov_moffs_al(const uint8_t* code) {
  uint32_t offset = moffs(code);
  cpu_write8(offset, cpu.seg_index, cpu.gpr[CPU_REG_EAX] & 0xFF);
}

void cpu_op_mov_moffs_eax(const uint8_t* code) {
  uint32_t offset = moffs(code);
  if (cpu_opsize32()) cpu_write32(offset, cpu.seg_index, cpu.gpr[CPU_REG_EAX]);
  else cpu_write16(offset, cpu.seg_index, cpu.gpr[CPU_REG_EAX]);
}

void cpu_op_mov_r8_imm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_mov_r8_imm(a, code);
}

template <unsigned Bits>
void cpu_op_mov_r_imm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_mov_r_imm<Bits>(a, code);
}

template <unsigned Bits>
void cpu_op_mov_rm_imm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_mov_rm_imm<Bits>(a, code);
}

// C4 LES, C5 LDS, 0F B2 LSS, 0F B4 LFS, 0F B5 LGS. Offset and selector are
// both read and the segment loaded before the register changes, so a fault
// on any of them leaves the instruction restartable (LES BX, [BX] included).
// A register operand raises #UD in the decoder.
template <uint32_t Segment>
void op_load_far_pointer(const uint8_t* code) {
  if constexpr (Segment == CPU_SEG_SS) cpu_mode |= CPU_MODE_IRQ_SHADOW;
  uint32_t offset = cpu_ea(code);
  uint32_t reg = cpu_modrm_reg(code[1]);
  uint32_t pointer;
  uint32_t selector;
  if (cpu_opsize32()) {
    pointer = cpu_read32(offset, cpu.seg_index);
    selector = cpu_read16(offset + 4, cpu.seg_index);
  } else {
    pointer = cpu_read16(offset, cpu.seg_index);
    selector = cpu_read16(offset + 2, cpu.seg_index);
  }
  if constexpr (Segment == CPU_SEG_SS) cpu_load_stack_segment(selector);
  else cpu_load_segment(selector, Segment);
  if (cpu_opsize32()) cpu.gpr[reg] = pointer;
  else cpu_set_reg16(reg, pointer);
}

}  // namespace

void cpu_install_move_ops() {
  cpu_set_opcode(0x88, cpu_op_mov_rm_r<8>);
  cpu_set_opcode_sized(0x89, cpu_op_mov_rm_r<16>, cpu_op_mov_rm_r<32>);
  cpu_set_opcode(0x8A, cpu_op_mov_r_rm<8>);
  cpu_set_opcode_sized(0x8B, cpu_op_mov_r_rm<16>, cpu_op_mov_r_rm<32>);
  cpu_set_opcode_sized(0x8D, cpu_op_lea<16>, cpu_op_lea<32>);
  cpu_set_opcode(0x90, cpu_op_nop);
  cpu_set_opcode(0xC4, op_load_far_pointer<CPU_SEG_ES>);
  cpu_set_opcode(0xC5, op_load_far_pointer<CPU_SEG_DS>);
  cpu_set_opcode_0f(0xB2, op_load_far_pointer<CPU_SEG_SS>);
  cpu_set_opcode_0f(0xB4, op_load_far_pointer<CPU_SEG_FS>);
  cpu_set_opcode_0f(0xB5, op_load_far_pointer<CPU_SEG_GS>);
  cpu_set_opcode(0xA0, cpu_op_mov_al_moffs);
  cpu_set_opcode(0xA1, cpu_op_mov_eax_moffs);
  cpu_set_opcode(0xA2, cpu_op_mov_moffs_al);
  cpu_set_opcode(0xA3, cpu_op_mov_moffs_eax);
  for (uint8_t op = 0xB0; op <= 0xB7; ++op) cpu_set_opcode(op, cpu_op_mov_r8_imm);
  for (uint8_t op = 0xB8; op <= 0xBF; ++op) cpu_set_opcode_sized(op, cpu_op_mov_r_imm<16>, cpu_op_mov_r_imm<32>);
  cpu_set_opcode(0xC6, cpu_op_mov_rm_imm<8>);
  cpu_set_opcode_sized(0xC7, cpu_op_mov_rm_imm<16>, cpu_op_mov_rm_imm<32>);
}
