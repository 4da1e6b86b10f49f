// The whole opcode space, translated: every one-byte and two-byte opcode
// in every form its ModRM byte selects (a register and a memory operand
// for each reg field), with and without an operand-size prefix, in real
// mode and in ring-0 protected mode, runs translated one instruction a
// block to the end the companion interpreter reaches (under an emulator,
// one form in a few of each opcode: below). Opcodes without an emitter are
// the deliberate companion calls of one list, each with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/emitters.h"
#include "tests/recompiler/support/instruction_table.h"

namespace opcode_space_test {
namespace {

using Bytes = std::vector<uint8_t>;
using table::Mode;

constexpr uint8_t HLT = 0xF4;
constexpr uint8_t ESCAPE = 0x0F;
// A register operand (rm 1: CL, CX, ECX, and rm 4: AH, SP, ESP, which
// translated code holds in a host register) and a memory one ([BX+disp8]
// or [EDI+disp8]) for each reg field.
constexpr uint8_t REGISTER_FORM = 0xC1;
constexpr uint8_t STACK_REGISTER_FORM = 0xC4;
constexpr uint8_t MEMORY_FORM = 0x47;
constexpr uint8_t DISPLACEMENT = 0x10;
// Immediates, displacements and far pointers read as 5, 0x5005 or 0x00005005:
// every transfer they make lands on HLT, every count stays small.
constexpr uint8_t FILLER[] = {0x05, 0x50, 0x00, 0x00, 0x05, 0x50, 0x00, 0x00, 0x05, 0x50};
// The areas filled with HLT: the rest of the code page and the targets.
constexpr uint32_t LANDING_LOW = 0x5000;
constexpr uint32_t LANDING_LOW_END = 0x8000;
constexpr uint32_t LANDING_HIGH = 0x20000;
constexpr uint32_t LANDING_HIGH_END = 0x100000;
constexpr uint32_t CODE_PAGE_END = 0x2000;
// The data and stack windows hold the dword 0x00005005 over and over.
constexpr uint32_t PATTERN = 0x00005005;
constexpr uint32_t DATA_START = 0x8000;
constexpr uint32_t DATA_END = 0x9000;
constexpr uint32_t STACK = 0xFFF0;
constexpr uint32_t STACK_START = 0xF000;
constexpr uint32_t STACK_END = 0x10000;
constexpr uint32_t COMPARED = 0x20000;

bool is_prefix(uint8_t byte) { return CpuPrefixTable[byte].kind != CPU_NOT_PREFIX; }

// Whether the opcode (after 0F when two_byte) has a ModRM byte: its length
// depends on the byte after it.
bool takes_modrm(uint8_t opcode, bool two_byte, uint32_t size_bits) {
  uint8_t reg[16] = {};
  uint8_t mem[16] = {};
  uint32_t at = 0;
  if (two_byte) reg[at] = mem[at] = ESCAPE, ++at;
  reg[at] = mem[at] = opcode;
  reg[at + 1] = 0xC0;
  mem[at + 1] = 0x80;
  return cpu_instruction_length(reg, size_bits) != cpu_instruction_length(mem, size_bits);
}

// The encodings of one opcode: the bytes from its first prefix through
// its last immediate.
std::vector<Bytes> encodings(uint8_t opcode, bool two_byte, bool op_prefix, Mode mode) {
  uint32_t size_bits = mode == Mode::REAL16 ? 0 : CPU_MODE_SIZE_BITS;
  if (op_prefix) size_bits ^= CPU_MODE_OPSIZE32;
  Bytes head;
  if (op_prefix) head.push_back(0x66);
  if (two_byte) head.push_back(ESCAPE);
  head.push_back(opcode);
  std::vector<Bytes> forms;
  std::vector<int> modrms;
  if (takes_modrm(opcode, two_byte, size_bits)) {
    for (int reg = 0; reg < 8; ++reg) {
      modrms.push_back(REGISTER_FORM | reg << 3);
      modrms.push_back(STACK_REGISTER_FORM | reg << 3);
      modrms.push_back(MEMORY_FORM | reg << 3);
    }
  } else {
    modrms.push_back(-1);
  }
  for (int modrm : modrms) {
    Bytes bytes = head;
    if (modrm >= 0) {
      bytes.push_back(static_cast<uint8_t>(modrm));
      if (modrm == (MEMORY_FORM | (modrm & 0x38))) bytes.push_back(DISPLACEMENT);
    }
    size_t fixed = bytes.size();
    bytes.insert(bytes.end(), std::begin(FILLER), std::end(FILLER));
    uint32_t length = cpu_instruction_length(bytes.data() + (op_prefix ? 1 : 0), size_bits) + (op_prefix ? 1 : 0);
    bytes.resize(std::max<size_t>(length, fixed));
    forms.push_back(bytes);
  }
  return forms;
}

std::string hex(const Bytes& bytes) {
  std::string s;
  const char* digits = "0123456789ABCDEF";
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// RYT_OPCODE_FORMS_EVERY=N runs one in N of the ModRM forms of each opcode,
// a lighter load where the tests run under an emulator: every opcode still
// runs, and since the form a run starts at moves with the opcode, every form
// runs across the space.
uint32_t forms_every_from_environment() {
  const char* text = std::getenv("RYT_OPCODE_FORMS_EVERY");
  uint32_t every = text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 1;
  return every ? every : 1;
}

class OpcodeSpace : public Differential, public testing::WithParamInterface<Mode> {
 public:
  void SetUp() override {
    Differential::SetUp();
    hashed = {{ram(0), COMPARED}};
    forms_every = forms_every_from_environment();
  }

  // The start of one encoding: the mode's tables, landing areas of HLT,
  // the data and stack patterns, and registers that point into them.
  void start(const Bytes& code) {
    table::start(*this, GetParam(), {});
    std::memset(ram(table::CODE), HLT, CODE_PAGE_END - table::CODE);
    std::memset(ram(LANDING_LOW), HLT, LANDING_LOW_END - LANDING_LOW);
    std::memset(ram(LANDING_HIGH), HLT, LANDING_HIGH_END - LANDING_HIGH);
    for (uint32_t at = DATA_START; at < DATA_END; at += 4) poke32(at, PATTERN);
    for (uint32_t at = STACK_START; at < STACK_END; at += 4) poke32(at, PATTERN);
    poke(table::CODE, code);
    const uint32_t regs[8] = {0x12345005, 0x00005005, 0x60, DATA_START, STACK, DATA_START + 0x100, DATA_START + 0x10,
                              DATA_START + 0x20};
    std::memcpy(rec_state.regs, regs, sizeof regs);
    rec_state.flag_image = REC_HOST_FLAG_BITS | 0x0C5;
  }

  void check(uint8_t opcode, bool two_byte) {
    uint32_t index = opcode;
    for (bool op_prefix : {false, true}) {
      std::vector<Bytes> forms = encodings(opcode, two_byte, op_prefix, GetParam());
      for (const Bytes& code : forms) {
        if (forms.size() > 1 && index++ % forms_every != 0) continue;
        SCOPED_TRACE(hex(code));
        start(code);
        run_interpreted();
        run_translated({.translate_first = true, .one_instruction = true}, hex(code));
      }
    }
  }

  uint32_t forms_every = 1;
};

TEST_P(OpcodeSpace, EveryOneByteOpcodeRunsTranslatedAsInTheCompanion) {
  for (uint32_t op = 0; op < 256; ++op) {
    if (is_prefix(static_cast<uint8_t>(op)) || op == ESCAPE) continue;
    check(static_cast<uint8_t>(op), false);
  }
}

TEST_P(OpcodeSpace, EveryTwoByteOpcodeRunsTranslatedAsInTheCompanion) {
  for (uint32_t op = 0; op < 256; ++op) check(static_cast<uint8_t>(op), true);
}

INSTANTIATE_TEST_SUITE_P(Modes, OpcodeSpace, testing::Values(Mode::REAL16, Mode::PROT0),
                         [](const auto& info) { return std::string(info.param == Mode::REAL16 ? "Real16" : "Prot0"); });

// Every opcode and every group member has an emitter: its own, the
// invalid-opcode emitter, or the companion call of a row that says why;
// no opcode has two rows.
TEST(OpcodeTable, EveryOpcodeHasOneRowOrRaisesInvalidOpcode) {
  const RecEmitterTables& t = rec_emitter_tables();
  for (uint32_t op = 0; op < 256; ++op) {
    auto byte = static_cast<uint8_t>(op);
    if (!is_prefix(byte) && byte != ESCAPE) {
      EXPECT_NE(t.emitters[rec_one_byte(byte)], nullptr) << std::hex << op;
    }
    EXPECT_NE(t.emitters[rec_two_byte(byte)], nullptr) << "0F " << std::hex << op;
  }
  for (uint32_t index = rec_member(REC_GROUP1, 0); index < REC_OPCODE_INDICES; ++index)
    EXPECT_NE(t.emitters[index], nullptr) << "member " << index - rec_member(REC_GROUP1, 0);
  std::vector<int> rows(REC_OPCODE_INDICES);
  for (std::span<const RecOpcodeRow> family : rec_opcode_rows()) {
    for (const RecOpcodeRow& row : family) {
      for (uint32_t index = row.first; index <= row.last; ++index) EXPECT_EQ(++rows[index], 1) << std::hex << index;
      bool companion = row.emitter == rec_emit_companion;
      EXPECT_EQ(companion, row.traits.companion != nullptr) << std::hex << row.first;
      if (companion) {
        EXPECT_NE(std::string(row.traits.companion), "") << std::hex << row.first;
      }
    }
  }
}

}  // namespace
}  // namespace opcode_space_test
