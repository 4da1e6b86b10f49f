// The instruction-length decoder both CPU cores use.
#include "cpu/interp/instruction_bytes.h"

#include "cpu/interp/cpu.h"
#include "cpu/interp/modrm.h"

namespace {

// Operand shapes for the length decoder.
enum Operands : uint8_t {
  NO,      // nothing after the opcode
  MR,      // ModRM (with SIB and displacement)
  IB,      // imm8
  IW,      // imm16
  IZ,      // imm16 or imm32 by the operand size
  MB,      // ModRM, imm8
  MZ,      // ModRM, imm16/32
  MO,      // moffs: 16 or 32 bits by the address size
  FP,      // far pointer: imm16/32 offset and a selector
  EN,      // ENTER: imm16, imm8
  G6,      // F6: ModRM, imm8 for TEST (reg 0, 1)
  G7,      // F7: ModRM, imm16/32 for TEST (reg 0, 1)
  ESC,     // 0F
  RG,      // a ModRM byte read as a register form whatever its mod bits
};

// Prefix bytes are never measured here; they read as NO.
constexpr uint8_t OPERANDS[256] = {
    MR, MR, MR, MR, IB, IZ, NO, NO, MR, MR, MR, MR, IB, IZ, NO, ESC,  // 0_
    MR, MR, MR, MR, IB, IZ, NO, NO, MR, MR, MR, MR, IB, IZ, NO, NO,   // 1_
    MR, MR, MR, MR, IB, IZ, NO, NO, MR, MR, MR, MR, IB, IZ, NO, NO,   // 2_
    MR, MR, MR, MR, IB, IZ, NO, NO, MR, MR, MR, MR, IB, IZ, NO, NO,   // 3_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,   // 4_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,   // 5_
    NO, NO, MR, MR, NO, NO, NO, NO, IZ, MZ, IB, MB, NO, NO, NO, NO,   // 6_
    IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB, IB,   // 7_
    MB, MZ, MB, MB, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR,   // 8_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, FP, NO, NO, NO, NO, NO,   // 9_
    MO, MO, MO, MO, NO, NO, NO, NO, IB, IZ, NO, NO, NO, NO, NO, NO,   // A_
    IB, IB, IB, IB, IB, IB, IB, IB, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ,   // B_
    MB, MB, IW, NO, MR, MR, MB, MZ, EN, NO, IW, NO, NO, IB, NO, NO,   // C_
    MR, MR, MR, MR, IB, IB, NO, NO, MR, MR, MR, MR, MR, MR, MR, MR,   // D_
    IB, IB, IB, IB, IB, IB, IB, IB, IZ, IZ, FP, IB, NO, NO, NO, NO,   // E_
    NO, NO, NO, NO, NO, NO, G6, G7, NO, NO, NO, NO, NO, NO, MR, MR,   // F_
};

constexpr uint8_t OPERANDS_0F[256] = {
    MR, MR, MR, MR, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 0_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 1_
    RG, RG, RG, RG, RG, RG, RG, RG, NO, NO, NO, NO, NO, NO, NO, NO,  // 2_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 3_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 4_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 5_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 6_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 7_
    IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ,  // 8_
    MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR, MR,  // 9_
    NO, NO, NO, MR, MB, MR, MR, MR, NO, NO, NO, MR, MB, MR, MR, MR,  // A_
    MR, MR, MR, MR, MR, MR, MR, MR, NO, NO, MB, MR, MR, MR, MR, MR,  // B_
    MR, MR, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // C_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // D_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // E_
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // F_
};

// ModRM byte, SIB and displacement.
uint32_t modrm_length(const uint8_t* modrm_at, uint32_t size_bits) {
  uint8_t modrm = modrm_at[0];
  uint32_t mod = modrm >> 6;
  uint32_t rm = modrm & 7;
  if (mod == 3) return 1;
  if (!(size_bits & CPU_MODE_ADDR32)) {
    if (mod == 0) return rm == 6 ? 3 : 1;
    return mod == 1 ? 2 : 3;
  }
  uint32_t length = 1;
  if (rm == 4) {
    ++length;
    if (mod == 0 && (modrm_at[1] & 7) == 5) length += 4;
  } else if (mod == 0 && rm == 5) {
    length += 4;
  }
  if (mod == 1) length += 1;
  if (mod == 2) length += 4;
  return length;
}

}  // namespace

bool cpu_has_modrm(const uint8_t* code) {
  uint8_t shape = code[0] == 0x0F ? OPERANDS_0F[code[1]] : OPERANDS[code[0]];
  return shape == MR || shape == MB || shape == MZ || shape == G6 || shape == G7 || shape == RG;
}

uint32_t cpu_instruction_length(const uint8_t* code, uint32_t size_bits) {
  uint32_t z = (size_bits & CPU_MODE_OPSIZE32) ? 4 : 2;
  uint32_t length = 1;
  uint8_t shape = OPERANDS[code[0]];
  if (shape == ESC) {
    ++length;
    ++code;
    shape = OPERANDS_0F[code[0]];
  }
  switch (shape) {
    case MR: return length + modrm_length(code + 1, size_bits);
    case RG: return length + 1;
    case IB: return length + 1;
    case IW: return length + 2;
    case IZ: return length + z;
    case MB: return length + modrm_length(code + 1, size_bits) + 1;
    case MZ: return length + modrm_length(code + 1, size_bits) + z;
    case MO: return length + ((size_bits & CPU_MODE_ADDR32) ? 4 : 2);
    case FP: return length + z + 2;
    case EN: return length + 3;
    case G6: return length + modrm_length(code + 1, size_bits) + (cpu_modrm_reg(code[1]) < 2 ? 1 : 0);
    case G7: return length + modrm_length(code + 1, size_bits) + (cpu_modrm_reg(code[1]) < 2 ? z : 0);
    default: return length;
  }
}
