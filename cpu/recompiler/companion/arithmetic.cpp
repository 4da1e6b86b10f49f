// The companion's arithmetic, logic, bit and decimal instructions: the
// eight ALU operations in their six forms and in group 1, INC and DEC (40-4F,
// FE, FF /0-/1), TEST, group 3 (NOT, NEG, MUL, IMUL, DIV, IDIV), the other
// IMUL forms, the shifts and rotates, SHLD and SHRD, the bit tests and
// scans, SETcc, the decimal adjustments, CBW/CWD, the carry and AH flag
// instructions, and the 486's XADD, CMPXCHG and BSWAP.
//
// The flags come from the same operation on the host (host_ops.h). Where
// the i386 leaves a flag undefined and no host operation gives it, the
// choice is written beside the operation: MUL and IMUL take SF, ZF and PF
// from the low half of the product with AF clear; DIV and IDIV change no
// flag; the bit tests change CF alone; BSF and BSR take SF, ZF and PF from
// the source with CF, OF and AF clear and leave a destination unchanged for
// a source of 0; AAM and AAD take SF, ZF and PF from AL with CF, OF and AF
// clear; AND, OR, XOR and TEST clear AF; DAA and DAS clear OF; AAA and AAS
// take SF, ZF and PF from the final AL with OF clear. The shifts, rotates,
// SHLD and SHRD follow the rule the interpreter follows (shift_rule.h).
//
// Division is checked before it is done: a divisor of 0 or a quotient out
// of range raises the divide error at the instruction with nothing changed.
#include "cpu/interp/shift_rule.h"
#include "cpu/recompiler/companion/host_ops.h"
#include "cpu/recompiler/companion/interp.h"

namespace {

enum AluOp : uint32_t { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };

// The ALU operation on the host; CMP is SUB without the result.
template <uint32_t Op, unsigned Bits>
uint32_t alu(uint32_t a, uint32_t b) {
  uint32_t flags;
  uint32_t result;
  if constexpr (Op == ADD) result = rec_host_add<Bits>(a, b, flags);
  if constexpr (Op == OR) result = rec_host_or<Bits>(a, b, flags);
  if constexpr (Op == ADC) result = rec_host_adc<Bits>(a, b, flags);
  if constexpr (Op == SBB) result = rec_host_sbb<Bits>(a, b, flags);
  if constexpr (Op == AND) result = rec_host_and<Bits>(a, b, flags);
  if constexpr (Op == SUB || Op == CMP) result = rec_host_sub<Bits>(a, b, flags);
  if constexpr (Op == XOR) result = rec_host_xor<Bits>(a, b, flags);
  if constexpr (Op == OR || Op == AND || Op == XOR) flags &= ~REC_FLAG_AF;
  rec_interp_store_flags(flags);
  return result;
}

// --- The six forms --------------------------------------------------------

// +0, +1: r/m op= reg. A memory destination is read for the update and the
// translations of its bytes dropped at once; CMP reads plainly and writes
// nothing.
template <uint32_t Op, unsigned Bits>
void alu_rm_reg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t source = rec_interp_reg_reg<Bits>(modrm);
  if (rec_interp_is_register_form(modrm)) {
    uint32_t result = alu<Op, Bits>(rec_interp_rm_reg<Bits>(modrm), source);
    if constexpr (Op != CMP) rec_interp_set_rm_reg<Bits>(modrm, result);
    rec_state.instr_length = 2;
    return;
  }
  uint32_t offset = rec_interp_ea(code);
  if constexpr (Op == CMP) {
    alu<Op, Bits>(rec_interp_read<Bits>(rec_state.segment_index, offset), source);
  } else {
    uint32_t value = rec_interp_read_for_update_inval<Bits>(rec_state.segment_index, offset);
    rec_write_back(alu<Op, Bits>(value, source));
  }
}

// +2, +3: reg op= r/m.
template <uint32_t Op, unsigned Bits>
void alu_reg_rm(const uint8_t* code) {
  uint32_t offset;
  uint32_t source = rec_interp_rm_read<Bits>(code, offset);
  uint32_t result = alu<Op, Bits>(rec_interp_reg_reg<Bits>(code[1]), source);
  if constexpr (Op != CMP) rec_interp_set_reg_reg<Bits>(code[1], result);
}

// +4, +5: AL or eAX op= imm.
template <uint32_t Op, unsigned Bits>
void alu_acc_imm(const uint8_t* code) {
  uint32_t result = alu<Op, Bits>(rec_interp_reg<Bits == 8 ? 32 : Bits>(REC_REG_EAX) & REC_OPERAND_MASK<Bits>,
                                   rec_code_sized<Bits>(code + 1));
  if constexpr (Op != CMP) {
    if constexpr (Bits == 8) rec_interp_byte_regs()[0] = static_cast<uint8_t>(result);
    else rec_interp_set_reg<Bits>(REC_REG_EAX, result);
  }
  rec_state.instr_length = 1 + Bits / 8;
}

template <uint32_t Op>
void fill_alu(RecInterpTables& t) {
  uint32_t base = Op * 8;
  t.one_byte[base + 0] = alu_rm_reg<Op, 8>;
  t.one_byte[base + 1] = rec_interp_sized<alu_rm_reg<Op, 16>, alu_rm_reg<Op, 32>>;
  t.one_byte[base + 2] = alu_reg_rm<Op, 8>;
  t.one_byte[base + 3] = rec_interp_sized<alu_reg_rm<Op, 16>, alu_reg_rm<Op, 32>>;
  t.one_byte[base + 4] = alu_acc_imm<Op, 8>;
  t.one_byte[base + 5] = rec_interp_sized<alu_acc_imm<Op, 16>, alu_acc_imm<Op, 32>>;
}

// --- Group 1 --------------------------------------------------------------

// r/m op= imm of ImmBits (8 with Bits above: sign-extended). A memory
// destination is read for the update; CMP reads plainly and writes nothing.
template <uint32_t Op, unsigned Bits, unsigned ImmBits>
void group1(const uint8_t* code) {
  RecompilerState& s = rec_state;
  uint8_t modrm = code[1];
  bool reg = rec_interp_is_register_form(modrm);
  uint32_t offset = reg ? 0 : rec_interp_ea(code);
  if (reg) s.instr_length = 2;
  uint32_t imm = rec_sign_extend<ImmBits>(rec_code_sized<ImmBits>(code + s.instr_length));
  s.instr_length += ImmBits / 8;
  if (reg) {
    uint32_t result = alu<Op, Bits>(rec_interp_rm_reg<Bits>(modrm), imm);
    if constexpr (Op != CMP) rec_interp_set_rm_reg<Bits>(modrm, result);
  } else if constexpr (Op == CMP) {
    alu<Op, Bits>(rec_interp_read<Bits>(s.segment_index, offset), imm);
  } else {
    uint32_t value = rec_interp_read_for_update<Bits>(s.segment_index, offset);
    rec_write_back(alu<Op, Bits>(value, imm));
  }
}

template <unsigned Bits, unsigned ImmBits, size_t... Op>
void fill_group1(RecInterpHandler (&row)[8], std::index_sequence<Op...>) {
  ((row[Op] = group1<Op, Bits, ImmBits>), ...);
}

// --- INC, DEC -------------------------------------------------------------

// CF stays: the host operation runs with the guest's carry loaded.
template <bool Increment, unsigned Bits>
uint32_t inc_dec(uint32_t value) {
  uint32_t flags;
  uint32_t result = Increment ? rec_host_inc<Bits>(value, flags) : rec_host_dec<Bits>(value, flags);
  rec_interp_store_flags(flags);
  return result;
}

// 40-4F
template <bool Increment, unsigned Bits>
void inc_dec_reg(const uint8_t* code) {
  uint32_t slot = code[0] & 7;
  rec_interp_set_reg<Bits>(slot, inc_dec<Increment, Bits>(rec_interp_reg<Bits>(slot)));
  rec_state.instr_length = 1;
}

// FE /0 increments, every other FE form decrements; FF /0 and /1.
template <bool Increment, unsigned Bits>
void inc_dec_rm(const uint8_t* code) {
  uint32_t value = rec_interp_rm_read_update<Bits>(code);
  rec_interp_rm_write_back<Bits>(code, inc_dec<Increment, Bits>(value));
}

// --- TEST -----------------------------------------------------------------

template <unsigned Bits>
void test_flags(uint32_t a, uint32_t b) {
  alu<AND, Bits>(a, b);
}

// 84, 85
template <unsigned Bits>
void test_rm_reg(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  test_flags<Bits>(value, rec_interp_reg_reg<Bits>(code[1]));
}

// A8, A9
template <unsigned Bits>
void test_acc_imm(const uint8_t* code) {
  test_flags<Bits>(rec_state.regs[REC_REG_EAX], rec_code_sized<Bits>(code + 1));
  rec_state.instr_length = 1 + Bits / 8;
}

// --- Group 3 ----------------------------------------------------------------

// /0 and /1: TEST r/m, imm.
template <unsigned Bits>
void group3_test(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  test_flags<Bits>(value, rec_code_sized<Bits>(code + rec_state.instr_length));
  rec_state.instr_length += Bits / 8;
}

// /2: NOT changes no flag.
template <unsigned Bits>
void group3_not(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  rec_interp_rm_write<Bits>(code, offset, ~value);
}

// /3
template <unsigned Bits>
void group3_neg(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  uint32_t flags;
  uint32_t result = rec_host_neg<Bits>(value, flags);
  rec_interp_store_flags(flags);
  rec_interp_rm_write<Bits>(code, offset, result);
}

// A product's flags: CF = OF = it does not fit its low half; SF, ZF and PF
// from the low half.
template <unsigned Bits>
void product_flags(uint32_t low, bool overflow) {
  rec_state.flag_image = rec_logic_flags<Bits>(low) | (overflow ? REC_FLAG_CF | REC_FLAG_OF : 0);
}

// The accumulator pair of a width: AL/AH (AX), AX/DX, EAX/EDX.
template <unsigned Bits>
void set_accumulator_pair(uint32_t low, uint32_t high) {
  if constexpr (Bits == 8) {
    rec_interp_set_reg<16>(REC_REG_EAX, (high & 0xFF) << 8 | (low & 0xFF));
  } else {
    rec_interp_set_reg<Bits>(REC_REG_EAX, low);
    rec_interp_set_reg<Bits>(REC_REG_EDX, high);
  }
}

// /4 MUL, /5 IMUL: AX = AL x r/m8, DX:AX = AX x r/m16, EDX:EAX = EAX x r/m32.
template <unsigned Bits, bool Signed>
void group3_mul(const uint8_t* code) {
  constexpr uint32_t MASK = REC_OPERAND_MASK<Bits>;
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  uint32_t acc = rec_state.regs[REC_REG_EAX] & MASK;
  uint64_t product;
  bool overflow;
  if constexpr (Signed) {
    int64_t p = static_cast<int64_t>(static_cast<int32_t>(rec_sign_extend<Bits>(acc))) *
                static_cast<int32_t>(rec_sign_extend<Bits>(value));
    product = static_cast<uint64_t>(p);
    overflow = p != static_cast<int32_t>(rec_sign_extend<Bits>(static_cast<uint32_t>(p) & MASK));
  } else {
    product = static_cast<uint64_t>(acc) * value;
    overflow = (product >> Bits) != 0;
  }
  uint32_t low = static_cast<uint32_t>(product) & MASK;
  set_accumulator_pair<Bits>(low, static_cast<uint32_t>(product >> Bits));
  product_flags<Bits>(low, overflow);
}

// The dividend of a width: AX, DX:AX, EDX:EAX.
template <unsigned Bits>
uint64_t dividend() {
  const uint32_t* r = rec_state.regs;
  if constexpr (Bits == 8) return r[REC_REG_EAX] & 0xFFFF;
  else if constexpr (Bits == 16) return (r[REC_REG_EDX] & 0xFFFF) << 16 | (r[REC_REG_EAX] & 0xFFFF);
  else return static_cast<uint64_t>(r[REC_REG_EDX]) << 32 | r[REC_REG_EAX];
}

// /6 DIV: the quotient fits exactly when the high half of the dividend is
// below the divisor (which also rules out a divisor of 0).
template <unsigned Bits>
void group3_div(const uint8_t* code) {
  uint32_t offset;
  uint32_t divisor = rec_interp_rm_read<Bits>(code, offset);
  uint64_t n = dividend<Bits>();
  if ((n >> Bits) >= divisor) rec_interp_raise(REC_VECTOR_DIVIDE);
  set_accumulator_pair<Bits>(static_cast<uint32_t>(n / divisor), static_cast<uint32_t>(n % divisor));
}

// /7 IDIV: by magnitudes, so that nothing can overflow on the host; the
// quotient must fit Bits bits signed, the remainder takes the dividend's
// sign.
template <unsigned Bits>
void group3_idiv(const uint8_t* code) {
  constexpr unsigned WIDE = 2 * Bits;
  constexpr uint64_t WIDE_MASK = WIDE == 64 ? ~uint64_t{0} : (uint64_t{1} << WIDE) - 1;
  constexpr uint64_t MASK = (uint64_t{1} << Bits) - 1;
  uint32_t offset;
  uint32_t divisor = rec_interp_rm_read<Bits>(code, offset);
  if (divisor == 0) rec_interp_raise(REC_VECTOR_DIVIDE);
  uint64_t n = dividend<Bits>();
  bool n_negative = (n >> (WIDE - 1)) & 1;
  bool d_negative = (divisor >> (Bits - 1)) & 1;
  uint64_t n_magnitude = n_negative ? (0 - n) & WIDE_MASK : n;
  uint64_t d_magnitude = d_negative ? (0 - uint64_t{divisor}) & MASK : divisor;
  uint64_t q = n_magnitude / d_magnitude;
  uint64_t r = n_magnitude % d_magnitude;
  bool q_negative = n_negative != d_negative;
  uint64_t limit = q_negative ? uint64_t{1} << (Bits - 1) : (uint64_t{1} << (Bits - 1)) - 1;
  if (q > limit) rec_interp_raise(REC_VECTOR_DIVIDE);
  set_accumulator_pair<Bits>(static_cast<uint32_t>(q_negative ? 0 - q : q),
                             static_cast<uint32_t>(n_negative ? 0 - r : r));
}

template <unsigned Bits>
void fill_group3(RecInterpHandler (&row)[8]) {
  row[0] = group3_test<Bits>;
  row[1] = group3_test<Bits>;
  row[2] = group3_not<Bits>;
  row[3] = group3_neg<Bits>;
  row[4] = group3_mul<Bits, false>;
  row[5] = group3_mul<Bits, true>;
  row[6] = group3_div<Bits>;
  row[7] = group3_idiv<Bits>;
}

// --- IMUL r, r/m(, imm) ---------------------------------------------------------

// The product truncated to the operand size; CF = OF = significant bits
// were lost.
template <unsigned Bits>
uint32_t imul_truncated(uint32_t a, uint32_t b) {
  int64_t p = static_cast<int64_t>(static_cast<int32_t>(rec_sign_extend<Bits>(a))) *
              static_cast<int32_t>(rec_sign_extend<Bits>(b));
  uint32_t low = static_cast<uint32_t>(p) & REC_OPERAND_MASK<Bits>;
  product_flags<Bits>(low, p != static_cast<int32_t>(rec_sign_extend<Bits>(low)));
  return low;
}

// 69 (ImmBits = Bits), 6B (ImmBits = 8, sign-extended)
template <unsigned Bits, unsigned ImmBits>
void imul_imm(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  uint32_t imm = rec_sign_extend<ImmBits>(rec_code_sized<ImmBits>(code + rec_state.instr_length));
  rec_state.instr_length += ImmBits / 8;
  rec_interp_set_reg_reg<Bits>(code[1], imul_truncated<Bits>(value, imm));
}

// 0F AF
template <unsigned Bits>
void imul_reg_rm(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  rec_interp_set_reg_reg<Bits>(code[1], imul_truncated<Bits>(rec_interp_reg_reg<Bits>(code[1]), value));
}

// --- Shifts and rotates ------------------------------------------------------

enum CountFrom : uint32_t { COUNT_IMM, COUNT_ONE, COUNT_CL };

// The flag image after a shift, SHLD or SHRD by a count other than 0:
// SF, ZF and PF from the result, AF clear, CF and OF as the rule gives.
template <unsigned Bits>
uint32_t shifted_flags(const CpuShiftOutcome& out) {
  return rec_logic_flags<Bits>(out.result) | (out.cf ? REC_FLAG_CF : 0) | (out.of ? REC_FLAG_OF : 0);
}

// The rule both cores share (shift_rule.h); a rotate changes CF and OF
// alone, and a masked count of 0 nothing.
template <CpuShiftOp Op, unsigned Bits>
uint32_t shift(uint32_t value, uint32_t count) {
  uint32_t c = count & CPU_SHIFT_COUNT_MASK;
  if (c == 0) return value;
  uint32_t image = rec_state.flag_image;
  CpuShiftOutcome out = cpu_shift_rule<Bits, Op>(value & REC_OPERAND_MASK<Bits>, c, image & REC_FLAG_CF);
  if constexpr (cpu_shift_is_rotate(Op))
    rec_state.flag_image = (image & ~(REC_FLAG_CF | REC_FLAG_OF)) | (out.cf ? REC_FLAG_CF : 0) | (out.of ? REC_FLAG_OF : 0);
  else rec_state.flag_image = shifted_flags<Bits>(out);
  return out.result;
}

// The r/m operand is read for the update and written back whatever the
// count.
template <CpuShiftOp Op, unsigned Bits, uint32_t Count>
void shift_rm(const uint8_t* code) {
  uint32_t value = rec_interp_rm_read_update<Bits>(code);
  uint32_t count = 1;
  if constexpr (Count == COUNT_CL) count = rec_state.regs[REC_REG_ECX] & 0xFF;
  if constexpr (Count == COUNT_IMM) count = code[rec_state.instr_length++];
  rec_interp_rm_write_back<Bits>(code, shift<Op, Bits>(value, count));
}

template <unsigned Bits, uint32_t Count, size_t... Op>
void fill_shifts(RecInterpHandler (&row)[8], std::index_sequence<Op...>) {
  // reg 6 is SHL again.
  constexpr CpuShiftOp BY_REG[8] = {CpuShiftOp::ROL, CpuShiftOp::ROR, CpuShiftOp::RCL, CpuShiftOp::RCR,
                                    CpuShiftOp::SHL, CpuShiftOp::SHR, CpuShiftOp::SHL, CpuShiftOp::SAR};
  ((row[Op] = shift_rm<BY_REG[Op], Bits, Count>), ...);
}

// 0F A4, A5 (SHLD), AC, AD (SHRD): r/m = r/m:reg shifted by imm8 or CL;
// read plainly, written separately.
template <bool Left, unsigned Bits, uint32_t Count>
void double_shift(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<Bits>(code, offset);
  uint32_t count = rec_state.regs[REC_REG_ECX] & 0xFF;
  if constexpr (Count == COUNT_IMM) count = code[rec_state.instr_length++];
  uint32_t source = rec_interp_reg_reg<Bits>(code[1]);
  uint32_t c = count & CPU_SHIFT_COUNT_MASK;
  uint32_t result = value;
  if (c != 0) {
    CpuShiftOutcome out = cpu_double_shift_rule<Bits, Left>(value & REC_OPERAND_MASK<Bits>, source & REC_OPERAND_MASK<Bits>, c);
    rec_state.flag_image = shifted_flags<Bits>(out);
    result = out.result;
  }
  rec_interp_rm_write<Bits>(code, offset, result);
}

// --- Bit tests and scans ---------------------------------------------------------

enum BitOp : uint32_t { BT, BTS, BTR, BTC };

// CF = the bit; the other flags stay.
template <uint32_t Op>
uint32_t bit_operation(uint32_t value, uint32_t bit) {
  uint32_t mask = 1u << bit;
  rec_state.flag_image = (rec_state.flag_image & ~REC_FLAG_CF) | ((value >> bit) & 1);
  if constexpr (Op == BTS) return value | mask;
  if constexpr (Op == BTR) return value & ~mask;
  if constexpr (Op == BTC) return value ^ mask;
  return value;
}

// The bit test on the operand at code (a register, or memory at offset,
// which BTS, BTR and BTC write back separately).
template <uint32_t Op, unsigned Bits>
void bit_test(const uint8_t* code, bool reg, uint32_t offset, uint32_t bit) {
  uint32_t value = reg ? rec_interp_rm_reg<Bits>(code[1]) : rec_interp_read<Bits>(rec_state.segment_index, offset);
  uint32_t result = bit_operation<Op>(value, bit & (Bits - 1));
  if constexpr (Op != BT) {
    if (reg) rec_interp_set_rm_reg<Bits>(code[1], result);
    else rec_interp_write<Bits>(rec_state.segment_index, offset, result);
  }
}

// 0F A3 AB B3 BB: a register offset is signed and, with a memory operand,
// reaches anywhere in a bit string: the unit moves by offset >> 4 words or
// offset >> 5 dwords.
template <uint32_t Op, unsigned Bits>
void bit_test_reg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t source = rec_interp_reg_reg<Bits>(modrm);
  if (rec_interp_is_register_form(modrm)) {
    rec_state.instr_length = 2;
    bit_test<Op, Bits>(code, true, 0, source);
    return;
  }
  uint32_t offset = rec_interp_ea(code);
  int32_t units = static_cast<int32_t>(rec_sign_extend<Bits>(source)) >> (Bits == 32 ? 5 : 4);
  offset += static_cast<uint32_t>(units) * (Bits / 8);
  if (!rec_interp_addr32()) offset &= 0xFFFF;
  bit_test<Op, Bits>(code, false, offset, source);
}

// 0F BA /4-/7: an immediate offset within the operand itself.
template <uint32_t Op, unsigned Bits>
void bit_test_imm(const uint8_t* code) {
  bool reg = rec_interp_is_register_form(code[1]);
  uint32_t offset = reg ? 0 : rec_interp_ea(code);
  if (reg) rec_state.instr_length = 2;
  uint32_t bit = code[rec_state.instr_length++];
  bit_test<Op, Bits>(code, reg, offset, bit);
}

// 0F BC, BD
template <unsigned Bits, bool Reverse>
void bit_scan(const uint8_t* code) {
  uint32_t offset;
  uint32_t source = rec_interp_rm_read<Bits>(code, offset);
  rec_state.flag_image = rec_logic_flags<Bits>(source);
  if (source == 0) return;
  uint32_t index = Reverse ? 31 - static_cast<uint32_t>(__builtin_clz(source)) : static_cast<uint32_t>(__builtin_ctz(source));
  rec_interp_set_reg_reg<Bits>(code[1], index);
}

// --- SETcc ----------------------------------------------------------------------

template <uint32_t Condition>
void setcc(const uint8_t* code) {
  rec_interp_rm_store<8>(code, rec_interp_condition(Condition) ? 1 : 0);
}

template <size_t... Condition>
void fill_setcc(RecInterpTables& t, std::index_sequence<Condition...>) {
  ((t.two_byte[0x90 + Condition] = setcc<Condition>), ...);
}

// --- Decimal adjustments -----------------------------------------------------------

// 27 DAA, 2F DAS (AL), 37 AAA, 3F AAS (AX), on the host with the flags
// loaded; the host's CF and AF, and for DAA and DAS its SF, ZF and PF too.
enum class Adjusted : uint8_t { AL, AX };
template <uint32_t (*Adjust)(uint32_t, uint32_t&), Adjusted Kind>
void decimal_adjust(const uint8_t*) {
  uint32_t flags;
  uint32_t ax = Adjust(rec_state.regs[REC_REG_EAX], flags);
  rec_state.regs[REC_REG_EAX] = ax;
  if constexpr (Kind == Adjusted::AX)
    flags = (flags & (REC_FLAG_CF | REC_FLAG_AF)) | rec_logic_flags<8>(ax);
  rec_interp_store_flags(flags & ~REC_FLAG_OF);
  rec_state.instr_length = 1;
}

// D4 ib: AH = AL / base, AL = AL mod base; a base of 0 is a division by 0.
void aam(const uint8_t* code) {
  uint32_t base = code[1];
  if (base == 0) rec_interp_raise(REC_VECTOR_DIVIDE);
  uint32_t al = rec_state.regs[REC_REG_EAX] & 0xFF;
  uint32_t result = (al / base) << 8 | (al % base);
  rec_interp_set_reg<16>(REC_REG_EAX, result);
  rec_state.flag_image = rec_logic_flags<8>(result);
  rec_state.instr_length = 2;
}

// D5 ib: AL = AH x base + AL, AH = 0.
void aad(const uint8_t* code) {
  uint32_t ax = rec_state.regs[REC_REG_EAX];
  uint32_t al = (((ax >> 8) & 0xFF) * code[1] + (ax & 0xFF)) & 0xFF;
  rec_interp_set_reg<16>(REC_REG_EAX, al);
  rec_state.flag_image = rec_logic_flags<8>(al);
  rec_state.instr_length = 2;
}

// --- Conversions and flag instructions ------------------------------------------------

// 98: CBW, CWDE
void cbw(const uint8_t*) {
  uint32_t eax = rec_state.regs[REC_REG_EAX];
  if (rec_interp_op32()) rec_state.regs[REC_REG_EAX] = rec_sign_extend<16>(eax);
  else rec_interp_set_reg<16>(REC_REG_EAX, rec_sign_extend<8>(eax));
  rec_state.instr_length = 1;
}

// 99: CWD, CDQ
void cwd(const uint8_t*) {
  uint32_t eax = rec_state.regs[REC_REG_EAX];
  if (rec_interp_op32()) rec_state.regs[REC_REG_EDX] = static_cast<uint32_t>(static_cast<int32_t>(eax) >> 31);
  else rec_interp_set_reg<16>(REC_REG_EDX, (eax & 0x8000) ? 0xFFFF : 0);
  rec_state.instr_length = 1;
}

// F5 CMC, F8 CLC, F9 STC
template <uint32_t Clear, uint32_t Toggle>
void carry_flag(const uint8_t*) {
  rec_state.flag_image = (rec_state.flag_image & ~Clear) ^ Toggle;
  rec_state.instr_length = 1;
}

// SAHF and LAHF move SF, ZF, AF, PF and CF; bit 1 reads as 1, bits 3 and 5
// as 0.
constexpr uint32_t AH_FLAGS = REC_FLAG_SF | REC_FLAG_ZF | REC_FLAG_AF | REC_FLAG_PF | REC_FLAG_CF;
constexpr uint32_t ALWAYS_ONE = 0x002;

// 9E
void sahf(const uint8_t*) {
  uint32_t ah = (rec_state.regs[REC_REG_EAX] >> 8) & 0xFF;
  rec_state.flag_image = (rec_state.flag_image & ~0xFFu) | (ah & AH_FLAGS) | ALWAYS_ONE;
  rec_state.instr_length = 1;
}

// 9F
void lahf(const uint8_t*) {
  uint32_t ah = (rec_state.flag_image & AH_FLAGS) | ALWAYS_ONE;
  rec_state.regs[REC_REG_EAX] = (rec_state.regs[REC_REG_EAX] & 0xFFFF00FF) | ah << 8;
  rec_state.instr_length = 1;
}

// --- The 486 additions -----------------------------------------------------------------

// 0F C0, C1: the destination gets the sum and the source register the old
// destination, written in that order after it (one register as both ends as
// the sum).
template <unsigned Bits>
void xadd(const uint8_t* code) {
  uint32_t offset;
  uint32_t dest = rec_interp_rm_read<Bits>(code, offset);
  uint32_t sum = alu<ADD, Bits>(dest, rec_interp_reg_reg<Bits>(code[1]));
  rec_interp_set_reg_reg<Bits>(code[1], dest);
  rec_interp_rm_write<Bits>(code, offset, sum);
}

// 0F B0, B1: the flags of accumulator - destination; equal: the destination
// takes the source, else the accumulator takes the destination (memory is
// then not written).
template <unsigned Bits>
void cmpxchg(const uint8_t* code) {
  uint32_t offset;
  uint32_t source = rec_interp_reg_reg<Bits>(code[1]);
  uint32_t dest = rec_interp_rm_read<Bits>(code, offset);
  uint32_t acc = rec_state.regs[REC_REG_EAX] & REC_OPERAND_MASK<Bits>;
  alu<CMP, Bits>(acc, dest);
  if (acc == dest) {
    rec_interp_rm_write<Bits>(code, offset, source);
  } else if constexpr (Bits == 8) {
    rec_interp_byte_regs()[0] = static_cast<uint8_t>(dest);
  } else {
    rec_interp_set_reg<Bits>(REC_REG_EAX, dest);
  }
}

// 0F C8-CF: with a 16-bit operand size BSWAP changes nothing.
void bswap(const uint8_t* code) {
  if (rec_interp_op32()) {
    uint32_t& r = rec_state.regs[code[0] & 7];
    r = __builtin_bswap32(r);
  }
  rec_state.instr_length = 1;
}

}  // namespace

void rec_interp_fill_arithmetic(RecInterpTables& t) {
  fill_alu<ADD>(t);
  fill_alu<OR>(t);
  fill_alu<ADC>(t);
  fill_alu<SBB>(t);
  fill_alu<AND>(t);
  fill_alu<SUB>(t);
  fill_alu<XOR>(t);
  fill_alu<CMP>(t);

  auto ops = std::make_index_sequence<8>();
  fill_group1<8, 8>(t.group_a[REC_GROUP_80], ops);
  fill_group1<16, 16>(t.group_a[REC_GROUP_81_16], ops);
  fill_group1<32, 32>(t.group_a[REC_GROUP_81_32], ops);
  fill_group1<16, 8>(t.group_a[REC_GROUP_83_16], ops);
  fill_group1<32, 8>(t.group_a[REC_GROUP_83_32], ops);
  t.one_byte[0x80] = rec_interp_group_a<REC_GROUP_80>;
  t.one_byte[0x81] = rec_interp_group_a_sized<REC_GROUP_81_16, REC_GROUP_81_32>;
  t.one_byte[0x82] = rec_interp_group_a<REC_GROUP_80>;
  t.one_byte[0x83] = rec_interp_group_a_sized<REC_GROUP_83_16, REC_GROUP_83_32>;

  for (uint32_t r = 0; r < 8; ++r) {
    t.one_byte[0x40 + r] = rec_interp_sized<inc_dec_reg<true, 16>, inc_dec_reg<true, 32>>;
    t.one_byte[0x48 + r] = rec_interp_sized<inc_dec_reg<false, 16>, inc_dec_reg<false, 32>>;
    t.group_b[REC_GROUP_FE][r] = r == 0 ? inc_dec_rm<true, 8> : inc_dec_rm<false, 8>;
  }
  t.one_byte[0xFE] = rec_interp_group_b<REC_GROUP_FE>;
  t.group_b[REC_GROUP_FF_16][0] = inc_dec_rm<true, 16>;
  t.group_b[REC_GROUP_FF_32][0] = inc_dec_rm<true, 32>;
  t.group_b[REC_GROUP_FF_16][1] = inc_dec_rm<false, 16>;
  t.group_b[REC_GROUP_FF_32][1] = inc_dec_rm<false, 32>;
  t.one_byte[0xFF] = rec_interp_group_b_sized<REC_GROUP_FF_16, REC_GROUP_FF_32>;

  t.one_byte[0x84] = test_rm_reg<8>;
  t.one_byte[0x85] = rec_interp_sized<test_rm_reg<16>, test_rm_reg<32>>;
  t.one_byte[0xA8] = test_acc_imm<8>;
  t.one_byte[0xA9] = rec_interp_sized<test_acc_imm<16>, test_acc_imm<32>>;

  fill_group3<8>(t.group_b[REC_GROUP_F6]);
  fill_group3<16>(t.group_b[REC_GROUP_F7_16]);
  fill_group3<32>(t.group_b[REC_GROUP_F7_32]);
  t.one_byte[0xF6] = rec_interp_group_b<REC_GROUP_F6>;
  t.one_byte[0xF7] = rec_interp_group_b_sized<REC_GROUP_F7_16, REC_GROUP_F7_32>;

  t.one_byte[0x69] = rec_interp_sized<imul_imm<16, 16>, imul_imm<32, 32>>;
  t.one_byte[0x6B] = rec_interp_sized<imul_imm<16, 8>, imul_imm<32, 8>>;
  t.two_byte[0xAF] = rec_interp_sized<imul_reg_rm<16>, imul_reg_rm<32>>;

  fill_shifts<8, COUNT_IMM>(t.group_a[REC_GROUP_C0], ops);
  fill_shifts<16, COUNT_IMM>(t.group_b[REC_GROUP_C1_16], ops);
  fill_shifts<32, COUNT_IMM>(t.group_b[REC_GROUP_C1_32], ops);
  fill_shifts<8, COUNT_ONE>(t.group_b[REC_GROUP_D0], ops);
  fill_shifts<16, COUNT_ONE>(t.group_b[REC_GROUP_D1_16], ops);
  fill_shifts<32, COUNT_ONE>(t.group_b[REC_GROUP_D1_32], ops);
  fill_shifts<8, COUNT_CL>(t.group_b[REC_GROUP_D2], ops);
  fill_shifts<16, COUNT_CL>(t.group_b[REC_GROUP_D3_16], ops);
  fill_shifts<32, COUNT_CL>(t.group_b[REC_GROUP_D3_32], ops);
  t.one_byte[0xC0] = rec_interp_group_a<REC_GROUP_C0>;
  t.one_byte[0xC1] = rec_interp_group_b_sized<REC_GROUP_C1_16, REC_GROUP_C1_32>;
  t.one_byte[0xD0] = rec_interp_group_b<REC_GROUP_D0>;
  t.one_byte[0xD1] = rec_interp_group_b_sized<REC_GROUP_D1_16, REC_GROUP_D1_32>;
  t.one_byte[0xD2] = rec_interp_group_b<REC_GROUP_D2>;
  t.one_byte[0xD3] = rec_interp_group_b_sized<REC_GROUP_D3_16, REC_GROUP_D3_32>;

  t.two_byte[0xA4] = rec_interp_sized<double_shift<true, 16, COUNT_IMM>, double_shift<true, 32, COUNT_IMM>>;
  t.two_byte[0xA5] = rec_interp_sized<double_shift<true, 16, COUNT_CL>, double_shift<true, 32, COUNT_CL>>;
  t.two_byte[0xAC] = rec_interp_sized<double_shift<false, 16, COUNT_IMM>, double_shift<false, 32, COUNT_IMM>>;
  t.two_byte[0xAD] = rec_interp_sized<double_shift<false, 16, COUNT_CL>, double_shift<false, 32, COUNT_CL>>;

  t.two_byte[0xA3] = rec_interp_sized<bit_test_reg<BT, 16>, bit_test_reg<BT, 32>>;
  t.two_byte[0xAB] = rec_interp_sized<bit_test_reg<BTS, 16>, bit_test_reg<BTS, 32>>;
  t.two_byte[0xB3] = rec_interp_sized<bit_test_reg<BTR, 16>, bit_test_reg<BTR, 32>>;
  t.two_byte[0xBB] = rec_interp_sized<bit_test_reg<BTC, 16>, bit_test_reg<BTC, 32>>;
  // 0F BA /0-/3 are undefined and stay invalid.
  t.group_b[REC_GROUP_0FBA_16][4] = bit_test_imm<BT, 16>;
  t.group_b[REC_GROUP_0FBA_16][5] = bit_test_imm<BTS, 16>;
  t.group_b[REC_GROUP_0FBA_16][6] = bit_test_imm<BTR, 16>;
  t.group_b[REC_GROUP_0FBA_16][7] = bit_test_imm<BTC, 16>;
  t.group_b[REC_GROUP_0FBA_32][4] = bit_test_imm<BT, 32>;
  t.group_b[REC_GROUP_0FBA_32][5] = bit_test_imm<BTS, 32>;
  t.group_b[REC_GROUP_0FBA_32][6] = bit_test_imm<BTR, 32>;
  t.group_b[REC_GROUP_0FBA_32][7] = bit_test_imm<BTC, 32>;
  t.two_byte[0xBA] = rec_interp_group_b_sized<REC_GROUP_0FBA_16, REC_GROUP_0FBA_32>;
  t.two_byte[0xBC] = rec_interp_sized<bit_scan<16, false>, bit_scan<32, false>>;
  t.two_byte[0xBD] = rec_interp_sized<bit_scan<16, true>, bit_scan<32, true>>;

  fill_setcc(t, std::make_index_sequence<16>());

  t.one_byte[0x27] = decimal_adjust<rec_host_daa, Adjusted::AL>;
  t.one_byte[0x2F] = decimal_adjust<rec_host_das, Adjusted::AL>;
  t.one_byte[0x37] = decimal_adjust<rec_host_aaa, Adjusted::AX>;
  t.one_byte[0x3F] = decimal_adjust<rec_host_aas, Adjusted::AX>;
  t.one_byte[0xD4] = aam;
  t.one_byte[0xD5] = aad;

  t.one_byte[0x98] = cbw;
  t.one_byte[0x99] = cwd;
  t.one_byte[0xF5] = carry_flag<0, REC_FLAG_CF>;
  t.one_byte[0xF8] = carry_flag<REC_FLAG_CF, 0>;
  t.one_byte[0xF9] = carry_flag<REC_FLAG_CF, REC_FLAG_CF>;
  t.one_byte[0x9E] = sahf;
  t.one_byte[0x9F] = lahf;

  t.two_byte[0xC0] = xadd<8>;
  t.two_byte[0xC1] = rec_interp_sized<xadd<16>, xadd<32>>;
  t.two_byte[0xB0] = cmpxchg<8>;
  t.two_byte[0xB1] = rec_interp_sized<cmpxchg<16>, cmpxchg<32>>;
  for (uint32_t r = 0; r < 8; ++r) t.two_byte[0xC8 + r] = bswap;
}
