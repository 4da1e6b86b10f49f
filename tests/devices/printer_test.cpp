/*
 * Drives the printer through guest port reads and writes and checks its busy flag, byte buffer,
 * log and saved state. A byte arrives either by a write to the data port or in a block that a
 * control write with bit 0 set takes from guest memory through DMA channel 2. Both ways append to
 * the same prn_state buffer and add one line of hex to the print log. The channel has to be
 * programmed before the control write, because the block has moved by the time that write returns.
 */
#include "devices/printer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/state.h"
#include "support/device_bus.h"
#include "support/headless_log.h"
#include "support/temp_state_file.h"

namespace printer_test {
namespace {

constexpr uint32_t DATA = 0x800, CONTROL = 0x802, PORT_804 = 0x804;

class PrinterTest : public DeviceBusTest {
 protected:
  void SetUp() override {
    DeviceBusTest::SetUp();
    prn_init();
  }

  // Channel 2 as the guest programs it for a block of count + 1 bytes.
  static void program_channel2(uint32_t address, uint32_t count) {
    dma_state.cur_addr[2] = address;
    dma_state.cur_count[2] = count;
  }
};

// Reading the data port leaves busy (bit 2, so 1 becomes 5) as it is; the control read is what
// clears it.
TEST_F(PrinterTest, BusyFromAByteUntilTheControlRead) {
  EXPECT_EQ(io_in(DATA, 1), 1u);
  io_out(DATA, 1, 0x41);
  EXPECT_EQ(io_in(DATA, 1), 5u);
  EXPECT_EQ(io_in(DATA, 1), 5u);
  EXPECT_EQ(io_in(CONTROL, 1), 8u);
  EXPECT_EQ(io_in(DATA, 1), 1u);
  io_out(PORT_804, 1, 0x41);  // ignored
  EXPECT_EQ(prn_state.length, 1);
  EXPECT_EQ(prn_state.buffer[0], 0x41);
}

TEST_F(PrinterTest, DmaBlockTakesCountPlusOneBytes) {
  HeadlessLog log;
  for (uint32_t i = 0; i < 0x200; ++i) ram(0x1000)[i] = static_cast<uint8_t>(i);
  struct Case {
    uint32_t control;
    uint32_t count;
    int32_t appended;
  };
  const Case cases[] = {
      {0x01, 0xFF, 256},
      {0x03, 0x00, 1},
      {0x02, 0x10, 0},  // bit 0 clear: no block
  };
  int32_t before = 0;
  for (const Case& c : cases) {
    // Cleared for each case, so the one without a block cannot pass or fail on the channel 2 bit
    // left by the block before it.
    dma_state.status = 0;
    program_channel2(0x1000, c.count);
    io_out(CONTROL, 1, c.control);
    EXPECT_EQ(prn_state.length - before, c.appended) << c.count;
    if (c.appended) {
      EXPECT_EQ(dma_state.cur_addr[2], 0x1000u + c.appended);
      // The count runs one step past zero: 0xFF goes down to 0 and then wraps to 0xFFFF after 256
      // bytes.
      EXPECT_EQ(dma_state.cur_count[2], 0xFFFFu);
      EXPECT_EQ(dma_state.status, 0x04u);
      EXPECT_EQ(std::memcmp(prn_state.buffer + before, ram(0x1000), c.appended), 0);
    } else {
      EXPECT_EQ(dma_state.status, 0u);
    }
    before = prn_state.length;
  }
  io_out(DATA, 1, 0x0D);
  log.stop();
  std::vector<std::string> printed = log.lines("print");
  ASSERT_EQ(printed.size(), 3u);
  // Two digits a byte with a space between bytes and none at the end: 256 * 3 - 1 = 767
  // characters.
  EXPECT_EQ(printed[0].size(), 256u * 3 - 1);
  EXPECT_EQ(printed[0].substr(0, 12), "00 01 02 03 ");
  EXPECT_EQ(printed[0].substr(printed[0].size() - 5), "FE FF");
  EXPECT_EQ(printed[1], "00");
  EXPECT_EQ(printed[2], "0D");
}

// The buffer stops at its size; later bytes still reach the log.
TEST_F(PrinterTest, BytesBeyondTheBufferReachOnlyTheLog) {
  HeadlessLog log;
  std::memset(ram(0), 0x55, 0x10000);
  // Three blocks of 0x10000 bytes fill the buffer to exactly 0x30000, so the next byte is the
  // first without room.
  for (int block = 0; block < 3; ++block) {
    program_channel2(0, 0xFFFF);
    io_out(CONTROL, 1, 1);
  }
  EXPECT_EQ(prn_state.length, 0x30000);
  ram(0)[0] = 0x66;
  program_channel2(0, 0);
  io_out(CONTROL, 1, 1);
  io_out(DATA, 1, 0x77);
  EXPECT_EQ(prn_state.length, 0x30000);
  EXPECT_EQ(prn_state.buffer[0x2FFFF], 0x55);
  log.stop();
  std::vector<std::string> printed = log.lines("print");
  ASSERT_EQ(printed.size(), 5u);
  EXPECT_EQ(printed[3], "66");
  EXPECT_EQ(printed[4], "77");
}

TEST_F(PrinterTest, StateRoundTripAndClampedLength) {
  for (uint8_t b : {0x10, 0x20, 0x30}) io_out(DATA, 1, b);
  TempStateFile file;
  ASSERT_EQ(file.save(prn_save_state), STATE_OK);
  std::vector<uint8_t> saved = file.bytes();
  // "PRINTER" (8 bytes) then "PRINTERb" (the whole buffer).
  ASSERT_EQ(saved.size(), 16u + 8 + 16 + 0x30000);
  // The first chunk's data follows its 16-byte header: the length at offset 16, then busy at 20.
  EXPECT_EQ(le_get32(saved.data() + 16), 3u);
  EXPECT_EQ(saved[20], 1);

  prn_reset();
  ASSERT_EQ(file.load(prn_load_state), STATE_OK);
  EXPECT_EQ(prn_state.length, 3);
  EXPECT_EQ(prn_state.busy, 1);
  EXPECT_EQ(prn_state.buffer[2], 0x30);

  // A crafted length is held within the buffer, and the next byte fits.
  struct Case {
    uint32_t length;
    int32_t loaded;
  };
  // As a signed value 0x80000000 is negative and loads as 0; the other two exceed the buffer and
  // load as its full size.
  const Case cases[] = {{0x80000000u, 0}, {0x7FFFFFFFu, 0x30000}, {0x30001u, 0x30000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> chunk(8, 0);
    le_put32(chunk.data(), c.length);
    ASSERT_TRUE(file.open_for_writing());
    ASSERT_EQ(state_write_chunk("PRINTER", chunk.data(), 8, 0), STATE_OK);
    std::vector<uint8_t> buffer(0x30000, 0xAB);
    ASSERT_EQ(state_write_chunk("PRINTERb", buffer.data(), 0x30000, 0), STATE_OK);
    ASSERT_EQ(file.load(prn_load_state), STATE_OK);
    EXPECT_EQ(prn_state.length, c.loaded) << std::hex << c.length;
    io_out(DATA, 1, 0x01);
    EXPECT_LE(prn_state.length, 0x30000);
  }
  ASSERT_EQ(file.save(prn_save_state), STATE_OK);
}

}  // namespace
}  // namespace printer_test
