// The address decoders: offset, instruction length and segment for the 16-
// and 32-bit forms.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/modrm.h"
#include "tests/cpu/support/guest_machine.h"

namespace modrm_test {
namespace {

struct Case {
  bool addr32;
  std::vector<uint8_t> modrm_on;  // the ModRM byte and what follows it
  uint32_t offset;
  int32_t length;  // counted from the opcode byte
  uint32_t segment;
};

const Case CASES[] = {
    // 16-bit: BX = 0xFFFF, SI = 2, DI = 0x800, BP = 0x600.
    {false, {0x00}, 0x0001, 2, CPU_SEG_DS},              // [BX+SI] wraps
    {false, {0x01}, 0x07FF, 2, CPU_SEG_DS},              // [BX+DI]
    {false, {0x02}, 0x0602, 2, CPU_SEG_SS},              // [BP+SI]
    {false, {0x03}, 0x0E00, 2, CPU_SEG_SS},              // [BP+DI]
    {false, {0x04}, 0x0002, 2, CPU_SEG_DS},              // [SI]
    {false, {0x05}, 0x0800, 2, CPU_SEG_DS},              // [DI]
    {false, {0x06, 0x34, 0x12}, 0x1234, 4, CPU_SEG_DS},  // [d16]
    {false, {0x07}, 0xFFFF, 2, CPU_SEG_DS},              // [BX]
    {false, {0x40, 0x05}, 0x0006, 3, CPU_SEG_DS},        // [BX+SI+5]
    {false, {0x46, 0x80}, 0x0580, 3, CPU_SEG_SS},        // [BP-128]
    {false, {0x86, 0x34, 0x12}, 0x1834, 4, CPU_SEG_SS},  // [BP+0x1234]
    {false, {0x87, 0x01, 0x00}, 0x0000, 4, CPU_SEG_DS},  // [BX+1] wraps
    {false, {0xBA, 0x00, 0x01}, 0x0702, 4, CPU_SEG_SS},  // [BP+SI+0x100], reg 7
    // 32-bit: EAX 0x100, ECX 0x200, EBX 0x1FFFF, ESP 0x500, EBP 0x600.
    {true, {0x00}, 0x100, 2, CPU_SEG_DS},                                   // [EAX]
    {true, {0x05, 0x78, 0x56, 0x34, 0x12}, 0x12345678, 6, CPU_SEG_DS},      // [d32]
    {true, {0x45, 0xF8}, 0x5F8, 3, CPU_SEG_SS},                             // [EBP-8]
    {true, {0x85, 0x00, 0x01, 0x00, 0x00}, 0x700, 6, CPU_SEG_SS},           // [EBP+0x100]
    {true, {0x04, 0x24}, 0x500, 3, CPU_SEG_SS},                             // [ESP]
    {true, {0x04, 0x88}, 0x900, 3, CPU_SEG_DS},                             // [EAX+ECX*4]
    {true, {0x04, 0xE0}, 0x100, 3, CPU_SEG_DS},                             // index 4: none, any scale
    {true, {0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, 0x12345678, 7, CPU_SEG_DS},  // no base, d32
    {true, {0x04, 0x8D, 0x00, 0x10, 0x00, 0x00}, 0x1800, 7, CPU_SEG_DS},    // [ECX*4+d32]
    {true, {0x44, 0x24, 0x08}, 0x508, 4, CPU_SEG_SS},                       // [ESP+8]
    {true, {0x44, 0x85, 0x10}, 0xA10, 4, CPU_SEG_SS},                       // [EBP+EAX*4+0x10]
    {true, {0x44, 0x0C, 0xFF}, 0x6FF, 4, CPU_SEG_SS},                       // [ESP+ECX-1]
    {true, {0x84, 0x8B, 0x00, 0x01, 0x00, 0x00}, 0x208FF, 7, CPU_SEG_DS},   // [EBX+ECX*4+0x100]
    {true, {0x84, 0x03, 0x00, 0x00, 0x00, 0x80}, 0x800200FF, 7, CPU_SEG_DS},  // [EBX+EAX+d32]
};

class Modrm : public testing::Test {
 public:
  void SetUp() override {
    const uint32_t regs[8] = {0x100, 0x200, 0x300, 0x1FFFF, 0x500, 0x600, 0x2, 0x800};
    for (int i = 0; i < 8; ++i) cpu.gpr[i] = regs[i];
  }

  uint32_t decode(const Case& c, bool override) {
    cpu_mode = (c.addr32 ? CPU_MODE_ADDR32 : 0) | (override ? CPU_MODE_SEG_OVERRIDE : 0);
    cpu.seg_index = override ? CPU_SEG_FS : CPU_SEG_DS;
    cpu.instr_length = -99;
    std::vector<uint8_t> code = {0x8B};
    code.insert(code.end(), c.modrm_on.begin(), c.modrm_on.end());
    code.resize(16, 0xCC);
    return CpuModrmEaTable[code[1]](code.data());
  }
};

TEST_F(Modrm, DecodersGiveOffsetLengthAndDefaultSegment) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << (c.addr32 ? "32-bit " : "16-bit ") << std::hex
                                    << static_cast<int>(c.modrm_on[0]));
    EXPECT_EQ(decode(c, false), c.offset);
    EXPECT_EQ(cpu.instr_length, c.length);
    EXPECT_EQ(cpu.seg_index, c.segment);
  }
}

TEST_F(Modrm, SegmentPrefixSurvivesEveryForm) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << (c.addr32 ? "32-bit " : "16-bit ") << std::hex
                                    << static_cast<int>(c.modrm_on[0]));
    EXPECT_EQ(decode(c, true), c.offset);
    EXPECT_EQ(cpu.seg_index, CPU_SEG_FS);
  }
}

TEST(ModrmTables, SelectorsNameRegistersAndScales) {
  EXPECT_EQ(CpuByteRegRmTable[0xC4], 1);  // rm 4: AH, the second byte of EAX
  EXPECT_EQ(CpuByteRegRmTable[0xC3], 12);  // BL
  EXPECT_EQ(CpuByteRegRegTable[0x38], 13);  // reg 7: BH
  EXPECT_EQ(CpuRegFieldSlotTable[0x28], 5);
  EXPECT_EQ(CpuSibScaleTable[0xE0], 0);  // index 4
  EXPECT_EQ(CpuSibScaleTable[0xC8], 8);
  EXPECT_EQ(CpuSibSegmentTable[0x45], CPU_SEG_SS);
  EXPECT_EQ(CpuSibSegmentTable[0x43], CPU_SEG_DS);
}

// Every opcode form with a memory operand reaches it through the segment
// its address form names: SS for a BP, EBP or ESP base, DS otherwise, the
// prefix's segment when one is given. DS, SS and ES lie at different bases
// and the bus log shows which one the operand access went to.
class MemoryOperandSegment : public GuestMachine {};

TEST_F(MemoryOperandSegment, EveryFormUsesTheSegmentItsAddressNames) {
  constexpr uint32_t CODE = 0x1000;
  constexpr uint32_t BASE[6] = {0x280000, 0, 0x200000, 0x100000, 0, 0};  // ES CS SS DS
  constexpr uint32_t SEGMENTS[] = {CPU_SEG_ES, CPU_SEG_SS, CPU_SEG_DS};
  // EBX 0x1000, EBP 0x2000, ESI 0x400, EDI 0x200, ESP 0x6000; EAX, EDX 0
  // (bit offsets), ECX 1 (counts).
  constexpr uint32_t REGS[8] = {0, 1, 0, 0x1000, 0x6000, 0x2000, 0x400, 0x200};
  struct Address {
    const char* name;
    std::vector<uint8_t> prefixes;
    uint8_t modrm;  // reg field 0
    std::vector<uint8_t> rest;  // SIB and displacement
    uint32_t offset;
    uint32_t segment;
  };
  const Address addresses[] = {
      {"[EBX+20]", {}, 0x43, {0x20}, 0x1020, CPU_SEG_DS},
      {"[EBP+20]", {}, 0x45, {0x20}, 0x2020, CPU_SEG_SS},
      {"[ESP+20]", {}, 0x44, {0x24, 0x20}, 0x6020, CPU_SEG_SS},
      {"[ESI+EBP]", {}, 0x04, {0x2E}, 0x2400, CPU_SEG_DS},
      {"[EBP+ESI+20]", {}, 0x44, {0x35, 0x20}, 0x2420, CPU_SEG_SS},
      {"DS:[EBP+20]", {0x3E}, 0x45, {0x20}, 0x2020, CPU_SEG_DS},
      {"ES:[EBX+20]", {0x26}, 0x43, {0x20}, 0x1020, CPU_SEG_ES},
      {"[BP+SI+20]", {0x67}, 0x42, {0x20}, 0x2420, CPU_SEG_SS},
      {"[BP+20]", {0x67}, 0x46, {0x20}, 0x2020, CPU_SEG_SS},
      {"[BX+DI+20]", {0x67}, 0x41, {0x20}, 0x1220, CPU_SEG_DS},
      {"ES:[BP+20]", {0x26, 0x67}, 0x46, {0x20}, 0x2020, CPU_SEG_ES},
  };
  struct Form {
    std::vector<uint8_t> opcode;
    std::vector<uint8_t> regs;  // the reg fields to try
  };
  std::vector<Form> forms;
  const std::vector<uint8_t> reg0 = {0};
  const std::vector<uint8_t> all = {0, 1, 2, 3, 4, 5, 6, 7};
  for (uint8_t alu = 0; alu < 0x40; alu += 8) {
    for (uint8_t op = 0; op < 4; ++op) forms.push_back({{static_cast<uint8_t>(alu + op)}, reg0});
  }
  for (uint8_t op : {0x62, 0x63, 0x69, 0x6B, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8F, 0xC4,
                     0xC5, 0xC6, 0xC7}) {
    forms.push_back({{op}, reg0});
  }
  for (uint8_t op : {0x80, 0x81, 0x82, 0x83, 0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}) forms.push_back({{op}, all});
  forms.push_back({{0x8C}, {0, 1, 2, 3, 4, 5}});
  forms.push_back({{0x8E}, {0, 2, 3, 4, 5}});
  forms.push_back({{0xF6}, {0, 2, 3, 4, 5, 6, 7}});
  forms.push_back({{0xF7}, {0, 2, 3, 4, 5, 6, 7}});
  forms.push_back({{0xFE}, {0, 1}});
  forms.push_back({{0xFF}, {0, 1, 2, 3, 4, 5, 6}});
  forms.push_back({{0x0F, 0x00}, {0, 1, 2, 3, 4, 5}});
  forms.push_back({{0x0F, 0x01}, {0, 1, 2, 3, 4, 6}});
  forms.push_back({{0x0F, 0xBA}, {4, 5, 6, 7}});
  for (uint8_t op = 0x90; op <= 0x9F; ++op) forms.push_back({{0x0F, op}, reg0});
  for (uint8_t op : {0x02, 0x03, 0xA3, 0xA4, 0xA5, 0xAB, 0xAC, 0xAD, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
                     0xB6, 0xB7, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1}) {
    forms.push_back({{0x0F, op}, reg0});
  }

  cpu_select_486_opcodes(true);
  for (const Form& form : forms) {
    for (uint8_t reg : form.regs) {
      for (const Address& a : addresses) {
        std::vector<uint8_t> code = a.prefixes;
        code.insert(code.end(), form.opcode.begin(), form.opcode.end());
        code.push_back(static_cast<uint8_t>(a.modrm | (reg << 3)));
        code.insert(code.end(), a.rest.begin(), a.rest.end());
        code.insert(code.end(), {0x01, 0x00, 0x00, 0x00});
        SCOPED_TRACE(testing::Message() << std::hex << "opcode " << static_cast<int>(form.opcode.back()) << " /"
                                        << static_cast<int>(reg) << " " << a.name);
        poke(CODE, code);
        for (uint32_t s : SEGMENTS) std::fill(ram(BASE[s]), ram(BASE[s] + 0x8000), 0x01);
        flat32(CODE);
        for (uint32_t s : SEGMENTS) cpu.seg_base[s] = BASE[s];
        for (uint32_t r = 0; r < 8; ++r) cpu.gpr[r] = REGS[r];
        cpu.cpl = 0;
        deliveries.clear();
        bus_log.clear();
        log_bus = true;
        run_instructions(1);
        log_bus = false;
        // The operand's bytes lie at offset .. offset + 7 of one segment.
        uint32_t hits[6] = {};
        for (const BusAccess& access : bus_log) {
          for (uint32_t s : SEGMENTS) {
            if (access.address - BASE[s] - a.offset < 8) ++hits[s];
          }
        }
        for (uint32_t s : SEGMENTS) {
          if (s == a.segment) EXPECT_GT(hits[s], 0u) << "segment " << s;
          else EXPECT_EQ(hits[s], 0u) << "segment " << s;
        }
      }
    }
  }
  cpu_select_486_opcodes(false);
}

}  // namespace
}  // namespace modrm_test
