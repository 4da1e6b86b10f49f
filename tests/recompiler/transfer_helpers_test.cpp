// The far-transfer and delivery helpers as emitted code reaches them,
// through their thunks: the register contract (the new EIP back in EBP,
// the flag image in EDI), call gates with their parameters, the restart of
// a transfer that faults, a task switch and the nested-task return, and
// the V86 interrupt frames.
#include <cstring>

#include "cpu/interp/cpu.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/system_helpers.h"
#include "cpu/recompiler/task_switch.h"
#include "cpu/recompiler/transfer_helpers.h"
#include "machine/scheduler.h"
#include "tests/recompiler/support/mini_machine.h"

namespace transfer_helpers_test {

constexpr uint32_t CODE = 0x2000;
constexpr uint32_t GDT = 0x800;
constexpr uint32_t IDT = 0x1000;
constexpr uint32_t TSS_A = 0x3000;
constexpr uint32_t TSS_B = 0x5000;
constexpr uint32_t IO_MAP = 0x68;
constexpr uint32_t TSS_A_LIMIT = IO_MAP + 0x10;  // the bitmap covers ports 0-0x7F
constexpr uint32_t RING0_STACK = 0x9000;
constexpr uint32_t RING3_STACK = 0x8000;
constexpr uint32_t TARGET = 0x6000;

// The GDT.
constexpr uint32_t CODE0 = 0x08;
constexpr uint32_t DATA0 = 0x10;
constexpr uint32_t CODE3 = 0x18 | 3;
constexpr uint32_t DATA3 = 0x20 | 3;
constexpr uint32_t TSS_A_SEL = 0x28;
constexpr uint32_t TSS_B_SEL = 0x30;
constexpr uint32_t GATE386 = 0x38 | 3;
constexpr uint32_t GATE286 = 0x40 | 3;
constexpr uint32_t CODE0_16 = 0x48;

constexpr uint32_t FLAT = 0xFFFFF;
constexpr uint32_t FLAGS_32_4K = 0xC;

class TransferHelpersTest : public MiniMachine {
 public:
  void SetUp() override {
    MiniMachine::SetUp();
    descriptor(GDT + (CODE0 & ~7u), 0, FLAT, 0x9A, FLAGS_32_4K);
    descriptor(GDT + (DATA0 & ~7u), 0, FLAT, 0x92, FLAGS_32_4K);
    descriptor(GDT + (CODE3 & ~7u), 0, FLAT, 0xFA, FLAGS_32_4K);
    descriptor(GDT + (DATA3 & ~7u), 0, FLAT, 0xF2, FLAGS_32_4K);
    descriptor(GDT + TSS_A_SEL, TSS_A, TSS_A_LIMIT, 0x89, 0);
    descriptor(GDT + TSS_B_SEL, TSS_B, 0x67, 0x89, 0);
    gate(GDT + (GATE386 & ~7u), CODE0, TARGET, 0xEC, 2);
    gate(GDT + (GATE286 & ~7u), CODE0_16, TARGET, 0xE4, 2);
    descriptor(GDT + CODE0_16, 0, 0xFFFF, 0x9A, 0);
    poke32(TSS_A + 4, RING0_STACK);
    poke32(TSS_A + 8, DATA0);
    poke32(TSS_A + 0x64, IO_MAP << 16);  // the I/O map base at 0x66

    flat32(CODE);
    RecompilerState& s = rec_state;
    s.gdtr_base = s.gdt_host = GDT;
    s.gdtr_limit = 0x4F;
    s.idtr_base = s.idt_host = IDT;
    s.idtr_limit = 0x7FF;
    rec_locate_task(TSS_A_SEL);
    stop_at_delivery = true;
  }

  // Ring 3 with its flat segments and stack.
  static void ring3() {
    RecompilerState& s = rec_state;
    for (uint32_t seg : {REC_SEG_ES, REC_SEG_SS, REC_SEG_DS, REC_SEG_FS, REC_SEG_GS}) s.selectors[seg] = DATA3;
    s.selectors[REC_SEG_CS] = CODE3;
    s.cpl = 3;
    s.regs[REC_REG_ESP] = RING3_STACK;
  }

  // V86 mode at 0x0100:CODE - 0x1000, IOPL 3.
  static void v86() {
    RecompilerState& s = rec_state;
    const uint32_t v86_selectors[] = {0x0700, 0x0100, 0x0800, 0x0900, 0x0A00, 0x0B00};
    for (uint32_t seg = REC_SEG_ES; seg <= REC_SEG_GS; ++seg) {
      s.selectors[seg] = v86_selectors[seg];
      s.seg_base[seg] = v86_selectors[seg] << 4;
      s.seg_limit[seg] = 0xFFFF;
    }
    s.v86 = 1;
    s.cpl = 3;
    s.iopl = 3;
    s.default_size = 0;
    s.mode &= ~(REC_MODE_SIZE_BITS | REC_MODE_STACK32);
    s.eip_mask = 0xFFFF;
    rec_select_stack16();
    s.regs[REC_REG_ESP] = 0xFFF0;
    arrive_at(CODE - 0x1000);
  }

  static const void* entry(void (*thunk)()) { return reinterpret_cast<const void*>(thunk); }
  static uint32_t dword_at(uint32_t address) { return peek32(address); }
  static uint32_t word_at(uint32_t address) { return peek32(address) & 0xFFFF; }
};

struct GateCase {
  const char* name;
  uint32_t gate;
  uint32_t width;  // bytes of each pushed value and parameter
  uint32_t code_selector;
};

// A far CALL from ring 3 through a call gate to ring 0: the ring-0 stack of
// the task segment holds the caller's SS and ESP, the gate's two parameters
// copied from the caller's stack, and the return CS:EIP, each with the
// gate's width. EBP comes back with the gate's offset, EDI with the flags.
TEST_F(TransferHelpersTest, ACallThroughAGateCopiesItsParametersOntoTheInnerStack) {
  const GateCase cases[] = {
      {"386 gate: dwords", GATE386, 4, CODE0},
      {"286 gate: words", GATE286, 2, CODE0_16},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ring3();
    poke32(RING3_STACK, 0x11112222);
    poke32(RING3_STACK + 4, 0x33334444);
    call_helper(entry(rec_call_far_thunk), 0xDEAD, c.gate, CODE + 7, 0);
    ASSERT_TRUE(deliveries.empty()) << deliveries[0];
    RecompilerState& s = rec_state;
    EXPECT_EQ(s.selectors[REC_SEG_CS], c.code_selector);
    EXPECT_EQ(s.cpl, 0);
    EXPECT_EQ(s.eip, TARGET);
    EXPECT_EQ(block_ebp, TARGET);
    EXPECT_EQ(block_edi, block_edi_in);
    EXPECT_EQ(s.selectors[REC_SEG_SS], DATA0);
    uint32_t w = c.width;
    uint32_t top = RING0_STACK - 6 * w;
    EXPECT_EQ(s.regs[REC_REG_ESP], top);
    auto at = [&](uint32_t slot) { return w == 4 ? dword_at(top + slot * w) : word_at(top + slot * w); };
    uint32_t mask = w == 4 ? 0xFFFFFFFF : 0xFFFF;
    EXPECT_EQ(at(0), (CODE + 7) & mask);
    EXPECT_EQ(at(1), CODE3);
    EXPECT_EQ(at(2), (w == 4 ? 0x11112222u : 0x2222u));
    EXPECT_EQ(at(3), (w == 4 ? 0x33334444u : 0x1111u));
    EXPECT_EQ(at(4), RING3_STACK & mask);
    EXPECT_EQ(at(5), DATA3);
  }
}

// The second push onto the inner stack lands on a page not present: #PF at
// the CALL with every register as the CALL found it; once the page is
// there, the same CALL builds its whole frame.
TEST_F(TransferHelpersTest, AFaultInsideAFarTransferPutsBackEveryRegister) {
  enter_handlers = false;
  paging_on();
  const uint32_t inner = 0x20004;
  poke32(TSS_A + 4, inner);
  map_page(0x1F000, 0x1F000, false);
  ring3();
  // The flags of the block's EDI are the live ones.
  rec_state.flag_image = block_edi_in;
  uint8_t before[CPU_STATE_RECORD_SIZE];
  uint8_t after[CPU_STATE_RECORD_SIZE];
  rec_save_state(before);
  call_helper(entry(rec_call_far_thunk), 0, GATE386, CODE + 7, 0);
  // A write at ring 0: the fault comes from the inner stack.
  ASSERT_EQ(deliveries, (std::vector<MiniDelivery>{{REC_VECTOR_PAGE_FAULT, 2, CODE, inner - 8}}));
  rec_save_state(after);
  const uint32_t cr2 = CPU_RECORD_CR + 8;
  std::memcpy(after + cr2, before + cr2, 4);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(rec_state.selectors[REC_SEG_CS], CODE3);
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], RING3_STACK);
  EXPECT_EQ(rec_stack_selector() & REC_STUB_STACK32, REC_STUB_STACK32);

  deliveries.clear();
  map_page(0x1F000, 0x1F000);
  call_helper(entry(rec_call_far_thunk), 0, GATE386, CODE + 7, 0);
  ASSERT_TRUE(deliveries.empty());
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], inner - 24);
  EXPECT_EQ(dword_at(inner - 4), DATA3);
  EXPECT_EQ(dword_at(inner - 24), CODE + 7);
}

// A CALL to a task segment saves the caller in its own task segment (EIP
// after the CALL), links the new task back and sets NT; the new task's
// IRET returns to the caller after the CALL with its registers.
TEST_F(TransferHelpersTest, ATaskCallAndTheNestedTaskReturn) {
  poke32(TSS_B + 0x1C, 0);  // CR3
  poke32(TSS_B + 0x20, TARGET);
  poke32(TSS_B + 0x24, 0x2 | 0x1);  // CF
  for (uint32_t i = 0; i < 8; ++i) poke32(TSS_B + 0x28 + 4 * i, 0xB0000000 + i);
  for (uint32_t i = 0; i < 6; ++i) poke32(TSS_B + 0x48 + 4 * i, i == REC_SEG_CS ? CODE0 : DATA0);
  RecompilerState& s = rec_state;
  for (uint32_t i = 0; i < 8; ++i) s.regs[i] = 0xA0000000 + i;

  call_helper(entry(rec_call_far_thunk), 0, TSS_B_SEL, CODE + 7, 0);
  ASSERT_TRUE(deliveries.empty());
  EXPECT_EQ(s.tr, TSS_B_SEL);
  EXPECT_EQ(s.eip, TARGET);
  EXPECT_EQ(block_ebp, TARGET);
  EXPECT_EQ(block_edi & 1, 1u);  // the new task's CF
  EXPECT_EQ(s.nt, 1u);
  EXPECT_EQ(s.regs[REC_REG_EAX], 0xB0000000u);
  EXPECT_EQ(word_at(TSS_B), TSS_A_SEL);  // the back link
  EXPECT_EQ(dword_at(TSS_A + 0x20), CODE + 7);
  EXPECT_EQ(dword_at(TSS_A + 0x28), 0xA0000000u);
  EXPECT_EQ(dword_at(TSS_A + 0x4C), 0x08u);

  arrive_at(TARGET);
  call_helper(entry(rec_iret_thunk), TARGET + 1, 0, 0, 0);
  ASSERT_TRUE(deliveries.empty());
  EXPECT_EQ(s.tr, TSS_A_SEL);
  EXPECT_EQ(s.eip, CODE + 7);
  EXPECT_EQ(s.nt, 0u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s.regs[i], 0xA0000000 + i);
  EXPECT_EQ(dword_at(TSS_B + 0x20), TARGET + 1);  // after the IRET
  EXPECT_EQ(dword_at(TSS_B + 0x24) & 1, 1u);
}

// An interrupt in V86 mode leaves for ring 0 with nine dwords on the ring-0
// stack (ten with an error code, here the #GP of a refused port) and the
// data segment registers cleared.
TEST_F(TransferHelpersTest, TheV86InterruptFrames) {
  RecompilerState& s = rec_state;
  struct Case {
    const char* name;
    const void* entry;
    uint32_t eax;
    uint32_t edx;
    uint32_t handler;
    uint32_t dwords;
    uint32_t eip;  // in the frame
  };
  const Case cases[] = {
      {"INT 40h", entry(rec_int_thunk), 0x40, 0x1002, TARGET, 9, 0x1002},
      {"a refused port", entry(rec_check_port_thunk), 0x41, 0, TARGET + 0x100, 10, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    gate(IDT + 0x40 * 8, CODE0, TARGET, 0xEE);
    gate(IDT + REC_VECTOR_GENERAL_PROTECTION * 8, CODE0, TARGET + 0x100, 0x8E);
    poke32(TSS_A + IO_MAP + 8, 0x2);  // port 0x41 refused
    v86();
    call_helper(c.entry, c.eax, c.edx, 0, 0);
    EXPECT_EQ(s.v86, 0u);
    EXPECT_EQ(s.cpl, 0);
    EXPECT_EQ(s.eip, c.handler);
    if (c.dwords == 9) {
      EXPECT_EQ(block_ebp, c.handler);
    }
    EXPECT_EQ(s.selectors[REC_SEG_SS], DATA0);
    uint32_t top = RING0_STACK - 4 * c.dwords;
    EXPECT_EQ(s.regs[REC_REG_ESP], top);
    uint32_t frame = c.dwords == 10 ? top + 4 : top;
    if (c.dwords == 10) {
      EXPECT_EQ(dword_at(top), 0u);
    }
    EXPECT_EQ(dword_at(frame), c.eip);
    EXPECT_EQ(dword_at(frame + 4), 0x0100u);
    EXPECT_EQ(dword_at(frame + 8) & 0x20000, 0x20000u);
    EXPECT_EQ(dword_at(frame + 12), 0xFFF0u);
    EXPECT_EQ(dword_at(frame + 16), 0x0800u);
    EXPECT_EQ(dword_at(frame + 20), 0x0700u);
    EXPECT_EQ(dword_at(frame + 24), 0x0900u);
    EXPECT_EQ(dword_at(frame + 28), 0x0A00u);
    EXPECT_EQ(dword_at(frame + 32), 0x0B00u);
    for (uint32_t seg : {REC_SEG_ES, REC_SEG_DS, REC_SEG_FS, REC_SEG_GS}) {
      EXPECT_EQ(s.selectors[seg], 0u);
      EXPECT_EQ(s.seg_base[seg], 0u);
    }
  }
}

// In V86 mode the bitmap alone decides, by the first port's bit; a bit
// past the task segment's limit refuses its port.
TEST_F(TransferHelpersTest, ThePortBitmapInV86Mode) {
  enter_handlers = false;
  poke32(TSS_A + IO_MAP, 0x00000100);  // port 8
  struct Case {
    uint32_t port;
    bool refused;
  };
  const Case cases[] = {{8, true}, {9, false}, {0x7F, false}, {0x80, false}, {0x88, true}, {0xFFFF, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    v86();
    deliveries.clear();
    call_helper(entry(rec_check_port_thunk), c.port, 0, 0);
    EXPECT_EQ(deliveries.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(deliveries[0], (MiniDelivery{REC_VECTOR_GENERAL_PROTECTION, 0, CODE - 0x1000, 0}));
    }
  }
  // Outside V86 mode nothing is tested.
  rec_state.v86 = 0;
  flat32(CODE);
  ring3();
  deliveries.clear();
  call_helper(entry(rec_check_port_thunk), 8, 0, 0);
  EXPECT_TRUE(deliveries.empty());
}

// The system thunks hand results back as emitted code expects them: the
// value in EAX, the flag image (ZF of LAR, the flags POPF took) in EDI.
TEST_F(TransferHelpersTest, SystemThunksHandBackTheFlagImage) {
  call_helper(entry(rec_lar_thunk), 0x55, DATA0, 0);
  EXPECT_EQ(block_result, 0x00CF9200u);
  EXPECT_EQ(block_edi & 0x40, 0x40u);
  poke32(0x7000, 0x0ED5);  // every arithmetic flag, DF and IF
  rec_state.regs[REC_REG_ESP] = 0x7000;
  call_helper(entry(rec_popf_thunk), 0, 0, 0);
  EXPECT_EQ(block_edi & 0x8D5, 0x8D5u);
  EXPECT_EQ(rec_state.df, 1u);
  EXPECT_EQ(rec_state.regs[REC_REG_ESP], 0x7004u);
}

// Descriptors, the task segment and the I/O bitmap are read through the
// bounded accessor: where they lie outside main RAM the memory bus
// answers (here the fake region), never host memory.
TEST_F(TransferHelpersTest, TablesOutsideRamAreReadThroughTheBus) {
  const uint32_t table = mini::REGION_BASE;
  rec_phys_write(table + (DATA0 & ~7u), 0x0000FFFF, 4);
  rec_phys_write(table + (DATA0 & ~7u) + 4, 0x12CF9234, 4);  // base 0x12340000
  rec_state.gdt_host = table;
  region_log.clear();
  rec_load_segment(DATA0, REC_SEG_DS);
  EXPECT_EQ(rec_state.seg_base[REC_SEG_DS], 0x12340000u);
  EXPECT_EQ(rec_state.seg_limit[REC_SEG_DS], 0xFFFFFFFFu);
  EXPECT_EQ(region_log.size(), 2u);
  // A bitmap there: port 3's bit set.
  rec_phys_write(table + 0x100, 0x08, 1);
  rec_state.tss_host = table;
  rec_state.io_bitmap_host = table + 0x100;
  rec_state.tss_limit = 0x2000;
  enter_handlers = false;
  v86();
  region_log.clear();
  call_helper(entry(rec_check_port_thunk), 3, 0, 0);
  EXPECT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(region_log, (std::vector<MiniAccess>{{false, table + 0x100, 1, 0x08}}));
}

}  // namespace transfer_helpers_test
