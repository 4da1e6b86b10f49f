// The CPU state record under the recompiler: one layout with the
// interpreter's, a careful load, and the monitor's read-out.
#include <array>
#include <cstring>
#include <type_traits>

#include "cpu/interp/cpu.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/system_helpers.h"
#include "tests/recompiler/support/differential.h"
#include "tests/recompiler/support/mini_machine.h"

namespace state_test {

using Record = std::array<uint8_t, CPU_STATE_RECORD_SIZE>;

constexpr uint32_t GDT = 0x1000;
constexpr uint32_t IDT = 0x2000;
constexpr uint32_t TSS = 0x3000;
constexpr uint32_t TSS_SELECTOR = 0x28;
constexpr uint32_t LDT_SELECTOR = 0x30;

class StateTest : public MiniMachine {
 public:
  void SetUp() override {
    MiniMachine::SetUp();
    cpu_interp_init(ram(0), 0);
    // A 386 TSS descriptor: base TSS, limit 0x67; its I/O map at 0x68.
    poke(GDT + TSS_SELECTOR, {0x67, 0, TSS & 0xFF, TSS >> 8, 0, 0x89, 0, 0});
    poke(TSS + 0x66, {0x68, 0});
  }
  static void put(Record& r, uint32_t offset, uint32_t value) { cpu_record_set_word(r.data(), offset, value); }
  static uint32_t get(const Record& r, uint32_t offset) { return cpu_record_word(r.data(), offset); }

  // A protected-mode state with paging, a task and distinct registers.
  static Record crafted() {
    Record r{};
    for (uint32_t i = 0; i < CPU_STATE_RECORD_SIZE; i += 4) put(r, i, 0x01010101 * (i / 4 + 1));
    put(r, CPU_RECORD_CR, 0x80000011);
    put(r, CPU_RECORD_CR + 12, mini::PAGE_DIR);
    put(r, CPU_RECORD_VM, 0);
    put(r, CPU_RECORD_LDTR, LDT_SELECTOR);
    put(r, CPU_RECORD_TR, TSS_SELECTOR);
    put(r, CPU_RECORD_GDTR_LIMIT, 0xFF);
    put(r, CPU_RECORD_GDTR_BASE, GDT);
    put(r, CPU_RECORD_IDTR_LIMIT, 0x7FF);
    put(r, CPU_RECORD_IDTR_BASE, IDT);
    put(r, CPU_RECORD_TF, 0);
    put(r, CPU_RECORD_EIP, 0x1234);
    put(r, CPU_RECORD_FLAGS, 0x8D7);
    put(r, CPU_RECORD_PRIVILEGE, 0x00030003);
    put(r, CPU_RECORD_NT, 1);
    put(r, CPU_RECORD_DF, 1);
    put(r, CPU_RECORD_IF, 1);
    put(r, CPU_RECORD_EIP_MASK, 0xFFFFFFFF);
    put(r, CPU_RECORD_CODE_STATE, 2);
    put(r, CPU_RECORD_MODE, 0x10F);
    put(r, CPU_RECORD_DEFAULT_SIZE, 3);
    put(r, CPU_RECORD_HALT, 2);
    for (uint32_t seg = 0; seg < 8; ++seg) put(r, CPU_RECORD_BASES + 4 * seg, 0);
    return r;
  }
};

// A state saved under the interpreter loads into the recompiler and saves
// again byte for byte, and back into the interpreter likewise.
TEST_F(StateTest, OneRecordLayoutForBothCores) {
  paging_on();
  Record original = crafted();
  cpu_load_state(original.data());
  Record interp{};
  cpu_save_state(interp.data());
  rec_load_state(interp.data());
  Record recompiled{};
  rec_save_state(recompiled.data());
  EXPECT_EQ(recompiled, interp);
  cpu_load_state(recompiled.data());
  Record again{};
  cpu_save_state(again.data());
  EXPECT_EQ(again, interp);
}

// The load finds every reference again from the guest's own tables, takes
// the host's constant flag bits and empties the stack TLB.
TEST_F(StateTest, TheLoadRebuildsTheReferencesFromGuestValues) {
  paging_on();
  rec_state.stack_tlb_linear = 0x5000;
  Record r = crafted();
  rec_load_state(r.data());
  const RecompilerState& s = rec_state;
  EXPECT_EQ(s.gdt_host, GDT);
  EXPECT_EQ(s.idt_host, IDT);
  EXPECT_EQ(s.ldt_desc_host, GDT + LDT_SELECTOR);
  EXPECT_EQ(s.tss_host, TSS);
  EXPECT_EQ(s.tss_limit, 0x67u);
  EXPECT_EQ(s.io_bitmap_host, TSS + 0x68);
  EXPECT_EQ(s.page_directory, mini::PAGE_DIR);
  EXPECT_EQ(s.stack_tlb_linear, REC_STACK_TLB_EMPTY);
  EXPECT_EQ(s.flag_image, 0x8D7u | REC_HOST_FLAG_BITS);
  EXPECT_EQ(s.string_step[2], -4);
  EXPECT_EQ(rec_stack_selector(), REC_STUB_STACK32);  // 32-bit, checked (paging)
  EXPECT_EQ(s.code_phys, s.seg_base[REC_SEG_CS] + 0x1234);
  EXPECT_EQ(s.halted, 2u);
}

// Every field of a crafted record is brought into range; references past
// RAM are kept as guest addresses and read through the bus.
TEST_F(StateTest, ACraftedRecordLoadsIntoRange) {
  Record r{};
  std::memset(r.data(), 0xFF, r.size());
  put(r, CPU_RECORD_CR + 12, 0xF0000000);
  put(r, CPU_RECORD_GDTR_BASE, 0xE0000000);
  rec_load_state(r.data());
  const RecompilerState& s = rec_state;
  EXPECT_EQ(s.halted, 1u);  // no HLT is that long: the plain one
  EXPECT_EQ(s.flag_image, REC_FLAG_IMAGE_MASK | REC_HOST_FLAG_BITS);
  EXPECT_EQ(s.code_size_state, REC_CODE_PROT32);
  EXPECT_EQ(s.mode, REC_MODE_SAVED | REC_MODE_REFETCH);
  EXPECT_EQ(s.cpl, 3);
  EXPECT_EQ(s.iopl, 3);
  EXPECT_EQ(s.selectors[REC_SEG_CS], 0xFFFFu);
  EXPECT_EQ(s.page_directory, 0xF0000000u);
  EXPECT_EQ(s.gdtr_limit, 0xFFFFu);
  Record saved{};
  rec_save_state(saved.data());
  EXPECT_EQ(get(saved, CPU_RECORD_TSS_REF), 0u);
  EXPECT_EQ(get(saved, CPU_RECORD_IO_BITMAP_REF), 0u);
  EXPECT_EQ(get(saved, CPU_RECORD_IF), 1u);
  EXPECT_EQ(get(saved, CPU_RECORD_FLAGS), REC_FLAG_IMAGE_MASK);
}

// REC_MODE_FLAT_DATA says protected mode without paging or V86 with DS, ES
// and SS based at 0: as a record loads, as CR0 and a segment load change
// them.
TEST_F(StateTest, TheFlatDataBitFollowsTheModeAndTheDataBases) {
  struct Case {
    const char* name;
    uint32_t cr0, vm, segment, base;
    bool flat;
  };
  const Case cases[] = {
      {"protected, bases 0", 0x11, 0, REC_SEG_DS, 0, true},
      {"FS based", 0x11, 0, REC_SEG_FS, 0x10000, true},
      {"DS based", 0x11, 0, REC_SEG_DS, 0x10000, false},
      {"ES based", 0x11, 0, REC_SEG_ES, 0x10000, false},
      {"SS based", 0x11, 0, REC_SEG_SS, 0x10000, false},
      {"paging", 0x80000011, 0, REC_SEG_DS, 0, false},
      {"real mode", 0x10, 0, REC_SEG_DS, 0, false},
      {"V86", 0x11, 1, REC_SEG_DS, 0, false},
  };
  paging_on();  // the tables a paged record walks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = crafted();
    put(r, CPU_RECORD_CR, c.cr0);
    put(r, CPU_RECORD_MODE, (c.cr0 & 1 ? REC_MODE_PE : 0) | (c.cr0 >> 31 ? REC_MODE_PG : 0));
    put(r, CPU_RECORD_VM, c.vm);
    put(r, CPU_RECORD_BASES + 4 * c.segment, c.base);
    rec_load_state(r.data());
    EXPECT_EQ((rec_state.mode & REC_MODE_FLAT_DATA) != 0, c.flat);
  }

  // From a flat state at CPL 0: paging on and off, then DS loaded from a
  // segment at 0x10000 and from one at 0.
  Record r = crafted();
  put(r, CPU_RECORD_CR, 0x11);
  put(r, CPU_RECORD_MODE, REC_MODE_PE);
  put(r, CPU_RECORD_PRIVILEGE, 0);
  rec_load_state(r.data());
  descriptor(GDT + 0x10, 0, 0xFFFFF, 0x92, 0xC);
  descriptor(GDT + 0x18, 0x10000, 0xFFFFF, 0x92, 0xC);
  rec_mov_to_cr(0x80000011, 0);
  EXPECT_FALSE(rec_state.mode & REC_MODE_FLAT_DATA);
  rec_mov_to_cr(0x11, 0);
  EXPECT_TRUE(rec_state.mode & REC_MODE_FLAT_DATA);
  rec_load_segment(0x18, REC_SEG_DS);
  EXPECT_FALSE(rec_state.mode & REC_MODE_FLAT_DATA);
  rec_load_segment(0x10, REC_SEG_DS);
  EXPECT_TRUE(rec_state.mode & REC_MODE_FLAT_DATA);
}

// The read-out is the copy published at the last slice end, with the
// composed EFLAGS and the V86 flag where a save has DF.
TEST_F(StateTest, TheReadOutIsTheLastPublishedCopy) {
  rec_state.eip = 0x4321;
  rec_state.run_flags = REC_RUN_IF;
  rec_state.df = 1;
  rec_state.v86 = 1;
  rec_publish_registers();
  rec_state.eip = 0x9999;
  Record out{};
  rec_get_registers(out.data());
  EXPECT_EQ(get(out, CPU_RECORD_EIP), 0x4321u);
  EXPECT_EQ(get(out, CPU_RECORD_FLAGS), 0x602u);
  EXPECT_EQ(get(out, CPU_RECORD_READOUT_VM), 1u);
  run(4);  // a slice publishes at its end
  rec_get_registers(out.data());
  EXPECT_NE(rec_state.eip, 0x4321u);
  EXPECT_EQ(get(out, CPU_RECORD_EIP), rec_state.eip);
}

// A guest that left ring 3 for a ring-0 handler, or runs in V86 mode,
// on either core: its record saved there, loaded on the other core and
// saved again gives the same bytes (the CPL before the transfer and the
// selectors included).
class CrossCoreState : public Differential {
 public:
  static constexpr uint32_t CODE = 0x2000;
  static constexpr uint32_t TARGET = 0x6000;
  static constexpr uint32_t RING0_STACK = 0x9000;
  static constexpr uint32_t RING3_STACK = 0x8000;
  static constexpr uint32_t CODE0 = 0x08, DATA0 = 0x10, CODE3 = 0x18 | 3, DATA3 = 0x20 | 3, TSS_SEL = 0x28;
  static constexpr uint32_t CALL_GATE = 0x30 | 3;
  static constexpr uint32_t VECTOR = 0x40;
  static constexpr uint32_t V86_CODE = 0x7000;

  void SetUp() override {
    Differential::SetUp();
    descriptor(GDT + (CODE0 & ~7u), 0, 0xFFFFF, 0x9A, 0xC);
    descriptor(GDT + (DATA0 & ~7u), 0, 0xFFFFF, 0x92, 0xC);
    descriptor(GDT + (CODE3 & ~7u), 0, 0xFFFFF, 0xFA, 0xC);
    descriptor(GDT + (DATA3 & ~7u), 0, 0xFFFFF, 0xF2, 0xC);
    descriptor(GDT + TSS_SEL, TSS, 0x67, 0x89, 0);
    gate(GDT + (CALL_GATE & ~7u), CODE0, TARGET, 0xEC);
    gate(IDT + VECTOR * 8, CODE0, TARGET, 0xEE);
    poke32(TSS + 4, RING0_STACK);
    poke32(TSS + 8, DATA0);
    poke(TARGET, {0xEB, 0xFE});  // the handler waits: jmp $
    start_flat32(CODE);
    RecompilerState& s = rec_state;
    s.gdtr_base = GDT;
    s.gdtr_limit = 0x3F;
    s.idtr_base = IDT;
    s.idtr_limit = 0x7FF;
    s.tr = TSS_SEL;
  }

  static void ring3(const std::vector<uint8_t>& code) {
    RecompilerState& s = rec_state;
    for (uint32_t seg : {REC_SEG_ES, REC_SEG_SS, REC_SEG_DS, REC_SEG_FS, REC_SEG_GS}) s.selectors[seg] = DATA3;
    s.selectors[REC_SEG_CS] = CODE3;
    s.cpl = s.prev_cpl = 3;
    s.regs[REC_REG_ESP] = RING3_STACK;
    poke(CODE, code);
  }

  // Ring 0 enters V86 mode with an IRETD (IOPL 3, CS:IP 0600:1000), where
  // the guest counts once and waits in a loop.
  static void v86() {
    std::vector<uint8_t> code;
    for (uint32_t value : {0x0B00u, 0x0A00u, 0x0900u, 0x0700u, 0x0800u, 0xFFF0u, 0x23002u, 0x0600u, 0x1000u}) {
      code.push_back(0x68);  // push imm32: GS FS DS ES SS ESP EFLAGS CS EIP
      for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    code.push_back(0xCF);  // iretd
    poke(CODE, code);
    poke(V86_CODE, {0x40, 0xEB, 0xFE});  // inc ax; jmp $
  }

  static uint32_t get(const Record& r, uint32_t offset) { return cpu_record_word(r.data(), offset); }

  // A slice from the start on one core, then its record.
  static Record run_and_save(bool recompiler, const Record& start) {
    Record saved{};
    if (recompiler) {
      rec_load_state(start.data());
      run(400);
      rec_save_state(saved.data());
    } else {
      cpu_load_state(start.data());
      cpu_slice_budget = 400;
      cpu_interp_run();
      cpu_save_state(saved.data());
    }
    return saved;
  }
  static Record load_and_save(bool recompiler, const Record& record) {
    Record saved{};
    if (recompiler) {
      rec_load_state(record.data());
      rec_save_state(saved.data());
    } else {
      cpu_load_state(record.data());
      cpu_save_state(saved.data());
    }
    return saved;
  }

  static constexpr uint32_t GDT = 0x1000, IDT = 0x2000, TSS = 0x3000;
};

TEST_F(CrossCoreState, SavedOnOneCoreLoadsAndSavesTheSameOnTheOther) {
  struct Case {
    const char* name;
    void (*start)();
    // IOPL, CPL and the CPL before the last far transfer (a call gate's
    // target is reached by a second one, from ring 0).
    uint32_t privilege;
    uint32_t vm;
  };
  const Case cases[] = {
      {"a call gate from ring 3", [] { ring3({0x9A, 0, 0, 0, 0, CALL_GATE, 0}); }, 0, 0},
      {"an interrupt gate from ring 3", [] { ring3({0xCD, VECTOR}); }, 0x03000000, 0},
      {"V86 mode, entered by IRETD from ring 0", v86, 0x00030003, 1},
  };
  for (const Case& c : cases) {
    for (bool saving_on_recompiler : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (saving_on_recompiler ? ", saved on the recompiler" : ", saved on the interpreter"));
      SetUp();
      c.start();
      Record start{};
      rec_save_state(start.data());
      Record first = run_and_save(saving_on_recompiler, start);
      ASSERT_EQ(get(first, CPU_RECORD_PRIVILEGE), c.privilege);
      ASSERT_EQ(get(first, CPU_RECORD_VM), c.vm);
      ASSERT_EQ(get(first, CPU_RECORD_EIP), c.vm ? 0x1001u : TARGET);
      ASSERT_EQ(get(first, CPU_RECORD_GPR), c.vm ? 1u : 0u);  // AX counted once
      EXPECT_EQ(load_and_save(!saving_on_recompiler, first), first);
    }
  }
}

}  // namespace state_test
