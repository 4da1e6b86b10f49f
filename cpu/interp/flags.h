// The arithmetic flags, kept lazily in two words and computed in C++.
//
// flags_result holds the last result sign-extended to 32 bits: ZF is
// "result == 0" and SF is its bit 31. flags_aux holds the rest:
//   bit 31  CF
//   bit 30  CF XOR OF (so OF is bit 31 XOR bit 30)
//   bit 29  inverts SF (only an explicit load sets it: ZF and SF both set)
//   bit 4   AF (its EFLAGS position)
//   bits 3, 5  as loaded by an explicit load (EFLAGS bits 3 and 5)
//   bit 2   inverts PF, which is otherwise the even parity of the result's
//           low byte
// An operation writes both words, so every flag-writing instruction
// replaces all six flags and clears bits 3 and 5.
//
// Flags the i386 leaves undefined, by operation: after AND, OR, XOR and TEST
// AF is 0. Every other operation documents its rule beside its helper call.
#pragma once

#include <cstdint>

#include "cpu/interp/cpu.h"

constexpr uint32_t CPU_FLAG_CF = 0x001;
constexpr uint32_t CPU_FLAG_PF = 0x004;
constexpr uint32_t CPU_FLAG_AF = 0x010;
constexpr uint32_t CPU_FLAG_ZF = 0x040;
constexpr uint32_t CPU_FLAG_SF = 0x080;
constexpr uint32_t CPU_FLAG_TF = 0x100;
constexpr uint32_t CPU_FLAG_IF = 0x200;
constexpr uint32_t CPU_FLAG_DF = 0x400;
constexpr uint32_t CPU_FLAG_OF = 0x800;
constexpr uint32_t CPU_FLAG_IOPL = 0x3000;
constexpr uint32_t CPU_FLAG_IF_SHIFT = 9;
constexpr uint32_t CPU_FLAG_IOPL_SHIFT = 12;
constexpr uint32_t CPU_FLAG_NT = 0x4000;
constexpr uint32_t CPU_FLAG_VM = 0x20000;  // in pushed and popped images; the CPU keeps it in flag_vm
constexpr uint32_t CPU_FLAG_ALWAYS_ONE = 0x002;
// The arithmetic flags and bits 1, 3 and 5: what the flags image holds.
constexpr uint32_t CPU_FLAGS_IMAGE_MASK = 0x8FF;

constexpr uint32_t FLAGS_AUX_CF = 0x80000000;
constexpr uint32_t FLAGS_AUX_CF_XOR_OF = 0x40000000;
constexpr uint32_t FLAGS_AUX_SF_INVERT = 0x20000000;
constexpr uint32_t FLAGS_AUX_AF = 0x10;
constexpr uint32_t FLAGS_AUX_PF_INVERT = 0x04;
constexpr uint32_t FLAGS_AUX_BITS_3_5 = 0x28;

// The low Bits bits of an operand.
template <unsigned Bits>
constexpr uint32_t CPU_OPERAND_MASK = Bits == 32 ? 0xFFFFFFFF : (1u << Bits) - 1;

// The result of an operation of Bits bits, sign-extended to 32 bits.
template <unsigned Bits>
inline uint32_t cpu_flags_sign_extend(uint32_t value) {
  if constexpr (Bits == 8) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
  if constexpr (Bits == 16) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
  return value;
}

// Packs a carry (or borrow) vector of Bits bits: bit k = carry out of bit k.
template <unsigned Bits>
inline uint32_t cpu_flags_pack_carries(uint32_t carries) {
  return ((carries << (32 - Bits)) & (FLAGS_AUX_CF | FLAGS_AUX_CF_XOR_OF)) | ((carries << 1) & FLAGS_AUX_AF);
}

// ADD and ADC: a + b (+ carry in) = result, all truncated to Bits.
template <unsigned Bits>
inline void cpu_flags_add(uint32_t a, uint32_t b, uint32_t result) {
  cpu.flags_result = cpu_flags_sign_extend<Bits>(result);
  cpu.flags_aux = cpu_flags_pack_carries<Bits>((a & b) | ((a | b) & ~result));
}

// SUB, SBB, CMP, NEG (a = 0): a - b (- borrow in) = result.
template <unsigned Bits>
inline void cpu_flags_sub(uint32_t a, uint32_t b, uint32_t result) {
  cpu.flags_result = cpu_flags_sign_extend<Bits>(result);
  cpu.flags_aux = cpu_flags_pack_carries<Bits>((~a & b) | (~(a ^ b) & result));
}

// AND, OR, XOR, TEST: CF = OF = 0; AF = 0 (undefined on the i386).
template <unsigned Bits>
inline void cpu_flags_logic(uint32_t result) {
  cpu.flags_result = cpu_flags_sign_extend<Bits>(result);
  cpu.flags_aux = 0;
}

// INC and DEC keep CF. Their OF follows from the result alone: INC
// overflows into the sign value, DEC into the largest positive value. Adding
// or subtracting 1 changes bit 4 exactly when a carry or borrow crosses into
// it, so AF is bit 4 of operand XOR result, already in its place. Bit 30 is
// rebuilt against the kept CF.
template <unsigned Bits>
inline void cpu_flags_inc_dec(uint32_t a, uint32_t result, uint32_t overflow_result) {
  uint32_t cf = cpu.flags_aux & FLAGS_AUX_CF;
  uint32_t of = result == overflow_result;
  cpu.flags_result = cpu_flags_sign_extend<Bits>(result);
  cpu.flags_aux = cf | ((cf >> 1) ^ (of << 30)) | ((a ^ result) & FLAGS_AUX_AF);
}

// The operand a may carry bits above Bits; the result is Bits wide.
template <unsigned Bits>
inline void cpu_flags_inc(uint32_t a, uint32_t result) {
  cpu_flags_inc_dec<Bits>(a, result, 1u << (Bits - 1));
}

template <unsigned Bits>
inline void cpu_flags_dec(uint32_t a, uint32_t result) {
  cpu_flags_inc_dec<Bits>(a, result, (1u << (Bits - 1)) - 1);
}

// Any other operation: ZF, SF and PF from the result, the other three given
// (each 0 or 1).
template <unsigned Bits>
inline void cpu_flags_result(uint32_t result, uint32_t cf, uint32_t of, uint32_t af) {
  cpu.flags_result = cpu_flags_sign_extend<Bits>(result);
  cpu.flags_aux = (cf << 31) | ((cf ^ of) << 30) | (af << 4);
}

// Single flags, each 0 or 1.
inline uint32_t cpu_flag_cf() { return cpu.flags_aux >> 31; }
inline uint32_t cpu_flag_of() { return (cpu.flags_aux ^ (cpu.flags_aux << 1)) >> 31; }
inline uint32_t cpu_flag_zf() { return cpu.flags_result == 0; }
inline uint32_t cpu_flag_sf() { return (cpu.flags_result ^ (cpu.flags_aux << 2)) >> 31; }
inline uint32_t cpu_flag_af() { return (cpu.flags_aux >> 4) & 1; }
inline uint32_t cpu_flag_pf() {
  return (__builtin_parity(cpu.flags_result & 0xFF) ^ 1) ^ ((cpu.flags_aux >> 2) & 1);
}
// CF and OF alone change (each 0 or 1); the other flags keep their values.
inline void cpu_flags_set_cf_of(uint32_t cf, uint32_t of) {
  cpu.flags_aux = (cpu.flags_aux & ~(FLAGS_AUX_CF | FLAGS_AUX_CF_XOR_OF)) | (cf << 31) | ((cf ^ of) << 30);
}
// CF alone changes.
inline void cpu_flags_set_cf(uint32_t cf) { cpu_flags_set_cf_of(cf, cpu_flag_of()); }

// SF != OF, the signed "less".
inline uint32_t cpu_flag_sf_ne_of() {
  uint32_t aux = cpu.flags_aux;
  return ((cpu.flags_result ^ (aux << 2)) ^ (aux ^ (aux << 1))) >> 31;
}

// The condition of Jcc, SETcc and the like, by the low four bits of the
// opcode: O NO B AE E NE BE A S NS P NP L GE LE G.
inline bool cpu_condition(uint32_t cc) {
  bool holds;
  switch (cc >> 1) {
    case 0: holds = cpu_flag_of(); break;
    case 1: holds = cpu_flag_cf(); break;
    case 2: holds = cpu_flag_zf(); break;
    case 3: holds = cpu_flag_cf() | cpu_flag_zf(); break;
    case 4: holds = cpu_flag_sf(); break;
    case 5: holds = cpu_flag_pf(); break;
    case 6: holds = cpu_flag_sf_ne_of(); break;
    default: holds = cpu_flag_zf() | cpu_flag_sf_ne_of(); break;
  }
  return holds != static_cast<bool>(cc & 1);
}

// The flags image: CF PF AF ZF SF OF at their EFLAGS positions, bit 1 set,
// bits 3 and 5 as last loaded (0 after any flag-writing instruction).
uint32_t cpu_flags_image();
// Loads the six flags and bits 3 and 5 from an image (other bits ignored).
void cpu_flags_load_image(uint32_t image);

// ZF alone, the other flags kept (the selector instructions).
inline void cpu_set_zf(bool zf) {
  uint32_t image = cpu_flags_image();
  cpu_flags_load_image(zf ? image | CPU_FLAG_ZF : image & ~CPU_FLAG_ZF);
}
