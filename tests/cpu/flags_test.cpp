// The flags: EFLAGS composed and split, the lazy flag helpers against the
// host processor, and the flag instructions.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace flags_test {
namespace {

// Checks the flags at three levels: the whole EFLAGS value written and read back, the helpers that
// record an operation's operands and result, and the flag opcodes run as guest code. The helper
// tests apply the same operation on the host processor and compare the flag images over many
// operand pairs. All of them work on the one global CPU state, so a test sets the earlier flags
// itself when the outcome depends on them, and reads the image right after the operation.
TEST(Eflags, SplitAndComposedAgain) {
  struct Case {
    uint32_t in;
    uint32_t out;
  };
  // Bit 1 is always set on the way out: 0x08D5 comes back as 0x08D7. PF, ZF and SF are tried
  // singly and together because no one result has every mix: a zero result is never negative, yet
  // 0xC0 must survive.
  const Case cases[] = {
      {0x00000000, 0x0002},
      {0x00000002, 0x0002},
      {0x00000001, 0x0003},  // CF
      {0x00000004, 0x0006},  // PF alone
      {0x00000010, 0x0012},  // AF
      {0x00000040, 0x0042},  // ZF alone
      {0x00000080, 0x0082},  // SF alone
      {0x000000C0, 0x00C2},  // ZF and SF together
      {0x00000800, 0x0802},  // OF alone
      {0x00000801, 0x0803},  // OF and CF
      {0x00000028, 0x002A},  // bits 3 and 5 come back
      {0x00000F00, 0x0F02},  // OF DF IF TF
      {0x00007000, 0x7002},  // NT, IOPL 3
      {0xFFFFFFFF, 0x7FFF},  // nothing above bit 14
      {0x000008D5, 0x08D7},
      {0x00000ED4, 0x0ED6},
  };
  for (const Case& c : cases) {
    cpu_set_eflags(c.in);
    EXPECT_EQ(cpu_get_eflags(), c.out) << std::hex << c.in;
  }
  // 0x3000 is IOPL 3 and 0x400 is DF.
  cpu_set_eflags(0x3400);
  EXPECT_EQ(cpu.flag_df, 1u);
  EXPECT_EQ(cpu.iopl, 3u);
  // One step per operand size, of 1, 2 and 4 bytes. The steps follow DF, so writing EFLAGS has to
  // update them too, and clearing DF makes them positive again.
  EXPECT_EQ(cpu.string_step[0], -1);
  EXPECT_EQ(cpu.string_step[1], -2);
  EXPECT_EQ(cpu.string_step[2], -4);
  cpu_set_eflags(0);
  EXPECT_EQ(cpu.string_step[2], 4);
}

TEST(Eflags, ArithmeticClearsBitsThreeAndFive) {
  cpu_set_eflags(0x28);
  // Bits 3 and 5 last only until the next arithmetic; a helper that left them would show stale
  // bits in a pushed image.
  cpu_flags_add<8>(1, 1, 2);
  EXPECT_EQ(cpu_get_eflags() & 0x28, 0u);
}

// 0xF and 0x10 lie on either side of the carry out of bit 3, which AF reports.
std::vector<uint32_t> operands(unsigned bits) { return operands_of(bits, {0xF, 0x10}, bits, 24); }

struct BinaryCase {
  const char* name;
  unsigned bits;
  HostBinary host;
  uint32_t (*ours)(uint32_t, uint32_t, uint32_t);  // sets the flags, returns the result
  // The flags the processor defines for this operation; the others are left out of the comparison.
  uint32_t defined;
};

template <unsigned Bits>
uint32_t our_add(uint32_t a, uint32_t b, uint32_t c) {
  // The carry-in enters the result but is not handed to the helper, which must find CF from a, b
  // and r. In 8 bits 0xFF + 0xFF + 1 leaves 0xFF with a carry out, so testing whether r is below a
  // would not do.
  uint32_t r = (a + b + c) & mask_of(Bits);
  cpu_flags_add<Bits>(a, b, r);
  return r;
}
template <unsigned Bits>
uint32_t our_sub(uint32_t a, uint32_t b, uint32_t c) {
  // The same holds for the borrow: in 8 bits 0 - 0xFF - 1 leaves 0, equal to a, and still borrows.
  uint32_t r = (a - b - c) & mask_of(Bits);
  cpu_flags_sub<Bits>(a, b, r);
  return r;
}
template <unsigned Bits>
uint32_t our_and(uint32_t a, uint32_t b, uint32_t) {
  cpu_flags_logic<Bits>(a & b);
  return a & b;
}
template <unsigned Bits>
uint32_t our_xor(uint32_t a, uint32_t b, uint32_t) {
  cpu_flags_logic<Bits>(a ^ b);
  return a ^ b;
}

TEST(FlagHelpers, DefinedFlagsMatchTheHost) {
  // AF is undefined after logic operations, so the host's value for it is no measure.
  const uint32_t no_af = ARITHMETIC & ~CPU_FLAG_AF;
  const BinaryCase cases[] = {
      {"add8", 8, host_add8, [](uint32_t a, uint32_t b, uint32_t) { return our_add<8>(a, b, 0); }, ARITHMETIC},
      {"add16", 16, host_add16, [](uint32_t a, uint32_t b, uint32_t) { return our_add<16>(a, b, 0); }, ARITHMETIC},
      {"add32", 32, host_add32, [](uint32_t a, uint32_t b, uint32_t) { return our_add<32>(a, b, 0); }, ARITHMETIC},
      {"adc8", 8, host_adc8, our_add<8>, ARITHMETIC},
      {"adc32", 32, host_adc32, our_add<32>, ARITHMETIC},
      {"sub8", 8, host_sub8, [](uint32_t a, uint32_t b, uint32_t) { return our_sub<8>(a, b, 0); }, ARITHMETIC},
      {"sub16", 16, host_sub16, [](uint32_t a, uint32_t b, uint32_t) { return our_sub<16>(a, b, 0); }, ARITHMETIC},
      {"sub32", 32, host_sub32, [](uint32_t a, uint32_t b, uint32_t) { return our_sub<32>(a, b, 0); }, ARITHMETIC},
      {"sbb16", 16, host_sbb16, our_sub<16>, ARITHMETIC},
      {"and8", 8, host_and_8, our_and<8>, no_af},
      {"xor32", 32, host_xor_32, our_xor<32>, no_af},
  };
  for (const BinaryCase& c : cases) {
    for (uint32_t a : operands(c.bits)) {
      for (uint32_t b : operands(c.bits)) {
        // The plain add and sub rows pass 0 in place of the carry, so both passes must agree for
        // them; the adc and sbb rows use it.
        for (uint32_t carry : {0u, 1u}) {
          uint32_t host = c.host(a, b, carry).flags & c.defined;
          c.ours(a, b, carry);
          ASSERT_EQ(cpu_flags_image() & c.defined, host)
              << c.name << std::hex << " a " << a << " b " << b << " carry " << carry;
        }
      }
    }
  }
}

TEST(FlagHelpers, LogicLeavesAfClear) {
  // Set beforehand, so that finding it clear is the work of the helper.
  cpu_set_eflags(CPU_FLAG_AF);
  cpu_flags_logic<8>(0x10);
  EXPECT_EQ(cpu_flags_image() & CPU_FLAG_AF, 0u);
}

TEST(FlagHelpers, IncAndDecMatchTheHostAndKeepCarry) {
  struct Case {
    const char* name;
    unsigned bits;
    HostUnary host;
    void (*ours)(uint32_t);
  };
  const Case cases[] = {
      {"inc8", 8, host_inc8, [](uint32_t a) { cpu_flags_inc<8>(a, (a + 1) & 0xFF); }},
      {"inc16", 16, host_inc16, [](uint32_t a) { cpu_flags_inc<16>(a, (a + 1) & 0xFFFF); }},
      {"dec8", 8, host_dec8, [](uint32_t a) { cpu_flags_dec<8>(a, (a - 1) & 0xFF); }},
      {"dec32", 32, host_dec32, [](uint32_t a) { cpu_flags_dec<32>(a, a - 1); }},
  };
  for (const Case& c : cases) {
    for (uint32_t a : operands(c.bits)) {
      for (uint32_t carry : {0u, 1u}) {
        // The carry is bit 0, so this loads CF alone. INC and DEC do not change CF, so the helper
        // has to carry it over from the state it replaces.
        cpu_set_eflags(carry);
        c.ours(a);
        ASSERT_EQ(cpu_flags_image() & ARITHMETIC, c.host(a, carry).flags & ARITHMETIC)
            << c.name << std::hex << " a " << a << " carry " << carry;
      }
    }
  }
}

TEST(FlagHelpers, ConditionsFollowTheFlags) {
  // Per image: the conditions O B E BE S P L LE (the even codes).
  struct Case {
    uint32_t image;
    bool holds[8];
  };
  const Case cases[] = {
      {0x0002, {false, false, false, false, false, false, false, false}},
      {0x0803, {true, true, false, true, false, false, true, true}},
      {0x00C6, {false, false, true, true, true, true, true, true}},
      {0x0882, {true, false, false, false, true, false, false, false}},
  };
  for (const Case& c : cases) {
    cpu_flags_load_image(c.image);
    for (uint32_t cc = 0; cc < 16; ++cc) {
      // Codes come in pairs and the low bit negates: 2 is B and 3 is its opposite, both judged
      // from holds[1]. For image 0x0882, SF and OF are equal, so L is false although S is true.
      bool expected = c.holds[cc >> 1] != static_cast<bool>(cc & 1);
      EXPECT_EQ(cpu_condition(cc), expected) << std::hex << c.image << " cc " << cc;
    }
  }
}

using FlagOps = GuestMachine;

TEST_F(FlagOps, FlagInstructions) {
  struct Case {
    const char* name;
    uint8_t opcode;
    uint32_t eflags_before;
    uint32_t ah_before;
    uint32_t eflags_after;
    uint32_t ah_after;
  };
  // SAHF takes 0xD5 of the 0xFF in AH and keeps OF, giving 0x08D7. LAHF likewise gives 0xD7,
  // without bits 3 and 5, although EFLAGS itself reads 0x08FF.
  const Case cases[] = {
      {"CLC", 0xF8, 0x0803, 0, 0x0802, 0},
      {"STC", 0xF9, 0x0802, 0, 0x0803, 0},
      {"CMC", 0xF5, 0x08C3, 0, 0x08C2, 0},
      {"CLD", 0xFC, 0x0402, 0, 0x0002, 0},
      {"STD", 0xFD, 0x0002, 0, 0x0402, 0},
      {"CLI", 0xFA, 0x0202, 0, 0x0002, 0},
      {"SAHF keeps OF", 0x9E, 0x0802, 0xFF, 0x08D7, 0xFF},
      {"LAHF", 0x9F, 0x08FF, 0, 0x08FF, 0xD7},
  };
  for (const Case& c : cases) {
    poke(0x1000, {c.opcode});
    flat32(0x1000);
    cpu_set_eflags(c.eflags_before);
    cpu.gpr[CPU_REG_EAX] = c.ah_before << 8;
    run_instructions(1);
    EXPECT_EQ(cpu_get_eflags(), c.eflags_after) << c.name;
    // The shift keeps all bits above AL, so a stray change in the high half of EAX also fails.
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX] >> 8, c.ah_after) << c.name;
    EXPECT_EQ(cpu.eip, 0x1001u) << c.name;
  }
}

TEST_F(FlagOps, PushfPushesTheComposedValueByOperandSize) {
  poke(0x1000, {0x9C, 0x66, 0x9C});
  flat32(0x1000);
  cpu_set_eflags(0x0EFF);
  run_instructions(2);
  // Four bytes for the plain PUSHF in 32-bit code and two for the one behind 66.
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], guest::STACK_TOP - 6);
  EXPECT_EQ(peek32(guest::STACK_TOP - 4), 0x0EFFu);
  // The second image lies below the first, so only the low word of this read belongs to it. Bits 3
  // and 5 are pushed as they were set.
  EXPECT_EQ(peek32(guest::STACK_TOP - 6) & 0xFFFF, 0x0EFFu);
}

}  // namespace
}  // namespace flags_test
