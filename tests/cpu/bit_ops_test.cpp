// The 0F A0-BF row: bit tests, double shifts and bit scans against the host
// processor, the fixed rules for their undefined flags, bit strings in
// memory, MOVZX/MOVSX, the far-pointer and FS/GS stack forms, and the
// reserved encodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace bit_ops_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs single instructions on the guest and compares registers, memory, flags and EIP with the
// same instruction on the processor running the test, or with written-out results where
// addressing, faults or undefined host behaviour are the point. Each host helper does its work in
// inline asm and hands back plain values. On the guest side exec takes the code, then EAX, EBX,
// ECX and the incoming flags; the real-mode tests instead place code, switch mode, set registers
// and step by hand. Flags the architecture leaves undefined are held to a fixed rule, not to the
// host.
constexpr uint32_t DATA = 0x2000;

// --- The host side ---------------------------------------------------------------

template <unsigned Bits>
HostResult host_bit(uint8_t op, uint32_t value, uint32_t bit, uint32_t flags_in) {
  // Loading the flags, running the instruction and saving the flags sit in one asm statement, so
  // no compiler-placed code can change them in between. Register constraints keep the pushes from
  // shifting a stack-relative operand.
  uint32_t flags;
  uint32_t v = value;
  // op: 0 BT, 1 BTS, 2 BTR, 3 BTC; always on the 32-bit register, the bit
  // masked to the width first.
  bit &= Bits - 1;
  switch (op) {
    case 0: asm("pushl %[in]\n\tpopfl\n\tbtl %[b], %[v]\n\tpushfl\n\tpopl %[f]" : [f] "=&r"(flags), [v] "+r"(v) : [b] "r"(bit), [in] "r"(flags_in) : "cc"); break;
    case 1: asm("pushl %[in]\n\tpopfl\n\tbtsl %[b], %[v]\n\tpushfl\n\tpopl %[f]" : [f] "=&r"(flags), [v] "+r"(v) : [b] "r"(bit), [in] "r"(flags_in) : "cc"); break;
    case 2: asm("pushl %[in]\n\tpopfl\n\tbtrl %[b], %[v]\n\tpushfl\n\tpopl %[f]" : [f] "=&r"(flags), [v] "+r"(v) : [b] "r"(bit), [in] "r"(flags_in) : "cc"); break;
    default: asm("pushl %[in]\n\tpopfl\n\tbtcl %[b], %[v]\n\tpushfl\n\tpopl %[f]" : [f] "=&r"(flags), [v] "+r"(v) : [b] "r"(bit), [in] "r"(flags_in) : "cc"); break;
  }
  // With the bit number already below Bits, the 32-bit instruction gives the right CF and low word
  // for width 16 too. The mask drops the upper half, which the caller rebuilds from its own
  // operand. Bit 19 at width 16 has become bit 3.
  return {v & mask_of(Bits), flags};
}

// Shifts dest by count, filling the vacated end from source, with the count in CL. At width 16 a
// count above 16 is undefined on the host, so callers must not ask for one.
template <unsigned Bits>
HostResult host_double_shift(bool left, uint32_t dest, uint32_t source, uint32_t count, uint32_t flags_in) {
  uint32_t flags;
  if constexpr (Bits == 32) {
    if (left)
      asm("pushl %[in]\n\tpopfl\n\tshldl %%cl, %[s], %[d]\n\tpushfl\n\tpopl %[f]"
          : [f] "=&r"(flags), [d] "+r"(dest) : [s] "r"(source), "c"(count), [in] "r"(flags_in) : "cc");
    else
      asm("pushl %[in]\n\tpopfl\n\tshrdl %%cl, %[s], %[d]\n\tpushfl\n\tpopl %[f]"
          : [f] "=&r"(flags), [d] "+r"(dest) : [s] "r"(source), "c"(count), [in] "r"(flags_in) : "cc");
    return {dest, flags};
  } else {
    // Fill bits enter at the operand's edge, so the word form needs real 16-bit operands; a 32-bit
    // shift would bring them in at the wrong place.
    uint16_t d = static_cast<uint16_t>(dest), s = static_cast<uint16_t>(source);
    if (left)
      asm("pushl %[in]\n\tpopfl\n\tshldw %%cl, %[s], %[d]\n\tpushfl\n\tpopl %[f]"
          : [f] "=&r"(flags), [d] "+r"(d) : [s] "r"(s), "c"(count), [in] "r"(flags_in) : "cc");
    else
      asm("pushl %[in]\n\tpopfl\n\tshrdw %%cl, %[s], %[d]\n\tpushfl\n\tpopl %[f]"
          : [f] "=&r"(flags), [d] "+r"(d) : [s] "r"(s), "c"(count), [in] "r"(flags_in) : "cc");
    return {d, flags};
  }
}

// Gives the index of the highest set bit if reverse is true, else of the lowest. The source must
// not be 0, for which the host defines no index. All 32 bits are scanned, so a word operand must
// come with its upper half clear.
uint32_t host_scan(bool reverse, uint32_t source) {
  uint32_t index = 0;
  if (reverse) asm("bsrl %1, %0" : "=r"(index) : "r"(source) : "cc");
  else asm("bsfl %1, %0" : "=r"(index) : "r"(source) : "cc");
  return index;
}

// --- The guest side ---------------------------------------------------------------

using BitOps = OracleMachine;

// The last two patterns are complements over the six arithmetic flags, so each flag enters both
// set and clear at least once.
constexpr uint32_t FLAGS_IN[] = {0, ARITHMETIC, CF | ZF | OF, SF | PF | AF};

// Op rm=EBX, bit offset in EAX.
TEST_F(BitOps, RegisterBitTestsMatchTheHostAndKeepTheOtherFlags) {
  // The index into this list doubles as host_bit's op number, so the order must stay BT, BTS, BTR,
  // BTC.
  const uint8_t opcodes[] = {0xA3, 0xAB, 0xB3, 0xBB};
  for (int op = 0; op < 4; ++op) {
    for (bool wide : {false, true}) {
      for (uint32_t value : operands_of(32, {0x5555AAAA}, 7, 3)) {
        // A register operand takes the offset modulo its width: 16 and 19 mean bits 0 and 3 of a
        // word, and 0xFFFFFFFF means bit 15 or 31.
        for (uint32_t bit : {0u, 3u, 15u, 16u, 19u, 31u, 0xFFFFFFFFu}) {
          for (uint32_t fin : FLAGS_IN) {
            Bytes code = {0x0F, opcodes[op], 0xC3, 0x90};
            if (!wide) code.insert(code.begin(), 0x66);
            exec(code, bit, value, 0, fin);
            HostResult h = wide ? host_bit<32>(static_cast<uint8_t>(op), value, bit, fin)
                                : host_bit<16>(static_cast<uint8_t>(op), value, bit, fin);
            // The word form must leave the upper half of EBX as it was.
            uint32_t expect_value = wide ? h.value : (value & 0xFFFF0000) | h.value;
            SCOPED_TRACE(testing::Message() << op << " wide " << wide << " v " << value << " bit " << bit);
            EXPECT_EQ(reg(CPU_REG_EBX), expect_value);
            EXPECT_EQ(flags() & CF, h.flags & CF);
            EXPECT_EQ(flags() & ~CF, fin & ~CF);  // the fixed rule
            // Only the trailing NOP is left, which shows that the instruction's length was counted
            // correctly, prefix included.
            EXPECT_EQ(cpu.eip, CODE + code.size() - 1);
          }
        }
      }
    }
  }
}

TEST_F(BitOps, MemoryBitStrings) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t eax, ebx, ecx;
    uint32_t address;   // the word or dword that changes
    uint32_t before, after;
    uint32_t cf;
  };
  // A register offset is signed and selects the unit as well as the bit: the dword at base + 4 *
  // (offset >> 5), or the word at base + 2 * (offset >> 4). An immediate offset is only reduced
  // modulo the width, so 35 stays in the dword at [EBX]. Where a word is addressed, the dword
  // compared also covers its neighbour, which must survive.
  const Case cases[] = {
      // BTS dword [EBX], ECX with ECX = 100: bit 4 of [EBX+12].
      {"bts +100", {0x0F, 0xAB, 0x0B}, 0, DATA, 100, DATA + 12, 0x0, 0x10, 0},
      // BTR dword [EBX], ECX with ECX = -1: bit 31 of [EBX-4].
      {"btr -1", {0x0F, 0xB3, 0x0B}, 0, DATA, 0xFFFFFFFF, DATA - 4, 0x80000001, 0x1, 1},
      // 66 BTC word [EBX], AX with AX = 16: the next word, bit 0.
      {"btc w16", {0x66, 0x0F, 0xBB, 0x03}, 16, DATA, 0, DATA + 2, 0x12340001, 0x12340000, 1},
      // 66 BT word [EBX], AX with AX = -1 (upper half ignored): bit 15 of [EBX-2].
      {"bt w-1", {0x66, 0x0F, 0xA3, 0x03}, 0x1234FFFF, DATA, 0, DATA - 4, 0x80000000, 0x80000000, 1},
      // Group 8 BTR dword [EBX], 35: bit 3 of [EBX] itself.
      {"grp8 btr 35", {0x0F, 0xBA, 0x33, 35}, 0, DATA, 0, DATA, 0xF, 0x7, 1},
      // Group 8 BTS dword [EBX+4], 1.
      {"grp8 bts disp", {0x0F, 0xBA, 0x6B, 0x04, 1}, 0, DATA, 0, DATA + 4, 0x0, 0x2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poke32(c.address, c.before);
    // CF enters clear, so a 1 afterwards can only come from the selected bit.
    exec(c.code, c.eax, c.ebx, c.ecx, 0);
    EXPECT_EQ(peek32(c.address), c.after);
    EXPECT_EQ(flags() & CF, c.cf);
    EXPECT_EQ(cpu.eip, CODE + c.code.size());
    EXPECT_TRUE(deliveries.empty());
  }
}

TEST_F(BitOps, SixteenBitAddressingWrapsTheWordOffset) {
  // Real mode, BT [BX], AX with AX = -1 and BX = 0: the word at offset 0xFFFE.
  poke(CODE, {0x0F, 0xA3, 0x07});
  // The set bit is bit 7 of the byte at 0xFFFF, which is bit 15 of the word at 0xFFFE. An offset
  // not cut to 16 bits would point to 0xFFFFFFFE instead.
  poke32(0xFFFC, 0x80000000);
  real_mode(0, CODE);
  cpu.gpr[CPU_REG_EAX] = 0xFFFF;
  cpu.gpr[CPU_REG_EBX] = 0;
  cpu_set_eflags(CPU_FLAG_ALWAYS_ONE);
  run_instructions(1);
  EXPECT_EQ(flags() & CF, CF);
  EXPECT_EQ(cpu.eip, CODE + 3);
}

TEST_F(BitOps, DoubleShiftsMatchTheHostForEveryCount) {
  // SHLD/SHRD EBX, EAX, CL and the imm8 forms.
  for (bool left : {true, false}) {
    for (bool wide : {false, true}) {
      unsigned bits = wide ? 32 : 16;
      for (uint32_t count = 0; count < 32; ++count) {
        if (!wide && count > 16) continue;  // undefined on the i386: own rule below
        for (uint32_t dest : operands_of(bits, {0x5678}, count, 2)) {
          for (uint32_t source : {0u, 1u, 0x8001u, 0xFFFFFFFFu, 0x12345678u}) {
            for (uint32_t fin : FLAGS_IN) {
              for (bool imm : {false, true}) {
                // ModRM 0xC3 makes EBX the destination and EAX the source in both forms.
                Bytes code = imm ? Bytes{0x0F, static_cast<uint8_t>(left ? 0xA4 : 0xAC), 0xC3,
                                         static_cast<uint8_t>(count)}
                                 : Bytes{0x0F, static_cast<uint8_t>(left ? 0xA5 : 0xAD), 0xC3};
                if (!wide) code.insert(code.begin(), 0x66);
                // ECX is chosen to expose a wrong count. The immediate form gets 0xFF there, which
                // it must ignore; the CL form gets bit 5 set as well, which must be masked off, so
                // 0x23 shifts by 3.
                exec(code, source, dest, imm ? 0xFF : count | 0x20, fin);
                HostResult h = wide ? host_double_shift<32>(left, dest, source, count, fin)
                                    : host_double_shift<16>(left, dest, source & 0xFFFF, count, fin);
                SCOPED_TRACE(testing::Message() << "left " << left << " bits " << bits << " count " << count
                                                << " dest " << dest << " src " << source << " imm " << imm);
                EXPECT_EQ(reg(CPU_REG_EBX) & mask_of(bits), h.value);
                EXPECT_EQ(reg(CPU_REG_EAX), source);
                EXPECT_EQ(cpu.eip, CODE + code.size());
                // Count 0 changes no flags, so all of them are compared. Otherwise AF is
                // undefined, and OF is defined only for a count of 1.
                uint32_t defined = count == 0 ? ARITHMETIC : CF | SF | ZF | PF | (count == 1 ? OF : 0);
                EXPECT_EQ(flags() & defined, h.flags & defined);
                if (count != 0) {
                  // The fixed rule: AF = 0, OF = the sign changed.
                  EXPECT_EQ(flags() & AF, 0u);
                  // Shifting the word 0x5678 left by 1 with source 0 gives 0xACF0; the XOR is
                  // 0xFA88, whose bit 15 is set, so OF must be 1.
                  uint32_t sign_changed = ((h.value ^ dest) >> (bits - 1)) & 1;
                  EXPECT_EQ((flags() & OF) != 0, sign_changed != 0);
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(BitOps, WordDoubleShiftsAbove16ChainTheDestination) {
  struct Case {
    bool left;
    uint32_t count, dest, source, result, cf;
  };
  // dest:src:dest = 0x1234:ABCD:1234 shifted as one chain.
  const Case cases[] = {
      {true, 20, 0x1234, 0xABCD, 0xBCD1, 0},  // bits out: ...0x1234A, last = bit 0 of 0xA
      {false, 20, 0x1234, 0xABCD, 0x4ABC, 1},  // 0x1234ABCD1234 >> 20, CF = bit 19
      {true, 17, 0x8000, 0x0000, 0x0001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "left " << c.left << " count " << c.count);
    Bytes code = {0x66, 0x0F, static_cast<uint8_t>(c.left ? 0xA5 : 0xAD), 0xC3};
    exec(code, c.source, c.dest, c.count, 0);
    EXPECT_EQ(reg(CPU_REG_EBX) & 0xFFFF, c.result);
    EXPECT_EQ(flags() & CF, c.cf);
  }
}

TEST_F(BitOps, DoubleShiftMemoryFormWritesBackEvenForCountZero) {
  // SHRD dword [EBX], EAX, 0 and SHRD word [EBX], AX, 4.
  poke32(DATA, 0x11115678);
  // With count 0 the operand and both incoming flags must come out unchanged, and EIP must still
  // pass the immediate byte.
  exec({0x0F, 0xAC, 0x03, 0x00}, 1, DATA, 0, CF | ZF);
  EXPECT_EQ(peek32(DATA), 0x11115678u);
  EXPECT_EQ(flags(), CF | ZF);
  EXPECT_EQ(cpu.eip, CODE + 4);
  // 0x5678 >> 4 is 0x0567, and the low four bits of AX, 0001, fill the top to give 0x1567. The
  // last bit out is bit 3 of 0x5678, a 1. The word 0x1111 above is not part of the operand.
  exec({0x66, 0x0F, 0xAC, 0x03, 0x04}, 1, DATA, 0, 0);
  EXPECT_EQ(peek32(DATA), 0x11111567u);
  EXPECT_EQ(flags() & CF, CF);
  EXPECT_EQ(cpu.eip, CODE + 5);
}

TEST_F(BitOps, BitScansMatchTheHostWithTheFixedFlagRule) {
  for (bool reverse : {false, true}) {
    for (bool wide : {false, true}) {
      unsigned bits = wide ? 32 : 16;
      for (uint32_t source : operands_of(bits, {0x8001, 0x00F0}, 3, 4)) {
        Bytes code = {0x0F, static_cast<uint8_t>(reverse ? 0xBD : 0xBC), 0xC3};  // EAX, EBX
        if (!wide) code.insert(code.begin(), 0x66);
        // All arithmetic flags enter set, so those the rule wants clear must really be cleared;
        // EAX holds a pattern that shows an unwanted write.
        exec(code, 0xDEADBEEF, source, 0, ARITHMETIC);
        SCOPED_TRACE(testing::Message() << "reverse " << reverse << " bits " << bits << " src " << source);
        // ZF, SF and PF describe the source as if it were a result, while CF, OF and AF are 0. For
        // the word 0x8001 this gives SF alone, as the low byte 0x01 has odd parity; a source of 0
        // gives ZF and PF.
        uint32_t expect_flags = (source == 0 ? ZF : 0) | ((source >> (bits - 1)) & 1 ? SF : 0) |
                                (__builtin_parity(source & 0xFF) ? 0 : PF);
        EXPECT_EQ(flags(), expect_flags);
        if (source == 0) {
          EXPECT_EQ(reg(CPU_REG_EAX), 0xDEADBEEFu);
        } else {
          uint32_t index = host_scan(reverse, source);
          // A word scan writes only AX: BSR of 0x8001 finds bit 15 and leaves 0xDEAD000F.
          EXPECT_EQ(reg(CPU_REG_EAX), wide ? index : (0xDEAD0000 | index));
        }
        EXPECT_EQ(cpu.eip, CODE + code.size());
      }
    }
  }
}

TEST_F(BitOps, MoveWithExtension) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t ebx;
    uint32_t eax;  // EAX after, from 0xCCCCCCCC
  };
  // Sources carry set bits outside the part being read, such as bit 16 in 0x18000, so reading too
  // much shows. The word-sized destinations must keep 0xCCCC in the upper half.
  const Case cases[] = {
      {"movzx eax, bl", {0x0F, 0xB6, 0xC3}, 0x1280, 0x00000080},
      {"movsx eax, bl", {0x0F, 0xBE, 0xC3}, 0x1280, 0xFFFFFF80},
      {"movzx eax, bh", {0x0F, 0xB6, 0xC7}, 0x8012, 0x00000080},
      {"movzx eax, bx", {0x0F, 0xB7, 0xC3}, 0x18000, 0x00008000},
      {"movsx eax, bx", {0x0F, 0xBF, 0xC3}, 0x18000, 0xFFFF8000},
      {"movsx ax, bl", {0x66, 0x0F, 0xBE, 0xC3}, 0xFF, 0xCCCCFFFF},
      {"movzx ax, bl", {0x66, 0x0F, 0xB6, 0xC3}, 0xFF, 0xCCCC00FF},
      {"movsx ax, bx", {0x66, 0x0F, 0xBF, 0xC3}, 0x18765, 0xCCCC8765},
      {"movsx eax, byte [ebx]", {0x0F, 0xBE, 0x03}, DATA, 0xFFFFFFFE},
      {"movzx eax, word [ebx+1]", {0x0F, 0xB7, 0x43, 0x01}, DATA, 0x0000FFFF},
  };
  // In memory this is FE FF FF 00: the byte at +0 is negative, and the word at +1 is 0xFFFF,
  // unlike the words at +0 and +2.
  poke32(DATA, 0x00FFFFFE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.code, 0xCCCCCCCC, c.ebx, 0, ARITHMETIC);
    EXPECT_EQ(reg(CPU_REG_EAX), c.eax);
    EXPECT_EQ(flags(), ARITHMETIC);
    EXPECT_EQ(cpu.eip, CODE + c.code.size());
  }
}

TEST_F(BitOps, FarPointerLoadsAndFsGsStackForms) {
  // Real mode: LFS EAX, [BX] (66), LGS AX, [BX+6], LSS SP, [BX+10].
  poke(DATA, {0x78, 0x56, 0x34, 0x12, 0x00, 0x30, 0xCD, 0xAB, 0x00, 0x40, 0x00, 0x01, 0x00, 0x50});
  poke(CODE, {0x66, 0x0F, 0xB4, 0x07, 0x0F, 0xB5, 0x47, 0x06, 0x0F, 0xB2, 0x67, 0x0A,
              // PUSH FS (66: four bytes), POP GS with 66.
              0x66, 0x0F, 0xA0, 0x66, 0x0F, 0xA9});
  real_mode(0, CODE);
  cpu.gpr[CPU_REG_EBX] = DATA;
  cpu.gpr[CPU_REG_EAX] = 0;
  run_instructions(2);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_FS], 0x3000u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_FS], 0x30000u);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_GS], 0x4000u);
  // The upper half comes from LFS with its 32-bit offset, the lower from LGS, which writes only
  // AX.
  EXPECT_EQ(reg(CPU_REG_EAX), 0x1234ABCDu);
  run_instructions(1);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], 0x5000u);
  EXPECT_EQ(reg(CPU_REG_ESP) & 0xFFFF, 0x0100u);
  EXPECT_EQ(cpu.eip, CODE + 12);
  // The pop must take back as many bytes as the push stored, or SP would not return to 0x0100. GS
  // changing from 0x4000 to 0x3000 proves that the value of FS travelled through the new stack.
  run_instructions(2);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_GS], 0x3000u);
  EXPECT_EQ(reg(CPU_REG_ESP) & 0xFFFF, 0x0100u);
  EXPECT_EQ(cpu.eip, CODE + 18);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(BitOps, ReservedEncodingsRaiseInvalidOpcode) {
  const Bytes cases[] = {
      {0x0F, 0xB2, 0xC0},        // LSS register form
      {0x0F, 0xB4, 0xC0},        // LFS register form
      {0x0F, 0xB5, 0xC0},        // LGS register form
      {0x0F, 0xBA, 0xC0, 1},     // group 8 /0
      {0x0F, 0xBA, 0x1B, 1},     // group 8 /3, memory
  };
  for (const Bytes& code : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(code[1]) << " " << int(code[2]));
    // Drops what the previous encoding raised, so each one must cause its own delivery.
    deliveries.clear();
    // Bit 1 of 0x55 and of EAX's 0x1111 is clear, so setting or flipping it by mistake would show
    // in the checks below.
    poke32(DATA, 0x55);
    exec(code, 0x1111, DATA, 0, 0);
    ASSERT_FALSE(deliveries.empty());
    // Vector 6 is the invalid-opcode fault; being a fault, it reports the address of the
    // instruction itself, not the next one.
    EXPECT_EQ(deliveries[0].vector, 6u);
    EXPECT_EQ(deliveries[0].eip, CODE);
    EXPECT_EQ(peek32(DATA), 0x55u);
    EXPECT_EQ(reg(CPU_REG_EAX), 0x1111u);
  }
}

}  // namespace
}  // namespace bit_ops_test
