// The emitters of the string instructions without a REP prefix: MOVS,
// CMPS, STOS, LODS and SCAS (A4-AF) in line. The source is at the
// instruction's segment (DS unless overridden):SI, the destination at
// ES:DI; SI and DI are the low words under 16-bit addressing (stepped
// without touching their upper halves) and whole under 32-bit addressing.
// Each steps by the element size in the direction of DF (string_step)
// after its accesses, so an access that faults leaves SI and DI as they
// were. CMPS sets the flags of source - destination, SCAS those of the
// accumulator - destination.
#include "cpu/recompiler/emitters.h"

namespace {

enum class Kind : uint8_t { MOVS, CMPS, STOS, LODS, SCAS };

// The offset of SI or DI into ECX.
void index_offset(RecTranslation& t, uint32_t slot) {
  if (t.mode & REC_MODE_ADDR32) t.out.mov(ECX, rec_guest_reg(slot), HOST_DWORD);
  else t.out.movzx(ECX, rec_guest_reg(slot), HOST_WORD);
}

// SI or DI += the step of an element.
void step(RecTranslation& t, uint32_t slot, HostWidth width) {
  uint32_t index = width == HOST_BYTE ? 0 : width == HOST_WORD ? 1 : 2;
  t.out.mov(EAX, host_abs(&rec_state.string_step[index]), HOST_DWORD);
  t.out.alu(HostAlu::ADD, rec_guest_reg(slot), EAX, rec_address_width(t));
}

void read_destination(RecTranslation& t, HostWidth width) {
  index_offset(t, REC_REG_EDI);
  rec_emit_read_in(t, width, REC_SEG_ES);
}

template <Kind K>
bool string(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  HostAbs acc = rec_guest_reg(REC_REG_EAX);
  bool source = K == Kind::MOVS || K == Kind::CMPS || K == Kind::LODS;
  if (source) {
    index_offset(t, REC_REG_ESI);
    rec_emit_read_at(t, width);
  }
  if (K == Kind::MOVS || K == Kind::STOS) {
    if (K == Kind::MOVS) out.mov(EBX, EAX);
    else out.mov(EBX, acc, width);
    index_offset(t, REC_REG_EDI);
    out.mov(EAX, EBX);
    rec_emit_write_in(t, width, REC_SEG_ES);
  } else if (K == Kind::CMPS) {
    // The source waits on the host stack while the destination is read.
    out.push(EAX);
    read_destination(t, width);
    out.pop(EDX);
    out.alu(HostAlu::CMP, EDX, EAX, width);
    rec_emit_capture_flags(out);
  } else if (K == Kind::SCAS) {
    read_destination(t, width);
    out.alu(HostAlu::CMP, acc, EAX, width);
    rec_emit_capture_flags(out);
  } else {
    out.mov(acc, EAX, width);
  }
  if (source) step(t, REC_REG_ESI, width);
  if (K != Kind::LODS) step(t, REC_REG_EDI, width);
  return rec_finish_plain(t, 1);
}

constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0xA4), rec_one_byte(0xA5), string<Kind::MOVS>, {}},
    {rec_one_byte(0xA6), rec_one_byte(0xA7), string<Kind::CMPS>, {}},
    {rec_one_byte(0xAA), rec_one_byte(0xAB), string<Kind::STOS>, {}},
    {rec_one_byte(0xAC), rec_one_byte(0xAD), string<Kind::LODS>, {}},
    {rec_one_byte(0xAE), rec_one_byte(0xAF), string<Kind::SCAS>, {}},
};

}  // namespace

std::span<const RecOpcodeRow> rec_string_rows() { return ROWS; }
