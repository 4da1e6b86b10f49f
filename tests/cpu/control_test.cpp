// Near control transfers and the conditional instructions: the sixteen
// conditions against the host processor, CALL/RET return addresses, the
// LOOP family and the two-byte Jcc and SETcc.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/stack.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace control_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Places short code sequences in guest memory, runs them for a set number of instructions and
// checks EIP, ESP, the flags and the bytes written. Condition outcomes come from the host: a SETcc
// run on a given flags image tells whether the guest must write 1 or take a branch. Calls,
// returns, loops and wrapping targets use tables with hand-worked results. A test first selects
// flat 32-bit or real mode, then if needed narrows the stack, then loads registers and steps, so
// code size and stack width vary separately.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t MEM = 0x2000;

// --- The host's conditions (inline assembly in tests only) ----------------

using HostCondition = uint32_t (*)(uint32_t flags);

// Each expansion defines a function that loads the given flags image and returns the host's SETcc
// result, 0 or 1. The load and the SETcc share one asm statement so nothing can alter the flags
// between them; the q constraint asks for a register with a byte part.
#define HOST_SET(cc)                                                                      \
  uint32_t host_set##cc(uint32_t flags) {                                                 \
    uint8_t r;                                                                            \
    asm("pushl %1\n\tpopfl\n\tset" #cc " %0" : "=q"(r) : "r"(flags) : "cc");              \
    return r;                                                                             \
  }

// The tests index the table below with the low four bits of the opcode, so its order is fixed: JE
// is 0x74, and entry 4 must be host_sete.
HOST_SET(o)
HOST_SET(no)
HOST_SET(b)
HOST_SET(ae)
HOST_SET(e)
HOST_SET(ne)
HOST_SET(be)
HOST_SET(a)
HOST_SET(s)
HOST_SET(ns)
HOST_SET(p)
HOST_SET(np)
HOST_SET(l)
HOST_SET(ge)
HOST_SET(le)
HOST_SET(g)

const HostCondition HOST_CONDITIONS[16] = {host_seto,  host_setno, host_setb,  host_setae, host_sete,  host_setne,
                                           host_setbe, host_seta,  host_sets,  host_setns, host_setp,  host_setnp,
                                           host_setl,  host_setge, host_setle, host_setg};

std::vector<uint32_t> operands(unsigned bits) { return operands_of(bits, {}, bits + 100, 12); }

// Adds a narrow-stack switch and a one-instruction runner to the guest machine. run_flat resets
// neither registers nor flags, so one flags image can serve several instructions in a row and a
// stray change carries over into the next check. The caller must have set up flat mode before.
class Control : public GuestMachine {
 public:
  // The 16-bit stack under any code size.
  static void stack16() {
    // Called after flat32 or real_mode, so the stack width is set apart from the code size just
    // chosen.
    cpu.saved_mode &= ~CPU_MODE_STACK32;
    cpu_select_stack16();
  }

  void run_flat(const Bytes& code, uint32_t at = CODE) {
    poke(at, code);
    jump(at);
    run_instructions(1);
  }
};

using Conditions = Control;

// Every combination of CF PF ZF SF OF (AF alternating), every condition,
// through SETcc to a register and to memory, Jcc rel8, Jcc rel32 and the
// 66-prefixed Jcc rel16.
TEST_F(Conditions, AllConditionsOnAllFlagCombinationsMatchTheHost) {
  const uint32_t bits[] = {CPU_FLAG_CF, CPU_FLAG_PF, CPU_FLAG_ZF, CPU_FLAG_SF, CPU_FLAG_OF};
  flat32(CODE);
  for (uint32_t combo = 0; combo < 32; ++combo) {
    // Bit 1 of EFLAGS always reads as 1, so it belongs in the image that is later compared whole.
    // No condition looks at AF; here it simply follows CF.
    uint32_t image = CPU_FLAG_ALWAYS_ONE | ((combo & 1) ? CPU_FLAG_AF : 0);
    for (int i = 0; i < 5; ++i) {
      if (combo & (1u << i)) image |= bits[i];
    }
    for (uint8_t cc = 0; cc < 16; ++cc) {
      // Being 0 or 1, this serves both as the byte SETcc must store and as the decision whether a
      // branch is taken.
      uint32_t holds = HOST_CONDITIONS[cc](image);
      std::string name = "image " + std::to_string(image) + " cc " + std::to_string(cc);

      // SETcc CL
      cpu.gpr[CPU_REG_ECX] = 0xFFFFFFFF;
      // Loaded once for all five instructions below; none of them may change a flag, which the
      // last check of this round confirms.
      cpu_set_eflags(image);
      run_flat({0x0F, static_cast<uint8_t>(0x90 + cc), 0xC1});
      ASSERT_EQ(cpu.gpr[CPU_REG_ECX], 0xFFFFFF00 | holds) << name;
      ASSERT_EQ(cpu_get_eflags(), image) << name;
      ASSERT_EQ(cpu.eip, CODE + 3) << name;

      // SETcc [EBX] with reg field 5
      cpu.gpr[CPU_REG_EBX] = MEM;
      poke32(MEM, 0xAAAAAAAA);
      // SETcc has no use for the reg field, so a nonzero value there must make no difference.
      run_flat({0x0F, static_cast<uint8_t>(0x90 + cc), 0x2B});
      ASSERT_EQ(peek32(MEM), 0xAAAAAA00 | holds) << name;
      ASSERT_EQ(cpu.eip, CODE + 3) << name;

      // Jcc rel8, Jcc rel32
      run_flat({static_cast<uint8_t>(0x70 + cc), 0x10});
      ASSERT_EQ(cpu.eip, CODE + 2 + (holds ? 0x10 : 0)) << name;
      run_flat({0x0F, static_cast<uint8_t>(0x80 + cc), 0x00, 0x01, 0x00, 0x00});
      ASSERT_EQ(cpu.eip, CODE + 6 + (holds ? 0x100 : 0)) << name;

      // 66 Jcc rel16 in 32-bit code: 5 bytes, the target not cut to 16 bits.
      run_flat({0x66, 0x0F, static_cast<uint8_t>(0x80 + cc), 0xF0, 0xFF}, 0x12000);
      ASSERT_EQ(cpu.eip, 0x12005u - (holds ? 0x10 : 0)) << name;
      ASSERT_EQ(cpu_get_eflags(), image) << name;
    }
  }
}

// Flags produced by operations (not loaded), read by sixteen SETcc [EBX+cc]
// after the operation.
TEST_F(Conditions, ConditionsOnResultsMatchTheHost) {
  struct Case {
    const char* name;
    unsigned bits;
    Bytes op;  // op ECX/CX/CL, EDX/DX/DL
    HostBinary host;
  };
  const Case cases[] = {
      {"CMP8", 8, {0x38, 0xD1}, host_cmp8},
      {"CMP16", 16, {0x66, 0x39, 0xD1}, host_cmp16},
      {"CMP32", 32, {0x39, 0xD1}, host_cmp32},
      {"ADD8", 8, {0x00, 0xD1}, host_add8},
      {"ADD32", 32, {0x01, 0xD1}, host_add32},
      {"AND16", 16, {0x66, 0x21, 0xD1}, host_and_16},
      {"AND32", 32, {0x21, 0xD1}, host_and_32},
  };
  flat32(CODE);
  for (const Case& c : cases) {
    Bytes code = c.op;
    // Appends SETcc byte [EBX+cc] for each condition. SETcc leaves the flags alone, so all sixteen
    // see what the operation produced, and each outcome has its own byte.
    for (uint8_t cc = 0; cc < 16; ++cc) code.insert(code.end(), {0x0F, static_cast<uint8_t>(0x90 + cc), 0x43, cc});
    poke(CODE, code);
    for (uint32_t a : operands(c.bits)) {
      for (uint32_t b : operands(c.bits)) {
        jump(CODE);
        // ECX must be reloaded for each pair because ADD and AND overwrite it.
        cpu.gpr[CPU_REG_ECX] = a;
        cpu.gpr[CPU_REG_EDX] = b;
        cpu.gpr[CPU_REG_EBX] = MEM;
        // One operation and sixteen SETcc. Comparing 1 with 2, for instance, borrows, so the byte
        // at MEM+2 (below) becomes 1 and the one at MEM+4 (equal) becomes 0.
        run_instructions(17);
        uint32_t flags = c.host(a, b, 0).flags;
        for (uint32_t cc = 0; cc < 16; ++cc) {
          ASSERT_EQ(*ram(MEM + cc), HOST_CONDITIONS[cc](flags))
              << c.name << std::hex << " a " << a << " b " << b << " cc " << cc;
        }
      }
    }
  }
}

// --- Near CALL and RET ---------------------------------------------------

constexpr uint32_t REAL_CS = 0x1000;  // base 0x10000
// Must stay REAL_CS * 16, as pokes use this linear address while the guest fetches through CS.
constexpr uint32_t REAL_BASE = 0x10000;

// One CALL with its expected outcome. The stack width is independent of the code size, and
// push_size follows the operand size, so a 66 prefix changes it without affecting how far ESP or
// SP wraps.
struct CallCase {
  const char* name;
  bool real;          // real mode (16-bit code), else flat 32-bit
  bool stack32;       // the stack width
  uint32_t ip;        // where the code lies (offset in CS)
  Bytes code;
  uint32_t target;    // EIP after the instruction
  uint32_t pushed;    // the return address pushed
  uint32_t push_size;
};

// SS base 0; ESP = 0x12340200 on a 16-bit stack, 0x200000 on a 32-bit one.
TEST_F(Control, CallsPushTheAddressAfterTheWholeInstruction) {
  // Targets count from the end of the instruction, prefixes included: at 0x100 a three-byte E8
  // with 0x10 goes to 0x113, and with a 2E prefix to 0x114. At 0xFFF0 the sum 0xFFF3 + 0x20 =
  // 0x10013 wraps to 0x0013. A word push stores only the low half of the return address, so
  // 0x13004 appears as 0x3004.
  const CallCase cases[] = {
      {"E8 rel16", true, false, 0x100, {0xE8, 0x10, 0x00}, 0x113, 0x103, 2},
      {"2E E8 counts the prefix", true, false, 0x100, {0x2E, 0xE8, 0x10, 0x00}, 0x114, 0x104, 2},
      {"E8 target wraps at 64 KB", true, false, 0xFFF0, {0xE8, 0x20, 0x00}, 0x0013, 0xFFF3, 2},
      {"E8 backwards", true, false, 0x100, {0xE8, 0xFD, 0xFF}, 0x100, 0x103, 2},
      {"66 E8 rel32 pushes a dword", true, false, 0x100, {0x66, 0xE8, 0x00, 0x01, 0x00, 0x00}, 0x206, 0x106, 4},
      {"E8 rel32", false, true, 0x3000, {0xE8, 0x00, 0x10, 0x00, 0x00}, 0x4005, 0x3005, 4},
      {"66 E8 rel16 in 32-bit code", false, true, 0x13000, {0x66, 0xE8, 0x00, 0xF0}, 0x12004, 0x3004, 2},
      {"E8 rel32 on a 16-bit stack", false, false, 0x3000, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, 0x3000, 0x3005, 4},
      {"E8 rel16 on a 16-bit stack keeps EIP's upper half", false, false, 0x13000, {0x66, 0xE8, 0x00, 0x10}, 0x14004,
       0x3004, 2},
      {"FF /2 CALL EAX", false, true, 0x3000, {0xFF, 0xD0}, 0xAAAA5555, 0x3002, 4},
      {"FF /2 CALL [EBX+4]", false, true, 0x3000, {0xFF, 0x53, 0x04}, 0xBBBB6666, 0x3003, 4},
      {"66 FF /2 CALL AX zero-extends", false, true, 0x3000, {0x66, 0xFF, 0xD0}, 0x5555, 0x3003, 2},
      {"2E FF /2 CALL [BX+4] in real mode", true, false, 0x100, {0x2E, 0xFF, 0x57, 0x04}, 0x6666, 0x104, 2},
  };
  for (const CallCase& c : cases) {
    uint32_t base = c.real ? REAL_BASE : 0;
    poke(base + c.ip, c.code);
    if (c.real) {
      real_mode(REAL_CS, c.ip);
      cpu.seg_base[CPU_SEG_DS] = REAL_BASE;  // CS as DS for the [BX] form
    } else {
      flat32(c.ip);
    }
    if (c.stack32) {
      cpu.gpr[CPU_REG_ESP] = 0x200000;
    } else {
      stack16();
      // Only SP addresses the stack here; the 0x1234 above it must be neither used in the address
      // nor changed by the push.
      cpu.gpr[CPU_REG_ESP] = 0x12340200;
    }
    cpu.gpr[CPU_REG_EAX] = 0xAAAA5555;
    cpu.gpr[CPU_REG_EBX] = MEM;
    poke32(base + MEM + 4, 0xBBBB6666);
    // Fills the dword below the stack top, so a push that writes too many bytes is noticed.
    poke32(c.stack32 ? 0x200000 - 4 : 0x200 - 4, 0xEEEEEEEE);
    run_instructions(1);

    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.eip, c.target) << c.name;
    uint32_t top = c.stack32 ? 0x200000 : 0x200;
    uint32_t esp = c.stack32 ? 0x200000 - c.push_size : 0x12340200 - c.push_size;
    EXPECT_EQ(cpu.gpr[CPU_REG_ESP], esp) << c.name;
    // A word push lands at top - 2, the upper half of this dword: return address 0x103 makes it
    // 0x0103EEEE, and the low 0xEEEE must remain.
    uint32_t stored = c.push_size == 2 ? peek32(top - 4) >> 16 : peek32(top - 4);
    EXPECT_EQ(stored, c.pushed) << c.name;
    if (c.push_size == 2) {
      EXPECT_EQ(peek32(top - 4) & 0xFFFF, 0xEEEEu) << c.name;
    }
  }
}

TEST_F(Control, ReturnsAndIndirectJumps) {
  struct Case {
    const char* name;
    bool real;
    bool stack32;
    Bytes code;
    uint32_t esp;
    uint32_t eip_after;
    uint32_t esp_after;
  };
  // The stack holds 0x87654321 at its top (16-bit stack: at SS:0xFFF0).
  const Case cases[] = {
      {"RET 16-bit", true, false, {0xC3}, 0xABCDFFF0, 0x4321, 0xABCDFFF2},
      {"66 RET pops a dword", true, false, {0x66, 0xC3}, 0xABCDFFF0, 0x87654321, 0xABCDFFF4},
      {"RET imm16 wraps SP and keeps ESP's upper half", true, false, {0xC2, 0x20, 0x00}, 0xABCDFFF0, 0x4321, 0xABCD0012},
      {"RET 32-bit", false, true, {0xC3}, 0x1FFFF0, 0x87654321, 0x1FFFF4},
      {"RET imm16 32-bit", false, true, {0xC2, 0x00, 0x01}, 0x1FFFF0, 0x87654321, 0x2000F4},
      {"66 RET on a 32-bit stack", false, true, {0x66, 0xC3}, 0x1FFFF0, 0x4321, 0x1FFFF2},
      {"RET on a 16-bit stack in 32-bit code", false, false, {0xC3}, 0xABCDFFF0, 0x87654321, 0xABCDFFF4},
      {"FF /4 JMP EAX", false, true, {0xFF, 0xE0}, 0x1FFFF0, 0xAAAA5555, 0x1FFFF0},
      {"66 FF /4 JMP AX", false, true, {0x66, 0xFF, 0xE0}, 0x1FFFF0, 0x5555, 0x1FFFF0},
      {"FF /4 JMP [EBX]", false, true, {0xFF, 0x23}, 0x1FFFF0, 0x12345678, 0x1FFFF0},
  };
  for (const Case& c : cases) {
    poke((c.real ? REAL_BASE : 0) + 0x3000, c.code);
    if (c.real) real_mode(REAL_CS, 0x3000);
    else flat32(0x3000);
    if (!c.stack32) stack16();
    cpu.gpr[CPU_REG_ESP] = c.esp;
    // On a 16-bit stack the value must lie where SP points, so ESP's upper half is left out of the
    // address.
    poke32(c.stack32 ? c.esp : c.esp & 0xFFFF, 0x87654321);
    cpu.gpr[CPU_REG_EAX] = 0xAAAA5555;
    cpu.gpr[CPU_REG_EBX] = MEM;
    poke32(MEM, 0x12345678);
    run_instructions(1);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    // Real-mode targets are compared by their low 16 bits, so the 66 RET row, which lists the
    // whole popped dword, expects EIP 0x4321.
    EXPECT_EQ(cpu.eip, c.eip_after & (c.real ? 0xFFFF : 0xFFFFFFFF)) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_ESP], c.esp_after) << c.name;
  }
}

// A CALL whose push faults leaves EIP and ESP at the CALL.
TEST_F(Control, CallWithFaultingPushStaysOnTheCall) {
  flat32(0x3000);
  paging_on();
  // Covers 0x1FFFFC, where a dword push from ESP 0x200000 has to write.
  map_page(0x1FF000, 0x1FF000, false);
  poke(0x3000, {0xFF, 0xD0});
  cpu.gpr[CPU_REG_EAX] = 0x5000;
  cpu.gpr[CPU_REG_ESP] = 0x200000;
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  // Vector 14 is the page fault, and error code 2 means a supervisor write to a page that is not
  // present. The reported EIP is still 0x3000, not the target 0x5000, so the CALL can be restarted
  // once the page is there.
  EXPECT_EQ(deliveries[0], (Delivery{14, 2, true, 0x3000, 0x1FFFFC}));
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], 0x200000u);
}

// --- LOOP family ---------------------------------------------------------

TEST_F(Control, LoopsCountByTheAddressSize) {
  struct Case {
    const char* name;
    Bytes code;  // in 16-bit code at 0x100
    uint32_t ecx;
    uint32_t zf;
    bool taken;
    uint32_t ecx_after;
  };
  // The address size, switched by the 67 prefix, decides whether CX or ECX counts. From
  // 0x00010001, LOOP brings CX to 0 and falls through, while the 67 form still has 0x10000 left
  // and jumps. The count is decremented before it is tested, so a CX of 0 becomes 0xFFFF and the
  // jump is taken.
  const Case cases[] = {
      {"LOOP CX 1 -> 0", {0xE2, 0x10}, 0x00010001, 0, false, 0x00010000},
      {"67 LOOP ECX 0x10001 -> 0x10000", {0x67, 0xE2, 0x10}, 0x00010001, 0, true, 0x00010000},
      {"LOOP CX 0 wraps", {0xE2, 0x10}, 0xFFFF0000, 0, true, 0xFFFFFFFF},
      {"JCXZ sees CX 0", {0xE3, 0x10}, 0x00010000, 0, true, 0x00010000},
      {"67 JECXZ sees all of ECX", {0x67, 0xE3, 0x10}, 0x00010000, 0, false, 0x00010000},
      {"67 JECXZ ECX 0", {0x67, 0xE3, 0x10}, 0, 0, true, 0},
      {"LOOPE with ZF", {0xE1, 0x10}, 5, 1, true, 4},
      {"LOOPE without ZF", {0xE1, 0x10}, 5, 0, false, 4},
      {"LOOPE count 0", {0xE1, 0x10}, 1, 1, false, 0},
      {"LOOPNE without ZF", {0xE0, 0x10}, 5, 0, true, 4},
      {"LOOPNE with ZF", {0xE0, 0x10}, 5, 1, false, 4},
      {"LOOPNE count 0", {0xE0, 0x10}, 1, 0, false, 0},
      {"LOOP backwards", {0xE2, 0xFE}, 3, 0, true, 2},
  };
  for (const Case& c : cases) {
    poke(0x100, c.code);
    real_mode(0, 0x100);
    cpu.gpr[CPU_REG_ECX] = c.ecx;
    cpu_set_eflags(c.zf ? CPU_FLAG_ZF : 0);
    run_instructions(1);
    uint32_t end = 0x100 + static_cast<uint32_t>(c.code.size());
    // The last code byte is a signed displacement: 0xFE is -2, which takes a two-byte LOOP ending
    // at 0x102 back to 0x100.
    int32_t displacement = static_cast<int8_t>(c.code.back());
    EXPECT_EQ(cpu.eip, c.taken ? end + displacement : end) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], c.ecx_after) << c.name;
    // The decrement must not touch the flags: LOOPNE reaching 0 still leaves ZF clear.
    EXPECT_EQ(cpu_get_eflags() & ARITHMETIC, c.zf ? CPU_FLAG_ZF : 0) << c.name;
  }
}

TEST_F(Control, LoopWithCxZeroRunsSixtyFiveThousandFiveHundredThirtySixTimes) {
  poke(0x100, {0xE2, 0xFE, 0x90});  // LOOP $; NOP
  real_mode(0, 0x100);
  cpu.gpr[CPU_REG_ECX] = 0x55550000;
  // The first pass wraps CX from 0 to 0xFFFF, so after 65535 passes CX is 1 and each jump so far
  // was taken.
  run_instructions(65535);
  EXPECT_EQ(cpu.eip, 0x100u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x55550001u);
  // This pass brings CX to 0 and falls through to the NOP, with 0x5555 still in the upper half of
  // ECX.
  run_instructions(1);
  EXPECT_EQ(cpu.eip, 0x102u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x55550000u);
}

// --- Two-byte Jcc and SETcc edge cases -----------------------------------

TEST_F(Control, NearJccInSixteenBitCode) {
  struct Case {
    const char* name;
    uint32_t ip;
    Bytes code;
    uint32_t eip_after;
  };
  // The displacement counts from the end of the instruction: 0x104 - 4 = 0x100 and 0x107 + 0x100 =
  // 0x207. In 16-bit code 0xFFF4 + 0x20 = 0x10014 wraps to 0x0014.
  const Case cases[] = {
      {"JE rel16 FFFC jumps to itself", 0x100, {0x0F, 0x84, 0xFC, 0xFF}, 0x100},
      {"JE past 0xFFFF wraps", 0xFFF0, {0x0F, 0x84, 0x20, 0x00}, 0x0014},
      {"JNE not taken", 0x100, {0x0F, 0x85, 0x20, 0x00}, 0x104},
      {"66 JE rel32 in 16-bit code", 0x100, {0x66, 0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}, 0x207},
  };
  for (const Case& c : cases) {
    poke(REAL_BASE + c.ip, c.code);
    real_mode(REAL_CS, c.ip);
    cpu_set_eflags(CPU_FLAG_ZF);
    run_instructions(1);
    EXPECT_EQ(cpu.eip, c.eip_after) << c.name;
  }
}

TEST_F(Control, SetccWritesOneByteAndNoFlags) {
  flat32(CODE);
  poke(CODE, {0x0F, 0x95, 0x03});  // SETNE [EBX]
  cpu.gpr[CPU_REG_EBX] = MEM;
  poke32(MEM, 0xFFFFFFFF);
  // Sets every arithmetic flag except ZF, so NE holds and a lost flag would show.
  cpu_set_eflags(0x8D5 & ~CPU_FLAG_ZF);
  // Logging is on for this one instruction only, so the log holds just its own data accesses.
  log_bus = true;
  run_instructions(1);
  log_bus = false;
  ASSERT_EQ(bus_log.size(), 1u);
  // A single one-byte write of the value 1, with no read of the destination before it.
  EXPECT_EQ(bus_log[0], (BusAccess{true, MEM, 1, 1}));
  // 0x895 was loaded; bit 1, which always reads as 1, makes it 0x897.
  EXPECT_EQ(cpu_get_eflags(), 0x897u);
  EXPECT_EQ(peek32(MEM), 0xFFFFFF01u);
}

}  // namespace
}  // namespace control_test
