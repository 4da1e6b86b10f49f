/*
 * Drives a clock chip through its data and control ports and checks the answers against a pinned
 * host time. The fixture maps the chip's port handlers onto the bus, sets the local time and
 * places the slice past the chip's busy period, so that reads return digits. The tests share one
 * path: a register number is latched, an operation is selected, then the data port is read or
 * written. The last tests compare the 24-byte saved record and check what the ports return after a
 * record is loaded.
 */
#include "machine/rtc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "machine/state.h"
#include "platform/host.h"
#include "support/temp_state_file.h"

namespace rtc_test {
namespace {

constexpr uint32_t DATA = 0x70, CONTROL = 0x80;
constexpr uint32_t READY = 0x80;

// Saturday 19 July 2003, 15:42:37.
constexpr HostLocalTime AFTERNOON = {2003, 7, 19, 6, 15, 42, 37};

class RtcTest : public testing::Test {
 protected:
  void SetUp() override {
    io_map_init(nullptr, nullptr);
    io_map_apply_lists(RTC_PORT_READS, RTC_PORT_WRITES);
    rtc_init();
    set_time(AFTERNOON);
    // Reads return 0 while the slice is below 1000 cycles, so a count of 5000 keeps the ready bit
    // set in tests that leave it alone.
    cpu_slice_cycles = 5000;
  }
  void TearDown() override { host_set_local_time(nullptr); }

  // Hands on a pointer to the member rather than to the argument, because callers pass
  // temporaries. TearDown passes null before the fixture, and time_ with it, is destroyed.
  void set_time(const HostLocalTime& t) {
    time_ = t;
    host_set_local_time(&time_);
  }

  // Latches a register, then selects the given operation. The operation is
  // dropped first: in write mode the register number would be written.
  static void select(uint32_t reg, uint32_t operation = 0x84) {
    io_out(CONTROL, 1, 0x00);
    io_out(DATA, 1, reg);
    // Takes the register number from the data latch, so the number has to be written first. Data
    // written afterwards does not change the latched register.
    io_out(CONTROL, 1, 0x81);
    io_out(CONTROL, 1, operation);
  }
  static uint32_t read(uint32_t reg) {
    select(reg);
    return io_in(DATA, 1);
  }
  static void write(uint32_t reg, uint32_t value) {
    select(reg, 0x82);
    io_out(DATA, 1, value);
  }

  // The leading :: reaches the shared helper; without it the lookup would stop at this member,
  // which takes no arguments.
  static std::vector<uint8_t> saved_record() { return ::saved_record(rtc_save_state, RTC_STATE_SIZE); }

  static int load(const std::vector<uint8_t>& data, uint8_t version) {
    TempStateFile file;
    return file.load_chunk("RTC", data, version, rtc_load_state);
  }

  HostLocalTime time_{};
};

TEST_F(RtcTest, DigitsOfTheHostClock) {
  // Ones come before tens: 37 seconds read as 7 and 3, hour 15 as 5 and 1. The weekday takes the
  // single register 6, and the year gives only its last two digits.
  const uint32_t digits[] = {7, 3, 2, 4, 5, 1, 6, 9, 1, 7, 0, 3, 0, 0};
  for (uint32_t reg = 0; reg < 14; ++reg) EXPECT_EQ(read(reg), READY | digits[reg]) << reg;

  set_time({1999, 12, 31, 5, 9, 5, 8});
  const uint32_t more[] = {8, 0, 5, 0, 9, 0, 5, 1, 3, 2, 1, 9, 9};
  for (uint32_t reg = 0; reg < 13; ++reg) EXPECT_EQ(read(reg), READY | more[reg]) << reg;
}

TEST_F(RtcTest, TwelveHourForm) {
  struct Case {
    int hour;
    uint32_t reg4, reg5;
  };
  // Register 4 holds the ones of the hour modulo 12; register 5 adds the flag 4 to the tens from
  // noon on. Hour 23 becomes 11, so the registers give 1 and 1 | 4 = 5.
  const Case cases[] = {
      {15, 3, 0x4},  // afternoon flag, tens 0
      {23, 1, 0x5},
      {12, 0, 0x4},
      {9, 9, 0x0},
      {0, 0, 0x0},
      {11, 1, 0x1},
  };
  write(5, 0x08);
  for (const Case& c : cases) {
    HostLocalTime t = AFTERNOON;
    t.hour = c.hour;
    set_time(t);
    EXPECT_EQ(read(4), READY | c.reg4) << c.hour;
    EXPECT_EQ(read(5), READY | c.reg5) << c.hour;
  }
  // Back to the 24-hour form.
  write(5, 0x00);
  EXPECT_EQ(read(4), READY | 1u);
  EXPECT_EQ(read(5), READY | 1u);
}

TEST_F(RtcTest, BusyDuringTheFirstCyclesOfASlice) {
  // Register 12 is the tens of the year, 0 in 2003, so the value read is the ready bit alone.
  select(12);
  struct Case {
    uint32_t cycles;
    uint32_t value;
  };
  for (Case c : {Case{0, 0x00}, Case{999, 0x00}, Case{1000, 0x80}, Case{16000, 0x80}}) {
    cpu_slice_cycles = c.cycles;
    EXPECT_EQ(io_in(DATA, 1), c.value) << c.cycles;
  }
}

TEST_F(RtcTest, OnlyASelectedReadGivesADigit) {
  struct Case {
    uint32_t control;
    uint32_t value;
  };
  const Case cases[] = {
      {0x84, READY | 7},  // read
      {0x04, READY},      // not selected
      {0x80, READY},      // no operation
      {0x82, READY},      // write
      {0x86, READY},      // write outranks read
      {0x85, READY},      // the address latch outranks both
  };
  for (const Case& c : cases) {
    select(0);
    io_out(CONTROL, 1, c.control);
    EXPECT_EQ(io_in(DATA, 1), c.value) << std::hex << c.control;
  }
}

TEST_F(RtcTest, WritesKeepOnlyTheModeBits) {
  write(0, 0x05);  // seconds: dropped
  EXPECT_EQ(read(0), READY | 7u);
  write(8, 0x0F);
  EXPECT_EQ(read(8), READY | 0x0Du);  // day tens 1 with flags 0x0C
  write(8, 0x04);
  EXPECT_EQ(read(8), READY | 0x05u);
  // Without the write operation the data only lands in the data latch.
  select(5, 0x84);
  io_out(DATA, 1, 0x08);
  EXPECT_EQ(read(5), READY | 1u);
  // In write mode the data port writes whatever register is latched.
  write(8, 0x00);
  io_out(DATA, 1, 0x0C);
  EXPECT_EQ(read(8), READY | 0x0Du);
}

TEST_F(RtcTest, Registers14And15ShareAToggle) {
  // The starting value is left open, since neither register nor reset defines it. Each read of 14
  // or 15 flips the bit, so only the alternation is checked.
  uint32_t first = read(15);
  EXPECT_EQ(first & ~1u, READY);
  EXPECT_EQ(read(15), READY | (first ^ 1));
  EXPECT_EQ(read(14), first);
  rtc_reset();  // the toggle is not part of the record
  EXPECT_EQ(read(15), READY | (first ^ 1));
}

TEST_F(RtcTest, ChunkLayoutAndRoundTrip) {
  write(5, 0x08);
  write(8, 0x04);
  io_out(CONTROL, 1, 0x00);
  io_out(DATA, 1, 0x0B);
  io_out(CONTROL, 1, 0x81);
  // Lands in the data latch only, giving the record a latch value, 6, that differs from the
  // register number, 0x0B.
  io_out(DATA, 1, 0x06);
  io_out(CONTROL, 1, 0x84);
  std::vector<uint8_t> before = saved_record();
  // Six little-endian 32-bit words. The third is the latched register, the fourth the data latch,
  // the fifth the flags of register 8 and the sixth the 12-hour bit of register 5.
  const std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 0x0B, 0, 0, 0,
                                         6, 0, 0, 0, 4, 0, 0, 0, 8,    0, 0, 0};
  EXPECT_EQ(before, expected);

  rtc_reset();
  EXPECT_EQ(saved_record(), std::vector<uint8_t>(RTC_STATE_SIZE, 0));
  ASSERT_EQ(load(before, 0), STATE_OK);
  EXPECT_EQ(saved_record(), before);
  // Register 11 reads again, with the loaded day flags and 12-hour form.
  EXPECT_EQ(io_in(DATA, 1), READY | 3u);
  EXPECT_EQ(read(5), READY | 4u);
  EXPECT_EQ(read(8), READY | 5u);
}

TEST_F(RtcTest, CraftedChunkIsCutToTheChipsBits) {
  // Each word has bits set beyond its field. The third, 0xFFFFFF25, must come back as 5 and the
  // fifth, all ones, as 0x0C, so that a loaded register number stays within 0 to 15.
  const std::vector<uint8_t> crafted = {0x55, 0xFF, 0xFF, 0xFF, 0xF1, 0xFF, 0xFF, 0xFF, 0x25, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(load(crafted, 0), STATE_OK);
  const std::vector<uint8_t> masked = {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 15, 0, 0, 0, 0x0C, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(saved_record(), masked);
  EXPECT_EQ(io_in(DATA, 1), READY | 4u);  // register 5, 12-hour form, afternoon
}

}  // namespace
}  // namespace rtc_test
