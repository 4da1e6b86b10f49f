// The emitters of multiplication and division: MUL, IMUL, DIV and IDIV of
// group 3 (F6, F7 /4-/7), IMUL with two and three operands (0F AF, 69, 6B),
// and AAM and AAD.
//
// A product runs the host's own instruction on the guest's operands and
// takes CF and OF from the host and SF, ZF and PF from its low half with AF
// clear, as the companion defines them. A division changes no flag and
// never hands the host a division that faults: a divisor of 0 or a
// quotient out of range is found before the host divides (DIV: the high
// half of the dividend not below the divisor; IDIV divides the magnitudes
// and tests the quotient against the range of its sign), and raises the
// guest's divide error at the instruction on a cold path (EBP is on the
// instruction, EDI holds its flags, and no guest register has been written
// yet), as AAM with a base of 0 raises it in line. Where the host's own
// divide fault cannot be resumed (under an emulator) nothing then depends
// on it.
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/system.h"

namespace {

constexpr uint8_t GROUP3_BYTE = 0xF6;
constexpr uint8_t IMUL_IMM8 = 0x6B;
constexpr uint32_t CARRY_AND_OVERFLOW = REC_FLAG_CF | REC_FLAG_OF;

inline HostAbs accumulator() { return rec_guest_reg(REC_REG_EAX); }
inline HostAbs accumulator_high() { return rec_guest_reg(REC_REG_EDX); }

// The flags of a product whose low half is in EAX (AL, AX) and whose
// overflow the host left in OF: SF, ZF and PF of the low half, AF clear,
// CF and OF the overflow. LAHF changes AH: the product is stored first.
void product_flags(X86Encoder& out, HostWidth low) {
  out.setcc(HostCondition::O, BL);
  out.test(EAX, EAX, low);
  rec_emit_capture_logic_flags(out);
  out.movzx(EBX, BL, HOST_BYTE);
  out.imul_imm(EBX, EBX, CARRY_AND_OVERFLOW, HOST_DWORD);
  out.alu(HostAlu::OR, EDI, EBX, HOST_DWORD);
}

// The accumulator pair in: AX (divided) or AL (multiplied), else AX, DX
// or EAX, EDX.
void load_pair(X86Encoder& out, HostWidth width) {
  if (width == HOST_BYTE) {
    out.mov(EAX, accumulator(), HOST_WORD);
  } else {
    out.mov(EAX, accumulator(), width);
    out.mov(EDX, accumulator_high(), width);
  }
}

// The results out: AX, or the low half and the high half (the quotient
// and the remainder of a division).
void store_pair(X86Encoder& out, HostWidth width) {
  if (width == HOST_BYTE) {
    out.mov(accumulator(), EAX, HOST_WORD);
  } else {
    out.mov(accumulator(), EAX, width);
    out.mov(accumulator_high(), EDX, width);
  }
}

// The jumps of a division's template to its divide error.
struct DivideErrorJumps {
  uint8_t* at[2];
  uint32_t count = 0;
  void add(uint8_t* jump) { at[count++] = jump; }
};

// The divide error at the instruction, behind the block's exit.
void divide_error_path(RecTranslation& t, const DivideErrorJumps& jumps) {
  rec_add_cold_path(t, [=](X86Encoder& cold, bool measuring) {
    if (!measuring) {
      for (uint32_t i = 0; i < jumps.count; ++i) cold.bind_far(jumps.at[i]);
    }
    rec_emit_cold_entry(cold);
    rec_emit_raise(cold, REC_VECTOR_DIVIDE);
  });
}

// DIV of the pair by ECX: the quotient fits exactly when the high half of
// the dividend (AH, DX, EDX) is below the divisor, which also rules out a
// divisor of 0.
void unsigned_divide(X86Encoder& out, HostWidth width, DivideErrorJumps& error) {
  load_pair(out, width);
  if (width == HOST_BYTE) out.alu(HostAlu::CMP, AH, CL, HOST_BYTE);
  else out.alu(HostAlu::CMP, EDX, ECX, width);
  error.add(out.jcc_forward_far(HostCondition::AE));
  out.unary(HostUnary::DIV, ECX, width);
  store_pair(out, width);
}

// IDIV of the pair by ECX, by magnitudes: the dividend sign-extended into
// EDX:EAX and the divisor into ECX, both made positive with their signs in
// BL (bit 0: the dividend's, which the remainder takes; bit 1: the
// quotient's), one host DIV that cannot fault (its high half is below the
// divisor, as for DIV), and the quotient tested against the range of its
// sign, up to 2^(w-1) when negative and 2^(w-1) - 1 when not.
void signed_divide(X86Encoder& out, HostWidth width, DivideErrorJumps& error) {
  constexpr uint8_t DIVIDEND_NEGATIVE = 1;
  constexpr uint8_t QUOTIENT_NEGATIVE = 2;
  if (width == HOST_BYTE) {
    out.movsx(ECX, CL, HOST_BYTE);
    out.movsx(EAX, accumulator(), HOST_WORD);
    out.cwd(HOST_DWORD);
  } else if (width == HOST_WORD) {
    out.movsx(ECX, ECX, HOST_WORD);
    out.movzx(EAX, accumulator(), HOST_WORD);
    out.movzx(EDX, accumulator_high(), HOST_WORD);
    out.shift_imm(HostShift::SHL, EDX, 16, HOST_DWORD);
    out.alu(HostAlu::OR, EAX, EDX, HOST_DWORD);
    out.cwd(HOST_DWORD);
  } else {
    load_pair(out, width);
  }
  out.alu(HostAlu::XOR, EBX, EBX, HOST_DWORD);
  out.test(ECX, ECX, HOST_DWORD);
  uint8_t* divisor_positive = out.jcc_forward(HostCondition::NS);
  out.unary(HostUnary::NEG, ECX, HOST_DWORD);
  out.mov_imm8(BL, QUOTIENT_NEGATIVE);
  out.bind(divisor_positive);
  out.test(EDX, EDX, HOST_DWORD);
  uint8_t* dividend_positive = out.jcc_forward(HostCondition::NS);
  out.unary(HostUnary::NEG, EAX, HOST_DWORD);
  out.alu_imm(HostAlu::ADC, EDX, 0, HOST_DWORD);
  out.unary(HostUnary::NEG, EDX, HOST_DWORD);
  out.alu_imm(HostAlu::XOR, BL, DIVIDEND_NEGATIVE | QUOTIENT_NEGATIVE, HOST_BYTE);
  out.bind(dividend_positive);
  // A divisor of 0 is below every high half.
  out.alu(HostAlu::CMP, EDX, ECX, HOST_DWORD);
  error.add(out.jcc_forward_far(HostCondition::AE));
  out.unary(HostUnary::DIV, ECX, HOST_DWORD);
  // ECX = the largest magnitude of the quotient's sign.
  out.mov(ECX, EBX);
  out.shift_imm(HostShift::SHR, ECX, 1, HOST_DWORD);
  out.alu_imm(HostAlu::ADD, ECX, (1u << (8 * width - 1)) - 1, HOST_DWORD);
  out.alu(HostAlu::CMP, EAX, ECX, HOST_DWORD);
  error.add(out.jcc_forward_far(HostCondition::A));
  out.test_imm(BL, QUOTIENT_NEGATIVE, HOST_BYTE);
  uint8_t* quotient_positive = out.jcc_forward(HostCondition::E);
  out.unary(HostUnary::NEG, EAX, HOST_DWORD);
  out.bind(quotient_positive);
  out.test_imm(BL, DIVIDEND_NEGATIVE, HOST_BYTE);
  uint8_t* remainder_positive = out.jcc_forward(HostCondition::E);
  out.unary(HostUnary::NEG, EDX, HOST_DWORD);
  out.bind(remainder_positive);
  if (width == HOST_BYTE) {
    out.mov(accumulator(), AL, HOST_BYTE);
    out.mov(HostAbs{accumulator().address + 1}, DL, HOST_BYTE);
  } else {
    store_pair(out, width);
  }
}

// F6, F7 /4-/7: the operand into ECX, then a product (the accumulator
// pair from the state block, the host operation, the results back) or a
// division.
template <HostUnary Op>
bool multiply_divide(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, code[0] == GROUP3_BYTE);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  out.mov(ECX, EAX);
  if (Op == HostUnary::DIV || Op == HostUnary::IDIV) {
    DivideErrorJumps error;
    if (Op == HostUnary::IDIV) signed_divide(out, width, error);
    else unsigned_divide(out, width, error);
    divide_error_path(t, error);
  } else {
    load_pair(out, width);
    out.unary(Op, ECX, width);
    store_pair(out, width);
    // The stores keep the host flags of the product.
    product_flags(out, width);
  }
  return rec_finish_plain(t, rm.length);
}

// 69, 6B: reg = r/m x imm (6B: a byte sign-extended).
bool imul_immediate(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  bool byte_imm = code[0] == IMUL_IMM8;
  uint32_t imm = byte_imm ? rec_signed_byte(code + rm.length, width) : rec_immediate(code + rm.length, width);
  out.imul_imm(EAX, EAX, imm, width);
  out.mov(rec_reg_register(code[1], width), EAX, width);
  product_flags(out, width);
  return rec_finish_plain(t, rm.length + (byte_imm ? 1 : width));
}

// 0F AF: reg = reg x r/m.
bool imul_register(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  HostAbs reg = rec_reg_register(code[1], width);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  out.mov(ECX, EAX);
  out.mov(EAX, reg, width);
  out.imul(EAX, ECX, width);
  out.mov(reg, EAX, width);
  product_flags(out, width);
  return rec_finish_plain(t, rm.length);
}

// D4 ib, D5 ib: AX stored first, as LAHF overwrites AH; the flags of AL
// are the guest's (class 1).
template <bool Multiply>
bool ascii_adjust(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  // A base of 0 divides by 0.
  if (Multiply && code[1] == 0) return rec_emit_raised(t, REC_VECTOR_DIVIDE);
  out.mov(EAX, accumulator(), HOST_WORD);
  if (Multiply) out.aam(code[1]);
  else out.aad(code[1]);
  out.mov(accumulator(), EAX, HOST_WORD);
  out.test(EAX, EAX, HOST_BYTE);
  rec_emit_capture_logic_flags(out);
  return rec_finish_with_flags(t, 2);
}

constexpr RecOpcodeRow ROWS[] = {
    {rec_member(REC_GROUP3, 4), rec_member(REC_GROUP3, 4), multiply_divide<HostUnary::MUL>, {}},
    {rec_member(REC_GROUP3, 5), rec_member(REC_GROUP3, 5), multiply_divide<HostUnary::IMUL>, {}},
    {rec_member(REC_GROUP3, 6), rec_member(REC_GROUP3, 6), multiply_divide<HostUnary::DIV>, {}},
    {rec_member(REC_GROUP3, 7), rec_member(REC_GROUP3, 7), multiply_divide<HostUnary::IDIV>, {}},
    {rec_one_byte(0x69), rec_one_byte(0x69), imul_immediate, {.flag_class = REC_CLASS_FLAGS}},
    {rec_one_byte(0x6B), rec_one_byte(0x6B), imul_immediate, {.flag_class = REC_CLASS_FLAGS}},
    {rec_two_byte(0xAF), rec_two_byte(0xAF), imul_register, {}},
    {rec_one_byte(0xD4), rec_one_byte(0xD4), ascii_adjust<true>, {.flag_class = REC_CLASS_FLAGS}},
    {rec_one_byte(0xD5), rec_one_byte(0xD5), ascii_adjust<false>, {.flag_class = REC_CLASS_FLAGS}},
};

}  // namespace

std::span<const RecOpcodeRow> rec_multiply_rows() { return ROWS; }
