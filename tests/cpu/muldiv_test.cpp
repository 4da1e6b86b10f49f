// Group 3, the multi-operand IMUL and the decimal adjustments: results and
// defined flags against the host processor, the fixed rules for the
// undefined flags, lengths, and the divide error.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace muldiv_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Instructions are placed at CODE and memory operands at DATA, 0x1000 bytes apart, so writing one
// cannot overlap the other. DATA is also spelled out as the bytes 00 20 00 00 in the disp32
// encodings of the divide error and memory operand tables. Moving it means editing those bytes
// too.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x2000;

// SF, ZF and PF of a value of `bits` bits.
uint32_t szp(uint32_t value, unsigned bits) {
  // Callers pass a whole register, so bits above the operand width must go before ZF is decided.
  // For 8 bits, 0xA5A50080 becomes 0x80, which gives SF alone. AF is never part of the result, so
  // a comparison whose mask includes AF demands that it be 0.
  value &= mask_of(bits);
  uint32_t flags = value == 0 ? ZF : 0;
  if (value >> (bits - 1)) flags |= SF;
  // PF looks at the low byte alone, whatever the width. The builtin returns 1 for an odd number of
  // set bits and PF means an even number, hence the negation.
  if (!__builtin_parity(value & 0xFF)) flags |= PF;
  return flags;
}

// Several tests loop over this list inside itself, so their run time grows with the square of its
// length.
std::vector<uint32_t> operands(unsigned bits) { return operands_of(bits, {3, 0x7F, 0x80}, bits * 7 + 1, 24); }

// --- The host's results (inline assembly, tests only) ----------------------

struct HostOut {
  // Register values after the host instruction. Wrappers for forms that don't involve EDX or EBX
  // put 0 there, so a test may compare just the fields its wrapper fills in.
  uint32_t eax;
  uint32_t edx;
  uint32_t ebx;
  // The whole EFLAGS image as pushed by the host, system bits included. Mask it before comparing.
  uint32_t flags;
};

// Replaces the low sizeof(T) bytes of a register value and keeps the rest, as a narrow x86 write
// does. Merging the 16-bit value 0x1234 into 0x96960001 gives 0x96961234.
template <typename T>
uint32_t merge(uint32_t reg, T low) {
  // Four bytes need their own case because shifting a 32-bit 1 by 32 is undefined in C++.
  uint32_t mask = sizeof(T) == 4 ? 0xFFFFFFFF : (1u << (8 * sizeof(T))) - 1;
  return (reg & ~mask) | static_cast<uint32_t>(low);
}

// One-operand forms with EAX, EDX implied and the operand in a register.
#define HOST_UNARY(name, insn, constraint, type)                                                      \
  HostOut name(uint32_t eax, uint32_t edx, uint32_t ebx, uint32_t flags_in) {                         \
    type b = static_cast<type>(ebx);                                                                  \
    uint32_t flags;                                                                                   \
    asm("pushl %[in]\n\tpopfl\n\t" insn " %[b]\n\tpushfl\n\tpopl %[out]"                              \
        : "+a"(eax), "+d"(edx), [b] "+" constraint(b), [out] "=&r"(flags)                             \
        : [in] "r"(flags_in)                                                                          \
        : "cc");                                                                                      \
    return {eax, edx, merge(ebx, b), flags};                                                          \
  }

// The flags are loaded directly before the instruction and stored directly after it within one asm
// block, so no generated code can disturb them in between. Operands stay in registers because
// pushl moves ESP, which would shift a stack-relative operand. The byte forms use constraint "q"
// since in 32-bit code just EAX, EBX, ECX and EDX have a low byte register.
HOST_UNARY(host_mul8, "mulb", "q", uint8_t)
HOST_UNARY(host_mul16, "mulw", "r", uint16_t)
HOST_UNARY(host_mul32, "mull", "r", uint32_t)
HOST_UNARY(host_imul8, "imulb", "q", uint8_t)
HOST_UNARY(host_imul16, "imulw", "r", uint16_t)
HOST_UNARY(host_imul32, "imull", "r", uint32_t)
HOST_UNARY(host_neg8, "negb", "q", uint8_t)
HOST_UNARY(host_neg16, "negw", "r", uint16_t)
HOST_UNARY(host_neg32, "negl", "r", uint32_t)
HOST_UNARY(host_not8, "notb", "q", uint8_t)
HOST_UNARY(host_not32, "notl", "r", uint32_t)
HOST_UNARY(host_div8, "divb", "q", uint8_t)
HOST_UNARY(host_div16, "divw", "r", uint16_t)
HOST_UNARY(host_div32, "divl", "r", uint32_t)
HOST_UNARY(host_idiv8, "idivb", "q", uint8_t)
HOST_UNARY(host_idiv16, "idivw", "r", uint16_t)
HOST_UNARY(host_idiv32, "idivl", "r", uint32_t)

// IMUL r, r/m: EAX *= EBX.
#define HOST_IMUL2(name, suffix, type)                                                    \
  HostOut name(uint32_t eax, uint32_t, uint32_t ebx, uint32_t flags_in) {                 \
    type a = static_cast<type>(eax), b = static_cast<type>(ebx);                          \
    uint32_t flags;                                                                       \
    asm("pushl %[in]\n\tpopfl\n\timul" suffix " %[b], %[a]\n\tpushfl\n\tpopl %[out]"     \
        : [a] "+r"(a), [out] "=&r"(flags)                                                 \
        : [b] "r"(b), [in] "r"(flags_in)                                                  \
        : "cc");                                                                          \
    return {merge(eax, a), 0, ebx, flags};                                                \
  }

HOST_IMUL2(host_imul2_16, "w", uint16_t)
HOST_IMUL2(host_imul2_32, "l", uint32_t)

#define HOST_AX(name, text)                                                           \
  HostOut name(uint32_t eax, uint32_t flags_in) {                                     \
    uint32_t flags;                                                                   \
    asm("pushl %[in]\n\tpopfl\n\t" text "\n\tpushfl\n\tpopl %[out]"                   \
        : "+a"(eax), [out] "=&r"(flags)                                               \
        : [in] "r"(flags_in)                                                          \
        : "cc");                                                                      \
    return {eax, 0, 0, flags};                                                        \
  }

HOST_AX(host_daa, "daa")
HOST_AX(host_das, "das")
HOST_AX(host_aaa, "aaa")
HOST_AX(host_aas, "aas")

// AAM (D4) and AAD (D5) with their base byte.
template <uint8_t Opcode, uint8_t Base>
HostOut host_ascii_adjust(uint32_t eax, uint32_t flags_in) {
  uint32_t flags;
  // The instruction is emitted as raw bytes, with %c printing each constant without its $ sign.
  // The "i" constraints need compile-time constants, which is why both values are template
  // parameters. AAM must not be instantiated with base 0, because the host itself would raise a
  // divide error.
  asm("pushl %[in]\n\tpopfl\n\t.byte %c[op], %c[base]\n\tpushfl\n\tpopl %[out]"
      : "+a"(eax), [out] "=&r"(flags)
      : [in] "r"(flags_in), [op] "i"(Opcode), [base] "i"(Base)
      : "cc");
  return {eax, 0, 0, flags};
}
// The base is a byte inside the instruction, so a function exists per base. Naming them this way
// lets a table store them as plain pointers of one signature.
template <uint8_t Base>
constexpr auto host_aam = host_ascii_adjust<0xD4, Base>;
template <uint8_t Base>
constexpr auto host_aad = host_ascii_adjust<0xD5, Base>;

// --- The guest side ---------------------------------------------------------

class MulDiv : public GuestMachine {
 public:
  // The instruction at CODE in flat 32-bit code, run once from these
  // registers and arithmetic flags.
  void place(const Bytes& code) {
    // Kept apart from exec so that a loop over operands writes the encoding once and then reruns
    // it. A test must call this before its first exec.
    poke(CODE, code);
    flat32(CODE);
  }
  // Returns to CODE first, since the previous run moved EIP. ECX is not written here, which lets a
  // test set up an address in it beforehand.
  void exec(uint32_t eax, uint32_t edx, uint32_t ebx, uint32_t flags) {
    jump(CODE);
    cpu.gpr[CPU_REG_EAX] = eax;
    cpu.gpr[CPU_REG_EDX] = edx;
    cpu.gpr[CPU_REG_EBX] = ebx;
    // This writes the whole register, so with arithmetic flags as input TF and IF are clear and
    // neither a single-step trap nor a maskable interrupt can interfere with the run. Bit 1 of
    // EFLAGS is fixed at 1.
    cpu_set_eflags(flags | CPU_FLAG_ALWAYS_ONE);
    run_instructions(1);
  }
  static uint32_t flags() { return cpu_get_eflags() & ARITHMETIC; }
};

// Flags to start from: none, all, and a mix.
constexpr uint32_t FLAGS_IN[] = {0, ARITHMETIC, CF | ZF | OF};

// Runs the same operation with the same inputs on the guest and on the host, then compares
// registers and the defined flags. Flags the architecture leaves undefined may differ between
// processors, so for the multiplies they are checked against a fixed rule instead.
TEST_F(MulDiv, Group3MatchesTheHost) {
  // F6/F7 with EBX (BL, BX) as the operand: ModRM 0xC3 | reg << 3.
  struct Case {
    const char* name;
    Bytes code;
    unsigned bits;
    HostOut (*host)(uint32_t, uint32_t, uint32_t, uint32_t);
    // Flags that must equal the host's. NOT changes no flags, so with the full mask its rows
    // verify that the starting flags pass through, which is why the test runs from several
    // starting sets.
    uint32_t defined;
    bool product;  // SF, ZF, PF from the low half, AF = 0
  };
  // The reg field selects the operation: 4 is MUL, so 0xC3 | 4 << 3 gives 0xE3. Code in the flat
  // setup defaults to 32-bit operands, and the 0x66 prefix turns F7 into its 16-bit form.
  const Case cases[] = {
      {"MUL BL", {0xF6, 0xE3}, 8, host_mul8, CF | OF, true},
      {"MUL BX", {0x66, 0xF7, 0xE3}, 16, host_mul16, CF | OF, true},
      {"MUL EBX", {0xF7, 0xE3}, 32, host_mul32, CF | OF, true},
      {"IMUL BL", {0xF6, 0xEB}, 8, host_imul8, CF | OF, true},
      {"IMUL BX", {0x66, 0xF7, 0xEB}, 16, host_imul16, CF | OF, true},
      {"IMUL EBX", {0xF7, 0xEB}, 32, host_imul32, CF | OF, true},
      {"NEG BL", {0xF6, 0xDB}, 8, host_neg8, ARITHMETIC, false},
      {"NEG BX", {0x66, 0xF7, 0xDB}, 16, host_neg16, ARITHMETIC, false},
      {"NEG EBX", {0xF7, 0xDB}, 32, host_neg32, ARITHMETIC, false},
      {"NOT BL", {0xF6, 0xD3}, 8, host_not8, ARITHMETIC, false},
      {"NOT EBX", {0xF7, 0xD3}, 32, host_not32, ARITHMETIC, false},
  };
  // Recognisable patterns outside the operand expose a write that is too wide. MUL BL must leave
  // all of EDX alone, and MUL BX may replace DX but not the half above it.
  const uint32_t eax_high = 0x5A5A0000, edx = 0xC3C3C3C3, ebx_high = 0x96960000;
  for (const Case& c : cases) {
    place(c.code);
    for (uint32_t a : operands(c.bits)) {
      for (uint32_t b : operands(c.bits)) {
        // A 32-bit operand fills the register, leaving no room for a pattern.
        uint32_t eax = (c.bits == 32 ? 0 : eax_high) | a;
        uint32_t ebx = (c.bits == 32 ? 0 : ebx_high) | b;
        for (uint32_t in : FLAGS_IN) {
          HostOut host = c.host(eax, edx, ebx, in | CPU_FLAG_ALWAYS_ONE);
          exec(eax, edx, ebx, in);
          std::string where = std::string(c.name) + " a " + std::to_string(a) + " b " + std::to_string(b);
          ASSERT_EQ(cpu.gpr[CPU_REG_EAX], host.eax) << where;
          ASSERT_EQ(cpu.gpr[CPU_REG_EDX], host.edx) << where;
          ASSERT_EQ(cpu.gpr[CPU_REG_EBX], host.ebx) << where;
          ASSERT_EQ(flags() & c.defined, host.flags & c.defined) << where;
          if (c.product) {
            // The rule uses the low half of the product, not the whole of it. MUL BL of 0x10 by
            // 0x10 gives AX = 0x0100, so AL is 0 and both ZF and PF are expected although the
            // product is not zero.
            ASSERT_EQ(flags() & (SF | ZF | PF | AF), szp(cpu.gpr[CPU_REG_EAX], c.bits)) << where;
          }
          // Checks the decoded length, with the operand-size prefix counted in.
          ASSERT_EQ(cpu.eip, CODE + c.code.size()) << where;
        }
      }
    }
  }
}

TEST_F(MulDiv, TwoAndThreeOperandImulMatchTheHost) {
  // EAX (AX) = EBX * imm, or EAX * EBX for 0F AF; the host multiplies
  // EAX by EBX with the immediate standing in for EAX or EBX.
  struct Case {
    const char* name;
    unsigned bits;
    int form;  // 0: 0F AF, 1: 69, 2: 6B
  };
  const Case cases[] = {
      {"IMUL AX, BX", 16, 0}, {"IMUL EAX, EBX", 32, 0}, {"IMUL AX, BX, imm16", 16, 1},
      {"IMUL EAX, EBX, imm32", 32, 1}, {"IMUL AX, BX, imm8", 16, 2}, {"IMUL EAX, EBX, imm8", 32, 2},
  };
  for (const Case& c : cases) {
    for (uint32_t a : operands(c.bits)) {
      for (uint32_t b : operands(c.bits)) {
        Bytes code = c.bits == 16 ? Bytes{0x66} : Bytes{};
        // The value the host multiplies by. It equals a except in the 6B form, where the immediate
        // is narrowed and sign-extended first.
        uint32_t multiplier = a;
        if (c.form == 0) {
          code.insert(code.end(), {0x0F, 0xAF, 0xC3});
        } else if (c.form == 1) {
          code.insert(code.end(), {0x69, 0xC3});
          // The immediate is little-endian and as wide as the operand: two bytes with the 0x66
          // prefix, four without.
          for (unsigned i = 0; i < c.bits / 8; ++i) code.push_back(static_cast<uint8_t>(a >> (8 * i)));
        } else {
          code.insert(code.end(), {0x6B, 0xC3, static_cast<uint8_t>(a)});
          // Form 6B carries one byte and sign-extends it, so the host needs the extended value.
          // With a = 0x80 at 16 bits the multiplier is 0xFF80.
          multiplier = static_cast<uint32_t>(static_cast<int8_t>(a)) & mask_of(c.bits);
        }
        place(code);
        // The immediate forms write EAX without reading it. Starting from an unrelated value shows
        // up a product that wrongly uses the old EAX, or a 16-bit form that damages the upper
        // half.
        uint32_t eax = c.form == 0 ? a : 0x12345678;
        HostOut host = (c.bits == 16 ? host_imul2_16 : host_imul2_32)(c.form == 0 ? eax : multiplier, 0, b, 0x2);
        // The host wrapper keeps the upper half of the multiplier it was given, while the guest
        // keeps that of the old EAX. The expected value is therefore rebuilt as 0x1234 above the
        // 16-bit product.
        if (c.form != 0 && c.bits == 16) host.eax = (eax & 0xFFFF0000) | (host.eax & 0xFFFF);
        exec(eax, 0, b, 0);
        std::string where = std::string(c.name) + " a " + std::to_string(a) + " b " + std::to_string(b);
        ASSERT_EQ(cpu.gpr[CPU_REG_EAX], host.eax) << where;
        ASSERT_EQ(flags() & (CF | OF), host.flags & (CF | OF)) << where;
        // SF, ZF and PF follow the truncated product, and AF must be 0.
        ASSERT_EQ(flags() & (SF | ZF | PF | AF), szp(cpu.gpr[CPU_REG_EAX], c.bits)) << where;
        ASSERT_EQ(cpu.eip, CODE + code.size()) << where;
      }
    }
  }
}

// Whether the host may divide these operands (the faulting ones never reach
// the host).
bool divide_fits(unsigned bits, bool is_signed, uint32_t high, uint32_t low, uint32_t divisor) {
  uint32_t mask = mask_of(bits);
  divisor &= mask;
  if (divisor == 0) return false;
  // An unsigned quotient fits exactly when the high half is below the divisor. 6:FFFFFFFF / 7 fits
  // with quotient 0xFFFFFFFF, while 7:00000000 / 7 would give 2^32.
  if (!is_signed) return (high & mask) < divisor;
  uint64_t dividend;
  // For the signed 8-bit form the caller passes all of AX in low, and high is not used. The wider
  // forms join the two halves here.
  if (bits == 8) dividend = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(low)));
  else if (bits == 16) dividend = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>((high << 16) | (low & 0xFFFF))));
  else dividend = (static_cast<uint64_t>(high) << 32) | low;
  bool negative = static_cast<int64_t>(dividend) < 0;
  // Negating in unsigned arithmetic keeps -2^63 valid, as its magnitude 2^63 fits uint64_t but not
  // int64_t. Dividing magnitudes also matches IDIV, which truncates toward zero.
  uint64_t magnitude = negative ? 0 - dividend : dividend;
  int32_t d = bits == 8 ? static_cast<int8_t>(divisor) : bits == 16 ? static_cast<int16_t>(divisor) : static_cast<int32_t>(divisor);
  // The divisor is widened before it is negated, because -2^31 has no positive counterpart in 32
  // bits.
  uint64_t d_magnitude = d < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(d)) : static_cast<uint64_t>(d);
  uint64_t q = magnitude / d_magnitude;
  // A negative quotient may reach one further than a positive one. At 8 bits the limit is 128 when
  // the signs differ and 127 when they agree, so -128 / 1 passes and 128 / 1 does not.
  uint64_t limit = (uint64_t{1} << (bits - 1)) - ((negative != (d < 0)) ? 0 : 1);
  return q <= limit;
}

TEST_F(MulDiv, DivisionMatchesTheHostAndLeavesTheFlags) {
  struct Case {
    const char* name;
    Bytes code;
    unsigned bits;
    bool is_signed;
    HostOut (*host)(uint32_t, uint32_t, uint32_t, uint32_t);
  };
  const Case cases[] = {
      {"DIV BL", {0xF6, 0xF3}, 8, false, host_div8},
      {"DIV BX", {0x66, 0xF7, 0xF3}, 16, false, host_div16},
      {"DIV EBX", {0xF7, 0xF3}, 32, false, host_div32},
      {"IDIV BL", {0xF6, 0xFB}, 8, true, host_idiv8},
      {"IDIV BX", {0x66, 0xF7, 0xFB}, 16, true, host_idiv16},
      {"IDIV EBX", {0xF7, 0xFB}, 32, true, host_idiv32},
  };
  // The fixed seed makes a failure repeatable. All cases draw from this one generator, so changing
  // a case or an operand list also changes the values drawn after it.
  std::mt19937 random(2024);
  for (const Case& c : cases) {
    place(c.code);
    uint32_t half = c.bits == 8 ? 0xFF : mask_of(c.bits);
    for (uint32_t divisor : operands(c.bits)) {
      // Dividends whose high half is the sign of the low half, a small
      // multiple of the divisor, or anything.
      std::vector<std::pair<uint32_t, uint32_t>> dividends;
      for (uint32_t low : operands(c.bits)) {
        // High half for a sign-extended dividend: all ones if the top bit of low is set, otherwise
        // zero. This keeps the signed dividend small enough for many IDIV quotients to fit.
        uint32_t sign = (low >> (c.bits - 1)) & 1 ? half : 0;
        dividends.push_back({sign, low});
        // Reducing the high half below the divisor meets the unsigned fit condition, so DIV gets a
        // real run even with small divisors, where a random high half would mostly be skipped. A
        // zero divisor must not reach the % operator.
        dividends.push_back({divisor ? static_cast<uint32_t>(random()) % (divisor & half) : 0, low});
        dividends.push_back({static_cast<uint32_t>(random()) & half, low});
      }
      for (auto [high, low] : dividends) {
        // The 8-bit forms divide AX: the high half is AH.
        uint32_t eax = c.bits == 8 ? 0x5A5A0000 | (high << 8) | low : c.bits == 16 ? 0x5A5A0000 | low : low;
        // The 8-bit forms don't touch EDX, and the 16-bit forms use DX alone, so the pattern in
        // the remaining bits must survive.
        uint32_t edx = c.bits == 8 ? 0xC3C3C3C3 : c.bits == 16 ? 0xC3C30000 | high : high;
        // Beyond choosing cases, this protects the test process: a divide error in the host
        // wrapper would end it. For 8 bits the halves are joined into AX first, so 0x12 and 0x34
        // become 0x1234.
        if (!divide_fits(c.bits, c.is_signed, high, c.bits == 8 ? (high << 8) | low : low, divisor)) continue;
        uint32_t in = (random() & ARITHMETIC) | CPU_FLAG_ALWAYS_ONE;
        HostOut host = c.host(eax, edx, divisor, in);
        exec(eax, edx, divisor, in);
        std::string where = std::string(c.name) + " " + std::to_string(high) + ":" + std::to_string(low) + " / " +
                            std::to_string(divisor);
        ASSERT_TRUE(deliveries.empty()) << where;
        ASSERT_EQ(cpu.gpr[CPU_REG_EAX], host.eax) << where;
        ASSERT_EQ(cpu.gpr[CPU_REG_EDX], host.edx) << where;
        // Compared with the starting flags and not with the host's, because the architecture
        // leaves them undefined after a division. The rule checked here is that they stay
        // unchanged.
        ASSERT_EQ(flags(), in & ARITHMETIC) << where;
        ASSERT_EQ(cpu.eip, CODE + c.code.size()) << where;
      }
    }
  }
}

TEST_F(MulDiv, DivideErrorDeliversVectorZeroOnTheInstruction) {
  struct Case {
    const char* name;
    Bytes code;
    // Selects real mode, where F7 without a prefix has a 16-bit operand and so divides DX:AX by
    // BX.
    bool real;
    uint32_t eax;
    uint32_t edx;
    uint32_t ebx;  // ECX too
  };
  // Besides zero divisors, the rows use quotients just outside the range: 0x0200 / 2 is 0x100, one
  // more than AL can hold, and 128 / 1 is one more than a signed byte can hold. These pairs would
  // fault on the host as well, so the expected outcome is written out here.
  const Case cases[] = {
      {"DIV BL by 0", {0xF6, 0xF3}, false, 0x1234, 0, 0},
      {"DIV BL quotient 0x100", {0xF6, 0xF3}, false, 0x0200, 0, 2},
      {"DIV BX quotient 0x10000", {0x66, 0xF7, 0xF3}, false, 0, 0x10, 0x10},
      {"DIV EBX by 0", {0xF7, 0xF3}, false, 5, 0, 0},
      {"DIV EBX quotient 2^32", {0xF7, 0xF3}, false, 0, 7, 7},
      {"IDIV BL -32768 / -1", {0xF6, 0xFB}, false, 0x8000, 0, 0xFF},
      {"IDIV BL 128 / 1", {0xF6, 0xFB}, false, 0x0080, 0, 1},
      {"IDIV BX -32768 / -1 in real mode", {0xF7, 0xFB}, true, 0x8000, 0xFFFF, 0xFFFF},
      {"IDIV EBX -2^31 / -1", {0xF7, 0xFB}, false, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF},
      {"IDIV EBX 2^31 / 1", {0xF7, 0xFB}, false, 0x80000000, 0, 1},
      {"IDIV EBX -2^63 / -1", {0xF7, 0xFB}, false, 0, 0x80000000, 0xFFFFFFFF},
      {"IDIV EBX by 0", {0xF7, 0xFB}, false, 1, 0, 0},
      {"66 F7 F1: EIP on the prefix", {0x66, 0xF7, 0xF1}, false, 0, 0, 0},
      {"DIV by a memory word of 0", {0xF7, 0x35, 0x00, 0x20, 0x00, 0x00}, false, 1, 0, 1},
      {"AAM 0", {0xD4, 0x00}, false, 0x3F, 0, 0},
  };
  // Some arithmetic flags start set and others clear, so a change in either direction is noticed.
  const uint32_t in = CF | ZF | AF | CPU_FLAG_ALWAYS_ONE;
  for (const Case& c : cases) {
    // Emptied per case so that the size check below counts this instruction's deliveries alone.
    deliveries.clear();
    poke(CODE, c.code);
    // Divisor for the memory form. That row puts 1 in EBX, so using the register by mistake would
    // divide without an error and fail the row.
    poke32(DATA, 0);
    if (c.real) real_mode(0, CODE);
    else flat32(CODE);
    cpu.gpr[CPU_REG_EAX] = c.eax;
    cpu.gpr[CPU_REG_EDX] = c.edx;
    cpu.gpr[CPU_REG_EBX] = c.ebx;
    // The F7 F1 row divides by CX, while the other register rows use EBX. Loading both lets one
    // column serve them.
    cpu.gpr[CPU_REG_ECX] = c.ebx;
    cpu_set_eflags(in);
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u) << c.name;
    EXPECT_EQ(deliveries[0], (Delivery{0, 0, false, CODE, 0})) << c.name;
    // A divide error is a fault, so EIP stays on the first byte of the instruction. In the 66 F7
    // F1 row that is the prefix at CODE, not the opcode at CODE + 1.
    EXPECT_EQ(cpu.eip, CODE) << c.name;
    // The dividend must be intact after the fault, so that a handler could restart the instruction
    // with the same operands.
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EDX], c.edx) << c.name;
    EXPECT_EQ(cpu_get_eflags() & ARITHMETIC, in & ARITHMETIC) << c.name;
    // The faulting instruction must not leave a prefix count behind for whatever runs next.
    EXPECT_EQ(cpu.prefix_count, 0u) << c.name;
  }
}

TEST_F(MulDiv, QuotientsAtTheEdgeOfTheRange) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t eax, edx, ebx;
    uint32_t eax_after, edx_after;
  };
  // Worked values: 2^32 / -2 is -2^31, the lowest quotient allowed. -7 / 2 gives -3 remainder -1,
  // where rounding down would give -4 remainder 1. The DIV row divides 7 * 2^32 - 1 by 7, which
  // yields the largest quotient, 0xFFFFFFFF, and remainder 6.
  const Case cases[] = {
      {"IDIV EBX -2^31 / 1", {0xF7, 0xFB}, 0x80000000, 0xFFFFFFFF, 1, 0x80000000, 0},
      {"IDIV EBX 2^32 / -2", {0xF7, 0xFB}, 0, 1, 0xFFFFFFFE, 0x80000000, 0},
      {"IDIV EBX -7 / 2 truncates", {0xF7, 0xFB}, 0xFFFFFFF9, 0xFFFFFFFF, 2, 0xFFFFFFFD, 0xFFFFFFFF},
      {"IDIV BL -128 via AX / 1", {0xF6, 0xFB}, 0xFF80, 0, 1, 0x0080, 0},
      {"DIV EBX 64-bit dividend", {0xF7, 0xF3}, 0xFFFFFFFF, 6, 7, 0xFFFFFFFF, 6},
  };
  for (const Case& c : cases) {
    place(c.code);
    exec(c.eax, c.edx, c.ebx, 0);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EDX], c.edx_after) << c.name;
  }
}

TEST_F(MulDiv, MemoryOperandsAndLengths) {
  // DATA holds the word 0x8081; ECX = DATA - 8 for a displacement form.
  struct Case {
    const char* name;
    Bytes code;
    // Counted from the first prefix through the immediate. A decoder that forgets the displacement
    // or the immediate leaves EIP short of it.
    uint32_t length;
    uint32_t eax_after;
    uint32_t data_after;
    uint32_t flags_mask;
    uint32_t flags_after;
  };
  // EAX starts at 3. NEG of the byte 0x81 gives 0x7F and keeps the 0x80 above it. IMUL byte
  // computes 3 * -127 = -381, which is 0xFE83 and doesn't fit in a byte, so CF and OF are set. The
  // dword MUL reads the same bytes as 0x8081 and gives 0x18183 with both clear.
  const Case cases[] = {
      {"TEST byte [ECX+8], 0x81", {0xF6, 0x41, 0x08, 0x81}, 4, 0x00000003, 0x8081, ARITHMETIC, SF | PF},
      {"TEST AL, 0x0C", {0xF6, 0xC0, 0x0C}, 3, 0x00000003, 0x8081, ARITHMETIC, ZF | PF},
      {"TEST dword [ECX+8], imm32", {0xF7, 0x41, 0x08, 0x00, 0x00, 0x01, 0x00}, 7, 0x00000003, 0x8081, ZF, ZF},
      {"66 TEST word [disp32], imm16", {0x66, 0xF7, 0x05, 0x00, 0x20, 0x00, 0x00, 0x01, 0x80}, 9, 0x00000003,
       0x8081, ZF | SF, SF},
      {"NOT word [ECX+8]", {0x66, 0xF7, 0x51, 0x08}, 4, 0x00000003, 0x7F7E, ARITHMETIC, CF | ZF},
      {"NEG byte [ECX+8]", {0xF6, 0x59, 0x08}, 3, 0x00000003, 0x807F, ARITHMETIC, CF | AF},
      {"MUL dword [ECX+8]", {0xF7, 0x61, 0x08}, 3, 0x00018183, 0x8081, CF | OF, 0},
      {"IMUL byte [ECX+8]", {0xF6, 0x69, 0x08}, 3, 0x0000FE83, 0x8081, CF | OF, CF | OF},
      {"IMUL EAX, [ECX+8], 2", {0x6B, 0x41, 0x08, 0x02}, 4, 0x00010102, 0x8081, CF | OF, 0},
      {"IMUL EAX, [ECX+8], imm32", {0x69, 0x41, 0x08, 0x00, 0x00, 0x01, 0x00}, 7, 0x80810000, 0x8081, CF | OF,
       CF | OF},
      {"IMUL AX, [ECX+8]", {0x66, 0x0F, 0xAF, 0x41, 0x08}, 5, 0x00008183, 0x8081, CF | OF, CF | OF},
  };
  for (const Case& c : cases) {
    place(c.code);
    // Restored for each row because NOT and NEG write their result back to memory.
    poke32(DATA, 0x8081);
    cpu.gpr[CPU_REG_ECX] = DATA - 8;
    exec(3, 0, 0, CF | ZF);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.length) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    // Reads the full dword, so a byte or word operation that writes past its operand is caught.
    EXPECT_EQ(peek32(DATA), c.data_after) << c.name;
    EXPECT_EQ(flags() & c.flags_mask, c.flags_after) << c.name;
  }
}

TEST_F(MulDiv, KnownResults) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t eax, ebx, flags_in;
    uint32_t eax_after, flags_mask, flags_after;
  };
  // Results worked out by hand, independent of the host. AAM 10 splits 63 into 6 and 3, and AAD 10
  // computes 6 * 10 + 5 = 0x41. AAA on 0x01FA adds 0x106 and gets 0x0300: the carry out of AL
  // reaches AH on top of the usual increment. DAA on 0x9A adds 6 and then 0x60, which wraps AL to
  // 0 with CF set.
  const Case cases[] = {
      {"MUL 0x80 by 2", {0xF6, 0xE3}, 0x80, 2, 0, 0x0100, CF | OF, CF | OF},
      {"IMUL 6B with 0xFF multiplies by -1", {0x6B, 0xC3, 0xFF}, 0, 5, 0, 0xFFFFFFFB, CF | OF, 0},
      {"AAM 10 with 0x3F", {0xD4, 0x0A}, 0x3F, 0, CF | OF, 0x0603, CF | OF, 0},
      {"AAD 10 with 0x0605", {0xD5, 0x0A}, 0x0605, 0, CF | OF, 0x0041, CF | OF, 0},
      {"AAA with 0x01FA", {0x37}, 0x01FA, 0, 0, 0x0300, AF | CF, AF | CF},
      {"AAS with 0x0102 and AF", {0x3F}, 0x0102, 0, AF, 0xFF0C, AF | CF, AF | CF},
      {"DAA 0x9A", {0x27}, 0x9A, 0, 0, 0x00, CF | AF | ZF, CF | AF | ZF},
      {"DAA 0xFA", {0x27}, 0xFA, 0, 0, 0x60, CF | AF, CF | AF},
      {"DAS 0x03 with AF borrows", {0x2F}, 0x03, 0, AF, 0xFD, CF | AF, CF | AF},
  };
  for (const Case& c : cases) {
    place(c.code);
    exec(c.eax, 0, c.ebx, c.flags_in);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_EQ(flags() & c.flags_mask, c.flags_after) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.code.size()) << c.name;
  }
}

TEST_F(MulDiv, DecimalAdjustsMatchTheHostForEveryAl) {
  struct Case {
    const char* name;
    uint8_t opcode;
    HostOut (*host)(uint32_t, uint32_t);
    // Together with rule this covers all the arithmetic flags, so each one is checked either
    // against the host or against the fixed rule.
    uint32_t defined;
    uint32_t rule;  // the undefined flags and how they come out
  };
  const Case cases[] = {
      {"DAA", 0x27, host_daa, CF | AF | SF | ZF | PF, OF},
      {"DAS", 0x2F, host_das, CF | AF | SF | ZF | PF, OF},
      {"AAA", 0x37, host_aaa, CF | AF, OF | SF | ZF | PF},
      {"AAS", 0x3F, host_aas, CF | AF, OF | SF | ZF | PF},
  };
  for (const Case& c : cases) {
    place({c.opcode});
    // AAA and AAS carry into or borrow from AH. 0xFF wraps to 0 on an increment and 0x00 wraps to
    // 0xFF on a decrement.
    for (uint32_t ah : {0x00u, 0x01u, 0x7Fu, 0xFFu}) {
      for (uint32_t al = 0; al < 256; ++al) {
        // These instructions read CF and AF at most, so the four combinations cover the flag input
        // that can affect the result.
        for (uint32_t in : {0u, CF, AF, CF | AF}) {
          uint32_t eax = 0xA5A50000 | (ah << 8) | al;
          HostOut host = c.host(eax, in | CPU_FLAG_ALWAYS_ONE);
          exec(eax, 0, 0, in);
          std::string where = std::string(c.name) + " AX " + std::to_string(eax & 0xFFFF) + " in " + std::to_string(in);
          ASSERT_EQ(cpu.gpr[CPU_REG_EAX], host.eax) << where;
          ASSERT_EQ(flags() & c.defined, host.flags & c.defined) << where;
          // Rule: OF = 0; SF, ZF and PF from the new AL.
          ASSERT_EQ(flags() & c.rule, szp(cpu.gpr[CPU_REG_EAX], 8) & c.rule) << where;
        }
      }
    }
  }
}

TEST_F(MulDiv, AamAndAadMatchTheHostAndClearCarryAndOverflow) {
  struct Case {
    const char* name;
    uint8_t opcode;
    uint8_t base;
    HostOut (*host)(uint32_t, uint32_t);
  };
  // AAM with base 0 is a divide error and is tested with the other faults. AAD with base 0 is
  // valid: it multiplies AH by 0, keeping AL and clearing AH. AAM 1 moves all of AL into AH and
  // leaves AL at 0.
  const Case cases[] = {
      {"AAM 10", 0xD4, 10, host_aam<10>}, {"AAM 16", 0xD4, 16, host_aam<16>},
      {"AAM 7", 0xD4, 7, host_aam<7>},    {"AAM 1", 0xD4, 1, host_aam<1>},
      {"AAM 255", 0xD4, 255, host_aam<255>}, {"AAD 10", 0xD5, 10, host_aad<10>},
      {"AAD 16", 0xD5, 16, host_aad<16>}, {"AAD 0", 0xD5, 0, host_aad<0>},
      {"AAD 255", 0xD5, 255, host_aad<255>},
  };
  for (const Case& c : cases) {
    place({c.opcode, c.base});
    // AAD multiplies AH by the base and keeps the low byte of the sum: AH = 0xFF, AL = 0 and base
    // 16 give 0xFF0, so AL becomes 0xF0. AAM overwrites AH, so its starting value must not matter.
    for (uint32_t ah : {0x00u, 0x03u, 0x80u, 0xFFu}) {
      for (uint32_t al = 0; al < 256; ++al) {
        uint32_t eax = 0xA5A50000 | (ah << 8) | al;
        // Starting with the arithmetic flags set makes the clearing of CF, OF and AF visible.
        // Those three are undefined on the host and are left out of the comparison with it.
        HostOut host = c.host(eax, ARITHMETIC | CPU_FLAG_ALWAYS_ONE);
        exec(eax, 0, 0, ARITHMETIC);
        std::string where = std::string(c.name) + " AX " + std::to_string(eax & 0xFFFF);
        ASSERT_EQ(cpu.gpr[CPU_REG_EAX], host.eax) << where;
        ASSERT_EQ(flags() & (SF | ZF | PF), host.flags & (SF | ZF | PF)) << where;
        // CF = OF = 0 always; AF = 0 by rule.
        ASSERT_EQ(flags() & (CF | OF | AF), 0u) << where;
        ASSERT_EQ(cpu.eip, CODE + 2) << where;
      }
    }
  }
}

}  // namespace
}  // namespace muldiv_test
