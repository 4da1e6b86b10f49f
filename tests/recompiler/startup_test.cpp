// Start-up and reset of the recompiler core.
#include <type_traits>

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/mini_machine.h"

namespace startup_test {

// The RAM base and the code area are distinct types: a swapped call does
// not compile.
static_assert(std::is_invocable_v<decltype(&rec_startup), RecRamBase, RecCodeArea>);
static_assert(!std::is_invocable_v<decltype(&rec_startup), RecCodeArea, RecRamBase>);
static_assert(!std::is_invocable_v<decltype(&rec_startup), uint8_t*, uint8_t*>);

using StartupTest = MiniMachine;

TEST_F(StartupTest, ResetGivesTheStateOfACpuAfterReset) {
  flat32(0x1000);
  paging_on();
  rec_state.halted = 3;
  cpu_slice_cycles = 77;
  rec_reset(CPU_TYPE_486);
  const RecompilerState& s = rec_state;
  EXPECT_EQ(s.selectors[REC_SEG_CS], 0xFFFFu);
  EXPECT_EQ(s.seg_base[REC_SEG_CS], 0xFFFF0u);
  EXPECT_EQ(s.seg_base[REC_SEG_SS], 0u);
  EXPECT_EQ(s.eip, 0u);
  EXPECT_EQ(s.code_phys, 0xFFFF0u);
  EXPECT_EQ(s.mode, 0x1200u);
  EXPECT_EQ(s.flag_image, 2u);
  EXPECT_EQ(s.host_flag_bits, REC_HOST_FLAG_BITS);
  EXPECT_EQ(s.eip_mask, 0xFFFFu);
  EXPECT_EQ(s.string_step[0], 1);
  EXPECT_EQ(s.string_step[2], 4);
  EXPECT_EQ(s.cr[0], 0u);
  EXPECT_EQ(s.halted, 0u);
  EXPECT_EQ(cpu_slice_cycles, 0u);
  EXPECT_EQ(rec_stack_selector(), REC_STUB_DIRECT);
  EXPECT_EQ(s.stack_tlb_linear, REC_STACK_TLB_EMPTY);
  EXPECT_EQ(rec_cache.slot_cursor, 1u);
}

// The code area's start is rounded up to 256; the first arrival after a
// reset, at 0xFFFF0, is interpreted.
TEST_F(StartupTest, TheFirstArrivalAfterAResetIsInterpreted) {
  ASSERT_TRUE(rec_startup(RecRamBase{ram(0)}, RecCodeArea{code_area + 0x10}));
  EXPECT_EQ(rec_state.cache_base, code_area + 0x100);
  RecTestKnobs knobs;
  trace_arrivals(knobs);
  set_knobs(knobs);
  run_block();
  EXPECT_EQ(trace, std::vector<uint32_t>{0xFFFF0});
  EXPECT_EQ(rec_cache.page_desc[0xFFFF0 >> REC_PAGE_SHIFT], 1);
  EXPECT_EQ(rec_cache.slot_offsets[1][0xFFFF0 & REC_PAGE_OFFSET_MASK], REC_OFFSET_TRANSLATE);
  ASSERT_TRUE(rec_startup(RecRamBase{ram(0)}, RecCodeArea{code_area}));
}

}  // namespace startup_test
