// The commonest instructions, run by the run loop's short completion in
// line instead of through their handlers: the ALU operations in their six
// forms and group 1, TEST, MOV between registers and memory and with an
// immediate, MOVZX and MOVSX, LEA, INC and DEC of a register, PUSH and POP
// of a register, PUSH of an immediate, CALL and JMP with a relative
// target, RET, Jcc (short and near), NOP. Each runs the body its handler
// runs (op_bodies.h), with the in-line access: a memory operand only where
// it lies in plain RAM and the access needs no fault. Otherwise, before
// anything has changed, the body reports false and the handler runs the
// instruction from the start. So these instructions never fault, reach no
// device and change nothing the loop keeps in registers, and EIP, the
// cycles and the length need not be stored for them.
#pragma once

#include <cstdint>

#include "cpu/interp/op_bodies.h"

// 0F: Jcc with a 16- or 32-bit displacement, MOVZX, MOVSX; their bodies
// count from the byte after 0F, and the escape adds its own byte.
template <unsigned Bits>
[[gnu::always_inline]] inline bool cpu_run_in_line_0f(CpuRamAccess& a, const uint8_t* at) {
  const uint8_t* op = at + 1;
  bool done;
  switch (op[0]) {
#define RYT_JCC_NEAR(cc) \
  case 0x80 + (cc): done = cpu_body_jcc_near<(cc), Bits>(a, op); break;
    RYT_JCC_NEAR(0x0) RYT_JCC_NEAR(0x1) RYT_JCC_NEAR(0x2) RYT_JCC_NEAR(0x3)
    RYT_JCC_NEAR(0x4) RYT_JCC_NEAR(0x5) RYT_JCC_NEAR(0x6) RYT_JCC_NEAR(0x7)
    RYT_JCC_NEAR(0x8) RYT_JCC_NEAR(0x9) RYT_JCC_NEAR(0xA) RYT_JCC_NEAR(0xB)
    RYT_JCC_NEAR(0xC) RYT_JCC_NEAR(0xD) RYT_JCC_NEAR(0xE) RYT_JCC_NEAR(0xF)
#undef RYT_JCC_NEAR
    case 0xB6: done = cpu_body_move_extend<8, false, Bits>(a, op); break;
    case 0xB7: done = cpu_body_move_extend<16, false, Bits>(a, op); break;
    case 0xBE: done = cpu_body_move_extend<8, true, Bits>(a, op); break;
    case 0xBF: done = cpu_body_move_extend<16, true, Bits>(a, op); break;
    default: return false;
  }
  if (!done) return false;
  a.length += 1;
  return true;
}

// Runs the instruction at `at` (EIP `eip`, no prefix), whose opcode byte is
// `opcode`, in line when it is one of the above and sets `length` as its
// handler would set cpu.instr_length; false leaves it to the handler. Bits
// is the operand and address size of the code, the only size the short
// completion runs (in 16-bit code EIP's mask is 0xFFFF). The run loop calls
// it with a constant opcode, one copy per opcode of CPU_IN_LINE_OPCODES.
template <unsigned Bits>
[[gnu::always_inline]] inline bool cpu_run_in_line(uint8_t opcode, const uint8_t* at, int32_t& length,
                                                    uint32_t eip) {
  CpuRamAccess a{length, eip};
  switch (opcode) {
#define RYT_ALU_FORMS(op)                                                          \
  case (op) * 8 + 0: return cpu_body_alu_rm_r<(op), 8>(a, at);                     \
  case (op) * 8 + 1: return cpu_body_alu_rm_r<(op), Bits>(a, at);                  \
  case (op) * 8 + 2: return cpu_body_alu_r_rm<(op), 8>(a, at);                     \
  case (op) * 8 + 3: return cpu_body_alu_r_rm<(op), Bits>(a, at);                  \
  case (op) * 8 + 4: return cpu_body_alu_acc_imm<(op), 8>(a, at);                  \
  case (op) * 8 + 5: return cpu_body_alu_acc_imm<(op), Bits>(a, at);
    RYT_ALU_FORMS(CPU_ALU_ADD)
    RYT_ALU_FORMS(CPU_ALU_OR)
    RYT_ALU_FORMS(CPU_ALU_ADC)
    RYT_ALU_FORMS(CPU_ALU_SBB)
    RYT_ALU_FORMS(CPU_ALU_AND)
    RYT_ALU_FORMS(CPU_ALU_SUB)
    RYT_ALU_FORMS(CPU_ALU_XOR)
    RYT_ALU_FORMS(CPU_ALU_CMP)
#undef RYT_ALU_FORMS

    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
      return cpu_body_inc_dec_reg<true, Bits>(a, opcode & 7);
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
      return cpu_body_inc_dec_reg<false, Bits>(a, opcode & 7);
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
      return cpu_body_push_reg<Bits>(a, opcode & 7);
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
      return cpu_body_pop_reg<Bits>(a, opcode & 7);

#define RYT_JCC(cc) \
  case 0x70 + (cc): return cpu_body_jcc_rel8<(cc)>(a, at);
    RYT_JCC(0x0) RYT_JCC(0x1) RYT_JCC(0x2) RYT_JCC(0x3) RYT_JCC(0x4) RYT_JCC(0x5) RYT_JCC(0x6) RYT_JCC(0x7)
    RYT_JCC(0x8) RYT_JCC(0x9) RYT_JCC(0xA) RYT_JCC(0xB) RYT_JCC(0xC) RYT_JCC(0xD) RYT_JCC(0xE) RYT_JCC(0xF)
#undef RYT_JCC

    case 0x80:
    case 0x82:
      return cpu_body_group1<8, 8>(a, at);
    case 0x81: return cpu_body_group1<Bits, Bits>(a, at);
    case 0x83: return cpu_body_group1<Bits, 8>(a, at);
    case 0x84: return cpu_body_test_rm_r<8>(a, at);
    case 0x85: return cpu_body_test_rm_r<Bits>(a, at);
    case 0x88: return cpu_body_mov_rm_r<8>(a, at);
    case 0x89: return cpu_body_mov_rm_r<Bits>(a, at);
    case 0x8A: return cpu_body_mov_r_rm<8>(a, at);
    case 0x8B: return cpu_body_mov_r_rm<Bits>(a, at);
    case 0x8D: return cpu_body_lea<Bits>(a, at);
    case 0x90: return cpu_body_nop(a);
    case 0xA8: return cpu_body_alu_acc_imm<CPU_ALU_AND, 8, false>(a, at);
    case 0xA9: return cpu_body_alu_acc_imm<CPU_ALU_AND, Bits, false>(a, at);
    case 0xC6: return cpu_body_mov_rm_imm<8>(a, at);
    case 0xC7: return cpu_body_mov_rm_imm<Bits>(a, at);
    case 0x68: return cpu_body_push_imm<Bits>(a, at);
    case 0x6A: return cpu_body_push_imm8<Bits>(a, at);
    case 0x0F: return cpu_run_in_line_0f<Bits>(a, at);
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
      return cpu_body_mov_r8_imm(a, at);
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
      return cpu_body_mov_r_imm<Bits>(a, at);
    case 0xC3: return cpu_body_ret<Bits>(a);
    case 0xE8: return cpu_body_call_rel<Bits>(a, at);
    case 0xE9: return cpu_body_jmp_rel<Bits>(a, at);
    case 0xEB: return cpu_body_jmp_rel8(a, at);
    default: return false;
  }
}

// The opcodes cpu_run_in_line serves (hex digits), for the run loop's
// dispatch: X(nn) once for each.
#define CPU_IN_LINE_OPCODES(X)                                                                              \
  X(00) X(01) X(02) X(03) X(04) X(05) X(08) X(09) X(0A) X(0B) X(0C) X(0D) X(0F)                         \
  X(10) X(11) X(12) X(13) X(14) X(15) X(18) X(19) X(1A) X(1B) X(1C) X(1D)                                 \
  X(20) X(21) X(22) X(23) X(24) X(25) X(28) X(29) X(2A) X(2B) X(2C) X(2D)                                 \
  X(30) X(31) X(32) X(33) X(34) X(35) X(38) X(39) X(3A) X(3B) X(3C) X(3D)                                 \
  X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(4A) X(4B) X(4C) X(4D) X(4E) X(4F)         \
  X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(7A) X(7B) X(7C) X(7D) X(7E) X(7F)         \
  X(80) X(81) X(82) X(83) X(84) X(85) X(88) X(89) X(8A) X(8B) X(8D) X(90) X(A8) X(A9)                   \
  X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(5A) X(5B) X(5C) X(5D) X(5E) X(5F)         \
  X(68) X(6A)                                                                                             \
  X(B0) X(B1) X(B2) X(B3) X(B4) X(B5) X(B6) X(B7) X(B8) X(B9) X(BA) X(BB) X(BC) X(BD) X(BE) X(BF)         \
  X(C3) X(C6) X(C7) X(E8) X(E9) X(EB)
