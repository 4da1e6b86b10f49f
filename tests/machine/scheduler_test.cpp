/*
 * Tests a scheduler that keeps one countdown per slot, in CPU cycles, and calls a slot's callback
 * once its time has run out. A fake core stands in for the CPU: sched_run_target sets the budget,
 * fake_run uses it up in 4-cycle steps, and sched_advance charges the cycles and fires what is
 * due. Recorders registered for the slots log each firing with the total cycle count, and optional
 * hooks let a test arm or cancel from inside a callback. The remaining tests save and load the
 * slot table as a state chunk. All of this works on globals, which the fixture resets before each
 * test.
 */
#include "machine/scheduler.h"

#include "app/app.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace scheduler_test {
namespace {


struct Firing {
  int slot;
  int32_t argument;
  uint64_t time;  // absolute cycle count at the end of the run that fired it
};

std::vector<Firing> fired;
// Optional action per slot, run by its recorder after the firing is logged, so entries in fired
// keep the firing order even when a hook arms or cancels slots.
std::function<void(int32_t)> hooks[SCHED_SLOT_COUNT];
// Runs before the current instruction's 4 cycles are added, so what it arms is counted from the
// start of that instruction.
std::function<void()> on_instruction;
uint64_t now;  // cycles of all finished runs

// One function per slot number, so each slot has a callback address of its own and comparing
// callback pointers also shows that the right slot's function was stored.
template <int N>
void record(int32_t argument) {
  fired.push_back({N, argument, now});
  if (hooks[N]) hooks[N](argument);
}

// Expands the index sequence into record<0>, record<1> and so on, which makes the array index
// equal the slot number.
template <size_t... N>
constexpr std::array<EventCallback, sizeof...(N)> make_recorders(std::index_sequence<N...>) {
  return {record<N>...};
}
constexpr auto recorders = make_recorders(std::make_index_sequence<SCHED_SLOT_COUNT>());

// A core's run: restart the count, execute 4-cycle instructions until the
// budget is reached, at least one.
void fake_run() {
  cpu_slice_cycles = 0;
  // The budget is read again after each instruction, so an event armed inside the run can end it
  // early. Testing at the end lets a budget of 0 still run one instruction, which keeps time
  // moving when an event is late.
  do {
    if (on_instruction) on_instruction();
    cpu_slice_cycles += 4;
  } while (cpu_slice_cycles < cpu_slice_budget);
  now += cpu_slice_cycles;
}

// One full pass. The order matters: the budget must be set before the run, and now must include
// the run before sched_advance fires callbacks, since they record it.
void slice() {
  sched_run_target();
  fake_run();
  sched_advance();
}

// A power of two makes n / rate exact, so delays come out as whole cycles.
constexpr int32_t EXACT_RATE = 1 << 24;

// Arms by cycles instead of seconds and returns the due time, which is the delay plus the cycles
// already run in this slice. Zero cycles would not fire at once, because sched_arm takes zero
// seconds as its minimum delay.
int32_t arm_cycles(int slot, int32_t cycles, int32_t argument = 0) {
  return sched_arm(slot, static_cast<double>(cycles) / EXACT_RATE, argument);
}

class SchedTest : public testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    for (auto& hook : hooks) hook = nullptr;
    on_instruction = nullptr;
    now = 0;
    app_log_seq = 0;
    sched_cycles_per_second = EXACT_RATE;
    // Caps the budget when no event is nearer. It does not have to match EXACT_RATE, which only
    // converts delays.
    sched_cycles_per_ms = 16000;
    // The tests call SetUp again by hand where they need a fresh schedule, so everything they
    // depend on has to be reset here.
    ASSERT_EQ(sched_init(), 0);
    // Slots 3 and 8 have no owner.
    for (int n = 0; n < SCHED_SLOT_COUNT; ++n)
      if (n != 3 && n != 8) sched_register(n, recorders[n]);
    cpu_slice_budget = 16000;
  }
};

TEST_F(SchedTest, ArmComputesDueTime) {
  struct Case {
    int32_t rate;
    double seconds;
    uint32_t cycles;
    int32_t due;
  };
  // At 16000000 cycles per second the minimum delay is 1600 cycles, or 0.1 ms. The last case asks
  // for 16000000000 cycles, more than an int32_t holds, and must stop at the maximum instead of
  // wrapping to a negative due time.
  const Case cases[] = {
      {16000000, 0.0, 0, 1600},  // 0 means the minimum delay
      {16000000, 0.0001, 0, 1600},
      {16000000, 0.001, 0, 16000},
      {16010000, 0.001, 0, 16010},
      {16000000, 2.5 / 16000000, 0, 2},  // truncated
      {16000000, 0.001, 300, 16300},     // counted from the slice start
      {0, 0.0, 0, 0},                    // clock not set yet
      {0, 0.5, 40, 40},
      {16000000, 1000.0, 0, std::numeric_limits<int32_t>::max()},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.seconds << " " << c.cycles);
    sched_cycles_per_second = c.rate;
    cpu_slice_cycles = c.cycles;
    cpu_slice_budget = 0xFFFFFFFF;
    EXPECT_EQ(sched_arm(SCHED_SLOT_SCSI, c.seconds, -7), c.due);
    EXPECT_EQ(sched_slot(SCHED_SLOT_SCSI).due, c.due);
    EXPECT_EQ(sched_slot(SCHED_SLOT_SCSI).argument, -7);
    EXPECT_EQ(sched_slot(SCHED_SLOT_SCSI).callback, recorders[SCHED_SLOT_SCSI]);
  }
}

TEST_F(SchedTest, ArmShortensBudgetOnlyForEarlierEvents) {
  struct Case {
    uint32_t budget, cycles;
    int32_t ticks;
    uint32_t new_budget;
  };
  // The delay is compared with what is left of the slice: 16000 - 5000 = 11000, so 10999 shortens
  // the budget and 11000 does not. In the last case -1000 cycles are left; as an unsigned number
  // that would be huge, and the budget would wrongly drop to 100.
  const Case cases[] = {
      {16000, 5000, 1000, 1000},    // the delay itself, not cycles + delay
      {16000, 5000, 10999, 10999},
      {16000, 5000, 11000, 16000},  // exactly at the end of the slice
      {16000, 0, 20000, 16000},
      {16000, 17000, 100, 16000},   // past the budget: signed, no shortening
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget << " " << c.cycles << " " << c.ticks);
    cpu_slice_budget = c.budget;
    cpu_slice_cycles = c.cycles;
    arm_cycles(SCHED_SLOT_FDC, c.ticks);
    EXPECT_EQ(cpu_slice_budget, c.new_budget);
  }
}

TEST_F(SchedTest, EventArmedInsideRunEndsSliceAndFiresOnTime) {
  uint64_t armed_at = 0;
  on_instruction = [&] {
    if (cpu_slice_cycles == 5000 && armed_at == 0) {
      armed_at = now + cpu_slice_cycles;
      // The due time counts from the slice start: 5000 cycles already run plus the delay of 1000.
      EXPECT_EQ(arm_cycles(SCHED_SLOT_CDC_COMMAND, 1000, 3), 6000);
    }
  };
  sched_run_target();
  EXPECT_EQ(cpu_slice_budget, 16000u);
  fake_run();
  // The budget fell to 1000, below the cycles already run, so the loop ends after this
  // instruction. The pass then charges 5004 of the 6000, and the next slice runs the remaining
  // 996.
  EXPECT_EQ(cpu_slice_cycles, 5004u);  // stopped after the current instruction
  sched_advance();
  EXPECT_TRUE(fired.empty());
  on_instruction = nullptr;

  for (int i = 0; i < 10 && fired.empty(); ++i) slice();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].slot, SCHED_SLOT_CDC_COMMAND);
  EXPECT_EQ(fired[0].argument, 3);
  // An event may never come early, and it may come late by at most one 4-cycle instruction.
  EXPECT_GE(fired[0].time, armed_at + 1000);
  EXPECT_LE(fired[0].time, armed_at + 1004);
}

TEST_F(SchedTest, SlotsDueInOneSliceFireInSlotOrder) {
  // VSYNC is due first, at 101, but the run ends at 104 and by then the tick at 103 is due too.
  // Slot order decides, so the tick fires first; the third event is only charged the 104 cycles.
  arm_cycles(SCHED_SLOT_VSYNC, 101, 7);
  arm_cycles(SCHED_SLOT_TICK_1MS, 103, 9);
  arm_cycles(SCHED_SLOT_PCM16, 10000);
  slice();
  EXPECT_EQ(now, 104u);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].slot, SCHED_SLOT_TICK_1MS);
  EXPECT_EQ(fired[0].argument, 9);
  EXPECT_EQ(fired[1].slot, SCHED_SLOT_VSYNC);
  EXPECT_EQ(fired[1].argument, 7);
  EXPECT_EQ(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);
  EXPECT_EQ(sched_slot(SCHED_SLOT_VSYNC).callback, nullptr);
  EXPECT_EQ(sched_slot(SCHED_SLOT_PCM16).due, 10000 - 104);
  EXPECT_NE(sched_slot(SCHED_SLOT_PCM16).callback, nullptr);
}

TEST_F(SchedTest, CallbackReArmsFromEndOfRun) {
  std::vector<int32_t> rearmed;
  hooks[SCHED_SLOT_TICK_1MS] = [&](int32_t) {
    EXPECT_EQ(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);  // disarmed first
    rearmed.push_back(arm_cycles(SCHED_SLOT_TICK_1MS, 1000));
  };
  arm_cycles(SCHED_SLOT_TICK_1MS, 1001);
  slice();  // ends at 1004: overshoot 3
  ASSERT_EQ(rearmed.size(), 1u);
  // While callbacks run, the slice count holds the overshoot, 1004 - 1001 = 3, and sched_arm adds
  // it to the delay of 1000.
  EXPECT_EQ(rearmed[0], 1003);
  EXPECT_EQ(sched_slot(SCHED_SLOT_TICK_1MS).due, 1003);
  EXPECT_NE(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);
  slice();  // ends at 1004 again: overshoot 1
  ASSERT_EQ(rearmed.size(), 2u);
  EXPECT_EQ(rearmed[1], 1001);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].time, 1004u);
  EXPECT_EQ(fired[1].time, 2008u);
}

TEST_F(SchedTest, SlotArmedByCallbackWaitsForNextPass) {
  // Covers a target slot that was idle and one already armed far ahead; in the second case the new
  // delay and argument must replace the old ones.
  for (bool armed_before : {false, true}) {
    SCOPED_TRACE(armed_before);
    SetUp();
    if (armed_before) arm_cycles(SCHED_SLOT_MIDI_TX, 50000, 1);
    hooks[SCHED_SLOT_TICK_1MS] = [](int32_t) { arm_cycles(SCHED_SLOT_MIDI_TX, 1, 2); };
    arm_cycles(SCHED_SLOT_TICK_1MS, 1001);
    slice();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].slot, SCHED_SLOT_TICK_1MS);
    EXPECT_NE(sched_slot(SCHED_SLOT_MIDI_TX).callback, nullptr);
    // The pass that ran the callback must neither subtract its 1004 cycles from the new delay nor
    // fire it. Due stays at the delay of 1 plus the overshoot of 3, and the next slice runs one
    // instruction to reach it.
    EXPECT_EQ(sched_slot(SCHED_SLOT_MIDI_TX).due, 1 + 3);  // not charged yet
    slice();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].slot, SCHED_SLOT_MIDI_TX);
    EXPECT_EQ(fired[1].argument, 2);
    EXPECT_EQ(fired[1].time, 1004u + 4u);
  }
}

TEST_F(SchedTest, SlotCancelledByEarlierCallbackIsSkipped) {
  // Both events are due when the run ends at 104, so the pass has to look at the slot again when
  // it gets there instead of working from a list made beforehand.
  hooks[SCHED_SLOT_TICK_1MS] = [](int32_t) { sched_cancel(SCHED_SLOT_VSYNC); };
  arm_cycles(SCHED_SLOT_TICK_1MS, 101);
  arm_cycles(SCHED_SLOT_VSYNC, 102, 5);
  slice();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].slot, SCHED_SLOT_TICK_1MS);
  const EventSlot& vsync = sched_slot(SCHED_SLOT_VSYNC);
  EXPECT_EQ(vsync.callback, nullptr);
  EXPECT_EQ(vsync.due, 0);
  EXPECT_EQ(vsync.argument, 5);  // cancel keeps the argument
}

TEST_F(SchedTest, RunTargetIsEarliestArmedDueTime) {
  struct SlotSetup {
    int slot;
    int32_t due;
    bool armed;
  };
  struct Case {
    std::vector<SlotSetup> slots;
    uint32_t budget;
  };
  // The budget is the smallest due time among armed slots, held between 0 and the 16000 cycles of
  // one millisecond. A disarmed slot does not count, even with a nearer due time such as 10.
  const Case cases[] = {
      {{}, 16000},
      {{{5, 5000, true}, {9, 300, true}}, 300},
      {{{5, 20000, true}}, 16000},
      {{{5, 10, false}, {6, 900, true}}, 900},
      {{{5, 0, true}}, 0},
      {{{5, -50, true}}, 0},  // late: ends the next slice at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "expected " << c.budget);
    sched_clear();
    for (const SlotSetup& s : c.slots)
      sched_slots[s.slot] = EventSlot{s.due, s.armed ? recorders[s.slot] : nullptr, 0};
    sched_run_target();
    EXPECT_EQ(cpu_slice_budget, c.budget);
  }
}

TEST_F(SchedTest, ClearDisarmsEverything) {
  arm_cycles(SCHED_SLOT_PIT0, 100, 4);
  arm_cycles(SCHED_SLOT_PIT_INTERVAL, 200, 5);
  cpu_slice_cycles = 123;
  sched_clear();
  EXPECT_EQ(cpu_slice_cycles, 0u);
  for (int n = 0; n < SCHED_SLOT_COUNT; ++n) {
    EXPECT_EQ(sched_slot(n).callback, nullptr);
    EXPECT_EQ(sched_slot(n).due, 0);
    EXPECT_EQ(sched_slot(n).argument, 0);
  }
  // Registration lives in a table apart from the slots, so slots can be armed again after a clear
  // without registering anew.
  EXPECT_EQ(sched_callbacks[SCHED_SLOT_PIT0], recorders[SCHED_SLOT_PIT0]);  // still registered
  sched_run_target();
  EXPECT_EQ(cpu_slice_budget, 16000u);
}

TEST_F(SchedTest, StateRoundTrip) {
  arm_cycles(SCHED_SLOT_PIT0, 1234, -5);
  arm_cycles(SCHED_SLOT_PIT_INTERVAL, 77, 0x12345678);
  // The tick and VSYNC have to be armed here, since loading refuses a schedule in which either is
  // disarmed.
  arm_cycles(SCHED_SLOT_TICK_1MS, 16000);
  arm_cycles(SCHED_SLOT_VSYNC, 266666);
  sched_slots[SCHED_SLOT_SPRITE] = EventSlot{-3, nullptr, 42};  // disarmed, fields kept
  EventSlot before[SCHED_SLOT_COUNT];
  std::memcpy(before, sched_slots, sizeof before);

  TempStateFile file;
  ASSERT_TRUE(file.open_for_writing());
  ASSERT_EQ(sched_save_state(), 0);
  std::vector<uint8_t> raw = file.bytes();
  ASSERT_EQ(raw.size(), 16u + SCHED_STATE_SIZE);
  // The chunk name follows three marker bytes, and the size stands little-endian at offset 12: 20
  // slots of 12 bytes make 240.
  const uint8_t header[16] = {'!', '$', '!', 'S', 'C', 'H', 'E', 'D', 'U', 'L', 'E', 0, 240, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw.data(), header, 16), 0);
  const uint8_t* record = raw.data() + 16;
  // Due time 1234 is 0x04D2, stored as D2 04 00 00, and the argument -5 as FB FF FF FF. The middle
  // four bytes only have to be non-zero to mean armed, so they are not compared with fixed values.
  const uint8_t slot0[12] = {0xD2, 0x04, 0, 0, 0, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(record, slot0, 4), 0);
  EXPECT_NE(record[4] | record[5] | record[6] | record[7], 0);
  EXPECT_EQ(std::memcmp(record + 8, slot0 + 8, 4), 0);
  const uint8_t slot1[12] = {};
  EXPECT_EQ(std::memcmp(record + 12, slot1, 12), 0);
  const uint8_t slot19_argument[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(std::memcmp(record + 19 * 12 + 8, slot19_argument, 4), 0);

  sched_clear();
  cpu_slice_budget = 777;
  ASSERT_TRUE(file.reopen_for_reading());
  ASSERT_EQ(sched_load_state(), 0);
  // Loading restores the slots and leaves the budget alone; the next sched_run_target works it out
  // from them.
  EXPECT_EQ(cpu_slice_budget, 777u);
  for (int n = 0; n < SCHED_SLOT_COUNT; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sched_slot(n).due, before[n].due);
    EXPECT_EQ(sched_slot(n).callback, before[n].callback);
    EXPECT_EQ(sched_slot(n).argument, before[n].argument);
  }
}

TEST_F(SchedTest, LoadArmsOnlySlotsWithCallbacks) {
  uint8_t record[SCHED_STATE_SIZE] = {};
  // Writes one slot's three fields low byte first, so 16000, or 0x3E80, becomes 80 3E 00 00 on any
  // host.
  auto put = [&](int slot, uint32_t due, uint32_t armed, uint32_t argument) {
    uint32_t fields[3] = {due, armed, argument};
    for (int f = 0; f < 3; ++f)
      for (int b = 0; b < 4; ++b)
        record[slot * 12 + f * 4 + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
  };
  // Slots 3 and 8 have no registered callback, so they stay disarmed despite the flag, while their
  // due time and argument are still loaded.
  put(3, 10, 1, 11);
  put(8, 20, 1, 21);
  put(5, 30, 0x80000000, 31);  // any non-zero value means armed
  put(6, 40, 0, 41);
  // These two are armed only so that the schedule is accepted.
  put(SCHED_SLOT_TICK_1MS, 16000, 1, 0);
  put(SCHED_SLOT_VSYNC, 1000, 1, 0);
  arm_cycles(SCHED_SLOT_PIT1, 500);  // replaced by the loaded (disarmed) record

  TempStateFile file;
  ASSERT_TRUE(file.open_for_writing());
  ASSERT_EQ(state_write_chunk("SCHEDULE", record, sizeof record, 0), 0);
  ASSERT_TRUE(file.reopen_for_reading());
  ASSERT_EQ(sched_load_state(), 0);
  struct Expect {
    int slot;
    int32_t due;
    EventCallback callback;
    int32_t argument;
  };
  const Expect expects[] = {
      {3, 10, nullptr, 11},
      {8, 20, nullptr, 21},
      {5, 30, recorders[5], 31},
      {6, 40, nullptr, 41},
      {SCHED_SLOT_PIT1, 0, nullptr, 0},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.slot);
    EXPECT_EQ(sched_slot(e.slot).due, e.due);
    EXPECT_EQ(sched_slot(e.slot).callback, e.callback);
    EXPECT_EQ(sched_slot(e.slot).argument, e.argument);
  }
}

// A schedule the machine could not run is refused and changes nothing.
TEST_F(SchedTest, LoadRefusesAScheduleThatCannotRun) {
  TempFolder folder;
  app_folder = folder.with_slash();
  app_log_seq = 0;  // the log's line numbers count from this test's first line
  // Marks the live schedule. The records built below give this slot a due time of 100, so a
  // refused load that had already copied slots would show.
  arm_cycles(SCHED_SLOT_PIT0, 1234, 9);
  // Two milliseconds at the fastest clock: the tick's millisecond and the
  // slice it was armed in.
  constexpr int32_t TICK_FARTHEST = 2 * SETTINGS_CLOCK_MAX * 10;
  struct Case {
    const char* what;
    int slot;      // the slot the case changes
    int32_t due;
    uint32_t armed;
    int result;
    const char* reason;
  };
  // The refused cases come first. An accepted load arms the tick, and the check after a refusal
  // expects the tick to be still disarmed. A null reason is never read, because accepted cases
  // skip the log check.
  const Case cases[] = {
      {"tick disarmed", SCHED_SLOT_TICK_1MS, 16000, 0, STATE_ERR_INTERNAL, "slot 2 is disarmed"},
      {"VSYNC disarmed", SCHED_SLOT_VSYNC, 16000, 0, STATE_ERR_INTERNAL, "slot 13 is disarmed"},
      {"tick farther than it re-arms", SCHED_SLOT_TICK_1MS, TICK_FARTHEST + 1, 1, STATE_ERR_INTERNAL,
       "slot 2 is due farther ahead than it ever re-arms"},
      {"VSYNC farther than it re-arms", SCHED_SLOT_VSYNC, 0x7FFFFFFF, 1, STATE_ERR_INTERNAL,
       "slot 13 is due farther ahead than it ever re-arms"},
      {"tick at its farthest", SCHED_SLOT_TICK_1MS, TICK_FARTHEST, 1, STATE_OK, nullptr},
      // A seek over every track at compatible speed saved at a fast clock:
      // the event comes late at this clock, and nothing stops.
      {"a floppy event far ahead", SCHED_SLOT_FDC, 0x7FFFFFFF, 1, STATE_OK, nullptr},
      {"far but disarmed", SCHED_SLOT_FDC, 0x7FFFFFFF, 0, STATE_OK, nullptr},
      {"far on an unowned slot", 3, 0x7FFFFFFF, 1, STATE_OK, nullptr},
  };
  int lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateWriter w;
    for (int n = 0; n < SCHED_SLOT_COUNT; ++n) {
      bool tick_or_vsync = n == SCHED_SLOT_TICK_1MS || n == SCHED_SLOT_VSYNC;
      // Slots other than the case's own get a schedule that would be accepted: due in 100 cycles,
      // with only the tick and VSYNC armed.
      w.i32(n == c.slot ? c.due : 100);
      w.u32(n == c.slot ? c.armed : tick_or_vsync ? 1 : 0);
      w.i32(0);
    }
    TempStateFile file;
    ASSERT_EQ(file.write_chunk("SCHEDULE", w.data(), 0), 0);
    ASSERT_TRUE(file.reopen_for_reading());
    EXPECT_EQ(sched_load_state(), c.result);
    if (c.result == STATE_OK) {
      // The accepted record has overwritten the marker, so it is armed again for the next case.
      arm_cycles(SCHED_SLOT_PIT0, 1234, 9);
      continue;
    }
    EXPECT_EQ(sched_slot(SCHED_SLOT_PIT0).due, 1234);
    EXPECT_EQ(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);
    char number[16];
    // Each refusal logs one line, so the expected prefix counts refusals only: 00001 for the
    // first, 00002 for the second.
    std::snprintf(number, sizeof number, "%05d", ++lines);
    std::string log = read_file(folder / "debug.log");
    EXPECT_NE(log.find(std::string(number) + ": Notice: State file refused: its schedule cannot run (" + c.reason +
                       ").\n"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace scheduler_test
