// The emitters of the ALU operations in their six forms and in group 1,
// TEST, and INC and DEC (40-4F, FE and FF /0 /1).
//
// Each runs the same operation on the host, on the guest register in the
// state block or on the operand a memory helper read, and takes the flag
// image from the host flags after it. ADC, SBB, INC and DEC load the carry
// first. A memory destination is read for the update and written back
// through the helper the read chose (which marks the written page); CMP
// and TEST read plainly. Where the template ends with the host flags equal
// to the guest's (register forms, compares, the forms into a register),
// the instruction is of class 1, so that a conditional jump after it
// neither advances EIP alone nor loads the flags.
//
// AND, OR, XOR and TEST leave AF clear on the host as the companion
// clears it.
#include "cpu/recompiler/emitters.h"

namespace {

constexpr uint8_t GROUP1_BYTE = 0x80;
constexpr uint8_t GROUP1_IMM = 0x81;
constexpr uint8_t GROUP1_BYTE_ALIAS = 0x82;
constexpr uint8_t INC_DEC_BYTE = 0xFE;

constexpr bool reads_carry(HostAlu op) { return op == HostAlu::ADC || op == HostAlu::SBB; }
constexpr bool is_logic(HostAlu op) { return op == HostAlu::OR || op == HostAlu::AND || op == HostAlu::XOR; }

// The flags after an operation whose result is not in EAX: a logical one
// with an immediate leaves OF clear, and LAHF's low flag byte is enough.
void capture(X86Encoder& out, HostAlu op) {
  if (is_logic(op)) rec_emit_capture_logic_flags(out);
  else rec_emit_capture_flags(out);
}

inline void load_carry_for(X86Encoder& out, HostAlu op) {
  if (reads_carry(op)) rec_emit_load_carry(out);
}

// The end of a template that leaves the guest flags in the host flags
// (class 1), the instruction `length` bytes from its opcode.
bool finish_with_flags(RecTranslation& t, uint32_t length) {
  rec_state.instr_length = static_cast<int32_t>(length);
  rec_state.cur_class = REC_CLASS_FLAGS;
  rec_emit_finish(t);
  return false;
}

// The end of an operation on a memory operand read for the update: the
// flags in full (the result in EAX, which LAHF would change), then the
// write-back, whose call changes the host flags.
void write_back_with_flags(RecTranslation& t) {
  rec_emit_capture_flags(t.out);
  rec_emit_write_back(t);
  rec_state.cur_class = REC_CLASS_NONE;
}

// 00-03 (+8n): r/m op= reg, reg op= r/m.
template <HostAlu Op>
bool alu_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  auto [width, into_reg, modrm, reg] = rec_reg_rm(t, code);
  rec_state.cur_class = REC_CLASS_FLAGS;
  if (rec_is_register_form(modrm)) {
    HostAbs rm = rec_rm_register(modrm, width);
    out.mov(EAX, into_reg ? rm : reg, width);
    load_carry_for(out, Op);
    out.alu(Op, into_reg ? reg : rm, EAX, width);
    rec_emit_capture_flags(out);
    rec_state.instr_length = 2;
  } else {
    if (into_reg || Op == HostAlu::CMP) {
      rec_emit_read(t, code, width);
      load_carry_for(out, Op);
      if (into_reg) out.alu(Op, reg, EAX, width);
      else out.alu(Op, EAX, reg, width);
      rec_emit_capture_flags(out);
    } else {
      rec_emit_read_for_update(t, code, width);
      load_carry_for(out, Op);
      out.alu(Op, EAX, reg, width);
      write_back_with_flags(t);
    }
  }
  rec_emit_finish(t);
  return false;
}

// 04, 05 (+8n): AL or eAX op= imm. CMP AL, imm8 right after an instruction
// that left the guest AL in host AL compares the host register.
template <HostAlu Op>
bool alu_acc_imm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  uint32_t imm = rec_immediate(code + 1, width);
  if (Op == HostAlu::CMP && width == HOST_BYTE && rec_state.prev_class == REC_CLASS_AL) {
    out.alu_imm(HostAlu::CMP, AL, imm, HOST_BYTE);
  } else {
    load_carry_for(out, Op);
    out.alu_imm(Op, rec_guest_reg(REC_REG_EAX), imm, width);
  }
  capture(out, Op);
  return finish_with_flags(t, 1 + width);
}

// 80-83: r/m op= imm (83: a byte sign-extended).
template <HostAlu Op>
bool group1(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  bool byte_form = code[0] == GROUP1_BYTE || code[0] == GROUP1_BYTE_ALIAS;
  HostWidth width = rec_operand_width(t, byte_form);
  uint32_t imm_bytes = code[0] == GROUP1_IMM ? width : 1;
  uint8_t modrm = code[1];
  rec_state.cur_class = REC_CLASS_FLAGS;
  if (rec_is_register_form(modrm)) {
    uint32_t imm = imm_bytes == 1 ? rec_signed_byte(code + 2, width) : rec_immediate(code + 2, width);
    load_carry_for(out, Op);
    out.alu_imm(Op, rec_rm_register(modrm, width), imm, width);
    capture(out, Op);
    rec_state.instr_length = static_cast<int32_t>(2 + imm_bytes);
  } else {
    uint32_t length = Op == HostAlu::CMP ? rec_emit_read(t, code, width) : rec_emit_read_for_update(t, code, width);
    uint32_t imm = imm_bytes == 1 ? rec_signed_byte(code + length, width) : rec_immediate(code + length, width);
    if (Op == HostAlu::CMP) {
      out.alu_imm(HostAlu::CMP, EAX, imm, width);
      rec_emit_capture_flags(out);
    } else {
      load_carry_for(out, Op);
      out.alu_imm(Op, EAX, imm, width);
      write_back_with_flags(t);
    }
    rec_state.instr_length = static_cast<int32_t>(length + imm_bytes);
  }
  rec_emit_finish(t);
  return false;
}

// 84, 85: r/m AND reg, flags only.
bool test_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  auto [width, into_reg, modrm, reg] = rec_reg_rm(t, code);
  if (rec_is_register_form(modrm)) {
    out.mov(EAX, reg, width);
    out.test(rec_rm_register(modrm, width), EAX, width);
    rec_state.instr_length = 2;
  } else {
    rec_emit_read(t, code, width);
    out.test(reg, EAX, width);
  }
  rec_emit_capture_logic_flags(out);
  rec_state.cur_class = REC_CLASS_FLAGS;
  rec_emit_finish(t);
  return false;
}

// A8, A9: AL or eAX AND imm; TEST AL, imm8 after an instruction that left
// the guest AL in host AL tests the host register.
bool test_acc_imm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  uint32_t imm = rec_immediate(code + 1, width);
  if (width == HOST_BYTE && rec_state.prev_class == REC_CLASS_AL) out.test_imm(AL, imm, HOST_BYTE);
  else out.test_imm(rec_guest_reg(REC_REG_EAX), imm, width);
  rec_emit_capture_logic_flags(out);
  return finish_with_flags(t, 1 + width);
}

template <bool Increment>
void inc_dec(X86Encoder& out, HostAbs operand, HostWidth width) {
  if (Increment) out.inc(operand, width);
  else out.dec(operand, width);
}

// 40-4F: INC and DEC of a word or dword register; CF stays.
template <bool Increment>
bool inc_dec_reg(RecTranslation& t, const uint8_t* code) {
  rec_emit_load_carry(t.out);
  inc_dec<Increment>(t.out, rec_guest_reg(code[0] & 7), rec_operand_width(t, false));
  rec_emit_capture_flags(t.out);
  return finish_with_flags(t, 1);
}

// FE, FF /0 /1: INC and DEC of r/m.
template <bool Increment>
bool inc_dec_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, code[0] == INC_DEC_BYTE);
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    rec_emit_load_carry(out);
    inc_dec<Increment>(out, rec_rm_register(modrm, width), width);
    rec_emit_capture_flags(out);
    rec_state.instr_length = 2;
    rec_state.cur_class = REC_CLASS_FLAGS;
  } else {
    rec_emit_read_for_update(t, code, width);
    rec_emit_load_carry(out);
    if (Increment) out.inc(EAX, width);
    else out.dec(EAX, width);
    write_back_with_flags(t);
  }
  rec_emit_finish(t);
  return false;
}

template <HostAlu Op>
void fill_alu(RecEmitterTables& t) {
  uint32_t base = static_cast<uint32_t>(Op) * 8;
  for (uint32_t form = 0; form < 4; ++form) t.one_byte[base + form] = alu_rm<Op>;
  t.one_byte[base + 4] = alu_acc_imm<Op>;
  t.one_byte[base + 5] = alu_acc_imm<Op>;
  t.group1[static_cast<uint32_t>(Op)] = group1<Op>;
}

}  // namespace

void rec_fill_arithmetic_emitters(RecEmitterTables& t) {
  fill_alu<HostAlu::ADD>(t);
  fill_alu<HostAlu::OR>(t);
  fill_alu<HostAlu::ADC>(t);
  fill_alu<HostAlu::SBB>(t);
  fill_alu<HostAlu::AND>(t);
  fill_alu<HostAlu::SUB>(t);
  fill_alu<HostAlu::XOR>(t);
  fill_alu<HostAlu::CMP>(t);
  t.one_byte[0x84] = test_rm;
  t.one_byte[0x85] = test_rm;
  t.one_byte[0xA8] = test_acc_imm;
  t.one_byte[0xA9] = test_acc_imm;
  for (uint32_t r = 0; r < 8; ++r) {
    t.one_byte[0x40 + r] = inc_dec_reg<true>;
    t.one_byte[0x48 + r] = inc_dec_reg<false>;
  }
  t.group45[0] = inc_dec_rm<true>;
  t.group45[1] = inc_dec_rm<false>;
}
