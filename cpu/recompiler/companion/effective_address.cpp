// The companion's effective addresses: one routine per ModRM mod/rm pair,
// each testing the address size itself, and the register form.
#include <array>
#include <utility>

#include "cpu/recompiler/companion/interp.h"

namespace {

// The forms based on BP, EBP or ESP take SS unless a segment prefix is in
// force; every other form keeps the DS the run loop set.
inline void use_segment(uint32_t segment) {
  if (!(rec_state.mode & REC_MODE_SEGOVR)) rec_state.segment_index = static_cast<uint8_t>(segment);
}

// 16-bit forms: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP (d16 with mod 0), BX;
// the sum wraps at 64 KB.
template <uint32_t Mod, uint32_t Rm>
uint32_t ea16(const uint8_t* code) {
  const uint32_t* r = rec_state.regs;
  uint32_t base;
  if constexpr (Rm == 0) base = r[REC_REG_EBX] + r[REC_REG_ESI];
  if constexpr (Rm == 1) base = r[REC_REG_EBX] + r[REC_REG_EDI];
  if constexpr (Rm == 2) base = r[REC_REG_EBP] + r[REC_REG_ESI];
  if constexpr (Rm == 3) base = r[REC_REG_EBP] + r[REC_REG_EDI];
  if constexpr (Rm == 4) base = r[REC_REG_ESI];
  if constexpr (Rm == 5) base = r[REC_REG_EDI];
  if constexpr (Rm == 6) base = Mod == 0 ? 0 : r[REC_REG_EBP];
  if constexpr (Rm == 7) base = r[REC_REG_EBX];
  if constexpr (Rm == 2 || Rm == 3 || (Rm == 6 && Mod != 0)) use_segment(REC_SEG_SS);

  uint32_t disp = 0;
  if constexpr (Mod == 0) {
    if constexpr (Rm == 6) {
      disp = cpu_code16(code + 2);
      rec_state.instr_length = 4;
    } else {
      rec_state.instr_length = 2;
    }
  } else if constexpr (Mod == 1) {
    disp = static_cast<uint32_t>(cpu_code8s(code + 2));
    rec_state.instr_length = 3;
  } else {
    disp = cpu_code16(code + 2);
    rec_state.instr_length = 4;
  }
  return (base + disp) & 0xFFFF;
}

// 32-bit SIB forms: base + index x scale + the displacement after the SIB
// byte; with mod 0 a base field of 5 is a disp32 with no base.
template <uint32_t Mod>
uint32_t ea32_sib(const uint8_t* code) {
  const RecInterpTables& t = rec_interp_tables;
  uint8_t sib = code[2];
  uint32_t index = rec_state.regs[t.reg_dword_reg[sib] / 4] * t.sib_scale[sib];
  uint32_t base_field = sib & 7;
  if constexpr (Mod == 0) {
    if (base_field == 5) {
      rec_state.instr_length = 7;
      return index + cpu_code32(code + 3);
    }
    if (base_field == REC_REG_ESP) use_segment(REC_SEG_SS);
    rec_state.instr_length = 3;
    return rec_state.regs[base_field] + index;
  } else {
    use_segment(sib_default_segment[sib]);
    uint32_t disp;
    if constexpr (Mod == 1) {
      disp = static_cast<uint32_t>(cpu_code8s(code + 3));
      rec_state.instr_length = 4;
    } else {
      disp = cpu_code32(code + 3);
      rec_state.instr_length = 7;
    }
    return rec_state.regs[base_field] + index + disp;
  }
}

// 32-bit forms: a register, SIB (rm 4), d32 (mod 0, rm 5) or EBP.
template <uint32_t Mod, uint32_t Rm>
uint32_t ea32(const uint8_t* code) {
  if constexpr (Rm == 4) {
    return ea32_sib<Mod>(code);
  } else if constexpr (Mod == 0 && Rm == 5) {
    rec_state.instr_length = 6;
    return cpu_code32(code + 2);
  } else {
    if constexpr (Rm == 5) use_segment(REC_SEG_SS);
    uint32_t disp = 0;
    if constexpr (Mod == 0) {
      rec_state.instr_length = 2;
    } else if constexpr (Mod == 1) {
      disp = static_cast<uint32_t>(cpu_code8s(code + 2));
      rec_state.instr_length = 3;
    } else {
      disp = cpu_code32(code + 2);
      rec_state.instr_length = 6;
    }
    return rec_state.regs[Rm] + disp;
  }
}

template <uint32_t Mod, uint32_t Rm>
uint32_t ea(const uint8_t* code) {
  if (rec_interp_addr32()) return ea32<Mod, Rm>(code);
  return ea16<Mod, Rm>(code);
}

// A register operand has no address: what decodes one from it is an
// invalid opcode (every handler that accepts a register tests for it
// first).
uint32_t register_form(const uint8_t*) { rec_interp_undefined(); }

template <uint32_t Mod, size_t... Rm>
constexpr std::array<RecInterpEa, 8> row(std::index_sequence<Rm...>) {
  return {ea<Mod, Rm>...};
}

}  // namespace

void rec_interp_fill_effective_addresses(RecInterpTables& t) {
  const std::array<RecInterpEa, 8> rows[3] = {row<0>(std::make_index_sequence<8>()),
                                              row<1>(std::make_index_sequence<8>()),
                                              row<2>(std::make_index_sequence<8>())};
  for (uint32_t modrm = 0; modrm < 256; ++modrm) {
    uint32_t mod = modrm >> 6;
    t.modrm_ea[modrm] = mod == 3 ? register_form : rows[mod][modrm & 7];
  }
}
