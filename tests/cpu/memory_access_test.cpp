// Segmented and paged data accesses: the page walk, split accesses across
// 4 KB pages, limits, faults and the read-modify-write pair.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/memory_access.h"
#include "tests/cpu/support/guest_machine.h"

namespace memory_access_test {
namespace {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA_PAGE = 0x40000;    // linear and physical
// The next linear page lies in a frame elsewhere, so code that translated only the first byte of a
// straddling operand would touch physical 0x41000 and be found out.
constexpr uint32_t NEXT_LINEAR = 0x41000;  // mapped to NEXT_FRAME
constexpr uint32_t NEXT_FRAME = 0x80000;

using Bytes = std::vector<uint8_t>;

class PagedAccess : public GuestMachine {
 public:
  void SetUp() override {
    GuestMachine::SetUp();
    poke(DATA_PAGE + 0xFFC, {0x11, 0x22, 0x33, 0x44});
    poke(NEXT_FRAME, {0x55, 0x66, 0x77, 0x88});
  }

  // One instruction at CODE with EDI = the operand's linear address.
  void run_at(const Bytes& code, uint32_t edi, bool next_present = true) {
    poke(CODE, code);
    flat32(CODE);
    paging_on();
    map_page(NEXT_LINEAR, NEXT_FRAME, next_present);
    cpu.gpr[CPU_REG_EDI] = edi;
    cpu.gpr[CPU_REG_EAX] = 0xAABBCCDD;
    // bus_log is not cleared here; a test that calls this more than once clears it first.
    log_bus = true;
    run_instructions(1);
    log_bus = false;
  }
};

TEST_F(PagedAccess, OperandsThatStraddleAPageGoByteByByte) {
  struct Case {
    Bytes code;
    uint32_t offset;
    uint32_t value;
    std::vector<BusAccess> accesses;
  };
  const Bytes mov_al = {0x8A, 0x07}, mov_ax = {0x66, 0x8B, 0x07}, mov_eax = {0x8B, 0x07};
  // An operand that ends at the page's last byte stays one access, such as a word at 0xFFE. A
  // dword at 0xFFD becomes four byte reads, three at the end of this page and one in NEXT_FRAME,
  // joined low byte first to 0x55443322.
  const Case cases[] = {
      {mov_al, 0xFFF, 0x44, {{false, DATA_PAGE + 0xFFF, 1, 0x44}}},
      {mov_ax, 0xFFE, 0x4433, {{false, DATA_PAGE + 0xFFE, 2, 0x4433}}},
      {mov_ax, 0xFFF, 0x5544, {{false, DATA_PAGE + 0xFFF, 1, 0x44}, {false, NEXT_FRAME, 1, 0x55}}},
      {mov_eax, 0xFFC, 0x44332211, {{false, DATA_PAGE + 0xFFC, 4, 0x44332211}}},
      {mov_eax,
       0xFFD,
       0x55443322,
       {{false, DATA_PAGE + 0xFFD, 1, 0x22},
        {false, DATA_PAGE + 0xFFE, 1, 0x33},
        {false, DATA_PAGE + 0xFFF, 1, 0x44},
        {false, NEXT_FRAME, 1, 0x55}}},
      {mov_eax,
       0xFFF,
       0x77665544,
       {{false, DATA_PAGE + 0xFFF, 1, 0x44},
        {false, NEXT_FRAME, 1, 0x55},
        {false, NEXT_FRAME + 1, 1, 0x66},
        {false, NEXT_FRAME + 2, 1, 0x77}}},
  };
  for (const Case& c : cases) {
    bus_log.clear();
    run_at(c.code, DATA_PAGE + c.offset);
    uint32_t mask = c.code == mov_al ? 0xFF : c.code == mov_ax ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & mask, c.value) << std::hex << c.offset;
    EXPECT_EQ(bus_log, c.accesses) << std::hex << c.offset;
    EXPECT_TRUE(deliveries.empty());
  }
}

TEST_F(PagedAccess, StraddlingWriteStoresEachByteInItsFrame) {
  run_at({0x89, 0x07}, DATA_PAGE + 0xFFE);  // MOV [EDI], EAX
  EXPECT_EQ(*ram(DATA_PAGE + 0xFFE), 0xDD);
  EXPECT_EQ(*ram(DATA_PAGE + 0xFFF), 0xCC);
  EXPECT_EQ(*ram(NEXT_FRAME), 0xBB);
  EXPECT_EQ(*ram(NEXT_FRAME + 1), 0xAA);
  EXPECT_EQ(bus_log.size(), 4u);
}

TEST_F(PagedAccess, WriteIntoMissingPageLeavesTheFirstPageWritten) {
  run_at({0x89, 0x07}, DATA_PAGE + 0xFFD, false);
  ASSERT_EQ(deliveries.size(), 1u);
  // The bytes go out in rising order without a check of the second page beforehand. DD, CC and BB
  // are already stored when AA faults, and they stay. CR2 names the first byte of the missing
  // page, not the operand's start.
  EXPECT_EQ(deliveries[0], (Delivery{14, 2, true, CODE, NEXT_LINEAR}));
  EXPECT_EQ(peek32(DATA_PAGE + 0xFFC), 0xBBCCDD11u);
  EXPECT_EQ(*ram(NEXT_FRAME), 0x55);
}

TEST_F(PagedAccess, ReadFromMissingPageFaultsWithTheLinearAddress) {
  run_at({0x8B, 0x07}, NEXT_LINEAR + 0x123, false);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, CODE, NEXT_LINEAR + 0x123}));
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0xAABBCCDDu);
  EXPECT_EQ(cpu.cr[2], NEXT_LINEAR + 0x123);
}

TEST_F(PagedAccess, MissingDirectoryEntryFaultsAndTheErrorCodeNamesTheAccess) {
  // Linear 0x800000 has its own directory entry, whose table maps it to
  // frame 0x81000; with that entry's present bit clear the table is never
  // read. NEXT_LINEAR's table entry is not present.
  struct Case {
    const char* name;
    Bytes code;
    uint32_t cpl;
    uint32_t linear;
    // Bit 1 is set for a write and bit 2 for CPL 3; bit 0 stays 0 because the entry is not
    // present. ADD [EDI], EAX gives 4 and not 6, as its read half faults before a write is tried.
    uint32_t error_code;
  };
  const Case cases[] = {
      {"read, CPL 0", {0x8B, 0x07}, 0, 0x800010, 0},
      {"write, CPL 0", {0x89, 0x07}, 0, 0x800010, 2},
      {"read, CPL 3", {0x8B, 0x07}, 3, 0x800010, 4},
      {"write, CPL 3", {0x89, 0x07}, 3, 0x800010, 6},
      {"read-modify-write, CPL 3", {0x01, 0x07}, 3, 0x800010, 4},
      {"table entry, read, CPL 3", {0x8B, 0x07}, 3, NEXT_LINEAR + 0x10, 4},
      {"table entry, write, CPL 3", {0x89, 0x07}, 3, NEXT_LINEAR + 0x10, 6},
  };
  for (const Case& c : cases) {
    poke32(0x81010, 0xFEEDF00D);
    poke(CODE, c.code);
    flat32(CODE);
    paging_on();
    map_page(NEXT_LINEAR, NEXT_FRAME, false);
    map_page(0x800000, 0x81000);
    // This is directory entry 0x800000 >> 22 = 2, at byte offset 8. Its present bit is cleared
    // after map_page has filled it, and the table behind it stays valid, so the fault can only
    // come from the directory.
    uint32_t pde_at = guest::PAGE_DIR + (0x800000 >> 22) * 4;
    poke32(pde_at, peek32(pde_at) & ~1u);
    cpu.cpl = static_cast<uint8_t>(c.cpl);
    cpu.gpr[CPU_REG_EDI] = c.linear;
    cpu.gpr[CPU_REG_EAX] = 0xAABBCCDD;
    deliveries.clear();
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u) << c.name;
    EXPECT_EQ(deliveries[0], (Delivery{14, c.error_code, true, CODE, c.linear})) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0xAABBCCDDu) << c.name;
    EXPECT_EQ(peek32(0x81010), 0xFEEDF00Du) << c.name;
  }
}

TEST_F(PagedAccess, DescriptorReadFromCpl3IsASupervisorAccess) {
  // MOV DS, AX with an LDT selector; the LDT lies at linear 0xC00000, whose
  // directory entry is not present.
  constexpr uint32_t GDT = 0x20000;
  constexpr uint32_t LDT_LINEAR = 0xC00000;
  poke(CODE, {0x8E, 0xD8});
  flat32(CODE);
  paging_on();
  descriptor(GDT + 5 * 8, LDT_LINEAR, 0xFF, 0x82, 0);
  cpu.gdt_host = GDT;
  cpu.ldt_desc_host = GDT + 5 * 8;
  cpu.cpl = 3;
  cpu.gpr[CPU_REG_EAX] = 0x000F;  // LDT entry 1, RPL 3
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  // The CPU reads the descriptor for itself, so the user bit stays clear in the error code
  // although CPL is 3; a plain data read would report 4. Entry 1 lies 8 bytes from the LDT base.
  EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, CODE, LDT_LINEAR + 8}));
}

TEST_F(PagedAccess, LimitIsTestedOnlyUnderPaging) {
  struct Case {
    bool paging;
    uint32_t offset;
    bool faults;
  };
  // The limit is 0 throughout. Only the offset of the first byte is compared, so a dword at offset
  // 0 passes although it ends at 3, while offset 1 faults.
  const Case cases[] = {{true, 0, false}, {true, 1, true}, {false, 0x1000, false}};
  for (const Case& c : cases) {
    deliveries.clear();
    poke(CODE, {0x8B, 0x07});
    flat32(CODE);
    if (c.paging) paging_on();
    cpu.seg_limit[CPU_SEG_DS] = 0;
    cpu.gpr[CPU_REG_EDI] = c.offset;
    run_instructions(1);
    if (c.faults) {
      ASSERT_EQ(deliveries.size(), 1u);
      EXPECT_EQ(deliveries[0], (Delivery{13, 0, true, CODE, 0}));
    } else {
      EXPECT_TRUE(deliveries.empty()) << c.offset;
      EXPECT_EQ(cpu.eip, CODE + 2);
    }
  }
}

// Through SS the limit gives #SS(0), through any other segment #GP(0).
TEST_F(PagedAccess, StackBeyondTheStackLimitIsAStackFault) {
  poke(CODE, {0x9C});  // PUSHF
  flat32(CODE);
  paging_on();
  // The push would write at STACK_TOP - 4, above the limit of STACK_TOP - 8. ESP must still be
  // STACK_TOP afterwards, so that PUSHF can be restarted.
  cpu.seg_limit[CPU_SEG_SS] = guest::STACK_TOP - 8;
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{12, 0, true, CODE, 0}));
  EXPECT_EQ(cpu.gpr[CPU_REG_ESP], guest::STACK_TOP);
}

// The read-modify-write pair called directly, as an ALU handler does.
class ReadModifyWrite : public PagedAccess {
 public:
  void SetUp() override {
    PagedAccess::SetUp();
    flat32(CODE);
    paging_on();
    // These tests run no guest instruction, so cpu_mode is loaded by hand once paging is on. Its
    // paging bit decides whether cpu_table_walk translates, as TableWalkTestsNothing shows by
    // clearing it.
    cpu_mode = cpu.saved_mode & CPU_MODE_KEEP_MASK;
  }
};

TEST_F(ReadModifyWrite, StraddlingOperandIsWrittenBackAcrossBothFrames) {
  map_page(NEXT_LINEAR, NEXT_FRAME);
  EXPECT_EQ(cpu_rmw_read32(DATA_PAGE + 0xFFE, CPU_SEG_DS), 0x66554433u);
  // The read half leaves in cpu.rmw_writeback the function that fits its operand. That function
  // takes just the value, so it has to be called before another read replaces the pointer.
  EXPECT_EQ(cpu.rmw_writeback, cpu_rmw_write32_split);
  cpu.rmw_writeback(0x01020304);
  // 0x01020304 at 0xFFE puts 04 and 03 behind 11 and 22 in this page, and 02 and 01 before 77 and
  // 88 in NEXT_FRAME.
  EXPECT_EQ(peek32(DATA_PAGE + 0xFFC), 0x03042211u);
  EXPECT_EQ(peek32(NEXT_FRAME), 0x88770102u);

  EXPECT_EQ(cpu_rmw_read16(DATA_PAGE + 0xFFC, CPU_SEG_DS), 0x2211u);
  // Within one page on plain RAM: the write-back stores where the read was.
  EXPECT_EQ(cpu.rmw_writeback, cpu_rmw_write16_ram);
  cpu.rmw_writeback(0xBEEF);
  EXPECT_EQ(peek32(DATA_PAGE + 0xFFC), 0x0304BEEFu);
}

TEST_F(ReadModifyWrite, FaultInTheReadHalfWritesNothing) {
  map_page(NEXT_LINEAR, NEXT_FRAME, false);
  // The fault leaves the read as an exception, so a caller never gets to its write-back. The error
  // code is 0, that of a read, although a write was to follow.
  EXPECT_THROW(cpu_rmw_read32(DATA_PAGE + 0xFFE, CPU_SEG_DS), CpuFaultUnwind);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 14u);
  EXPECT_EQ(deliveries[0].error_code, 0u);
  EXPECT_EQ(deliveries[0].cr2, NEXT_LINEAR);
  EXPECT_EQ(peek32(DATA_PAGE + 0xFFC), 0x44332211u);
}

TEST_F(ReadModifyWrite, TableWalkTestsNothing) {
  map_page(NEXT_LINEAR, NEXT_FRAME, false);
  // The walk ignores the present bit and returns the frame the entry still holds, plus the offset.
  // With the paging bit clear the linear address comes back unchanged.
  EXPECT_EQ(cpu_table_walk(NEXT_LINEAR + 0x10), NEXT_FRAME + 0x10);
  cpu_mode &= ~CPU_MODE_PAGING;
  EXPECT_EQ(cpu_table_walk(NEXT_LINEAR + 0x10), NEXT_LINEAR + 0x10);
}

}  // namespace
}  // namespace memory_access_test
