// The eight ALU operations and INC/DEC on values, with their flags: shared
// by the handlers and by the run loop, which runs the register forms of the
// commonest instructions in line.
#pragma once

#include <cstdint>

#include "cpu/interp/flags.h"

// The operations in the order of their opcodes (and group 1's reg field).
enum CpuAluOp { CPU_ALU_ADD, CPU_ALU_OR, CPU_ALU_ADC, CPU_ALU_SBB, CPU_ALU_AND, CPU_ALU_SUB, CPU_ALU_XOR, CPU_ALU_CMP };

// One ALU operation: sets the flags and returns the result (Bits wide). The
// operands may carry bits above Bits; they do not reach the result or flags.
template <int Op, unsigned Bits>
inline uint32_t cpu_alu(uint32_t a, uint32_t b) {
  uint32_t r;
  if constexpr (Op == CPU_ALU_ADD) {
    r = (a + b) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_add<Bits>(a, b, r);
  } else if constexpr (Op == CPU_ALU_ADC) {
    r = (a + b + cpu_flag_cf()) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_add<Bits>(a, b, r);
  } else if constexpr (Op == CPU_ALU_SUB || Op == CPU_ALU_CMP) {
    r = (a - b) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_sub<Bits>(a, b, r);
  } else if constexpr (Op == CPU_ALU_SBB) {
    r = (a - b - cpu_flag_cf()) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_sub<Bits>(a, b, r);
  } else if constexpr (Op == CPU_ALU_AND) {
    r = a & b & CPU_OPERAND_MASK<Bits>;
    cpu_flags_logic<Bits>(r);
  } else if constexpr (Op == CPU_ALU_OR) {
    r = (a | b) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_logic<Bits>(r);
  } else {
    r = (a ^ b) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_logic<Bits>(r);
  }
  return r;
}

// CMP only sets the flags.
constexpr bool cpu_alu_stores(int op) { return op != CPU_ALU_CMP; }

template <bool Inc, unsigned Bits>
inline uint32_t cpu_inc_dec(uint32_t a) {
  if constexpr (Inc) {
    uint32_t r = (a + 1) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_inc<Bits>(a, r);
    return r;
  } else {
    uint32_t r = (a - 1) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_dec<Bits>(a, r);
    return r;
  }
}
