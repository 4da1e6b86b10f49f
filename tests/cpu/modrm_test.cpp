// The address decoders: offset, instruction length and segment for the 16-
// and 32-bit forms.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/modrm.h"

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

}  // namespace
