// The 24 address decoders (one per mod 0-2 and rm), each testing the address
// size itself, and the register form.
#include "cpu/interp/modrm.h"

#include <utility>

#include "cpu/interp/dispatch.h"

namespace {

// The forms that default to SS store it only while no segment prefix is
// active; the DS forms rely on seg_index being DS already.
inline void use_stack_segment() {
  if (!(cpu_mode & CPU_MODE_SEG_OVERRIDE)) cpu.seg_index = CPU_SEG_SS;
}

// 16-bit forms: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP (d16 with mod 0), BX;
// the sum wraps at 64 KB.
template <uint32_t Mod, uint32_t Rm>
uint32_t ea16(const uint8_t* code) {
  const uint32_t* r = cpu.gpr;
  uint32_t base;
  if constexpr (Rm == 0) base = r[CPU_REG_EBX] + r[CPU_REG_ESI];
  if constexpr (Rm == 1) base = r[CPU_REG_EBX] + r[CPU_REG_EDI];
  if constexpr (Rm == 2) base = r[CPU_REG_EBP] + r[CPU_REG_ESI];
  if constexpr (Rm == 3) base = r[CPU_REG_EBP] + r[CPU_REG_EDI];
  if constexpr (Rm == 4) base = r[CPU_REG_ESI];
  if constexpr (Rm == 5) base = r[CPU_REG_EDI];
  if constexpr (Rm == 6) base = Mod == 0 ? 0 : r[CPU_REG_EBP];
  if constexpr (Rm == 7) base = r[CPU_REG_EBX];
  if constexpr (Rm == 2 || Rm == 3 || (Rm == 6 && Mod != 0)) use_stack_segment();

  uint32_t disp = 0;
  if constexpr (Mod == 0) {
    if constexpr (Rm == 6) {
      disp = cpu_code16(code + 2);
      cpu.instr_length = 4;
    } else {
      cpu.instr_length = 2;
    }
  } else if constexpr (Mod == 1) {
    disp = static_cast<uint32_t>(cpu_code8s(code + 2));
    cpu.instr_length = 3;
  } else {
    disp = cpu_code16(code + 2);
    cpu.instr_length = 4;
  }
  return (base + disp) & 0xFFFF;
}

// 32-bit SIB forms: base + index x scale + displacement after the SIB byte.
template <uint32_t Mod>
uint32_t ea32_sib(const uint8_t* code) {
  uint8_t sib = code[2];
  uint32_t index = cpu.gpr[CpuRegFieldSlotTable[sib]] * CpuSibScaleTable[sib];
  uint32_t base_field = sib & 7;
  if constexpr (Mod == 0) {
    if (base_field == 5) {
      cpu.instr_length = 7;
      return index + cpu_code32(code + 3);
    }
    if (base_field == CPU_REG_ESP) use_stack_segment();
    cpu.instr_length = 3;
    return cpu.gpr[base_field] + index;
  } else {
    if (!(cpu_mode & CPU_MODE_SEG_OVERRIDE)) cpu.seg_index = CpuSibSegmentTable[sib];
    uint32_t disp;
    if constexpr (Mod == 1) {
      disp = static_cast<uint32_t>(cpu_code8s(code + 3));
      cpu.instr_length = 4;
    } else {
      disp = cpu_code32(code + 3);
      cpu.instr_length = 7;
    }
    return cpu.gpr[base_field] + index + disp;
  }
}

// 32-bit forms: a register, SIB (rm 4), d32 (mod 0, rm 5) or EBP.
template <uint32_t Mod, uint32_t Rm>
uint32_t ea32(const uint8_t* code) {
  if constexpr (Rm == 4) {
    return ea32_sib<Mod>(code);
  } else if constexpr (Mod == 0 && Rm == 5) {
    cpu.instr_length = 6;
    return cpu_code32(code + 2);
  } else {
    if constexpr (Rm == 5) use_stack_segment();
    uint32_t disp = 0;
    if constexpr (Mod == 0) {
      cpu.instr_length = 2;
    } else if constexpr (Mod == 1) {
      disp = static_cast<uint32_t>(cpu_code8s(code + 2));
      cpu.instr_length = 3;
    } else {
      disp = cpu_code32(code + 2);
      cpu.instr_length = 6;
    }
    return cpu.gpr[Rm] + disp;
  }
}

template <uint32_t Mod, uint32_t Rm>
uint32_t cpu_ea_decode(const uint8_t* code) {
  if (cpu_mode & CPU_MODE_ADDR32) return ea32<Mod, Rm>(code);
  return ea16<Mod, Rm>(code);
}

// LEA, LES, LDS and BOUND with a register operand, and anything else that
// decodes an address from a register form: the i386 raises #UD.
uint32_t cpu_ea_register_form(const uint8_t* code) { cpu_invalid_opcode(code); }

template <uint32_t Mod, size_t... Rm>
constexpr std::array<CpuEaDecoder, 8> decoder_row(std::index_sequence<Rm...>) {
  return {cpu_ea_decode<Mod, Rm>...};
}

constexpr std::array<CpuEaDecoder, 256> build_ea_table() {
  const std::array<CpuEaDecoder, 8> rows[3] = {decoder_row<0>(std::make_index_sequence<8>()),
                                               decoder_row<1>(std::make_index_sequence<8>()),
                                               decoder_row<2>(std::make_index_sequence<8>())};
  std::array<CpuEaDecoder, 256> table{};
  for (uint32_t modrm = 0; modrm < 256; ++modrm) {
    uint32_t mod = modrm >> 6;
    table[modrm] = mod == 3 ? cpu_ea_register_form : rows[mod][modrm & 7];
  }
  return table;
}

}  // namespace

const std::array<CpuEaDecoder, 256> CpuModrmEaTable = build_ea_table();
