#include "machine/io_bus.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/state.h"
#include "machine/system_ports.h"
#include "support/temp_state_file.h"

namespace io_bus_test {
namespace {

struct Call {
  char kind;  // 'r' or 'w'
  uint32_t port;
  uint32_t value;
  uint32_t size;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls;

template <int Id>
uint32_t record_read(uint32_t port, uint32_t size) {
  calls.push_back({'r', port, 0, size});
  return 0x1000 * Id + port;
}

template <int Id>
void record_write(uint32_t port, uint32_t value, uint32_t size) {
  calls.push_back({'w', port, value, size});
}

// The handlers the tables hold for a port.
struct PortHandlers {
  uint32_t port;
  PortReadHandler read;
  PortWriteHandler write;
};

void expect_handlers(std::initializer_list<PortHandlers> cases) {
  for (const PortHandlers& c : cases) {
    EXPECT_EQ(io_get_read_table()[c.port], c.read) << std::hex << c.port;
    EXPECT_EQ(io_get_write_table()[c.port], c.write) << std::hex << c.port;
  }
}

class IoBusTest : public testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < cmos.size(); ++i) cmos[i] = static_cast<uint8_t>(i * 7 + 3);
    io_map_init(latches.data(), cmos.data());
    io_reset_us_counter();
    pic_reset();
    io_cycles_per_us = 16;
    cpu_slice_cycles = 0;
    calls.clear();
  }

  // One slice of the given length, ended the way the CPU run loops end it.
  void run_slice(uint32_t cycles) {
    cpu_slice_cycles = cycles;
    io_update_us_counter();
    cpu_slice_cycles = 0;
  }

  uint32_t counter() { return io_in(0x26, 2); }

  std::vector<uint8_t> latches = std::vector<uint8_t>(0x10000);
  std::vector<uint8_t> cmos = std::vector<uint8_t>(0x2000);
};

TEST_F(IoBusTest, UnmappedPortsReadAllOnesAndDropWrites) {
  for (uint32_t port : {0x0001u, 0x0051u, 0x1000u, 0x2FFFu, 0xF000u, 0xFFFFu, 0x12345u}) {
    for (uint32_t size : {1u, 2u, 4u}) {
      io_out(port, size, 0);
      EXPECT_EQ(io_in(port, size), 0xFFFFFFFFu) << std::hex << port << " size " << size;
    }
  }
  std::vector<uint8_t> before = cmos;
  io_out(0x0001, 1, 0x55);
  EXPECT_EQ(cmos, before);
  EXPECT_EQ(io_get_read_table()[0x0001], io_read_unmapped);
  EXPECT_EQ(io_get_write_table()[0x0001], io_write_unmapped);
}

TEST_F(IoBusTest, PortNumbersAreSixteenBits) {
  io_set_read_handler(0x0050, record_read<1>);
  io_set_write_handler(0x0050, record_write<1>);
  EXPECT_EQ(io_in(0x30050, 1), 0x1050u);
  io_out(0x10050, 2, 0xBEEF);
  const std::vector<Call> expected = {{'r', 0x50, 0, 1}, {'w', 0x50, 0xBEEF, 2}};
  EXPECT_EQ(calls, expected);
}

TEST_F(IoBusTest, DefaultWindowsCoverTheirRanges) {
  expect_handlers({
      {0x2FFF, io_read_unmapped, io_write_unmapped},
      {0x3000, io_read_cmos, io_write_cmos},
      {0x3FFF, io_read_cmos, io_write_cmos},
      {0x4000, io_read_windrv_window, io_write_windrv_window},
      {0xEFFF, io_read_windrv_window, io_write_windrv_window},
      {0xF000, io_read_unmapped, io_write_unmapped},
  });
  // The host-folder drive is disabled: its window reads all ones.
  EXPECT_EQ(io_in(0x7000, 1), 0xFFFFFFFFu);
}

TEST_F(IoBusTest, BackupRamWindowShowsEvenPorts) {
  struct Case {
    uint32_t port;
    uint32_t value;
  };
  const Case cases[] = {
      {0x3000, cmos[0]}, {0x3002, cmos[1]}, {0x3FFE, cmos[2047]}, {0x3001, 0x4D}, {0x3FFF, 0x4D},
  };
  for (const Case& c : cases) EXPECT_EQ(io_in(c.port, 1), c.value) << std::hex << c.port;

  std::vector<uint8_t> expected = cmos;
  io_out(0x3004, 1, 0x1AB);  // only the low byte is stored
  io_out(0x3005, 1, 0x11);   // odd ports take nothing
  expected[2] = 0xAB;
  EXPECT_EQ(cmos, expected);
  EXPECT_EQ(io_in(0x3004, 1), 0xABu);
}

TEST_F(IoBusTest, StaticListsInstallTheirHandlers) {
  expect_handlers({
      {0x00, pic_read_master_status, pic_write_master_command},
      {0x02, pic_read_master_mask, pic_write_master_data},
      {0x10, pic_read_slave_status, pic_write_slave_command},
      {0x12, pic_read_slave_mask, pic_write_slave_data},
      {0x26, io_read_us_counter_low, io_write_unmapped},
      {0x27, io_read_us_counter_high, io_write_unmapped},
      {0x6C, io_read_port_006c, io_write_port_006c},
  });
}

TEST_F(IoBusTest, LaterListEntriesWinAndTheMarkerEndsTheList) {
  const PortMapReadEntry reads[] = {
      {0x50, record_read<1>},
      {0x50, record_read<2>},
      {0x3000, record_read<1>},  // a list row beats the default window
      {PORT_MAP_END, nullptr},
      {0x51, record_read<1>},
  };
  const PortMapWriteEntry writes[] = {
      {0x50, record_write<1>},
      {0x50, record_write<2>},
      {PORT_MAP_END, nullptr},
      {0x51, record_write<1>},
  };
  io_map_apply_lists(reads, writes);
  EXPECT_EQ(io_get_read_table()[0x50], record_read<2>);
  EXPECT_EQ(io_get_write_table()[0x50], record_write<2>);
  EXPECT_EQ(io_get_read_table()[0x3000], record_read<1>);
  EXPECT_EQ(io_get_read_table()[0x51], io_read_unmapped);
  EXPECT_EQ(io_get_write_table()[0x51], io_write_unmapped);
}

TEST_F(IoBusTest, RunTimeRegistrationReplacesAndNullRestoresTheDefault) {
  io_set_read_handler(0x10068, record_read<3>);
  io_set_write_handler(0x68, record_write<3>);
  EXPECT_EQ(io_in(0x68, 1), 0x3068u);
  io_out(0x68, 1, 0x36);
  EXPECT_EQ(calls.size(), 2u);

  // Null gives the unmapped default, not the static list's handler.
  io_set_read_handler(0x26, nullptr);
  io_set_write_handler(0x6C, nullptr);
  io_set_read_handler(0x68, nullptr);
  EXPECT_EQ(io_in(0x26, 2), 0xFFFFFFFFu);
  EXPECT_EQ(io_in(0x68, 1), 0xFFFFFFFFu);
  EXPECT_EQ(io_get_write_table()[0x6C], io_write_unmapped);
}

TEST_F(IoBusTest, WideAccessesReachOnlyTheirOwnPort) {
  for (uint32_t port = 0x40; port < 0x44; ++port) {
    io_set_read_handler(port, record_read<0>);
    io_set_write_handler(port, record_write<0>);
  }
  EXPECT_EQ(io_in(0x40, 4), 0x40u);
  io_out(0x40, 4, 0x12345678);
  io_in(0x42, 2);
  const std::vector<Call> expected = {{'r', 0x40, 0, 4}, {'w', 0x40, 0x12345678, 4}, {'r', 0x42, 0, 2}};
  EXPECT_EQ(calls, expected);
}

TEST_F(IoBusTest, SharedFixedAnswers) {
  EXPECT_EQ(io_read_zero(0xA9, 1), 0u);
  EXPECT_EQ(io_read_ff(0xAC, 1), 0xFFu);
  EXPECT_EQ(io_read_0x80(0x491, 1), 0x80u);
  EXPECT_EQ(io_in(0x6C, 1), 0x7Fu);
}

TEST_F(IoBusTest, SliceEndCountsWholeMicroseconds) {
  struct Case {
    uint32_t cycles;
    uint32_t advance;
  };
  // Cycles short of a microsecond count towards the following slice.
  const Case cases[] = {{16000, 1000}, {15, 0}, {31, 2}, {0, 0}, {32, 2}, {2, 1}};
  uint32_t expected = 0;
  for (const Case& c : cases) {
    run_slice(c.cycles);
    expected += c.advance;
    EXPECT_EQ(counter(), expected) << c.cycles;
  }
}

TEST_F(IoBusTest, CounterPortsShowLowBits) {
  run_slice(0x12345 * 16);
  EXPECT_EQ(io_in(0x26, 2), 0x2345u);
  EXPECT_EQ(io_in(0x27, 1), 0x23u);
  EXPECT_EQ(io_in(0x26, 1) & 0xFF, 0x45u);
}

TEST_F(IoBusTest, MidSliceReadsCarryTheRemainder) {
  cpu_slice_cycles = 40;
  EXPECT_EQ(counter(), 2u);  // 8 cycles towards the next count
  cpu_slice_cycles = 50;
  EXPECT_EQ(counter(), 3u);
  cpu_slice_cycles = 56;
  EXPECT_EQ(counter(), 3u);
  run_slice(60);  // 12 cycles short of the fourth microsecond
  EXPECT_EQ(counter(), 3u);
  run_slice(4);
  EXPECT_EQ(counter(), 4u);
}

// A guest loop that polls the counter every 6 instructions (24 cycles, one
// and a half microseconds) until it has seen 1,000,000 counts, in slices of
// one millisecond ended as the CPU run loops end them.
TEST_F(IoBusTest, PolledCounterKeepsTime) {
  constexpr uint32_t SLICE = 16000, POLL_EVERY = 24, COUNTS = 1000000;
  uint64_t emulated_cycles = 0;
  uint32_t seen = 0;
  uint16_t last = static_cast<uint16_t>(counter());
  while (seen < COUNTS) {
    for (cpu_slice_cycles = 0; cpu_slice_cycles < SLICE && seen < COUNTS;) {
      cpu_slice_cycles += POLL_EVERY;
      uint16_t now = static_cast<uint16_t>(counter());
      seen += static_cast<uint16_t>(now - last);
      last = now;
    }
    emulated_cycles += cpu_slice_cycles;
    io_update_us_counter();
  }
  double seconds = static_cast<double>(emulated_cycles) / (16 * 1000000.0);
  EXPECT_NEAR(seconds, 1.0, 0.001);
}

TEST_F(IoBusTest, WaitPortStepsCounterAndCostsAMicrosecond) {
  cpu_slice_cycles = 0;
  io_out(0x6C, 1, 0);
  io_out(0x6C, 1, 0);
  EXPECT_EQ(cpu_slice_cycles, 32u);
  // Each wait steps the counter at once and again through its cycles.
  EXPECT_EQ(counter(), 4u);
}

TEST_F(IoBusTest, NoRateNoCount) {
  io_cycles_per_us = 0;
  cpu_slice_cycles = 1000;
  EXPECT_EQ(counter(), 0u);
  run_slice(1000);
  EXPECT_EQ(counter(), 0u);
  // Time without a rate is not counted later either.
  io_cycles_per_us = 16;
  run_slice(16);
  EXPECT_EQ(counter(), 1u);
}

// A loaded run's counter goes on from the value the saved run's stood at,
// counted from the running slice's cycles as they stand when it loads; the
// checking pass and a state without the chunk (as earlier builds wrote
// them) leave the counter running on.
TEST_F(IoBusTest, TheCounterGoesOnFromAState) {
  run_slice(16 * 70000 + 8);
  TempStateFile file;
  ASSERT_EQ(file.save(io_save_us_counter), STATE_OK);
  EXPECT_EQ(le32(file.read_record("USCOUNT", IO_US_COUNTER_STATE_SIZE), 0), 70000u);

  // Another run, its counter elsewhere, half-way through a slice.
  io_reset_us_counter();
  run_slice(16 * 5000);
  cpu_slice_cycles = 1000;
  ASSERT_EQ(file.load(io_load_us_counter), STATE_OK);
  EXPECT_EQ(counter(), 70000u & 0xFFFF);
  cpu_slice_cycles = 1000 + 16 * 3;
  EXPECT_EQ(counter(), 70003u & 0xFFFF);
  run_slice(1000 + 16 * 10);
  EXPECT_EQ(counter(), 70010u & 0xFFFF);
  EXPECT_EQ(io_in(0x27, 1), (70010u >> 8) & 0xFF);

  state_set_checking(true);
  EXPECT_EQ(file.load(io_load_us_counter), STATE_OK);
  state_set_checking(false);
  EXPECT_EQ(counter(), 70010u & 0xFFFF);
  ASSERT_EQ(file.write_chunk("IOPORT", std::vector<uint8_t>(16)), STATE_OK);
  ASSERT_EQ(file.load(io_load_us_counter), STATE_OK);
  EXPECT_EQ(counter(), 70010u & 0xFFFF);
}

TEST_F(IoBusTest, IoInitBuildsTablesAndRestartsTheCounter) {
  run_slice(16 * 5);
  ASSERT_EQ(counter(), 5u);
  std::vector<uint8_t> other_latches(0x10000);
  std::vector<uint8_t> other_cmos(0x2000, 0x5A);
  io_set_read_handler(0x3000, nullptr);
  io_init(other_latches.data(), other_cmos.data());
  EXPECT_EQ(io_latches, other_latches.data());
  EXPECT_EQ(io_in(0x3000, 1), 0x5Au);
  EXPECT_EQ(counter(), 0u);
}

}  // namespace
}  // namespace io_bus_test
