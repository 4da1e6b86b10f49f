// What both CPU cores read of an instruction's bytes alike: the prefix
// bytes, the immediates and displacements, and the instruction-length
// decoder.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cpu/interp/cpu.h"

// Bit 0 of a CPU type: the 486's opcodes exist (a 386 raises #UD for them).
constexpr uint32_t CPU_TYPE_486 = 0x1;
// The 0F opcodes that exist only on the 486: INVD, WBINVD, CMPXCHG, XADD
// and BSWAP.
constexpr uint8_t CPU_OPCODES_486[] = {0x08, 0x09, 0xB0, 0xB1, 0xC0, 0xC1, 0xC8, 0xC9,
                                       0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
constexpr bool cpu_is_486_opcode(uint8_t second) {
  for (uint8_t op : CPU_OPCODES_486)
    if (op == second) return true;
  return false;
}

// The prefix bytes and what each selects.
enum CpuPrefixKind : uint8_t { CPU_NOT_PREFIX, CPU_SEGMENT_PREFIX, CPU_OPSIZE_PREFIX, CPU_ADDRSIZE_PREFIX, CPU_REP_PREFIX };
struct CpuPrefixInfo {
  uint8_t kind;
  uint8_t segment;
};
inline constexpr std::array<CpuPrefixInfo, 256> CpuPrefixTable = [] {
  std::array<CpuPrefixInfo, 256> p{};
  p[0x26] = {CPU_SEGMENT_PREFIX, CPU_SEG_ES};
  p[0x2E] = {CPU_SEGMENT_PREFIX, CPU_SEG_CS};
  p[0x36] = {CPU_SEGMENT_PREFIX, CPU_SEG_SS};
  p[0x3E] = {CPU_SEGMENT_PREFIX, CPU_SEG_DS};
  p[0x64] = {CPU_SEGMENT_PREFIX, CPU_SEG_FS};
  p[0x65] = {CPU_SEGMENT_PREFIX, CPU_SEG_GS};
  p[0x66] = {CPU_OPSIZE_PREFIX, 0};
  p[0x67] = {CPU_ADDRSIZE_PREFIX, 0};
  p[0xF2] = {CPU_REP_PREFIX, 0};
  p[0xF3] = {CPU_REP_PREFIX, 0};
  return p;
}();
constexpr uint8_t CPU_REPNE_BYTE = 0xF2;

// Little-endian operand bytes from the code.
inline uint32_t cpu_code8(const uint8_t* at) { return at[0]; }
inline int32_t cpu_code8s(const uint8_t* at) { return static_cast<int8_t>(at[0]); }
inline uint32_t cpu_code16(const uint8_t* at) {
  uint16_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
inline int32_t cpu_code16s(const uint8_t* at) { return static_cast<int16_t>(cpu_code16(at)); }
inline uint32_t cpu_code32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// The far pointer of CALL FAR and JMP FAR with an immediate operand (9A,
// EA): the offset (2 or 4 bytes by the operand size), then the selector;
// and the instruction's length from its opcode.
struct CpuFarPointer {
  uint32_t offset;
  uint32_t selector;
  uint32_t length;
};
inline CpuFarPointer cpu_code_far_pointer(const uint8_t* code, bool op32) {
  if (op32) return {cpu_code32(code + 1), cpu_code16(code + 5), 7};
  return {cpu_code16(code + 1), cpu_code16(code + 3), 5};
}

// The bytes of an instruction from its first non-prefix byte: opcode,
// ModRM, SIB, displacement and immediates, for the operand and address
// sizes in size_bits (the OPSIZE32 and ADDR32 bits of either core's mode
// word, which have the same values). Reads only bytes that belong to the
// instruction.
uint32_t cpu_instruction_length(const uint8_t* code, uint32_t size_bits);
// Whether the instruction at its first non-prefix byte has a ModRM byte
// (after 0F for a two-byte opcode).
bool cpu_has_modrm(const uint8_t* code);
