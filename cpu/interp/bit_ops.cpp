// The 0F A0-BF row: the bit tests (register offset and group 8), SHLD/SHRD,
// MOVZX/MOVSX and the bit scans. PUSH/POP FS and GS live with the stack
// instructions, LSS/LFS/LGS with LES/LDS among the moves, IMUL (0F AF) with
// the other multiplications.
//
// Memory operands of the bit tests and double shifts use a plain read and a
// plain write at the same offset. Reserved encodings (group 8 /0-/3) raise
// #UD.
//
// Flags the i386 leaves undefined, by operation:
//   BT BTS BTR BTC   CF is the bit; OF SF ZF AF PF keep their values
//   BSF BSR          CF = OF = AF = 0; ZF SF PF from the source operand;
//                    a zero source leaves the destination unchanged
//   SHLD SHRD        as shift_rule.h gives them
#include <cstdint>

#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/op_bodies.h"
#include "cpu/interp/shift_rule.h"

namespace {

inline bool addr32() { return cpu_mode & CPU_MODE_ADDR32; }

// --- Bit tests -----------------------------------------------------------------

enum BitOp { BT, BTS, BTR, BTC };

template <BitOp Op>
inline uint32_t apply_bit(uint32_t value, uint32_t bit) {
  cpu_flags_set_cf((value >> bit) & 1);
  if constexpr (Op == BTS) return value | (1u << bit);
  else if constexpr (Op == BTR) return value & ~(1u << bit);
  else if constexpr (Op == BTC) return value ^ (1u << bit);
  else return value;
}

template <unsigned Bits, BitOp Op>
inline void bit_register(uint32_t slot, uint32_t bit) {
  uint32_t result = apply_bit<Op>(cpu_reg_sized<Bits>(slot), bit & (Bits - 1));
  if constexpr (Op != BT) cpu_set_reg_sized<Bits>(slot, result);
}

template <unsigned Bits, BitOp Op>
inline void bit_memory(uint32_t offset, uint32_t bit) {
  uint32_t seg = cpu.seg_index;
  uint32_t value = cpu_read_sized<Bits>(offset, seg);
  uint32_t result = apply_bit<Op>(value, bit & (Bits - 1));
  if constexpr (Op != BT) cpu_write_sized<Bits>(offset, seg, result);
}

// 0F A3 AB B3 BB: the register offset is signed and reaches anywhere in a
// bit string in memory.
template <BitOp Op>
void op_bit_reg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t source = cpu.gpr[cpu_modrm_reg(modrm)];
  if (cpu_modrm_is_register(modrm)) {
    if (cpu_opsize32()) bit_register<32, Op>(cpu_modrm_rm(modrm), source);
    else bit_register<16, Op>(cpu_modrm_rm(modrm), source);
    cpu.instr_length = 2;
    return;
  }
  uint32_t offset = cpu_ea(code);
  if (cpu_opsize32()) {
    offset += static_cast<uint32_t>(static_cast<int32_t>(source) >> 5) * 4;
    bit_memory<32, Op>(offset, source);
  } else {
    int32_t words = static_cast<int16_t>(source) >> 4;
    offset += static_cast<uint32_t>(words) * 2;
    if (!addr32()) offset &= 0xFFFF;
    bit_memory<16, Op>(offset, source);
  }
}

template <unsigned Bits>
void group8(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t reg = cpu_modrm_reg(modrm);
  if (reg < 4) cpu_invalid_opcode(code);
  if (cpu_modrm_is_register(modrm)) {
    uint32_t slot = cpu_modrm_rm(modrm);
    uint32_t bit = code[2];
    switch (reg) {
      case 4: bit_register<Bits, BT>(slot, bit); break;
      case 5: bit_register<Bits, BTS>(slot, bit); break;
      case 6: bit_register<Bits, BTR>(slot, bit); break;
      default: bit_register<Bits, BTC>(slot, bit); break;
    }
    cpu.instr_length = 3;
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t bit = code[cpu.instr_length];
  cpu.instr_length += 1;
  switch (reg) {
    case 4: bit_memory<Bits, BT>(offset, bit); break;
    case 5: bit_memory<Bits, BTS>(offset, bit); break;
    case 6: bit_memory<Bits, BTR>(offset, bit); break;
    default: bit_memory<Bits, BTC>(offset, bit); break;
  }
}

// 0F BA: group 8, an immediate bit offset within the operand itself.
void op_grp8(const uint8_t* code) {
  if (cpu_opsize32()) group8<32>(code);
  else group8<16>(code);
}

// --- Double shifts ---------------------------------------------------------------

template <unsigned Bits, bool Left>
uint32_t double_shift(uint32_t dest, uint32_t source, uint32_t c) {
  CpuShiftOutcome out = cpu_double_shift_rule<Bits, Left>(dest, source, c);
  cpu_flags_result<Bits>(out.result, out.cf, out.of, 0);
  return out.result;
}

template <unsigned Bits, bool Left>
void double_shift_op(const uint8_t* code, bool immediate) {
  uint8_t modrm = code[1];
  uint32_t source = cpu_reg_sized<Bits>(cpu_modrm_reg(modrm));
  if (cpu_modrm_is_register(modrm)) {
    uint32_t slot = cpu_modrm_rm(modrm);
    uint32_t count = (immediate ? code[2] : cpu.gpr[CPU_REG_ECX]) & 31;
    cpu.instr_length = immediate ? 3 : 2;
    if (count != 0) cpu_set_reg_sized<Bits>(slot, double_shift<Bits, Left>(cpu_reg_sized<Bits>(slot), source, count));
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t seg = cpu.seg_index;
  uint32_t count = cpu.gpr[CPU_REG_ECX] & 31;
  if (immediate) {
    count = code[cpu.instr_length] & 31;
    cpu.instr_length += 1;
  }
  uint32_t value = cpu_read_sized<Bits>(offset, seg);
  if (count != 0) value = double_shift<Bits, Left>(value, source, count);
  cpu_write_sized<Bits>(offset, seg, value);
}

template <bool Left, bool Immediate>
void op_double_shift(const uint8_t* code) {
  if (cpu_opsize32()) double_shift_op<32, Left>(code, Immediate);
  else double_shift_op<16, Left>(code, Immediate);
}

// --- MOVZX, MOVSX ---------------------------------------------------------------------

// Shared with the run loop (op_bodies.h).
template <unsigned SourceBits, bool Signed, unsigned Bits>
void op_move_extend(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_move_extend<SourceBits, Signed, Bits>(a, code);
}

// --- Bit scans ------------------------------------------------------------------------

template <unsigned Bits, bool Reverse>
void bit_scan(const uint8_t* code) {
  uint32_t offset;
  uint32_t source = cpu_rm_read<Bits>(code, offset);
  cpu_flags_result<Bits>(source, 0, 0, 0);
  if (source == 0) return;
  uint32_t index = Reverse ? 31 - static_cast<uint32_t>(__builtin_clz(source))
                           : static_cast<uint32_t>(__builtin_ctz(source));
  cpu_set_reg_sized<Bits>(cpu_modrm_reg(code[1]), index);
}

template <bool Reverse>
void op_bit_scan(const uint8_t* code) {
  if (cpu_opsize32()) bit_scan<32, Reverse>(code);
  else bit_scan<16, Reverse>(code);
}

}  // namespace

void cpu_install_bit_ops() {
  cpu_set_opcode_0f(0xA3, op_bit_reg<BT>);
  cpu_set_opcode_0f(0xAB, op_bit_reg<BTS>);
  cpu_set_opcode_0f(0xB3, op_bit_reg<BTR>);
  cpu_set_opcode_0f(0xBB, op_bit_reg<BTC>);
  cpu_set_opcode_0f(0xBA, op_grp8);
  cpu_set_opcode_0f(0xA4, op_double_shift<true, true>);
  cpu_set_opcode_0f(0xA5, op_double_shift<true, false>);
  cpu_set_opcode_0f(0xAC, op_double_shift<false, true>);
  cpu_set_opcode_0f(0xAD, op_double_shift<false, false>);
  cpu_set_opcode_0f_sized(0xB6, op_move_extend<8, false, 16>, op_move_extend<8, false, 32>);
  cpu_set_opcode_0f_sized(0xB7, op_move_extend<16, false, 16>, op_move_extend<16, false, 32>);
  cpu_set_opcode_0f_sized(0xBE, op_move_extend<8, true, 16>, op_move_extend<8, true, 32>);
  cpu_set_opcode_0f_sized(0xBF, op_move_extend<16, true, 16>, op_move_extend<16, true, 32>);
  cpu_set_opcode_0f(0xBC, op_bit_scan<false>);
  cpu_set_opcode_0f(0xBD, op_bit_scan<true>);
}
