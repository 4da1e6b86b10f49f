// Prefixes, the instruction-length limit, invalid opcodes and the page-end
// assembly of instructions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/interp/cpu.h"
#include "machine/scheduler.h"
#include "tests/cpu/support/guest_machine.h"

namespace dispatch_test {
namespace {

// Runs short hand-assembled byte sequences through the interpreter and checks the registers, EIP
// and the recorded deliveries. Each test puts code into guest memory, enters 32-bit flat or real
// mode, sets the operands and runs a counted number of instructions. Dispatch covers prefixes, the
// length limit and invalid opcodes with the code in one piece, while PageEnd, built on it, turns
// paging on and lets instructions end at or run over a page boundary. The deliveries list outlives
// one pass of a loop, so the loops that expect faults clear it for each case. An expected fault is
// compared whole: vector, error code, whether there is one, EIP and CR2.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t ES_BASE = 0x10000;

using Bytes = std::vector<uint8_t>;

class Dispatch : public GuestMachine {
 public:
  // EDI = 0x100 holds 0x11111111 through DS and 0x22222222 through ES; BX
  // (the low half of EBX = 0x10200) addresses 0x33333333.
  void prepare_operands() {
    // Three different values, so the one that arrives in EAX tells which segment and which address
    // form was used.
    poke32(0x100, 0x11111111);
    poke32(ES_BASE + 0x100, 0x22222222);
    poke32(0x200, 0x33333333);
    cpu.gpr[CPU_REG_EDI] = 0x100;
    // The high half is not zero: taken as a 32-bit address EBX would point to 0x10200, and only
    // the 16-bit form [BX] reaches the value at 0x200.
    cpu.gpr[CPU_REG_EBX] = 0x10200;
    // The high half marks a 16-bit load: MOV AX, 0x1234 has to leave 0xAAAA1234.
    cpu.gpr[CPU_REG_EAX] = 0xAAAA0000;
    cpu.seg_base[CPU_SEG_ES] = ES_BASE;
  }

  // The code at CODE, then one instruction.
  void run_one(const Bytes& code, bool real) {
    poke(CODE, code);
    // Real-mode code runs with CS = 0, so EIP equals the linear address and CODE + length holds in
    // both modes.
    if (real) real_mode(0, CODE);
    else flat32(CODE);
    // Comes after the mode is set, so that these registers and the ES base are what the
    // instruction sees.
    prepare_operands();
    run_instructions(1);
  }
};

TEST_F(Dispatch, PrefixesSelectSegmentAndSizes) {
  struct Case {
    const char* name;
    Bytes code;
    bool real;
    uint32_t eax;
    // Bytes EIP moves over in one counted instruction, prefixes included.
    uint32_t length;
  };
  // The same bytes 8B 07 mean [EDI] with 32-bit addressing and [BX] behind 67 in 32-bit code. In
  // the last row the count of one is used up by 66 F0: EIP moves by 2, the MOV has not run and EAX
  // keeps 0xAAAA0000.
  const Case cases[] = {
      {"no prefix", {0x8B, 0x07}, false, 0x11111111, 2},
      {"ES override", {0x26, 0x8B, 0x07}, false, 0x22222222, 3},
      {"last segment prefix wins", {0x26, 0x3E, 0x8B, 0x07}, false, 0x11111111, 4},
      {"66 in 32-bit code", {0x66, 0xB8, 0x34, 0x12}, false, 0xAAAA1234, 4},
      {"two 66 act as one", {0x66, 0x66, 0xB8, 0x34, 0x12}, false, 0xAAAA1234, 5},
      {"66 in 16-bit code", {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678, 6},
      {"67 in 32-bit code takes [BX]", {0x67, 0x8B, 0x07}, false, 0x33333333, 3},
      {"REP before MOV runs it", {0xF3, 0xB8, 0x78, 0x56, 0x34, 0x12}, false, 0x12345678, 6},
      {"REP scan override applies", {0xF3, 0x26, 0x8B, 0x07}, false, 0x22222222, 4},
      {"REPNE before MOV runs it", {0xF2, 0x8B, 0x07}, false, 0x11111111, 3},
      {"66 is spent on LOCK", {0x66, 0xF0, 0xB8, 0x78, 0x56, 0x34, 0x12}, false, 0xAAAA0000, 2},
  };
  for (const Case& c : cases) {
    run_one(c.code, c.real);
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.length) << c.name;
    EXPECT_TRUE(deliveries.empty()) << c.name;
    // Prefix state must be gone once the instruction ends, or it would change the next one. The
    // size bits return to the default of the code, all set in 32-bit code and clear in 16-bit
    // code, and no override stays behind.
    EXPECT_EQ(cpu.prefix_count, 0u) << c.name;
    EXPECT_EQ(cpu_mode & (CPU_MODE_SIZE_BITS | CPU_MODE_SEG_OVERRIDE), c.real ? 0u : CPU_MODE_SIZE_BITS)
        << c.name;
  }
}

// Within one slice, an instruction after a size-prefixed one runs at the
// code's own operand size again: INC of the one size, then of the other;
// a 0F move into AX, then into EAX (or the other way round).
TEST_F(Dispatch, SizePrefixLastsOneInstruction) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t instructions;
    bool real;
    uint32_t eax_before;
    uint32_t eax_after;
  };
  // First row: 0001FFFE goes to 0001FFFF (AX), 00020000 (EAX), 00020001 (AX), 00020002 (EAX). Had
  // the prefix lasted, the second INC would wrap AX alone and give 00010000. In the third row
  // MOVZX AX leaves AAAA0012 and MOVZX EAX then clears the high half; in the last, MOVSX EAX gives
  // FFFF8034 and MOVZX AX replaces only the low half.
  const Case cases[] = {
      {"32-bit code: INC AX, INC EAX", {0x66, 0x40, 0x40, 0x66, 0x40, 0x40}, 4, false, 0x0001FFFE, 0x00020002},
      {"16-bit code: INC EAX, INC AX", {0x66, 0x40, 0x40, 0x66, 0x40, 0x40}, 4, true, 0x0000FFFE, 0x00000002},
      {"32-bit code: MOVZX AX, MOVZX EAX", {0x66, 0x0F, 0xB6, 0xC3, 0x0F, 0xB6, 0xC3}, 2, false, 0xAAAAAAAA,
       0x00000012},
      {"16-bit code: MOVSX EAX, MOVZX AX", {0x66, 0x0F, 0xBF, 0xC1, 0x0F, 0xB6, 0xC3}, 2, true, 0xAAAAAAAA,
       0xFFFF0012},
  };
  for (const Case& c : cases) {
    poke(CODE, c.code);
    if (c.real) real_mode(0, CODE);
    else flat32(CODE);
    cpu.gpr[CPU_REG_EAX] = c.eax_before;
    cpu.gpr[CPU_REG_ECX] = 0x8034;
    cpu.gpr[CPU_REG_EBX] = 0x12;
    run_instructions(c.instructions);
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.code.size()) << c.name;
  }
}

TEST_F(Dispatch, LockIsAnInstructionOfItsOwn) {
  poke(CODE, {0xF0, 0xB8, 0x78, 0x56, 0x34, 0x12});
  flat32(CODE);
  // The count of one covers the F0 byte alone, and the MOV needs a second one. A test that counts
  // instructions has to count LOCK separately.
  run_instructions(1);
  EXPECT_EQ(cpu.eip, CODE + 1);
  run_instructions(1);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x12345678u);
}

TEST_F(Dispatch, InstructionsLongerThanFifteenBytesRaiseGeneralProtection) {
  // C7 84 SIB disp32 imm32: 11 bytes without prefixes.
  const Bytes long_mov = {0xC7, 0x84, 0x00, 0x00, 0x30, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
  struct Case {
    // Number of 26 bytes put in front of the opcode; they count towards the 15 bytes like the
    // rest.
    uint32_t prefixes;
    Bytes opcode;
    bool faults;
  };
  const Case cases[] = {
      {14, {0x90}, false},   // 15 bytes
      {15, {0x90}, true},    // 16
      {13, {0x8B, 0x07}, false},
      {14, {0x8B, 0x07}, true},
      {4, long_mov, false},  // 15
      {5, long_mov, true},   // 16
      {40, {0x90}, true},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    // The target of long_mov: its SIB byte adds EAX twice, and EAX is 0 below, so the address is
    // the displacement 0x3000 alone.
    poke32(0x3000, 0);
    Bytes code(c.prefixes, 0x26);
    code.insert(code.end(), c.opcode.begin(), c.opcode.end());
    poke(CODE, code);
    flat32(CODE);
    cpu.gpr[CPU_REG_EAX] = 0;
    cpu.gpr[CPU_REG_EDI] = 0x100;
    run_instructions(1);
    if (c.faults) {
      ASSERT_EQ(deliveries.size(), 1u) << c.prefixes;
      // EIP is that of the first prefix, however many bytes were read before the limit was passed.
      EXPECT_EQ(deliveries[0], (Delivery{13, 0, true, CODE, 0})) << c.prefixes;
      // The length has to be checked before the store: with 5 prefixes, long_mov must fault and
      // leave memory as it was.
      EXPECT_EQ(peek32(0x3000), 0u) << c.prefixes;
    } else {
      EXPECT_TRUE(deliveries.empty()) << c.prefixes;
      EXPECT_EQ(cpu.eip, CODE + code.size()) << c.prefixes;
    }
  }
}

TEST_F(Dispatch, InvalidOpcodesRaiseVectorSixOnTheFirstPrefix) {
  struct Case {
    const char* name;
    Bytes code;
  };
  // The D6 and F1 rows are single bytes, the others fail in the second opcode byte or in ModRM. 8D
  // C0 has mod = 3, a register, which has no address for LEA to take.
  const Case cases[] = {
      {"0F 0B", {0x0F, 0x0B}},
      {"66 0F 0B", {0x66, 0x0F, 0x0B}},
      {"26 66 0F A2", {0x26, 0x66, 0x0F, 0xA2}},
      {"D6", {0xD6}},
      {"F1", {0xF1}},
      {"LEA with a register operand", {0x8D, 0xC0}},
      {"486 BSWAP on the 386", {0x0F, 0xC8}},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    poke(CODE, c.code);
    flat32(CODE);
    run(40);
    ASSERT_EQ(deliveries.size(), 1u) << c.name;
    // The fault points at the start of the whole instruction: for 26 66 0F A2 that is 0x1000, not
    // the 0F at 0x1002. Vector 6 carries no error code.
    EXPECT_EQ(deliveries[0], (Delivery{6, 0, false, CODE, 0})) << c.name;
    EXPECT_EQ(cpu.eip, CODE) << c.name;
  }
}

TEST_F(Dispatch, FaultInsidePrefixedInstructionRestoresTheSizes) {
  // Both sizes are already switched when 0F 0B faults, so the fault path has to switch them back
  // as the normal end of an instruction would.
  poke(CODE, {0x66, 0x67, 0x0F, 0x0B});
  poke(0x1100, {0xB8, 0x78, 0x56, 0x34, 0x12});
  flat32(CODE);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(cpu.prefix_count, 0u);
  jump(0x1100);
  run_instructions(1);
  // With the operand size still at 16 bits, B8 would take two immediate bytes, change only AX and
  // end at 0x1104.
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x12345678u);
  EXPECT_EQ(cpu.eip, 0x1105u);
}

// Under paging, the instruction at PAGE + offset; the following linear page
// is mapped to a frame apart from it (or not present).
class PageEnd : public Dispatch {
 public:
  static constexpr uint32_t PAGE = 0x5000;
  // Not the frame that follows PAGE in physical memory, so a fetch that simply ran on to physical
  // 0x6000 would miss the bytes placed here.
  static constexpr uint32_t NEXT_FRAME = 0x9000;

  // Stores the code through physical addresses, split where the page ends. At offset 0xFFE the
  // first two bytes go to 0x5FFE and 0x5FFF and the third, linear 0x6000, to 0x9000. PAGE itself
  // is used with linear equal to physical.
  void place(uint32_t offset, const Bytes& code, bool next_present) {
    flat32(PAGE + offset);
    paging_on();
    map_page(PAGE + 0x1000, NEXT_FRAME, next_present);
    for (size_t i = 0; i < code.size(); ++i) {
      uint32_t linear = PAGE + offset + static_cast<uint32_t>(i);
      uint32_t phys = linear < PAGE + 0x1000 ? linear : NEXT_FRAME + (linear - PAGE - 0x1000);
      *ram(phys) = code[i];
    }
    prepare_operands();
  }
};

TEST_F(PageEnd, OnlyAnInstructionRunningPastThePageTranslatesTheNext) {
  struct Case {
    const char* name;
    uint32_t offset;
    Bytes code;
    bool faults;
  };
  // The rows without a fault all lie within 15 bytes of the page end, where a fetch of the
  // greatest length would cross it, yet they must not touch the missing page. The JMP goes back by
  // 0x1000 from 0x6000 to 0x5000, a page that is present. The faulting rows give only the bytes
  // that fit; the next one needed is on the missing page.
  const Case cases[] = {
      {"8B 07 at 0xFF7", 0xFF7, {0x8B, 0x07}, false},
      {"8B 07 ending on the last byte", 0xFFE, {0x8B, 0x07}, false},
      {"JMP rel32 ending on the last byte", 0xFFB, {0xE9, 0x00, 0xF0, 0xFF, 0xFF}, false},
      {"C7 07 imm32 ending on the last byte", 0xFFA, {0xC7, 0x07, 0x01, 0x00, 0x00, 0x00}, false},
      {"0F B6 07 ending on the last byte", 0xFFD, {0x0F, 0xB6, 0x07}, false},
      {"82 C0 01 ending on the last byte", 0xFFD, {0x82, 0xC0, 0x01}, false},
      {"NOP at 0xFFF", 0xFFF, {0x90}, false},
      {"C7 07 imm32 one byte over", 0xFFB, {0xC7, 0x07}, true},
      {"8B 47 with its displacement over", 0xFFE, {0x8B, 0x47}, true},
      {"8B 04 with its SIB over", 0xFFE, {0x8B, 0x04}, true},
      {"0F with its second byte over", 0xFFF, {0x0F}, true},
      {"prefix at 0xFFF", 0xFFF, {0x26}, true},
      {"prefix at 0xFFE, then 8B at 0xFFF", 0xFFE, {0x26, 0x8B}, true},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    place(c.offset, c.code, false);
    run_instructions(1);
    if (c.faults) {
      ASSERT_EQ(deliveries.size(), 1u) << c.name;
      // EIP stays at the first byte of the instruction, while CR2 is the first byte of the missing
      // page, whether an immediate, a displacement, a SIB or an opcode byte was wanted there.
      EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, PAGE + c.offset, PAGE + 0x1000})) << c.name;
    } else {
      EXPECT_TRUE(deliveries.empty()) << c.name;
    }
  }
}

TEST_F(PageEnd, InstructionEndingAtTheCodeLimitRuns) {
  // MOV EAX, [EDI] on the last two bytes of the page, which are the last
  // two of CS.
  place(0xFFE, {0x8B, 0x07}, true);
  // The limit is the last valid offset, so 0x5FFF itself may still be fetched. Being close to the
  // limit must not fault when the instruction ends on it.
  cpu.seg_limit[CPU_SEG_CS] = PAGE + 0xFFF;
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x11111111u);
}

TEST_F(PageEnd, InstructionIsAssembledFromTwoFrames) {
  // MOV AL, [EDI+5] with its displacement on the following page.
  place(0xFFE, {0x8A, 0x47, 0x05, 0x90}, true);
  // EDI + 5; the displacement 05 is the byte at physical 0x9000.
  poke(0x105, {0x5C});
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0x5Cu);
  EXPECT_EQ(cpu.eip, PAGE + 0x1001);
  // The code position followed into the other frame.
  run_instructions(1);
  // The NOP at 0x9001 was the last instruction run, so the physical position stands at 0x9002 and
  // not at 0x6002.
  EXPECT_EQ(cpu.code_phys, NEXT_FRAME + 2);
}

TEST_F(PageEnd, PrefixRunAcrossThePageEnd) {
  // 26 26 at the end of the page, MOV EAX,[EDI] on the next.
  place(0xFFE, {0x26, 0x26, 0x8B, 0x07}, true);
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  // The override read on the first page still applies to the opcode on the second; without it the
  // load would go through DS and give 0x11111111.
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x22222222u);
  EXPECT_EQ(cpu.eip, PAGE + 0x1002);
}

TEST_F(PageEnd, MissingFollowingPageFaultsWithItsAddress) {
  place(0xFFE, {0x8A, 0x47, 0x05}, false);
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, PAGE + 0xFFE, PAGE + 0x1000}));
  // The fault comes while the instruction is still being read, so the load has not touched AL.
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0xAAAA0000u);
}

TEST_F(PageEnd, WithoutPagingTheBytesAreReadStraight) {
  poke(PAGE + 0xFFE, {0x8A, 0x47, 0x05});
  poke(0x105, {0x5C});
  // With no translation the linear address is the physical one, and the displacement is read from
  // 0x6000 instead of NEXT_FRAME.
  flat32(PAGE + 0xFFE);
  prepare_operands();
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0x5Cu);
}

TEST_F(PageEnd, CodeFetchFromPageNotPresentFaults) {
  // JMP to the following page, whose entry is not present.
  place(0xFF0, {0xEB, 0x20}, false);
  run(40);
  ASSERT_EQ(deliveries.size(), 1u);
  // The jump itself completes: 0x5FF2 + 0x20 = 0x6012. The fault belongs to the fetch at the
  // target, so EIP and CR2 are both 0x6012, unlike an instruction that straddles the pages.
  EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, PAGE + 0x1012, PAGE + 0x1012}));
}

TEST_F(PageEnd, CodeOverTheEndOfAHostRegionIsReadThroughTheBus) {
  // The RAM below the ROM mirror ends at 0xF0000: the last bytes of RAM and
  // the first of the ROM form one instruction.
  poke(0xEFFFE, {0xB8, 0x78});
  // RAM and ROM are separate host memory, so a host pointer to 0xEFFFE cannot simply be read on
  // into the ROM. Joined, the bytes are B8 78 56 34 12, MOV EAX, 0x12345678.
  std::memcpy(rom(0), Bytes{0x56, 0x34, 0x12}.data(), 3);
  flat32(0xEFFFE);
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x12345678u);
}

}  // namespace
}  // namespace dispatch_test
