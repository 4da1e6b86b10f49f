// The disk plug-in's 8237: its ports and its transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/whw/disk/disk_fixture.h"

namespace dma8237_test {
namespace {

using Dma = DiskTest;

// A port step: a write (read = false), or a read that must give value.
struct Step {
  bool read;
  uint16_t port;
  uint8_t value;
};

struct PortCase {
  const char* name;
  std::vector<Step> steps;
};

constexpr bool R = true;
constexpr bool W = false;

// A 16-bit register passes through its 8-bit port in two accesses; one flip-flop, toggled by reads
// and writes alike, picks the half. In the first case 34h and 12h make 1234h, and the third read
// is back at 34h. In the second, the byte after 78h would be 56h, but the write to 19h brings 78h
// again.
const PortCase PORT_CASES[] = {
    {"address low then high", {{W, 0x09, 0x34}, {W, 0x09, 0x12}, {R, 0x09, 0x34}, {R, 0x09, 0x12}, {R, 0x09, 0x34}}},
    {"19h restarts with the low byte", {{W, 0x01, 0x78}, {W, 0x01, 0x56}, {R, 0x01, 0x78}, {W, 0x19, 0}, {R, 0x01, 0x78}}},
    {"one flip-flop for all registers", {{W, 0x0D, 0xAA}, {W, 0x0F, 0xBB}, {W, 0x19, 0}, {R, 0x0D, 0xAA}, {R, 0x0F, 0xBB}}},
    {"count of channel 3", {{W, 0x0F, 0xFF}, {W, 0x0F, 0x01}, {R, 0x0F, 0xFF}, {R, 0x0F, 0x01}}},
    {"banks read as 0", {{W, 0x27, 1}, {W, 0x21, 2}, {W, 0x23, 3}, {W, 0x25, 4}, {R, 0x27, 0}, {R, 0x23, 0}}},
    {"status and 1Bh read 0", {{W, 0x11, 0xFF}, {R, 0x11, 0}, {W, 0x1B, 0xFF}, {R, 0x1B, 0}}},
    {"439h after reset, then written", {{R, 0x439, 0x80}, {W, 0x439, 0x04}, {R, 0x439, 0x04}}},
};

TEST_F(Dma, PortSequences) {
  for (const PortCase& c : PORT_CASES) {
    SCOPED_TRACE(c.name);
    // A case may end halfway through a register, as the second does after a low byte, so the
    // flip-flop is cleared before each one.
    kvr_host_out(0x19, 0);
    for (const Step& s : c.steps) {
      if (s.read)
        EXPECT_EQ(kvr_host_in(s.port), s.value) << "port " << s.port;
      else
        kvr_host_out(s.port, s.value);
    }
  }
}

TEST_F(Dma, MasksSingleAndAll) {
  // Bits 0 and 1 choose the channel and bit 2 is its new mask: 06h masks channel 2, 02h unmasks
  // it.
  kvr_host_out(0x15, 0x04 | 2);
  EXPECT_EQ(dma().channels[2].masked, 1u);
  kvr_host_out(0x15, 0x02);
  EXPECT_EQ(dma().channels[2].masked, 0u);
  // Here each channel has its own bit: 09h is 1001b, so channels 0 and 3 become masked while 1 and
  // 2 do not.
  kvr_host_out(0x1F, 0x09);
  EXPECT_EQ((std::vector<uint32_t>{dma().channels[0].masked, dma().channels[1].masked, dma().channels[2].masked,
                                   dma().channels[3].masked}),
            (std::vector<uint32_t>{1, 0, 0, 1}));
  // Reset unmasks all and keeps the registers.
  program_dma(3, 0x12345, 99);
  i8237_reset(dma());
  EXPECT_EQ(dma().channels[0].masked + dma().channels[3].masked, 0u);
  EXPECT_EQ(dma().channels[3].address, 0x2345);
  EXPECT_EQ(dma().channels[3].count, 99);
}

TEST_F(Dma, TransferWrapsTheAddressIntoTheNextBank) {
  // The count is the number of bytes less one, so 1 asks for two. The first lands at 1FFFFh; then
  // the address wraps from FFFFh to 0 and the bank goes from 1 to 2.
  program_dma(2, 0x1FFFF, 1);
  const uint8_t bytes[] = {0xA1, 0xB2};
  EXPECT_TRUE(i8237_to_memory(dma(), 2, bytes, 2));
  EXPECT_EQ(kvr_host_peek(0x1FFFF), 0xA1);
  EXPECT_EQ(kvr_host_peek(0x20000), 0xB2);
  EXPECT_EQ(dma().channels[2].bank, 2);
}

TEST_F(Dma, CountOfOneSectorAndOfTwo) {
  std::vector<uint8_t> sector(512, 0x5A);
  program_dma(2, 0x10000, 511);
  EXPECT_TRUE(i8237_to_memory(dma(), 2, sector.data(), 512));
  // 1023 asks for two sectors, so the first one stops short of terminal count and the result is
  // false.
  program_dma(2, 0x10000, 1023);
  EXPECT_FALSE(i8237_to_memory(dma(), 2, sector.data(), 512));
  EXPECT_EQ(dma().channels[2].count, 512);
  // The second sector ends at terminal count; a third moves nothing.
  EXPECT_TRUE(i8237_to_memory(dma(), 2, sector.data(), 512));
  // Two sectors from 10000h end at 10400h, where a third would land; the 11h bytes there must
  // survive it.
  fill_memory(0x10400, 4, 0x11);
  EXPECT_TRUE(i8237_to_memory(dma(), 2, sector.data(), 512));
  EXPECT_EQ(memory(0x10400, 4), std::vector<uint8_t>(4, 0x11));
  EXPECT_EQ(dma().channels[2].address, 0x0400);
}

TEST_F(Dma, FromMemoryStopsAtTerminalCountAndLeavesTheRest) {
  for (uint32_t i = 0; i < 4; ++i) kvr_host_poke(0x3000 + i, static_cast<uint8_t>(0x10 + i));
  program_dma(3, 0x3000, 1);
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(i8237_from_memory(dma(), 3, buffer, 4));
  EXPECT_EQ((std::vector<uint8_t>(buffer, buffer + 4)), (std::vector<uint8_t>{0x10, 0x11, 0xEE, 0xEE}));
}

TEST_F(Dma, MaskedChannelMovesNothingAndReportsTerminalCount) {
  program_dma(2, 0x4000, 511);
  kvr_host_out(0x15, 0x04 | 2);
  std::vector<uint8_t> sector(512, 0x77);
  // True comes back with nothing moved, so a caller cannot take it as proof that data arrived.
  EXPECT_TRUE(i8237_to_memory(dma(), 2, sector.data(), 512));
  EXPECT_EQ(kvr_host_peek(0x4000), 0);
  EXPECT_EQ(dma().channels[2].address, 0x4000);
}

}  // namespace
}  // namespace dma8237_test
