// The memory helpers as emitted code calls them: each through its entry
// with the register contract (offset ECX, segment DL, value EAX; EBP and
// EDI kept), and the faults they raise.
#include <cstring>
#include <functional>

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/system_helpers.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"
#include "machine/memory_map.h"
#include "machine/scheduler.h"
#include "machine/system_block.h"
#include "machine/system_ports.h"
#include "tests/recompiler/support/mini_machine.h"

namespace memory_helpers_test {

constexpr uint32_t CODE = 0x8000;
constexpr uint32_t DS_BASE = 0x10000;

class MemoryHelpersTest : public MiniMachine {
 public:
  void SetUp() override {
    MiniMachine::SetUp();
    // These tests are about the raise: the CPU stays on the instruction.
    enter_handlers = false;
    real_mode(0, CODE);
    rec_state.seg_base[REC_SEG_DS] = DS_BASE;
    rec_state.selectors[REC_SEG_DS] = DS_BASE >> 4;
  }

  // Blocks made from the bytes a case writes, or from those it leaves alone.
  static void plant_blocks(std::initializer_list<uint32_t> at) {
    for (uint32_t phys : at) plant_block(phys);
  }
  static bool dropped(uint32_t phys) { return !block_kept(phys); }
  // The flat paged machine; the code page stays valid for the block.
  static void paged() {
    flat32(CODE);
    paging_on();
  }
  static void expect_kept_registers() {
    EXPECT_EQ(block_ebp, CODE);
    EXPECT_EQ(block_edi, block_edi_in);
  }
};

template <typename T>
const void* entry(T* thunk) {
  return reinterpret_cast<const void*>(thunk);
}

struct HelperCase {
  const char* name;
  const void* entry;
  uint32_t eax;
  uint32_t dl;
  uint32_t ecx;
  uint32_t result;
  std::function<void()> check;
};

// Without paging: DS:offset is DS base + offset on the bus, whole; writes
// drop the blocks made from the bytes they overwrite; a read-for-update
// remembers where its operand is.
TEST_F(MemoryHelpersTest, EveryHelperKeepsTheRegisterContract) {
  const HelperCase cases[] = {
      {"read byte", entry(rec_read_byte_thunk), 0xDEAD, REC_SEG_DS, 0x20, 0x44, nullptr},
      {"read word", entry(rec_read_word_thunk), 0, REC_SEG_DS, 0x20, 0x3344, nullptr},
      {"read dword", entry(rec_read_dword_thunk), 0, REC_SEG_DS, 0x20, 0x11223344, nullptr},
      {"only DL names the segment", entry(rec_read_dword_thunk), 0, 0xABCD0300 | REC_SEG_DS, 0x20, 0x11223344,
       nullptr},
      {"write byte", entry(rec_write_byte_thunk), 0xAB, REC_SEG_DS, 0x21, 0xAB,
       [] {
         EXPECT_EQ(peek32(DS_BASE + 0x20), 0x1122AB44u);
         EXPECT_TRUE(dropped(DS_BASE + 0x21));
         EXPECT_FALSE(dropped(DS_BASE + 0x40)) << "the following line";
       }},
      {"write word across a 1 KB page reaches both", entry(rec_write_word_thunk), 0xBEEF, REC_SEG_DS, 0x3FF, 0xBEEF,
       [] {
         EXPECT_EQ(*ram(DS_BASE + 0x3FF), 0xEF);
         EXPECT_EQ(*ram(DS_BASE + 0x400), 0xBE);
         EXPECT_TRUE(dropped(DS_BASE + 0x3FF));
         EXPECT_TRUE(dropped(DS_BASE + 0x400));
       }},
      {"write dword", entry(rec_write_dword_thunk), 0xCAFEF00D, REC_SEG_ES, 0x100, 0xCAFEF00D,
       [] { EXPECT_EQ(peek32(0x100), 0xCAFEF00Du); }},
      {"read for update word", entry(rec_read_for_update_word_thunk), 0, REC_SEG_DS, 0x22, 0x1122,
       [] {
         EXPECT_EQ(rec_state.rmw_phys, DS_BASE + 0x22);
         EXPECT_EQ(rec_state.rmw_write_back, entry(rec_write_back_word_thunk));
         EXPECT_FALSE(dropped(DS_BASE + 0x20));
       }},
      {"read for update byte", entry(rec_read_for_update_byte_thunk), 0, REC_SEG_DS, 0x20, 0x44,
       [] { EXPECT_EQ(rec_state.rmw_write_back, entry(rec_write_back_byte_thunk)); }},
      {"read for update dword", entry(rec_read_for_update_dword_thunk), 0, REC_SEG_DS, 0x20, 0x11223344,
       [] { EXPECT_EQ(rec_state.rmw_write_back, entry(rec_write_back_dword_thunk)); }},
      {"read for update, dropping", entry(rec_read_for_update_inval_dword_thunk), 0, REC_SEG_DS, 0x20, 0x11223344,
       [] { EXPECT_TRUE(dropped(DS_BASE + 0x20)); }},
      {"read for update byte, dropping", entry(rec_read_for_update_inval_byte_thunk), 0, REC_SEG_DS, 0x20, 0x44,
       [] { EXPECT_TRUE(dropped(DS_BASE + 0x20)); }},
      {"read for update word, dropping", entry(rec_read_for_update_inval_word_thunk), 0, REC_SEG_DS, 0x20, 0x3344,
       [] { EXPECT_TRUE(dropped(DS_BASE + 0x20)); }},
      {"write back byte", entry(rec_write_back_byte_thunk), 0x99, 0, 0, 0x99,
       [] {
         EXPECT_EQ(peek32(DS_BASE + 0x20), 0x11223399u);
         EXPECT_TRUE(dropped(DS_BASE + 0x20));
       }},
      {"write back word", entry(rec_write_back_word_thunk), 0x9988, 0, 0, 0x9988,
       [] { EXPECT_EQ(peek32(DS_BASE + 0x20), 0x11229988u); }},
      {"write back dword", entry(rec_write_back_dword_thunk), 0x76543210, 0, 0, 0x76543210,
       [] { EXPECT_EQ(peek32(DS_BASE + 0x20), 0x76543210u); }},
      {"segment to physical", entry(rec_seg_to_phys_thunk), 0, REC_SEG_DS, 0x1234, DS_BASE + 0x1234, nullptr},
  };
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec_reset(CPU_TYPE_486);
    real_mode(0, CODE);
    rec_state.seg_base[REC_SEG_DS] = DS_BASE;
    poke32(DS_BASE + 0x20, 0x11223344);
    rec_state.rmw_phys = DS_BASE + 0x20;
    plant_blocks({DS_BASE + 0x20, DS_BASE + 0x40, DS_BASE + 0x3FF, DS_BASE + 0x400});
    call_helper(c.entry, c.eax, c.dl, c.ecx);
    EXPECT_EQ(block_result, c.result);
    expect_kept_registers();
    EXPECT_EQ(rec_state.eip, CODE + 1);
    EXPECT_TRUE(deliveries.empty());
    if (c.check) c.check();
  }
}

// The stack helpers walk the page tables through the stack TLB; a read of
// a word at SS:offset and a write of a dword.
TEST_F(MemoryHelpersTest, StackHelpersGoThroughTheTlb) {
  paged();
  rec_state.seg_base[REC_SEG_SS] = 0x100000;
  map_page(0x140000, 0x500000);
  poke32(0x500FF0, 0xA1B2C3D4);
  call_helper(entry(rec_stack_read_dword_thunk), 0, 0, 0x40FF0);
  EXPECT_EQ(block_result, 0xA1B2C3D4u);
  EXPECT_EQ(rec_state.stack_tlb_linear, 0x140000u);
  EXPECT_EQ(rec_state.stack_tlb_phys, 0x500000u);
  expect_kept_registers();
  // The TLB answers for its page even after the table changes.
  map_page(0x140000, 0x600000);
  rec_state.stack_tlb_linear = 0x140000;
  rec_state.stack_tlb_phys = 0x500000;
  plant_block(0x500FE0);
  call_helper(entry(rec_stack_write_word_thunk), 0x5A5A, 0, 0x40FE0);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0x500FE0)), 0x5A5A);
  EXPECT_EQ(block_result, 0x5A5Au);  // the value is kept in EAX
  // A stack write drops the blocks made from what it overwrites, as every
  // write does.
  EXPECT_TRUE(dropped(0x500FE0));
}

// INVLPG makes both TLBs forget the page: the stack helpers walk the
// tables again.
TEST_F(MemoryHelpersTest, InvlpgEmptiesTheStackTlbOfItsPage) {
  paged();
  rec_state.seg_base[REC_SEG_SS] = 0x100000;
  map_page(0x140000, 0x500000);
  poke32(0x500FF0, 0x11111111);
  poke32(0x600FF0, 0x22222222);
  call_helper(entry(rec_stack_read_dword_thunk), 0, 0, 0x40FF0);
  EXPECT_EQ(block_result, 0x11111111u);
  // The table changed behind the TLBs' back, then the page invalidated.
  poke32(mini::PAGE_TABLES + (0x140000 >> 12) * 4, 0x600001);
  rec_invlpg(0x140FF0);
  call_helper(entry(rec_stack_read_dword_thunk), 0, 0, 0x40FF0);
  EXPECT_EQ(block_result, 0x22222222u);
  EXPECT_EQ(rec_state.stack_tlb_phys, 0x600000u);
}

struct FaultCase {
  const char* name;
  std::function<void()> setup;
  const void* entry;
  uint32_t dl;
  uint32_t ecx;
  MiniDelivery delivery;
};

// Each failure of the paged helpers: the instruction is abandoned (EIP
// stays on it), the exception delivered with its error code, 101 cycles.
TEST_F(MemoryHelpersTest, FaultsOfThePagedHelpers) {
  const uint32_t NOT_PRESENT = 0x400000;
  const FaultCase cases[] = {
      {"offset beyond DS's limit: #GP(0)", [] { rec_state.seg_limit[REC_SEG_DS] = 0xFFF; },
       entry(rec_read_dword_thunk), REC_SEG_DS, 0x1000, {REC_VECTOR_GENERAL_PROTECTION, 0, CODE, 0}},
      {"offset beyond SS's limit: #SS(0)", [] { rec_state.seg_limit[REC_SEG_SS] = 0xFFF; },
       entry(rec_write_word_thunk), REC_SEG_SS, 0x1000, {REC_VECTOR_STACK_FAULT, 0, CODE, 0}},
      {"read of a page not present: #PF 0", nullptr, entry(rec_read_byte_thunk), REC_SEG_DS, NOT_PRESENT + 0x10,
       {REC_VECTOR_PAGE_FAULT, 0, CODE, NOT_PRESENT + 0x10}},
      {"write of a page not present: #PF 2", nullptr, entry(rec_write_dword_thunk), REC_SEG_DS, NOT_PRESENT + 0x20,
       {REC_VECTOR_PAGE_FAULT, 2, CODE, NOT_PRESENT + 0x20}},
      {"write at CPL 3: #PF 6", [] { rec_state.cpl = 3; }, entry(rec_write_byte_thunk), REC_SEG_DS, NOT_PRESENT,
       {REC_VECTOR_PAGE_FAULT, 6, CODE, NOT_PRESENT}},
      {"directory entry not present", nullptr, entry(rec_read_word_thunk), REC_SEG_DS, 0x40000000,
       {REC_VECTOR_PAGE_FAULT, 0, CODE, 0x40000000}},
      {"read for update of a page not present", nullptr, entry(rec_read_for_update_dword_thunk), REC_SEG_DS,
       NOT_PRESENT, {REC_VECTOR_PAGE_FAULT, 0, CODE, NOT_PRESENT}},
      {"the second page of a split read", nullptr, entry(rec_read_dword_thunk), REC_SEG_DS, NOT_PRESENT - 2,
       {REC_VECTOR_PAGE_FAULT, 0, CODE, NOT_PRESENT}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec_reset(CPU_TYPE_486);
    deliveries.clear();
    paged();
    map_page(NOT_PRESENT, NOT_PRESENT, false);
    if (c.setup) c.setup();
    cpu_slice_cycles = 0;
    call_helper(c.entry, 0x12345678, c.dl, c.ecx);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], c.delivery);
    EXPECT_EQ(cpu_slice_cycles, REC_EXCEPTION_CYCLES);
    EXPECT_EQ(rec_state.eip, CODE);
    // The flags are the block's, as the thunk found them.
    EXPECT_EQ(rec_state.flag_image, block_edi_in);
    EXPECT_EQ(rec_state.cr[2], c.delivery.cr2);
  }
}

// A read-modify-write whose second page is not present faults in its
// read: nothing of the operand is written.
TEST_F(MemoryHelpersTest, AFaultingReadForUpdateLeavesMemoryUnchanged) {
  paged();
  map_page(0x401000, 0x401000, false);
  poke32(0x400FFC, 0x11223344);
  poke32(0x401000, 0x55667788);
  rec_state.rmw_write_back = nullptr;
  call_helper(entry(rec_read_for_update_inval_dword_thunk), 0, REC_SEG_DS, 0x400FFE);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].cr2, 0x401000u);
  EXPECT_EQ(peek32(0x400FFC), 0x11223344u);
  EXPECT_EQ(peek32(0x401000), 0x55667788u);
  EXPECT_EQ(rec_state.rmw_write_back, nullptr);
}

// A dword at page offset 0xFFE with paging on: two bytes on each physical
// page; the write drops the blocks made from both halves.
TEST_F(MemoryHelpersTest, ASplitAt0xFFEReachesTwoPhysicalPages) {
  paged();
  map_page(0x200000, 0x700000);
  map_page(0x201000, 0x500000);
  plant_blocks({0x700FFE, 0x500000});
  call_helper(entry(rec_write_dword_thunk), 0xA1B2C3D4, REC_SEG_DS, 0x200FFE);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0x700FFE)), 0xC3D4);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0x500000)), 0xA1B2);
  EXPECT_TRUE(dropped(0x700FFE));
  EXPECT_TRUE(dropped(0x500000));
  // Read back, and read for update with its split write-back.
  rec_reset(CPU_TYPE_486);
  paged();
  map_page(0x200000, 0x700000);
  map_page(0x201000, 0x500000);
  call_helper(entry(rec_read_for_update_dword_thunk), 0, REC_SEG_DS, 0x200FFE);
  EXPECT_EQ(block_result, 0xA1B2C3D4u);
  EXPECT_EQ(rec_state.rmw_write_back, entry(rec_write_back_dword_split_thunk));
  rec_reset(CPU_TYPE_486);
  paged();
  map_page(0x200000, 0x700000);
  map_page(0x201000, 0x500000);
  rec_state.rmw_phys = 0x700FFE;
  rec_state.split_segment = REC_SEG_DS;
  rec_state.split_offset = 0x200FFE;
  call_helper(entry(rec_write_back_dword_split_thunk), 0x01020304, 0, 0);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0x700FFE)), 0x0304);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(ram(0x500000)), 0x0102);
}

// Real mode: a word at offset 0xFFFF reads base + 0xFFFF and base + 0x10000
// in one access, with no wrap at 64 KB.
TEST_F(MemoryHelpersTest, ARealModeWordAtOffset0xFFFFDoesNotWrap) {
  *ram(DS_BASE + 0xFFFF) = 0x34;
  *ram(DS_BASE + 0x10000) = 0x12;
  *ram(DS_BASE) = 0x99;
  call_helper(entry(rec_read_word_thunk), 0, REC_SEG_DS, 0xFFFF);
  EXPECT_EQ(block_result, 0x1234u);
}

// Past main RAM the helpers reach the bus: the fake region logs them.
TEST_F(MemoryHelpersTest, AccessesBeyondRamGoThroughTheBus) {
  rec_state.seg_base[REC_SEG_ES] = mini::REGION_BASE;
  call_helper(entry(rec_write_word_thunk), 0x1234, REC_SEG_ES, 0x10);
  EXPECT_EQ(region_log, (std::vector<MiniAccess>{{true, mini::REGION_BASE + 0x10, 2, 0x1234}}));
}

// The accessor: RAM in place where the bus maps it, every other address
// through the bus, a window over RAM included, whose RAM beneath it never
// sees.
TEST_F(MemoryHelpersTest, TheAccessorReachesRamOnlyWhereTheBusMapsIt) {
  map_window();
  const uint32_t in_window = mini::WINDOW_BASE + 0x8100;
  poke32(in_window, 0x11111111);
  poke32(0x8100, 0x33333333);
  std::memcpy(window(0x8100), "\x22\x22\x22\x22", 4);
  EXPECT_EQ(rec_phys_read(in_window, 4), 0x22222222u);
  EXPECT_EQ(rec_phys_read(0x8100, 4), 0x33333333u);
  rec_phys_write(in_window + 4, 0x5555, 2);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(window(0x8104)), 0x5555u);
  EXPECT_EQ(peek32(in_window + 4), 0u);
  EXPECT_EQ(rec_phys_read(mini::REGION_BASE + 8, 4), 0u);
  EXPECT_EQ(region_log.size(), 1u);
  rec_phys_write(mini::RAM_SIZE + 0x100, 5, 4);  // unmapped: dropped
  EXPECT_EQ(rec_phys_read(mini::RAM_SIZE + 0x100, 4), 0xFFFFFFFFu);
}

// On the machine's own map over the mini machine's RAM: a GDT entry where
// a firmware keeps its GDT, in the boot ROM at 0xFC518, is read from the
// ROM, and a stack in the text VRAM at 0xC8100 reaches the text VRAM,
// never the RAM beneath either.
TEST_F(MemoryHelpersTest, TheBootRomAndTheTextWindowOfTheMachinesMapAreNotTheRamBeneath) {
  static std::vector<uint8_t> system_block(SYSTEM_BLOCK_SIZE);
  static std::vector<uint8_t> vram_block(VRAM_BLOCK_SIZE);
  std::fill(system_block.begin(), system_block.end(), 0);
  io_latches = system_block.data() + SYS_PORT_LATCHES;
  mem_map_init(system_block.data(), ram(0), vram_block.data(), 0, mini::RAM_MB, 0);
  constexpr uint32_t GDT_ENTRY = 0xFC518;
  constexpr uint32_t TEXT_VRAM = 0xC8000;
  const uint8_t descriptor[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9A, 0xCF, 0x00};
  std::memcpy(mem_host_ptr(GDT_ENTRY), descriptor, 8);  // the ROM's bytes
  poke(GDT_ENTRY, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
  rec_state.gdt_host = GDT_ENTRY - 8;
  CpuDescriptor d = rec_read_gdt_descriptor(8);
  EXPECT_EQ(d.scaled_limit(), 0xFFFFFFFFu);
  EXPECT_EQ(d.access(), 0x9Au);

  rec_state.seg_base[REC_SEG_SS] = TEXT_VRAM;
  rec_state.regs[REC_REG_ESP] = 0x100;
  rec_push32(0x12345678);
  EXPECT_EQ(mem_read(TEXT_VRAM + 0xFC, 4), 0x12345678u);
  EXPECT_EQ(peek32(TEXT_VRAM + 0xFC), 0u);
  mem_write_dword(TEXT_VRAM + 0xFC, 0x87654321);
  EXPECT_EQ(rec_pop32(), 0x87654321u);

  io_latches = nullptr;
  mem_map_init(nullptr, nullptr, nullptr, 0, 0, 0);
}

// The page walks that locate tables test no present bit; code in a page
// that is not present is found in the interpret-only page kept for it.
TEST_F(MemoryHelpersTest, TableWalksTestNoPresentBitAndAbsentCodeHasAPageOfItsOwn) {
  paged();
  map_page(0x402000, 0x123000, false);
  EXPECT_EQ(rec_page_translate(0x402345), 0x123345u);
  rec_state.seg_base[REC_SEG_CS] = 0x400000;
  EXPECT_EQ(rec_linear_to_phys(0x2345), REC_ABSENT_CODE | 0x345u);
  EXPECT_EQ(rec_cache.page_desc[REC_ABSENT_CODE >> REC_PAGE_SHIFT], REC_PAGE_INTERP_ONLY);
  map_page(0x402000, 0x123000, true);
  EXPECT_EQ(rec_linear_to_phys(0x2345), 0x123345u);
  // Without a table the address lies in frame 0.
  EXPECT_EQ(rec_page_translate(0x40000123), 0x123u);
  rec_state.mode &= ~REC_MODE_PG;
  EXPECT_EQ(rec_page_translate(0x40000123), 0x40000123u);
}

}  // namespace memory_helpers_test
