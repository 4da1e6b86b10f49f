// The emitters of multiplication and division: MUL, IMUL, DIV and IDIV of
// group 3 (F6, F7 /4-/7), IMUL with two and three operands (0F AF, 69, 6B),
// and AAM and AAD.
//
// Each runs the host's own instruction on the guest's operands. A product
// takes CF and OF from the host and SF, ZF and PF from its low half with AF
// clear, as the companion defines them. A division changes no flag; a
// divisor of 0 or a quotient out of range makes the host's DIV, IDIV or
// AAM fault, and the host's divide fault becomes the guest's divide error
// at the instruction (EBP has not moved past it, EDI holds its flags, and
// no guest register has been written yet).
#include "cpu/recompiler/emitters.h"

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

// F6, F7 /4-/7: the operand into ECX, the accumulator pair from the state
// block, the host operation, the results back.
template <HostUnary Op>
bool multiply_divide(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, code[0] == GROUP3_BYTE);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  out.mov(ECX, EAX);
  if (width == HOST_BYTE) {
    // AX (divided) or AL (multiplied) in, AX out.
    out.mov(EAX, accumulator(), HOST_WORD);
  } else {
    out.mov(EAX, accumulator(), width);
    out.mov(EDX, accumulator_high(), width);
  }
  out.unary(Op, ECX, width);
  if (width == HOST_BYTE) {
    out.mov(accumulator(), EAX, HOST_WORD);
  } else {
    out.mov(accumulator(), EAX, width);
    out.mov(accumulator_high(), EDX, width);
  }
  // The stores keep the host flags of a product.
  if (Op == HostUnary::MUL || Op == HostUnary::IMUL) product_flags(out, width);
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
  out.mov(EAX, accumulator(), HOST_WORD);
  if (Multiply) out.aam(code[1]);
  else out.aad(code[1]);
  out.mov(accumulator(), EAX, HOST_WORD);
  out.test(EAX, EAX, HOST_BYTE);
  rec_emit_capture_logic_flags(out);
  return rec_finish_with_flags(t, 2);
}

}  // namespace

void rec_fill_multiply_emitters(RecEmitterTables& t) {
  t.group3[4] = multiply_divide<HostUnary::MUL>;
  t.group3[5] = multiply_divide<HostUnary::IMUL>;
  t.group3[6] = multiply_divide<HostUnary::DIV>;
  t.group3[7] = multiply_divide<HostUnary::IDIV>;
  t.one_byte[0x69] = imul_immediate;
  t.one_byte[0x6B] = imul_immediate;
  t.two_byte[0xAF] = imul_register;
  t.one_byte[0xD4] = ascii_adjust<true>;
  t.one_byte[0xD5] = ascii_adjust<false>;
}
