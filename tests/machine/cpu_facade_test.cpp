#include "machine/cpu_facade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/recompiler/recompiler.h"
#include "machine/settings.h"

namespace {

class CpuFacade : public testing::Test {
 public:
  void SetUp() override {
    cfg_set_defaults();
    settings.CoreType = 0;
  }
  void TearDown() override { cpu_facade_release(); }

  std::vector<uint8_t> ram = std::vector<uint8_t>(0x1000);
};

TEST_F(CpuFacade, InterpreterRunsWithoutACache) {
  EXPECT_EQ(cpu_facade_attach_memory(ram.data()), 0);
  EXPECT_EQ(cpu_facade_code_cache, nullptr);
  EXPECT_EQ(cpu_facade_run_entry(), cpu_interp_run);
  EXPECT_FALSE(pic_core_is_recompiler);
  EXPECT_EQ(cpu.ram_base, ram.data());
  EXPECT_EQ(cpu.seg_base[CPU_SEG_CS], 0xFFFF0u);
}

TEST_F(CpuFacade, CoreTypeSwitchesAtTheFollowingSelection) {
  cpu_facade_attach_memory(ram.data());
  settings.CoreType = 1;
  cpu_facade_select();
  ASSERT_NE(cpu_facade_code_cache, nullptr);
  uintptr_t base = reinterpret_cast<uintptr_t>(cpu_facade_cache_base);
  EXPECT_EQ(base % 0x1000, 0u);
  EXPECT_GE(cpu_facade_cache_base, cpu_facade_code_cache);
  EXPECT_EQ(cpu_facade_run_entry(), rec_run);
  EXPECT_TRUE(pic_core_is_recompiler);

  settings.CoreType = 0;
  cpu_facade_select();
  EXPECT_EQ(cpu_facade_code_cache, nullptr);
  EXPECT_EQ(cpu_facade_run_entry(), cpu_interp_run);
  EXPECT_FALSE(pic_core_is_recompiler);
}

TEST_F(CpuFacade, CpuResetAndNewMemoryReachTheInterpreter) {
  cpu_facade_attach_memory(ram.data());
  cpu.eip = 0x1234;
  cpu.gpr[CPU_REG_EAX] = 7;
  cpu_facade_reset();
  EXPECT_EQ(cpu.eip, 0u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0u);

  std::vector<uint8_t> other(0x1000);
  cpu_facade_set_memory(other.data());
  EXPECT_EQ(cpu_facade_ram_base, other.data());
  EXPECT_EQ(cpu.ram_base, other.data());
}

}  // namespace
