// Group 3 (TEST, NOT, NEG, MUL, IMUL, DIV, IDIV), the two- and
// three-operand IMUL and the decimal adjustments.
//
// Handlers: 27 DAA, 2F DAS, 37 AAA, 3F AAS, 69, 6B, D4 AAM, D5 AAD, F6, F7,
// 0F AF.
//
// Group 3 rows: F6 and F7 read the operand plainly and call the row's entry
// with the value as `operand` and, for a memory operand, its offset as
// `source` (NOT and NEG store through it; seg_index still names the segment).
//
// Divisions test the divisor and the quotient range first and raise the
// divide error before anything changes, so the host never divides by zero
// or overflows.
//
// Flags the i386 leaves undefined, by operation:
//   MUL, IMUL (every form)  SF, ZF, PF from the low half of the product
//                           (the destination of the two- and three-operand
//                           forms); AF = 0
//   DIV, IDIV               no flag changes
//   DAA, DAS                OF = 0
//   AAA, AAS                SF, ZF, PF from the final AL; OF = 0
//   AAM, AAD                AF = 0 (CF and OF are always 0)
#include <cstdint>

#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"

namespace {

constexpr uint32_t BCD_DIGIT_LIMIT = 9;
constexpr uint32_t LOW_NIBBLE = 0x0F;
constexpr uint32_t AAA_ADJUST = 0x106;
constexpr uint32_t DAA_HIGH_LIMIT = 0x99;

template <unsigned Bits>
inline int32_t signed_of(uint32_t value) {
  return static_cast<int32_t>(cpu_flags_sign_extend<Bits>(value));
}

inline uint32_t al() { return cpu.gpr[CPU_REG_EAX] & 0xFF; }
inline uint32_t ah() { return (cpu.gpr[CPU_REG_EAX] >> 8) & 0xFF; }

// The immediate of TEST at the current length, which then grows past it.
template <unsigned Bits>
inline uint32_t take_immediate(const uint8_t* code) {
  const uint8_t* at = code + cpu.instr_length;
  cpu.instr_length += Bits / 8;
  if constexpr (Bits == 8) return cpu_code8(at);
  if constexpr (Bits == 16) return cpu_code16(at);
  return cpu_code32(at);
}

// Multiplications: CF = OF = the product does not fit its low half.
template <unsigned Bits>
inline void multiply_flags(uint32_t low, bool overflow) {
  cpu_flags_result<Bits>(low, overflow, overflow, 0);
}

// Signed division by magnitudes, so that no host operation can overflow.
// Returns false when the quotient does not fit Bits bits (or b is 0).
template <unsigned Bits, typename U>
inline bool signed_divide(U a, bool a_negative, U b, bool b_negative, uint32_t& quotient, uint32_t& remainder) {
  if (b == 0) return false;
  U q = a / b;
  U r = a % b;
  bool q_negative = a_negative != b_negative;
  U limit = (U(1) << (Bits - 1)) - (q_negative ? 0 : 1);
  if (q > limit) return false;
  quotient = static_cast<uint32_t>(q_negative ? U(0) - q : q) & CPU_OPERAND_MASK<Bits>;
  remainder = static_cast<uint32_t>(a_negative ? U(0) - r : r) & CPU_OPERAND_MASK<Bits>;
  return true;
}

template <typename U, typename S>
inline U magnitude(S value) {
  return value < 0 ? U(0) - static_cast<U>(value) : static_cast<U>(value);
}

// --- Group 3 sub-operations --------------------------------------------

template <unsigned Bits>
void group_test(const uint8_t* code, uint32_t operand, uint32_t) {
  cpu_flags_logic<Bits>(operand & take_immediate<Bits>(code));
}

template <unsigned Bits>
void group_not(const uint8_t* code, uint32_t operand, uint32_t offset) {
  cpu_rm_write<Bits>(code, offset, ~operand & CPU_OPERAND_MASK<Bits>);
}

template <unsigned Bits>
void group_neg(const uint8_t* code, uint32_t operand, uint32_t offset) {
  uint32_t result = (0 - operand) & CPU_OPERAND_MASK<Bits>;
  cpu_flags_sub<Bits>(0, operand, result);
  cpu_rm_write<Bits>(code, offset, result);
}

void mul8(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t product = al() * operand;
  cpu_set_reg16(CPU_REG_EAX, product);
  multiply_flags<8>(product, (product >> 8) != 0);
}

void imul8(const uint8_t*, uint32_t operand, uint32_t) {
  int32_t product = signed_of<8>(al()) * signed_of<8>(operand);
  cpu_set_reg16(CPU_REG_EAX, static_cast<uint32_t>(product));
  multiply_flags<8>(static_cast<uint32_t>(product), product != signed_of<8>(static_cast<uint32_t>(product)));
}

void mul16(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t product = cpu_reg16(CPU_REG_EAX) * operand;
  cpu_set_reg16(CPU_REG_EAX, product);
  cpu_set_reg16(CPU_REG_EDX, product >> 16);
  multiply_flags<16>(product, (product >> 16) != 0);
}

void imul16(const uint8_t*, uint32_t operand, uint32_t) {
  int32_t product = signed_of<16>(cpu.gpr[CPU_REG_EAX]) * signed_of<16>(operand);
  uint32_t bits = static_cast<uint32_t>(product);
  cpu_set_reg16(CPU_REG_EAX, bits);
  cpu_set_reg16(CPU_REG_EDX, bits >> 16);
  multiply_flags<16>(bits, product != signed_of<16>(bits));
}

void mul32(const uint8_t*, uint32_t operand, uint32_t) {
  uint64_t product = static_cast<uint64_t>(cpu.gpr[CPU_REG_EAX]) * operand;
  uint32_t high = static_cast<uint32_t>(product >> 32);
  cpu.gpr[CPU_REG_EAX] = static_cast<uint32_t>(product);
  cpu.gpr[CPU_REG_EDX] = high;
  multiply_flags<32>(static_cast<uint32_t>(product), high != 0);
}

void imul32(const uint8_t*, uint32_t operand, uint32_t) {
  int64_t product = static_cast<int64_t>(static_cast<int32_t>(cpu.gpr[CPU_REG_EAX])) * static_cast<int32_t>(operand);
  uint32_t low = static_cast<uint32_t>(product);
  cpu.gpr[CPU_REG_EAX] = low;
  cpu.gpr[CPU_REG_EDX] = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
  multiply_flags<32>(low, product != static_cast<int32_t>(low));
}

// Unsigned division: the quotient fits exactly when the high half of the
// dividend is below the divisor (which also rules out a divisor of 0).
void div8(const uint8_t*, uint32_t operand, uint32_t) {
  if (ah() >= operand) cpu_raise_divide_error();
  uint32_t dividend = cpu_reg16(CPU_REG_EAX);
  cpu_set_reg16(CPU_REG_EAX, (dividend / operand) | ((dividend % operand) << 8));
}

void div16(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t high = cpu_reg16(CPU_REG_EDX);
  if (high >= operand) cpu_raise_divide_error();
  uint32_t dividend = (high << 16) | cpu_reg16(CPU_REG_EAX);
  cpu_set_reg16(CPU_REG_EAX, dividend / operand);
  cpu_set_reg16(CPU_REG_EDX, dividend % operand);
}

void div32(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t high = cpu.gpr[CPU_REG_EDX];
  if (high >= operand) cpu_raise_divide_error();
  uint32_t low = cpu.gpr[CPU_REG_EAX];
  if (high == 0) {
    cpu.gpr[CPU_REG_EAX] = low / operand;
    cpu.gpr[CPU_REG_EDX] = low % operand;
    return;
  }
  uint64_t dividend = (static_cast<uint64_t>(high) << 32) | low;
  cpu.gpr[CPU_REG_EAX] = static_cast<uint32_t>(dividend / operand);
  cpu.gpr[CPU_REG_EDX] = static_cast<uint32_t>(dividend % operand);
}

void idiv8(const uint8_t*, uint32_t operand, uint32_t) {
  int32_t dividend = signed_of<16>(cpu.gpr[CPU_REG_EAX]);
  int32_t divisor = signed_of<8>(operand);
  uint32_t q, r;
  if (!signed_divide<8>(magnitude<uint32_t>(dividend), dividend < 0, magnitude<uint32_t>(divisor), divisor < 0, q, r)) {
    cpu_raise_divide_error();
  }
  cpu_set_reg16(CPU_REG_EAX, q | (r << 8));
}

void idiv16(const uint8_t*, uint32_t operand, uint32_t) {
  int32_t dividend = static_cast<int32_t>((cpu_reg16(CPU_REG_EDX) << 16) | cpu_reg16(CPU_REG_EAX));
  int32_t divisor = signed_of<16>(operand);
  uint32_t q, r;
  if (!signed_divide<16>(magnitude<uint32_t>(dividend), dividend < 0, magnitude<uint32_t>(divisor), divisor < 0, q,
                         r)) {
    cpu_raise_divide_error();
  }
  cpu_set_reg16(CPU_REG_EAX, q);
  cpu_set_reg16(CPU_REG_EDX, r);
}

void idiv32(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t low = cpu.gpr[CPU_REG_EAX];
  uint32_t high = cpu.gpr[CPU_REG_EDX];
  int32_t divisor = static_cast<int32_t>(operand);
  uint32_t b = magnitude<uint32_t>(divisor);
  uint32_t q, r;
  bool fits;
  if (high == static_cast<uint32_t>(static_cast<int32_t>(low) >> 31)) {
    // A dividend that is its low half sign-extended divides in 32 bits.
    int32_t dividend = static_cast<int32_t>(low);
    fits = signed_divide<32>(magnitude<uint32_t>(dividend), dividend < 0, b, divisor < 0, q, r);
  } else {
    int64_t dividend = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    fits = signed_divide<32>(magnitude<uint64_t>(dividend), dividend < 0, uint64_t{b}, divisor < 0, q, r);
  }
  if (!fits) cpu_raise_divide_error();
  cpu.gpr[CPU_REG_EAX] = q;
  cpu.gpr[CPU_REG_EDX] = r;
}

// --- Handlers ------------------------------------------------------------

void cpu_op_group3_rm8(const uint8_t* code) {
  uint32_t offset = 0;
  uint32_t operand = cpu_rm_read<8>(code, offset);
  CpuGroupOpTable[CPU_GROUP_F6][cpu_modrm_reg(code[1])](code, operand, offset);
}

void cpu_op_group3_rm(const uint8_t* code) {
  uint32_t offset = 0;
  if (cpu_mode & CPU_MODE_OPSIZE32) {
    uint32_t operand = cpu_rm_read<32>(code, offset);
    CpuGroupOpTable[CPU_GROUP_F7_32][cpu_modrm_reg(code[1])](code, operand, offset);
  } else {
    uint32_t operand = cpu_rm_read<16>(code, offset);
    CpuGroupOpTable[CPU_GROUP_F7_16][cpu_modrm_reg(code[1])](code, operand, offset);
  }
}

// IMUL r, r/m, imm and IMUL r, r/m: the product truncated to the operand
// size; CF = OF = significant bits were lost.
template <unsigned Bits>
void imul_into(uint32_t reg, uint32_t a, uint32_t b) {
  int64_t product = static_cast<int64_t>(signed_of<Bits>(a)) * signed_of<Bits>(b);
  uint32_t low = static_cast<uint32_t>(product) & CPU_OPERAND_MASK<Bits>;
  cpu_set_reg_sized<Bits>(reg, low);
  multiply_flags<Bits>(low, product != signed_of<Bits>(low));
}

// 69: imm16/32 behind the address bytes.
void cpu_op_imul_r_rm_imm(const uint8_t* code) {
  uint32_t offset = 0;
  uint32_t reg = cpu_modrm_reg(code[1]);
  if (cpu_mode & CPU_MODE_OPSIZE32) {
    uint32_t operand = cpu_rm_read<32>(code, offset);
    imul_into<32>(reg, operand, take_immediate<32>(code));
  } else {
    uint32_t operand = cpu_rm_read<16>(code, offset);
    imul_into<16>(reg, operand, take_immediate<16>(code));
  }
}

// 6B: imm8, sign-extended.
void cpu_op_imul_r_rm_imm8(const uint8_t* code) {
  uint32_t offset = 0;
  uint32_t reg = cpu_modrm_reg(code[1]);
  if (cpu_mode & CPU_MODE_OPSIZE32) {
    uint32_t operand = cpu_rm_read<32>(code, offset);
    imul_into<32>(reg, operand, static_cast<uint32_t>(cpu_code8s(code + cpu.instr_length)));
  } else {
    uint32_t operand = cpu_rm_read<16>(code, offset);
    imul_into<16>(reg, operand, static_cast<uint32_t>(cpu_code8s(code + cpu.instr_length)));
  }
  cpu.instr_length += 1;
}

// 0F AF: r = r * r/m.
void cpu_op_imul_r_rm(const uint8_t* code) {
  uint32_t offset = 0;
  uint32_t reg = cpu_modrm_reg(code[1]);
  if (cpu_mode & CPU_MODE_OPSIZE32) imul_into<32>(reg, cpu.gpr[reg], cpu_rm_read<32>(code, offset));
  else imul_into<16>(reg, cpu.gpr[reg], cpu_rm_read<16>(code, offset));
}

inline void set_al(uint32_t value) { cpu.gpr[CPU_REG_EAX] = (cpu.gpr[CPU_REG_EAX] & 0xFFFFFF00) | (value & 0xFF); }

// 27: after an addition. CF ends up set for an AL above 0x99 or a CF in.
void cpu_op_daa(const uint8_t*) {
  uint32_t old_al = al();
  uint32_t old_cf = cpu_flag_cf();
  uint32_t value = old_al;
  uint32_t af = 0;
  if ((old_al & LOW_NIBBLE) > BCD_DIGIT_LIMIT || cpu_flag_af()) {
    value += 6;
    af = 1;
  }
  uint32_t cf = 0;
  if (old_al > DAA_HIGH_LIMIT || old_cf) {
    value += 0x60;
    cf = 1;
  }
  set_al(value);
  cpu_flags_result<8>(value, cf, 0, af);
  cpu.instr_length = 1;
}

// 2F: after a subtraction. The low adjustment's borrow also sets CF.
void cpu_op_das(const uint8_t*) {
  uint32_t old_al = al();
  uint32_t old_cf = cpu_flag_cf();
  uint32_t value = old_al;
  uint32_t af = 0;
  uint32_t cf = 0;
  if ((old_al & LOW_NIBBLE) > BCD_DIGIT_LIMIT || cpu_flag_af()) {
    cf = old_cf | (old_al < 6);
    value -= 6;
    af = 1;
  }
  if (old_al > DAA_HIGH_LIMIT || old_cf) {
    value -= 0x60;
    cf = 1;
  }
  set_al(value);
  cpu_flags_result<8>(value, cf, 0, af);
  cpu.instr_length = 1;
}

// 37: AX + 0x106 carries into AH as a whole.
void cpu_op_aaa(const uint8_t*) {
  uint32_t adjust = (al() & LOW_NIBBLE) > BCD_DIGIT_LIMIT || cpu_flag_af();
  uint32_t ax = cpu_reg16(CPU_REG_EAX);
  if (adjust) ax += AAA_ADJUST;
  ax &= 0xFF0F;
  cpu_set_reg16(CPU_REG_EAX, ax);
  cpu_flags_result<8>(ax, adjust, 0, adjust);
  cpu.instr_length = 1;
}

// 3F: AX - 6 (borrowing from AH), then AH - 1.
void cpu_op_aas(const uint8_t*) {
  uint32_t adjust = (al() & LOW_NIBBLE) > BCD_DIGIT_LIMIT || cpu_flag_af();
  uint32_t ax = cpu_reg16(CPU_REG_EAX);
  if (adjust) ax = ax - 6 - 0x100;
  ax &= 0xFF0F;
  cpu_set_reg16(CPU_REG_EAX, ax);
  cpu_flags_result<8>(ax, adjust, 0, adjust);
  cpu.instr_length = 1;
}

// D4 ib: a base of 0 is a division by 0.
void cpu_op_aam(const uint8_t* code) {
  uint32_t base = code[1];
  if (base == 0) cpu_raise_divide_error();
  uint32_t value = al();
  uint32_t low = value % base;
  cpu_set_reg16(CPU_REG_EAX, ((value / base) << 8) | low);
  cpu_flags_result<8>(low, 0, 0, 0);
  cpu.instr_length = 2;
}

// D5 ib
void cpu_op_aad(const uint8_t* code) {
  uint32_t low = (ah() * code[1] + al()) & 0xFF;
  cpu_set_reg16(CPU_REG_EAX, low);
  cpu_flags_result<8>(low, 0, 0, 0);
  cpu.instr_length = 2;
}

}  // namespace

void cpu_install_muldiv_ops() {
  const CpuGroupOp f6[8] = {group_test<8>, group_test<8>, group_not<8>, group_neg<8>, mul8, imul8, div8, idiv8};
  const CpuGroupOp f7_16[8] = {group_test<16>, group_test<16>, group_not<16>, group_neg<16>,
                               mul16,          imul16,         div16,         idiv16};
  const CpuGroupOp f7_32[8] = {group_test<32>, group_test<32>, group_not<32>, group_neg<32>,
                               mul32,          imul32,         div32,         idiv32};
  for (uint32_t reg = 0; reg < 8; ++reg) {
    cpu_set_group_op(CPU_GROUP_F6, reg, f6[reg]);
    cpu_set_group_op(CPU_GROUP_F7_16, reg, f7_16[reg]);
    cpu_set_group_op(CPU_GROUP_F7_32, reg, f7_32[reg]);
  }
  cpu_set_opcode(0xF6, cpu_op_group3_rm8);
  cpu_set_opcode(0xF7, cpu_op_group3_rm);
  cpu_set_opcode(0x69, cpu_op_imul_r_rm_imm);
  cpu_set_opcode(0x6B, cpu_op_imul_r_rm_imm8);
  cpu_set_opcode_0f(0xAF, cpu_op_imul_r_rm);
  cpu_set_opcode(0x27, cpu_op_daa);
  cpu_set_opcode(0x2F, cpu_op_das);
  cpu_set_opcode(0x37, cpu_op_aaa);
  cpu_set_opcode(0x3F, cpu_op_aas);
  cpu_set_opcode(0xD4, cpu_op_aam);
  cpu_set_opcode(0xD5, cpu_op_aad);
}
