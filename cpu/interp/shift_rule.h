// The results of the shifts and rotates (group 2) and of SHLD and SHRD,
// with CF and OF, as plain functions of their operands: the one rule both
// CPU cores give, the flags the i386 leaves undefined included, so that a
// program sees the same machine whichever core runs it and whatever host
// runs the core.
//
// The count c is already masked to 5 bits and not 0 (a masked count of 0
// changes nothing). A rotate changes CF and OF alone; a shift, SHLD and
// SHRD also set SF, ZF and PF from the result and clear AF. For the flags
// the i386 leaves undefined:
//   every count above 1     OF as for a count of 1: ROL, SHL: MSB(result)
//                           XOR CF; ROR: the top two bits of the result
//                           differ; RCL: MSB(result) XOR the new CF; RCR:
//                           MSB(result) XOR the bit below it (for a count
//                           of 1 that is MSB(operand) XOR the old CF); SHR:
//                           MSB(operand); SAR: 0; SHLD, SHRD: MSB(result)
//                           XOR MSB(destination)
//   SHL, SHR, SAR, SHLD,    AF = 0
//   SHRD
//   SHL, SHR by w or more   CF = the last bit shifted out of the operand
//                           extended with zeros: bit 0 (SHL) or the MSB
//                           (SHR) for a count of w, 0 above
//   SHLD, SHRD of a word    the destination keeps shifting in after the
//   by 17-31                source (destination:source:destination), CF
//                           the last bit out of that chain
#pragma once

#include <cstdint>

enum class CpuShiftOp : uint8_t { ROL, ROR, RCL, RCR, SHL, SHR, SAR };

struct CpuShiftOutcome {
  uint32_t result;
  uint32_t cf;  // 0 or 1
  uint32_t of;  // 0 or 1
};

constexpr uint32_t CPU_SHIFT_COUNT_MASK = 31;

constexpr bool cpu_shift_is_rotate(CpuShiftOp op) { return op <= CpuShiftOp::RCR; }

template <unsigned Bits>
constexpr uint32_t cpu_shift_operand_mask() {
  return Bits == 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
}

// value and the result hold Bits bits; old_cf is read by RCL and RCR alone.
template <unsigned Bits, CpuShiftOp Op>
constexpr CpuShiftOutcome cpu_shift_rule(uint32_t value, uint32_t c, uint32_t old_cf) {
  constexpr uint32_t MASK = cpu_shift_operand_mask<Bits>();
  constexpr uint32_t MSB = Bits - 1;
  if constexpr (Op == CpuShiftOp::ROL || Op == CpuShiftOp::ROR) {
    uint32_t r = c % Bits;
    uint32_t result = value;
    if (r != 0) {
      if constexpr (Op == CpuShiftOp::ROL) result = ((value << r) | (value >> (Bits - r))) & MASK;
      else result = ((value >> r) | (value << (Bits - r))) & MASK;
    }
    uint32_t top = result >> MSB;
    if constexpr (Op == CpuShiftOp::ROL) return {result, result & 1, top ^ (result & 1)};
    else return {result, top, top ^ ((result >> (MSB - 1)) & 1)};
  } else if constexpr (Op == CpuShiftOp::RCL || Op == CpuShiftOp::RCR) {
    // A rotation of Bits + 1 bits with CF above the operand.
    constexpr uint64_t WIDE_MASK = (uint64_t{1} << (Bits + 1)) - 1;
    uint32_t r = c % (Bits + 1);
    uint64_t wide = (uint64_t{old_cf} << Bits) | value;
    if (r != 0) {
      if constexpr (Op == CpuShiftOp::RCL) wide = ((wide << r) | (wide >> (Bits + 1 - r))) & WIDE_MASK;
      else wide = ((wide >> r) | (wide << (Bits + 1 - r))) & WIDE_MASK;
    }
    uint32_t result = static_cast<uint32_t>(wide) & MASK;
    uint32_t cf = static_cast<uint32_t>(wide >> Bits) & 1;
    if constexpr (Op == CpuShiftOp::RCL) return {result, cf, (result >> MSB) ^ cf};
    else return {result, cf, ((result >> MSB) ^ (result >> (MSB - 1))) & 1};
  } else if constexpr (Op == CpuShiftOp::SHL) {
    uint32_t result = (value << c) & MASK;
    uint32_t cf = c <= Bits ? (value >> (Bits - c)) & 1 : 0;
    return {result, cf, (result >> MSB) ^ cf};
  } else if constexpr (Op == CpuShiftOp::SHR) {
    return {value >> c, (value >> (c - 1)) & 1, value >> MSB};
  } else {
    constexpr uint32_t SIGN_FILL = ~MASK;
    int32_t extended = static_cast<int32_t>((value >> MSB) ? value | SIGN_FILL : value);
    return {static_cast<uint32_t>(extended >> c) & MASK, static_cast<uint32_t>(extended >> (c - 1)) & 1, 0};
  }
}

// SHLD (Left) and SHRD: the destination shifted with the source's bits
// coming in.
template <unsigned Bits, bool Left>
constexpr CpuShiftOutcome cpu_double_shift_rule(uint32_t dest, uint32_t source, uint32_t c) {
  uint32_t result;
  uint32_t cf;
  if constexpr (Bits == 32) {
    if constexpr (Left) {
      uint64_t v = (uint64_t{dest} << 32) | source;
      result = static_cast<uint32_t>((v << c) >> 32);
      cf = (dest >> (32 - c)) & 1;
    } else {
      uint64_t v = (uint64_t{source} << 32) | dest;
      result = static_cast<uint32_t>(v >> c);
      cf = (dest >> (c - 1)) & 1;
    }
  } else {
    uint64_t v = (uint64_t{dest} << 32) | (uint64_t{source} << 16) | dest;
    if constexpr (Left) {
      result = static_cast<uint32_t>((v << c) >> 32) & 0xFFFF;
      cf = static_cast<uint32_t>(v >> (48 - c)) & 1;
    } else {
      result = static_cast<uint32_t>(v >> c) & 0xFFFF;
      cf = static_cast<uint32_t>(v >> (c - 1)) & 1;
    }
  }
  return {result, cf, ((result ^ dest) >> (Bits - 1)) & 1};
}
