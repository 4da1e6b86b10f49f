// Divide errors in translated code: a divisor of 0 or a quotient out of
// range is found before the host divides, so that no host divide fault
// arises (an emulator that runs the program may not survive one), and
// reaches the guest as its divide error, delivered once with EIP on the
// instruction; the guest's handler steps past it and the following
// instruction runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu/recompiler/translation_cache.h"
#include "platform/faults.h"
#include "tests/recompiler/support/mini_machine.h"

namespace divide_fault_test {
namespace {

using Bytes = std::vector<uint8_t>;
using DivideFault = MiniMachine;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t HANDLER = 0x3000;
constexpr uint8_t HLT = 0xF4;
// mov bx, 0x1234: the instruction after the faulting one.
const Bytes MARK = {0xBB, 0x34, 0x12};

struct Case {
  const char* name;
  Bytes instruction;
  uint32_t eax, ecx, edx;
};

const Case CASES[] = {
    {"div cl by 0", {0xF6, 0xF1}, 0x1234, 0, 0},
    {"div cx by 0", {0xF7, 0xF1}, 0x1234, 0, 0},
    {"div ecx by 0", {0x66, 0xF7, 0xF1}, 0x1234, 0, 0},
    {"div byte [bx+si] by 0", {0xF6, 0x30}, 0x1234, 0, 0},
    {"div cl, quotient too large", {0xF6, 0xF1}, 0x1000, 0x10, 0},
    {"div ecx, quotient too large", {0x66, 0xF7, 0xF1}, 0x5, 0x10, 0x10},
    {"idiv cl by 0", {0xF6, 0xF9}, 0x1234, 0, 0},
    {"idiv ecx by 0", {0x66, 0xF7, 0xF9}, 0x1234, 0, 0},
    {"idiv cl: -128 / -1", {0xF6, 0xF9}, 0xFF80, 0xFF, 0},
    {"idiv cl: 128 / 1", {0xF6, 0xF9}, 0x0080, 0x01, 0},
    {"idiv cl: -258 / 2", {0xF6, 0xF9}, 0xFEFE, 0x02, 0},
    {"idiv cx: -32768 / -1", {0xF7, 0xF9}, 0x8000, 0xFFFF, 0xFFFF},
    {"idiv cx: -2^31 / -1", {0xF7, 0xF9}, 0x0000, 0xFFFF, 0x8000},
    {"idiv ecx: -2^31 / -1", {0x66, 0xF7, 0xF9}, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF},
    {"idiv ecx: -2^63 / -1", {0x66, 0xF7, 0xF9}, 0, 0xFFFFFFFF, 0x80000000},
    {"idiv ecx: 2^31 / 1", {0x66, 0xF7, 0xF9}, 0x80000000, 1, 0},
    {"aam 0", {0xD4, 0x00}, 0x12, 0, 0},
};

// A host divide fault in the test's code area: declined, so that the
// process ends and the test fails.
bool no_host_divide_fault(HostFaultContext&) { return false; }

// Real mode at CODE: the handler at HANDLER steps the return address past
// `step` bytes; MARK and HLT follow the code.
void start(DivideFault& m, const Bytes& code, uint32_t step, uint32_t eax, uint32_t ecx, uint32_t edx) {
  rec_cache_reset();
  m.poke(HANDLER, {0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, static_cast<uint8_t>(step), 0x5D, 0xCF});
  m.poke32(0, HANDLER);
  uint32_t length = static_cast<uint32_t>(code.size());
  m.poke(CODE, code);
  m.poke(CODE + length, MARK);
  m.poke(CODE + length + 3, {HLT});
  m.poke(0x8000, {0});
  m.real_mode(0, CODE);
  rec_state.regs[REC_REG_EAX] = eax;
  rec_state.regs[REC_REG_ECX] = ecx;
  rec_state.regs[REC_REG_EDX] = edx;
  rec_state.regs[REC_REG_EBX] = 0x8000;
  rec_state.regs[REC_REG_ESI] = 0;
  rec_state.regs[REC_REG_ESP] = 0xFFF0;
  rec_state.halted = 0;
  DivideFault::deliveries.clear();
  DivideFault::stop_at_delivery = false;
  m.set_knobs({.translate_first = true});
  m.run(1000);
}

TEST_F(DivideFault, TheGuestsDivideErrorComesBeforeTheHostDividesOnceAndTheNextInstructionRuns) {
  faults_install_divide_filter(no_host_divide_fault);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    uint32_t length = static_cast<uint32_t>(c.instruction.size());
    start(*this, c.instruction, length, c.eax, c.ecx, c.edx);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].vector, 0u);
    EXPECT_EQ(deliveries[0].eip, CODE);
    EXPECT_EQ(rec_state.regs[REC_REG_EBX] & 0xFFFF, 0x1234u);
    EXPECT_EQ(rec_state.regs[REC_REG_EAX], c.eax) << "the dividend stays";
    EXPECT_NE(rec_state.halted, 0u);
    EXPECT_EQ(rec_state.eip, CODE + length + 3);
    EXPECT_NE(rec_cache.page_desc[CODE >> REC_PAGE_SHIFT] & REC_PAGE_SLOT_MASK, 0) << "translated";
  }
}

// A push earlier in the block has moved the stack pointer only in the host
// register that holds it: the fault's frame goes below the pushed word,
// and the handler's return leaves it pushed.
TEST_F(DivideFault, TheFaultsFrameLiesBelowAPushOfTheSameBlock) {
  start(*this, {0x50, 0xF6, 0xF1}, 2, 0x1234, 0, 0);  // push ax; div cl
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].eip, CODE + 1);
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], 0xFFEEu);
  EXPECT_EQ(peek32(0xFFEE) & 0xFFFF, 0x1234u);
  EXPECT_EQ(rec_state.regs[REC_REG_EBX] & 0xFFFF, 0x1234u);
}

}  // namespace
}  // namespace divide_fault_test
