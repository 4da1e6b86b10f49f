// The companion interpreter's arithmetic: each operation runs as the same
// instruction on the host, and the flags the host leaves are the guest's
// flags (the flag image is kept in host EFLAGS form). The operations that
// read flags load them first: the carry alone (ADC, SBB, INC, DEC), or the
// whole image (the decimal adjusts). The shifts and rotates are not here:
// both cores compute them by one rule (shift_rule.h).
//
// Only the arithmetic flags are taken from the host; bit 1 and IF are the
// constant REC_HOST_FLAG_BITS, and the host's other bits never reach the
// guest. Loading the image into the host flags sets neither TF nor DF (the
// image holds neither), and IF is not the host's to change at user level.
#pragma once

#include <cstdint>

#include "cpu/recompiler/companion/interp.h"

// An instruction that wrote every arithmetic flag: bits 3 and 5 go.
inline void rec_interp_store_flags(uint32_t host_flags) {
  rec_state.flag_image = (host_flags & REC_FLAGS_ARITHMETIC) | REC_HOST_FLAG_BITS;
}
// An operation that ran on the loaded image (some flags unchanged): bits 3
// and 5, which the host flags cannot hold, are kept.
inline void rec_interp_store_loaded_flags(uint32_t host_flags) {
  rec_state.flag_image = (host_flags & REC_FLAGS_ARITHMETIC) | REC_HOST_FLAG_BITS |
                         (rec_state.flag_image & REC_FLAGS_SPARE);
}

// One host instruction of each width on x, with the carry (REC_HOST_CF) or
// the whole image (REC_HOST_IMAGE) loaded first and EFLAGS taken after.
#define REC_HOST_CF "btl $0, %[image]\n\t"
#define REC_HOST_IMAGE "pushl %[image]\n\tpopfl\n\t"
#define REC_HOST_TAKE_FLAGS "\n\tpushfl\n\tpopl %[flags]"

// x op= y.
#define REC_HOST_BINARY(name, insn, load)                                                              \
  template <unsigned Bits>                                                                             \
  inline uint32_t name(uint32_t a, uint32_t b, uint32_t& flags) {                                      \
    uint32_t image = rec_state.flag_image;                                                             \
    if constexpr (Bits == 8) {                                                                         \
      uint8_t x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);                                \
      asm(load insn "b %[y], %[x]" REC_HOST_TAKE_FLAGS                                                 \
          : [flags] "=&r"(flags), [x] "+q"(x) : [y] "q"(y), [image] "r"(image) : "cc");                \
      return x;                                                                                        \
    } else if constexpr (Bits == 16) {                                                                 \
      uint16_t x = static_cast<uint16_t>(a), y = static_cast<uint16_t>(b);                             \
      asm(load insn "w %[y], %[x]" REC_HOST_TAKE_FLAGS                                                 \
          : [flags] "=&r"(flags), [x] "+r"(x) : [y] "r"(y), [image] "r"(image) : "cc");                \
      return x;                                                                                        \
    } else {                                                                                           \
      uint32_t x = a;                                                                                  \
      asm(load insn "l %[y], %[x]" REC_HOST_TAKE_FLAGS                                                 \
          : [flags] "=&r"(flags), [x] "+r"(x) : [y] "r"(b), [image] "r"(image) : "cc");                \
      return x;                                                                                        \
    }                                                                                                  \
  }

// op x.
#define REC_HOST_UNARY(name, insn, load)                                                               \
  template <unsigned Bits>                                                                             \
  inline uint32_t name(uint32_t a, uint32_t& flags) {                                                  \
    uint32_t image = rec_state.flag_image;                                                             \
    if constexpr (Bits == 8) {                                                                         \
      uint8_t x = static_cast<uint8_t>(a);                                                             \
      asm(load insn "b %[x]" REC_HOST_TAKE_FLAGS : [flags] "=&r"(flags), [x] "+q"(x) : [image] "r"(image) \
          : "cc");                                                                                     \
      return x;                                                                                        \
    } else if constexpr (Bits == 16) {                                                                 \
      uint16_t x = static_cast<uint16_t>(a);                                                           \
      asm(load insn "w %[x]" REC_HOST_TAKE_FLAGS : [flags] "=&r"(flags), [x] "+r"(x) : [image] "r"(image) \
          : "cc");                                                                                     \
      return x;                                                                                        \
    } else {                                                                                           \
      uint32_t x = a;                                                                                  \
      asm(load insn "l %[x]" REC_HOST_TAKE_FLAGS : [flags] "=&r"(flags), [x] "+r"(x) : [image] "r"(image) \
          : "cc");                                                                                     \
      return x;                                                                                        \
    }                                                                                                  \
  }

REC_HOST_BINARY(rec_host_add, "add", "")
REC_HOST_BINARY(rec_host_or, "or", "")
REC_HOST_BINARY(rec_host_adc, "adc", REC_HOST_CF)
REC_HOST_BINARY(rec_host_sbb, "sbb", REC_HOST_CF)
REC_HOST_BINARY(rec_host_and, "and", "")
REC_HOST_BINARY(rec_host_sub, "sub", "")
REC_HOST_BINARY(rec_host_xor, "xor", "")
REC_HOST_UNARY(rec_host_inc, "inc", REC_HOST_CF)
REC_HOST_UNARY(rec_host_dec, "dec", REC_HOST_CF)
REC_HOST_UNARY(rec_host_neg, "neg", "")

// DAA, DAS, AAA, AAS on AL (and AH) with the whole image loaded.
#define REC_HOST_ADJUST(name, insn)                                                       \
  inline uint32_t name(uint32_t ax, uint32_t& flags) {                                    \
    uint32_t image = rec_state.flag_image;                                                \
    asm(REC_HOST_IMAGE insn REC_HOST_TAKE_FLAGS : [flags] "=&r"(flags), "+a"(ax) : [image] "r"(image) \
        : "cc");                                                                          \
    return ax;                                                                            \
  }
REC_HOST_ADJUST(rec_host_daa, "daa")
REC_HOST_ADJUST(rec_host_das, "das")
REC_HOST_ADJUST(rec_host_aaa, "aaa")
REC_HOST_ADJUST(rec_host_aas, "aas")

#undef REC_HOST_BINARY
#undef REC_HOST_UNARY
#undef REC_HOST_ADJUST

// SF, ZF and PF of a value, CF, OF and AF clear: the flags of TEST value,
// value, in the image's form.
template <unsigned Bits>
inline uint32_t rec_logic_flags(uint32_t value) {
  value &= REC_OPERAND_MASK<Bits>;
  return (value == 0 ? REC_FLAG_ZF : 0) | ((value >> (Bits - 1)) ? REC_FLAG_SF : 0) |
         (__builtin_parity(value & 0xFF) ? 0 : REC_FLAG_PF) | REC_HOST_FLAG_BITS;
}
