// The i486 opcodes: present only after a reset with the 486 type, XADD and
// CMPXCHG against the host (both outcomes, register and memory forms),
// XADD with one register as both operands, BSWAP, INVD/WBINVD.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace i486_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DATA = 0x2000;
constexpr uint32_t TYPE_386 = 0;
constexpr uint32_t TYPE_486 = 1;

class I486 : public OracleMachine {
 public:
  void SetUp() override {
    OracleMachine::SetUp();
    cpu_interp_reset(TYPE_486);
  }
};

TEST_F(I486, SlotsExistOnlyWithThe486Type) {
  const Bytes cases[] = {
      {0x0F, 0x08}, {0x0F, 0x09}, {0x0F, 0xB0, 0xC3}, {0x0F, 0xB1, 0xC3},
      {0x0F, 0xC0, 0xC3}, {0x0F, 0xC1, 0xC3}, {0x0F, 0xC8}, {0x0F, 0xCF},
  };
  // The second 386 round proves that a reset also takes the opcodes away again after the 486 type
  // had them.
  for (uint32_t type : {TYPE_386, TYPE_486, TYPE_386}) {
    cpu_interp_reset(type);
    for (const Bytes& code : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " op " << std::hex << int(code[1]));
      deliveries.clear();
      // The arguments after the code load EAX, EBX, ECX and the flags, in that order. EAX = 1 and
      // EBX = 2 are checked below to show that a rejected opcode changed neither.
      exec(code, 1, 2, 3, 0);
      if (type == TYPE_486) {
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(cpu.eip, CODE + code.size());
      } else {
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].vector, 6u);
        EXPECT_EQ(deliveries[0].eip, CODE);
        EXPECT_EQ(reg(CPU_REG_EAX), 1u);
        EXPECT_EQ(reg(CPU_REG_EBX), 2u);
      }
    }
  }
}

TEST_F(I486, XaddMatchesTheHostAdd) {
  // XADD EBX, EAX / BL, AL / BX, AX and XADD [ECX], EAX.
  for (unsigned bits : {8u, 16u, 32u}) {
    for (uint32_t a : operands_of(bits, {0x7F}, 1, 3)) {
      for (uint32_t b : operands_of(bits, {0x80}, 2, 3)) {
        // Bits outside the operand carry a pattern, a different one for each place. Byte operands
        // 0xFF and 0x01 must leave EBX at 0x55550000; a carry that leaked into bit 8 would give
        // 0x55550100. With 32 bits ~mask is 0 and the patterns vanish.
        uint32_t mask = mask_of(bits);
        HostResult h = bits == 8 ? host_add8(a, b, 0) : bits == 16 ? host_add16(a, b, 0) : host_add32(a, b, 0);
        // ModRM 0xC3 names EAX as the source and EBX as the destination; 0x01 keeps EAX and
        // addresses [ECX]. Opcode 0xC0 is the byte form, and 0x66 turns the dword form 0xC1 into
        // the word form.
        Bytes reg_form = {0x0F, static_cast<uint8_t>(bits == 8 ? 0xC0 : 0xC1), 0xC3};
        Bytes mem_form = {0x0F, static_cast<uint8_t>(bits == 8 ? 0xC0 : 0xC1), 0x01};
        if (bits == 16) {
          reg_form.insert(reg_form.begin(), 0x66);
          mem_form.insert(mem_form.begin(), 0x66);
        }
        SCOPED_TRACE(testing::Message() << "bits " << bits << " a " << a << " b " << b);
        // This run starts with the arithmetic flags set and the memory run with them clear. A flag
        // that XADD failed to write would thus differ from the host's in one of the two.
        exec(reg_form, ((0xAAAA0000 & ~mask) | b), ((0x55550000 & ~mask) | a), 0, ARITHMETIC);
        EXPECT_EQ(reg(CPU_REG_EBX), (0x55550000 & ~mask) | h.value);
        EXPECT_EQ(reg(CPU_REG_EAX), (0xAAAA0000 & ~mask) | a);
        EXPECT_EQ(flags(), h.flags & ARITHMETIC);
        EXPECT_EQ(cpu.eip, CODE + reg_form.size());

        poke32(DATA, ((0x66660000 & ~mask) | a));
        exec(mem_form, ((0xAAAA0000 & ~mask) | b), 0, DATA, 0);
        EXPECT_EQ(peek32(DATA), (0x66660000 & ~mask) | h.value);
        EXPECT_EQ(reg(CPU_REG_EAX), (0xAAAA0000 & ~mask) | a);
        EXPECT_EQ(flags(), h.flags & ARITHMETIC);
        EXPECT_EQ(cpu.eip, CODE + mem_form.size());
      }
    }
  }
}

TEST_F(I486, XaddWithOneRegisterLeavesTheSum) {
  // Both results go to AL, and the sum has to be the one that stays: 0x80 + 0x80 = 0x100 leaves
  // 0x00 with carry, signed overflow and zero. If the old value were stored last, AL would still
  // be 0x80.
  exec({0x0F, 0xC0, 0xC0}, 0x12345680, 0, 0, 0);  // XADD AL, AL
  EXPECT_EQ(reg(CPU_REG_EAX), 0x12345600u);
  EXPECT_EQ(flags() & (CF | OF | ZF), CF | OF | ZF);
  exec({0x0F, 0xC1, 0xDB}, 0, 21, 0, 0);  // XADD EBX, EBX
  EXPECT_EQ(reg(CPU_REG_EBX), 42u);
  exec({0x0F, 0xC0, 0xE4}, 0x0300, 0, 0, 0);  // XADD AH, AH
  EXPECT_EQ(reg(CPU_REG_EAX), 0x0600u);
}

TEST_F(I486, CmpxchgBothOutcomes) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t eax, ebx, ecx, memory;
    uint32_t eax_after, ebx_after, memory_after;
  };
  // The word case matches although the upper halves differ: only AX and BX, both 0x2222, are
  // compared, and only BX is replaced, giving 0x33334444.
  const Case cases[] = {
      // CMPXCHG EBX, ECX: equal -> EBX := ECX; different -> EAX := EBX.
      {"reg equal", {0x0F, 0xB1, 0xCB}, 7, 7, 9, 0, 7, 9, 0},
      {"reg differ", {0x0F, 0xB1, 0xCB}, 7, 8, 9, 0, 8, 8, 0},
      // CMPXCHG BL, CL with AL = 1, BL = 2.
      {"byte differ", {0x0F, 0xB0, 0xCB}, 0xFF01, 0xFF02, 0x33, 0, 0xFF02, 0xFF02, 0},
      {"word equal", {0x66, 0x0F, 0xB1, 0xCB}, 0x11112222, 0x33332222, 0x4444, 0, 0x11112222, 0x33334444, 0},
      // CMPXCHG [EBX], ECX.
      {"mem equal", {0x0F, 0xB1, 0x0B}, 0x1234, DATA, 0x5678, 0x1234, 0x1234, DATA, 0x5678},
      {"mem differ", {0x0F, 0xB1, 0x0B}, 0x1234, DATA, 0x5678, 0x4321, 0x4321, DATA, 0x4321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poke32(DATA, c.memory);
    exec(c.code, c.eax, c.ebx, c.ecx, 0);
    EXPECT_EQ(reg(CPU_REG_EAX), c.eax_after);
    EXPECT_EQ(reg(CPU_REG_EBX), c.ebx_after);
    EXPECT_EQ(peek32(DATA), c.memory_after);
    EXPECT_EQ(cpu.eip, CODE + c.code.size());
  }
}

TEST_F(I486, CmpxchgFlagsAreThoseOfCompare) {
  for (unsigned bits : {8u, 32u}) {
    for (uint32_t a : operands_of(bits, {}, 4, 3)) {
      for (uint32_t d : operands_of(bits, {}, 5, 3)) {
        // The accumulator is the left operand of the compare: a = 1 and d = 2 must set CF, which
        // the reverse order would leave clear.
        HostResult h = bits == 8 ? host_cmp8(a, d, 0) : host_cmp32(a, d, 0);
        SCOPED_TRACE(testing::Message() << "bits " << bits << " a " << a << " d " << d);
        exec({0x0F, static_cast<uint8_t>(bits == 8 ? 0xB0 : 0xB1), 0xCB}, a, d, 0, 0);
        EXPECT_EQ(flags(), h.flags & ARITHMETIC);
      }
    }
  }
}

TEST_F(I486, BswapAndCacheControl) {
  exec({0x0F, 0xC8}, 0x11223344, 0, 0, 0);
  EXPECT_EQ(reg(CPU_REG_EAX), 0x44332211u);
  exec({0x0F, 0xCB}, 0, 0x11223344, 0, 0);
  EXPECT_EQ(reg(CPU_REG_EBX), 0x44332211u);
  exec({0x66, 0x0F, 0xC8}, 0x11223344, 0, 0, 0);
  EXPECT_EQ(reg(CPU_REG_EAX), 0x11223344u);
  EXPECT_EQ(cpu.eip, CODE + 3);
  // exec runs the INVD and run_instructions the WBINVD behind it, hence EIP at CODE + 4. CF goes
  // in set and must come out set.
  exec({0x0F, 0x08, 0x0F, 0x09}, 5, 6, 7, CF);
  run_instructions(1);
  EXPECT_EQ(cpu.eip, CODE + 4);
  EXPECT_EQ(reg(CPU_REG_EAX), 5u);
  EXPECT_EQ(flags(), CF);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(I486, InvlpgAdvancesByItsLengthOnEveryTypeAndRejectsRegisters) {
  struct Case {
    Bytes code;
    uint32_t length;  // 0: #UD
  };
  const Case cases[] = {
      {{0x0F, 0x01, 0x38}, 3},                          // INVLPG [EAX]
      {{0x0F, 0x01, 0x3D, 0x00, 0x30, 0x00, 0x00}, 7},  // INVLPG [disp32]
      {{0x0F, 0x01, 0x7B, 0x10}, 4},                    // INVLPG [EBX+disp8]
      {{0x0F, 0x01, 0xF8}, 0},                          // register form
  };
  // Unlike the opcodes above, INVLPG is accepted under the 386 type too. Its register form, ModRM
  // 0xF8, has no address and is #UD under both.
  for (uint32_t type : {TYPE_386, TYPE_486}) {
    cpu_interp_reset(type);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " length " << c.length);
      deliveries.clear();
      exec(c.code, DATA, DATA, 0, ZF);
      if (c.length == 0) {
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].vector, 6u);
        EXPECT_EQ(deliveries[0].eip, CODE);
      } else {
        EXPECT_TRUE(deliveries.empty());
        EXPECT_EQ(cpu.eip, CODE + c.length);
        EXPECT_EQ(flags(), ZF);
      }
    }
  }
}

}  // namespace
}  // namespace i486_test
