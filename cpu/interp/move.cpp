// Data movement: NOP, MOV in its r/m, immediate and moffs forms, LEA, and
// the far-pointer loads LES, LDS, LSS, LFS and LGS.
//
// Handlers: 88-8B, 8D, 90, A0-A3, B0-BF, C4, C5, C6, C7, 0F B2, 0F B4,
// 0F B5.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/stack.h"

namespace {


void cpu_op_nop(const uint8_t*) { cpu.instr_length = 1; }

// 88: r/m8 <- r8
void cpu_op_mov_rm8_r8(const uint8_t* code) { cpu_rm_store<8>(code, cpu_reg8_reg(code[1])); }

// 89: r/m16/32 <- r16/32
template <unsigned Bits>
void cpu_op_mov_rm_r(const uint8_t* code) {
  cpu_rm_store<Bits>(code, cpu.gpr[cpu_modrm_reg(code[1])]);
}

// 8A: r8 <- r/m8
void cpu_op_mov_r8_rm8(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t value;
  if (cpu_modrm_is_register(modrm)) {
    value = cpu_reg8_rm(modrm);
    cpu.instr_length = 2;
  } else {
    uint32_t offset = cpu_ea(code);
    value = cpu_read8(offset, cpu.seg_index);
  }
  cpu_set_reg8_reg(modrm, value);
}

// 8B: r16/32 <- r/m16/32
template <unsigned Bits>
void cpu_op_mov_r_rm(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t value;
  if (cpu_modrm_is_register(modrm)) {
    value = cpu.gpr[cpu_modrm_rm(modrm)];
    cpu.instr_length = 2;
  } else {
    uint32_t offset = cpu_ea(code);
    value = cpu_read_sized<Bits>(offset, cpu.seg_index);
  }
  cpu_set_reg_sized<Bits>(cpu_modrm_reg(modrm), value);
}

// 8D: the decoder's offset, truncated or zero-extended to the operand size.
// A register operand raises #UD in the decoder.
template <unsigned Bits>
void cpu_op_lea(const uint8_t* code) {
  uint32_t offset = cpu_ea(code);
  cpu_set_reg_sized<Bits>(cpu_modrm_reg(code[1]), offset);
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

// B0-B7: AL CL DL BL AH CH DH BH <- imm8 (the low three bits name the
// register like an rm field).
void cpu_op_mov_r8_imm(const uint8_t* code) {
  cpu_set_reg8_rm(code[0], code[1]);
  cpu.instr_length = 2;
}

// B8-BF
template <unsigned Bits>
void cpu_op_mov_r_imm(const uint8_t* code) {
  uint32_t reg = code[0] & 7;
  if constexpr (Bits == 32) cpu.gpr[reg] = cpu_code32(code + 1);
  else cpu_set_reg16(reg, cpu_code16(code + 1));
  cpu.instr_length = 1 + Bits / 8;
}

// C6: r/m8 <- imm8, whatever the reg field.
void cpu_op_mov_rm8_imm(const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_reg8_rm(modrm, code[2]);
    cpu.instr_length = 3;
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t value = code[cpu.instr_length];
  cpu.instr_length += 1;
  cpu_write8(offset, cpu.seg_index, value);
}

// C7: r/m16/32 <- imm16/32, whatever the reg field.
void cpu_op_mov_rm_imm(const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    uint32_t rm = cpu_modrm_rm(modrm);
    if (cpu_opsize32()) {
      cpu.gpr[rm] = cpu_code32(code + 2);
      cpu.instr_length = 6;
    } else {
      cpu_set_reg16(rm, cpu_code16(code + 2));
      cpu.instr_length = 4;
    }
    return;
  }
  uint32_t offset = cpu_ea(code);
  const uint8_t* imm = code + cpu.instr_length;
  if (cpu_opsize32()) {
    cpu.instr_length += 4;
    cpu_write32(offset, cpu.seg_index, cpu_code32(imm));
  } else {
    cpu.instr_length += 2;
    cpu_write16(offset, cpu.seg_index, cpu_code16(imm));
  }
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
  cpu_set_opcode(0x88, cpu_op_mov_rm8_r8);
  cpu_set_opcode_sized(0x89, cpu_op_mov_rm_r<16>, cpu_op_mov_rm_r<32>);
  cpu_set_opcode(0x8A, cpu_op_mov_r8_rm8);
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
  cpu_set_opcode(0xC6, cpu_op_mov_rm8_imm);
  cpu_set_opcode(0xC7, cpu_op_mov_rm_imm);
}
