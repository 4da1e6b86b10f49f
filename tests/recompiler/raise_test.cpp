// Raising and abandoning: a host divide fault in the code area, a raise
// from emitted code, an abandoned instruction, and divide faults anywhere
// else.
#include <cstring>

#include "cpu/recompiler/system.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/mini_machine.h"

namespace raise_test {

constexpr uint32_t CODE = 0x2040;
constexpr uint32_t HANDLER_CS = 0x0300;
constexpr uint32_t HANDLER_IP = 0x0010;
constexpr uint32_t STACK = 0x1000;

class RaiseTest : public MiniMachine {
 public:
  void SetUp() override {
    MiniMachine::SetUp();
    poke(CODE, {0x66, 0xF7, 0xF1});  // div ecx
    poke32(0, HANDLER_CS << 16 | HANDLER_IP);
    real_mode(0, CODE);
    rec_state.regs[REC_REG_ESP] = STACK;
    rec_state.regs[REC_REG_EAX] = 100;
    hand_block = divide_block(3);
    hand_translator();
  }
  static uint16_t stack_word(uint32_t index) {
    uint16_t value;
    std::memcpy(&value, ram(STACK - 6 + 2 * index), 2);
    return value;
  }
};

// The block's host DIV by zero resumes in the raise entry: vector 0 is
// delivered with the return address on the DIV, 101 cycles charged, and
// the run goes on at the handler.
TEST_F(RaiseTest, AHostDivideFaultInTheCodeAreaDeliversVectorZero) {
  rec_state.regs[REC_REG_ECX] = 0;
  set_knobs({.translate_first = true});
  run(1000);  // the first arrival translates, and the block faults
  ASSERT_EQ(deliveries, (std::vector<MiniDelivery>{{0, REC_NO_ERROR_CODE, CODE, 0}}));
  EXPECT_EQ(cpu_slice_cycles, REC_EXCEPTION_CYCLES);
  EXPECT_EQ(rec_state.selectors[REC_SEG_CS], HANDLER_CS);
  EXPECT_EQ(rec_state.eip, HANDLER_IP);
  EXPECT_EQ(rec_state.code_phys, (HANDLER_CS << 4) + HANDLER_IP);
  EXPECT_EQ(stack_word(0), CODE);  // IP of the DIV
  EXPECT_EQ(stack_word(1), 0);
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 100u);
  // The same block divides when the divisor is not 0.
  deliveries.clear();
  rec_state.regs[REC_REG_ECX] = 7;
  real_mode(0, CODE);
  run_block();
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(rec_state.regs[REC_REG_EAX], 14u);
  EXPECT_EQ(rec_state.eip, CODE + 3);
}

// A raise from emitted code: ECX the vector, EDX the error code, EBP the
// instruction; the flags are the live ones of EDI.
TEST_F(RaiseTest, EmittedCodeRaisesWithVectorAndErrorCode) {
  cpu_slice_cycles = 0;
  call_helper(reinterpret_cast<const void*>(&rec_raise_exception), 0, 0x18, 13);
  ASSERT_EQ(deliveries, (std::vector<MiniDelivery>{{13, 0x18, CODE, 0}}));
  EXPECT_EQ(cpu_slice_cycles, REC_EXCEPTION_CYCLES);
  EXPECT_EQ(rec_state.flag_image, block_edi_in);
}

// An abandoned instruction runs again: nothing delivered, EIP on it, 102
// cycles, the prefix state of the instruction dropped.
TEST_F(RaiseTest, AnAbandonedInstructionStaysOnItsEip) {
  cpu_slice_cycles = 0;
  rec_state.mode |= REC_MODE_OP32 | REC_MODE_SEGOVR;
  rec_state.prefix_length = 2;
  call_helper(reinterpret_cast<const void*>(&rec_abort_block), 0, 0, 0);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu_slice_cycles, REC_ABORT_CYCLES);
  EXPECT_EQ(rec_state.eip, CODE);
  EXPECT_EQ(rec_state.code_phys, CODE);
  EXPECT_EQ(rec_state.prefix_length, 0);
  EXPECT_EQ(rec_state.mode & (REC_MODE_SIZE_BITS | REC_MODE_SEGOVR), 0u);
}

volatile int zero = 0;
volatile int sink;

// A host DIV by zero (the compiler may turn a division in C++ into other
// instructions).
void divide_by_zero(uint32_t, uint32_t) {
  uint32_t eax = 1, edx = 0, divisor = static_cast<uint32_t>(zero);
  asm volatile("div %2" : "+a"(eax), "+d"(edx) : "r"(divisor));
  sink = static_cast<int>(eax);
}

using RaiseDeathTest = RaiseTest;

// A divide fault outside the code area is no guest's: the process ends,
// whether the recompiler runs or not.
TEST_F(RaiseDeathTest, ADivideFaultElsewhereStillEndsTheProcess) {
  EXPECT_EXIT(divide_by_zero(0, 0), testing::KilledBySignal(SIGFPE), "");
  RecTestKnobs knobs;
  knobs.trace = divide_by_zero;
  set_knobs(knobs);
  EXPECT_EXIT(run(4), testing::KilledBySignal(SIGFPE), "");
}

}  // namespace raise_test
