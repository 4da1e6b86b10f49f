#include "machine/pit.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "support/temp_state_file.h"

namespace pit_test {
namespace {

constexpr int32_t CYCLES_PER_SECOND = 16000000;
// Must stay a thousandth of CYCLES_PER_SECOND, since expected times are built from both.
constexpr int32_t CYCLES_PER_MS = 16000;

constexpr uint32_t COUNTER0 = 0x40, COUNTER1 = 0x42, COUNTER2 = 0x44, CONTROL = 0x46;
constexpr uint32_t COUNTER3 = 0x50, COUNTER4 = 0x52, CONTROL2 = 0x56;
constexpr uint32_t IRQ_CONTROL = 0x60;
// INTERVAL_HIGH is the upper byte of the word at INTERVAL_LOW, so a two-byte access at 0x6A covers
// both.
constexpr uint32_t INTERVAL_STATUS = 0x68, INTERVAL_LOW = 0x6A, INTERVAL_HIGH = 0x6B;

class PitTest : public testing::Test {
 protected:
  // Model 3 has the interval timer, so plain PitTest cases can use it without booting again.
  void SetUp() override { boot(3); }

  // Rebuilds the whole machine, so a test can call it again per case to drop leftover reloads and
  // armed slots. It does not rewind now: a second boot belongs before the first run_until of a
  // test, or the two clocks disagree.
  void boot(int32_t model) {
    settings.TownsMachineID = model;
    io_map_init(nullptr, nullptr);
    io_map_apply_lists(PIT_PORT_READS, PIT_PORT_WRITES);
    sched_init();
    sched_cycles_per_second = CYCLES_PER_SECOND;
    sched_cycles_per_ms = CYCLES_PER_MS;
    pic_reset();
    pit_set_output_rate(44100);
    pit_init();
  }

  // Slices of a fake core (4-cycle instructions, at least one) until the
  // given cycle count; the cycle counts at which line 0 was found raised.
  std::vector<int64_t> run_until(int64_t end) {
    // Records the end of the slice in which the request appeared, not the due time itself. The two
    // agree in these tests because the expected times are multiples of the 4-cycle instruction. An
    // expiry exactly at end is included, as the loop stops only after that slice.
    std::vector<int64_t> raised;
    while (now < end) {
      sched_run_target();
      cpu_slice_cycles = 0;
      do {
        cpu_slice_cycles += 4;
      } while (cpu_slice_cycles < cpu_slice_budget);
      // Copied before sched_advance so that now does not depend on what that call does with the
      // slice counter.
      uint32_t elapsed = cpu_slice_cycles;
      sched_advance();
      now += elapsed;
      if (pic_read_master_status(0, 1) & 1) {
        raised.push_back(now);
        pic_lower_irq(0);
      }
    }
    return raised;
  }

  // Tells whether an expiry is pending, not whether the timer has been programmed: a spent
  // one-shot reads as not armed.
  static bool armed(int slot) { return sched_slot(slot).callback != nullptr; }

  // Writes the reload of a counter of the first chip in access mode 3.
  static void load_counter(uint32_t counter, uint32_t reload) {
    // The counter number goes in bits 6 and 7, and 0x36 selects low byte then high byte: counter 1
    // gives 0x76. The control write also restarts the pair, so the low byte must follow first.
    io_out(CONTROL, 1, (counter << 6) | 0x36);
    io_out(COUNTER0 + 2 * counter, 1, reload & 0xFF);
    io_out(COUNTER0 + 2 * counter, 1, reload >> 8);
  }

  // The :: is needed because this member hides the support helper of the same name.
  static std::vector<uint8_t> saved_record() { return ::saved_record(pit_save_state, PIT_STATE_SIZE); }

  int64_t now = 0;
  using Times = std::vector<int64_t>;
};

constexpr int64_t ms(int64_t n) { return n * CYCLES_PER_MS; }

TEST_F(PitTest, Timer0IsPeriodicWhileItsInterruptIsEnabled) {
  load_counter(0, 0x0C00);  // 3,072 counts: 10 ms
  ASSERT_TRUE(armed(SCHED_SLOT_PIT0));
  // 3,072 / 307,200 s is 10 ms, or 160,000 cycles.
  EXPECT_EQ(sched_slot(SCHED_SLOT_PIT0).due, ms(10));
  io_out(IRQ_CONTROL, 1, 0x01);
  EXPECT_EQ(run_until(ms(50)), (Times{ms(10), ms(20), ms(30), ms(40), ms(50)}));
  // The read layout differs from the written one: bits 0 and 1 are the outputs of timers 0 and 1,
  // bits 2 and 3 their interrupt enables, bit 4 the beep. The output stays set although run_until
  // lowered the line.
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x05u);  // interrupt enabled, output set
}

TEST_F(PitTest, Timer0StopsAfterOneExpiryWithoutItsInterrupt) {
  load_counter(0, 0x0C00);
  EXPECT_EQ(run_until(ms(50)), Times{});
  // The expiry at 10 ms set the output but neither raised the line nor armed the next period.
  EXPECT_FALSE(armed(SCHED_SLOT_PIT0));
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x01u);

  // Acknowledge and restart: flag and count cleared, timer running again.
  pit_advance_1ms();
  // Bit 7 acknowledges timer 0 and bit 0 enables its interrupt. The advance just before makes the
  // count non-zero, so the two zero reads, low byte then high byte, prove that it was cleared.
  io_out(IRQ_CONTROL, 1, 0x81);
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x04u);
  EXPECT_EQ(io_in(COUNTER0, 1), 0x00u);
  EXPECT_EQ(io_in(COUNTER0, 1), 0x00u);
  ASSERT_TRUE(armed(SCHED_SLOT_PIT0));
  // The new period starts at the acknowledge, at 50 ms, so the first expiry is at 60 ms.
  EXPECT_EQ(run_until(ms(70)), (Times{ms(60), ms(70)}));
}

TEST_F(PitTest, EnablingAnInterruptStartsItsTimer) {
  load_counter(0, 0x0C00);
  load_counter(1, 0x0600);  // 5 ms
  run_until(ms(20));
  EXPECT_FALSE(armed(SCHED_SLOT_PIT0));
  EXPECT_FALSE(armed(SCHED_SLOT_PIT1));
  io_out(IRQ_CONTROL, 1, 0x03);
  // Both timers start afresh at 20 ms. Timer 1 fires once at 25 ms, timer 0 at 30 and 40 ms; a
  // periodic timer 1 would have added 35 ms.
  EXPECT_EQ(run_until(ms(40)), (Times{ms(25), ms(30), ms(40)}));
  // An enable that was already on arms nothing again.
  io_out(IRQ_CONTROL, 1, 0x03);
  EXPECT_FALSE(armed(SCHED_SLOT_PIT1));
}

TEST_F(PitTest, Timer1IsOneShot) {
  io_out(IRQ_CONTROL, 1, 0x02);
  load_counter(1, 0x0C00);
  EXPECT_EQ(run_until(ms(50)), Times{ms(10)});
  EXPECT_FALSE(armed(SCHED_SLOT_PIT1));
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x0Au);
  // Any write to counter 1, even half a pair, drops its output.
  io_out(COUNTER1, 1, 0x00);
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x08u);
  EXPECT_FALSE(armed(SCHED_SLOT_PIT1));
}

TEST_F(PitTest, IrqControlRegisterReadsBack) {
  io_out(IRQ_CONTROL, 1, 0x04);
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x10u);
  io_out(IRQ_CONTROL, 1, 0x07);
  // The written bits 0 to 2 come back as bits 2 to 4: 0x07 reads as 0x04 + 0x08 + 0x10.
  EXPECT_EQ(io_in(IRQ_CONTROL, 1), 0x1Cu);
}

TEST_F(PitTest, CounterReadsFollowTheAccessMode) {
  // Each advance adds a whole 307, not 307.2. The count then stands still during the reads, so
  // repeated reads can be compared.
  for (int i = 0; i < 1000; ++i) pit_advance_1ms();  // 307,000 = 0x4AF38
  struct Case {
    uint32_t control;
    std::vector<uint32_t> reads;
  };
  const Case cases[] = {
      {0x06, {0xAF, 0xAF}},        // latch command: bits 8 to 15, nothing latched
      {0x16, {0x38, 0x38}},        // low byte
      {0x26, {0xAF, 0xAF}},        // high byte
      {0x36, {0x38, 0xAF, 0x38}},  // low then high
  };
  for (const Case& c : cases) {
    io_out(CONTROL, 1, c.control);
    std::vector<uint32_t> reads;
    for (size_t i = 0; i < c.reads.size(); ++i) reads.push_back(io_in(COUNTER0, 1));
    EXPECT_EQ(reads, c.reads) << std::hex << c.control;
  }
}

TEST_F(PitTest, CountsGrowEveryMillisecond) {
  // 0x16, 0x56 and 0x96 select low-byte access for counters 0, 1 and 2 of a chip.
  for (uint32_t control : {0x16u, 0x56u, 0x96u}) io_out(CONTROL, 1, control);
  for (uint32_t control : {0x16u, 0x56u, 0x96u}) io_out(CONTROL2, 1, control);
  pit_advance_1ms();
  EXPECT_EQ(io_in(COUNTER0, 1), 307u & 0xFF);
  EXPECT_EQ(io_in(COUNTER1, 1), 307u & 0xFF);
  EXPECT_EQ(io_in(COUNTER2, 1), 307u & 0xFF);
  EXPECT_EQ(io_in(COUNTER3, 1), 307u & 0xFF);
  // Counter 1 of the second chip runs four times as fast as the others: 4 * 307 = 1,228.
  EXPECT_EQ(io_in(COUNTER4, 1), 1228u & 0xFF);
  EXPECT_EQ(io_in(0x54, 1), 307u & 0xFF);
}

TEST_F(PitTest, CounterWritesBuildTheReload) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> accesses;  // {port, value}
    bool armed;
    uint32_t reload;
  };
  // A single-byte mode arms at once and keeps the other half of the reload, so 0x12 high followed
  // by 0x34 low gives 0x1234. The two-byte mode arms on the second byte, and a new control word
  // discards a half-written pair's position.
  const Case cases[] = {
      {{{CONTROL, 0x16}, {COUNTER0, 0x34}}, true, 0x0034},
      {{{CONTROL, 0x26}, {COUNTER0, 0x12}}, true, 0x1200},
      {{{CONTROL, 0x26}, {COUNTER0, 0x12}, {CONTROL, 0x16}, {COUNTER0, 0x34}}, true, 0x1234},
      {{{CONTROL, 0x36}, {COUNTER0, 0x34}}, false, 0},
      {{{CONTROL, 0x36}, {COUNTER0, 0x34}, {COUNTER0, 0x12}}, true, 0x1234},
      {{{CONTROL, 0x36}, {COUNTER0, 0x34}, {CONTROL, 0x36}, {COUNTER0, 0x56}, {COUNTER0, 0x12}}, true, 0x1256},
      {{{CONTROL, 0x06}, {COUNTER0, 0x34}}, false, 0},   // latch command: writes ignored
      {{{CONTROL, 0xF6}, {COUNTER0, 0x34}}, false, 0},   // counter field 3 selects nothing
      {{{CONTROL, 0x16}, {COUNTER0, 0x134}}, true, 0x0034},  // only the byte counts
  };
  for (const Case& c : cases) {
    // A fresh boot per case is needed because the reload persists, and a single-byte write would
    // pick up the other half from the case before.
    boot(3);
    for (auto [port, value] : c.accesses) io_out(port, 1, value);
    ASSERT_EQ(armed(SCHED_SLOT_PIT0), c.armed) << std::hex << c.reload;
    if (c.armed) {
      // The tolerance of one cycle covers rounding: 0x1234 is 4,660 counts, or 242,708.33 cycles.
      EXPECT_NEAR(sched_slot(SCHED_SLOT_PIT0).due, int64_t{c.reload} * CYCLES_PER_SECOND / 307200, 1)
          << std::hex << c.reload;
    }
  }
}

TEST_F(PitTest, ReloadZeroGivesTheShortestDelay) {
  io_out(CONTROL, 1, 0x16);
  io_out(COUNTER0, 1, 0x00);
  // The floor is 100 µs, 1,600 cycles. Zero is not taken as 65,536 counts, which would be about
  // 3,413,333 cycles.
  EXPECT_EQ(sched_slot(SCHED_SLOT_PIT0).due, CYCLES_PER_SECOND / 10000);
}

TEST_F(PitTest, Counter2SetsTheBeepPeriod) {
  EXPECT_EQ(snd_beep_period, 1200u);
  struct Case {
    uint32_t rate;
    uint32_t reload;
    uint32_t period;
  };
  // The period is half a beep cycle in output samples, rounded down: 307,200 / 1,200 is 256 Hz,
  // and 44,100 / 256 / 2 is 86.1, hence 86.
  const Case cases[] = {
      {44100, 1200, 86},  // 256 Hz
      {0, 1200, 86},      // the default rate
      {48000, 1200, 93},
      {44100, 3072, 220},  // 100 Hz
      {44100, 0, 1},
      {44100, 1, 1},  // far above the output rate: never 0
  };
  for (const Case& c : cases) {
    pit_set_output_rate(c.rate);
    load_counter(2, c.reload);
    EXPECT_EQ(snd_beep_period, c.period) << c.rate << " " << c.reload;
  }
  EXPECT_FALSE(armed(SCHED_SLOT_PIT0));
  EXPECT_FALSE(armed(SCHED_SLOT_PIT1));
}

TEST_F(PitTest, EveryCounter2WriteRetunes) {
  io_out(CONTROL, 1, 0xB6);
  io_out(COUNTER2, 1, 0xB0);  // half a pair: reload 176, 1,745 Hz
  EXPECT_EQ(snd_beep_period, 12u);
  io_out(CONTROL, 1, 0x86);    // latch command: the reload stays
  // Had this byte counted, the reload would be 0x04B0, that is 1,200, and the period 86.
  io_out(COUNTER2, 1, 0x04);
  EXPECT_EQ(snd_beep_period, 12u);
  pit_reset();
  EXPECT_EQ(snd_beep_period, 1200u);
}

TEST_F(PitTest, SecondChipCountersAreOwnRegisters) {
  for (int i = 0; i < 1000; ++i) pit_advance_1ms();  // 307,000 = 0x4AF38
  io_out(CONTROL, 1, 0x36);
  io_out(CONTROL2, 1, 0x36);
  EXPECT_EQ(io_in(COUNTER3, 1), 0x38u);
  EXPECT_EQ(io_in(COUNTER3, 1), 0xAFu);
  EXPECT_EQ(io_in(COUNTER3, 1), 0x38u);
  EXPECT_EQ(io_in(COUNTER0, 1), 0x38u);  // the first chip's toggle untouched
  // The direct read shares the port's toggle: after low, high, low it returns the high byte.
  EXPECT_EQ(pit_read_chip2_counter(0), 0xAFu);
  // A complete pair, which on the first chip would arm timer 0.
  io_out(COUNTER3, 1, 0x00);
  io_out(COUNTER3, 1, 0x0C);
  EXPECT_FALSE(armed(SCHED_SLOT_PIT0));
  EXPECT_EQ(snd_beep_period, 1200u);
}

struct ModelCase {
  int32_t model;
  bool present;
};

// SetUp still boots model 3 first; the test body then boots the model under test.
class PitModelTest : public PitTest, public testing::WithParamInterface<ModelCase> {};

TEST_P(PitModelTest, IntervalTimerOnlyWhereTheModelHasIt) {
  boot(GetParam().model);
  io_out(INTERVAL_LOW, 2, 1000);
  io_out(INTERVAL_STATUS, 1, 0x00);
  if (!GetParam().present) {
    EXPECT_FALSE(armed(SCHED_SLOT_PIT_INTERVAL));
    // An absent timer reads as all ones; the mask limits the check to the width accessed.
    EXPECT_EQ(io_in(INTERVAL_LOW, 2) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(io_in(INTERVAL_HIGH, 1) & 0xFF, 0xFFu);
    EXPECT_EQ(run_until(ms(3)), Times{});
    EXPECT_EQ(saved_record()[120], 0);
    return;
  }
  EXPECT_EQ(io_in(INTERVAL_LOW, 2), 1000u);
  EXPECT_EQ(io_in(INTERVAL_HIGH, 1), 1000u >> 8);
  ASSERT_TRUE(armed(SCHED_SLOT_PIT_INTERVAL));
  // 1,000 counts are 1 ms, and the timer re-arms itself while enabled.
  EXPECT_EQ(run_until(ms(3)), (Times{ms(1), ms(2), ms(3)}));
  EXPECT_EQ(saved_record()[120], 1);
}

// Cases are named by model number, such as Model19, so the numbers must differ: GoogleTest rejects
// duplicate names.
INSTANTIATE_TEST_SUITE_P(Models, PitModelTest,
                         testing::Values(ModelCase{0, false}, ModelCase{2, false}, ModelCase{3, true},
                                         ModelCase{19, true}, ModelCase{20, true}),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                           return "Model" + std::to_string(info.param.model);
                         });

TEST_F(PitTest, IntervalStatusReportsExpiryAndOverrun) {
  EXPECT_EQ(io_in(INTERVAL_STATUS, 1), 0x80u);  // disabled
  io_out(INTERVAL_LOW, 2, 1000);
  io_out(INTERVAL_STATUS, 1, 0x00);
  run_until(ms(1));
  EXPECT_EQ(io_in(INTERVAL_STATUS, 1), 0x40u);
  EXPECT_EQ(io_in(INTERVAL_STATUS, 1), 0x00u);
  run_until(ms(3));
  // Bit 6 reports an expiry and bit 5 a further one before the status was read. The expiries at 2
  // and 3 ms had no read between them, so both bits are set; reading clears them.
  EXPECT_EQ(io_in(INTERVAL_STATUS, 1), 0x60u);
  EXPECT_EQ(io_in(INTERVAL_STATUS, 1), 0x00u);
}

TEST_F(PitTest, DisablingLetsThePendingIntervalFireQuietly) {
  io_out(INTERVAL_LOW, 2, 1000);
  io_out(INTERVAL_STATUS, 1, 0x00);
  io_out(INTERVAL_STATUS, 1, 0x80);
  EXPECT_TRUE(armed(SCHED_SLOT_PIT_INTERVAL));
  // Disabling does not cancel the slot. It expires at 1 ms without raising the line or re-arming,
  // leaving 0xC0: disabled plus expired.
  EXPECT_EQ(run_until(ms(5)), Times{});
  EXPECT_FALSE(armed(SCHED_SLOT_PIT_INTERVAL));
  EXPECT_EQ(io_in(INTERVAL_STATUS, 1), 0xC0u);
  // Enabling again (a change) re-arms; writing "enabled" twice does not.
  io_out(INTERVAL_STATUS, 1, 0x00);
  EXPECT_TRUE(armed(SCHED_SLOT_PIT_INTERVAL));
  // Emptying the slot by hand makes a wrongly repeated arming visible.
  sched_cancel(SCHED_SLOT_PIT_INTERVAL);
  io_out(INTERVAL_STATUS, 1, 0x00);
  EXPECT_FALSE(armed(SCHED_SLOT_PIT_INTERVAL));
}

TEST_F(PitTest, IntervalCountWrites) {
  struct Case {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> writes;  // {port, value, size}
    uint32_t low, high;                                            // reads of 0x6A and 0x6B
    int32_t due;                                                   // cycles once enabled
  };
  // A byte write to 0x6A zeroes the high byte, so byte-wise programming must go low first, then
  // high. A four-byte write keeps its low 16 bits.
  const Case cases[] = {
      {{{INTERVAL_LOW, 0, 1}}, 0, 0, 65536 * 16},  // 0 is 65,536 µs
      {{{INTERVAL_LOW, 0x1234, 2}}, 0x1234, 0x12, 0x1234 * 16},
      {{{INTERVAL_HIGH, 0x12, 1}, {INTERVAL_LOW, 0x34, 1}}, 0x34, 0x00, 0x34 * 16},  // byte write clears the high byte
      {{{INTERVAL_LOW, 0x34, 1}, {INTERVAL_HIGH, 0x12, 1}}, 0x1234, 0x12, 0x1234 * 16},
      {{{INTERVAL_LOW, 0x100, 2}, {INTERVAL_HIGH, 0x00, 1}}, 0, 0, 65536 * 16},
      {{{INTERVAL_LOW, 0x12345678, 4}}, 0x5678, 0x56, 0x5678 * 16},
  };
  for (const Case& c : cases) {
    boot(3);
    for (auto [port, value, size] : c.writes) io_out(port, size, value);
    EXPECT_EQ(io_in(INTERVAL_LOW, 2), c.low);
    EXPECT_EQ(io_in(INTERVAL_HIGH, 1), c.high);
    io_out(INTERVAL_STATUS, 1, 0x00);
    EXPECT_NEAR(sched_slot(SCHED_SLOT_PIT_INTERVAL).due, c.due, 1);
  }
}

TEST_F(PitTest, ChunkLayout) {
  for (int i = 0; i < 2; ++i) pit_advance_1ms();  // counts 614, chip 2 counter 1 2,456
  io_out(IRQ_CONTROL, 1, 0x06);                    // beep, timer 1 interrupt
  io_out(CONTROL, 1, 0x17);                        // counter 0: low byte, bcd
  load_counter(1, 0x1234);
  io_out(CONTROL2, 1, 0x76);                       // second chip counter 1: low/high
  io_out(COUNTER4, 1, 0x78);                       // toggle 1
  // Counter field 3 selects no counter, yet the record still keeps it as the last one chosen, at
  // offset 32.
  io_out(CONTROL2, 1, 0xF0);                       // last counter 3
  io_out(INTERVAL_LOW, 2, 0x4321);
  io_out(INTERVAL_STATUS, 1, 0x00);

  std::vector<uint8_t> d = saved_record();
  EXPECT_EQ(d[0], 1);   // beep
  EXPECT_EQ(d[1], 0);   // timer 0 interrupt
  EXPECT_EQ(d[2], 1);   // timer 1 interrupt
  EXPECT_EQ(le32(d, 8), 1u);
  EXPECT_EQ(le32(d, 12), 3u);
  EXPECT_EQ(le32(d, 16), 1u);
  EXPECT_EQ(le32(d, 20), 3u);
  EXPECT_EQ(le32(d, 32), 3u);
  EXPECT_EQ(d[40], 1);
  EXPECT_EQ(le32(d, 52), 0x1234u);
  // From offset 48 on, each counter register is stored as six 32-bit words, the first chip's three
  // counters and then the second's. Second chip counter 1 has index 4, so its reload is at 48 +
  // 16. The lone low byte is already stored there, with the toggle at 112 still waiting for the
  // high byte.
  EXPECT_EQ(le32(d, 64), 0x78u);
  EXPECT_EQ(le32(d, 72), 614u);
  EXPECT_EQ(le32(d, 88), 2456u);
  EXPECT_EQ(le32(d, 112), 1u);
  EXPECT_EQ(d[120], 1);
  EXPECT_EQ(d[121], 1);
  EXPECT_EQ(le32(d, 124), 0x4321u);
}

TEST_F(PitTest, ChunkRoundTrip) {
  TempStateFile file;
  for (int i = 0; i < 3; ++i) pit_advance_1ms();
  io_out(IRQ_CONTROL, 1, 0x05);
  load_counter(0, 0x0C00);
  run_until(ms(10));
  io_out(CONTROL, 1, 0x36);
  // One read leaves the toggle at the high byte, a state that the final read checks after the
  // load.
  io_in(COUNTER0, 1);  // toggle 1
  io_out(CONTROL2, 1, 0x96);
  io_out(0x54, 1, 0x42);
  io_out(INTERVAL_LOW, 2, 777);
  io_out(INTERVAL_STATUS, 1, 0x00);
  std::vector<uint8_t> before = saved_record();

  ASSERT_EQ(file.save(pit_save_state), STATE_OK);
  pit_reset();
  // Guards the test itself: if the reset changed nothing, the comparison after the load would
  // prove nothing.
  ASSERT_NE(saved_record(), before);
  ASSERT_EQ(file.load(pit_load_state), STATE_OK);
  EXPECT_EQ(saved_record(), before);
  // 3 * 307 is 921, or 0x399, so the high byte is 3.
  EXPECT_EQ(io_in(COUNTER0, 1), (3u * 307) >> 8);  // the high byte comes next
}

TEST_F(PitTest, CraftedChunkIsCutToRange) {
  boot(0);
  TempStateFile file;
  // All ones overflow every narrower field, so the record saved after the load shows each field's
  // width: one bit for flags and toggles, two for the words from 8 to 39, 16 for reloads. Counts
  // keep all 32 bits, and padding is saved as zero.
  std::vector<uint8_t> d(PIT_STATE_SIZE, 0xFF);
  d[124] = 0x00, d[125] = 0x00, d[126] = 0x03, d[127] = 0x00;  // interval 0x30000
  ASSERT_EQ(file.write_chunk("PIT", d, 1), STATE_OK);
  ASSERT_EQ(file.load(pit_load_state), STATE_OK);

  std::vector<uint8_t> r = saved_record();
  for (size_t at : {0, 1, 2, 3, 4}) EXPECT_EQ(r[at], 1) << at;
  for (size_t at : {5, 6, 7, 46, 47}) EXPECT_EQ(r[at], 0) << at;
  for (size_t at = 8; at < 40; at += 4) EXPECT_EQ(le32(r, at), 3u) << at;
  for (size_t at = 40; at < 46; ++at) EXPECT_EQ(r[at], 1) << at;
  for (size_t at = 48; at < 72; at += 4) EXPECT_EQ(le32(r, at), 0xFFFFu) << at;
  for (size_t at = 72; at < 96; at += 4) EXPECT_EQ(le32(r, at), 0xFFFFFFFFu) << at;
  for (size_t at = 96; at < 120; at += 4) EXPECT_EQ(le32(r, at), 1u) << at;
  // The booted model decides this flag, not the file, which said 1.
  EXPECT_EQ(r[120], 0);  // this model has no interval timer
  for (size_t at : {121, 122, 123}) EXPECT_EQ(r[at], 1) << at;
  // The oversized interval comes back as 65,536, the longest one the timer has.
  EXPECT_EQ(le32(r, 124), 0x10000u);
}

// The reset after the load of another machine keeps the model's fact.
TEST_F(PitTest, ResetClearsAllButTheIntervalTimersPresence) {
  io_out(IRQ_CONTROL, 1, 0x07);
  load_counter(0, 0x1234);
  io_out(INTERVAL_LOW, 2, 10);
  pit_reset();
  // Comparing the whole record catches a field the reset forgets. Byte 120, the interval timer's
  // presence, is the one value that survives.
  std::vector<uint8_t> expected(PIT_STATE_SIZE, 0);
  expected[120] = 1;
  EXPECT_EQ(saved_record(), expected);
}

}  // namespace
}  // namespace pit_test
