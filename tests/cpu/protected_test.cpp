// Protected-mode far transfers (code segments, call gates, task switches),
// delivery through the IDT in protected and V86 mode, the returns to outer
// levels, the not-present fault of a transfer, the shutdown on a fault
// during a delivery, and the tables a state load locates again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/interp.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"
#include "machine/board.h"
#include "machine/scheduler.h"
#include "tests/cpu/support/guest_machine.h"

namespace protected_test {
namespace {

// Guest addresses of the tables, task segments and code. SetUp stores the GDT and IDT addresses
// both as table bases and as the CPU's host addresses, so linear and physical addresses must agree
// until a test turns paging on.
constexpr uint32_t GDT = 0x20000;
constexpr uint32_t IDT = 0x21000;
constexpr uint32_t TSS_A = 0x22000;
constexpr uint32_t TSS_B = 0x22200;
constexpr uint32_t LDT = 0x23000;
constexpr uint32_t CODE = 0x10000;
// Above 64 KB on purpose: 0x12000 does not fit in 16 bits, so reaching it shows that a gate's full
// 32-bit offset was used.
constexpr uint32_t HANDLER = 0x12000;
// Below 64 KB, so that a 16-bit gate offset and a code segment with limit 0xFFFF can both reach
// it.
constexpr uint32_t HANDLER16 = 0x9000;
constexpr uint32_t TASK_B_CODE = 0x15000;
constexpr uint32_t RING0_STACK = 0x3E0000;
// Initial SP of the 286 task segment; it has to fit in the 16-bit field that holds it.
constexpr uint32_t RING0_SP16 = 0x8000;
constexpr uint32_t USER_STACK = 0xF000;

// Selectors of the test GDT.
constexpr uint32_t KCODE = 0x08;
constexpr uint32_t KDATA = 0x10;
// The low two bits are the RPL: 0x1B is the GDT entry at offset 0x18 with RPL 3. Code that needs
// the entry's address masks them with ~7.
constexpr uint32_t UCODE = 0x1B;
constexpr uint32_t UDATA = 0x23;
constexpr uint32_t KCODE16 = 0x28;
constexpr uint32_t TSS_A_SEL = 0x30;
constexpr uint32_t GATE386 = 0x3B;
constexpr uint32_t GATE286 = 0x43;
constexpr uint32_t ABSENT_CODE = 0x48;
constexpr uint32_t TSS_B_SEL = 0x50;
constexpr uint32_t KDATA16 = 0x58;
constexpr uint32_t LDT_SEL = 0x60;
constexpr uint32_t SAME_LEVEL_GATE = 0x6B;
constexpr uint32_t HIGH_OFFSET_GATE = 0x70;
constexpr uint32_t UDATA16 = 0x7B;
constexpr uint32_t TSS286_SEL = 0x80;
constexpr uint32_t PARAMS_GATE386 = 0x8B;  // two dwords
constexpr uint32_t PARAMS_GATE286 = 0x93;  // three words
constexpr uint32_t PARAMS2_GATE286 = 0x9B;  // two words
constexpr uint32_t TSS_286 = 0x22400;

// Access bytes of the IDT gates: present, DPL 0, and type 0xE (386 interrupt), 0xF (386 trap) or
// 0x6 (286 interrupt).
constexpr uint32_t INT_GATE32 = 0x8E;
constexpr uint32_t TRAP_GATE32 = 0x8F;
constexpr uint32_t INT_GATE16 = 0x86;

// Fixture with one GDT, IDT, LDT and set of task segments shared by the tests. A test normally
// pokes code at CODE, picks a privilege level with kernel() or user(), runs a fixed number of
// instructions, then checks registers, the stack and the recorded deliveries.
class Protected : public GuestMachine {
 protected:
  // Writes an 8-byte gate: selector and low offset half in the first dword, high offset half and
  // access byte in the second. A gate to 0x08:0x12000 with access 0xEC becomes 0x00082000,
  // 0x0001EC00. Byte 4, the parameter count of a call gate, comes out as 0, so a gate with
  // parameters needs it poked afterwards.
  static void gate(uint32_t at, uint32_t selector, uint32_t offset, uint32_t access) {
    poke32(at, (selector << 16) | (offset & 0xFFFF));
    poke32(at + 4, (offset & 0xFFFF0000) | (access << 8));
  }
  // Masks off RPL and table bit, so callers can pass the selector as the guest uses it: 0x1B
  // writes the entry at GDT + 0x18.
  static void gdt(uint32_t selector, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags) {
    descriptor(GDT + (selector & ~7u), base, limit, access, flags);
  }
  // Entries are 8 bytes long, so vector 0x21 lands at 0x21000 + 0x108 = 0x21108.
  static void idt(uint32_t vector, uint32_t selector, uint32_t offset, uint32_t access) {
    gate(IDT + vector * 8, selector, offset, access);
  }

  // The real delivery, recorded.
  static void deliver_recorded(uint32_t vector, uint32_t error_code, bool has_error_code) {
    // Recorded before the real delivery runs, because that replaces EIP with the handler's. The
    // record therefore holds the EIP and CR2 that the delivery found.
    deliveries.push_back({vector, error_code, has_error_code, cpu.eip, cpu.cr[2]});
    cpu_deliver_protected_mode(vector, error_code, has_error_code);
  }

  // Writes the descriptors and task segments first and points the CPU at them last.
  // cpu_locate_task must come at the end, since it needs both the GDT address and the descriptor
  // of the task it is given.
  void SetUp() override {
    GuestMachine::SetUp();
    cpu_protected_mode_delivery = deliver_recorded;
    stop_at_delivery = false;
    emu_requests = 0;
    // Flags 0xC set granularity and the 32-bit size bit, so limit 0xFFFFF counts 4 KB pages and
    // expands to 0xFFFFFFFF. Access 0x9A is present DPL 0 code; 0xFA and 0xF2 below are the DPL 3
    // code and data counterparts.
    gdt(KCODE, 0, 0xFFFFF, 0x9A, 0xC);
    gdt(KDATA, 0, 0xFFFFF, 0x92, 0xC);
    gdt(UCODE, 0, 0xFFFFF, 0xFA, 0xC);
    gdt(UDATA, 0, 0xFFFFF, 0xF2, 0xC);
    // No flags: the limit stays in bytes, 0xFFFF, and the size bit is clear, which makes this a
    // 16-bit code segment.
    gdt(KCODE16, 0, 0xFFFF, 0x9A, 0);
    // Type 9 is an available 386 task segment; limit 0x67 covers its 104 bytes.
    gdt(TSS_A_SEL, TSS_A, 0x67, 0x89, 0);
    // Access 0xEC is a present 386 call gate with DPL 3, so CPL 3 code may call through it into
    // ring 0. 0xE4 below is the 286 form.
    gate(GDT + (GATE386 & ~7u), KCODE, HANDLER, 0xEC);
    // A 286 gate into 32-bit code: its offset is 16 bits, bytes 6-7 reserved.
    gate(GDT + (GATE286 & ~7u), KCODE, 0x56780000 | HANDLER16, 0xE4);
    // The access byte of KCODE with the present bit cleared: 0x9A becomes 0x1A.
    gdt(ABSENT_CODE, 0, 0xFFFFF, 0x1A, 0xC);
    gdt(TSS_B_SEL, TSS_B, 0x67, 0x89, 0);
    gdt(KDATA16, 0, 0xFFFF, 0x92, 0);
    gdt(LDT_SEL, LDT, 0xFF, 0x82, 0);
    // The target has DPL 3, so a call from CPL 3 stays on its level and must not switch stacks.
    gate(GDT + (SAME_LEVEL_GATE & ~7u), UCODE, HANDLER, 0xEC);
    // Both halves of the offset are nonzero, so a gate read that drops the upper half ends at
    // 0x3456 instead of 0x123456.
    gate(GDT + (HIGH_OFFSET_GATE & ~7u), KCODE, 0x00123456, 0xEC);
    gdt(UDATA16, 0, 0xFFFF, 0xF2, 0);
    // Type 1 is an available 286 task segment, 44 bytes long, hence limit 0x2B.
    gdt(TSS286_SEL, TSS_286, 0x2B, 0x81, 0);
    // In the 286 layout SP0 is the word at offset 2 and SS0 the word at offset 4, so one dword at
    // offset 2 fills both.
    poke32(TSS_286 + 2, (KDATA16 << 16) | RING0_SP16);
    gate(GDT + (PARAMS_GATE386 & ~7u), KCODE, HANDLER, 0xEC);
    // Byte 4 of a call gate is its parameter count, in dwords for a 386 gate and in words for a
    // 286 gate.
    poke(GDT + (PARAMS_GATE386 & ~7u) + 4, {2});
    gate(GDT + (PARAMS_GATE286 & ~7u), KCODE16, HANDLER16, 0xE4);
    poke(GDT + (PARAMS_GATE286 & ~7u) + 4, {3});
    gate(GDT + (PARAMS2_GATE286 & ~7u), KCODE16, HANDLER16, 0xE4);
    poke(GDT + (PARAMS2_GATE286 & ~7u) + 4, {2});
    ring0_stack32();
    poke32(TSS_A + CPU_TSS_IO_MAP_BASE - 2, 0x680000);  // I/O map base 0x68

    flat32(CODE);
    cpu.gdtr_base = GDT;
    cpu.idtr_base = IDT;
    // The host fields are the translated addresses the CPU reads the tables at. They are set by
    // hand here because the bases above are assigned directly, without LGDT or LIDT.
    cpu.gdt_host = GDT;
    cpu.idt_host = IDT;
    cpu.ldtr = LDT_SEL;
    cpu.ldt_desc_host = GDT + LDT_SEL;
    cpu_locate_task(TSS_A_SEL);
  }

  // The ring-0 stack of task A (a 386 task segment).
  static void ring0_stack32() {
    // ESP0 is at offset 4 of a 386 task segment and SS0 at offset 8. Loops call this again before
    // a case because some cases move ESP0.
    poke32(TSS_A + 4, RING0_STACK);
    poke32(TSS_A + 8, KDATA);
  }

  // Flat 32-bit code and data at CPL 0.
  static void kernel(uint32_t eip) {
    flat32(eip);
    cpu.cpl = 0;
  }

  // Flat 32-bit code and data at CPL 3.
  static void user(uint32_t eip) {
    // Starts from the flat kernel state and replaces selectors, CPL and ESP. The cached bases and
    // limits remain flat, so no descriptor is read here; the selectors matter once they are
    // pushed, saved or loaded again.
    flat32(eip);
    cpu.seg_selector[CPU_SEG_CS] = UCODE;
    for (uint32_t s : {CPU_SEG_ES, CPU_SEG_SS, CPU_SEG_DS, CPU_SEG_FS, CPU_SEG_GS}) cpu.seg_selector[s] = UDATA;
    cpu.cpl = 3;
    // USER_STACK is 0xF000, which fits in 16 bits, so a word-sized frame can hold the caller's
    // stack pointer without losing bits.
    cpu.gpr[CPU_REG_ESP] = USER_STACK;
  }

  static uint32_t esp() { return cpu.gpr[CPU_REG_ESP]; }
  // The stack from ESP up, in units of width bytes.
  static std::vector<uint32_t> stack(uint32_t count, uint32_t width, uint32_t at) {
    std::vector<uint32_t> words;
    // Reads a dword at each step and masks it for words, so with width 2 neighbouring reads
    // overlap by two bytes.
    for (uint32_t i = 0; i < count; ++i) words.push_back(peek32(at + width * i) & (width == 2 ? 0xFFFF : 0xFFFFFFFF));
    return words;
  }
  static std::vector<uint32_t> stack(uint32_t count, uint32_t width) { return stack(count, width, esp()); }

  // Encodes opcode, 32-bit offset and 16-bit selector, 7 bytes in all: (0xEA, 0x5000, 0x08) gives
  // EA 00 50 00 00 08 00. Expected return addresses of CODE + 7 come from this length.
  static std::vector<uint8_t> far_ptr32(uint8_t opcode, uint32_t offset, uint32_t selector) {
    return {opcode,
            static_cast<uint8_t>(offset),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset >> 16),
            static_cast<uint8_t>(offset >> 24),
            static_cast<uint8_t>(selector),
            static_cast<uint8_t>(selector >> 8)};
  }
};

// The flags image with just the fixed bits set; expected frames add to it the flags a case turns
// on.
constexpr uint32_t BASE_FLAGS = CPU_FLAG_ALWAYS_ONE;

// CPL follows the RPL of the target selector, not the descriptor's DPL: KCODE16 | 3 names a DPL 0
// segment and still ends at CPL 3. Code size and EIP mask come from the descriptor's size bit.
TEST_F(Protected, FarJumpTakesCodeSizeAndCplFromTheTarget) {
  struct Case {
    uint32_t selector;
    uint32_t code_state;
    uint32_t eip_mask;
    uint32_t limit;
    uint8_t cpl;
  };
  const Case cases[] = {
      {KCODE, CPU_CODE_PROT32, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {KCODE16, CPU_CODE_PROT16, 0xFFFF, 0xFFFF, 0},
      {UCODE, CPU_CODE_PROT32, 0xFFFFFFFF, 0xFFFFFFFF, 3},
      {KCODE16 | 3, CPU_CODE_PROT16, 0xFFFF, 0xFFFF, 3},
      {KDATA, CPU_CODE_PROT32, 0xFFFFFFFF, 0xFFFFFFFF, 0},  // no type test
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    poke(CODE, far_ptr32(0xEA, 0x5000, c.selector));
    // Needed in each round: the case before may have left 16-bit code, where the same bytes would
    // decode with a 16-bit offset.
    flat32(CODE);
    run_instructions(1);
    EXPECT_EQ(cpu.eip, 0x5000u);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], c.selector);
    EXPECT_EQ(cpu.seg_limit[CPU_SEG_CS], c.limit);
    EXPECT_EQ(cpu.code_state, c.code_state);
    EXPECT_EQ(cpu.eip_mask, c.eip_mask);
    // The size bits change together: the whole group is set for 32-bit code and clear for 16-bit
    // code.
    EXPECT_EQ(cpu.saved_mode & CPU_MODE_SIZE_BITS, c.eip_mask == 0xFFFF ? 0u : CPU_MODE_SIZE_BITS);
    EXPECT_EQ(cpu.cpl, c.cpl);
  }
  EXPECT_TRUE(deliveries.empty());
}

// A far CALL through a gate pushes with the gate's width whatever its own
// operand size; the inner stack comes from the task segment in that
// segment's own layout, with the gate's parameters copied.
TEST_F(Protected, CallGatesMoveTheReturnAddressToTheInnerStack) {
  // One call and the state it must leave. width is the gate's push size, so frame has dwords for a
  // 386 gate and words for a 286 gate, and esp must equal the starting stack pointer less width
  // times the number of entries.
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    bool from_user;
    bool tss286;
    uint32_t cs;
    uint32_t eip;
    uint8_t cpl;
    uint32_t esp;
    uint32_t width;
    std::vector<uint32_t> frame;  // from the top
  };
  // Return addresses behind the two encodings: 7 bytes with a 32-bit offset; 6 bytes for the 0x66
  // prefix, opcode, 16-bit offset and selector.
  const uint32_t after32 = CODE + 7;
  const uint32_t after16 = CODE + 6;
  // For example, two dword parameters give six dwords (EIP, CS, two parameters, ESP, SS), so ESP
  // ends 24 below the ring-0 top. Three word parameters give seven words, 14 bytes, and cut the
  // caller's dwords into 0xA1A1, 0xA1A1 and 0xA2A2. Gates to the same level push just EIP and CS,
  // on the current stack.
  const Case cases[] = {
      {"386 gate from CPL 3", far_ptr32(0x9A, 0, GATE386), true, false, KCODE, HANDLER, 0, RING0_STACK - 16, 4,
       {after32, UCODE, USER_STACK, UDATA}},
      {"16-bit CALL through a 386 gate", {0x66, 0x9A, 0, 0, GATE386, 0}, true, false, KCODE, HANDLER, 0,
       RING0_STACK - 16, 4, {after16, UCODE, USER_STACK, UDATA}},
      {"286 gate, 386 task segment", {0x66, 0x9A, 0, 0, GATE286, 0}, true, false, KCODE, HANDLER16, 0,
       RING0_STACK - 8, 2, {after16 & 0xFFFF, UCODE, USER_STACK, UDATA}},
      {"32-bit CALL through a 286 gate, 286 task segment", far_ptr32(0x9A, 0, GATE286), true, true, KCODE,
       HANDLER16, 0, RING0_SP16 - 8, 2, {after32 & 0xFFFF, UCODE, USER_STACK, UDATA}},
      {"386 gate with two dword parameters", far_ptr32(0x9A, 0, PARAMS_GATE386), true, false, KCODE, HANDLER, 0,
       RING0_STACK - 24, 4, {after32, UCODE, 0xA1A1A1A1, 0xA2A2A2A2, USER_STACK, UDATA}},
      {"286 gate with three word parameters", far_ptr32(0x9A, 0, PARAMS_GATE286), true, false, KCODE16, HANDLER16,
       0, RING0_STACK - 14, 2, {after32 & 0xFFFF, UCODE, 0xA1A1, 0xA1A1, 0xA2A2, USER_STACK, UDATA}},
      {"gate to the same level", far_ptr32(0x9A, 0, SAME_LEVEL_GATE), true, false, UCODE, HANDLER, 3,
       USER_STACK - 8, 4, {after32, UCODE}},
      {"16-bit CALL through a 386 gate to the same level", {0x66, 0x9A, 0, 0, SAME_LEVEL_GATE, 0}, true, false,
       UCODE, HANDLER, 3, USER_STACK - 8, 4, {after16, UCODE}},
      {"gate with a high offset", far_ptr32(0x9A, 0, HIGH_OFFSET_GATE), false, false, KCODE, 0x00123456, 0,
       guest::STACK_TOP - 8, 4, {after32, KCODE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(CODE, c.code);
    if (c.from_user) user(CODE);
    else kernel(CODE);
    // The caller's parameters, at its ESP. They are written in every case, so a gate with count 0
    // that copied something would show it in the frame.
    poke32(USER_STACK, 0xA1A1A1A1);
    poke32(USER_STACK + 4, 0xA2A2A2A2);
    // Selects the layout the inner stack is read in: SS0:ESP0 of the 386 segment or SS0:SP0 of the
    // 286 one.
    cpu_locate_task(c.tss286 ? TSS286_SEL : TSS_A_SEL);
    run_instructions(1);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], c.cs);
    EXPECT_EQ(cpu.eip, c.eip);
    EXPECT_EQ(cpu.cpl, c.cpl);
    EXPECT_EQ(esp(), c.esp);
    EXPECT_EQ(stack(static_cast<uint32_t>(c.frame.size()), c.width), c.frame);
    EXPECT_TRUE(deliveries.empty());
  }
}

// A JMP through a call gate takes nothing from the caller's stack, moves
// no stack and keeps CPL.
TEST_F(Protected, JumpThroughACallGateKeepsTheStackAndCpl) {
  poke(CODE, far_ptr32(0xEA, 0, GATE386));
  user(CODE);
  // A marker where a push would land; it has to survive, because a jump saves no return address.
  poke32(USER_STACK - 4, 0x5E5E5E5E);
  run_instructions(1);
  EXPECT_EQ(cpu.eip, HANDLER);
  // The selector in the gate has RPL 0; CS receives it with the RPL replaced by the unchanged CPL,
  // so 0x08 becomes 0x0B.
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], KCODE | 3);
  EXPECT_EQ(cpu.cpl, 3u);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], UDATA);
  EXPECT_EQ(esp(), USER_STACK);
  EXPECT_EQ(peek32(USER_STACK - 4), 0x5E5E5E5Eu);
  EXPECT_TRUE(deliveries.empty());
}

// A state load finds the task segment's layout again from TR's descriptor.
TEST_F(Protected, StateLoadWithA286TaskSegmentTakesItsRingStacks) {
  // A 16-bit gate pushes five words from CPL 3, so SP ends 10 below the 0x8000 in the 286 task
  // segment.
  idt(0x21, KCODE16, HANDLER16, INT_GATE16);
  poke(CODE, {0xCD, 0x21});
  user(CODE);
  cpu_locate_task(TSS286_SEL);
  std::vector<uint8_t> record(CPU_STATE_RECORD_SIZE);
  // The state is saved with TR on the 286 segment. The reset and the switch to task A that follow
  // leave the other layout in place, so the load passes only if it derives tss_host and tss32 from
  // TR again.
  cpu_save_state(record.data());
  cpu_interp_reset(0);
  cpu_locate_task(TSS_A_SEL);  // what the reset CPU had: a 386 task segment
  cpu_load_state(record.data());
  EXPECT_EQ(cpu.tss_host, TSS_286);
  EXPECT_EQ(cpu.tss32, 0u);
  run_instructions(1);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], KDATA16);
  EXPECT_EQ(esp(), RING0_SP16 - 10);
  EXPECT_EQ(stack(5, 2), (std::vector<uint32_t>{(CODE + 2) & 0xFFFF, UCODE, BASE_FLAGS, USER_STACK, UDATA}));
}

// Each case installs a gate, runs one instruction that interrupts or faults, and compares the
// handler's stack. INT pushes the address after itself; a fault pushes the address of the faulting
// instruction and, here, an error code on top.
TEST_F(Protected, InterruptFramesThroughTheIdt) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    uint32_t vector;
    uint32_t esp;
    uint32_t width;
    std::vector<uint32_t> frame;  // from the top
    uint32_t cs;
    uint32_t eip;
  };
  // The pushed flags still have IF set, although it is clear in the handler: the image is taken
  // before the delivery changes it.
  const uint32_t flags_if = BASE_FLAGS | CPU_FLAG_IF;
  const Case cases[] = {
      {"INT 21h from CPL 3, 32-bit interrupt gate",
       [] {
         // From CPL 3 the frame is five dwords on the ring-0 stack (EIP, CS, EFLAGS, ESP, SS), 20
         // bytes below RING0_STACK.
         idt(0x21, KCODE, HANDLER, INT_GATE32);
         poke(CODE, {0xCD, 0x21});
         user(CODE);
       },
       0x21, RING0_STACK - 20, 4, {CODE + 2, UCODE, flags_if, USER_STACK, UDATA}, KCODE, HANDLER},
      {"INT 21h from CPL 3, 32-bit trap gate",
       [] {
         idt(0x21, KCODE, HANDLER, TRAP_GATE32);
         poke(CODE, {0xCD, 0x21});
         user(CODE);
       },
       0x21, RING0_STACK - 20, 4, {CODE + 2, UCODE, flags_if, USER_STACK, UDATA}, KCODE, HANDLER},
      {"INT 22h from CPL 3, 16-bit gate, 386 task segment",
       [] {
         // The upper offset half 0x5678 must be ignored, although the target segment is 32-bit and
         // could take it. The frame is five words, 10 bytes, even on the 32-bit stack from the 386
         // task segment.
         idt(0x22, KCODE, 0x56780000 | HANDLER16, INT_GATE16);  // 16-bit offset into 32-bit code
         poke(CODE, {0x3E, 0xCD, 0x22});  // a prefix: the return skips it too
         user(CODE);
       },
       0x22, RING0_STACK - 10, 2, {(CODE + 3) & 0xFFFF, UCODE, flags_if, USER_STACK, UDATA}, KCODE, HANDLER16},
      {"page fault at CPL 0, no stack switch",
       [] {
         idt(14, KCODE, HANDLER, INT_GATE32);
         poke(CODE, {0xA3, 0x00, 0x00, 0x38, 0x00});  // MOV [0x380000], EAX
         flat32(CODE);
         paging_on();
         // Marks the page not present. The store then faults with error code 2: a write, by the
         // supervisor, to a page that is not present.
         map_page(0x380000, 0x380000, false);
       },
       14, guest::STACK_TOP - 16, 4, {2, CODE, KCODE, flags_if}, KCODE, HANDLER},
      {"#GP with error code through a 16-bit gate",
       [] {
         idt(13, KCODE16, HANDLER16, INT_GATE16);
         poke(CODE, {0x8B, 0x05, 0x00, 0x20, 0x00, 0x00});  // MOV EAX, [0x2000]
         flat32(CODE);
         paging_on();
         // The read at 0x2000 lies beyond limit 0xFFF and raises #GP with error code 0. Through
         // the 16-bit gate the error code is a word too, so the frame is four words, 8 bytes.
         cpu.seg_limit[CPU_SEG_DS] = 0xFFF;
       },
       13, guest::STACK_TOP - 8, 2, {0, CODE & 0xFFFF, KCODE, flags_if}, KCODE16, HANDLER16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deliveries.clear();
    ring0_stack32();
    c.setup();
    // Set after the setup, so that whatever the setup does to the flags, the instruction starts
    // with IF on.
    cpu.flag_if = 1;
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].vector, c.vector);
    EXPECT_EQ(esp(), c.esp);
    EXPECT_EQ(stack(static_cast<uint32_t>(c.frame.size()), c.width), c.frame);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], c.cs);
    EXPECT_EQ(cpu.eip, c.eip);
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(cpu.flag_if, 0u);
  }
}

// An interrupt out of V86 mode pushes the data segments as well as the usual five values, then
// clears those registers, because their real-mode style values would mean nothing as
// protected-mode selectors.
TEST_F(Protected, InterruptInV86ModeSavesTheV86Segments) {
  idt(0x30, KCODE, HANDLER, INT_GATE32);
  real_mode(0x0100, 0x0010);
  // CS 0x0100 and IP 0x0010 make linear 0x1010. INT is two bytes long, so the saved IP is 0x12.
  poke(0x1010, {0xCD, 0x30});
  // Gives each segment register a distinct value, 0x200 plus its index, so a swapped pair in the
  // frame shows. CS gets one too and is loaded again after the loop.
  for (uint32_t s = CPU_SEG_ES; s <= CPU_SEG_GS; ++s) {
    cpu_mode = CPU_MODE_PROTECTED;
    cpu.flag_vm = 1;
    cpu_load_segment(0x200 + s, s);
  }
  cpu_load_segment(0x0100, CPU_SEG_CS);
  cpu.cr[0] = CPU_CR0_PE;
  cpu.cpl = 3;
  // With IOPL 3, INT n in V86 mode goes through the IDT instead of raising #GP.
  cpu.iopl = 3;
  cpu.flag_if = 1;
  cpu.gpr[CPU_REG_ESP] = 0x1234;
  set_mode_bits(CPU_MODE_PROTECTED, true);
  run_instructions(1);

  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(esp(), RING0_STACK - 36);
  // 0x20000 is the VM flag. It must be in the saved image, as an IRETD needs it to return to V86
  // mode, and clear in the CPU afterwards.
  const uint32_t eflags = BASE_FLAGS | CPU_FLAG_IF | CPU_FLAG_IOPL | 0x20000;
  // Nine dwords from the top: EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS. That is the 36 bytes
  // subtracted from RING0_STACK above.
  EXPECT_EQ(stack(9, 4), (std::vector<uint32_t>{0x12, 0x100, eflags, 0x1234, 0x202, 0x200, 0x203, 0x204, 0x205}));
  for (uint32_t s : {CPU_SEG_ES, CPU_SEG_DS, CPU_SEG_FS, CPU_SEG_GS}) {
    EXPECT_EQ(cpu.seg_selector[s], 0u) << s;
    EXPECT_EQ(cpu.seg_base[s], 0u) << s;
  }
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], KDATA);
  EXPECT_EQ(cpu.flag_vm, 0u);
  EXPECT_EQ(cpu.cpl, 0u);
  EXPECT_EQ(cpu.iopl, 0u);
  EXPECT_EQ(cpu.flag_if, 0u);
  // The stack width is held twice, as the push routine and as a mode bit; both must follow the new
  // 32-bit SS.
  EXPECT_EQ(cpu.push32, cpu_push32_esp);
  EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, CPU_MODE_STACK32);
  EXPECT_EQ(cpu.eip, HANDLER);
  EXPECT_EQ(cpu.code_state, CPU_CODE_PROT32);
}

// A gate whose selector is 0 cannot be entered. The INT is recorded first, then the #GP it turns
// into, which has a valid gate and a handler address of its own.
TEST_F(Protected, V86InterruptThroughANullGateIsAGeneralProtectionFault) {
  idt(0x31, 0, HANDLER, INT_GATE32);
  idt(13, KCODE, HANDLER + 0x100, INT_GATE32);
  real_mode(0x0100, 0x0010);
  poke(0x1010, {0xCD, 0x31});
  cpu.cr[0] = CPU_CR0_PE;
  cpu.flag_vm = 1;
  cpu.cpl = 3;
  cpu.gpr[CPU_REG_ESP] = 0x1234;
  set_mode_bits(CPU_MODE_PROTECTED, true);
  run_instructions(1);

  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].vector, 13u);
  // An error code that refers to the IDT is the vector times 8 with bit 1 set: 0x31 * 8 + 2 =
  // 0x18A.
  EXPECT_EQ(deliveries[1].error_code, 0x31u * 8 + 2);
  EXPECT_EQ(stack(2, 4), (std::vector<uint32_t>{0x31 * 8 + 2, 0x10}));  // the INT itself
  EXPECT_EQ(cpu.eip, HANDLER + 0x100);
}

// Returns from CPL 0 to CPL 3. The new stack pointer is the popped value, and for RETF n also has
// n added: 0xABCDE0 becomes 0xABCDE8.
TEST_F(Protected, ReturnsToAnOuterLevelTakeTheOuterStackAsPopped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t width;
    std::vector<uint32_t> frame;
    uint32_t esp;
  };
  const Case cases[] = {
      {"IRETD", {0xCF}, 4, {0x5000, UCODE, BASE_FLAGS, 0xABCDE0, UDATA}, 0xABCDE0},
      {"IRET", {0x66, 0xCF}, 2, {0x5000, UCODE, BASE_FLAGS, 0xE0, UDATA}, 0xE0},
      {"RETF 8, released from the popped ESP too", {0xCA, 0x08, 0x00}, 4,
       {0x5000, UCODE, 0x11, 0x22, 0xABCDE0, UDATA}, 0xABCDE8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(CODE, c.code);
    kernel(CODE);
    // Lays the frame out upwards from the kernel's ESP in units of the operand size, the order the
    // return pops it in.
    for (size_t i = 0; i < c.frame.size(); ++i) {
      uint32_t at = guest::STACK_TOP + c.width * static_cast<uint32_t>(i);
      if (c.width == 4) poke32(at, c.frame[i]);
      else poke(at, {static_cast<uint8_t>(c.frame[i]), static_cast<uint8_t>(c.frame[i] >> 8)});
    }
    run_instructions(1);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], UCODE);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], UDATA);
    EXPECT_EQ(cpu.eip, 0x5000u);
    // A 16-bit IRET pops a word for the stack pointer, which replaces SP; the upper half of ESP
    // stays as it was on the inner stack.
    if (c.width == 2) EXPECT_EQ(esp(), (guest::STACK_TOP & 0xFFFF0000) | c.esp);
    else EXPECT_EQ(esp(), c.esp);
  }
}

// A caller pushes parameters and calls through a gate that copies them;
// the handler's RETF n releases them from its own stack and from the
// caller's, which ends where it was before the pushes. On a 16-bit outer
// stack the release moves SP alone.
TEST_F(Protected, FarReturnReleasesTheGateParametersFromBothStacks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> caller;
    uint32_t gate;
    bool tss286;
    bool stack16;
    uint32_t caller_esp;
    uint32_t handler;
    std::vector<uint8_t> retf;
    uint32_t return_mask;  // a 286 gate keeps a 16-bit return offset
  };
  // The wrap case starts at SP 0: two dword pushes take ESP from 0xABCD0000 to 0xABCDFFFC and
  // 0xABCDFFF8. Releasing 8 bytes must wrap SP to 0 again; a 32-bit addition would carry and give
  // 0xABCE0000.
  const Case cases[] = {
      {"RETF 8 through a 386 gate with two dwords",
       {0x68, 0x11, 0x11, 0x11, 0x11, 0x68, 0x22, 0x22, 0x22, 0x22}, PARAMS_GATE386, false, false, USER_STACK,
       HANDLER, {0xCA, 0x08, 0x00}, 0xFFFFFFFF},
      {"RETF 4 through a 286 gate with two words", {0x66, 0x6A, 0x11, 0x66, 0x6A, 0x22}, PARAMS2_GATE286, true,
       false, USER_STACK, HANDLER16, {0xCA, 0x04, 0x00}, 0xFFFF},
      {"RETF 8 to a 16-bit outer stack whose SP wraps",
       {0x68, 0x11, 0x11, 0x11, 0x11, 0x68, 0x22, 0x22, 0x22, 0x22}, PARAMS_GATE386, false, true, 0xABCD0000,
       HANDLER, {0xCA, 0x08, 0x00}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> code = c.caller;
    std::vector<uint8_t> call = far_ptr32(0x9A, 0, c.gate);
    code.insert(code.end(), call.begin(), call.end());
    poke(CODE, code);
    // The same bytes work in both handlers, since the handler's code segment sets the operand
    // size: dword pops in KCODE, word pops in KCODE16, matching what the gate pushed.
    poke(c.handler, c.retf);
    user(CODE);
    cpu.gpr[CPU_REG_ESP] = c.caller_esp;
    // Builds a 16-bit SS by hand. Selector, limit, stack routines and mode bit must agree, as they
    // would after a real SS load.
    if (c.stack16) {
      cpu.seg_selector[CPU_SEG_SS] = UDATA16;
      cpu.seg_limit[CPU_SEG_SS] = 0xFFFF;
      cpu_select_stack16();
      set_mode_bits(CPU_MODE_STACK32, false);
    }
    cpu_locate_task(c.tss286 ? TSS286_SEL : TSS_A_SEL);
    // Two pushes, the CALL and the RETF.
    run_instructions(4);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], UCODE);
    // The return address follows the pushes and the CALL: 10 + 7 = 17 bytes for the dword cases.
    // With the 286 gate it is 6 + 7 = 13 bytes, and the word-sized offset brings EIP back as
    // 0x000D, not 0x1000D.
    EXPECT_EQ(cpu.eip, (CODE + static_cast<uint32_t>(code.size())) & c.return_mask);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], c.stack16 ? UDATA16 : UDATA);
    EXPECT_EQ(esp(), c.caller_esp);
    EXPECT_TRUE(deliveries.empty());
  }
}

// Every SS load chooses the stack width by the new descriptor's B bit.
TEST_F(Protected, InterruptAndIretSwitchTheStackWidthWithSs) {
  idt(0x21, KCODE, HANDLER, INT_GATE32);
  poke(CODE, {0xCD, 0x21, 0x50});  // INT 21h; PUSH EAX
  poke(HANDLER, {0xCF});           // IRETD
  user(CODE);
  cpu.seg_selector[CPU_SEG_SS] = UDATA16;
  cpu.seg_limit[CPU_SEG_SS] = 0xFFFF;
  cpu_select_stack16();
  set_mode_bits(CPU_MODE_STACK32, false);
  cpu.gpr[CPU_REG_ESP] = 0xABCD0F00;  // a 16-bit stack: SP is 0x0F00
  cpu.gpr[CPU_REG_EAX] = 0x11223344;
  run_instructions(1);
  // The ring-0 stack is 32-bit: its frame in dwords below RING0_STACK.
  EXPECT_EQ(esp(), RING0_STACK - 20);
  // The frame has the full ESP, 0xABCD0F00, although just SP addressed the outer stack. The IRETD
  // pops it whole, which is how the upper half gets back.
  EXPECT_EQ(stack(5, 4), (std::vector<uint32_t>{CODE + 2, UCODE, BASE_FLAGS, 0xABCD0F00, UDATA16}));
  EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, CPU_MODE_STACK32);

  run_instructions(2);  // IRETD back to the 16-bit stack, then a push on it
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], UDATA16);
  EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, 0u);
  // The push moves SP from 0x0F00 to 0x0EFC, leaves the upper half alone and stores at linear
  // 0x0EFC. On a 32-bit stack it would have written at 0xABCD0EFC.
  EXPECT_EQ(esp(), 0xABCD0EFCu);
  EXPECT_EQ(peek32(0x0EFC), 0x11223344u);
  EXPECT_EQ(deliveries.size(), 1u);
}

// Adds a complete image for task B and a recognisable register set for the running task A. The
// values differ between tasks and between slots, so a register saved or loaded in the wrong place
// shows up.
class TaskSwitch : public Protected {
 protected:
  void SetUp() override {
    Protected::SetUp();
    poke32(TSS_B + CPU_TSS_BACK_LINK, 0x1111);
    poke32(TSS_B + CPU_TSS_CR3, 0x300000);
    poke32(TSS_B + CPU_TSS_EIP, TASK_B_CODE);
    // NT, IF and CF should arrive from the image. 0x20000 is VM, set here so that expect_in_task_b
    // can show it is ignored.
    poke32(TSS_B + CPU_TSS_EFLAGS, BASE_FLAGS | CPU_FLAG_NT | CPU_FLAG_IF | CPU_FLAG_CF | 0x20000);
    for (uint32_t i = 0; i < 8; ++i) poke32(TSS_B + CPU_TSS_GPR + 4 * i, 0xB0000000 + i);
    poke32(TSS_B + CPU_TSS_GPR + 4 * CPU_REG_ESP, 0x3D0000);
    // In slot order ES, CS, SS, DS, FS, GS. GS differs from the other data segments, so a shift by
    // one slot is noticed.
    const uint32_t segments[] = {KDATA, KCODE, KDATA, KDATA, KDATA, UDATA};
    for (uint32_t i = 0; i < 6; ++i) poke32(TSS_B + CPU_TSS_SEGMENTS + 4 * i, segments[i]);
    poke32(TSS_B + CPU_TSS_LDT, LDT_SEL);
    poke32(TSS_B + CPU_TSS_IO_MAP_BASE - 2, 0x400000);  // I/O map base 0x40
    // A nonzero back link in task A; a later return to A then has to set NT.
    poke32(TSS_A + CPU_TSS_BACK_LINK, 0x2222);

    flat32(CODE);
    for (uint32_t i = 0; i < 8; ++i) cpu.gpr[i] = 0xA0000000 + i;
    cpu.gpr[CPU_REG_ESP] = guest::STACK_TOP;
    cpu.seg_selector[CPU_SEG_GS] = UDATA;
    // Differs from the selector in task B's image, so the LDTR found after the switch must have
    // come from there.
    cpu.ldtr = 0;
    // Differs from the 0 in task A's CR3 slot, which makes a switch that wrongly saves CR3
    // visible.
    cpu.cr[3] = 0x123000;
  }

  // Checks the outgoing half of a switch; eip is the address at which task A must resume. Relies
  // on the registers TaskSwitch::SetUp loaded, so no instruction that changes them may run before
  // the switch.
  static void expect_task_a_saved(uint32_t eip) {
    EXPECT_EQ(peek32(TSS_A + CPU_TSS_EIP), eip);
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t expected = i == CPU_REG_ESP ? guest::STACK_TOP : 0xA0000000 + i;
      EXPECT_EQ(peek32(TSS_A + CPU_TSS_GPR + 4 * i), expected) << i;
    }
    const uint32_t segments[] = {KDATA, KCODE, KDATA, KDATA, KDATA, UDATA};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(peek32(TSS_A + CPU_TSS_SEGMENTS + 4 * i), segments[i]) << i;
    EXPECT_EQ(peek32(TSS_A + CPU_TSS_CR3), 0u);  // not written
    EXPECT_EQ(peek32(TSS_A + CPU_TSS_LDT), 0u);
  }

  // Checks the incoming half, including the addresses derived from it: the I/O bitmap at the
  // segment plus its map base of 0x40, and the page directory from CR3. NT is left to the tests,
  // because a jump and a call set it differently.
  static void expect_in_task_b() {
    EXPECT_EQ(cpu.tr, TSS_B_SEL);
    EXPECT_EQ(cpu.tss_host, TSS_B);
    EXPECT_EQ(cpu.io_bitmap_host, TSS_B + 0x40);
    EXPECT_EQ(cpu.eip, TASK_B_CODE);
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t expected = i == CPU_REG_ESP ? 0x3D0000 : 0xB0000000 + i;
      EXPECT_EQ(cpu.gpr[i], expected) << i;
    }
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], KCODE);
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_GS], UDATA);
    EXPECT_EQ(cpu.ldtr, LDT_SEL);
    EXPECT_EQ(cpu.ldt_desc_host, GDT + LDT_SEL);
    EXPECT_EQ(cpu.cr[3], 0x300000u);
    EXPECT_EQ(cpu.page_dir_host, 0x300000u);
    EXPECT_EQ(cpu.flag_vm, 0u);  // never taken from the image
    EXPECT_EQ(cpu.flag_if, 1u);
    EXPECT_TRUE(cpu_flags_image() & CPU_FLAG_CF);
  }
};

// A jump does not nest: task B's back link keeps its 0x1111, and NT has the value from B's image.
TEST_F(TaskSwitch, JumpToATaskSegmentSavesTheOutgoingTask) {
  poke(CODE, far_ptr32(0xEA, 0, TSS_B_SEL));
  run_instructions(1);
  expect_task_a_saved(CODE + 7);
  expect_in_task_b();
  EXPECT_EQ(cpu.flag_nt, 1u);  // from the new image
  EXPECT_EQ(peek32(TSS_B + CPU_TSS_BACK_LINK), 0x1111u);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(TaskSwitch, NewTaskStackSegmentChoosesTheStackWidth) {
  // ESP in the image is 0x3D0000, so SP is 0. With this 16-bit SS the push wraps to 0xFFFC, keeps
  // the upper half 0x3D and stores at linear 0xFFFC.
  poke32(TSS_B + CPU_TSS_SEGMENTS + 4 * CPU_SEG_SS, KDATA16);
  poke(CODE, far_ptr32(0xEA, 0, TSS_B_SEL));
  poke(TASK_B_CODE, {0x50});  // PUSH EAX
  run_instructions(2);
  EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, 0u);
  EXPECT_EQ(esp(), 0x3DFFFCu) << "SP wraps within 64 KB";
  EXPECT_EQ(peek32(0xFFFC), 0xB0000000u);

  // And back to task A's 32-bit stack.
  poke(TASK_B_CODE + 1, far_ptr32(0xEA, 0, TSS_A_SEL));
  // The switch away from A did not save CR3, so its slot is still 0 and has to be filled before
  // task A can be entered again.
  poke32(TSS_A + CPU_TSS_CR3, 0x300000);
  run_instructions(1);
  EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, CPU_MODE_STACK32);
  EXPECT_EQ(esp(), guest::STACK_TOP);
}

TEST_F(TaskSwitch, CallNestsTheTaskAndIretReturnsAfterTheCall) {
  // Without NT in the image: when NT is set after the CALL, it comes from the nesting.
  poke32(TSS_B + CPU_TSS_EFLAGS, BASE_FLAGS | CPU_FLAG_IF | CPU_FLAG_CF);
  poke(CODE, far_ptr32(0x9A, 0, TSS_B_SEL));
  poke(CODE + 7, {0x90});
  poke(TASK_B_CODE, {0xCF});  // IRETD
  // Markers under task A's stack. A CALL to a task records the way back in the new task's back
  // link instead of pushing a return address.
  poke32(guest::STACK_TOP - 4, 0x5E5E5E5E);
  poke32(guest::STACK_TOP - 8, 0x5E5E5E5E);
  run_instructions(1);
  expect_task_a_saved(CODE + 7);  // the following instruction
  EXPECT_EQ(peek32(guest::STACK_TOP - 4), 0x5E5E5E5Eu) << "nothing pushed";
  EXPECT_EQ(peek32(guest::STACK_TOP - 8), 0x5E5E5E5Eu) << "nothing pushed";
  expect_in_task_b();
  EXPECT_EQ(peek32(TSS_B + CPU_TSS_BACK_LINK), TSS_A_SEL);
  EXPECT_EQ(cpu.flag_nt, 1u);

  // With NT set, IRETD pops nothing and switches to the task in the back link. Task B is saved
  // with EIP just after its one-byte IRETD.
  run_instructions(1);
  EXPECT_EQ(cpu.tr, TSS_A_SEL);
  EXPECT_EQ(cpu.eip, CODE + 7);
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t expected = i == CPU_REG_ESP ? guest::STACK_TOP : 0xA0000000 + i;
    EXPECT_EQ(cpu.gpr[i], expected) << i;
  }
  EXPECT_EQ(cpu.flag_nt, 1u);  // task A's own back link is not 0
  EXPECT_EQ(peek32(TSS_B + CPU_TSS_EIP), TASK_B_CODE + 1);
  EXPECT_TRUE(deliveries.empty());
}

// The fault must leave no trace of the transfer: the saved EIP is the CALL itself, and the error
// code is the absent selector. Had the CALL already pushed its return address, the fault frame
// would begin lower than expected.
TEST_F(Protected, NotPresentTargetFaultsWithTheStackAsTheInstructionFoundIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    bool from_user;
    uint32_t selector;
    std::vector<uint32_t> frame;  // at the handler, from the top
  };
  const uint32_t flags = BASE_FLAGS;
  const Case cases[] = {
      {"16-bit CALL FAR", {0x66, 0x9A, 0x00, 0x50, ABSENT_CODE, 0}, false, ABSENT_CODE,
       {ABSENT_CODE, CODE, KCODE, flags}},
      {"32-bit CALL FAR", far_ptr32(0x9A, 0x5000, ABSENT_CODE), false, ABSENT_CODE,
       {ABSENT_CODE, CODE, KCODE, flags}},
      {"CALL FAR through a gate to an inner level", far_ptr32(0x9A, 0, GATE386), true, ABSENT_CODE,
       {ABSENT_CODE, CODE, UCODE, flags, USER_STACK, UDATA}},
  };
  idt(11, KCODE, HANDLER, INT_GATE32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deliveries.clear();
    // Redirects the ring-0 call gate to the absent segment; the gate itself stays present, so the
    // fault is the target's.
    gate(GDT + (GATE386 & ~7u), ABSENT_CODE, HANDLER, 0xEC);
    poke(CODE, c.code);
    if (c.from_user) user(CODE);
    else kernel(CODE);
    // From CPL 3 the handler's frame starts at the top of the ring-0 stack and includes the
    // untouched user ESP. From CPL 0 it starts at the interrupted ESP.
    uint32_t stack_top = c.from_user ? RING0_STACK : guest::STACK_TOP;
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], (Delivery{11, c.selector, true, CODE, 0}));
    EXPECT_EQ(esp(), stack_top - 4 * static_cast<uint32_t>(c.frame.size()));
    EXPECT_EQ(stack(static_cast<uint32_t>(c.frame.size()), 4), c.frame);
    EXPECT_EQ(cpu.eip, HANDLER);
  }
}

TEST_F(Protected, NotPresentOuterStackOfAFarReturnKeepsTheFrame) {
  // Access 0x72 is writable DPL 3 data with the present bit clear.
  descriptor(LDT + 8, 0, 0xFFFFF, 0x72, 0xC);  // DPL 3 data, not present
  // 0x0F is entry 1 with the table bit set and RPL 3, that is, LDT + 8.
  const uint32_t outer_ss = 0x0C | 3;
  idt(11, KCODE, HANDLER, INT_GATE32);
  poke(CODE, {0xCB});
  flat32(CODE);
  const uint32_t frame[] = {0x5000, UCODE, 0xABCDE0, outer_ss};
  for (uint32_t i = 0; i < 4; ++i) poke32(guest::STACK_TOP + 4 * i, frame[i]);
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{11, outer_ss, true, CODE, 0}));
  // The fault frame sits right below the RETF's own frame, at CPL 0.
  EXPECT_EQ(esp(), guest::STACK_TOP - 16);
  EXPECT_EQ(stack(4, 4), (std::vector<uint32_t>{outer_ss, CODE, KCODE, BASE_FLAGS}));
  EXPECT_EQ(cpu.cpl, 0u);
}

// The INT cannot push its frame and raises a page fault; the page fault's frame goes to the same
// missing page. That second failure requests a CPU reset instead of another delivery.
TEST_F(Protected, FaultWhileDeliveringAFaultShutsTheCpuDown) {
  idt(0x21, KCODE, HANDLER, INT_GATE32);
  idt(14, KCODE, HANDLER + 0x100, INT_GATE32);
  poke(CODE, {0xCD, 0x21, 0x90, 0x90});
  flat32(CODE);
  paging_on();
  map_page(guest::STACK_TOP - 4, 0, false);  // the stack page is gone
  run(4000);
  EXPECT_EQ(emu_requests & EMU_REQ_CPU_RESET, EMU_REQ_CPU_RESET);
  EXPECT_EQ(cpu_slice_cycles, 4u) << "the slice ends with the instruction";
  // The INT's page fault is delivered; the page fault's own page fault is
  // the end.
  ASSERT_EQ(deliveries.size(), 2u);
  // Error code 2 is a supervisor write to a page not present, and CR2 is the slot of the first
  // push, 4 below ESP. EIP is still the INT.
  EXPECT_EQ(deliveries[1], (Delivery{14, 2, true, CODE, guest::STACK_TOP - 4}));

  // A hardware interrupt whose delivery faults returns to the controller,
  // which keeps the request: it was not taken.
  emu_requests = 0;
  deliveries.clear();
  // cpu_irq_entry is called directly here, outside a run, so the live mode has to be put back from
  // the saved one first.
  cpu_mode = cpu.saved_mode & ~CPU_MODE_REFETCH;
  EXPECT_EQ(cpu_irq_entry(0x21), 0);
  EXPECT_EQ(emu_requests & EMU_REQ_CPU_RESET, EMU_REQ_CPU_RESET);
}

// Faults inside far transfers: the registers at the fault are those the
// instruction found, and once the handler has mapped the page the transfer
// completes.
class Restart : public TaskSwitch {
 protected:
  // The page below PAGE_TOP (or from it, for pops) is not present.
  static constexpr uint32_t PAGE_TOP = 0x3E8000;
  // Cases place their stack across a page boundary, so that the first accesses succeed and a later
  // one faults. That is the difficult moment, with a transfer half done.
  static constexpr uint32_t ABSENT_BELOW = PAGE_TOP - 0x1000;
  static constexpr uint32_t ABSENT_ABOVE = PAGE_TOP;

  // The registers that must come back: general, segments, EIP, EFLAGS,
  // CPL, stack width, task and code size.
  static std::vector<uint32_t> registers(uint32_t mode) {
    // The general registers must stay the first eight entries: a later test compares just that
    // part. The mode is a parameter because it is in cpu.saved_mode between runs and in cpu_mode
    // during a delivery.
    std::vector<uint32_t> r(cpu.gpr, cpu.gpr + 8);
    for (uint32_t s = CPU_SEG_ES; s <= CPU_SEG_GS; ++s) {
      r.push_back(cpu.seg_selector[s]);
      r.push_back(cpu.seg_base[s]);
      r.push_back(cpu.seg_limit[s]);
    }
    r.insert(r.end(), {cpu.eip, cpu_get_eflags(), cpu.cpl, mode & CPU_MODE_STACK32, cpu.tr, cpu.tss_host,
                       cpu.code_state, cpu.eip_mask, cpu.cr[3], cpu.ldtr});
    return r;
  }
  // Filled by record_faults and compared by the tests with a copy taken before the instruction.
  static inline std::vector<uint32_t> at_fault;

  // Page faults and not-present faults are recorded with the registers the
  // delivery found, and not entered; everything else is delivered.
  static void record_faults(uint32_t vector, uint32_t error_code, bool has_error_code) {
    // INT and hardware interrupts pass through unrecorded, so deliveries holds just the faults,
    // even for a case that starts with an INT.
    if (vector != 14 && vector != 11) {
      cpu_deliver_protected_mode(vector, error_code, has_error_code);
      return;
    }
    // Returning without entering a handler leaves the CPU at the faulting instruction. The test
    // can then map the page and run the same instruction again.
    deliveries.push_back({vector, error_code, has_error_code, cpu.eip, cpu.cr[2]});
    at_fault = registers(cpu_mode);
  }

  void SetUp() override {
    TaskSwitch::SetUp();
    // Must follow the base SetUp, which installs its own recorder in the same hook.
    cpu_protected_mode_delivery = record_faults;
    at_fault.clear();
  }

  // Writes words upwards from at, so the first one is what a pop at that address gets.
  static void stack_words(uint32_t at, const std::vector<uint32_t>& words, uint32_t width) {
    for (size_t i = 0; i < words.size(); ++i) {
      uint32_t address = at + width * static_cast<uint32_t>(i);
      if (width == 4) poke32(address, words[i]);
      else poke(address, {static_cast<uint8_t>(words[i]), static_cast<uint8_t>(words[i] >> 8)});
    }
  }
};

// Each case runs twice: with the page absent, where the registers at the fault must equal those
// before the instruction, and with the page mapped, where the transfer must complete as if nothing
// had happened.
TEST_F(Restart, FaultsInsideFarTransfersRestartTheInstruction) {
  struct Case {
    const char* what;
    std::function<void()> setup;  // code at CODE, CPU state, stack contents
    uint32_t absent;              // linear page that is not present
    uint32_t cs;                  // after the restarted transfer
    uint32_t eip;
    uint32_t esp;
    uint32_t width;
    std::vector<uint32_t> frame;  // from ESP (or, for a return, the stack left)
  };
  const uint32_t flags_if = BASE_FLAGS | CPU_FLAG_IF;
  const Case cases[] = {
      {"32-bit CALL FAR",
       [] {
         poke(CODE, far_ptr32(0x9A, 0x5000, KCODE));
         kernel(CODE);
         // The first push, at PAGE_TOP, succeeds; the second, at PAGE_TOP - 4, faults. ESP must by
         // then read PAGE_TOP + 4 again.
         cpu.gpr[CPU_REG_ESP] = PAGE_TOP + 4;
       },
       ABSENT_BELOW, KCODE, 0x5000, PAGE_TOP - 4, 4, {CODE + 7, KCODE}},
      {"16-bit CALL FAR",
       [] {
         poke(CODE, {0x66, 0x9A, 0x00, 0x50, KCODE, 0});
         kernel(CODE);
         cpu.gpr[CPU_REG_ESP] = PAGE_TOP + 2;
       },
       ABSENT_BELOW, KCODE, 0x5000, PAGE_TOP - 2, 2, {(CODE + 6) & 0xFFFF, KCODE}},
      {"RETF to the same level",
       [] {
         poke(CODE, {0xCB});
         kernel(CODE);
         // EIP is popped from below the boundary and CS from above it, so the fault comes between
         // the two pops.
         cpu.gpr[CPU_REG_ESP] = PAGE_TOP - 4;
         stack_words(PAGE_TOP - 4, {0x5000, KCODE}, 4);
       },
       ABSENT_ABOVE, KCODE, 0x5000, PAGE_TOP + 4, 4, {}},
      {"RETF to an outer level, the outer stack pointer on the absent page",
       [] {
         poke(CODE, {0xCB});
         kernel(CODE);
         // EIP and CS are readable and the outer ESP lies on the absent page. The privilege change
         // is known at this point but must not yet be visible.
         cpu.gpr[CPU_REG_ESP] = PAGE_TOP - 8;
         stack_words(PAGE_TOP - 8, {0x5000, UCODE, USER_STACK, UDATA}, 4);
       },
       ABSENT_ABOVE, UCODE, 0x5000, USER_STACK, 4, {}},
      {"IRETD to an outer level, after EFLAGS",
       [] {
         poke(CODE, {0xCF});
         kernel(CODE);
         cpu.gpr[CPU_REG_ESP] = PAGE_TOP - 12;
         // The popped image has IF and CF set while the running flags have neither, so flags
         // loaded before the last pop succeeded would show in at_fault.
         stack_words(PAGE_TOP - 12, {0x5000, UCODE, flags_if | CPU_FLAG_CF, USER_STACK, UDATA}, 4);
       },
       ABSENT_ABOVE, UCODE, 0x5000, USER_STACK, 4, {}},
      {"INT from CPL 3 through an interrupt gate, on the ring-0 stack",
       [] {
         idt(0x21, KCODE, HANDLER, INT_GATE32);
         // SS is pushed at PAGE_TOP and the old ESP faults below it. The delivery is already
         // writing to the ring-0 stack, yet the fault must report CPL 3 and the user stack.
         poke32(TSS_A + 4, PAGE_TOP + 4);
         poke(CODE, {0xCD, 0x21});
         user(CODE);
         cpu.flag_if = 1;
       },
       ABSENT_BELOW, KCODE, HANDLER, PAGE_TOP + 4 - 20, 4, {CODE + 2, UCODE, flags_if, USER_STACK, UDATA}},
      {"CALL FAR through a call gate with parameters, on the ring-0 stack",
       [] {
         poke(CODE, far_ptr32(0x9A, 0, PARAMS_GATE386));
         // Leaves room for SS and ESP, so the fault falls on the first copied parameter, at
         // PAGE_TOP - 4.
         poke32(TSS_A + 4, PAGE_TOP + 8);
         user(CODE);
         poke32(USER_STACK, 0xA1A1A1A1);
         poke32(USER_STACK + 4, 0xA2A2A2A2);
       },
       ABSENT_BELOW, KCODE, HANDLER, PAGE_TOP + 8 - 24, 4,
       {CODE + 7, UCODE, 0xA1A1A1A1, 0xA2A2A2A2, USER_STACK, UDATA}},
      {"INT through a gate naming a task segment",
       [] {
         idt(0x40, TSS_B_SEL, 0, 0x85);  // a 16-bit gate: the frame in words
         poke(CODE, {0xCD, 0x40});
         kernel(CODE);
         // The flags word is pushed at PAGE_TOP and the CS word faults at PAGE_TOP - 2, before the
         // task switch has begun.
         cpu.gpr[CPU_REG_ESP] = PAGE_TOP + 2;
       },
       ABSENT_BELOW, KCODE, TASK_B_CODE, 0x3D0000, 2, {}},
  };
  // The loop has no cpu_locate_task, and the task-segment case ends with TR on task B. Cases that
  // rely on task A's ring-0 stack therefore belong before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deliveries.clear();
    at_fault.clear();
    ring0_stack32();
    // Clears what an earlier case left, such as the CF popped by the IRETD case. It comes before
    // the setup, which may turn IF on.
    cpu_flags_load_image(BASE_FLAGS);
    cpu.flag_if = 0;
    c.setup();
    // The setup fills the stack first; the page is taken away afterwards, just before the
    // registers are captured.
    paging_on();
    map_page(c.absent, c.absent, false);
    const std::vector<uint32_t> before = registers(cpu.saved_mode);
    const uint32_t esp_before = esp();
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].vector, 14u);
    EXPECT_EQ(at_fault, before);

    map_page(c.absent, c.absent, true);
    deliveries.clear();
    run_instructions(1);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], c.cs);
    EXPECT_EQ(cpu.eip, c.eip);
    EXPECT_EQ(esp(), c.esp);
    EXPECT_EQ(stack(static_cast<uint32_t>(c.frame.size()), c.width), c.frame);
    if (c.eip == TASK_B_CODE) {
      // The frame went on the old stack before the switch.
      EXPECT_EQ(stack(3, 2, esp_before - 6), (std::vector<uint32_t>{(CODE + 2) & 0xFFFF, KCODE, BASE_FLAGS}));
      EXPECT_EQ(cpu.tr, TSS_B_SEL);
    }
  }
}

// A hardware interrupt whose frame faults: the page fault is delivered with
// the interrupted registers, and the controller keeps the request.
TEST_F(Restart, FaultDeliveringAHardwareInterruptKeepsTheInterruptedRegisters) {
  idt(0x21, KCODE, HANDLER, INT_GATE32);
  poke32(TSS_A + 4, PAGE_TOP + 4);
  user(CODE);
  cpu.flag_if = 1;
  paging_on();
  map_page(ABSENT_BELOW, ABSENT_BELOW, false);
  // The interrupt entry is called without a run around it, so the live mode is prepared here, and
  // the expected registers are taken from it.
  cpu_mode = cpu.saved_mode & ~CPU_MODE_REFETCH;
  const std::vector<uint32_t> before = registers(cpu_mode);
  EXPECT_EQ(cpu_irq_entry(0x21), 0);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 14u);
  EXPECT_EQ(at_fault, before);

  map_page(ABSENT_BELOW, ABSENT_BELOW, true);
  // The second attempt returns 1, meaning the interrupt was taken, where the failed one returned
  // 0. The saved EIP is CODE, as no instruction was executed.
  EXPECT_EQ(cpu_irq_entry(0x21), 1);
  EXPECT_EQ(cpu.eip, HANDLER);
  EXPECT_EQ(stack(5, 4), (std::vector<uint32_t>{CODE, UCODE, BASE_FLAGS | CPU_FLAG_IF, USER_STACK, UDATA}));
}

// Once the registers of task B are in place, a bad segment can no longer be charged to the jump.
// The fault therefore shows B's EIP, and task A stays saved as after a normal switch.
TEST_F(Restart, FaultAfterATaskSwitchIsDeliveredInTheNewTask) {
  descriptor(LDT + 8, 0, 0xFFFFF, 0x12, 0xC);  // data, not present
  // Entry 1 with the table bit set and RPL 0: LDT + 8, the descriptor written above.
  const uint32_t absent_data = 0x0C;
  poke32(TSS_B + CPU_TSS_SEGMENTS + 4 * CPU_SEG_DS, absent_data);
  poke32(TSS_B + CPU_TSS_SEGMENTS + 4 * CPU_SEG_SS, KDATA16);
  poke(CODE, far_ptr32(0xEA, 0, TSS_B_SEL));
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (Delivery{11, absent_data, true, TASK_B_CODE, 0}));
  expect_task_a_saved(CODE + 7);
  cpu_mode = cpu.saved_mode;
  std::vector<uint32_t> gpr(cpu.gpr, cpu.gpr + 8);
  // The first eight entries of at_fault are the general registers; they must already be task B's
  // when the fault is delivered.
  EXPECT_EQ(std::vector<uint32_t>(at_fault.begin(), at_fault.begin() + 8), gpr);
  EXPECT_EQ(cpu.tr, TSS_B_SEL);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], KCODE);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_DS], absent_data);
  EXPECT_EQ(cpu.eip, TASK_B_CODE);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0xB0000000u);
  // The stack segment loaded before the fault stays, with its width.
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_SS], KDATA16);
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_SS], 0xFFFFu);
  EXPECT_EQ(cpu.saved_mode & CPU_MODE_STACK32, 0u);
}

// The host addresses are derived state. A load must translate the table bases through the page
// tables again and find the LDT and task segment from their selectors.
TEST_F(Protected, StateLoadLocatesTheTablesAgain) {
  paging_on();
  map_page(0x700000, GDT);
  map_page(0x701000, IDT);
  cpu.gdtr_base = 0x700000;
  // Eight bytes into the page, so the result must keep the offset: 0x701008 translates to IDT + 8.
  cpu.idtr_base = 0x701008;
  std::vector<uint8_t> record(CPU_STATE_RECORD_SIZE);
  cpu_save_state(record.data());
  // Cleared so that the checks below cannot pass on values left from before the save.
  cpu.gdt_host = cpu.idt_host = cpu.ldt_desc_host = cpu.tss_host = cpu.io_bitmap_host = cpu.page_dir_host = 0;
  cpu_load_state(record.data());
  EXPECT_EQ(cpu.gdt_host, GDT);
  EXPECT_EQ(cpu.idt_host, IDT + 8);
  EXPECT_EQ(cpu.ldt_desc_host, GDT + LDT_SEL);
  EXPECT_EQ(cpu.tss_host, TSS_A);
  EXPECT_EQ(cpu.io_bitmap_host, TSS_A + 0x68);
  EXPECT_EQ(cpu.page_dir_host, guest::PAGE_DIR);
}

// ARPL compares just the low two bits. Destination 0x0010 with source 0x0003 becomes 0x0013 and
// sets ZF; 0xFFF2 with RPL 2 against 1 stays as it is and clears ZF.
TEST_F(Protected, ArplRaisesTheDestinationRpl) {
  struct Case {
    std::vector<uint8_t> code;  // ARPL AX, BX or ARPL [0x30000], BX
    uint32_t destination;
    uint32_t source;
    uint32_t result;
    bool zf;
  };
  const Case cases[] = {
      {{0x63, 0xD8}, 0x0010, 0x0003, 0x0013, true},
      {{0x63, 0xD8}, 0x0013, 0x0003, 0x0013, false},
      {{0x63, 0xD8}, 0xFFF2, 0x0001, 0xFFF2, false},
      {{0x63, 0x1D, 0x00, 0x00, 0x03, 0x00}, 0x0010, 0x0002, 0x0012, true},
      {{0x63, 0x1D, 0x00, 0x00, 0x03, 0x00}, 0x0011, 0x0001, 0x0011, false},
  };
  for (const Case& c : cases) {
    poke(CODE, c.code);
    kernel(CODE);
    bool memory = c.code.size() > 2;
    // The upper halves are markers: the operation is 16 bits wide and must not disturb them. In
    // the memory form EAX is no operand and gets an unrelated value.
    cpu.gpr[CPU_REG_EAX] = 0xABCD0000 | (memory ? 0x5555 : c.destination);
    cpu.gpr[CPU_REG_EBX] = 0x12340000 | c.source;
    poke32(0x30000, 0x77770000 | c.destination);
    // ZF starts as the opposite of the expected result, so an instruction that leaves it alone
    // fails. CF starts set and has to survive.
    cpu_flags_load_image(BASE_FLAGS | CPU_FLAG_CF | (c.zf ? 0 : CPU_FLAG_ZF));
    run_instructions(1);
    uint32_t result = memory ? peek32(0x30000) : cpu.gpr[CPU_REG_EAX];
    EXPECT_EQ(result, (memory ? 0x77770000 : 0xABCD0000) | c.result) << std::hex << c.destination;
    EXPECT_EQ((cpu_flags_image() & CPU_FLAG_ZF) != 0, c.zf) << std::hex << c.destination;
    EXPECT_TRUE(cpu_flags_image() & CPU_FLAG_CF);
    EXPECT_EQ(cpu.eip, CODE + static_cast<uint32_t>(c.code.size()));
  }
  EXPECT_TRUE(deliveries.empty());

  // Real and V86 mode have no ARPL: #UD on the instruction, AX as it was.
  cpu_protected_mode_delivery = [](uint32_t vector, uint32_t code, bool has_code) {
    deliveries.push_back({vector, code, has_code, cpu.eip, cpu.cr[2]});
  };
  for (bool v86 : {false, true}) {
    SCOPED_TRACE(v86 ? "V86 mode" : "real mode");
    deliveries.clear();
    real_mode(0x0100, 0x0010);
    poke(0x1010, {0x63, 0xD8});
    cpu.gpr[CPU_REG_EAX] = 0x0010;
    cpu.gpr[CPU_REG_EBX] = 0x0003;
    cpu.flag_vm = v86;
    cpu.cpl = v86 ? 3 : 0;
    set_mode_bits(CPU_MODE_PROTECTED, v86);
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u);
    // Vector 6 has no error code, and EIP 0x10 is the ARPL itself. AX would be 0x0013 had the
    // instruction run.
    EXPECT_EQ(deliveries[0], (Delivery{6, 0, false, 0x10, 0}));
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x0010u);
  }
}

}  // namespace
}  // namespace protected_test
