#include "machine/cpu_facade.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "machine/board.h"
#include "cpu/interp/cpu.h"
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/state.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

namespace cpu_facade_test {
namespace {

using Record = std::array<uint8_t, CPU_STATE_RECORD_SIZE>;

uint32_t word_at(const Record& record, uint32_t offset) {
  return record[offset] | (record[offset + 1] << 8) | (record[offset + 2] << 16) |
         (static_cast<uint32_t>(record[offset + 3]) << 24);
}

Record monitor_read_out(bool expect_recompiler = false) {
  Record record{};
  EXPECT_EQ(cpu_facade_get_registers(0, record.data()), expect_recompiler);
  return record;
}

// 64 KB at guest address 0 filled with INC AX, so that every instruction
// of a slice adds one to AX and to IP.
constexpr uint8_t INC_AX = 0x40;
constexpr uint32_t CODE_SIZE = 0x10000;
std::vector<uint8_t> code_store(CODE_SIZE + 16, INC_AX);
uint8_t* code_host_ptr(uint32_t address) { return code_store.data() + address; }
uint32_t code_read(uint32_t address, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(code_store[address + i]) << (8 * i);
  return value;
}

void run_instructions(uint32_t count) {
  cpu_slice_budget = 4 * count;
  cpu_interp_run();
}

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

// The core is chosen at a machine reset: a CoreType of 1 set in the
// settings sheet leaves the interpreter running until then; after it the
// recompiler runs the guest, and 0 at the following reset brings the
// interpreter back.
TEST_F(CpuFacade, CoreTypeOneRunsTheRecompilerFromTheNextReset) {
  mem_unmap_all();
  mem_fill_host_ptr_table(code_host_ptr, CODE_SIZE, 0);
  mem_fill_read_table(code_read, CODE_SIZE, 0);
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  const int32_t ram_mb = emu_ram_mb;
  emu_ram_mb = 1;
  std::vector<uint8_t> main_ram(1u << 20);
  cpu_facade_attach_memory(main_ram.data());
  settings.CoreType = 1;
  EXPECT_EQ(cpu_facade_run_entry(), cpu_interp_run);
  EXPECT_EQ(cpu_facade_code_cache, nullptr);

  cpu_facade_select();
  ASSERT_NE(cpu_facade_code_cache, nullptr);
  EXPECT_TRUE(pic_core_is_recompiler);
  ASSERT_EQ(cpu_facade_run_entry(), rec_run);
  EXPECT_EQ(cpu_facade_fault_resume_entry(), &rec_raise_exception);
  EXPECT_EQ(rec_state.ram_base, main_ram.data());
  // Real mode at 0000:0000, a slice: one INC AX for every 4 cycles.
  rec_state.selectors[REC_SEG_CS] = 0;
  rec_state.seg_base[REC_SEG_CS] = 0;
  rec_state.code_phys = 0;
  cpu_slice_budget = 4 * 5;
  cpu_facade_run_entry()();
  EXPECT_GE(cpu_slice_cycles, 4u * 5);
  EXPECT_EQ(rec_state.regs[REC_REG_EAX] & 0xFFFF, cpu_slice_cycles / 4);
  EXPECT_EQ(word_at(monitor_read_out(true), CPU_RECORD_GPR), cpu_slice_cycles / 4);

  settings.CoreType = 0;
  cpu_facade_select();
  EXPECT_EQ(cpu_facade_code_cache, nullptr);
  EXPECT_FALSE(pic_core_is_recompiler);
  EXPECT_EQ(cpu_facade_run_entry(), cpu_interp_run);
  // The freed code area is forgotten, so a new RAM base leaves it alone.
  EXPECT_EQ(rec_state.cache_base, nullptr);
  emu_ram_mb = ram_mb;
  mem_unmap_all();
}

// An attach starts from no code area: none of an earlier start, which the
// host blocks' release may have freed, outlives it.
TEST_F(CpuFacade, AnAttachForgetsAnEarlierCodeArea) {
  uint8_t earlier_area = 0;
  rec_state.cache_base = &earlier_area;
  cpu_facade_attach_memory(ram.data());
  EXPECT_EQ(rec_state.cache_base, nullptr);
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

TEST_F(CpuFacade, ReadOutIsTheSnapshotOfTheLastSliceEnd) {
  mem_unmap_all();
  mem_fill_host_ptr_table(code_host_ptr, CODE_SIZE, 0);
  mem_fill_read_table(code_read, CODE_SIZE, 0);
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  cpu_facade_attach_memory(ram.data());
  // Real mode at 0000:0000.
  cpu.seg_selector[CPU_SEG_CS] = 0;
  cpu.seg_base[CPU_SEG_CS] = 0;
  cpu.saved_mode |= CPU_MODE_REFETCH_BIT;

  run_instructions(3);
  Record published = monitor_read_out();
  EXPECT_EQ(word_at(published, CPU_RECORD_GPR), 3u);
  EXPECT_EQ(word_at(published, CPU_RECORD_EIP), 3u);
  EXPECT_EQ(word_at(published, CPU_RECORD_CODE_PHYS), 3u);
  Record direct{};
  cpu_get_registers(direct.data());
  EXPECT_EQ(published, direct);

  // Changes between slices stay out of the read-out until the next slice end.
  cpu.gpr[CPU_REG_EAX] = 0x12345678;
  cpu.seg_selector[CPU_SEG_DS] = 0x1234;
  cpu.flag_if = 1;
  EXPECT_EQ(monitor_read_out(), published);

  run_instructions(2);
  Record next = monitor_read_out();
  EXPECT_EQ(word_at(next, CPU_RECORD_GPR), 0x1234567Au);
  EXPECT_EQ(word_at(next, CPU_RECORD_EIP), 5u);
  EXPECT_EQ(word_at(next, CPU_RECORD_SELECTORS + 4 * CPU_SEG_DS), 0x1234u);
  EXPECT_EQ(word_at(next, CPU_RECORD_FLAGS) & 0x200, 0x200u);
  mem_unmap_all();
}

// A CPU reset publishes too: the monitor shows the reset state at once,
// with the address of the reset vector before anything was fetched.
TEST_F(CpuFacade, ResetPublishesTheResetState) {
  cpu_facade_attach_memory(ram.data());
  cpu.gpr[CPU_REG_EBX] = 9;
  cpu_publish_registers();
  cpu_facade_reset();
  Record record = monitor_read_out();
  EXPECT_EQ(word_at(record, CPU_RECORD_GPR + 4 * CPU_REG_EBX), 0u);
  EXPECT_EQ(word_at(record, CPU_RECORD_SELECTORS + 4 * CPU_SEG_CS), 0xFFFFu);
  EXPECT_EQ(word_at(record, CPU_RECORD_BASES + 4 * CPU_SEG_CS), 0xFFFF0u);
  EXPECT_EQ(word_at(record, CPU_RECORD_CODE_PHYS), 0xFFFF0u);
  EXPECT_EQ(word_at(record, CPU_RECORD_FLAGS), 0x2u);
}

TEST_F(CpuFacade, ReadOutFieldOffsets) {
  cpu_facade_attach_memory(ram.data());
  for (uint32_t i = 0; i < 8; ++i) {
    cpu.gpr[i] = 0x11110000 + i;
    cpu.seg_selector[i] = i < 6 ? 0x08 * (i + 1) + 3 : 0;
    cpu.seg_base[i] = 0x22220000 + i;
    cpu.seg_limit[i] = 0x3333000F + i;
    cpu.test_reg[i] = 0x44440000 + i;
    cpu.debug_reg[i] = 0x55550000 + i;
  }
  for (uint32_t i = 0; i < 5; ++i) cpu.cr[i] = 0x66660000 + i;
  cpu.flag_vm = 1;
  cpu.ldtr = 0x28;
  cpu.tr = 0x30;
  cpu.gdtr_limit = 0x7FF;
  cpu.gdtr_base = 0x00123400;
  cpu.idtr_limit = 0x3FF;
  cpu.idtr_base = 0x00125600;
  cpu.eip = 0x8001F00D;
  // CF ZF SF, TF, DF, IOPL 3, NT; IF clear.
  cpu_set_eflags(0x7000 | 0x400 | 0x100 | 0xC1 | 0x2);
  cpu.cpl = 3;
  cpu.prev_cpl = 1;
  cpu.halt_adjust = 1;
  cpu.code_phys = 0x0043210F;
  cpu.saved_mode = CPU_MODE_PROTECTED | CPU_MODE_NO_IRQ_CHECK;  // no refetch pending

  struct Field {
    const char* name;
    uint32_t offset;
    uint32_t value;
  };
  const Field fields[] = {
      {"EAX", 0x000, 0x11110000}, {"EDI", 0x01C, 0x11110007},
      {"ES", 0x020, 0x000B},      {"CS", 0x024, 0x0013},
      {"GS", 0x034, 0x0033},      {"spare selector", 0x03C, 0},
      {"ES base", 0x040, 0x22220000}, {"GS base", 0x054, 0x22220005},
      {"ES limit", 0x060, 0x3333000F}, {"GS limit", 0x074, 0x33330014},
      {"CR0", 0x080, 0x66660000}, {"CR2", 0x088, 0x66660002},
      {"CR3", 0x08C, 0x66660003}, {"spare CR", 0x090, 0x66660004},
      {"VM", 0x094, 1},           {"TSS reference", 0x098, 0},
      {"I/O bitmap reference", 0x09C, 0},
      {"TR0", 0x0A0, 0x44440000}, {"TR7", 0x0BC, 0x44440007},
      {"DR0", 0x0C0, 0x55550000}, {"DR7", 0x0DC, 0x55550007},
      {"LDTR", 0x0E0, 0x28},      {"TR", 0x0E4, 0x30},
      {"GDTR limit", 0x0E8, 0x7FF}, {"GDTR base", 0x0EC, 0x00123400},
      {"IDTR limit", 0x0F0, 0x3FF}, {"IDTR base", 0x0F4, 0x00125600},
      {"TF", 0x0F8, 1},           {"EIP", 0x0FC, 0x8001F00D},
      {"EFLAGS", 0x100, 0x75C3},  {"IOPL, CPL, previous CPL", 0x104, 0x01030003},
      {"NT", 0x108, 1},           {"VM (read-out)", 0x10C, 1},
      {"halt", 0x130, 1},         {"code address", 0x134, 0x0043210F},
  };
  Record record;
  record.fill(0xAB);
  EXPECT_EQ(cpu_get_registers(record.data()), 0);
  for (const Field& f : fields) EXPECT_EQ(word_at(record, f.offset), f.value) << f.name;
  // The words a read-out does not write keep the buffer's bytes.
  for (uint32_t offset = CPU_RECORD_STRING_STEPS; offset < CPU_RECORD_HALT; ++offset)
    EXPECT_EQ(record[offset], 0xAB) << std::hex << offset;
}

}  // namespace
}  // namespace cpu_facade_test
