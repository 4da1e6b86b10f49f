// Both cores end an instruction with the same result and every flag, the
// flags the i386 leaves undefined included, whatever host runs them: the
// shifts, rotates, SHLD and SHRD at each width by the counts 0, 1, 2,
// width - 1, width, width + 1 and 31 (from CL, from an immediate and, for 1,
// from the count-1 form), and the other instructions that leave flags
// undefined. One program per group stores the result and the flags
// (PUSHFD) of each case in turn; it runs on the interpreter and on the
// recompiler, in its companion, translated, and one instruction a block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/recompiler/support/instruction_table.h"

namespace undefined_flags_test {

using namespace table;
using UndefinedFlags = Differential;

constexpr uint32_t RESULTS = 0x10000;
constexpr uint32_t RESULT_BYTES = 12;  // EAX, EDX, then the flags
constexpr uint32_t FLAGS_CLEAR = 0x002;
constexpr uint32_t FLAGS_SET = 0x8FF;  // the six flags and bits 3 and 5
constexpr uint32_t START_FLAGS[] = {FLAGS_CLEAR, FLAGS_SET};
// The one bits and the top bits differ between them, as the flags do.
constexpr uint32_t OPERANDS[] = {0x80000001, 0x4000C07E};
constexpr uint32_t SOURCE = 0xA5C3F00F;  // SHLD and SHRD shift it in

const std::pair<const char*, RecTestKnobs> WAYS[] = {
    {"companion", {.interpret_only = true}},
    {"translated", {.translate_first = true}},
    {"one instruction a block", {.translate_first = true, .one_instruction = true}},
};

// One instruction from EAX, EDX, ECX and the flags given.
struct Item {
  std::string name;
  std::vector<uint8_t> code;
  uint32_t eax, edx, ecx, flags;
};

void put32(std::vector<uint8_t>& code, uint32_t value) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// mov edi, RESULTS; then for each item: mov eax, edx, ecx; push flags;
// popfd; the instruction; pushfd; pop dword [edi + 8]; mov [edi], eax; mov
// [edi + 4], edx; add edi, 12. The HLT follows.
std::vector<uint8_t> program(const std::vector<Item>& items) {
  std::vector<uint8_t> code = {0xBF};
  put32(code, RESULTS);
  for (const Item& item : items) {
    code.push_back(0xB8);
    put32(code, item.eax);
    code.push_back(0xBA);
    put32(code, item.edx);
    code.push_back(0xB9);
    put32(code, item.ecx);
    code.push_back(0x68);
    put32(code, item.flags);
    code.push_back(0x9D);
    code.insert(code.end(), item.code.begin(), item.code.end());
    code.insert(code.end(), {0x9C, 0x8F, 0x47, 0x08, 0x89, 0x07, 0x89, 0x57, 0x04, 0x83, 0xC7, RESULT_BYTES});
  }
  return code;
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The items in flat 32-bit code on both cores, each way of the recompiler.
void run_items(Differential& m, const std::vector<Item>& items, const std::string& what) {
  std::vector<uint8_t> code = program(items);
  for (const auto& [way, core] : WAYS) {
    SCOPED_TRACE(what + ", " + way);
    start(m, Mode::FLAT32, code);
    m.compared = {{RESULTS, static_cast<uint32_t>(items.size()) * RESULT_BYTES}};
    m.knobs = core;
    m.run_both();
    const std::vector<uint8_t>& a = m.interpreter_end.memory[0];
    const std::vector<uint8_t>& b = m.recompiler_end.memory[0];
    for (size_t i = 0; i < items.size(); ++i) {
      size_t at = i * RESULT_BYTES;
      EXPECT_EQ(le32(a, at), le32(b, at)) << items[i].name << ": EAX";
      EXPECT_EQ(le32(a, at + 4), le32(b, at + 4)) << items[i].name << ": EDX";
      EXPECT_EQ(le32(a, at + 8), le32(b, at + 8)) << items[i].name << ": flags";
    }
  }
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// --- Shifts and rotates ---------------------------------------------------------

enum class From { IMMEDIATE, CL, ONE };
const char* const FROM_NAMES[] = {"an immediate", "CL", "the count-1 form"};

struct Operation {
  const char* name;
  uint8_t reg;  // the reg field of group 2, or the second opcode byte of SHLD and SHRD
  bool double_shift;
};

constexpr Operation OPERATIONS[] = {
    {"rol", 0, false}, {"ror", 1, false}, {"rcl", 2, false}, {"rcr", 3, false}, {"shl", 4, false},
    {"shr", 5, false}, {"sar", 7, false}, {"shld", 0xA4, true}, {"shrd", 0xAC, true},
};

// The instruction on EAX (AX, AL) by `count`, with EDX (DX) the source of
// SHLD and SHRD.
std::vector<uint8_t> shift_instruction(const Operation& op, unsigned bits, From from, uint32_t count) {
  constexpr uint8_t MODRM_EAX = 0xC0;
  constexpr uint8_t MODRM_EAX_EDX = 0xD0;
  std::vector<uint8_t> code;
  if (bits == 16) code.push_back(0x66);
  if (op.double_shift) {
    code.insert(code.end(), {0x0F, static_cast<uint8_t>(op.reg + (from == From::CL ? 1 : 0)), MODRM_EAX_EDX});
    if (from == From::IMMEDIATE) code.push_back(static_cast<uint8_t>(count));
    return code;
  }
  uint8_t wide = bits == 8 ? 0 : 1;
  uint8_t modrm = static_cast<uint8_t>(MODRM_EAX | op.reg << 3);
  switch (from) {
    case From::IMMEDIATE: code.insert(code.end(), {static_cast<uint8_t>(0xC0 + wide), modrm, static_cast<uint8_t>(count)}); break;
    case From::CL: code.insert(code.end(), {static_cast<uint8_t>(0xD2 + wide), modrm}); break;
    case From::ONE: code.insert(code.end(), {static_cast<uint8_t>(0xD0 + wide), modrm}); break;
  }
  return code;
}

TEST_F(UndefinedFlags, ShiftsAndRotatesEndAlikeByEveryCountAtEveryWidth) {
  for (const Operation& op : OPERATIONS) {
    for (unsigned bits : {8u, 16u, 32u}) {
      if (op.double_shift && bits == 8) continue;
      for (From from : {From::IMMEDIATE, From::CL, From::ONE}) {
        if (op.double_shift && from == From::ONE) continue;
        std::vector<uint32_t> counts = {1};
        if (from != From::ONE) counts = {0, 1, 2, bits - 1, bits, bits + 1, 31};
        std::vector<Item> items;
        for (uint32_t count : counts) {
          for (uint32_t operand : OPERANDS) {
            for (uint32_t flags : START_FLAGS) {
              items.push_back({std::string(op.name) + std::to_string(bits) + " by " + std::to_string(count) +
                                   ", operand " + hex(operand) + ", flags " + hex(flags),
                               shift_instruction(op, bits, from, count), operand, SOURCE, count, flags});
            }
          }
        }
        run_items(*this, items, std::string(op.name) + std::to_string(bits) + " by " +
                                    FROM_NAMES[static_cast<int>(from)]);
      }
    }
  }
}

// --- The others -------------------------------------------------------------------

struct Instruction {
  const char* name;
  std::vector<uint8_t> code;
};

// The instructions on EAX and EDX (AL and DL, AX and DX), ECX the divisor.
const Instruction OTHERS[] = {
    {"and eax,edx", {0x21, 0xD0}},      {"or al,dl", {0x08, 0xD0}},        {"xor ax,dx", {0x66, 0x31, 0xD0}},
    {"test eax,edx", {0x85, 0xD0}},     {"and eax,0x0f", {0x83, 0xE0, 0x0F}}, {"mul edx", {0xF7, 0xE2}},
    {"imul edx", {0xF7, 0xEA}},         {"mul dl", {0xF6, 0xE2}},          {"imul dx", {0x66, 0xF7, 0xEA}},
    {"imul eax,edx", {0x0F, 0xAF, 0xC2}}, {"imul eax,edx,3", {0x6B, 0xC2, 0x03}},
    {"imul ax,dx,0x1234", {0x66, 0x69, 0xC2, 0x34, 0x12}}, {"div ecx", {0xF7, 0xF1}},
    {"idiv ecx", {0xF7, 0xF9}},         {"bt eax,edx", {0x0F, 0xA3, 0xD0}}, {"bts eax,edx", {0x0F, 0xAB, 0xD0}},
    {"btr ax,dx", {0x66, 0x0F, 0xB3, 0xD0}}, {"btc eax,5", {0x0F, 0xBA, 0xF8, 0x05}},
    {"bsf eax,edx", {0x0F, 0xBC, 0xC2}}, {"bsr ax,dx", {0x66, 0x0F, 0xBD, 0xC2}},
    {"daa", {0x27}},                    {"das", {0x2F}},                   {"aaa", {0x37}},
    {"aas", {0x3F}},                    {"aam", {0xD4, 0x0A}},             {"aad", {0xD5, 0x0A}},
};

// EAX and EDX: AL over the decimal adjustments' cases, EDX 0 for the bit
// scans' empty source, the products small, large and negative.
constexpr std::pair<uint32_t, uint32_t> REGISTERS[] = {
    {0x00000000, 0x00000000}, {0x12340009, 0x00000005}, {0x1234000A, 0xFFFF0010}, {0x0000007F, 0x80000000},
    {0x80000099, 0x0000000F}, {0x4000C09A, 0x7FFFFFFF}, {0x000000F9, 0x00000003}, {0xFFFFFFFA, 0xFFFFFFFF},
};
constexpr uint32_t DIVISOR = 7;

TEST_F(UndefinedFlags, TheOtherInstructionsThatLeaveFlagsUndefinedEndAlike) {
  for (const Instruction& instruction : OTHERS) {
    std::vector<Item> items;
    for (auto [eax, edx] : REGISTERS) {
      for (uint32_t flags : START_FLAGS) {
        // Quotients that fit: the dividend's high half 0, or EAX's sign.
        uint32_t high = edx;
        if (instruction.code[0] == 0xF7 && instruction.code[1] == 0xF1) high = 0;
        if (instruction.code[0] == 0xF7 && instruction.code[1] == 0xF9) high = eax >> 31 ? 0xFFFFFFFF : 0;
        items.push_back({std::string(instruction.name) + " from " + hex(eax) + ", " + hex(high) + ", flags " +
                             hex(flags),
                         instruction.code, eax, high, DIVISOR, flags});
      }
    }
    run_items(*this, items, instruction.name);
  }
}

}  // namespace undefined_flags_test
