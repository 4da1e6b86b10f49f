// Protected-mode segment loads from the GDT and LDT, the descriptor
// readers, and descriptor tables at the edge of guest memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/interp/cpu.h"
#include "cpu/interp/stack.h"
#include "machine/memory_bus.h"
#include "tests/cpu/support/guest_machine.h"

namespace segment_test {
namespace {

constexpr uint32_t GDT = 0x20000;
constexpr uint32_t LDT = 0x30000;
constexpr uint32_t LDT_ENTRY = 5;  // the GDT entry that names the LDT
constexpr uint32_t CODE = 0x10000;

class Segment : public GuestMachine {
 protected:
  static void gdt(uint32_t index, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags = 0) {
    descriptor(GDT + index * 8, base, limit, access, flags);
  }
  static void ldt(uint32_t index, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags = 0) {
    descriptor(LDT + index * 8, base, limit, access, flags);
  }

  void SetUp() override {
    GuestMachine::SetUp();
    flat32(CODE);
    cpu.gdt_host = GDT;
    gdt(LDT_ENTRY, LDT, 0xFF, 0x82);
    cpu.ldt_desc_host = GDT + LDT_ENTRY * 8;
  }

  // Direct calls outside a slice see the mode word in cpu_mode.
  static void direct_protected_mode() { cpu_mode = CPU_MODE_PROTECTED; }
};

TEST_F(Segment, LoadsBaseAndLimitFromTheGdtAndLdt) {
  gdt(0, 0x11223344, 0x00055, 0x00);        // the null entry, read like any other
  gdt(1, 0x00400000, 0x12345, 0x92);        // data, G = 0
  gdt(2, 0xAB000000, 0xFFFFF, 0x93, 0x8);   // G = 1, full limit
  gdt(3, 0x00001000, 0x00000, 0x92, 0x8);   // G = 1, raw limit 0
  gdt(4, 0x00002000, 0x00010, 0x96);        // expand-down writable
  gdt(6, 0x00003000, 0x00010, 0x97);        // the same, accessed
  gdt(7, 0x00004000, 0x00020, 0x12);        // not present in the GDT: loads
  gdt(8, 0x00005000, 0x00030, 0x9A, 0x4);   // code into a data register
  ldt(1, 0x00600000, 0x00FFF, 0xF2);
  ldt(2, 0x00700000, 0x00001, 0x92, 0x8);
  struct Case {
    uint32_t selector;
    uint32_t base;
    uint32_t limit;
  };
  const Case cases[] = {
      {0x0000, 0x11223344, 0x55},       {0x0003, 0x11223344, 0x55},     {0x0008, 0x400000, 0x12345},
      {0x000B, 0x400000, 0x12345},      {0x0010, 0xAB000000, 0xFFFFFFFF}, {0x0018, 0x1000, 0xFFF},
      {0x0020, 0x2000, 0x10},                {0x0030, 0x3000, 0x10},         {0x0038, 0x4000, 0x20},
      {0x0040, 0x5000, 0x30},           {0x000F, 0x600000, 0xFFF},      {0x0014, 0x700000, 0x1FFF},
  };
  direct_protected_mode();
  for (uint32_t reg : {CPU_SEG_ES, CPU_SEG_SS, CPU_SEG_DS, CPU_SEG_FS, CPU_SEG_GS}) {
    for (const Case& c : cases) {
      cpu.seg_limit[reg] = 0x77;
      cpu_load_segment(c.selector, reg);
      EXPECT_EQ(cpu.seg_selector[reg], c.selector) << reg << " " << std::hex << c.selector;
      EXPECT_EQ(cpu.seg_base[reg], c.base) << reg << " " << std::hex << c.selector;
      EXPECT_EQ(cpu.seg_limit[reg], c.limit) << reg << " " << std::hex << c.selector;
    }
  }
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Segment, ExpandDownDataSegmentsTakeTheOffsetsAboveTheLimit) {
  // Under paging: MOV DS, AX; MOV AL, [EBX]. The base puts every offset
  // tried into mapped RAM (0xFFFFF000 wraps to 0x200000).
  struct Case {
    const char* name;
    uint32_t access;
    uint32_t flags;
    uint32_t limit;
    uint32_t offset;
    bool faults;
  };
  const Case cases[] = {
      {"type 7 at its limit", 0x97, 0, 0xFFF, 0xFFF, true},
      {"type 7 above its limit", 0x97, 0, 0xFFF, 0x1000, false},
      {"type 7 at 0xFFFF", 0x97, 0, 0xFFF, 0xFFFF, false},
      {"type 7 above 0xFFFF", 0x97, 0, 0xFFF, 0x10000, true},
      {"type 7, B set, above 0xFFFF", 0x97, 0x4, 0xFFF, 0x10000, false},
      {"type 7, B set, near the top", 0x97, 0x4, 0xFFF, 0xFFFFF000, false},
      {"type 7, B set, below its limit", 0x97, 0x4, 0xFFF, 0x10, true},
      {"type 7, G set, at its scaled limit", 0x97, 0xC, 0x1, 0x1FFF, true},
      {"type 7, G set, above it", 0x97, 0xC, 0x1, 0x2000, false},
      {"type 6 at offset 0", 0x96, 0, 0x10, 0, true},
      {"type 6 above its limit", 0x96, 0, 0x10, 0x11, false},
      {"type 4 at its limit 0", 0x94, 0, 0, 0, true},
      {"type 4 above it", 0x94, 0, 0, 1, false},
      {"type 5 above its limit", 0x95, 0, 0x100, 0x101, false},
      {"type 3 at its limit", 0x93, 0, 0xFFF, 0xFFF, false},
      {"type 3 above its limit", 0x93, 0, 0xFFF, 0x1000, true},
  };
  for (const Case& c : cases) {
    poke(CODE, {0x8E, 0xD8, 0x8A, 0x03});
    flat32(CODE);
    paging_on();
    gdt(1, 0x00201000, c.limit, c.access, c.flags);
    cpu.gpr[CPU_REG_EAX] = 0x08;
    cpu.gpr[CPU_REG_EBX] = c.offset;
    deliveries.clear();
    run_instructions(2);
    if (c.faults) {
      ASSERT_EQ(deliveries.size(), 1u) << c.name;
      EXPECT_EQ(deliveries[0], (Delivery{13, 0, true, CODE + 2, 0})) << c.name;
    } else {
      EXPECT_TRUE(deliveries.empty()) << c.name;
      EXPECT_EQ(cpu.eip, CODE + 4) << c.name;
    }
  }
}

TEST_F(Segment, StateLoadKnowsExpandDownSegmentsAgain) {
  cpu.gdtr_base = GDT;
  gdt(1, 0x00201000, 0xFFF, 0x97);
  gdt(2, 0x00201000, 0xFFF, 0x93);
  cpu_mode = CPU_MODE_PROTECTED;
  cpu_load_segment(0x08, CPU_SEG_DS);
  cpu_load_segment(0x10, CPU_SEG_ES);
  cpu.saved_mode = cpu_mode;
  uint8_t record[CPU_STATE_RECORD_SIZE];
  cpu_save_state(record);
  cpu_interp_reset(0);
  cpu_load_state(record);
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_DS], 0xFFFu);
  EXPECT_EQ(cpu.seg_top[CPU_SEG_DS], 0xFFFFu);
  EXPECT_EQ(cpu.seg_top[CPU_SEG_ES], 0u);
}

TEST_F(Segment, DescriptorReadersReturnRightsAndTheUnscaledLimit) {
  gdt(1, 0, 0xABCDE, 0x93, 0xC);
  ldt(3, 0, 0x12345, 0x1A, 0x4);  // not present: the readers test nothing
  EXPECT_EQ(cpu_descriptor_rights(0x08), 0xCA93u);
  EXPECT_EQ(cpu_descriptor_limit(0x08), 0xABCDEu);
  EXPECT_EQ(cpu_descriptor_rights(0x1F), 0x411Au);
  EXPECT_EQ(cpu_descriptor_limit(0x1F), 0x12345u);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Segment, NotPresentLdtDescriptorRaisesNpWithTheSelector) {
  ldt(2, 0x00123000, 0x44, 0x12);
  cpu.seg_limit[CPU_SEG_ES] = 0x9999;
  cpu.seg_selector[CPU_SEG_ES] = 0x10;
  poke(CODE, {0x90, 0x8E, 0xC0});  // NOP; MOV ES, AX
  cpu.gpr[CPU_REG_EAX] = 0x17;
  run_instructions(2);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 11u);
  EXPECT_TRUE(deliveries[0].has_error_code);
  EXPECT_EQ(deliveries[0].error_code, 0x17u);
  EXPECT_EQ(deliveries[0].eip, CODE + 1);  // the MOV restarts
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_ES], 0u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_ES], 0x123000u);
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_ES], 0x9999u);
}

TEST_F(Segment, TablesAtTheEndOfRamOrInTheHoleReadThroughTheBus) {
  // The last GDT entry straddles the end of RAM; another table lies in the
  // unmapped hole; an LDT named at the top of the address space.
  const uint32_t ram_end = 0x400000;
  poke32(ram_end - 4, 0x5678FFFF);
  struct Case {
    uint32_t gdt_host;
    uint32_t selector;
  };
  const Case cases[] = {{ram_end - 4, 0x00}, {0x480000, 0x08}, {0xFFFFFFF8, 0x08}, {GDT, 0xFFFC}};
  gdt(LDT_ENTRY, 0xFFFFF000, 0, 0x82);
  descriptor(0xEFF8, 0x00ABCDEF, 0, 0x92, 0);  // LDT entry 0x1FFF wraps to 0xEFF8
  direct_protected_mode();
  for (const Case& c : cases) {
    cpu.gdt_host = c.gdt_host;
    uint32_t entry = c.gdt_host + (c.selector & 0xFFF8);
    uint32_t low = mem_read(entry, 4);
    uint32_t high = mem_read(entry + 4, 4);
    cpu_load_segment(c.selector, CPU_SEG_DS);
    if (c.selector & 4) {
      EXPECT_EQ(cpu.seg_base[CPU_SEG_DS], 0xABCDEFu);
    } else {
      EXPECT_EQ(cpu.seg_base[CPU_SEG_DS], (low >> 16) | ((high & 0xFF) << 16) | (high & 0xFF000000)) << std::hex << c.gdt_host;
    }
    if (!(c.selector & 4)) {
      EXPECT_EQ(cpu_descriptor_rights(c.selector) & 0xFF, (high >> 8) & 0xFF) << std::hex << c.gdt_host;
    }
  }
}

TEST_F(Segment, MovSsToABigDescriptorSwitchesTheStackSize) {
  gdt(1, 0, 0xFFFFF, 0x92, 0x8);  // B = 0
  gdt(2, 0, 0xFFFFF, 0x92, 0xC);  // B = 1
  // MOV AX, 8; MOV SS, AX; MOV AX, 0x10; MOV SS, AX; NOP
  poke(CODE, {0x66, 0xB8, 0x08, 0x00, 0x8E, 0xD0, 0x66, 0xB8, 0x10, 0x00, 0x8E, 0xD0, 0x90});
  run_instructions(2);
  EXPECT_EQ(cpu.push16, cpu_push16_sp);
  run_instructions(2);
  EXPECT_EQ(cpu.push16, cpu_push16_esp);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], 0x10u);
  EXPECT_TRUE(deliveries.empty());
}

}  // namespace
}  // namespace segment_test
