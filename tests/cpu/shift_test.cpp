// Shifts and rotates: results and defined flags against the host processor
// for every count, the fixed rules for the undefined flags, the encodings
// and their lengths, and the write-back of memory operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/flags.h"
#include "machine/memory_bus.h"
#include "tests/cpu/support/guest_machine.h"
#include "tests/cpu/support/host_ops.h"

namespace shift_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x2000;

// The third argument follows the width: 29, 53 and 101 for 8, 16 and 32 bits.
std::vector<uint32_t> operands(unsigned bits) { return operands_of(bits, {0x55555555}, bits * 3 + 5, 16); }

// The host's result of `insn` by CL on EBX (BL, BX), inline assembly for
// tests only.
struct HostOut {
  // The whole register, with the bits above the operand taken from the input, so that it compares
  // directly with the guest's EBX.
  uint32_t ebx;
  // All of EFLAGS as pushed after the instruction; callers mask out the flags they compare.
  uint32_t flags;
};

// popfl stands directly before the instruction so that it starts from flags_in; RCL and RCR rotate
// that CF into the operand. pushl and popfl need a 32-bit x86 host. The 32-bit mask is a case of
// its own because shifting 1u by 32 is undefined. For 8 bits, ROL by 1 of 0xA5A5A581 turns 0x81
// into 0x03 and returns 0xA5A5A503.
#define HOST_SHIFT(name, insn, constraint, type)                                            \
  HostOut name(uint32_t ebx, uint32_t count, uint32_t flags_in) {                           \
    type v = static_cast<type>(ebx);                                                        \
    uint32_t flags;                                                                         \
    asm("pushl %[in]\n\tpopfl\n\t" insn " %%cl, %[v]\n\tpushfl\n\tpopl %[out]"              \
        : [v] "+" constraint(v), [out] "=&r"(flags)                                         \
        : "c"(count), [in] "r"(flags_in)                                                    \
        : "cc");                                                                            \
    uint32_t mask = sizeof(type) == 4 ? 0xFFFFFFFF : (1u << (8 * sizeof(type))) - 1;        \
    return {(ebx & ~mask) | static_cast<uint32_t>(v), flags};                               \
  }

// The byte form needs the "q" constraint: in 32-bit code only EAX to EDX have a low byte register,
// while "r" could pick ESI.
#define HOST_SHIFT_SET(op)                      \
  HOST_SHIFT(host_##op##8, #op "b", "q", uint8_t) \
  HOST_SHIFT(host_##op##16, #op "w", "r", uint16_t) \
  HOST_SHIFT(host_##op##32, #op "l", "r", uint32_t)

HOST_SHIFT_SET(rol)
HOST_SHIFT_SET(ror)
HOST_SHIFT_SET(rcl)
HOST_SHIFT_SET(rcr)
HOST_SHIFT_SET(shl)
HOST_SHIFT_SET(shr)
HOST_SHIFT_SET(sar)

using HostShift = HostOut (*)(uint32_t, uint32_t, uint32_t);

// The order matters: the main test uses kind >= SHIFT_LEFT to tell shifts, which clear AF, from
// rotates, which keep it.
enum Kind { ROTATE, THROUGH_CARRY, SHIFT_LEFT, SHIFT_RIGHT, SHIFT_ARITHMETIC };

struct Op {
  const char* name;
  // Goes into bits 3 to 5 of the ModRM byte, where it selects the operation within the opcode
  // group.
  uint32_t reg;
  Kind kind;
  // Indexed by w, where the width is 8 << w.
  HostShift host[3];  // 8, 16, 32 bits
};

// Reg 6 is held to the host's SHL results, so it must behave exactly as reg 4 does.
const Op OPS[] = {
    {"ROL", 0, ROTATE, {host_rol8, host_rol16, host_rol32}},
    {"ROR", 1, ROTATE, {host_ror8, host_ror16, host_ror32}},
    {"RCL", 2, THROUGH_CARRY, {host_rcl8, host_rcl16, host_rcl32}},
    {"RCR", 3, THROUGH_CARRY, {host_rcr8, host_rcr16, host_rcr32}},
    {"SHL", 4, SHIFT_LEFT, {host_shl8, host_shl16, host_shl32}},
    {"SHR", 5, SHIFT_RIGHT, {host_shr8, host_shr16, host_shr32}},
    {"SAL (reg 6)", 6, SHIFT_LEFT, {host_shl8, host_shl16, host_shl32}},
    {"SAR", 7, SHIFT_ARITHMETIC, {host_sar8, host_sar16, host_sar32}},
};

// The flags the i386 defines for this operation and masked count.
uint32_t defined_flags(Kind kind, unsigned bits, uint32_t c) {
  if (c == 0) return ARITHMETIC;  // none changes
  // Rotates leave these four alone. They still belong in the mask: the host hands back their
  // incoming values, so the comparison proves that the interpreter keeps them.
  uint32_t unchanged = PF | AF | ZF | SF;
  // OF is compared with the host for a count of 1 only; the test's own rules cover larger counts.
  uint32_t of = c == 1 ? OF : 0;
  switch (kind) {
    case ROTATE:
    case THROUGH_CARRY: return unchanged | CF | of;
    case SHIFT_ARITHMETIC: return SF | ZF | PF | CF | of;
    // For SHL and SHR the host's CF is used only while the count is below the width. An 8-bit
    // shift by 7 compares CF, one by 8 or 9 does not.
    default: return SF | ZF | PF | (c < bits ? CF : 0) | of;
  }
}

class Shifts : public GuestMachine {
 public:
  void place(const Bytes& code) {
    poke(CODE, code);
    flat32(CODE);
  }
  // Leaves out the always-one bit, so tests can compare the value with plain flag constants.
  static uint32_t flags() { return cpu_get_eflags() & ARITHMETIC; }
};

TEST_F(Shifts, EveryCountMatchesTheHostAndTheRules) {
  for (const Op& op : OPS) {
    for (unsigned w = 0; w < 3; ++w) {
      unsigned bits = 8u << w;
      // Mod 3 with r/m 3 names the register. SAR, reg 7, gives 0xC3 | 0x38 = 0xFB.
      uint8_t modrm = static_cast<uint8_t>(0xC3 | (op.reg << 3));  // EBX (BL, BX)
      // D2 is the byte form and D3 the wide one. The code segment is 32-bit, so the 16-bit form
      // needs the 0x66 prefix.
      Bytes code = bits == 8 ? Bytes{0xD2, modrm} : bits == 16 ? Bytes{0x66, 0xD3, modrm} : Bytes{0xD3, modrm};
      place(code);
      uint32_t msb = bits - 1;
      for (uint32_t value : operands(bits)) {
        for (uint32_t count = 0; count < 32; ++count) {
          // Starting with all flags clear and then all set catches a flag that is wrongly kept as
          // well as one that is wrongly changed.
          for (uint32_t in : {0u, ARITHMETIC}) {
            // CL carries count bits above the five that count.
            uint32_t cl = count | (value & 0x20 ? 0xE0 : 0x20);
            // For narrow operands the bits above hold a pattern: value 0x81 gives 0xA5A5A581 at 8
            // bits and 0xA5A50081 at 16. Comparing all of EBX then shows a write that spills past
            // the operand.
            uint32_t ebx = (bits == 32 ? 0 : 0xA5A5A500 & ~mask_of(bits)) | value;
            HostOut host = op.host[w](ebx, cl, in | CPU_FLAG_ALWAYS_ONE);
            // The code is placed once for each operation and width, so every run has to go back to
            // its start.
            jump(CODE);
            cpu.gpr[CPU_REG_EBX] = ebx;
            // The bits above CL are filled so that a count taken from more than CL's low five bits
            // would show.
            cpu.gpr[CPU_REG_ECX] = 0x12345600 | cl;
            cpu_set_eflags(in | CPU_FLAG_ALWAYS_ONE);
            run_instructions(1);

            std::string where = std::string(op.name) + " " + std::to_string(bits) + " value " +
                                std::to_string(value) + " count " + std::to_string(count) + " flags " +
                                std::to_string(in);
            uint32_t defined = defined_flags(op.kind, bits, count);
            ASSERT_EQ(cpu.gpr[CPU_REG_EBX], host.ebx) << where;
            ASSERT_EQ(flags() & defined, host.flags & defined) << where;
            ASSERT_EQ(cpu.eip, CODE + code.size()) << where;
            // A count of zero keeps the incoming flags, which the full mask above has already
            // checked. The rules below derive OF from the result and would not hold for it.
            if (count == 0) continue;

            // The rules for what the i386 leaves undefined.
            uint32_t result = cpu.gpr[CPU_REG_EBX] & mask_of(bits);
            uint32_t cf = flags() & CF;
            uint32_t top = (result >> msb) & 1;
            // CF is bit 0 and can enter the XORs as it is; OF sits higher and must first be
            // brought down to 0 or 1.
            uint32_t of = (flags() & OF) ? 1 : 0;
            uint32_t value_top = (value >> msb) & 1;
            uint32_t of_rule = 0;
            // Starting from the observed CF makes the later check pass by itself wherever the host
            // comparison has already covered CF.
            uint32_t cf_rule = cf;  // CF is defined except for SHL and SHR by w or more
            switch (op.kind) {
              // Left rotates take OF from the top bit and CF, right rotates from the top two
              // result bits. ROR of 0x01 by 1 at 8 bits gives 0x80, whose top bits 1 and 0 set OF.
              case ROTATE: of_rule = op.reg == 0 ? top ^ cf : top ^ ((result >> (msb - 1)) & 1); break;
              case THROUGH_CARRY: of_rule = op.reg == 2 ? top ^ cf : top ^ ((result >> (msb - 1)) & 1); break;
              case SHIFT_LEFT:
                of_rule = top ^ cf;
                // At a count equal to the width, bit 0 is the last bit shifted out; beyond that
                // only zeros leave. For 0x01 at 8 bits, count 8 gives CF 1 and count 9 gives CF 0.
                if (count >= bits) cf_rule = count == bits ? value & 1 : 0;
                break;
              case SHIFT_RIGHT:
                // OF is the operand's original top bit whatever the count: 0x80 shifted right by 3
                // still sets it.
                of_rule = value_top;
                if (count >= bits) cf_rule = count == bits ? value_top : 0;
                break;
              // OF stays 0, since the sign never changes, and CF was compared with the host for
              // every count.
              case SHIFT_ARITHMETIC: break;
            }
            ASSERT_EQ(of, of_rule) << where;
            ASSERT_EQ(cf, cf_rule) << where;
            // Holds even when AF was set on entry.
            if (op.kind >= SHIFT_LEFT) {
              ASSERT_EQ(flags() & AF, 0u) << where;
            }
          }
        }
      }
    }
  }
}

// RCR rotates CF and the operand as one value, 9 bits wide for AL. With 0x01, CF 1 and count 2,
// the first step gives 0x80 with CF 1 and the second 0xC0 with CF 0. The top two bits are equal,
// so OF is 0.
TEST_F(Shifts, RcrByMoreThanOneSetsOfFromTheTopTwoBitsOfTheResult) {
  // C0 /3 on AL, C1 /3 on AX and EAX, by an immediate count; CF in.
  struct Case {
    Bytes code;
    uint32_t value;
    // Either 0 or 1, which is used directly as bit 0 of EFLAGS.
    uint32_t cf;
    uint32_t result;
    uint32_t cf_after;
    // The flag's mask rather than 0 or 1, so it can be joined with cf_after by OR.
    uint32_t of_after;
  };
  const Case cases[] = {
      {{0xC0, 0xD8, 7}, 0x20, 0, 0x80, 0, OF},  // the operand's MSB XOR CF would give 0
      {{0xC0, 0xD8, 7}, 0x81, 0, 0x05, 0, 0},   // ... and here 1
      {{0xC0, 0xD8, 7}, 0x7F, 1, 0xFE, CF, 0},
      {{0xC0, 0xD8, 2}, 0x01, 1, 0xC0, 0, 0},
      {{0xC0, 0xD8, 1}, 0x01, 1, 0x80, CF, OF},  // by 1: MSB(operand) XOR CF, the same bits
      {{0x66, 0xC1, 0xD8, 7}, 0x0020, 0, 0x8000, 0, OF},
      {{0x66, 0xC1, 0xD8, 5}, 0x1234, 1, 0x4891, CF, OF},
      {{0xC1, 0xD8, 7}, 0x00000010, 0, 0x40000000, 0, OF},
      {{0xC1, 0xD8, 7}, 0x80000000, 0, 0x01000000, 0, 0},
      {{0xC1, 0xD8, 13}, 0x12345678, 1, 0x678891A2, CF, OF},
  };
  for (const Case& c : cases) {
    place(c.code);
    cpu.gpr[CPU_REG_EAX] = c.value;
    cpu_set_eflags(c.cf | CPU_FLAG_ALWAYS_ONE);
    run_instructions(1);
    // The first code byte gives the operand width: C0 is the byte form, a 0x66 prefix the word
    // form, and otherwise it is a dword.
    uint32_t mask = c.code[0] == 0xC0 ? 0xFF : c.code[0] == 0x66 ? 0xFFFF : 0xFFFFFFFF;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & mask, c.result) << std::hex << c.value;
    EXPECT_EQ(flags() & (CF | OF), c.cf_after | c.of_after) << std::hex << c.value;
  }
}

TEST_F(Shifts, EncodingsOperandsAndLengths) {
  // DATA holds 0x81828384; EDI = DATA - 0x10; CL = 4; EAX = 0x11223344.
  struct Case {
    const char* name;
    Bytes code;
    // Counts prefix, ModRM, displacement and immediate: C1 with a disp32 and an imm8 is 1 + 1 + 4
    // + 1 = 7.
    uint32_t length;
    uint32_t eax_after;
    // Checked for register forms too, where DATA must stay as it was.
    uint32_t data_after;
  };
  // Memory is little-endian, so the byte at DATA is 0x84 and the word 0x8384. SHL of the byte by 4
  // leaves 0x40 and the dword reads 0x81828340. An immediate count follows the displacement.
  const Case cases[] = {
      {"C0 SHL byte [EDI+0x10], 4", {0xC0, 0x67, 0x10, 0x04}, 4, 0x11223344, 0x81828340},
      {"C0 ROL AH, 8", {0xC0, 0xC4, 0x08}, 3, 0x11223344, 0x81828384},
      {"C0 ROR AH, 3", {0xC0, 0xCC, 0x03}, 3, 0x11226644, 0x81828384},
      {"C1 SHR dword [disp32], 8", {0xC1, 0x2D, 0x00, 0x20, 0x00, 0x00, 0x08}, 7, 0x11223344, 0x00818283},
      {"66 C1 SAR word [EDI+0x10], 4", {0x66, 0xC1, 0x7F, 0x10, 0x04}, 5, 0x11223344, 0x8182F838},
      {"C1 ROL EAX, 8", {0xC1, 0xC0, 0x08}, 3, 0x22334411, 0x81828384},
      {"66 C1 SHL AX, 4", {0x66, 0xC1, 0xE0, 0x04}, 4, 0x11223440, 0x81828384},
      {"D0 SHR byte [EDI+0x10]", {0xD0, 0x6F, 0x10}, 3, 0x11223344, 0x81828342},
      {"D0 SHL AL", {0xD0, 0xE0}, 2, 0x11223388, 0x81828384},
      {"D1 SAR dword [EDI+0x10]", {0xD1, 0x7F, 0x10}, 3, 0x11223344, 0xC0C141C2},
      {"66 D1 ROR word [EDI+0x10]", {0x66, 0xD1, 0x4F, 0x10}, 4, 0x11223344, 0x818241C2},
      {"D1 SHR EAX", {0xD1, 0xE8}, 2, 0x089119A2, 0x81828384},
      {"D2 ROL byte [EDI+0x10], CL", {0xD2, 0x47, 0x10}, 3, 0x11223344, 0x81828348},
      {"D2 SHL AH, CL", {0xD2, 0xE4}, 2, 0x11223044, 0x81828384},
      {"D3 SHL dword [EDI+0x10], CL", {0xD3, 0x67, 0x10}, 3, 0x11223344, 0x18283840},
      {"66 D3 SHR word [EDI+0x10], CL", {0x66, 0xD3, 0x6F, 0x10}, 4, 0x11223344, 0x81820838},
      {"D3 ROR EAX, CL", {0xD3, 0xC8}, 2, 0x41122334, 0x81828384},
      {"66 D3 SAR AX, CL", {0x66, 0xD3, 0xF8}, 3, 0x11220334, 0x81828384},
  };
  for (const Case& c : cases) {
    place(c.code);
    poke32(DATA, 0x81828384);
    // Without the displacement [EDI+0x10] would miss DATA, so the rows also check that it is
    // added.
    cpu.gpr[CPU_REG_EDI] = DATA - 0x10;
    // Set for every row. Those with a different count, such as ROR AH by 3 or the shifts by 1,
    // would show a count wrongly taken from CL.
    cpu.gpr[CPU_REG_ECX] = 4;
    cpu.gpr[CPU_REG_EAX] = 0x11223344;
    run_instructions(1);
    EXPECT_TRUE(deliveries.empty()) << c.name;
    EXPECT_EQ(cpu.eip, CODE + c.length) << c.name;
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    EXPECT_EQ(peek32(DATA), c.data_after) << c.name;
  }
}

TEST_F(Shifts, MemoryOperandIsWrittenBackEvenForCountZero) {
  // SHL dword [EDI], CL with CL = 32 (masked to 0) on the device page: the
  // device sees the read and a write of the same value; no flag changes.
  const uint32_t address = guest::DEVICE_BASE + 0x40;
  place({0xD3, 0x27});
  // Must come before the device_write hook is set, or this setup write would be recorded as well.
  mem_write_dword(address, 0x12345678);
  cpu.gpr[CPU_REG_EDI] = address;
  cpu.gpr[CPU_REG_ECX] = 32;
  // ZF is set although the operand is not zero, so flags recomputed from the value would clear it
  // and fail the check below.
  cpu_set_eflags(CF | ZF | AF | CPU_FLAG_ALWAYS_ONE);
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  device_write = [&](uint32_t at, uint32_t value) { writes.push_back({at, value}); };
  run_instructions(1);
  // Stops the test here if nothing was written, since the next line reads the first entry.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::make_pair(address, 0x12345678u));
  EXPECT_EQ(flags(), CF | ZF | AF);
  EXPECT_EQ(cpu.eip, CODE + 2);
}

TEST_F(Shifts, FaultOnTheOperandChangesNothing) {
  // ROL dword [EDI], 1 on a page that is not present.
  place({0xD1, 0x07});
  paging_on();
  // The third argument makes the page not present. The test relies on poke32 and peek32 still
  // reaching its memory.
  map_page(DATA, DATA, false);
  cpu.gpr[CPU_REG_EDI] = DATA + 8;
  cpu_set_eflags(CF | CPU_FLAG_ALWAYS_ONE);
  poke32(DATA + 8, 0x80000000);
  run_instructions(1);
  ASSERT_EQ(deliveries.size(), 1u);
  // Vector 14 is the page fault. Error code 0 means a read of a page that is not present, so the
  // fault comes from the read half of the operation. The saved EIP is that of the ROL itself,
  // which can be restarted.
  EXPECT_EQ(deliveries[0], (Delivery{14, 0, true, CODE, DATA + 8}));
  EXPECT_EQ(peek32(DATA + 8), 0x80000000u);
  // A completed rotate of 0x80000000 would give 1 with CF and OF set, so CF alone shows that the
  // flags were not touched.
  EXPECT_EQ(flags(), CF);
}

}  // namespace
}  // namespace shift_test
