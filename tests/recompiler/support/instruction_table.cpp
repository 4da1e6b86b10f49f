#include "tests/recompiler/support/instruction_table.h"

#include <cstring>
#include <iterator>

namespace table {

namespace {

constexpr uint8_t HLT = 0xF4;
constexpr uint32_t VECTORS = 32;
constexpr uint32_t CLEARED = 0x20000;
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;

}  // namespace

void run_cases(Differential& machine, Mode mode, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(machine.ram(0), 0, CLEARED);
    for (uint32_t v = 0; v < VECTORS; ++v) machine.poke32(v * 4, HANDLER);
    machine.poke(HANDLER, {HLT});
    machine.poke(DATA, std::vector<uint8_t>(std::begin(DATA_PATTERN), std::end(DATA_PATTERN)));
    if (mode == Mode::REAL16) machine.start_real(0, CODE);
    else machine.start_flat32(CODE);
    std::vector<uint8_t> code = c.code;
    code.push_back(HLT);
    machine.poke(CODE, code);
    for (auto [slot, value] : c.before) {
      if (slot == FL) rec_state.flag_image = (value & ARITHMETIC_FLAGS) | REC_HOST_FLAG_BITS;
      else rec_state.regs[slot] = value;
    }
    uint32_t defined = ARITHMETIC_FLAGS & ~c.undefined;
    machine.flags_compared = defined;
    machine.deliveries.clear();
    if (c.companion_only) machine.run_recompiler_only();
    else machine.run_both(c.name);
    const CoreEnd& end = machine.recompiler_end;
    for (auto [slot, value] : c.after) {
      if (slot == FL) {
        EXPECT_EQ(machine.word(end, CPU_RECORD_FLAGS) & defined, value & defined) << "flags";
      } else {
        EXPECT_EQ(machine.reg(end, slot), value) << "register " << slot;
      }
    }
    if (c.vector == NO_VECTOR) {
      EXPECT_TRUE(machine.deliveries.empty());
    } else {
      ASSERT_FALSE(machine.deliveries.empty());
      EXPECT_EQ(machine.deliveries[0].vector, static_cast<uint32_t>(c.vector));
      EXPECT_EQ(machine.deliveries[0].eip, CODE + c.fault_at);
    }
  }
}

}  // namespace table
