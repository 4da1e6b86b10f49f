// The generated stack stubs: each variant's push and pop, the selection,
// faults, a new RAM base and a stack outside main RAM.
#include <cstring>

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/system.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/mini_machine.h"

namespace stack_stubs_test {

constexpr uint32_t CODE = 0x8000;

class StackStubsTest : public MiniMachine {
 public:
  void SetUp() override {
    MiniMachine::SetUp();
    real_mode(0, CODE);
  }
  static uint16_t peek16(uint32_t address) {
    uint16_t value;
    std::memcpy(&value, ram(address), 2);
    return value;
  }
  static uint32_t& esp() { return rec_state.regs[REC_REG_ESP]; }
};

// Real mode: SP wraps within 64 KB and the upper half of ESP stays.
TEST_F(StackStubsTest, APushAtSpZeroStoresAtTheTopOfTheSegment) {
  rec_state.seg_base[REC_SEG_SS] = 0x10000;
  esp() = 0x12340000;
  rec_push16(0xBEEF);
  EXPECT_EQ(esp(), 0x1234FFFEu);
  EXPECT_EQ(peek16(0x1FFFE), 0xBEEF);
  EXPECT_EQ(rec_pop16(), 0xBEEFu);
  EXPECT_EQ(esp(), 0x12340000u);
  rec_push32(0x11223344);
  EXPECT_EQ(esp(), 0x1234FFFCu);
  EXPECT_EQ(peek32(0x1FFFC), 0x11223344u);
}

struct PopCase {
  const char* name;
  bool paging;
  bool stack32;
  RecStackRoutine pop;
  uint32_t esp;
  uint32_t value;
  uint32_t esp_after;
};

// Pops read at SS base + SP or ESP and step the width's stack pointer, in
// the direct and the checked variants alike.
TEST_F(StackStubsTest, PopsOfEveryVariant) {
  const PopCase cases[] = {
      {"32-bit pop, 32-bit ESP, direct", false, true, REC_POP32, 0x00102000, 0x11223344, 0x00102004},
      {"32-bit pop, 32-bit ESP, checked", true, true, REC_POP32, 0x00102000, 0x11223344, 0x00102004},
      {"16-bit pop, 32-bit ESP, direct", false, true, REC_POP16, 0x00102000, 0x3344, 0x00102002},
      {"16-bit pop, 32-bit ESP, checked", true, true, REC_POP16, 0x00102000, 0x3344, 0x00102002},
      {"32-bit pop, 16-bit SP, direct", false, false, REC_POP32, 0x00FF2000, 0x55667788, 0x00FF2004},
      {"32-bit pop, 16-bit SP, checked", true, false, REC_POP32, 0x00FF2000, 0x55667788, 0x00FF2004},
      {"16-bit pop at SP 0xFFFE wraps SP", false, false, REC_POP16, 0x0001FFFE, 0xAABB, 0x00010000},
  };
  for (const PopCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec_reset(CPU_TYPE_486);
    flat32(CODE);
    if (c.paging) paging_on();
    if (!c.stack32) rec_select_stack16();
    poke32(0x102000, 0x11223344);
    poke32(0x2000, 0x55667788);
    poke32(0xFFFE, 0xAABB);
    esp() = c.esp;
    EXPECT_EQ(rec_stack_call(c.pop, 0) & (c.pop == REC_POP16 ? 0xFFFF : 0xFFFFFFFF), c.value);
    EXPECT_EQ(esp(), c.esp_after);
  }
}

// With paging a push whose page is not present raises #PF (write) and
// leaves ESP as it was.
TEST_F(StackStubsTest, APushThatFaultsLeavesTheStackPointer) {
  flat32(CODE);
  paging_on();
  map_page(0x400000, 0x400000, false);
  esp() = 0x401000 + 2;
  call_helper(rec_stack_stub(REC_PUSH32), 0xCAFE, 0, 0);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (MiniDelivery{REC_VECTOR_PAGE_FAULT, 2, CODE, 0x400FFE}));
  EXPECT_EQ(esp(), 0x401002u);
  EXPECT_EQ(cpu_slice_cycles, REC_EXCEPTION_CYCLES);
}

// Calls a stub with EBX, EDX, ESI (the guest's ESP), EBP and EDI set;
// returns EBP (keep_ebp) or EDI as the stub left it, the others in place.
uint32_t call_stub(RecStackRoutine routine, uint32_t& eax, uint32_t& ebx, uint32_t& edx, uint32_t& esi, bool keep_ebp) {
  uintptr_t ecx = reinterpret_cast<uintptr_t>(rec_stack_stub(routine));
  if (keep_ebp) {
    asm volatile(
        "push %%ebp\n\tpush %%edi\n\tmov $0xEB0, %%ebp\n\tmov $0xED1, %%edi\n\t"
        "call *%%ecx\n\tmov %%ebp, %%ecx\n\tpop %%edi\n\tpop %%ebp"
        : "+a"(eax), "+b"(ebx), "+d"(edx), "+S"(esi), "+c"(ecx)
        :
        : "memory", "cc");
  } else {
    asm volatile(
        "push %%ebp\n\tpush %%edi\n\tmov $0xEB0, %%ebp\n\tmov $0xED1, %%edi\n\t"
        "call *%%ecx\n\tmov %%edi, %%ecx\n\tpop %%edi\n\tpop %%ebp"
        : "+a"(eax), "+b"(ebx), "+d"(edx), "+S"(esi), "+c"(ecx)
        :
        : "memory", "cc");
  }
  return static_cast<uint32_t>(ecx);
}

// The stubs keep every register but ECX (EAX carries the value) and ESI,
// the guest's ESP, which they move and never read from the state block;
// also through the checked variants' helpers.
TEST_F(StackStubsTest, TheStubsKeepEveryRegisterButEcxAndMoveEsi) {
  flat32(CODE);
  paging_on();
  esp() = 0x51;
  for (bool keep_ebp : {true, false}) {
    uint32_t eax = 0x600D600D, ebx = 0xB, edx = 0xD, esi = 0x200000;
    uint32_t kept = call_stub(REC_PUSH32, eax, ebx, edx, esi, keep_ebp);
    EXPECT_EQ(kept, keep_ebp ? 0xEB0u : 0xED1u);
    EXPECT_EQ(eax, 0x600D600Du);
    EXPECT_EQ(ebx, 0xBu);
    EXPECT_EQ(edx, 0xDu);
    EXPECT_EQ(esi, 0x1FFFFCu);
    EXPECT_EQ(peek32(0x1FFFFC), 0x600D600Du);
    eax = 0;
    kept = call_stub(REC_POP32, eax, ebx, edx, esi, keep_ebp);
    EXPECT_EQ(kept, keep_ebp ? 0xEB0u : 0xED1u);
    EXPECT_EQ(eax, 0x600D600Du);
    EXPECT_EQ(edx, 0xDu);
    EXPECT_EQ(esi, 0x200000u);
  }
}

// Under paging a push moves only the host register that holds ESP while
// the block runs: a page fault later in the block, raised by the next
// push's stub or by the exit that looks up a jump's or a return's target,
// still finds the pushed stack pointer.
TEST_F(StackStubsTest, AFaultBehindAPushFindsThePushedStackPointer) {
  const struct {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t esp;
    MiniDelivery fault;
    uint32_t esp_at_fault;
  } cases[] = {
      {"a second push into a page not present", {0x50, 0x53, 0xF4}, 0x401004,
       {REC_VECTOR_PAGE_FAULT, 2, CODE + 1, 0x400FFC}, 0x401000},
      {"a jump into a page not present", {0x50, 0xFF, 0xE1, 0xF4}, 0x401004,
       {REC_VECTOR_PAGE_FAULT, 0, 0x400000, 0x400000}, 0x401000},
      {"a return into a page not present", {0x51, 0x51, 0xC3, 0xF4}, 0x401008,
       {REC_VECTOR_PAGE_FAULT, 0, 0x400000, 0x400000}, 0x401004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_reset(CPU_TYPE_486);
    flat32(CODE);
    paging_on();
    map_page(0x400000, 0x400000, false);
    poke(CODE, c.code);
    esp() = c.esp;
    rec_state.regs[REC_REG_ECX] = 0x400000;
    deliveries.clear();
    set_knobs({.translate_first = true});
    run(1000);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], c.fault);
    EXPECT_EQ(esp(), c.esp_at_fault);
  }
}

// After a new RAM base the pushes reach the new block; the selectors are
// back on the 16-bit direct variant.
TEST_F(StackStubsTest, ANewRamBaseMovesThePushes) {
  rec_select_stack32();
  rec_state.seg_base[REC_SEG_SS] = 0x10000;
  esp() = 0x100;
  move_ram(other_ram);
  EXPECT_EQ(rec_stack_selector(), REC_STUB_DIRECT);
  rec_push16(0x4321);
  uint16_t moved;
  std::memcpy(&moved, other_ram + 0x100FE, 2);
  EXPECT_EQ(moved, 0x4321);
  EXPECT_EQ(peek16(0x100FE), 0);
  move_ram(ram(0));
  rec_push16(0x8765);
  EXPECT_EQ(peek16(0x100FC), 0x8765);
}

// A protected-mode stack at 3 GB without paging lies outside main RAM: the
// direct stubs reach it through the bus, never host memory.
TEST_F(StackStubsTest, AStackAt3GbWithoutPagingGoesThroughTheBus) {
  flat32(CODE);
  rec_state.seg_base[REC_SEG_SS] = mini::REGION_BASE;
  esp() = 0x1000;
  rec_push32(0x12345678);
  rec_push16(0x9ABC);
  EXPECT_EQ(esp(), 0xFFAu);
  EXPECT_EQ(rec_pop16(), 0x9ABCu);
  EXPECT_EQ(rec_pop32(), 0x12345678u);
  EXPECT_EQ(region_log, (std::vector<MiniAccess>{{true, mini::REGION_BASE + 0xFFC, 4, 0x12345678},
                                                 {true, mini::REGION_BASE + 0xFFA, 2, 0x9ABC},
                                                 {false, mini::REGION_BASE + 0xFFA, 2, 0x9ABC},
                                                 {false, mini::REGION_BASE + 0xFFC, 4, 0x12345678}}));
  // The last bytes of RAM: a dword that would run past its end is split
  // off to the bus too.
  rec_state.seg_base[REC_SEG_SS] = 0;
  esp() = mini::RAM_SIZE + 2;
  rec_push32(0x55AA55AA);
  EXPECT_EQ(esp(), mini::RAM_SIZE - 2);
  EXPECT_EQ(peek16(mini::RAM_SIZE - 2), 0x55AA);
}

// A stack in a window over RAM (the machine's text VRAM lies so): every
// variant's pushes and pops reach the window's store through the bus, and
// the RAM beneath it is never touched.
TEST_F(StackStubsTest, AStackInAWindowOverRamNeverReachesTheRamBeneath) {
  constexpr uint32_t TOP = 0x8100;  // the window's offset of the stack top
  const struct {
    const char* name;
    bool paging;
    bool stack32;
  } cases[] = {
      {"16-bit SP, direct", false, false},
      {"32-bit ESP, direct", false, true},
      {"16-bit SP, checked", true, false},
      {"32-bit ESP, checked", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    map_window();
    flat32(CODE);
    if (c.paging) paging_on();
    if (!c.stack32) rec_select_stack16();
    rec_state.seg_base[REC_SEG_SS] = mini::WINDOW_BASE;
    poke32(mini::WINDOW_BASE + TOP - 8, 0xCCCCCCCC);
    poke32(mini::WINDOW_BASE + TOP - 4, 0xCCCCCCCC);
    esp() = TOP;
    rec_push32(0x12345678);
    rec_push16(0x9ABC);
    uint32_t pushed;
    std::memcpy(&pushed, window(TOP - 4), 4);
    EXPECT_EQ(pushed, 0x12345678u);
    EXPECT_EQ(*window(TOP - 5), 0x9A);
    std::memcpy(window(TOP - 6), "\x11\x22\x33\x44\x55\x66", 6);
    EXPECT_EQ(rec_pop16(), 0x2211u);
    EXPECT_EQ(rec_pop32(), 0x66554433u);
    EXPECT_EQ(esp(), TOP);
    EXPECT_EQ(peek32(mini::WINDOW_BASE + TOP - 8), 0xCCCCCCCCu);
    EXPECT_EQ(peek32(mini::WINDOW_BASE + TOP - 4), 0xCCCCCCCCu);
  }
}

// The selection rewrites the jumps only: each routine's entry stays.
TEST_F(StackStubsTest, SelectionFollowsTheStackWidthAndPaging) {
  uint8_t* entry = rec_stack_stub(REC_POP32);
  EXPECT_EQ(rec_stack_selector(), REC_STUB_DIRECT);
  rec_select_stack32();
  rec_select_stack_direct(false);
  EXPECT_EQ(rec_stack_selector(), REC_STUB_STACK32);
  EXPECT_EQ(rec_stack_stub(REC_POP32), entry);
  rec_state.stack_tlb_linear = 0x1000;
  rec_select_stack16();
  EXPECT_EQ(rec_state.stack_tlb_linear, REC_STACK_TLB_EMPTY);
  EXPECT_EQ(rec_stack_selector(), 0);
}

}  // namespace stack_stubs_test
