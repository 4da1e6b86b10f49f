// The emitters of the shifts and rotates (C0, C1, D0-D3) and of SHLD and
// SHRD (0F A4, A5, AC, AD).
//
// The host runs the same instruction by CL on the operand in EAX, with the
// guest's flags loaded first, as the companion runs it: a count of 0 (mod
// 32) leaves every flag as it was, a rotate changes CF and OF alone and
// keeps bits 3 and 5 of the image, which the host flags cannot hold, and a
// shift by a count writes every flag. RCR's OF for any count is the top bit
// of the result XOR the bit below it, as the companion defines it. The
// operand is read for the update and written back whatever the count; a
// register shifted by an immediate count of 0 is left alone.
#include "cpu/recompiler/emitters.h"

namespace {

constexpr uint32_t COUNT_MASK = 31;
constexpr uint32_t SPARE_FLAGS = 0x28;
constexpr uint8_t OF_BIT_FROM_BIT_1 = 10;

enum class Count : uint8_t { IMMEDIATE, ONE, CL };

constexpr bool is_shift(HostShift op) { return op >= HostShift::SHL; }

// OF = bit (B - 1) XOR bit (B - 2) of the result in EAX.
void rcr_overflow(X86Encoder& out, HostWidth width) {
  out.mov(EDX, EAX);
  out.shift_imm(HostShift::SHR, EDX, static_cast<uint8_t>(8 * width - 2), HOST_DWORD);
  // Bits 0 and 1 differ exactly when adding 1 sets bit 1.
  out.inc(EDX, HOST_DWORD);
  out.alu_imm(HostAlu::AND, EDX, 2, HOST_DWORD);
  out.shift_imm(HostShift::SHL, EDX, OF_BIT_FROM_BIT_1, HOST_DWORD);
  out.alu_imm(HostAlu::AND, EDI, ~REC_FLAG_OF, HOST_DWORD);
  out.alu(HostAlu::OR, EDI, EDX, HOST_DWORD);
}

template <HostShift Op, Count From>
bool shift(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  bool byte_form = !(code[0] & 1);
  HostWidth width = rec_operand_width(t, byte_form);
  uint8_t modrm = code[1];
  uint32_t length = rec_modrm_length(t, code);
  uint32_t imm = From == Count::IMMEDIATE ? code[length] : 1;
  uint32_t total = length + (From == Count::IMMEDIATE ? 1 : 0);
  // Known when translated: whether the count is 0 (mod 32), or not.
  bool known = From != Count::CL;
  bool zero = known && (imm & COUNT_MASK) == 0;
  if (zero && rec_is_register_form(modrm)) return rec_finish_plain(t, total);

  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE);
  if (From == Count::CL) out.mov(CL, rec_guest_reg(REC_REG_ECX), HOST_BYTE);
  else out.mov_imm8(CL, static_cast<uint8_t>(imm));
  // The spare bits stay where the flags may stay: rotates, and shifts
  // whose count may be 0.
  bool keeps_spare = !is_shift(Op) || !known || zero;
  if (keeps_spare) {
    out.mov(EBX, EDI);
    out.alu_imm(HostAlu::AND, EBX, SPARE_FLAGS, HOST_DWORD);
  }
  rec_emit_load_flags(out);
  out.shift_cl(Op, EAX, width);
  rec_emit_capture_flags(out);
  uint8_t* count_zero = nullptr;
  if (!known) {
    out.test_imm(CL, COUNT_MASK, HOST_BYTE);
    count_zero = out.jcc_forward(HostCondition::E);
  }
  if (Op == HostShift::RCR && !zero) rcr_overflow(out, width);
  if (!is_shift(Op)) {
    if (count_zero) out.bind(count_zero);
    out.alu(HostAlu::OR, EDI, EBX, HOST_DWORD);
  } else if (count_zero) {
    // A shift by a count other than 0 writes every flag.
    uint8_t* done = out.jmp_forward();
    out.bind(count_zero);
    out.alu(HostAlu::OR, EDI, EBX, HOST_DWORD);
    out.bind(done);
  } else if (zero) {
    out.alu(HostAlu::OR, EDI, EBX, HOST_DWORD);
  }
  rec_emit_rm_store_back(t, rm, width);
  return rec_finish_plain(t, total);
}

// 0F A4, AC (imm8), A5, AD (CL): r/m = r/m:reg shifted; a count of 0
// (mod 32) leaves the flags as they were.
template <bool Left, Count From>
bool double_shift(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE);
  uint32_t imm = From == Count::IMMEDIATE ? code[rm.length] : 0;
  if (From == Count::CL) out.mov(CL, rec_guest_reg(REC_REG_ECX), HOST_BYTE);
  else out.mov_imm8(CL, static_cast<uint8_t>(imm));
  out.mov(EDX, rec_reg_register(code[1], width), width);
  rec_emit_load_flags(out);
  out.double_shift(Left, EAX, EDX, width);
  out.pushfd();
  out.pop(EBX);
  if (From == Count::CL) {
    out.test_imm(CL, COUNT_MASK, HOST_BYTE);
    uint8_t* count_zero = out.jcc_forward(HostCondition::E);
    out.mov(EDI, EBX);
    out.bind(count_zero);
  } else if (imm & COUNT_MASK) {
    out.mov(EDI, EBX);
  }
  rec_emit_rm_store_back(t, rm, width);
  return rec_finish_plain(t, rm.length + (From == Count::IMMEDIATE ? 1 : 0));
}

template <Count From, size_t... Op>
void fill_row(RecEmitter (&row)[8], std::index_sequence<Op...>) {
  ((row[Op] = shift<static_cast<HostShift>(Op), From>), ...);
}

// The shifts and rotates of one count's group, by the reg field.
template <Count From, size_t... Op>
constexpr std::array<RecOpcodeRow, 8> group_rows(RecGroup group, std::index_sequence<Op...>) {
  return {RecOpcodeRow{rec_member(group, Op), rec_member(group, Op), shift<static_cast<HostShift>(Op), From>, {}}...};
}

constexpr RecOpcodeRow DOUBLE_ROWS[] = {
    {rec_two_byte(0xA4), rec_two_byte(0xA4), double_shift<true, Count::IMMEDIATE>, {}},
    {rec_two_byte(0xA5), rec_two_byte(0xA5), double_shift<true, Count::CL>, {}},
    {rec_two_byte(0xAC), rec_two_byte(0xAC), double_shift<false, Count::IMMEDIATE>, {}},
    {rec_two_byte(0xAD), rec_two_byte(0xAD), double_shift<false, Count::CL>, {}},
};

constexpr auto ROWS = [] {
  std::array<RecOpcodeRow, 3 * 8 + std::size(DOUBLE_ROWS)> rows{};
  size_t n = 0;
  auto put = [&rows, &n](const auto& from) {
    for (const RecOpcodeRow& row : from) rows[n++] = row;
  };
  auto ops = std::make_index_sequence<8>();
  put(group_rows<Count::IMMEDIATE>(REC_SHIFT_IMM, ops));
  put(group_rows<Count::ONE>(REC_SHIFT_ONE, ops));
  put(group_rows<Count::CL>(REC_SHIFT_CL, ops));
  put(DOUBLE_ROWS);
  return rows;
}();

}  // namespace

std::span<const RecOpcodeRow> rec_shift_rows() { return ROWS; }
