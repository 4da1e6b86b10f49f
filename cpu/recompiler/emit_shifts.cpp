// The emitters of the shifts and rotates (C0, C1, D0-D3) and of SHLD and
// SHRD (0F A4, A5, AC, AD).
//
// Both cores give one result for every count, the flags the i386 leaves
// undefined included (shift_rule.h), whatever host runs the code. The host
// defines every flag of a shift or rotate by 1 as that rule does, so a
// count c runs as the host's instruction by c - 1 and then by 1: the result
// and CF are those of the count c, and the last step leaves OF as the rule
// has it for every count, save SHR's (the operand's MSB, taken before) and
// AF, which the rule clears after a shift. A masked count of 0 changes
// nothing; a rotate changes CF and OF alone and keeps bits 3 and 5 of the
// image, which the host flags cannot hold; a shift by another count writes
// every flag. SHLD and SHRD take OF from the result and the destination,
// and a word shifted by 17-31 first takes the source whole and then
// shifts the destination in after it. The operand is read for the update
// and written back whatever the count; a register shifted by an immediate
// count of 0 is left alone.
#include "cpu/recompiler/emitters.h"

namespace {

constexpr uint32_t COUNT_MASK = 31;
constexpr uint32_t SPARE_FLAGS = 0x28;
constexpr uint8_t OF_BIT = 11;
constexpr uint8_t WORD_BITS = 16;

enum class Count : uint8_t { IMMEDIATE, ONE, CL };

constexpr bool is_shift(HostShift op) { return op >= HostShift::SHL; }

inline uint8_t bits_of(HostWidth width) { return static_cast<uint8_t>(8 * width); }

// OF = the top bit (at the width) of `reg`, AF clear; `reg` is scratch.
void overflow_from_top_bit(X86Encoder& out, HostReg reg, HostWidth width) {
  out.shift_imm(HostShift::SHR, reg, static_cast<uint8_t>(bits_of(width) - 1), HOST_DWORD);
  out.alu_imm(HostAlu::AND, reg, 1, HOST_DWORD);
  out.shift_imm(HostShift::SHL, reg, OF_BIT, HOST_DWORD);
  out.alu_imm(HostAlu::AND, EDI, ~(REC_FLAG_OF | REC_FLAG_AF), HOST_DWORD);
  out.alu(HostAlu::OR, EDI, reg, HOST_DWORD);
}

// CL = the count (masked) less one, and a jump where the masked count is 0.
uint8_t* count_less_one_from_cl(X86Encoder& out) {
  out.mov(CL, rec_guest_reg(REC_REG_ECX), HOST_BYTE);
  out.alu_imm(HostAlu::AND, CL, COUNT_MASK, HOST_BYTE);
  uint8_t* count_zero = out.jcc_forward(HostCondition::E);
  out.dec(CL, HOST_BYTE);
  return count_zero;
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
  // Known when translated, but for CL.
  bool known = From != Count::CL;
  uint32_t count = imm & COUNT_MASK;
  if (known && count == 0 && rec_is_register_form(modrm)) return rec_finish_plain(t, total);

  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE);
  uint8_t* count_zero = known ? nullptr : count_less_one_from_cl(out);
  if (!known || count != 0) {
    if (Op == HostShift::SHR) out.mov(EDX, EAX);
    if (!is_shift(Op)) {
      out.mov(EBX, EDI);
      out.alu_imm(HostAlu::AND, EBX, SPARE_FLAGS, HOST_DWORD);
      rec_emit_load_flags(out);
    }
    if (!known) out.shift_cl(Op, EAX, width);
    else if (count > 1) out.shift_imm(Op, EAX, static_cast<uint8_t>(count - 1), width);
    out.shift_imm(Op, EAX, 1, width);
    rec_emit_capture_flags(out);
    if (!is_shift(Op)) out.alu(HostAlu::OR, EDI, EBX, HOST_DWORD);
    else if (Op == HostShift::SHR) overflow_from_top_bit(out, EDX, width);
    else out.alu_imm(HostAlu::AND, EDI, ~REC_FLAG_AF, HOST_DWORD);
  }
  if (count_zero) out.bind(count_zero);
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
  uint32_t count = From == Count::IMMEDIATE ? code[rm.length] & COUNT_MASK : 0;
  bool known = From != Count::CL;
  uint8_t* count_zero = nullptr;
  if (!known) {
    out.mov(CL, rec_guest_reg(REC_REG_ECX), HOST_BYTE);
    out.alu_imm(HostAlu::AND, CL, COUNT_MASK, HOST_BYTE);
    count_zero = out.jcc_forward(HostCondition::E);
  }
  if (!known || count != 0) {
    out.mov(EDX, rec_reg_register(code[1], width), width);
    out.mov(EBX, EAX);
    if (width == HOST_WORD) {
      // Past 16 the source has gone in whole, and the destination follows.
      uint8_t* within = nullptr;
      if (!known) {
        out.alu_imm(HostAlu::CMP, CL, WORD_BITS, HOST_BYTE);
        within = out.jcc_forward(HostCondition::BE);
      }
      if (!known || count > WORD_BITS) {
        out.mov(EAX, EDX);
        out.mov(EDX, EBX);
        if (known) count -= WORD_BITS;
        else out.alu_imm(HostAlu::SUB, CL, WORD_BITS, HOST_BYTE);
      }
      if (within) out.bind(within);
    }
    if (known) out.mov_imm8(CL, static_cast<uint8_t>(count));
    out.double_shift(Left, EAX, EDX, width);
    rec_emit_capture_flags(out);
    out.alu(HostAlu::XOR, EBX, EAX, HOST_DWORD);
    overflow_from_top_bit(out, EBX, width);
  }
  if (count_zero) out.bind(count_zero);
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
