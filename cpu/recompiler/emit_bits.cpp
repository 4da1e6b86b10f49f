// The emitters of the bit instructions: BT, BTS, BTR and BTC with a
// register or an immediate bit number (0F A3, AB, B3, BB, 0F BA /4-/7),
// BSF and BSR (0F BC, BD), SETcc (0F 90-9F) and BSWAP (0F C8-CF).
//
// A bit test changes CF alone. With a memory operand a register's bit
// number is signed and reaches anywhere in a bit string: the operand's
// offset moves by whole words or dwords first. BSF and BSR take SF, ZF
// and PF from the source with CF, OF and AF clear, and leave the
// destination alone for a source of 0, as the companion defines them.
#include "cpu/recompiler/emitters.h"

namespace {

constexpr uint32_t CONDITION_MASK = 0x0F;

// CF of the host into bit 0 of the image; EDX is scratch.
void carry_to_image(X86Encoder& out) {
  out.alu(HostAlu::SBB, EDX, EDX, HOST_DWORD);
  out.alu_imm(HostAlu::AND, EDI, ~REC_FLAG_CF, HOST_DWORD);
  out.alu(HostAlu::SUB, EDI, EDX, HOST_DWORD);
}

// 0F A3, AB, B3, BB
template <HostBitOp Op>
bool bit_test_reg(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  uint8_t modrm = code[1];
  HostAbs source = rec_reg_register(modrm, width);
  uint32_t length = 2;
  if (rec_is_register_form(modrm)) {
    HostAbs destination = rec_rm_register(modrm, width);
    out.mov(EAX, destination, width);
    out.mov(EDX, source, width);
    out.bit(Op, EAX, EDX, width);
    carry_to_image(out);
    if (Op != HostBitOp::BT) out.mov(destination, EAX, width);
    return rec_finish_plain(t, length);
  }
  length = rec_emit_address(t, code);
  // The unit of the bit: (signed bit number >> 4 or 5) words or dwords.
  if (width == HOST_WORD) out.movsx(EAX, source, HOST_WORD);
  else out.mov(EAX, source, HOST_DWORD);
  out.shift_imm(HostShift::SAR, EAX, width == HOST_WORD ? 4 : 5, HOST_DWORD);
  out.shift_imm(HostShift::SHL, EAX, width == HOST_WORD ? 1 : 2, HOST_DWORD);
  out.alu(HostAlu::ADD, ECX, EAX, HOST_DWORD);
  if (!(t.mode & REC_MODE_ADDR32)) out.movzx(ECX, ECX, HOST_WORD);
  if (Op == HostBitOp::BT) rec_emit_read_at(t, width);
  else rec_emit_read_for_update_at(t, width);
  out.mov(EDX, source, width);
  out.bit(Op, EAX, EDX, width);
  carry_to_image(out);
  if (Op != HostBitOp::BT) rec_emit_write_back(t);
  return rec_finish_plain(t, length);
}

// 0F BA /4-/7: the bit number within the operand itself.
template <HostBitOp Op>
bool bit_test_imm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  RecRm rm = rec_emit_rm_load(t, code, width, Op == HostBitOp::BT ? RecRead::PLAIN : RecRead::UPDATE);
  out.bit_imm(Op, EAX, code[rm.length], width);
  carry_to_image(out);
  if (Op != HostBitOp::BT) rec_emit_rm_store_back(t, rm, width);
  return rec_finish_plain(t, rm.length + 1);
}

// 0F BC, BD
template <bool Reverse>
bool bit_scan(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  out.test(EAX, EAX, width);
  // The whole flags, as LAHF would change AH of the source.
  rec_emit_capture_flags(out);
  uint8_t* source_zero = out.jcc_forward(HostCondition::E);
  out.bit_scan(Reverse, EAX, EAX, width);
  out.mov(rec_reg_register(code[1], width), EAX, width);
  out.bind(source_zero);
  return rec_finish_plain(t, rm.length);
}

// 0F 90-9F: after an instruction of class 1 the host flags are the
// guest's already.
bool setcc(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  bool flags_loaded = t.prev_class == REC_CLASS_FLAGS && t.finished == out.position();
  if (!flags_loaded) rec_emit_load_flags(out);
  out.setcc(static_cast<HostCondition>(code[0] & CONDITION_MASK), BL);
  RecRm rm = rec_emit_rm_store_ebx(t, code, HOST_BYTE);
  return rec_finish_plain(t, rm.length);
}

// 0F C8-CF: with a 16-bit operand size nothing changes.
bool bswap(RecTranslation& t, const uint8_t* code) {
  if (t.mode & REC_MODE_OP32) {
    HostAbs reg = rec_guest_reg(code[0] & 7);
    t.out.mov(EAX, reg, HOST_DWORD);
    t.out.bswap(EAX);
    t.out.mov(reg, EAX, HOST_DWORD);
  }
  return rec_finish_plain(t, 1);
}

// SETcc writes a byte register by its r/m field; its reg field is not one.
constexpr RecTraits SETCC = {.reg = REC_NO_REG, .rm = REC_BYTE_REG};

constexpr RecOpcodeRow ROWS[] = {
    {rec_two_byte(0xA3), rec_two_byte(0xA3), bit_test_reg<HostBitOp::BT>, {}},
    {rec_two_byte(0xAB), rec_two_byte(0xAB), bit_test_reg<HostBitOp::BTS>, {}},
    {rec_two_byte(0xB3), rec_two_byte(0xB3), bit_test_reg<HostBitOp::BTR>, {}},
    {rec_two_byte(0xBB), rec_two_byte(0xBB), bit_test_reg<HostBitOp::BTC>, {}},
    {rec_member(REC_GROUP8, 0), rec_member(REC_GROUP8, 3), rec_emit_invalid, {}},
    {rec_member(REC_GROUP8, 4), rec_member(REC_GROUP8, 4), bit_test_imm<HostBitOp::BT>, {}},
    {rec_member(REC_GROUP8, 5), rec_member(REC_GROUP8, 5), bit_test_imm<HostBitOp::BTS>, {}},
    {rec_member(REC_GROUP8, 6), rec_member(REC_GROUP8, 6), bit_test_imm<HostBitOp::BTR>, {}},
    {rec_member(REC_GROUP8, 7), rec_member(REC_GROUP8, 7), bit_test_imm<HostBitOp::BTC>, {}},
    {rec_two_byte(0xBC), rec_two_byte(0xBC), bit_scan<false>, {}},
    {rec_two_byte(0xBD), rec_two_byte(0xBD), bit_scan<true>, {}},
    {rec_two_byte(0x90), rec_two_byte(0x9F), setcc, SETCC},
    {rec_two_byte(0xC8), rec_two_byte(0xCF), bswap, {.in_opcode = REC_WIDE_REG}},
};

}  // namespace

std::span<const RecOpcodeRow> rec_bit_rows() { return ROWS; }
