// Arithmetic, logic and data movement: the ALU forms, INC/DEC, NEG/NOT and
// TEST against the host processor, and table cases for the rest.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace alu_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t MEM = 0x2000;  // addressed as [EBX] / [BX]
// AF is undefined after a logic instruction, so the host's value of it is no reference. The mask
// leaves it out of the comparison, and the binary test checks it on its own.
constexpr uint32_t LOGIC_DEFINED = ARITHMETIC & ~CPU_FLAG_AF;
// Filler around the operands: any change outside an operand shows.
constexpr uint32_t FILL = 0xA55AC33C;

// Boundary values of the width, then random ones (fixed seed).
std::vector<uint32_t> operands(unsigned bits) { return operands_of(bits, {0x7F, 0x80, 0xF, 0x10}, bits * 7 + 1, 20); }

// Picks the entry for a width in a host[3] array, which is ordered 8, 16, 32 bits. A width other
// than 8 or 16 counts as 32.
int width_index(unsigned bits) { return bits == 8 ? 0 : bits == 16 ? 1 : 2; }

// Immediates go into the code with the lowest byte first: 0x1234 with 16 bits appends 34 12. Bits
// above the width are dropped.
void append_imm(Bytes& code, uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits / 8; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// --- Operand places ------------------------------------------------------

// A register (slot, and 8 for the second byte of a byte register) or the
// memory operand at MEM.
struct Place {
  bool memory;
  // Index into cpu.gpr; not read when memory is true.
  uint32_t slot;
  // Bit position of the operand within its dword: 8 for CH, 0 for the other places used here.
  uint32_t shift;
};

constexpr Place MEMORY{true, 0, 0};

// Destination CH or ECX (rm 5 / 1), source DL or EDX (reg 2), AL or eAX.
Place destination(unsigned bits) { return bits == 8 ? Place{false, CPU_REG_ECX, 8} : Place{false, CPU_REG_ECX, 0}; }
// The width does not matter, as DL and EDX both start at bit 0 of the same slot. The same holds
// for the accumulator.
Place source(unsigned) { return Place{false, CPU_REG_EDX, 0}; }
Place accumulator(unsigned) { return Place{false, CPU_REG_EAX, 0}; }

// Replaces just the operand's bits and keeps the rest of the dword. With CH (shift 8, 8 bits) and
// the value 0x12, the filler 0xA55AC33C becomes 0xA55A123C. Value bits beyond the width are masked
// off.
uint32_t insert(uint32_t word, const Place& p, unsigned bits, uint32_t value) {
  uint32_t mask = mask_of(bits) << p.shift;
  return (word & ~mask) | ((value << p.shift) & mask);
}

class Alu : public GuestMachine {
 public:
  // Registers and the memory operand hold the filler, EBX addresses MEM.
  void fill() {
    for (uint32_t& r : cpu.gpr) r = FILL;
    // EBX and ESP must be set after the loop, which overwrites every register with the filler.
    cpu.gpr[CPU_REG_EBX] = MEM;
    cpu.gpr[CPU_REG_ESP] = guest::STACK_TOP;
    poke32(MEM, FILL);
  }

  // Works on the whole dword around the operand, so the bytes beside it keep the filler that the
  // later comparison relies on.
  static void put(const Place& p, unsigned bits, uint32_t value) {
    if (p.memory) poke32(MEM, insert(peek32(MEM), p, bits, value));
    else cpu.gpr[p.slot] = insert(cpu.gpr[p.slot], p, bits, value);
  }

  // Returns the full dword, not just the operand, so comparing it also catches a write that was
  // too wide or hit the wrong byte.
  static uint32_t word_at(const Place& p) { return p.memory ? peek32(MEM) : cpu.gpr[p.slot]; }

  // The code at CODE in flat 32-bit mode, one instruction.
  void run_flat(const Bytes& code, uint32_t eflags) {
    // Relies on the test having called flat32 already: this only places the code, moves to it and
    // loads the flags. Registers and memory operands must be set before the call, since the
    // instruction runs here.
    poke(CODE, code);
    jump(CODE);
    cpu_set_eflags(eflags);
    run_instructions(1);
  }
};

// --- Binary operations ---------------------------------------------------

// The 8-bit opcode of each form; the 16/32-bit one is the next.
struct BinaryOp {
  const char* name;
  uint8_t rm_r;      // r/m, r
  uint8_t r_rm;      // r, r/m
  uint8_t acc;       // AL, imm
  uint8_t group;     // 80 or F6
  // The reg field of the ModRM byte, which selects the operation within the group opcode.
  uint8_t group_reg;
  // False for CMP and TEST, whose first operand must come out unchanged.
  bool stores;
  // The same operation run on the host, indexed by width_index.
  HostBinary host[3];
  // The flags that must equal the host's; the others are not compared with it.
  uint32_t defined;
};

// The names give the place of the first operand and then the encoding. FORMS is the number of
// forms and serves as the modulus when a test takes them in turn, so it must stay last.
enum Form { REG_RM_R, MEM_R_RM, MEM_RM_R, ACC_IMM, GROUP_REG, GROUP_MEM, FORMS };

struct Encoded {
  Bytes code;
  Place a;  // the first operand, and where the result goes
  Place b;  // the second operand (unused for an immediate)
  // When set, b is already part of the code bytes, and the caller must not store it in a place.
  bool b_immediate;
};

// Tells whether the sign-extended low byte gives the value back at this width. At 16 bits 0xFFFF
// fits, since FF extends to 0xFFFF, but 0x80 does not, since it extends to 0xFF80. The value must
// have no bits above the width.
bool fits_imm8(uint32_t value, unsigned bits) {
  return (static_cast<uint32_t>(static_cast<int8_t>(value)) & mask_of(bits)) == value;
}

// Builds one instruction and reports where its operands live, so the caller can fill those places
// before running it. The value b matters only to the immediate forms; for the others the caller
// stores it in e.b.
Encoded encode(const BinaryOp& op, Form form, unsigned bits, uint32_t b) {
  Encoded e;
  Bytes& code = e.code;
  code.reserve(8);
  // The code segment is 32-bit, so 16-bit operands need the operand-size prefix, ahead of the
  // opcode.
  if (bits == 16) code.push_back(0x66);
  // Added to the byte opcode, this gives the 16/32-bit one that follows it.
  uint8_t w = bits == 8 ? 0 : 1;
  uint8_t dst = bits == 8 ? 5 : 1;  // CH / ECX as rm or reg field
  constexpr uint8_t SRC = 2;        // DL / EDX
  constexpr uint8_t AT_EBX = 3;     // mod 0, rm 3
  e.b_immediate = false;
  switch (form) {
    case REG_RM_R:
      // Mod 3 makes rm a register. ADD at 32 bits gives 01 D1 (ADD ECX, EDX), at 8 bits 00 D5 (ADD
      // CH, DL).
      code.insert(code.end(), {static_cast<uint8_t>(op.rm_r + w), static_cast<uint8_t>(0xC0 | SRC << 3 | dst)});
      e.a = destination(bits);
      e.b = source(bits);
      break;
    case MEM_R_RM:
      // Here the destination sits in the reg field and memory is the source: ADD at 32 bits gives
      // 03 0B, ADD ECX, [EBX].
      code.insert(code.end(), {static_cast<uint8_t>(op.r_rm + w), static_cast<uint8_t>(dst << 3 | AT_EBX)});
      e.a = destination(bits);
      e.b = MEMORY;
      break;
    case MEM_RM_R:
      code.insert(code.end(), {static_cast<uint8_t>(op.rm_r + w), static_cast<uint8_t>(SRC << 3 | AT_EBX)});
      e.a = MEMORY;
      e.b = source(bits);
      break;
    case ACC_IMM:
      // The accumulator forms have no ModRM byte; the immediate follows the opcode directly.
      code.push_back(static_cast<uint8_t>(op.acc + w));
      append_imm(code, b, bits);
      e.a = accumulator(bits);
      e.b_immediate = true;
      break;
    default: {
      // The two group forms share this branch and differ only in whether rm names the register or
      // [EBX].
      bool reg = form == GROUP_REG;
      uint8_t modrm = static_cast<uint8_t>(op.group_reg << 3 | (reg ? 0xC0 | dst : AT_EBX));
      e.a = reg ? destination(bits) : MEMORY;
      e.b_immediate = true;
      if (bits == 8) {
        // 82 is 80 again.
        uint8_t opcode = op.group == 0x80 && (b & 1) ? 0x82 : op.group;
        // Odd immediates of the 80 group take the alias, so both opcodes are run. The F6 group of
        // TEST has none and keeps its own opcode.
        code.insert(code.end(), {opcode, modrm, static_cast<uint8_t>(b)});
      } else if (op.group == 0x80 && fits_imm8(b, bits)) {
        // The short form holds one byte that the processor sign-extends, and is used whenever b
        // allows it. TEST has no such form, hence the check of the group.
        code.insert(code.end(), {0x83, modrm, static_cast<uint8_t>(b)});
      } else {
        // The next opcode, 81 or F7, takes an immediate of the full operand size.
        code.insert(code.end(), {static_cast<uint8_t>(op.group + 1), modrm});
        append_imm(code, b, bits);
      }
      break;
    }
  }
  return e;
}

// From ADD to CMP the opcodes follow from group_reg: 8 times it, plus 0, 2 and 4 for the three
// direct forms. SBB with 3 gives 18, 1A and 1C.
const BinaryOp BINARY_OPS[] = {
    {"ADD", 0x00, 0x02, 0x04, 0x80, 0, true, {host_add8, host_add16, host_add32}, ARITHMETIC},
    {"OR", 0x08, 0x0A, 0x0C, 0x80, 1, true, {host_or_8, host_or_16, host_or_32}, LOGIC_DEFINED},
    {"ADC", 0x10, 0x12, 0x14, 0x80, 2, true, {host_adc8, host_adc16, host_adc32}, ARITHMETIC},
    {"SBB", 0x18, 0x1A, 0x1C, 0x80, 3, true, {host_sbb8, host_sbb16, host_sbb32}, ARITHMETIC},
    {"AND", 0x20, 0x22, 0x24, 0x80, 4, true, {host_and_8, host_and_16, host_and_32}, LOGIC_DEFINED},
    {"SUB", 0x28, 0x2A, 0x2C, 0x80, 5, true, {host_sub8, host_sub16, host_sub32}, ARITHMETIC},
    {"XOR", 0x30, 0x32, 0x34, 0x80, 6, true, {host_xor_8, host_xor_16, host_xor_32}, LOGIC_DEFINED},
    {"CMP", 0x38, 0x3A, 0x3C, 0x80, 7, false, {host_cmp8, host_cmp16, host_cmp32}, ARITHMETIC},
    // TEST r/m, r serves both register-memory forms (AND commutes).
    {"TEST", 0x84, 0x84, 0xA8, 0xF6, 0, false, {host_test8, host_test16, host_test32}, LOGIC_DEFINED},
};

using AluDifferential = Alu;

// Every operation, width and form on boundary and random operands, with
// CF in and out: the result, the defined flags, the untouched neighbours
// and the length. The forms take turns over the operand pairs.
TEST_F(AluDifferential, BinaryOperationsMatchTheHost) {
  flat32(CODE);
  for (const BinaryOp& op : BINARY_OPS) {
    for (unsigned bits : {8u, 16u, 32u}) {
      const std::vector<uint32_t> values = operands(bits);
      int turn = 0;
      for (uint32_t a : values) {
        for (uint32_t b : values) {
          for (uint32_t carry : {0u, 1u}) {
            Form form = static_cast<Form>(turn++ % FORMS);
            Encoded e = encode(op, form, bits, b);
            fill();
            // The filler must be in place first, since put changes only the operand's own bits.
            put(e.a, bits, a);
            if (!e.b_immediate) put(e.b, bits, b);
            // Taken before the run, with the operand already in place. For CMP and TEST it stays
            // the expected result as it is; for the others the host's result is inserted below.
            uint32_t expected_word = word_at(e.a);
            // The other flags are set so that a flag left alone shows.
            uint32_t flags_in = carry | (carry ? 0 : (ARITHMETIC & ~CPU_FLAG_CF));
            HostResult host = op.host[width_index(bits)](a, b, carry);
            if (op.stores) expected_word = insert(expected_word, e.a, bits, host.value);

            run_flat(e.code, flags_in);
            ASSERT_TRUE(deliveries.empty());
            ASSERT_EQ(cpu_get_eflags() & op.defined, host.flags & op.defined)
                << op.name << bits << " form " << form << std::hex << " a " << a << " b " << b << " cf " << carry;
            ASSERT_EQ(word_at(e.a), expected_word)
                << op.name << bits << " form " << form << std::hex << " a " << a << " b " << b << " cf " << carry;
            // EIP must have moved by exactly the encoded length, which shows an immediate or
            // prefix decoded with the wrong size.
            ASSERT_EQ(cpu.eip, CODE + e.code.size()) << op.name << bits << " form " << form;
            if (op.defined == LOGIC_DEFINED) {
              // The host comparison skips AF, so it is checked here: the logic instructions must
              // clear it, also in the rounds with carry 0, where it was set on entry.
              ASSERT_EQ(cpu_get_eflags() & CPU_FLAG_AF, 0u) << op.name;
            }
          }
        }
      }
    }
  }
}

// --- Unary operations ----------------------------------------------------

struct UnaryOp {
  const char* name;
  uint8_t opcode8;  // FE or F6; the 16/32-bit form is the next opcode
  // The reg field of the ModRM byte; it tells apart operations that share an opcode, such as NEG
  // and NOT.
  uint8_t reg;
  uint8_t short_base;  // 40 / 48 (16/32 bits only), or 0
  HostUnary host[3];
  uint32_t defined;  // 0: no flag changes
};

// INC and DEC leave CF alone, yet compare all arithmetic flags: the host function is given the
// incoming carry, so a CF that was not kept shows as a difference.
const UnaryOp UNARY_OPS[] = {
    {"INC", 0xFE, 0, 0x40, {host_inc8, host_inc16, host_inc32}, ARITHMETIC},
    {"DEC", 0xFE, 1, 0x48, {host_dec8, host_dec16, host_dec32}, ARITHMETIC},
    {"NEG", 0xF6, 3, 0, {host_neg8, host_neg16, host_neg32}, ARITHMETIC},
    {"NOT", 0xF6, 2, 0, {host_not_8, host_not_16, host_not_32}, 0},
};

TEST_F(AluDifferential, UnaryOperationsMatchTheHost) {
  flat32(CODE);
  for (const UnaryOp& op : UNARY_OPS) {
    for (unsigned bits : {8u, 16u, 32u}) {
      int turn = 0;
      for (uint32_t a : operands(bits)) {
        for (uint32_t carry : {0u, 1u}) {
          // Forms: r/m register, r/m memory, and the one-byte register form.
          int form = turn++ % (op.short_base && bits != 8 ? 3 : 2);
          Bytes code;
          code.reserve(4);
          if (bits == 16) code.push_back(0x66);
          uint8_t opcode = static_cast<uint8_t>(op.opcode8 + (bits == 8 ? 0 : 1));
          uint8_t dst = bits == 8 ? 5 : 1;
          Place place = form == 1 ? MEMORY : destination(bits);
          if (form == 0) code.insert(code.end(), {opcode, static_cast<uint8_t>(0xC0 | op.reg << 3 | dst)});
          if (form == 1) code.insert(code.end(), {opcode, static_cast<uint8_t>(op.reg << 3 | 3)});
          // The one-byte form carries the register number in the opcode: INC ECX is 41. It always
          // means the full register, which is why 8-bit operands never reach it.
          if (form == 2) code.push_back(static_cast<uint8_t>(op.short_base + CPU_REG_ECX));

          fill();
          put(place, bits, a);
          HostResult host = op.host[width_index(bits)](a, carry);
          // Computed before the run, while the place still holds the operand and its filler.
          uint32_t expected_word = insert(word_at(place), place, bits, host.value);
          uint32_t flags_in = carry | (carry ? 0 : (ARITHMETIC & ~CPU_FLAG_CF));
          run_flat(code, flags_in);
          // NOT has no defined flags to take from the host, so the incoming flags themselves are
          // expected back, over the whole arithmetic mask.
          uint32_t expected_flags = op.defined ? host.flags & op.defined : flags_in;
          uint32_t mask = op.defined ? op.defined : ARITHMETIC;
          ASSERT_EQ(cpu_get_eflags() & mask, expected_flags & mask)
              << op.name << bits << " form " << form << std::hex << " a " << a << " cf " << carry;
          ASSERT_EQ(word_at(place), expected_word) << op.name << bits << " form " << form << std::hex << " a " << a;
          ASSERT_EQ(cpu.eip, CODE + code.size()) << op.name << bits << " form " << form;
        }
      }
    }
  }
}

// --- Table cases ---------------------------------------------------------

// One instruction in flat 32-bit code with EBX = MEM; the registers and the
// dword at MEM before and after.
struct FlatCase {
  const char* name;
  Bytes code;
  uint32_t eax, ecx, edx;
  uint32_t mem;
  uint32_t eax_after, ecx_after, edx_after;
  uint32_t mem_after;
  // The number of bytes EIP must advance.
  uint32_t length;
};

TEST_F(Alu, MovesExchangesAndConversions) {
  // The FE rows with /3 and /7 show that an odd reg field decrements just as /1 does. In the XLAT
  // row AL is 2, so the byte at MEM + 2 of 0x44332211, which is 0x33, replaces AL and the rest of
  // EAX stays.
  const FlatCase cases[] = {
      {"83 /0 imm8 FF adds -1 (32)", {0x83, 0xC1, 0xFF}, 0, 5, 0, 0, 0, 4, 0, 0, 3},
      {"66 83 /0 imm8 FF adds -1 (16)", {0x66, 0x83, 0xC1, 0xFF}, 0, 0xAAAA0000, 0, 0, 0, 0xAAAAFFFF, 0, 0, 4},
      {"FE /3 decrements", {0xFE, 0xD9}, 0, 0x1200, 0, 0, 0, 0x12FF, 0, 0, 2},
      {"FE /7 decrements memory", {0xFE, 0x3B}, 0, 0, 0, 0x100, 0, 0, 0, 0x1FF, 2},
      {"FF /0 memory 16", {0x66, 0xFF, 0x03}, 0, 0, 0, 0x1234FFFF, 0, 0, 0, 0x12340000, 3},
      {"FF /1 register 32", {0xFF, 0xC9}, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 2},
      {"XCHG CL, DH", {0x86, 0xF1}, 0, 0x11, 0x2200, 0, 0, 0x22, 0x1100, 0, 2},
      {"XCHG [EBX], ECX", {0x87, 0x0B}, 0, 0x11111111, 0, 0x22222222, 0, 0x22222222, 0, 0x11111111, 2},
      {"XCHG [EBX], CX", {0x66, 0x87, 0x0B}, 0, 0xAAAA1111, 0, 0xBBBB2222, 0, 0xAAAA2222, 0, 0xBBBB1111, 3},
      {"XCHG EAX, ECX", {0x91}, 1, 2, 0, 0, 2, 1, 0, 0, 1},
      {"XCHG AX, DX", {0x66, 0x92}, 0x11110001, 0, 0x22220002, 0, 0x11110002, 0, 0x22220001, 0, 2},
      {"NOP", {0x90}, 1, 2, 3, 4, 1, 2, 3, 4, 1},
      {"CBW", {0x66, 0x98}, 0x12345680, 0, 0, 0, 0x1234FF80, 0, 0, 0, 2},
      {"CWDE", {0x98}, 0x12348000, 0, 0, 0, 0xFFFF8000, 0, 0, 0, 1},
      {"CWDE positive", {0x98}, 0x12347FFF, 0, 0, 0, 0x00007FFF, 0, 0, 0, 1},
      {"CWD", {0x66, 0x99}, 0x8000, 0, 0x12345678, 0, 0x8000, 0, 0x1234FFFF, 0, 2},
      {"CDQ", {0x99}, 0x80000000, 0, 0x12345678, 0, 0x80000000, 0, 0xFFFFFFFF, 0, 1},
      {"CDQ positive", {0x99}, 0x7FFFFFFF, 0, 0x12345678, 0, 0x7FFFFFFF, 0, 0, 0, 1},
      {"XLAT", {0xD7}, 0x11111102, 0, 0, 0x44332211, 0x11111133, 0, 0, 0x44332211, 1},
      {"TEST stores nothing", {0x85, 0x0B}, 0, 0xF0F0F0F0, 0, 0x0F0F0F0F, 0, 0xF0F0F0F0, 0, 0x0F0F0F0F, 2},
      {"A9 stores nothing", {0xA9, 1, 0, 0, 0}, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 5},
  };
  flat32(CODE);
  for (const FlatCase& c : cases) {
    poke(CODE, c.code);
    jump(CODE);
    cpu.gpr[CPU_REG_EAX] = c.eax;
    cpu.gpr[CPU_REG_ECX] = c.ecx;
    cpu.gpr[CPU_REG_EDX] = c.edx;
    cpu.gpr[CPU_REG_EBX] = MEM;
    poke32(MEM, c.mem);
    run_instructions(1);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], c.ecx_after) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EDX], c.edx_after) << c.name;
    EXPECT_EQ(peek32(MEM), c.mem_after) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.length) << c.name;
  }
}

TEST_F(Alu, IncKeepsCarryAndAdcSbbTakeIt) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t ecx;
    uint32_t carry;
    uint32_t ecx_after;
    uint32_t flags_after;  // CF ZF
  };
  // INC of FF wraps to 0 and sets ZF, but CF comes out as it went in. The carry counts as one more
  // unit: 5 + 1 + 1 is 7, 5 - 1 - 1 is 3, and 0 - 0 - 1 borrows.
  const Case cases[] = {
      {"INC CL of FF, CF set", {0xFE, 0xC1}, 0xFF, 1, 0x00, CPU_FLAG_CF | CPU_FLAG_ZF},
      {"INC CL of FF, CF clear", {0xFE, 0xC1}, 0xFF, 0, 0x00, CPU_FLAG_ZF},
      {"ADC ECX, 1 with CF", {0x83, 0xD1, 0x01}, 5, 1, 7, 0},
      {"SBB ECX, 1 with CF", {0x83, 0xD9, 0x01}, 5, 1, 3, 0},
      {"SBB ECX, 0 with CF from 0", {0x83, 0xD9, 0x00}, 0, 1, 0xFFFFFFFF, CPU_FLAG_CF},
  };
  flat32(CODE);
  for (const Case& c : cases) {
    poke(CODE, c.code);
    jump(CODE);
    cpu.gpr[CPU_REG_ECX] = c.ecx;
    // CF is bit 0 of EFLAGS, so the carry of 0 or 1 serves directly as the flags to load.
    cpu_set_eflags(c.carry);
    run_instructions(1);
    EXPECT_EQ(cpu.gpr[CPU_REG_ECX], c.ecx_after) << c.name;
    EXPECT_EQ(cpu_get_eflags() & (CPU_FLAG_CF | CPU_FLAG_ZF), c.flags_after) << c.name;
  }
}

// CMP on memory never writes, also where the operand straddles two pages.
TEST_F(Alu, CompareOnMemoryWritesNothing) {
  // At 0x2FFE the dword covers 0x2FFE to 0x3001, two bytes on each page.
  const uint32_t offsets[] = {MEM, 0x2FFE};
  for (uint32_t offset : offsets) {
    flat32(CODE);
    paging_on();
    poke32(offset, 0x12345678);
    // CMP byte [EBX], 78; CMP dword [EBX], 12345678; CMP [EBX], ECX; CMP ECX, [EBX]. They take 3,
    // 6, 2 and 2 bytes, the 13 that EIP is checked against, and each compares equal values.
    poke(CODE, {0x80, 0x3B, 0x78, 0x81, 0x3B, 0x78, 0x56, 0x34, 0x12, 0x39, 0x0B, 0x3B, 0x0B});
    cpu.gpr[CPU_REG_EBX] = offset;
    cpu.gpr[CPU_REG_ECX] = 0x12345678;
    log_bus = true;
    run_instructions(4);
    log_bus = false;
    EXPECT_EQ(cpu.eip, CODE + 13);
    EXPECT_EQ(cpu_get_eflags() & CPU_FLAG_ZF, CPU_FLAG_ZF);
    for (const BusAccess& access : bus_log) EXPECT_FALSE(access.write) << access;
  }
}

// A read-modify-write operand faults on its read, before anything changes;
// the write-back goes where the read was.
TEST_F(Alu, MemoryDestinationFaultsBeforeAnyChange) {
  flat32(CODE);
  paging_on();
  map_page(0x3000, 0x3000, false);
  poke(CODE, {0x01, 0x0B});  // ADD [EBX], ECX
  // The operand's first two bytes are on a present page and the last two on the missing one.
  cpu.gpr[CPU_REG_EBX] = 0x2FFE;
  poke32(0x2FFC, 0x11111111);
  cpu.gpr[CPU_REG_ECX] = 0x01010101;
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  // Error code 0 is a supervisor read of a page that is not present; a fault on the write would
  // have bit 1 set. The reported address is the first byte on the missing page, not the start of
  // the operand.
  EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, CODE, 0x3000}));
  EXPECT_EQ(peek32(0x2FFC), 0x11111111u);

  deliveries.clear();
  // The linear page now leads to another frame, so a write-back that ignored the mapping would
  // miss 0x5000.
  map_page(0x3000, 0x5000);
  poke32(0x5000, 0x22222222);
  jump(CODE);
  run_instructions(1);
  EXPECT_TRUE(deliveries.empty());
  // 0x22221111 + 0x01010101, split over the two frames.
  EXPECT_EQ(peek32(0x2FFC), 0x12121111u);
  // The sum is 0x23231212: its low word lands at 0x2FFE and its high word at 0x5000.
  EXPECT_EQ(peek32(0x5000), 0x22222323u);
}

TEST_F(Alu, SegmentRegisterMoves) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t eax;
    uint32_t eax_after;
    uint32_t mem_after;
  };
  const Case cases[] = {
      {"MOV EAX, DS clears the upper half", {0x8C, 0xD8}, 0xFFFFFFFF, 0x1234, 0xAAAAAAAA},
      {"MOV AX, DS keeps it", {0x66, 0x8C, 0xD8}, 0xFFFFFFFF, 0xFFFF1234, 0xAAAAAAAA},
      {"MOV [EBX], DS writes a word", {0x8C, 0x1B}, 0, 0, 0xAAAA1234},
      {"MOV EAX, (reg 6) reads 0", {0x8C, 0xF0}, 0xFFFFFFFF, 0, 0xAAAAAAAA},
      {"MOV EAX, GS", {0x8C, 0xE8}, 0xFFFFFFFF, 0x5678, 0xAAAAAAAA},
  };
  for (const Case& c : cases) {
    flat32(CODE);
    // The selectors are written straight into the CPU state, without a segment load, so any
    // recognisable value will do and no descriptor is needed for it.
    cpu.seg_selector[CPU_SEG_DS] = 0x1234;
    cpu.seg_selector[CPU_SEG_GS] = 0x5678;
    poke(CODE, c.code);
    poke32(MEM, 0xAAAAAAAA);
    cpu.gpr[CPU_REG_EBX] = MEM;
    cpu.gpr[CPU_REG_EAX] = c.eax;
    run_instructions(1);
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_EQ(peek32(MEM), c.mem_after) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.code.size()) << c.name;
  }
}

TEST_F(Alu, RealModeSegmentLoads) {
  // MOV DS, AX; MOV ES, [BX]; LDS SI, [BX+2]; LES DI, [BX+2] (66: 32-bit)
  poke(0x500, {0x8E, 0xD8, 0x8E, 0x07, 0xC5, 0x77, 0x02, 0x66, 0xC4, 0x7F, 0x02});
  real_mode(0, 0x500);
  // An unusual limit, so the check below can tell that loading DS left it alone.
  cpu.seg_limit[CPU_SEG_DS] = 0x1234;
  cpu.gpr[CPU_REG_EAX] = 0x0100;
  cpu.gpr[CPU_REG_EBX] = 0x20;
  cpu.gpr[CPU_REG_EDI] = 0xFFFFFFFF;
  // DS is 0x100 after the first instruction, so this is DS:BX. The word 0x0300 goes to ES; the far
  // pointer after it, 0200:1234, goes to DS:SI.
  poke(0x1000 + 0x20, {0x00, 0x03, 0x34, 0x12, 0x00, 0x02, 0x78, 0x56});
  run_instructions(2);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_DS], 0x1000u);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_DS], 0x100u);
  EXPECT_EQ(cpu.seg_limit[CPU_SEG_DS], 0x1234u);  // kept by real-mode loads
  EXPECT_EQ(cpu.seg_base[CPU_SEG_ES], 0x3000u);
  run_instructions(1);
  EXPECT_EQ(cpu.gpr[CPU_REG_ESI] & 0xFFFF, 0x1234u);
  EXPECT_EQ(cpu.seg_base[CPU_SEG_DS], 0x2000u);
  // DS moved: the far pointer at DS:0x22 is now in the new segment.
  poke(0x2000 + 0x22, {0x78, 0x56, 0x34, 0x12, 0x00, 0x04});
  run_instructions(1);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x12345678u);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_ES], 0x400u);
  // The four instructions take 2, 2, 3 and 4 bytes.
  EXPECT_EQ(cpu.eip, 0x500u + 11);
  EXPECT_TRUE(deliveries.empty());
}

// LES EBX, [EBX]: a fault on the selector leaves EBX, so the restart reads
// the same pointer.
TEST_F(Alu, FarPointerLoadFaultLeavesTheRegister) {
  flat32(CODE);
  paging_on();
  map_page(0x3000, 0x3000, false);
  poke(CODE, {0xC4, 0x1B});
  // The 32-bit offset fills 0x2FFC to 0x2FFF and can be read; the selector starts at 0x3000 and
  // faults. Loading EBX before the selector was read would lose the address the restart needs.
  cpu.gpr[CPU_REG_EBX] = 0x2FFC;
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].vector, 14u);
  EXPECT_EQ(deliveries[0].cr2, 0x3000u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EBX], 0x2FFCu);
}

TEST_F(Alu, InvalidEncodings) {
  struct Case {
    const char* name;
    Bytes code;
  };
  const Case cases[] = {
      {"MOV CS, AX", {0x8E, 0xC8}},
      {"8E reg 6", {0x8E, 0x33}},
      {"8E reg 7", {0x8E, 0xF8}},
      {"LES with a register", {0xC4, 0xC0}},
      {"LDS with a register", {0xC5, 0xC0}},
      {"BOUND with a register", {0x62, 0xC0}},
      {"FF /7", {0xFF, 0x3B}},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    flat32(CODE);
    paging_on();
    map_page(MEM, MEM, false);  // a memory operand would page-fault first
    cpu.gpr[CPU_REG_EBX] = MEM;
    poke(CODE, c.code);
    run_instructions(1);
    ASSERT_EQ(deliveries.size(), 1u) << c.name;
    // Vector 6 has no error code, and the saved EIP points at the invalid instruction itself.
    EXPECT_EQ(deliveries[0], (Delivery{6, 0, false, CODE, 0})) << c.name;
  }
}

TEST_F(Alu, XlatTakesTheAddressSize) {
  // 16-bit code: XLAT uses BX; 67 XLAT uses EBX.
  poke(0x500, {0xD7, 0x67, 0xD7});
  real_mode(0, 0x500);
  // With AL at 5, BX gives 0x105 and the full EBX gives 0x10105, so the byte loaded tells which
  // address size was used.
  cpu.gpr[CPU_REG_EBX] = 0x00010100;
  cpu.gpr[CPU_REG_EAX] = 0x05;
  poke(0x105, {0x77});
  poke(0x10105, {0x99});
  run_instructions(1);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x77u);
  // AL is both index and result, so it has to be set again for the second lookup.
  cpu.gpr[CPU_REG_EAX] = 0x05;
  run_instructions(1);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX], 0x99u);
  EXPECT_EQ(cpu.eip, 0x503u);
}

TEST_F(Alu, BoundComparesSignedAndRaisesVectorFive) {
  struct Case {
    const char* name;
    Bytes code;
    uint32_t index;
    uint32_t lower, upper;  // 32-bit values at MEM and MEM + 4 (16-bit: words at MEM, MEM + 2)
    bool raises;
  };
  // In the 16-bit rows one dword holds both bounds, the lower in its low word: 0x000A0000 is 0 to
  // 10, and 0xFFFFFFF8 is -8 to -1. Both bounds are inclusive.
  const Case cases[] = {
      {"16: FFFF is -1, below 0", {0x66, 0x62, 0x0B}, 0xFFFF, 0x000A0000, 0, true},
      {"16: 10 within 0..10", {0x66, 0x62, 0x0B}, 10, 0x000A0000, 0, false},
      {"16: 11 above 10", {0x66, 0x62, 0x0B}, 11, 0x000A0000, 0, true},
      {"16: -5 within -8..-1", {0x66, 0x62, 0x0B}, 0xFFFB, 0xFFFFFFF8, 0, false},
      {"32: -1 below 0", {0x62, 0x0B}, 0xFFFFFFFF, 0, 100, true},
      {"32: 0x80000000 within min..0", {0x62, 0x0B}, 0x80000000, 0x80000000, 0, false},
      {"32: 100 within 0..100", {0x62, 0x0B}, 100, 0, 100, false},
  };
  for (const Case& c : cases) {
    deliveries.clear();
    poke(CODE, c.code);
    flat32(CODE);
    cpu.gpr[CPU_REG_EBX] = MEM;
    cpu.gpr[CPU_REG_ECX] = c.index;
    poke32(MEM, c.lower);
    poke32(MEM + 4, c.upper);
    run_instructions(1);
    if (c.raises) {
      ASSERT_EQ(deliveries.size(), 1u) << c.name;
      // The saved EIP is that of BOUND itself, not of the next instruction, and no error code goes
      // with it.
      EXPECT_EQ(deliveries[0], (Delivery{5, 0, false, CODE, 0})) << c.name;
    } else {
      EXPECT_TRUE(deliveries.empty()) << c.name;
      EXPECT_EQ(cpu.eip, CODE + c.code.size()) << c.name;
    }
  }
}

}  // namespace
}  // namespace alu_test
