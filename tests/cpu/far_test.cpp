// Segment loads, far transfers, software interrupts, real-mode delivery,
// IRET and POPF, and the real-mode boot program.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/stack.h"
#include "machine/io_bus.h"
#include "tests/cpu/support/guest_machine.h"

namespace far_test {
namespace {

// Drives the instructions that change CS, the stack frame or the flags, and checks the registers
// and the words left on the stack. Code goes to CODE in real mode through real_code, to the same
// place in V86 mode through v86, or to FLAT_CODE in 32-bit mode. Tests that only need to know that
// an interrupt or fault was raised read the deliveries list; those that check the entry into a
// handler call real_delivery and fill in the vector table first. The CPU state is global, so each
// case in a loop sets up its code and stack again. The last test runs a whole guest program
// instead of single instructions.
constexpr uint32_t CODE_SEG = 0x0100;  // real-mode code at linear 0x1000
constexpr uint32_t CODE_IP = 0x0010;
// 0x0100 * 16 + 0x10 = 0x1010. IP is not 0, so an IP and a linear address cannot be mistaken for
// each other in the checks.
constexpr uint32_t CODE = (CODE_SEG << 4) + CODE_IP;
constexpr uint32_t STACK = 0x7000;  // SS = 0
constexpr uint32_t FLAT_CODE = 0x10000;

class Far : public GuestMachine {
 protected:
  // The real delivery, still recorded.
  static void deliver_recorded(uint32_t vector, uint32_t error_code, bool has_error_code) {
    // Recorded before the delivery, which replaces EIP by the handler's; the record keeps the EIP
    // that gets pushed.
    deliveries.push_back({vector, error_code, has_error_code, cpu.eip, cpu.cr[2]});
    cpu_deliver_real_mode(vector, error_code, has_error_code);
  }

  // From here on an interrupt pushes its frame and loads CS:IP from the vector table, so the
  // vector has to be set before the run.
  void real_delivery() {
    cpu_real_mode_delivery = deliver_recorded;
    stop_at_delivery = false;
  }

  static void real_code(const std::vector<uint8_t>& bytes) {
    poke(CODE, bytes);
    real_mode(CODE_SEG, CODE_IP);
    // Set again for each call, so that every case starts with an empty stack at 0x7000.
    cpu.gpr[CPU_REG_ESP] = STACK;
  }

  static uint32_t word_at(uint32_t address) { return peek32(address) & 0xFFFF; }
  // Writes two bytes, low one first, and leaves the neighbours alone, which matters for frames
  // built from adjacent words.
  static void poke16(uint32_t address, uint32_t value) {
    poke(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  }
  static uint32_t sp() { return cpu.gpr[CPU_REG_ESP]; }

  // V86 mode at CPL 3 with CS:IP, SS = 0 and the given IOPL.
  static void v86(uint32_t cs, uint32_t ip, uint8_t iopl) {
    // The real-mode setup comes first for its selector and base values; the protected-mode state
    // of V86 is then laid over it.
    real_mode(cs, ip);
    for (uint32_t s = CPU_SEG_ES; s <= CPU_SEG_GS; ++s) cpu.seg_limit[s] = 0xFFFF;
    cpu.cr[0] = CPU_CR0_PE;
    cpu.flag_vm = 1;
    cpu.cpl = 3;
    cpu.iopl = iopl;
    cpu.gpr[CPU_REG_ESP] = STACK;
    // Protected mode is held both in cr[0] and as a mode bit, and the two have to agree; the test
    // that leaves protected mode clears both.
    set_mode_bits(CPU_MODE_PROTECTED, true);
  }

  static void set_vector(uint32_t base, uint32_t vector, uint32_t segment, uint32_t offset) {
    // An entry is four bytes, offset in the low word and segment in the high one: vector 0x21
    // stands at 0x84. The offset must fit 16 bits or it would run into the segment.
    poke32(base + vector * 4, (segment << 16) | offset);
  }
};

TEST_F(Far, SegmentLoadInRealAndV86Mode) {
  struct Case {
    bool v86;
    uint32_t selector;
    uint32_t base;
    uint32_t limit;
  };
  // A real-mode load changes selector and base and keeps the limit, here the planted 0x5555, while
  // a V86 load sets it to 0xFFFF. The selector is cut to 16 bits before the shift: 0x1F000 becomes
  // 0xF000 and the base 0xF0000.
  const Case cases[] = {
      {false, 0x1234, 0x12340, 0x5555},
      {false, 0xFFFF, 0xFFFF0, 0x5555},
      {false, 0x1F000, 0xF0000, 0x5555},  // 16 bits of the selector
      {true, 0x1234, 0x12340, 0xFFFF},
      {true, 0, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    cpu.seg_limit[CPU_SEG_DS] = 0x5555;
    cpu.flag_vm = c.v86;
    // The load tells V86 from real mode by the state set here and in the line above, so both
    // follow the case.
    cpu_mode = c.v86 ? CPU_MODE_PROTECTED : 0;
    cpu_load_segment(c.selector, CPU_SEG_DS);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_DS], c.selector & 0xFFFF) << std::hex << c.selector;
    EXPECT_EQ(cpu.seg_base[CPU_SEG_DS], c.base) << std::hex << c.selector;
    EXPECT_EQ(cpu.seg_limit[CPU_SEG_DS], c.limit) << std::hex << c.selector;
  }
}

TEST_F(Far, JumpFarFromTheResetVectorIntoTheRom) {
  // F000:FFF0 (the reset's CS base 0xFFFF0, IP 0): JMP F000:1234.
  const uint8_t jump[] = {0xEA, 0x34, 0x12, 0x00, 0xF0};
  // The ROM begins at 0xF0000, so this offset is linear 0xFFFF0, the place the reset starts from.
  std::memcpy(rom(0xFFF0), jump, sizeof jump);
  const uint8_t mov_al[] = {0xB0, 0x55};  // MOV AL, 0x55 at F000:1234
  std::memcpy(rom(0x1234), mov_al, sizeof mov_al);
  cpu_interp_reset(0);
  // Planted after the reset; a real-mode far jump must carry it along unchanged.
  cpu.seg_limit[CPU_SEG_CS] = 0x4321;

  run_instructions(2);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0xF000u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0xF0000u);
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_CS], 0x4321u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0x55u);
  // 0x1234 plus the two bytes of the MOV.
  EXPECT_EQ(cpu.eip, 0x1236u);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Far, FirstFarJumpAfterProtectedModeRestoresSixteenBitCodeAndStack) {
  // 32-bit code with PE just cleared: JMP FAR 0100:00012345 (32-bit offset).
  poke(FLAT_CODE, {0xEA, 0x45, 0x23, 0x01, 0x00, 0x00, 0x01});
  // The offset 0x12345 is cut to 0x2345 by the 16-bit EIP, so the target is 0x1000 + 0x2345 and
  // not 0x1000 + 0x12345.
  poke(0x1000 + 0x2345, {0xB8, 0x34, 0x12, 0xF4});  // MOV AX, 0x1234 (16-bit); HLT
  flat32(FLAT_CODE);
  // Clearing PE does not by itself change the code size: the jump is still decoded as 32-bit code,
  // with four offset bytes. Only its load of CS brings back 16-bit code and stack.
  cpu.cr[0] = 0;
  set_mode_bits(CPU_MODE_PROTECTED, false);

  run_instructions(3);
  EXPECT_EQ(cpu.code_state, CPU_CODE_REAL);
  EXPECT_EQ(cpu.eip_mask, 0xFFFFu);
  EXPECT_EQ(cpu.default_size, 0u);
  EXPECT_EQ(cpu.saved_mode & (CPU_MODE_SIZE_BITS | CPU_MODE_STACK32), 0u);
  // The push routine is chosen by stack size and kept as a pointer, so it has to change together
  // with the mode bits.
  EXPECT_EQ(cpu.push16, cpu_push16_sp);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x1000u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFFFF, 0x1234u);
  EXPECT_EQ(cpu.eip, 0x2348u);  // on the HLT: EIP kept 16 bits
}

TEST_F(Far, FarCallAndReturnInRealMode) {
  struct Case {
    std::vector<uint8_t> call;  // to 0200:0020
    std::vector<uint8_t> retf;
    uint32_t width;  // of each pushed item
  };
  // The plain CALL is 5 bytes long and returns to IP 0x15; with 66 it is 8 bytes long, returns to
  // 0x18 and pushes two items of four bytes. RETF needs the same prefix, or it would take the
  // frame apart in the wrong width.
  const Case cases[] = {
      {{0x9A, 0x20, 0x00, 0x00, 0x02}, {0xCB}, 2},
      {{0x66, 0x9A, 0x20, 0x00, 0x00, 0x00, 0x00, 0x02}, {0x66, 0xCB}, 4},
  };
  for (const Case& c : cases) {
    real_code(c.call);
    poke(0x2020, c.retf);
    poke(CODE + c.call.size(), {0x90});
    run_instructions(1);
    uint32_t return_ip = CODE_IP + c.call.size();
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0x200u);
    EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x2000u);
    EXPECT_EQ(cpu.eip, 0x20u);
    ASSERT_EQ(sp(), STACK - 2 * c.width);
    // In the 16-bit case a 32-bit read also takes in the item above, so only its low word counts.
    // In the 32-bit case the whole value is compared, which also checks that CS was pushed with a
    // zero high half.
    uint32_t mask = c.width == 2 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(peek32(sp()) & mask, return_ip);
    EXPECT_EQ(peek32(sp() + c.width) & mask, CODE_SEG);

    run_instructions(1);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], CODE_SEG);
    EXPECT_EQ(cpu.eip, return_ip);
    EXPECT_EQ(sp(), STACK);
    run_instructions(1);  // the NOP after the CALL
    EXPECT_EQ(cpu.eip, return_ip + 1);
  }
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Far, FarReturnWithImmediateReleasesParameters) {
  real_code({0xCA, 0x06, 0x00});  // RETF 6
  // The high half of ESP is filled to show that a 16-bit stack moves SP alone: 0x7000 becomes
  // 0x700A, 4 for IP and CS and 6 released, under the same 0xABCD.
  cpu.gpr[CPU_REG_ESP] = 0xABCD0000 | STACK;
  poke16(STACK, 0x0040);
  poke16(STACK + 2, 0x0300);
  run_instructions(1);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x3000u);
  EXPECT_EQ(cpu.eip, 0x40u);
  EXPECT_EQ(sp(), 0xABCD0000 | (STACK + 4 + 6));  // SP alone moves
}

TEST_F(Far, FarCallAndJumpThroughMemory) {
  struct Case {
    std::vector<uint8_t> code;  // the pointer at DS:0500
    std::vector<uint8_t> pointer;
    bool call;
    uint32_t width;
  };
  // ModRM 1E is /3, the call, and 2E is /5, the jump, both with a plain 16-bit address. The
  // pointer holds the offset first and the segment after it, 4 bytes in all, or 6 when 66 widens
  // the offset.
  const Case cases[] = {
      {{0xFF, 0x1E, 0x00, 0x05}, {0x30, 0x00, 0x00, 0x03}, true, 2},
      {{0x66, 0xFF, 0x1E, 0x00, 0x05}, {0x30, 0x00, 0x00, 0x00, 0x00, 0x03}, true, 4},
      {{0xFF, 0x2E, 0x00, 0x05}, {0x30, 0x00, 0x00, 0x03}, false, 2},
      {{0x66, 0xFF, 0x2E, 0x00, 0x05}, {0x30, 0x00, 0x00, 0x00, 0x00, 0x03}, false, 4},
  };
  for (const Case& c : cases) {
    real_code(c.code);
    poke(0x500, c.pointer);
    run_instructions(1);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0x300u);
    EXPECT_EQ(cpu.eip, 0x30u);
    if (c.call) {
      ASSERT_EQ(sp(), STACK - 2 * c.width);
      EXPECT_EQ(peek32(sp()) & 0xFFFF, CODE_IP + c.code.size());
      EXPECT_EQ(peek32(sp() + c.width) & 0xFFFF, CODE_SEG);
    } else {
      // A jump leaves no return address.
      EXPECT_EQ(sp(), STACK);
    }
  }
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Far, FarCallThroughARegisterIsInvalid) {
  real_code({0xFF, 0xD8});  // FF /3 with a register operand
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{6, 0, false, CODE_IP, 0}));
  // The operand is rejected before anything is pushed.
  EXPECT_EQ(sp(), STACK);
}

TEST_F(Far, IntEntersTheVectorWithFlagsCsIpPushed) {
  // The vector table stands at physical 0 whatever IDTR holds.
  for (uint32_t idt_base : {0u, 0x8000u}) {
    real_code({0xCD, 0x21});
    real_delivery();
    // Using this base would look for the entry at 0x8084, where the test puts none; the handler
    // must come from 0x84 in both passes.
    cpu.idtr_base = idt_base;
    set_vector(0, 0x21, 0x0500, 0x0040);
    cpu.flag_if = 1;
    cpu.flag_tf = 1;
    cpu_flags_load_image(CPU_FLAG_CF | CPU_FLAG_ALWAYS_ONE);
    run_instructions(1);

    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0x500u) << idt_base;
    EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x5000u) << idt_base;
    EXPECT_EQ(cpu.eip, 0x40u) << idt_base;
    ASSERT_EQ(sp(), STACK - 6);
    EXPECT_EQ(word_at(STACK - 6), CODE_IP + 2u);
    EXPECT_EQ(word_at(STACK - 4), CODE_SEG);
    // 0x200 + 0x100 + 0x2 + 0x1. The image is pushed before IF is cleared, so the handler's IRET
    // can bring IF back.
    EXPECT_EQ(word_at(STACK - 2), 0x0303u);  // IF, TF, CF and bit 1
    EXPECT_EQ(cpu.flag_if, 0u);
    EXPECT_EQ(cpu.flag_tf, 1u);  // TF is kept
    poke32(0x21 * 4, 0);
  }
}

TEST_F(Far, SoftwareInterruptsReturnPastTheWholeInstruction) {
  struct Case {
    std::vector<uint8_t> code;
    bool overflow;
    uint32_t vector;  // 0: none
    uint32_t next;    // IP pushed, or reached
  };
  // The address pushed lies after the instruction with its prefixes, as in 26 66 CD 30, which
  // returns to IP 0x14. A fault would instead report the first byte. INTO raises vector 4 only
  // with OF set and otherwise just moves on.
  const Case cases[] = {
      {{0xCC}, false, 3, 1},
      {{0x2E, 0xCC}, false, 3, 2},             // INT3 with a segment prefix
      {{0x26, 0x66, 0xCD, 0x30}, false, 0x30, 4},
      {{0xCE}, false, 0, 1},                   // INTO, OF clear
      {{0xCE}, true, 4, 1},
      {{0x3E, 0xCE}, true, 4, 2},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    real_code(c.code);
    cpu_flags_load_image(c.overflow ? CPU_FLAG_OF : 0);
    run_instructions(1);
    if (c.vector) {
      ASSERT_EQ(deliveries.size(), 1u);
      EXPECT_EQ(deliveries[0], (Delivery{c.vector, 0, false, CODE_IP + c.next, 0}));
    } else {
      EXPECT_TRUE(deliveries.empty());
      EXPECT_EQ(cpu.eip, CODE_IP + c.next);
    }
  }
}

TEST_F(Far, FaultsInRealModePushThreeWordsAndNoErrorCode) {
  struct Case {
    std::vector<uint8_t> code;
    uint32_t vector;
    bool has_code;
  };
  std::vector<uint8_t> too_long(15, 0x3E);  // 15 prefixes and a NOP
  too_long.push_back(0x90);
  // The length fault is reported with an error code, yet a real-mode frame has only IP, CS and
  // FLAGS; SP must fall by 6 in both cases.
  const Case cases[] = {
      {{0x66, 0xD6}, 6, false},         // #UD behind an operand-size prefix
      {too_long, 13, true},             // #GP(0)
  };
  for (const Case& c : cases) {
    deliveries.clear();
    real_code(c.code);
    real_delivery();
    set_vector(0, c.vector, 0x0600, 0x0010);
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].has_error_code, c.has_code);
    EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x6000u);
    EXPECT_EQ(cpu.eip, 0x10u);
    ASSERT_EQ(sp(), STACK - 6);
    EXPECT_EQ(word_at(STACK - 6), CODE_IP);  // the faulting instruction
    EXPECT_EQ(word_at(STACK - 4), CODE_SEG);
    // The handler runs with the default sizes: the 66 of the faulting instruction must not reach
    // it.
    EXPECT_EQ(cpu.default_size, 0u);
    EXPECT_EQ(cpu.saved_mode & CPU_MODE_SIZE_BITS, 0u);
  }
}

TEST_F(Far, IretRestoresTheFrameAndOnlySixteenBitIretRearms) {
  struct Case {
    bool iretd;
    bool taken;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    deliveries.clear();
    // IRET to 0300:0040, where NOPs follow.
    real_code(c.iretd ? std::vector<uint8_t>{0x66, 0xCF} : std::vector<uint8_t>{0xCF});
    // 0300:0040 is linear 0x3040.
    std::memset(ram(0x3040), 0x90, 16);
    uint32_t flags = CPU_FLAG_IF | CPU_FLAG_DF | CPU_FLAG_CF | CPU_FLAG_ALWAYS_ONE;
    if (c.iretd) {
      poke32(STACK, 0x40);
      poke32(STACK + 4, 0x300);
      poke32(STACK + 8, flags);
    } else {
      poke16(STACK, 0x40);
      poke16(STACK + 2, 0x300);
      poke16(STACK + 4, flags);
    }
    // Set before IF is; only the IRET turns IF on, so what follows it decides whether the
    // interrupt is seen within this slice.
    pending_irq = 0x50;  // the check is not armed at the slice entry
    run_instructions(4);

    EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x3000u);
    // Three items were popped, two bytes each for IRET and four for IRETD.
    EXPECT_EQ(sp(), STACK + (c.iretd ? 12u : 6u));
    EXPECT_EQ(cpu.flag_if, 1u);
    EXPECT_EQ(cpu.flag_df, 1u);
    EXPECT_EQ(cpu_flag_cf(), 1u);
    if (c.taken) {
      ASSERT_EQ(deliveries.size(), 1u);
      EXPECT_EQ(deliveries[0], (Delivery{0x50, 0, false, 0x40, 0}));  // before the first NOP
    } else {
      EXPECT_TRUE(deliveries.empty());
      // IRETD does not arm the check, so the remaining three of the four instructions are NOPs:
      // 0x40 + 3.
      EXPECT_EQ(cpu.eip, 0x43u);
    }
  }
}

TEST_F(Far, PopfFollowsThePrivilegeRules) {
  struct Case {
    uint8_t cpl;
    uint8_t iopl;
    uint32_t popped;
    uint32_t flag_if;  // expected
    uint8_t new_iopl;
  };
  const uint32_t if_iopl3 = CPU_FLAG_IF | CPU_FLAG_IOPL | CPU_FLAG_ALWAYS_ONE;
  // IF may change only while CPL is not above IOPL, and IOPL only at CPL 0. In the third row the
  // popped IOPL is 0 but 3 stays, while IF is taken.
  const Case cases[] = {
      {0, 0, if_iopl3, 1, 3},                       // CPL 0: both taken
      {3, 0, if_iopl3, 0, 0},                       // CPL above IOPL: neither
      {3, 3, CPU_FLAG_IF | CPU_FLAG_ALWAYS_ONE, 1, 3},  // CPL = IOPL: IF only
      {1, 2, CPU_FLAG_IF | CPU_FLAG_ALWAYS_ONE, 1, 2},  // CPL below IOPL
  };
  for (const Case& c : cases) {
    poke(FLAT_CODE, {0x9D});
    flat32(FLAT_CODE);
    // Set after flat32 and before the run, so each case starts from its own privilege with IF
    // clear.
    cpu.cpl = c.cpl;
    cpu.iopl = c.iopl;
    cpu.flag_if = 0;
    // ZF is added to each image: its arrival shows that the value was popped even where IF and
    // IOPL are refused.
    poke32(guest::STACK_TOP, c.popped | CPU_FLAG_ZF | 0x30000);  // VM and RF ignored
    run_instructions(1);
    EXPECT_EQ(cpu.flag_if, c.flag_if) << int(c.cpl) << " " << int(c.iopl);
    EXPECT_EQ(cpu.iopl, c.new_iopl) << int(c.cpl) << " " << int(c.iopl);
    EXPECT_EQ(cpu.flag_vm, 0u);
    EXPECT_EQ(cpu_flag_zf(), 1u);
    EXPECT_EQ(cpu.gpr[CPU_REG_ESP], guest::STACK_TOP + 4);
    EXPECT_EQ(cpu.eip, FLAT_CODE + 1);
  }
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Far, PopfSettingIfTakesAPendingInterruptRightAfterIt) {
  real_code({0x9D, 0x90, 0x90, 0x90});
  poke16(STACK, CPU_FLAG_IF | CPU_FLAG_ALWAYS_ONE);
  pending_irq = 0x51;
  run_instructions(4);
  ASSERT_EQ(deliveries.size(), 1u);
  // The interrupt comes at IP 0x11, ahead of the first NOP: POPF arms the check at once.
  EXPECT_EQ(deliveries[0], (Delivery{0x51, 0, false, CODE_IP + 1, 0}));
}

TEST_F(Far, InterruptWakingHltInRealModeReturnsAfterIt) {
  real_code({0xF4, 0x90});
  real_delivery();
  set_vector(0, 0x52, 0x0700, 0x0000);
  cpu.flag_if = 1;
  run_instructions(10);
  // While halted, EIP rests on the HLT itself, however many instructions are asked for.
  EXPECT_EQ(cpu.eip, CODE_IP);
  raise_irq(0x52);
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x7000u);
  // The frame must point past the HLT, or returning from the handler would halt again. The
  // adjustment is used once and is 0 afterwards.
  EXPECT_EQ(word_at(STACK - 6), CODE_IP + 1);
  EXPECT_EQ(cpu.halt_adjust, 0u);
}

TEST_F(Far, IretInV86ModeNeedsIopl3) {
  v86(0x0100, CODE_IP, 2);
  poke(CODE, {0xCF});
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{13, 0, true, CODE_IP, 0}));
  // The IOPL check comes before the pops, so the frame is still there for whoever handles the
  // fault.
  EXPECT_EQ(sp(), STACK);
}

TEST_F(Far, IretInV86ModeStaysInV86ModeWithThePopfRules) {
  v86(0x0100, CODE_IP, 3);
  poke(CODE, {0xCF});
  std::memset(ram(0x4030), 0x90, 16);
  poke16(STACK, 0x0030);
  poke16(STACK + 2, 0x0400);
  poke16(STACK + 4, CPU_FLAG_IF | CPU_FLAG_ALWAYS_ONE);  // IOPL 0 popped
  pending_irq = 0x53;
  run_instructions(2);
  EXPECT_EQ(cpu.flag_vm, 1u);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0x400u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x4000u);
  // The popped IOPL 0 is ignored at CPL 3, while IF is accepted because IOPL is 3.
  EXPECT_EQ(cpu.iopl, 3u);
  EXPECT_EQ(cpu.flag_if, 1u);
  EXPECT_EQ(sp(), STACK + 6);
  ASSERT_EQ(deliveries.size(), 1u);  // re-armed
  EXPECT_EQ(deliveries[0].eip, 0x30u);
}

TEST_F(Far, FarReturnInV86ModeLoadsCsAsInRealMode) {
  v86(0x0100, CODE_IP, 0);
  poke(CODE, {0xCB});
  poke16(STACK, 0x0030);
  // In V86 mode a selector is only a paragraph number: 0x0403 gives base 0x4030, and its low bits
  // must not start a return to another privilege level. IOPL is 0 here, which does not hinder a
  // far return.
  poke16(STACK + 2, 0x0403);  // RPL 3 is not an outer level here
  run_instructions(1);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0x4030u);
  EXPECT_EQ(cpu.eip, 0x30u);
  EXPECT_EQ(sp(), STACK + 4);
  EXPECT_EQ(cpu.flag_vm, 1u);
}

TEST_F(Far, IretdWithVmSetEntersV86Mode) {
  poke(FLAT_CODE, {0xCF});
  flat32(FLAT_CODE);
  // Nine doublewords, popped in the order EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS. 0x20000 is VM,
  // which makes the return take the last six as well.
  const uint32_t frame[] = {0x0020, 0x0800, 0x20000 | CPU_FLAG_IOPL | CPU_FLAG_ALWAYS_ONE,
                            0x1234FFF0, 0x0900, 0x0A00, 0x0B00, 0x0C00, 0x0D00};
  for (uint32_t i = 0; i < 9; ++i) poke32(guest::STACK_TOP + 4 * i, frame[i]);
  poke(0x8020, {0xB0, 0x77});  // MOV AL, 0x77 at 0800:0020
  // The second instruction already runs in V86 mode, at 0x8000 + 0x20, so the new CS base and
  // 16-bit decoding are really in use.
  run_instructions(2);

  EXPECT_EQ(cpu.flag_vm, 1u);
  // CPL comes from VM and not from the selector, whose low two bits are 0.
  EXPECT_EQ(cpu.cpl, 3u);
  EXPECT_EQ(cpu.iopl, 3u);
  // All 32 bits of ESP are loaded, although the stack then works with SP alone.
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], 0x1234FFF0u);
  const uint32_t segments[][2] = {{CPU_SEG_SS, 0x900}, {CPU_SEG_ES, 0xA00}, {CPU_SEG_DS, 0xB00},
                                  {CPU_SEG_FS, 0xC00}, {CPU_SEG_GS, 0xD00}, {CPU_SEG_CS, 0x800}};
  for (const auto& s : segments) {
    EXPECT_EQ(cpu.seg_selector[s[0]], s[1]) << s[0];
    EXPECT_EQ(cpu.seg_base[s[0]], s[1] << 4) << s[0];
  }
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_SS], 0xFFFFu);
  EXPECT_EQ(cpu.push16, cpu_push16_sp);
  EXPECT_EQ(cpu.saved_mode & (CPU_MODE_STACK32 | CPU_MODE_SIZE_BITS), 0u);
  EXPECT_EQ(cpu.eip_mask, 0xFFFFu);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0x77u);
}

// --- The boot program --------------------------------------------------------

TEST_F(Far, RealModeBootProgramPasses) {
  boot("real_mode_boot");

  run_instructions(5000);
  // The list must hold this one value: any other or additional report makes the test fail.
  EXPECT_EQ(reports, std::vector<uint32_t>{guest::PASS}) << "the number is the failing step";
  EXPECT_EQ(cpu.halt_adjust, 1u);  // stopped at the end
}

}  // namespace
}  // namespace far_test
