// The commonest instructions, run by the run loop's short completion in
// line instead of through their handlers: the ALU operations in their six
// forms and group 1, TEST, MOV between registers and memory and with an
// immediate, MOVZX and MOVSX, LEA, INC and DEC of a register, PUSH and POP
// of a register, PUSH of an immediate, CALL and JMP with a relative
// target, RET, Jcc (short and near), NOP. Each does exactly what its
// handler does, but only where nothing can go wrong: a memory operand is
// used only when it lies in plain RAM and the access needs no fault
// (cpu_ram_operand). Otherwise, before anything has changed, it reports
// false and the handler runs the instruction from the start. So these
// instructions never fault, reach no device and change nothing the loop
// keeps in registers, and EIP, the cycles and the length need not be
// stored for them. Everything here is forced in line: the run loop grows
// past the size up to which the compiler would do so on its own.
#pragma once

#include <cstdint>

#include "cpu/interp/alu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"

namespace cpu_in_line {

// An immediate of the operand width at `at`.
template <unsigned Bits>
[[gnu::always_inline]] inline uint32_t immediate(const uint8_t* at) {
  if constexpr (Bits == 8) return cpu_code8(at);
  else if constexpr (Bits == 16) return cpu_code16(at);
  else return cpu_code32(at);
}

// The memory operand of the ModRM instruction at `at` through the shared
// decoders: its offset, and its segment and the length through the
// displacement.
[[gnu::always_inline]] inline uint32_t memory_operand(const uint8_t* at, uint32_t& segment, int32_t& length) {
  cpu.seg_index = CPU_SEG_DS;
  uint32_t offset = cpu_ea(at);
  segment = cpu.seg_index;
  length = cpu.instr_length;
  return offset;
}

// The host bytes of the r/m operand of Bits bits at `at` in plain RAM, or
// null; `length` then runs through the displacement.
template <unsigned Bits>
[[gnu::always_inline]] inline uint8_t* ram_rm(const uint8_t* at, int32_t& length) {
  uint32_t segment;
  uint32_t offset = memory_operand(at, segment, length);
  return cpu_ram_operand<Bits / 8>(offset, segment);
}

// The r/m operand of Bits bits at `at`, from its register or from plain
// RAM; false where it needs the handler. `length` runs through the ModRM
// bytes.
template <unsigned Bits>
[[gnu::always_inline]] inline bool load_rm(const uint8_t* at, int32_t& length, uint32_t& value) {
  uint8_t modrm = at[1];
  if (cpu_modrm_is_register(modrm)) {
    value = cpu_rm_reg<Bits>(modrm);
    length = 2;
    return true;
  }
  uint8_t* host = ram_rm<Bits>(at, length);
  if (!host) return false;
  value = cpu_host_load(host, Bits / 8);
  return true;
}

// +0, +1: r/m <- r/m op r (CMP writes nothing).
template <int Op, unsigned Bits>
[[gnu::always_inline]] inline bool alu_rm_r(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  if (cpu_modrm_is_register(modrm)) {
    uint32_t r = cpu_alu<Op, Bits>(cpu_rm_reg<Bits>(modrm), cpu_reg_reg<Bits>(modrm));
    if constexpr (cpu_alu_stores(Op)) cpu_set_rm_reg<Bits>(modrm, r);
    length = 2;
    return true;
  }
  uint8_t* host = ram_rm<Bits>(at, length);
  if (!host) return false;
  uint32_t r = cpu_alu<Op, Bits>(cpu_host_load(host, Bits / 8), cpu_reg_reg<Bits>(modrm));
  if constexpr (cpu_alu_stores(Op)) cpu_host_store(host, r, Bits / 8);
  return true;
}

// +2, +3: r <- r op r/m.
template <int Op, unsigned Bits>
[[gnu::always_inline]] inline bool alu_r_rm(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  uint32_t source;
  if (!load_rm<Bits>(at, length, source)) return false;
  uint32_t r = cpu_alu<Op, Bits>(cpu_reg_reg<Bits>(modrm), source);
  if constexpr (cpu_alu_stores(Op)) cpu_set_reg_reg<Bits>(modrm, r);
  return true;
}

// Group 1: the reg field picks the operation; the result is stored back
// unless it is CMP.
template <unsigned Bits>
[[gnu::always_inline]] inline bool group1(uint8_t modrm, uint32_t a, uint32_t source, uint32_t& r) {
  switch (CpuRegFieldTable[modrm]) {
    case CPU_ALU_ADD: r = cpu_alu<CPU_ALU_ADD, Bits>(a, source); return true;
    case CPU_ALU_OR: r = cpu_alu<CPU_ALU_OR, Bits>(a, source); return true;
    case CPU_ALU_ADC: r = cpu_alu<CPU_ALU_ADC, Bits>(a, source); return true;
    case CPU_ALU_SBB: r = cpu_alu<CPU_ALU_SBB, Bits>(a, source); return true;
    case CPU_ALU_AND: r = cpu_alu<CPU_ALU_AND, Bits>(a, source); return true;
    case CPU_ALU_SUB: r = cpu_alu<CPU_ALU_SUB, Bits>(a, source); return true;
    case CPU_ALU_XOR: r = cpu_alu<CPU_ALU_XOR, Bits>(a, source); return true;
    default: cpu_alu<CPU_ALU_CMP, Bits>(a, source); return false;
  }
}

// 80-83: the immediate of ImmBits bits (8 sign-extended for 83) follows
// the ModRM bytes.
template <unsigned Bits, unsigned ImmBits>
[[gnu::always_inline]] inline bool group1_rm(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  auto source_at = [at](int32_t offset) -> uint32_t {
    if constexpr (ImmBits == 8 && Bits != 8) return static_cast<uint32_t>(cpu_code8s(at + offset));
    else if constexpr (ImmBits == 8) return cpu_code8(at + offset);
    else if constexpr (ImmBits == 16) return cpu_code16(at + offset);
    else return cpu_code32(at + offset);
  };
  uint32_t r;
  if (cpu_modrm_is_register(modrm)) {
    if (group1<Bits>(modrm, cpu_rm_reg<Bits>(modrm), source_at(2), r)) cpu_set_rm_reg<Bits>(modrm, r);
    length = 2 + ImmBits / 8;
    return true;
  }
  uint8_t* host = ram_rm<Bits>(at, length);
  if (!host) return false;
  if (group1<Bits>(modrm, cpu_host_load(host, Bits / 8), source_at(length), r)) cpu_host_store(host, r, Bits / 8);
  length += ImmBits / 8;
  return true;
}

// 84, 85: TEST.
template <unsigned Bits>
[[gnu::always_inline]] inline bool test_rm_r(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  uint32_t value;
  if (!load_rm<Bits>(at, length, value)) return false;
  cpu_alu<CPU_ALU_AND, Bits>(value, cpu_reg_reg<Bits>(modrm));
  return true;
}

// 88-8B: MOV (88 and 89 store into r/m, 8A and 8B into reg).
template <unsigned Bits, bool ToReg>
[[gnu::always_inline]] inline bool mov(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  if (cpu_modrm_is_register(modrm)) {
    if constexpr (ToReg) cpu_set_reg_reg<Bits>(modrm, cpu_rm_reg<Bits>(modrm));
    else cpu_set_rm_reg<Bits>(modrm, cpu_reg_reg<Bits>(modrm));
    length = 2;
    return true;
  }
  uint8_t* host = ram_rm<Bits>(at, length);
  if (!host) return false;
  if constexpr (ToReg) cpu_set_reg_reg<Bits>(modrm, cpu_host_load(host, Bits / 8));
  else cpu_host_store(host, cpu_reg_reg<Bits>(modrm), Bits / 8);
  return true;
}

// C6, C7: MOV r/m, immediate.
template <unsigned Bits>
[[gnu::always_inline]] inline bool mov_imm(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_rm_reg<Bits>(modrm, immediate<Bits>(at + 2));
    length = 2 + Bits / 8;
    return true;
  }
  uint8_t* host = ram_rm<Bits>(at, length);
  if (!host) return false;
  cpu_host_store(host, immediate<Bits>(at + length), Bits / 8);
  length += Bits / 8;
  return true;
}

// 0F B6, B7, BE, BF: MOVZX and MOVSX; `at` is the byte after 0F.
template <unsigned SourceBits, bool Signed, unsigned Bits>
[[gnu::always_inline]] inline bool move_extend(const uint8_t* at, int32_t& length) {
  uint8_t modrm = at[1];
  uint32_t value;
  if (!load_rm<SourceBits>(at, length, value)) return false;
  length += 1;  // the 0F byte
  if constexpr (Signed) value = cpu_flags_sign_extend<SourceBits>(value);
  cpu_set_reg_sized<Bits>(cpu_modrm_reg(modrm), value);
  return true;
}

// 0F: Jcc with a 16- or 32-bit displacement, MOVZX, MOVSX.
template <unsigned Bits>
[[gnu::always_inline]] inline bool escape_0f(const uint8_t* at, int32_t& length) {
  const uint8_t* op = at + 1;
  switch (op[0]) {
#define RYT_JCC_NEAR(cc)                                                                          \
  case 0x80 + (cc):                                                                               \
    if constexpr (Bits == 32) length = 6 + (cpu_condition(cc) ? static_cast<int32_t>(cpu_code32(op + 1)) : 0); \
    else length = 4 + (cpu_condition(cc) ? cpu_code16s(op + 1) : 0);                            \
    return true;
    RYT_JCC_NEAR(0x0) RYT_JCC_NEAR(0x1) RYT_JCC_NEAR(0x2) RYT_JCC_NEAR(0x3)
    RYT_JCC_NEAR(0x4) RYT_JCC_NEAR(0x5) RYT_JCC_NEAR(0x6) RYT_JCC_NEAR(0x7)
    RYT_JCC_NEAR(0x8) RYT_JCC_NEAR(0x9) RYT_JCC_NEAR(0xA) RYT_JCC_NEAR(0xB)
    RYT_JCC_NEAR(0xC) RYT_JCC_NEAR(0xD) RYT_JCC_NEAR(0xE) RYT_JCC_NEAR(0xF)
#undef RYT_JCC_NEAR
    case 0xB6: return move_extend<8, false, Bits>(op, length);
    case 0xB7: return move_extend<16, false, Bits>(op, length);
    case 0xBE: return move_extend<8, true, Bits>(op, length);
    case 0xBF: return move_extend<16, true, Bits>(op, length);
    default: return false;
  }
}

// A push and a pop of Bits bits on the stack of either width (a 16-bit
// stack moves SP alone, within 64 KB).
template <unsigned Bits>
[[gnu::always_inline]] inline bool push(uint32_t value) {
  constexpr uint32_t BYTES = Bits / 8;
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  if (cpu_mode & CPU_MODE_STACK32) {
    uint8_t* host = cpu_ram_operand<BYTES>(esp - BYTES, CPU_SEG_SS);
    if (!host) return false;
    cpu_host_store(host, value, BYTES);
    cpu.gpr[CPU_REG_ESP] = esp - BYTES;
  } else {
    uint32_t sp = (esp - BYTES) & 0xFFFF;
    uint8_t* host = cpu_ram_operand<BYTES>(sp, CPU_SEG_SS);
    if (!host) return false;
    cpu_host_store(host, value, BYTES);
    cpu_set_reg16(CPU_REG_ESP, sp);
  }
  return true;
}

template <unsigned Bits>
[[gnu::always_inline]] inline bool pop(uint32_t& value) {
  constexpr uint32_t BYTES = Bits / 8;
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  if (cpu_mode & CPU_MODE_STACK32) {
    const uint8_t* host = cpu_ram_operand<BYTES>(esp, CPU_SEG_SS);
    if (!host) return false;
    value = cpu_host_load(host, BYTES);
    cpu.gpr[CPU_REG_ESP] = esp + BYTES;
  } else {
    uint32_t sp = esp & 0xFFFF;
    const uint8_t* host = cpu_ram_operand<BYTES>(sp, CPU_SEG_SS);
    if (!host) return false;
    value = cpu_host_load(host, BYTES);
    cpu_set_reg16(CPU_REG_ESP, sp + BYTES);
  }
  return true;
}

}  // namespace cpu_in_line

// Runs the instruction at `at` (EIP `eip`, no prefix), whose opcode byte is
// `opcode`, in line when it is one of the above and sets `length` as its
// handler would set cpu.instr_length; false leaves it to the handler. Bits
// is the operand and address size of the code, the only size the short
// completion runs (in 16-bit code EIP's mask is 0xFFFF). The run loop calls
// it with a constant opcode, one copy per opcode of CPU_IN_LINE_OPCODES.
template <unsigned Bits>
[[gnu::always_inline]] inline bool cpu_run_in_line(uint8_t opcode, const uint8_t* at, int32_t& length,
                                                    uint32_t eip) {
  using namespace cpu_in_line;
  switch (opcode) {
#define RYT_ALU_FORMS(op)                                                   \
  case (op) * 8 + 0: return alu_rm_r<(op), 8>(at, length);                  \
  case (op) * 8 + 1: return alu_rm_r<(op), Bits>(at, length);               \
  case (op) * 8 + 2: return alu_r_rm<(op), 8>(at, length);                  \
  case (op) * 8 + 3: return alu_r_rm<(op), Bits>(at, length);               \
  case (op) * 8 + 4:                                                        \
    cpu_set_accumulator<8>(cpu_alu<(op), 8>(cpu.gpr[CPU_REG_EAX], at[1]));  \
    length = 2;                                                             \
    return true;                                                            \
  case (op) * 8 + 5:                                                        \
    cpu_set_accumulator<Bits>(cpu_alu<(op), Bits>(cpu.gpr[CPU_REG_EAX], immediate<Bits>(at + 1))); \
    length = 1 + Bits / 8;                                                  \
    return true;
    RYT_ALU_FORMS(CPU_ALU_ADD)
    RYT_ALU_FORMS(CPU_ALU_OR)
    RYT_ALU_FORMS(CPU_ALU_ADC)
    RYT_ALU_FORMS(CPU_ALU_SBB)
    RYT_ALU_FORMS(CPU_ALU_AND)
    RYT_ALU_FORMS(CPU_ALU_SUB)
    RYT_ALU_FORMS(CPU_ALU_XOR)
#undef RYT_ALU_FORMS
    case CPU_ALU_CMP * 8 + 0: return alu_rm_r<CPU_ALU_CMP, 8>(at, length);
    case CPU_ALU_CMP * 8 + 1: return alu_rm_r<CPU_ALU_CMP, Bits>(at, length);
    case CPU_ALU_CMP * 8 + 2: return alu_r_rm<CPU_ALU_CMP, 8>(at, length);
    case CPU_ALU_CMP * 8 + 3: return alu_r_rm<CPU_ALU_CMP, Bits>(at, length);
    case CPU_ALU_CMP * 8 + 4:
      cpu_alu<CPU_ALU_CMP, 8>(cpu.gpr[CPU_REG_EAX], at[1]);
      length = 2;
      return true;
    case CPU_ALU_CMP * 8 + 5:
      cpu_alu<CPU_ALU_CMP, Bits>(cpu.gpr[CPU_REG_EAX], immediate<Bits>(at + 1));
      length = 1 + Bits / 8;
      return true;

    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47: {
      uint32_t reg = opcode & 7;
      cpu_set_reg_sized<Bits>(reg, cpu_inc_dec<true, Bits>(cpu.gpr[reg]));
      length = 1;
      return true;
    }
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F: {
      uint32_t reg = opcode & 7;
      cpu_set_reg_sized<Bits>(reg, cpu_inc_dec<false, Bits>(cpu.gpr[reg]));
      length = 1;
      return true;
    }

    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
      // PUSH ESP pushes the value from before the instruction.
      if (!push<Bits>(cpu.gpr[opcode & 7])) return false;
      length = 1;
      return true;
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: {
      // POP ESP leaves ESP at the value read.
      uint32_t value;
      if (!pop<Bits>(value)) return false;
      cpu_set_reg_sized<Bits>(opcode & 7, value);
      length = 1;
      return true;
    }

#define RYT_JCC(cc)                                                    \
  case 0x70 + (cc):                                                    \
    length = cpu_condition(cc) ? 2 + cpu_code8s(at + 1) : 2;           \
    return true;
    RYT_JCC(0x0) RYT_JCC(0x1) RYT_JCC(0x2) RYT_JCC(0x3) RYT_JCC(0x4) RYT_JCC(0x5) RYT_JCC(0x6) RYT_JCC(0x7)
    RYT_JCC(0x8) RYT_JCC(0x9) RYT_JCC(0xA) RYT_JCC(0xB) RYT_JCC(0xC) RYT_JCC(0xD) RYT_JCC(0xE) RYT_JCC(0xF)
#undef RYT_JCC

    case 0x80:
    case 0x82:
      return group1_rm<8, 8>(at, length);
    case 0x81: return group1_rm<Bits, Bits>(at, length);
    case 0x83: return group1_rm<Bits, 8>(at, length);
    case 0x84: return test_rm_r<8>(at, length);
    case 0x85: return test_rm_r<Bits>(at, length);
    case 0x88: return mov<8, false>(at, length);
    case 0x89: return mov<Bits, false>(at, length);
    case 0x8A: return mov<8, true>(at, length);
    case 0x8B: return mov<Bits, true>(at, length);
    case 0x8D: {
      // LEA: the offset alone; a register operand is #UD, for the handler.
      if (cpu_modrm_is_register(at[1])) return false;
      uint32_t segment;
      cpu_set_reg_reg<Bits>(at[1], memory_operand(at, segment, length));
      return true;
    }
    case 0x90:
      length = 1;
      return true;
    case 0xA8:
      cpu_alu<CPU_ALU_AND, 8>(cpu.gpr[CPU_REG_EAX], at[1]);
      length = 2;
      return true;
    case 0xA9:
      cpu_alu<CPU_ALU_AND, Bits>(cpu.gpr[CPU_REG_EAX], immediate<Bits>(at + 1));
      length = 1 + Bits / 8;
      return true;
    case 0xC6: return mov_imm<8>(at, length);
    case 0xC7: return mov_imm<Bits>(at, length);
    case 0x68:
      if (!push<Bits>(immediate<Bits>(at + 1))) return false;
      length = 1 + Bits / 8;
      return true;
    case 0x6A:
      if (!push<Bits>(static_cast<uint32_t>(cpu_code8s(at + 1)))) return false;
      length = 2;
      return true;
    case 0x0F: return escape_0f<Bits>(at, length);
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
      cpu_set_reg8_rm(opcode, at[1]);
      length = 2;
      return true;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
      cpu_set_reg_sized<Bits>(opcode & 7, immediate<Bits>(at + 1));
      length = 1 + Bits / 8;
      return true;
    case 0xC3: {
      // The return address of a 16-bit RET comes zero-extended; the jump
      // travels in the length.
      uint32_t target;
      if (!pop<Bits>(target)) return false;
      length = static_cast<int32_t>(target - eip);
      return true;
    }
    case 0xE8:
      if constexpr (Bits == 32) {
        if (!push<32>(eip + 5)) return false;
        length = 5 + static_cast<int32_t>(cpu_code32(at + 1));
      } else {
        if (!push<16>((eip + 3) & 0xFFFF)) return false;
        length = 3 + cpu_code16s(at + 1);
      }
      return true;
    case 0xE9:
      length = 1 + Bits / 8 + static_cast<int32_t>(Bits == 32 ? cpu_code32(at + 1) : cpu_code16s(at + 1));
      return true;
    case 0xEB:
      length = 2 + cpu_code8s(at + 1);
      return true;
    default:
      return false;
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
