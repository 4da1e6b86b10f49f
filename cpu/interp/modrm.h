// ModRM effective-address decoding and the register selector tables.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/interp/cpu.h"
#include "cpu/interp/memory_access.h"

// An address decoder: code[0] is the opcode byte, code[1] the ModRM byte.
// Returns the operand offset (16 bits wide for the 16-bit forms), sets
// cpu.instr_length to the bytes from code[0] through the displacement and,
// unless a segment prefix is active, the default segment in cpu.seg_index.
// The register form (mod 3) raises #UD: an instruction that reaches it has
// no operation for a register operand.
using CpuEaDecoder = uint32_t (*)(const uint8_t* code);

extern const std::array<CpuEaDecoder, 256> CpuModrmEaTable;

// Per-byte selector tables, so that no field is extracted at run time.
template <typename F>
constexpr std::array<uint8_t, 256> cpu_byte_table(F f) {
  std::array<uint8_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(f(b));
  return table;
}

// Byte offset into cpu.gpr of byte register n (AL CL DL BL AH CH DH BH).
constexpr uint32_t cpu_byte_reg_offset(uint32_t n) { return (n & 3) * 4 + (n >> 2); }

// The byte register named by the rm field and by the reg field.
inline constexpr std::array<uint8_t, 256> CpuByteRegRmTable =
    cpu_byte_table([](uint32_t b) { return cpu_byte_reg_offset(b & 7); });
inline constexpr std::array<uint8_t, 256> CpuByteRegRegTable =
    cpu_byte_table([](uint32_t b) { return cpu_byte_reg_offset((b >> 3) & 7); });
// Bits 3-5 of a byte: the reg field of a ModRM byte, the index of a SIB
// byte. One table serves as the register slot and as the group column.
inline constexpr std::array<uint8_t, 256> CpuRegFieldSlotTable =
    cpu_byte_table([](uint32_t b) { return (b >> 3) & 7; });
inline constexpr const std::array<uint8_t, 256>& CpuRegFieldTable = CpuRegFieldSlotTable;
// SIB: the index multiplier (0 when the index field is 4, whatever the
// scale) and the default segment of the mod 1 and mod 2 forms (SS for base
// ESP or EBP).
inline constexpr std::array<uint8_t, 256> CpuSibScaleTable =
    cpu_byte_table([](uint32_t b) { return ((b >> 3) & 7) == 4 ? 0 : 1u << (b >> 6); });
inline constexpr std::array<uint8_t, 256> CpuSibSegmentTable = cpu_byte_table(
    [](uint32_t b) { return (b & 7) == 4 || (b & 7) == 5 ? CPU_SEG_SS : CPU_SEG_DS; });

constexpr uint8_t CPU_MODRM_REGISTER_FORM = 0xC0;

inline bool cpu_modrm_is_register(uint8_t modrm) { return modrm >= CPU_MODRM_REGISTER_FORM; }
inline uint32_t cpu_modrm_rm(uint8_t modrm) { return modrm & 7; }
inline uint32_t cpu_modrm_reg(uint8_t modrm) { return CpuRegFieldSlotTable[modrm]; }

// The memory operand of the instruction at code.
inline uint32_t cpu_ea(const uint8_t* code) { return CpuModrmEaTable[code[1]](code); }

// Register access. 16-bit writes keep the upper half; byte registers are
// reached through the selector tables.
inline uint8_t* cpu_byte_regs() { return reinterpret_cast<uint8_t*>(cpu.gpr); }
inline uint32_t cpu_reg8_rm(uint8_t modrm) { return cpu_byte_regs()[CpuByteRegRmTable[modrm]]; }
inline uint32_t cpu_reg8_reg(uint8_t modrm) { return cpu_byte_regs()[CpuByteRegRegTable[modrm]]; }
inline void cpu_set_reg8_rm(uint8_t modrm, uint32_t value) {
  cpu_byte_regs()[CpuByteRegRmTable[modrm]] = static_cast<uint8_t>(value);
}
inline void cpu_set_reg8_reg(uint8_t modrm, uint32_t value) {
  cpu_byte_regs()[CpuByteRegRegTable[modrm]] = static_cast<uint8_t>(value);
}
inline uint32_t cpu_reg16(uint32_t slot) { return cpu.gpr[slot] & 0xFFFF; }
inline void cpu_set_reg16(uint32_t slot, uint32_t value) {
  cpu.gpr[slot] = (cpu.gpr[slot] & 0xFFFF0000) | (value & 0xFFFF);
}
// A word or dword register by operand width in bits (16 or 32).
template <unsigned Bits>
inline uint32_t cpu_reg_sized(uint32_t slot) {
  if constexpr (Bits == 16) return cpu_reg16(slot);
  else return cpu.gpr[slot];
}
template <unsigned Bits>
inline void cpu_set_reg_sized(uint32_t slot, uint32_t value) {
  if constexpr (Bits == 16) cpu_set_reg16(slot, value);
  else cpu.gpr[slot] = value;
}

// The registers by operand width in bits (8, 16 or 32): the one the rm
// field names, the one the reg field names, and the accumulator (AL, AX,
// EAX). Reads of 8 and 16 bits give just those bits.
template <unsigned Bits>
inline uint32_t cpu_rm_reg(uint8_t modrm) {
  if constexpr (Bits == 8) return cpu_reg8_rm(modrm);
  else return cpu_reg_sized<Bits>(cpu_modrm_rm(modrm));
}
template <unsigned Bits>
inline void cpu_set_rm_reg(uint8_t modrm, uint32_t value) {
  if constexpr (Bits == 8) cpu_set_reg8_rm(modrm, value);
  else cpu_set_reg_sized<Bits>(cpu_modrm_rm(modrm), value);
}
template <unsigned Bits>
inline uint32_t cpu_reg_reg(uint8_t modrm) {
  if constexpr (Bits == 8) return cpu_reg8_reg(modrm);
  else return cpu_reg_sized<Bits>(cpu_modrm_reg(modrm));
}
template <unsigned Bits>
inline void cpu_set_reg_reg(uint8_t modrm, uint32_t value) {
  if constexpr (Bits == 8) cpu_set_reg8_reg(modrm, value);
  else cpu_set_reg_sized<Bits>(cpu_modrm_reg(modrm), value);
}
template <unsigned Bits>
inline uint32_t cpu_accumulator() {
  if constexpr (Bits == 8) return cpu.gpr[CPU_REG_EAX] & 0xFF;
  else return cpu_reg_sized<Bits>(CPU_REG_EAX);
}
template <unsigned Bits>
inline void cpu_set_accumulator(uint32_t value) {
  if constexpr (Bits == 8) cpu_byte_regs()[0] = static_cast<uint8_t>(value);
  else cpu_set_reg_sized<Bits>(CPU_REG_EAX, value);
}

// The r/m operand of the instruction at code, read plainly: the register
// (the length is then 2) or the memory operand, whose offset is decoded
// first and kept for cpu_rm_write.
template <unsigned Bits>
inline uint32_t cpu_rm_read(const uint8_t* code, uint32_t& offset) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu.instr_length = 2;
    return cpu_rm_reg<Bits>(modrm);
  }
  offset = cpu_ea(code);
  return cpu_read_sized<Bits>(offset, cpu.seg_index);
}
// Stores where cpu_rm_read read.
template <unsigned Bits>
inline void cpu_rm_write(const uint8_t* code, uint32_t offset, uint32_t value) {
  if (cpu_modrm_is_register(code[1])) cpu_set_rm_reg<Bits>(code[1], value);
  else cpu_write_sized<Bits>(offset, cpu.seg_index, value);
}
// Stores into the r/m operand without reading it (MOV, SETcc).
template <unsigned Bits>
inline void cpu_rm_store(const uint8_t* code, uint32_t value) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_rm_reg<Bits>(modrm, value);
    cpu.instr_length = 2;
  } else {
    uint32_t offset = cpu_ea(code);
    cpu_write_sized<Bits>(offset, cpu.seg_index, value);
  }
}
