// The absent coprocessor: escapes that only take their length, FNSTSW AX,
// WAIT, and no coprocessor exception whatever CR0 holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/interp/cpu.h"
#include "tests/cpu/support/guest_machine.h"

namespace fpu_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x2000;
constexpr uint32_t CR0_EM = 0x4;
constexpr uint32_t CR0_TS = 0x8;

using Fpu = GuestMachine;

TEST_F(Fpu, EscapesTakeTheirLengthAndTouchNothing) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t length;
    // EAX starts as 0x11223344. FNSTSW AX replaces only the low half, giving 0x11220081, and the
    // 66 prefix changes nothing but the length.
    uint32_t eax_after;
  };
  const Case cases[] = {
      {"FADD ST, ST(1)", {0xD8, 0xC1}, 2, 0x11223344},
      {"FLD dword [EAX]", {0xD9, 0x00}, 2, 0x11223344},
      {"FNSTCW [EBX+disp8]", {0xD9, 0x7B, 0x10}, 3, 0x11223344},
      {"FNINIT", {0xDB, 0xE3}, 2, 0x11223344},
      {"FSTP qword [SIB+disp32]", {0xDD, 0x9C, 0x98, 0x00, 0x20, 0x00, 0x00}, 7, 0x11223344},
      {"FNSTSW word [disp32]", {0xDD, 0x3D, 0x00, 0x20, 0x00, 0x00}, 6, 0x11223344},
      {"FIADD word [BX+SI+disp16] with 67", {0x67, 0xDE, 0x80, 0x00, 0x20}, 5, 0x11223344},
      {"FNSTSW AX", {0xDF, 0xE0}, 2, 0x11220081},
      {"66 FNSTSW AX", {0x66, 0xDF, 0xE0}, 3, 0x11220081},
      {"FILD word [EDI]", {0xDF, 0x07}, 2, 0x11223344},
      {"WAIT", {0x9B}, 1, 0x11223344},
  };
  for (const Case& c : cases) {
    poke(CODE, c.code);
    poke32(DATA, 0xA5A5A5A5);
    flat32(CODE);
    // On a real processor EM or TS makes an escape raise #NM. Both are set here, so an empty
    // delivery list shows that neither bit is consulted.
    cpu.cr[0] |= CR0_EM | CR0_TS;
    cpu.gpr[CPU_REG_EAX] = 0x11223344;
    cpu.gpr[CPU_REG_EBX] = DATA;
    cpu.gpr[CPU_REG_EDI] = DATA;
    // The log covers the one instruction only, so the pokes above stay out of it. It must end
    // empty even for FNSTCW [EBX+0x10], whose operand would be at 0x2010.
    log_bus = true;
    bus_log.clear();
    run_instructions(1);
    log_bus = false;
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.length) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_TRUE(bus_log.empty()) << c.name << ": " << bus_log.size() << " accesses";
    EXPECT_EQ(peek32(DATA), 0xA5A5A5A5u) << c.name;
  }
}

TEST_F(Fpu, ProbeFindsNoCoprocessor) {
  // FNINIT; FNSTSW AX: the status is not 0.
  poke(CODE, {0xDB, 0xE3, 0xDF, 0xE0});
  real_mode(0, CODE);
  run_instructions(2);
  // A coprocessor that is present clears its status word on FNINIT. A probe that reads back 0x0081
  // instead of 0 therefore concludes that there is none.
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFFFF, 0x0081u);
  EXPECT_EQ(cpu.eip, CODE + 4);
}

TEST_F(Fpu, MemoryOperandIsNeverCheckedAgainstLimitOrPage) {
  // FLD dword [0x5000] with DS limited to 0xFFF and 0x5000 not present.
  poke(CODE, {0xD9, 0x05, 0x00, 0x50, 0x00, 0x00});
  flat32(CODE);
  // Without paging the interpreter leaves segment limits untested, so it has to be on here. Either
  // check would then deliver a fault: offset 0x5000 is above the limit 0xFFF, and its page is
  // missing.
  paging_on();
  map_page(0x5000, 0x5000, false);
  cpu.seg_limit[CPU_SEG_DS] = 0xFFF;
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.eip, CODE + 6);
}

}  // namespace
}  // namespace fpu_test
