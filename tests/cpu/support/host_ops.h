// The host processor as the oracle of the arithmetic tests: short flag
// names, operand masks, the ALU instructions run on the host (inline
// assembly, in tests only), and a guest machine that runs one instruction
// for the comparison.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"

constexpr uint32_t CF = CPU_FLAG_CF;
constexpr uint32_t PF = CPU_FLAG_PF;
constexpr uint32_t AF = CPU_FLAG_AF;
constexpr uint32_t ZF = CPU_FLAG_ZF;
constexpr uint32_t SF = CPU_FLAG_SF;
constexpr uint32_t OF = CPU_FLAG_OF;
constexpr uint32_t ARITHMETIC = CF | PF | AF | ZF | SF | OF;

// The low `bits` bits set.
inline uint32_t mask_of(unsigned bits) { return bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1; }

// Operands of a width: 0, 1, 2, the extra values, the values around the
// sign bit and the top, then `randoms` values from a fixed seed; all cut to
// the width.
inline std::vector<uint32_t> operands_of(unsigned bits, std::initializer_list<uint32_t> extra, uint32_t seed,
                                         int randoms) {
  uint32_t mask = mask_of(bits);
  uint32_t sign = 1u << (bits - 1);
  std::vector<uint32_t> v = {0, 1, 2};
  v.insert(v.end(), extra);
  v.insert(v.end(), {sign - 1, sign, sign + 1, mask - 1, mask});
  std::mt19937 random(seed);
  for (int i = 0; i < randoms; ++i) v.push_back(random() & mask);
  for (uint32_t& x : v) x &= mask;
  return v;
}

// The result and EFLAGS of one instruction on the host.
struct HostResult {
  uint32_t value;
  uint32_t flags;
};
using HostBinary = HostResult (*)(uint32_t a, uint32_t b, uint32_t carry_in);
using HostUnary = HostResult (*)(uint32_t a, uint32_t carry_in);

// host_<op><bits>(a, b, carry_in): `insn` on a and b of that width, CF set
// from carry_in first.
#define HOST_BINARY(name, insn, suffix, constraint, type)                  \
  inline HostResult name(uint32_t a, uint32_t b, uint32_t carry_in) {     \
    type x = static_cast<type>(a), y = static_cast<type>(b);              \
    uint32_t flags;                                                       \
    asm("bt $0, %3\n\t" insn suffix " %2, %1\n\tpushfl\n\tpopl %0"         \
        : "=&r"(flags), "+" constraint(x)                                 \
        : constraint(y), "r"(carry_in)                                    \
        : "cc");                                                          \
    return {static_cast<uint32_t>(x), flags};                             \
  }
#define HOST_BINARY_ALL(name, insn)                       \
  HOST_BINARY(host_##name##8, insn, "b", "q", uint8_t)    \
  HOST_BINARY(host_##name##16, insn, "w", "r", uint16_t)  \
  HOST_BINARY(host_##name##32, insn, "l", "r", uint32_t)

HOST_BINARY_ALL(add, "add")
HOST_BINARY_ALL(or_, "or")
HOST_BINARY_ALL(adc, "adc")
HOST_BINARY_ALL(sbb, "sbb")
HOST_BINARY_ALL(and_, "and")
HOST_BINARY_ALL(sub, "sub")
HOST_BINARY_ALL(xor_, "xor")
HOST_BINARY_ALL(cmp, "cmp")
HOST_BINARY_ALL(test, "test")

// host_<op><bits>(a, carry_in): the one-operand forms.
#define HOST_UNARY(name, insn, suffix, constraint, type)        \
  inline HostResult name(uint32_t a, uint32_t carry_in) {       \
    type x = static_cast<type>(a);                              \
    uint32_t flags;                                             \
    asm("bt $0, %2\n\t" insn suffix " %1\n\tpushfl\n\tpopl %0"   \
        : "=&r"(flags), "+" constraint(x)                       \
        : "r"(carry_in)                                         \
        : "cc");                                                \
    return {static_cast<uint32_t>(x), flags};                   \
  }
#define HOST_UNARY_ALL(name, insn)                       \
  HOST_UNARY(host_##name##8, insn, "b", "q", uint8_t)    \
  HOST_UNARY(host_##name##16, insn, "w", "r", uint16_t)  \
  HOST_UNARY(host_##name##32, insn, "l", "r", uint32_t)

HOST_UNARY_ALL(inc, "inc")
HOST_UNARY_ALL(dec, "dec")
HOST_UNARY_ALL(neg, "neg")
HOST_UNARY_ALL(not_, "not")

#undef HOST_BINARY_ALL
#undef HOST_BINARY
#undef HOST_UNARY_ALL
#undef HOST_UNARY

// One instruction at CODE in flat 32-bit code, from these registers and
// arithmetic flags.
class OracleMachine : public GuestMachine {
 public:
  static constexpr uint32_t CODE = 0x1000;
  static void exec(const std::vector<uint8_t>& code, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t flags) {
    poke(CODE, code);
    flat32(CODE);
    cpu.gpr[CPU_REG_EAX] = eax;
    cpu.gpr[CPU_REG_EBX] = ebx;
    cpu.gpr[CPU_REG_ECX] = ecx;
    cpu_set_eflags(flags | CPU_FLAG_ALWAYS_ONE);
    run_instructions(1);
  }
  static uint32_t flags() { return cpu_get_eflags() & ARITHMETIC; }
  static uint32_t reg(uint32_t r) { return cpu.gpr[r]; }
};
