// The system instructions: groups 6 and 7, the control, debug and test
// register moves, CLTS and the privilege test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"

namespace system_test {
namespace {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x2000;
constexpr uint8_t D0 = DATA & 0xFF, D1 = (DATA >> 8) & 0xFF;  // disp32 bytes

// A [disp32] ModRM byte with this reg field.
constexpr uint8_t mem(uint32_t reg) { return static_cast<uint8_t>(0x05 | (reg << 3)); }
// A register ModRM byte.
constexpr uint8_t regm(uint32_t reg, uint32_t rm) { return static_cast<uint8_t>(0xC0 | (reg << 3) | rm); }

// What a refused instruction must leave alone.
struct Snapshot {
  uint32_t gpr[8];
  uint32_t cr[5];
  uint32_t debug_reg[8];
  uint32_t test_reg[8];
  uint32_t tables[6];  // GDTR, IDTR
  uint32_t selectors[2];
  uint32_t refs[6];
  uint32_t mode;
  uint32_t data[4];

  static Snapshot take() {
    Snapshot s{};
    std::memcpy(s.gpr, cpu.gpr, sizeof s.gpr);
    std::memcpy(s.cr, cpu.cr, sizeof s.cr);
    std::memcpy(s.debug_reg, cpu.debug_reg, sizeof s.debug_reg);
    std::memcpy(s.test_reg, cpu.test_reg, sizeof s.test_reg);
    uint32_t tables[6] = {cpu.gdtr_limit, cpu.gdtr_base, cpu.idtr_limit, cpu.idtr_base, 0, 0};
    std::memcpy(s.tables, tables, sizeof tables);
    s.selectors[0] = cpu.ldtr;
    s.selectors[1] = cpu.tr;
    uint32_t refs[6] = {cpu.gdt_host, cpu.idt_host, cpu.ldt_desc_host, cpu.tss_host, cpu.io_bitmap_host, cpu.page_dir_host};
    std::memcpy(s.refs, refs, sizeof refs);
    s.mode = cpu.saved_mode & (CPU_MODE_PROTECTED | CPU_MODE_PAGING);
    for (uint32_t i = 0; i < 4; ++i) s.data[i] = GuestMachine::peek32(DATA + 4 * i);
    return s;
  }
  bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

std::vector<uint8_t> with_0f(std::vector<uint8_t> tail) {
  tail.insert(tail.begin(), 0x0F);
  return tail;
}

class System : public GuestMachine {
 protected:
  // Flat 32-bit protected mode at this CPL, with values every privileged
  // instruction would change.
  void enter(uint32_t cpl) {
    flat32(CODE);
    cpu.cpl = static_cast<uint8_t>(cpl);
    cpu.cr[0] = CPU_CR0_PE | 0x8;  // TS set
    cpu.gpr[CPU_REG_EAX] = 0x80000000;
    cpu.gpr[CPU_REG_EBX] = 0x00000018;
    cpu.debug_reg[7] = 0x400;
    cpu.gdtr_limit = 0x17;
    cpu.gdtr_base = 0x8000;
    cpu.idtr_limit = 0x7FF;
    cpu.idtr_base = 0x9000;
    cpu.ldtr = 0x28;
    cpu.tr = 0x30;
    poke(DATA, {0xFF, 0x00, 0x00, 0x00, 0x10, 0x00});  // limit 0xFF, base 0x100000
  }

  uint32_t zf() { return (cpu_flags_image() & CPU_FLAG_ZF) ? 1 : 0; }

  // The instruction raises #UD at this CPL and changes nothing.
  void expect_invalid_opcode(const std::vector<uint8_t>& code, uint32_t cpl) {
    deliveries.clear();
    poke(CODE, code);
    enter(cpl);
    Snapshot before = Snapshot::take();
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].vector, 6u) << std::hex << int(code[1]) << " " << int(code[2]);
    EXPECT_EQ(cpu.eip, CODE);
    EXPECT_TRUE(Snapshot::take() == before);
  }
};

TEST_F(System, PrivilegedInstructionsRaiseGpAtCpl3AndChangeNothing) {
  const std::vector<uint8_t> cases[] = {
      with_0f({0x00, mem(2), D0, D1, 0, 0}),  // LLDT [DATA]
      with_0f({0x00, regm(2, 3)}),            // LLDT BX
      with_0f({0x00, mem(3), D0, D1, 0, 0}),  // LTR [DATA]
      with_0f({0x00, regm(3, 3)}),            // LTR BX
      with_0f({0x01, mem(2), D0, D1, 0, 0}),  // LGDT
      with_0f({0x01, mem(3), D0, D1, 0, 0}),  // LIDT
      with_0f({0x01, mem(6), D0, D1, 0, 0}),  // LMSW [DATA]
      with_0f({0x01, regm(6, 0)}),            // LMSW AX
      with_0f({0x06}),                        // CLTS
      with_0f({0x20, regm(0, 3)}),            // MOV EBX, CR0
      with_0f({0x22, regm(0, 0)}),            // MOV CR0, EAX
      with_0f({0x22, regm(3, 0)}),            // MOV CR3, EAX
      with_0f({0x21, regm(7, 3)}),            // MOV EBX, DR7
      with_0f({0x23, regm(7, 0)}),            // MOV DR7, EAX
  };
  for (const auto& code : cases) {
    deliveries.clear();
    poke(CODE, code);
    enter(3);
    Snapshot before = Snapshot::take();
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u) << std::hex << int(code[1]) << " " << int(code[2]);
    EXPECT_EQ(deliveries[0], (Delivery{13, 0, true, CODE, cpu.cr[2]})) << std::hex << int(code[1]);
    EXPECT_EQ(cpu.eip, CODE) << std::hex << int(code[1]);
    EXPECT_TRUE(Snapshot::take() == before) << std::hex << int(code[1]) << " " << int(code[2]);
  }
}

TEST_F(System, UnprivilegedInstructionsRunAtCpl3) {
  // SMSW AX; SLDT CX; STR DX; MOV ESI, TR6; SGDT [DATA]
  poke(CODE, {0x0F, 0x01, regm(4, 0), 0x0F, 0x00, regm(0, 1), 0x0F, 0x00, regm(1, 2), 0x0F, 0x24, regm(6, 6),
              0x0F, 0x01, mem(0), D0, D1, 0, 0});
  enter(3);
  cpu.gpr[CPU_REG_EAX] = 0xAAAA5555;
  cpu.gpr[CPU_REG_ECX] = 0xBBBB0000;
  cpu.gpr[CPU_REG_EDX] = 0xCCCC0000;
  cpu.test_reg[6] = 0x12345678;
  run_instructions(5);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0xAAAA0009u);  // the upper half stays
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0xBBBB0028u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDX], 0xCCCC0030u);
  EXPECT_EQ(cpu.gpr[CPU_REG_ESI], 0x12345678u);
  EXPECT_EQ(peek32(DATA) & 0xFFFF, 0x17u);
  EXPECT_EQ(peek32(DATA + 2), 0x8000u);
  EXPECT_EQ(cpu.eip, CODE + 19);
}

TEST_F(System, TableRegisterRoundTripsFollowTheOperandSize) {
  constexpr uint32_t STORE = DATA + 0x10;
  struct Case {
    bool opsize16;
    bool idt;
    uint32_t base_loaded;
  };
  const Case cases[] = {
      {false, false, 0xAB345678}, {true, false, 0xAB345678},  // all 32 base bits either way
      {false, true, 0xAB345678},  {true, true, 0xAB345678},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code;
    if (c.opsize16) code.push_back(0x66);
    code.insert(code.end(), {0x0F, 0x01, mem(c.idt ? 3 : 2), D0, D1, 0, 0});
    if (c.opsize16) code.push_back(0x66);
    code.insert(code.end(), {0x0F, 0x01, mem(c.idt ? 1 : 0), STORE & 0xFF, D1, 0, 0});
    poke(CODE, code);
    enter(0);
    poke(DATA, {0x34, 0x12, 0x78, 0x56, 0x34, 0xAB});
    poke(STORE, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    run_instructions(2);
    EXPECT_TRUE(deliveries.empty());
    uint32_t limit = c.idt ? cpu.idtr_limit : cpu.gdtr_limit;
    uint32_t base = c.idt ? cpu.idtr_base : cpu.gdtr_base;
    EXPECT_EQ(limit, 0x1234u);
    EXPECT_EQ(base, c.base_loaded);
    EXPECT_EQ(c.idt ? cpu.idt_host : cpu.gdt_host, c.base_loaded);
    // All four base bytes are stored; nothing beyond them.
    EXPECT_EQ(peek32(STORE) & 0xFFFF, 0x1234u);
    EXPECT_EQ(peek32(STORE + 2), c.base_loaded);
    EXPECT_EQ(peek32(STORE + 4) >> 16, 0xEEEEu);
    EXPECT_EQ(cpu.eip, CODE + code.size());
  }
}

TEST_F(System, LgdtLocatesTheLdtEntryAndLtrTheTaskSegment) {
  constexpr uint32_t GDT = 0x8000;
  constexpr uint32_t TSS = 0x34000;
  // GDT entry 6 (0x30): a TSS at 0x34000; its I/O map base 0x68.
  poke(GDT + 0x30, {0x67, 0x00, 0x00, 0x40, 0x03, 0x89, 0x00, 0x00});
  poke(TSS + 0x66, {0x68, 0x00});
  // LGDT [DATA]; LLDT BX; LTR CX
  poke(CODE, {0x0F, 0x01, mem(2), D0, D1, 0, 0, 0x0F, 0x00, regm(2, 3), 0x0F, 0x00, regm(3, 1)});
  enter(0);
  poke(DATA, {0xFF, 0x00, GDT & 0xFF, GDT >> 8, 0, 0});
  cpu.gpr[CPU_REG_EBX] = 0x1F;  // the index counts, not TI or RPL
  cpu.gpr[CPU_REG_ECX] = 0x30;
  run_instructions(3);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.gdt_host, GDT);
  EXPECT_EQ(cpu.ldtr, 0x1Fu);
  EXPECT_EQ(cpu.ldt_desc_host, GDT + 0x18);
  EXPECT_EQ(cpu.tr, 0x30u);
  EXPECT_EQ(cpu.tss_host, TSS);
  EXPECT_EQ(cpu.tss_limit, 0x67u);
  EXPECT_EQ(cpu.io_bitmap_host, TSS + 0x68);

  // A null selector changes only TR.
  poke(CODE, {0x0F, 0x00, regm(3, 1)});
  cpu.gpr[CPU_REG_ECX] = 0;
  jump(CODE);
  run_instructions(1);
  EXPECT_EQ(cpu.tr, 0u);
  EXPECT_EQ(cpu.tss_host, TSS);
  EXPECT_EQ(cpu.io_bitmap_host, TSS + 0x68);
}

TEST_F(System, MovCr0EntersProtectedModeAndPaging) {
  // MOV EAX, 1; MOV CR0, EAX (in real mode: 66 prefixes; the second one
  // counts in the length of an instruction that also refetches)
  poke(CODE, {0x66, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x66, 0x0F, 0x22, regm(0, 0)});
  real_mode(0, CODE);
  cpu.cpl = 0;
  run_instructions(2);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.cr[0], 1u);
  EXPECT_EQ(cpu.saved_mode & (CPU_MODE_PROTECTED | CPU_MODE_PAGING), CPU_MODE_PROTECTED);
  EXPECT_EQ(cpu.code_state, CPU_CODE_REAL);  // the code segment waits for a far transfer
  EXPECT_EQ(cpu.eip, CODE + 10);

  // Paging: the GDT is located again through the new tables, the IDT not.
  paging_on();
  cpu.cr[0] &= ~CPU_CR0_PG;
  set_mode_bits(CPU_MODE_PAGING, false);
  map_page(0x10000, 0x20000);
  // MOV EAX, CR0; OR EAX, 0x80000000; MOV CR0, EAX; MOV EBX, [0x10004]
  poke(CODE, {0x0F, 0x20, regm(0, 0), 0x0D, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, regm(0, 0), 0x8B, 0x1D, 0x04, 0x00,
              0x01, 0x00});
  enter(0);
  cpu.cr[0] = CPU_CR0_PE;
  cpu.cr[3] = guest::PAGE_DIR | 0x18;
  cpu.gdtr_base = 0x10000;
  cpu.gdt_host = 0x10000;
  cpu.idt_host = 0x10000;
  poke32(0x20004, 0xCAFEF00D);
  run_instructions(4);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.cr[0], CPU_CR0_PE | CPU_CR0_PG);
  EXPECT_EQ(cpu.saved_mode & (CPU_MODE_PROTECTED | CPU_MODE_PAGING), CPU_MODE_PROTECTED | CPU_MODE_PAGING);
  EXPECT_EQ(cpu.page_dir_host, guest::PAGE_DIR);
  EXPECT_EQ(cpu.gdt_host, 0x20000u);
  EXPECT_EQ(cpu.idt_host, 0x10000u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EBX], 0xCAFEF00Du);  // translated from the next instruction on
}

TEST_F(System, ControlRegistersFiveToSevenDoNotExist) {
  const std::vector<uint8_t> cases[] = {
      with_0f({0x20, regm(5, 0)}), with_0f({0x20, regm(6, 0)}), with_0f({0x20, regm(7, 0)}),
      with_0f({0x22, regm(5, 0)}), with_0f({0x22, regm(6, 0)}), with_0f({0x22, regm(7, 0)}),
  };
  for (uint32_t cpl : {0u, 3u}) {
    for (const auto& code : cases) expect_invalid_opcode(code, cpl);
  }
}

TEST_F(System, Cr2Cr4AndDebugRegistersReadBack) {
  // MOV CR4, EAX; MOV EBX, CR4; MOV EDX, CR2; MOV DR3, EAX; MOV ECX, DR3
  poke(CODE, {0x0F, 0x22, regm(4, 0), 0x0F, 0x20, regm(4, 3), 0x0F, 0x20, regm(2, 2), 0x0F, 0x23, regm(3, 0), 0x0F,
              0x21, regm(3, 1)});
  enter(0);
  cpu.gpr[CPU_REG_EAX] = 0x5A5A0001;
  cpu.cr[2] = 0x00402FFC;
  run_instructions(5);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(cpu.cr[4], 0x5A5A0001u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EBX], 0x5A5A0001u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDX], 0x00402FFCu);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x5A5A0001u);
  EXPECT_EQ(cpu.eip, CODE + 15);
}

TEST_F(System, ReservedGroupEntriesRaiseInvalidOpcode) {
  const std::vector<uint8_t> cases[] = {
      with_0f({0x00, mem(6), D0, D1, 0, 0}), with_0f({0x00, regm(6, 0)}),
      with_0f({0x00, mem(7), D0, D1, 0, 0}), with_0f({0x00, regm(7, 0)}),
      with_0f({0x01, mem(5), D0, D1, 0, 0}), with_0f({0x01, regm(0, 0)}),
      with_0f({0x01, regm(1, 0)}),           with_0f({0x01, regm(2, 0)}),
      with_0f({0x01, regm(3, 0)}),           with_0f({0x01, regm(5, 0)}),
      with_0f({0x01, regm(7, 0)}),           with_0f({0x25, regm(0, 0)}),
      with_0f({0x27, regm(0, 0)}),
  };
  for (const auto& code : cases) expect_invalid_opcode(code, 0);
}

TEST_F(System, LmswSetsTheWholeLowWord) {
  struct Case {
    bool protected_before;
    uint32_t word;
    uint32_t cr0_after;
    bool protected_after;
  };
  const Case cases[] = {
      {true, 0x0000, 0x80000000, false},  // LMSW can leave protected mode
      {true, 0x000F, 0x8000000F, true},
      {false, 0x0001, 0x80000001, true},  // LMSW can enter protected mode
      {false, 0x0002, 0x80000002, false},
  };
  for (const Case& c : cases) {
    poke(CODE, {0x0F, 0x01, regm(6, 0)});  // LMSW AX
    enter(0);
    cpu.cr[0] = 0x80000000 | (c.protected_before ? CPU_CR0_PE : 0) | 0x8;
    set_mode_bits(CPU_MODE_PROTECTED, c.protected_before);
    cpu.gpr[CPU_REG_EAX] = 0xFFFF0000 | c.word;
    run_instructions(1);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(cpu.cr[0], c.cr0_after) << c.word;
    EXPECT_EQ((cpu.saved_mode & CPU_MODE_PROTECTED) != 0, c.protected_after) << c.word;
    EXPECT_EQ(cpu.eip, CODE + 3);
  }
}

TEST_F(System, CltsClearsOnlyTs) {
  poke(CODE, {0x0F, 0x06});
  enter(0);
  cpu.flag_tf = 0;
  run_instructions(1);
  EXPECT_EQ(cpu.cr[0], CPU_CR0_PE);
  EXPECT_EQ(cpu.eip, CODE + 2);
}

TEST_F(System, NullSelectorsFailVerifyLarAndLsl) {
  // CMP EAX, EAX (ZF=1), then VERR AX / VERW AX / LAR EBX, AX / LSL EBX, AX
  const std::vector<uint8_t> cases[] = {
      with_0f({0x00, regm(4, 0)}),
      with_0f({0x00, regm(5, 0)}),
      with_0f({0x02, regm(3, 0)}),
      with_0f({0x03, regm(3, 0)}),
  };
  for (const auto& op : cases) {
    poke(CODE, {0x39, 0xC0});
    poke(CODE + 2, op);
    enter(3);
    cpu.gpr[CPU_REG_EAX] = 0xFFFF0003;  // null selector with RPL 3
    cpu.gpr[CPU_REG_EBX] = 0x12345678;
    run_instructions(2);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(zf(), 0u) << std::hex << int(op[1]);
    EXPECT_EQ(cpu.gpr[CPU_REG_EBX], 0x12345678u);
    EXPECT_EQ(cpu.eip, CODE + 5);
  }
}

TEST_F(System, PrivilegeTestComesBeforeTheMemoryOperand) {
  poke(CODE, {0x0F, 0x01, mem(2), D0, D1, 0, 0});  // LGDT [DATA]
  enter(3);
  paging_on();
  map_page(DATA, DATA, false);
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 13u);  // not a page fault
  EXPECT_EQ(cpu.gdtr_base, 0x8000u);
}

TEST_F(System, VerifyLarAndLslReadTheDescriptor) {
  constexpr uint32_t TABLE = 0x6000;
  // access byte, byte 6, raw limit 15-0 for GDT entries 1..
  const uint8_t descriptors[][3] = {
      {0xF2, 0x00, 0x00},  // 0x08: data r/w, DPL 3
      {0x9A, 0x00, 0x00},  // 0x10: code execute/read, DPL 0
      {0x9E, 0x00, 0x00},  // 0x18: conforming execute/read, DPL 0
      {0xE9, 0x00, 0x00},  // 0x20: available 32-bit TSS, DPL 3
      {0xEC, 0x00, 0x00},  // 0x28: 32-bit call gate, DPL 3
      {0x92, 0x80, 0x01},  // 0x30: data, G = 1, raw limit 1
      {0xFE, 0x00, 0x00},  // 0x38: conforming execute/read, DPL 3
      {0xF2, 0x00, 0x00},  // 0x40: data r/w, DPL 3, but past the table's limit
  };
  constexpr uint32_t TABLE_LIMIT = 0x3F;
  struct Case {
    uint32_t cpl;
    std::vector<uint8_t> op;  // with AX = the selector, EBX = 0x12345678
    uint32_t selector;
    uint32_t zf;
    uint32_t ebx;
  };
  const Case cases[] = {
      {3, with_0f({0x00, regm(5, 0)}), 0x0B, 1, 0x12345678},          // VERW writable DPL 3
      {3, with_0f({0x00, regm(5, 0)}), 0x3B, 0, 0x12345678},          // VERW code
      {0, with_0f({0x00, regm(5, 0)}), 0x10, 0, 0x12345678},          // VERW code at CPL 0
      {3, with_0f({0x00, regm(4, 0)}), 0x1B, 1, 0x12345678},          // VERR conforming DPL 0
      {3, with_0f({0x00, regm(4, 0)}), 0x13, 0, 0x12345678},          // VERR code DPL 0 at CPL 3
      {3, with_0f({0x02, regm(3, 0)}), 0x23, 1, 0x0000E900},          // LAR 32-bit TSS
      {3, {0x66, 0x0F, 0x02, regm(3, 0)}, 0x23, 1, 0x1234E900},       // LAR 16-bit operand
      {3, with_0f({0x02, regm(3, 0)}), 0x2B, 1, 0x0000EC00},          // LAR call gate
      {3, with_0f({0x03, regm(3, 0)}), 0x2B, 0, 0x12345678},          // LSL call gate
      {0, with_0f({0x03, regm(3, 0)}), 0x30, 1, 0x00001FFF},          // LSL G = 1
      {0, {0x66, 0x0F, 0x03, regm(3, 0)}, 0x30, 1, 0x12341FFF},       // LSL 16-bit operand
      {3, with_0f({0x03, regm(3, 0)}), 0x33, 0, 0x12345678},          // LSL DPL 0 at CPL 3
      {3, with_0f({0x02, regm(3, 0)}), 0x43, 0, 0x12345678},          // LAR past the limit
      {3, with_0f({0x03, regm(3, 0)}), 0x43, 0, 0x12345678},          // LSL past the limit
      {3, with_0f({0x00, regm(4, 0)}), 0x43, 0, 0x12345678},          // VERR past the limit
      {3, with_0f({0x00, regm(5, 0)}), 0x43, 0, 0x12345678},          // VERW past the limit
  };
  for (const Case& c : cases) {
    enter(c.cpl);
    cpu.gdt_host = TABLE;
    cpu.gdtr_limit = TABLE_LIMIT;
    for (uint32_t i = 0; i < std::size(descriptors); ++i) {
      const uint8_t* d = descriptors[i];
      poke(TABLE + 8 * (i + 1), {d[2], 0, 0, 0, 0, d[0], d[1], 0});
    }
    // ZF starts opposite to the expected result: CMP EAX, EAX sets it, OR clears it.
    poke(CODE, {static_cast<uint8_t>(c.zf ? 0x09 : 0x39), 0xC0});
    poke(CODE + 2, c.op);
    cpu.gpr[CPU_REG_EAX] = c.selector;
    cpu.gpr[CPU_REG_EBX] = 0x12345678;
    run_instructions(2);
    EXPECT_TRUE(deliveries.empty()) << std::hex << c.selector;
    EXPECT_EQ(zf(), c.zf) << std::hex << c.selector << " " << int(c.op[1]);
    EXPECT_EQ(cpu.gpr[CPU_REG_EBX], c.ebx) << std::hex << c.selector << " " << int(c.op[1]);
  }
}

}  // namespace
}  // namespace system_test
