// Stack instructions: PUSH and POP in every form, PUSHA/POPA, ENTER/LEAVE,
// the stack-width switch and the faults that must leave the stack pointer.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/stack.h"
#include "tests/cpu/support/guest_machine.h"

namespace stack_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t REAL_CS = 0x2000;  // code at physical 0x20000, SS base 0
constexpr uint32_t FLAT_CODE = 0x1000;
// Also the default EBX, so [EBX] and [BX] operands land here without further setup.
constexpr uint32_t MEM = 0x3000;

// FLAT_STACK16 keeps 32-bit code and operands but moves only SP, which separates the operand size
// from the stack width.
enum Mode { REAL, FLAT, FLAT_STACK16 };

struct Value {
  uint32_t at;  // register slot or address
  uint32_t value;
  // Applies to checks through peek only: setup writes whole dwords, and registers are compared in
  // full.
  uint32_t size = 4;  // memory: bytes compared
};

struct StackCase {
  const char* name;
  Mode mode;
  Bytes code;
  // All 32 bits even in real mode, so a case can show that a 16-bit stack leaves the upper half
  // alone, as in 0x12340100 to 0x123400FE.
  uint32_t esp;
  std::vector<Value> memory;  // dwords before
  std::vector<Value> regs;    // besides the defaults
  uint32_t esp_after;
  // Only the registers listed are compared; an empty list checks none besides ESP.
  std::vector<Value> regs_after;
  std::vector<Value> memory_after;
};

// Defaults: every register distinct, EBX = MEM.
constexpr uint32_t DEFAULT_REGS[8] = {0xAAAA1111, 0xCCCC2222, 0xDDDD3333, MEM, 0, 0xEEEE5555, 0x51515151, 0xD1D1D1D1};

class Stack : public GuestMachine {
 public:
  // The width is kept in two places, the mode bit and the installed handlers, and both must change
  // together.
  static void stack16() {
    cpu.saved_mode &= ~CPU_MODE_STACK32;
    cpu_select_stack16();
  }

  // In real mode the code goes to physical REAL_CS << 4 = 0x20000. The narrow stack is selected
  // after flat32, which installs the 32-bit handlers and would otherwise undo it.
  static void enter(Mode mode, const Bytes& code) {
    if (mode == REAL) {
      poke(REAL_CS << 4, code);
      real_mode(REAL_CS, 0);
    } else {
      poke(FLAT_CODE, code);
      flat32(FLAT_CODE);
      if (mode == FLAT_STACK16) stack16();
    }
  }

  // In real mode EIP counts from the CS base, so it starts at 0; in flat mode it is the linear
  // address.
  static uint32_t code_start(Mode mode) { return mode == REAL ? 0 : FLAT_CODE; }

  static uint32_t peek(const Value& v) {
    uint32_t word = peek32(v.at);
    // Four bytes are returned whole because a shift of 1u by 32 is undefined; two bytes use the
    // mask 0xFFFF.
    return v.size == 4 ? word : word & ((1u << (8 * v.size)) - 1);
  }

  // Runs one instruction, so the code of a case must hold exactly one for the EIP check to pass.
  // The order of setup matters: defaults first, then ESP, whose default slot is only a filler,
  // then the overrides of the case.
  void check(const StackCase& c) {
    enter(c.mode, c.code);
    std::copy(std::begin(DEFAULT_REGS), std::end(DEFAULT_REGS), cpu.gpr);
    cpu.gpr[CPU_REG_ESP] = c.esp;
    for (const Value& r : c.regs) cpu.gpr[r.at] = r.value;
    for (const Value& m : c.memory) poke32(m.at, m.value);
    run_instructions(1);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.eip, code_start(c.mode) + c.code.size()) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_ESP], c.esp_after) << c.name;
    for (const Value& r : c.regs_after) EXPECT_EQ(cpu.gpr[r.at], r.value) << c.name << " register " << r.at;
    for (const Value& m : c.memory_after) EXPECT_EQ(peek(m), m.value) << c.name << std::hex << " at " << m.at;
  }
};

// Each row fixes where the value lands as well as the new ESP. PUSH SP stores the value from
// before the push, 0x0100 at 0xFE. PUSH at SP 0 writes at 0xFFFE and turns ESP 0xABCD0000 into
// 0xABCDFFFE, without a borrow from the upper half.
TEST_F(Stack, PushAndPopOfRegistersAndImmediates) {
  // POP with an ESP-based destination computes the address after the pop: the value comes from
  // 0x1FFF00, ESP becomes 0x1FFF04, and [ESP+4] is then 0x1FFF08.
  const StackCase cases[] = {
      {"PUSH AX on a 16-bit stack", REAL, {0x50}, 0x12340100, {}, {}, 0x123400FE, {}, {{0xFE, 0x1111, 2}}},
      {"PUSH SP pushes its old value", REAL, {0x54}, 0x12340100, {}, {}, 0x123400FE, {}, {{0xFE, 0x0100, 2}}},
      {"66 PUSH ESP", REAL, {0x66, 0x54}, 0x12340100, {}, {}, 0x123400FC, {}, {{0xFC, 0x12340100}}},
      {"PUSH at SP 0 wraps", REAL, {0x51}, 0xABCD0000, {}, {}, 0xABCDFFFE, {}, {{0xFFFE, 0x2222, 2}}},
      {"POP SP takes the value read", REAL, {0x5C}, 0xABCD0100, {{0x100, 0x1234}}, {}, 0xABCD1234, {}, {}},
      {"POP CX", REAL, {0x59}, 0x0100, {{0x100, 0x87654321}}, {}, 0x0102, {{CPU_REG_ECX, 0xCCCC4321}}, {}},
      {"66 POP ECX", REAL, {0x66, 0x59}, 0xFFFC, {{0xFFFC, 0x87654321}}, {}, 0x0000,
       {{CPU_REG_ECX, 0x87654321}}, {}},
      {"PUSH EAX", FLAT, {0x50}, 0x1FFF00, {}, {}, 0x1FFEFC, {}, {{0x1FFEFC, 0xAAAA1111}}},
      {"66 PUSH AX", FLAT, {0x66, 0x50}, 0x1FFF00, {}, {}, 0x1FFEFE, {}, {{0x1FFEFE, 0x1111, 2}}},
      {"PUSH ESP", FLAT, {0x54}, 0x1FFF00, {}, {}, 0x1FFEFC, {}, {{0x1FFEFC, 0x1FFF00}}},
      {"POP ESP", FLAT, {0x5C}, 0x1FFF00, {{0x1FFF00, 0x123456}}, {}, 0x123456, {}, {}},
      {"POP EDI", FLAT, {0x5F}, 0x1FFF00, {{0x1FFF00, 0x9ABC}}, {}, 0x1FFF04, {{CPU_REG_EDI, 0x9ABC}}, {}},
      {"PUSH EBX on a 16-bit stack", FLAT_STACK16, {0x53}, 0x00200002, {}, {}, 0x0020FFFE, {}, {{0xFFFE, MEM}}},
      {"PUSH imm8 sign-extended", FLAT, {0x6A, 0xFF}, 0x1FFF00, {}, {}, 0x1FFEFC, {}, {{0x1FFEFC, 0xFFFFFFFF}}},
      {"66 PUSH imm8", FLAT, {0x66, 0x6A, 0x80}, 0x1FFF00, {}, {}, 0x1FFEFE, {}, {{0x1FFEFE, 0xFF80, 2}}},
      {"PUSH imm32", FLAT, {0x68, 0x78, 0x56, 0x34, 0x12}, 0x1FFF00, {}, {}, 0x1FFEFC, {}, {{0x1FFEFC, 0x12345678}}},
      {"PUSH imm16", REAL, {0x68, 0x34, 0x12}, 0x0100, {}, {}, 0x00FE, {}, {{0xFE, 0x1234, 2}}},
      {"PUSH r/m: FF /6 [EBX]", FLAT, {0xFF, 0x33}, 0x1FFF00, {{MEM, 0xCAFEBABE}}, {}, 0x1FFEFC, {},
       {{0x1FFEFC, 0xCAFEBABE}}},
      {"66 PUSH r/m: FF /6 CX", FLAT, {0x66, 0xFF, 0xF1}, 0x1FFF00, {}, {}, 0x1FFEFE, {}, {{0x1FFEFE, 0x2222, 2}}},
      {"POP r/m: 8F /0 ECX", FLAT, {0x8F, 0xC1}, 0x1FFF00, {{0x1FFF00, 7}}, {}, 0x1FFF04, {{CPU_REG_ECX, 7}}, {}},
      {"POP [ESP+4] uses the popped ESP", FLAT, {0x8F, 0x44, 0x24, 0x04}, 0x1FFF00,
       {{0x1FFF00, 0x11111111}, {0x1FFF04, 0}, {0x1FFF08, 0}}, {}, 0x1FFF04, {},
       {{0x1FFF08, 0x11111111}, {0x1FFF04, 0}}},
      {"66 POP [EBX]", FLAT, {0x66, 0x8F, 0x03}, 0x1FFF00, {{0x1FFF00, 0x5678}, {MEM, 0xFFFFFFFF}}, {}, 0x1FFF02, {},
       {{MEM, 0xFFFF5678}}},
  };
  for (const StackCase& c : cases) check(c);
}

TEST_F(Stack, SegmentRegisters) {
  // The rows with a 32-bit operand fill the slot with ones first. A push that wrote only the
  // selector's word would leave 0xFFFF in the upper half and fail.
  const StackCase cases[] = {
      {"PUSH CS", REAL, {0x0E}, 0x0100, {}, {}, 0x00FE, {}, {{0xFE, REAL_CS, 2}}},
      {"66 PUSH CS zero-extends", REAL, {0x66, 0x0E}, 0x0100, {{0xFC, 0xFFFFFFFF}}, {}, 0x00FC, {},
       {{0xFC, REAL_CS}}},
      {"PUSH DS in 32-bit code", FLAT, {0x1E}, 0x1FFF00, {{0x1FFEFC, 0xFFFFFFFF}}, {}, 0x1FFEFC, {},
       {{0x1FFEFC, 0x10}}},
  };
  for (const StackCase& c : cases) check(c);

  // POP ES, 66 POP DS, POP SS in real mode.
  enter(REAL, {0x07, 0x66, 0x1F, 0x17});
  cpu.gpr[CPU_REG_ESP] = 0x0100;
  // These writes overlap and their order counts: this dword also covers 0x102, which the next
  // write must replace.
  poke32(0x100, 0x1234);
  // The second pop has a 32-bit operand: DS takes the low word 0x2345, the 0xFFFF above it is
  // dropped, and SP moves by 4 to 0x106.
  poke32(0x102, 0xFFFF2345);
  poke32(0x106, 0x3456);
  run_instructions(1);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_ES], 0x1234u);
  // In real mode the base is the selector times 16.
  EXPECT_EQ(cpu.seg_base[CPU_SEG_ES], 0x12340u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], 0x102u);
  run_instructions(1);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_DS], 0x2345u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], 0x106u);
  run_instructions(1);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], 0x3456u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_SS], 0x34560u);
  // Loading SS moves the base but not SP, which advances by the 2 bytes popped from the old stack.
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], 0x108u);
  // The three instructions take 1, 2 and 1 bytes, the 0x66 prefix included.
  EXPECT_EQ(cpu.eip, 4u);
}

// The pushes run AX, CX, DX, BX, SP, BP, SI, DI, and the SP stored is the one from before the
// first push, 0x0100 at 0xF6. POPA reads them in reverse and drops the word in the SP slot: here 4
// at 0x106 is skipped, BX gets the 5 after it, and SP ends at 0x0110. The 16-bit forms keep the
// registers' upper halves.
TEST_F(Stack, PushaAndPopa) {
  // 16-bit PUSHA at SP 0x0004 wraps: AX at 0x0002 ... DI at 0xFFF4.
  const StackCase cases[] = {
      {"PUSHA", REAL, {0x60}, 0x12340100, {}, {}, 0x123400F0, {},
       {{0xFE, 0x1111, 2}, {0xFC, 0x2222, 2}, {0xFA, 0x3333, 2}, {0xF8, MEM, 2}, {0xF6, 0x0100, 2},
        {0xF4, 0x5555, 2}, {0xF2, 0x5151, 2}, {0xF0, 0xD1D1, 2}}},
      {"PUSHA wraps", REAL, {0x60}, 0x0004, {}, {}, 0xFFF4, {},
       {{0x02, 0x1111, 2}, {0x00, 0x2222, 2}, {0xFFFE, 0x3333, 2}, {0xFFFA, 0x0004, 2}, {0xFFF4, 0xD1D1, 2}}},
      {"PUSHAD", FLAT, {0x60}, 0x1FFF00, {}, {}, 0x1FFEE0, {},
       {{0x1FFEFC, 0xAAAA1111}, {0x1FFEF0, MEM}, {0x1FFEEC, 0x1FFF00}, {0x1FFEE0, 0xD1D1D1D1}}},
      {"POPA skips SP", REAL, {0x61}, 0x12340100,
       {{0x100, 0x00020001}, {0x104, 0x00040003}, {0x108, 0x00060005}, {0x10C, 0x00080007}}, {}, 0x12340110,
       {{CPU_REG_EDI, 0xD1D10001}, {CPU_REG_ESI, 0x51510002}, {CPU_REG_EBP, 0xEEEE0003}, {CPU_REG_EBX, 0x0005},
        {CPU_REG_EDX, 0xDDDD0006}, {CPU_REG_ECX, 0xCCCC0007}, {CPU_REG_EAX, 0xAAAA0008}},
       {}},
      {"POPAD", FLAT, {0x61}, 0x1FFF00, {{0x1FFF00, 1}, {0x1FFF0C, 0x4444}, {0x1FFF1C, 8}}, {}, 0x1FFF20,
       {{CPU_REG_EDI, 1}, {CPU_REG_EAX, 8}}, {}},
  };
  for (const StackCase& c : cases) check(c);
}

// ENTER 8, 2 from SP 0x0100 pushes BP at 0xFE, copies the word at the old BP - 2 to 0xFC, pushes
// the new frame pointer 0x00FE at 0xFA, and then takes off 8 to reach 0xF2. The level counts
// modulo 32, so 33 pushes just one frame pointer.
TEST_F(Stack, EnterAndLeave) {
  // In the last two rows the stack width and the operand size differ. With a 66 prefix on a 32-bit
  // stack, ESP becomes 0x301234 and a word is popped, giving 0x301236. On a 16-bit stack only SP
  // takes 0x1234, and the dword popped moves it to 0x1238.
  const StackCase cases[] = {
      {"ENTER 8, 0", REAL, {0xC8, 0x08, 0x00, 0x00}, 0x0100, {}, {{CPU_REG_EBP, 0xEEEE0200}}, 0x00F6,
       {{CPU_REG_EBP, 0xEEEE00FE}}, {{0xFE, 0x0200, 2}}},
      // From the new BP down: saved BP, the copied word, the frame pointer.
      {"ENTER 8, 2", REAL, {0xC8, 0x08, 0x00, 0x02}, 0x0100, {{0x1FC, 0x77770000}}, {{CPU_REG_EBP, 0xEEEE0200}},
       0x00F2, {{CPU_REG_EBP, 0xEEEE00FE}}, {{0xFE, 0x0200, 2}, {0xFC, 0x7777, 2}, {0xFA, 0x00FE, 2}}},
      {"ENTER 16, 3 (32-bit)", FLAT, {0xC8, 0x10, 0x00, 0x03}, 0x1FFF00, {{0x1EFFFC, 0xA}, {0x1EFFF8, 0xB}},
       {{CPU_REG_EBP, 0x1F0000}}, 0x1FFEE0, {{CPU_REG_EBP, 0x1FFEFC}},
       {{0x1FFEFC, 0x1F0000}, {0x1FFEF8, 0xA}, {0x1FFEF4, 0xB}, {0x1FFEF0, 0x1FFEFC}}},
      {"ENTER level 33 is level 1", FLAT, {0xC8, 0x04, 0x00, 0x21}, 0x1FFF00, {}, {{CPU_REG_EBP, 0x1F0000}},
       0x1FFEF4, {{CPU_REG_EBP, 0x1FFEFC}}, {{0x1FFEFC, 0x1F0000}, {0x1FFEF8, 0x1FFEFC}}},
      {"LEAVE", REAL, {0xC9}, 0x12340010, {{0x200, 0x4321}}, {{CPU_REG_EBP, 0xEEEE0200}}, 0x12340202,
       {{CPU_REG_EBP, 0xEEEE4321}}, {}},
      {"LEAVE 32-bit", FLAT, {0xC9}, 0x1FFF00, {{0x1F0000, 0x87654321}}, {{CPU_REG_EBP, 0x1F0000}}, 0x1F0004,
       {{CPU_REG_EBP, 0x87654321}}, {}},
      // The copy follows the stack's size, the pop the operand size.
      {"66 LEAVE on a 32-bit stack copies all of EBP", FLAT, {0x66, 0xC9}, 0x1FFF00, {{0x301234, 0x87654321}},
       {{CPU_REG_EBP, 0x301234}}, 0x301236, {{CPU_REG_EBP, 0x304321}}, {}},
      {"LEAVE on a 16-bit stack copies BP into SP alone", FLAT_STACK16, {0xC9}, 0x00200010,
       {{0x1234, 0x87654321}}, {{CPU_REG_EBP, 0x00301234}}, 0x00201238, {{CPU_REG_EBP, 0x87654321}}, {}},
  };
  for (const StackCase& c : cases) check(c);
}

TEST_F(Stack, WidthSwitchInstallsTheHandlerVariants) {
  flat32(FLAT_CODE);
  // The pointers are taken while the 32-bit stack is active, so the test needs no handler names;
  // it compares the table before and after each switch.
  const CpuOpHandler push32 = CpuOpcodeTable[0x50];
  const CpuOpHandler ret32 = CpuOpcodeTable[0xC3];
  const CpuOpHandler call32 = CpuOpcodeTable[0xE8];
  cpu_select_stack16();
  EXPECT_NE(CpuOpcodeTable[0x50], push32);
  EXPECT_NE(CpuOpcodeTable[0x5F], push32);
  EXPECT_NE(CpuOpcodeTable[0xC3], ret32);
  EXPECT_NE(CpuOpcodeTable[0xE8], call32);
  // The push and pop helpers held in cpu must follow the switch as well as the opcode table.
  EXPECT_TRUE(cpu.push32 == cpu_push32_sp);
  cpu_select_stack32();
  // Switching back must bring back the very same handlers.
  EXPECT_EQ(CpuOpcodeTable[0x50], push32);
  EXPECT_EQ(CpuOpcodeTable[0xC3], ret32);
  EXPECT_EQ(CpuOpcodeTable[0xE8], call32);
  EXPECT_TRUE(cpu.pop16 == cpu_pop16_esp);
}

// An SS load in real and V86 mode returns to the 16-bit stack before the
// following PUSH.
TEST_F(Stack, StackSegmentLoadSelectsTheSixteenBitStack) {
  struct Case {
    const char* name;
    Bytes code;  // loads SS with 0x0100, then PUSH AX
    // Runs the same real-mode code with the protected-mode bit and the VM flag set.
    bool v86;
  };
  const Case cases[] = {
      {"MOV SS, AX", {0x8E, 0xD0, 0x50}, false},
      {"MOV SS, [BX]", {0x8E, 0x17, 0x50}, false},
      {"POP SS", {0x17, 0x50}, false},
      {"MOV SS, AX in V86 mode", {0x8E, 0xD0, 0x50}, true},
  };
  for (const Case& c : cases) {
    enter(REAL, c.code);
    // Sets up a 32-bit stack left over in real mode. The mode bit and the handlers are both set,
    // so the SS load has something to undo in each.
    cpu.saved_mode |= CPU_MODE_STACK32;
    if (c.v86) {
      cpu.saved_mode |= CPU_MODE_PROTECTED;
      cpu.flag_vm = 1;
    }
    cpu_select_stack32();
    cpu.seg_base[CPU_SEG_SS] = 0;
    // The same number serves twice: as the selector for MOV SS, AX and as the word that PUSH AX
    // stores.
    cpu.gpr[CPU_REG_EAX] = 0x0100;
    cpu.gpr[CPU_REG_EBX] = MEM;
    poke32(MEM, 0x0100);
    // POP SS pops from 0x10000 (linear, SS base 0, ESP 32-bit).
    cpu.gpr[CPU_REG_ESP] = 0x00010000;
    poke32(0x10000, 0x0100);
    run_instructions(2);
    // POP SS, opcode 0x17, moves ESP up by 2 before the push; the MOV forms leave it.
    uint32_t popped = c.code[0] == 0x17 ? 2 : 0;
    EXPECT_EQ(cpu.seg_base[CPU_SEG_SS], 0x1000u) << c.name;
    EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, 0u) << c.name;
    // The push must move SP alone. After MOV SS, SP 0 wraps to 0xFFFE and ESP is 0x1FFFE, where a
    // 32-bit stack would give 0xFFFE. After POP SS, ESP is 0x10002 and returns to 0x10000.
    EXPECT_EQ(cpu.gpr[CPU_REG_ESP], 0x00010000u + popped - 2 + (popped ? 0 : 0x10000)) << c.name;
    // The word lies in the new segment, base 0x1000: at offset 0xFFFE after MOV SS and at offset 0
    // after POP SS.
    EXPECT_EQ(peek32(0x1000 + ((popped - 2) & 0xFFFF)) & 0xFFFF, 0x0100u) << c.name;
  }
}

// No interrupt is taken directly after MOV SS or POP SS, but after the
// instruction that follows; MOV DS has no such shadow.
TEST_F(Stack, StackSegmentLoadHoldsOffInterruptsForOneInstruction) {
  struct Case {
    const char* name;
    Bytes code;
    // Offset of the first instruction not run. MOV SS takes 2 bytes and the NOP in its shadow 1,
    // giving 3; MOV DS is interrupted right after its own 2 bytes.
    uint32_t interrupted_at;
  };
  const Case cases[] = {
      {"MOV SS", {0x8E, 0xD0, 0x90, 0x90}, 3},
      {"POP SS", {0x17, 0x90, 0x90}, 2},
      {"MOV DS", {0x8E, 0xD8, 0x90, 0x90}, 2},
  };
  for (const Case& c : cases) {
    // The list is shared by the cases, so an earlier delivery would upset the count of one below.
    deliveries.clear();
    enter(REAL, c.code);
    cpu.gpr[CPU_REG_ESP] = 0x100;
    // Set directly and not by STI in the code, which would add a one-instruction delay of its own.
    cpu.flag_if = 1;
    raise_irq(0x40);
    run(40);
    ASSERT_EQ(deliveries.size(), 1u) << c.name;
    EXPECT_EQ(deliveries[0].eip, c.interrupted_at) << c.name;
  }
}

// Faults part-way: the words already written stay, the stack pointer and
// the registers do not move, so the instruction can run again.
TEST_F(Stack, FaultsLeaveTheStackPointer) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t esp;
    uint32_t ebp;
    uint32_t cr2;
    // Bit 1 tells a write from a read: 2 for a failed push or store, 0 for a failed load.
    uint32_t error_code;
    std::vector<Value> written;  // what stays written before the fault
  };
  // PUSHAD from 0x200008 stores EAX at 0x200004 and ECX at 0x200000; the third push, at 0x1FFFFC,
  // reaches the missing page. ENTER saves EBP at 0x200004 and then faults reading EBP - 4 =
  // 0x1FF7FC. POP reads its value but cannot store it, and LEAVE must not keep the ESP it took
  // from EBP.
  const Case cases[] = {
      {"PUSHAD across the page end", {0x60}, 0x200008, 0x1234, 0x1FFFFC, 2, {{0x200004, 0x11111111}, {0x200000, 0x22222222}}},
      {"ENTER reading the caller's frame", {0xC8, 0x00, 0x00, 0x02}, 0x200008, 0x1FF800, 0x1FF7FC, 0, {{0x200004, 0x1FF800}}},
      {"POP [EBX] into a missing page", {0x8F, 0x03}, 0x200000, 0x1234, 0x1FF000, 2, {}},
      {"LEAVE from a missing page", {0xC9}, 0x200000, 0x1FF800, 0x1FF800, 0, {}},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    enter(FLAT, c.code);
    paging_on();
    // Only the page just below 0x200000 is missing, so accesses at and above that address succeed
    // until an instruction crosses down into it.
    map_page(0x1FF000, 0x1FF000, false);
    cpu.gpr[CPU_REG_ESP] = c.esp;
    cpu.gpr[CPU_REG_EBP] = c.ebp;
    cpu.gpr[CPU_REG_EAX] = 0x11111111;
    cpu.gpr[CPU_REG_ECX] = 0x22222222;
    cpu.gpr[CPU_REG_EBX] = 0x1FF000;
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u) << c.name;
    // The EIP delivered is the start of the instruction, as a restart needs.
    EXPECT_EQ(deliveries[0], (Delivery{14, c.error_code, true, FLAT_CODE, c.cr2})) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_ESP], c.esp) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EBP], c.ebp) << c.name;
    for (const Value& m : c.written) EXPECT_EQ(peek32(m.at), m.value) << c.name;
  }
}

}  // namespace
}  // namespace stack_test
