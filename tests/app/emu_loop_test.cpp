#include "app/emu_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/host_blocks.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "devices/keyboard.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "platform/host.h"
#include "platform/input.h"
#include "support/keyboard_on_ports.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "video/frame_pacing.h"

namespace emu_loop_test {
namespace {

int32_t ms_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// A core that only passes the time: 4 cycles an instruction up to the budget,
// at least one instruction, as the run contract says.
void idle_core() {
  cpu_slice_cycles = 0;
  do {
    cpu_slice_cycles += 4;
  } while (cpu_slice_cycles < cpu_slice_budget);
}

class EmuLoop : public ::testing::Test {
 protected:
  void SetUp() override { start(1000); }
  void TearDown() override { host_use_real_clock(); }

  void start(uint32_t clock_start) {
    cfg_set_defaults();
    host_use_virtual_clock(clock_start);
    app_quit = false;
    app_window_active = true;
    emu_requests = 0;
    sched_init();
    emu_set_cpu_clock(1600);
    sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
    sched_register(SCHED_SLOT_VSYNC_END, emu_vsync_end_event);
    sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
    sched_arm(SCHED_SLOT_VSYNC, 1.0 / 60, 0);
    sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
    emu_cpu_run = idle_core;
    emu_loop_begin();
  }
};

// The GUI thread and the emulation thread set and clear the requests one
// at a time with atomic operations on one word: each is a bit of its own,
// and the pause of either kind is the two pause bits together.
TEST(EmuRequests, EachRequestIsABitOfItsOwn) {
  const uint32_t bits[] = {EMU_REQ_RESET, EMU_REQ_PAUSE_SYSTEM, EMU_REQ_PAUSE_USER, EMU_REQ_SAVE,
                           EMU_REQ_LOAD,  EMU_REQ_BUSY,         EMU_REQ_REDRAW,     EMU_REQ_CPU_RESET};
  uint32_t seen = 0;
  for (uint32_t bit : bits) {
    EXPECT_EQ(std::popcount(bit), 1) << std::hex << bit;
    EXPECT_EQ(seen & bit, 0u) << std::hex << bit;
    seen |= bit;
  }
  EXPECT_EQ(EMU_REQ_PAUSE, EMU_REQ_PAUSE_SYSTEM | EMU_REQ_PAUSE_USER);
}

struct RequestCase {
  uint32_t before;
  uint32_t after;
};

// One request per turn, first match in the order redraw, save, load, reset,
// CPU reset, pause; the other bits survive for later turns.
const RequestCase REQUEST_CASES[] = {
    {EMU_REQ_RESET | EMU_REQ_SAVE, EMU_REQ_RESET},
    {EMU_REQ_SAVE | EMU_REQ_LOAD, EMU_REQ_LOAD},
    {EMU_REQ_LOAD, EMU_REQ_REDRAW},
    {EMU_REQ_LOAD | EMU_REQ_PAUSE_USER, EMU_REQ_REDRAW | EMU_REQ_PAUSE_USER},
    {EMU_REQ_REDRAW | EMU_REQ_SAVE, EMU_REQ_SAVE},
    {EMU_REQ_RESET | EMU_REQ_CPU_RESET, EMU_REQ_CPU_RESET},
    {EMU_REQ_CPU_RESET | EMU_REQ_PAUSE_SYSTEM, EMU_REQ_PAUSE_SYSTEM},
    {EMU_REQ_PAUSE_USER, EMU_REQ_PAUSE_USER},
    {EMU_REQ_PAUSE_SYSTEM | EMU_REQ_PAUSE_USER, EMU_REQ_PAUSE_SYSTEM | EMU_REQ_PAUSE_USER},
    {EMU_REQ_BUSY, EMU_REQ_BUSY},
};

TEST_F(EmuLoop, HandlesOneRequestPerTurnInPriorityOrder) {
  for (const RequestCase& c : REQUEST_CASES) {
    emu_requests = c.before;
    host_advance_clock(7);
    uint32_t elapsed_before = emu_ms_elapsed;
    EXPECT_TRUE(emu_loop_turn());
    EXPECT_EQ(emu_requests.load(), c.after) << "before " << c.before;
    // A request is never caught up: the emulated clock restarts at host time.
    EXPECT_EQ(emu_ms_elapsed, host_time_ms());
    EXPECT_NE(emu_ms_elapsed, elapsed_before + 1);
  }
}

// The loop with the keyboard on its ports, each key typing its own code.
class EmuLoopKeys : public EmuLoop {
 protected:
  void SetUp() override {
    EmuLoop::SetUp();
    app_folder = folder_.with_slash();
    std::string map(KBD_KEYMAP_SIZE, '\0');
    for (uint8_t code : {0x1E, 0x1F}) map[code] = static_cast<char>(code);
    keyboard_.emplace(folder_, map);
    // The save and the load find no file: they change nothing else.
    state_file_path.clear();
  }
  void TearDown() override {
    keyboard_.reset();
    emu_requests = 0;
    EmuLoop::TearDown();
  }
  static void type(uint8_t code) {
    input_host_key(code, true, false);
    input_host_key(code, false, false);
  }
  static std::vector<uint32_t> typed(uint8_t code) { return {0xA0, code, 0xB0, code}; }

  TempFolder folder_;
  std::optional<KeyboardOnPorts> keyboard_;
};

// Keys pressed while the machine ran reach it before it stands for a pause
// of either kind, a save or a load; a key pressed while it stands is
// dropped.
TEST_F(EmuLoopKeys, KeysPressedWhileTheMachineRanReachItBeforeItStands) {
  for (uint32_t request : {EMU_REQ_PAUSE_SYSTEM, EMU_REQ_PAUSE_USER, EMU_REQ_SAVE, EMU_REQ_LOAD}) {
    SCOPED_TRACE(request);
    keyboard_reset_by_guest();
    emu_requests = 0;
    emu_loop_turn();  // the machine runs
    type(0x1E);
    emu_requests = request;
    emu_loop_turn();  // it stands
    type(0x1F);
    emu_requests = EMU_REQ_PAUSE_SYSTEM;
    emu_loop_turn();  // and stands on
    emu_requests = 0;
    EXPECT_EQ(keyboard_bytes(), typed(0x1E));
  }
}

// A key pressed once the window's pause has ended reaches the machine,
// though the window pauses it again before it has run a turn (a save asked
// at once after another, the first one not yet written); one pressed while
// that pause stands is dropped.
TEST_F(EmuLoopKeys, AKeyPressedBetweenTwoPausesReachesTheMachine) {
  keyboard_reset_by_guest();
  emu_loop_turn();
  emu_set_pause(true);
  emu_loop_turn();
  emu_request_set(EMU_REQ_SAVE);
  emu_set_pause(false);
  type(0x1E);
  emu_set_pause(true);
  emu_loop_turn();  // the save
  emu_loop_turn();  // the pause
  type(0x1F);
  emu_loop_turn();
  emu_set_pause(false);
  EXPECT_EQ(keyboard_bytes(), typed(0x1E));
}

TEST_F(EmuLoop, PauseSleepsTenMillisecondsAndRestartsTheClock) {
  emu_requests = EMU_REQ_PAUSE_USER;
  uint32_t t = host_time_ms();
  for (int i = 0; i < 3; ++i) emu_loop_turn();
  EXPECT_EQ(host_time_ms(), t + 30);
  EXPECT_EQ(emu_ms_elapsed, t + 30);
  emu_requests = 0;
  emu_loop_turn();
  EXPECT_EQ(emu_ms_elapsed, t + 31);
}

TEST_F(EmuLoop, OneTurnRunsOneEmulatedMillisecond) {
  uint32_t t = host_time_ms();
  emu_loop_turn();
  EXPECT_EQ(emu_ms_elapsed, t + 1);
  EXPECT_TRUE(emu_ms_flag);
  // The tick re-armed itself one millisecond ahead.
  ASSERT_NE(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);
  EXPECT_GE(sched_slot(SCHED_SLOT_TICK_1MS).due, 16000);
  EXPECT_LE(sched_slot(SCHED_SLOT_TICK_1MS).due, 16000 + 4);
}

TEST_F(EmuLoop, NormalSpeedStaysWithinTwoMillisecondsOfTheHostClock) {
  settings.FullSpeed = 0;
  uint32_t t = host_time_ms();
  for (int i = 0; i < 300; ++i) {
    emu_loop_turn();
    int32_t ahead = ms_diff(emu_ms_elapsed, host_time_ms());
    ASSERT_GE(ahead, 0) << "turn " << i;
    ASSERT_LE(ahead, 2) << "turn " << i;
  }
  // The pacing sleeps moved the host clock about as far as the emulation.
  EXPECT_GE(ms_diff(host_time_ms(), t), 297);
}

TEST_F(EmuLoop, NormalSpeedNeverSleepsWhenBehind) {
  settings.FullSpeed = 0;
  host_advance_clock(100);
  uint32_t t = host_time_ms();
  for (int i = 0; i < 99; ++i) emu_loop_turn();
  EXPECT_EQ(host_time_ms(), t);
}

TEST_F(EmuLoop, NormalSpeedSurvivesTheClockWrapping) {
  start(0xFFFFFF00u);
  settings.FullSpeed = 0;
  for (int i = 0; i < 600; ++i) {
    emu_loop_turn();
    int32_t ahead = ms_diff(emu_ms_elapsed, host_time_ms());
    ASSERT_GE(ahead, 0) << "turn " << i;
    ASSERT_LE(ahead, 2) << "turn " << i;
  }
  EXPECT_LT(host_time_ms(), 0x1000u);  // the clock did wrap
}

TEST_F(EmuLoop, FreeRunDoesNotPace) {
  for (int32_t mode : {2, -1}) {
    settings.FullSpeed = mode;
    uint32_t t = host_time_ms();
    uint32_t elapsed = emu_ms_elapsed;
    for (int i = 0; i < 100; ++i) emu_loop_turn();
    EXPECT_EQ(host_time_ms(), t) << "mode " << mode;
    EXPECT_EQ(emu_ms_elapsed, elapsed + 100) << "mode " << mode;
  }
}

// A core for the full-speed mode: each run executes its budget, and every
// 50 runs a millisecond of host time passes.
int fake_runs;
std::vector<uint32_t> fake_budgets;
void fake_core() {
  idle_core();
  fake_budgets.push_back(cpu_slice_budget);
  if (++fake_runs % 50 == 0) host_advance_clock(1);
}

// Each turn runs until the host clock has passed the emulated one by a
// millisecond: 21 ms of the fake clock in 20 turns, 1050 runs. Each turn
// after the first runs 50: the millisecond's own slices (one, or two where
// the start or the end of the vertical sync falls inside it, in the 17th
// and 19th milliseconds), then extra slices of 1/1024 of a millisecond's
// cycles until the fake clock moves on.
TEST_F(EmuLoop, CpuFullSpeedSpendsSpareTimeOnExtraSlices) {
  settings.FullSpeed = 1;
  emu_cpu_run = fake_core;
  fake_runs = 0;
  const uint32_t t = host_time_ms();
  ASSERT_EQ(emu_ms_elapsed, t);
  int extra = 0;
  for (int i = 0; i < 20; ++i) {
    fake_budgets.clear();
    emu_loop_turn();
    ASSERT_EQ(ms_diff(emu_ms_elapsed, host_time_ms()), -1) << "turn " << i;
    if (i == 0) continue;
    const size_t own = i == 16 || i == 18 ? 2 : 1;
    ASSERT_EQ(fake_budgets.size(), 50u) << "turn " << i;
    for (size_t n = 0; n < fake_budgets.size(); ++n) {
      EXPECT_EQ(fake_budgets[n] == 16000 / 1024, n >= own) << "turn " << i << ", slice " << n;
      extra += fake_budgets[n] == 16000 / 1024;
    }
  }
  EXPECT_EQ(extra, 19 * 49 - 2);
  EXPECT_EQ(host_time_ms(), t + 21);
  EXPECT_EQ(fake_runs, 1050);
}

TEST_F(EmuLoop, OncePerSecondResetsTheFrameCountersAndResynchronises) {
  video_frames_shown = 33;
  video_vsync_count = 58;
  video_frame_counter = 4;
  video_skip_count = 7;
  host_advance_clock(1500);
  emu_loop_turn();
  EXPECT_EQ(video_frames_shown, 0);
  EXPECT_EQ(video_vsync_count, 0);
  EXPECT_EQ(video_frame_counter, 0);
  EXPECT_EQ(video_skip_count, 50);
  // The backlog of 1.5 s is dropped.
  EXPECT_EQ(emu_ms_elapsed, host_time_ms());
}

// Without the 1-ms tick the emulated millisecond would never end: a quit or
// a request set meanwhile ends it.
int runs_without_tick;
void core_that_requests() {
  idle_core();
  if (++runs_without_tick == 3) emu_request_set(EMU_REQ_PAUSE_USER);
  if (runs_without_tick == 5) app_quit = true;
  if (runs_without_tick > 1000) {
    ADD_FAILURE() << "the millisecond did not end";
    emu_ms_flag = true;
  }
}

TEST_F(EmuLoop, QuitOrARequestEndsAMillisecondWithoutTick) {
  sched_cancel(SCHED_SLOT_TICK_1MS);
  runs_without_tick = 0;
  emu_cpu_run = core_that_requests;
  EXPECT_TRUE(emu_loop_turn());
  EXPECT_EQ(runs_without_tick, 3);
  emu_requests = 0;
  EXPECT_FALSE(emu_loop_turn());
  EXPECT_EQ(runs_without_tick, 5);
}

TEST_F(EmuLoop, QuitEndsTheLoop) {
  app_quit = true;
  EXPECT_FALSE(emu_loop_turn());
}

struct ClockCase {
  int32_t clock;
  bool fast;
  int32_t per_second, per_ms;
  uint32_t per_us;
};

const ClockCase CLOCK_CASES[] = {
    {1600, false, 16000000, 16000, 16},
    {1601, false, 16010000, 16010, 16},
    {400, false, 4000000, 4000, 4},
    {2000, true, 20000000, 20000, 20},
};

TEST(EmuClock, SetsCyclesAndTheSettingOfTheCurrentMode) {
  for (const ClockCase& c : CLOCK_CASES) {
    cfg_set_defaults();
    emu_fast_mode = c.fast;
    emu_set_cpu_clock(c.clock);
    EXPECT_EQ(sched_cycles_per_second, c.per_second);
    EXPECT_EQ(sched_cycles_per_ms, c.per_ms);
    EXPECT_EQ(io_cycles_per_us, c.per_us);
    EXPECT_EQ(c.fast ? settings.ClockFAST : settings.Clock, c.clock);
    EXPECT_EQ(c.fast ? settings.Clock : settings.ClockFAST, c.fast ? 1600 : 2000);
  }
}

TEST(EmuPause, SetsTheSystemBitAndReportsTheOldState) {
  emu_requests = EMU_REQ_PAUSE_USER;
  EXPECT_FALSE(emu_set_pause(true));
  EXPECT_EQ(emu_requests.load(), EMU_REQ_PAUSE);
  EXPECT_TRUE(emu_set_pause(true));
  EXPECT_TRUE(emu_set_pause(false));
  EXPECT_EQ(emu_requests.load(), EMU_REQ_PAUSE_USER);
}

// The idle core, counting its slices.
std::atomic<int> counted_slices;
void counting_core() {
  ++counted_slices;
  idle_core();
}

TEST(EmuThread, EndsWhenQuitIsSet) {
  cfg_set_defaults();
  settings.FullSpeed = 0;
  sched_init();
  emu_set_cpu_clock(1600);
  sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
  sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
  counted_slices = 0;
  emu_cpu_run = counting_core;
  app_quit = false;
  // No request is left over from another test: a busy one would hold the end.
  emu_requests = 0;
  emu_start_thread();
  // A few emulated milliseconds go by without the thread ending.
  EXPECT_TRUE(wait_until([] { return counted_slices.load() >= 20; }, std::chrono::seconds(60),
                         std::chrono::milliseconds(1)));
  EXPECT_FALSE(emu_thread_ended());
  app_quit = true;
  emu_wait_thread_end();
  EXPECT_TRUE(emu_thread_ended());
}

// A core that never gives the slice back.
std::atomic<bool> stuck_core_entered;
void stuck_core() {
  stuck_core_entered = true;
  for (;;) host_sleep_ms(1);
}

// An emulation thread that does not end within the limit: the backup RAM
// is saved and the process ends at once. A save and a load asked before the
// close, which the thread never took, are told undone in debug.log and on
// stderr.
TEST(EmuThread, StuckThreadLeavesAfterSavingTheBackupRam) {
  TempFolder folder;
  EXPECT_EXIT(
      {
        cfg_set_defaults();
        app_folder = folder.with_slash();
        emu_is_marty = 0;
        if (emu_alloc_system_memory()) std::exit(2);
        std::memset(emu_system_block + SYS_BACKUP_RAM, 0x5C, BACKUP_RAM_SIZE);
        sched_init();
        emu_set_cpu_clock(1600);
        emu_cpu_run = stuck_core;
        emu_requests = 0;
        app_quit = false;
        emu_thread_end_limit_ms = 50;
        emu_start_thread();
        while (!stuck_core_entered) host_sleep_ms(1);
        state_file_path = folder.file("late.ryt");
        emu_request_set(EMU_REQ_SAVE | EMU_REQ_LOAD);
        app_quit = true;
        emu_wait_thread_end();
        app_leave_if_emulation_stuck();
        std::exit(3);
      },
      testing::ExitedWithCode(0),
      "ryt: Notice: State file .*late\\.ryt not saved: the machine did not stop.*\n"
      "ryt: Notice: State file .*late\\.ryt not loaded: the machine did not stop");
  EXPECT_EQ(read_file(folder / "cmos.dat"), std::string(BACKUP_RAM_SIZE, '\x5C'));
  const std::string log = read_file(folder / "debug.log");
  for (const char* undone : {" not saved: the machine did not stop", " not loaded: the machine did not stop"})
    EXPECT_NE(log.find("Notice: State file " + folder.file("late.ryt") + undone), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(folder / "late.ryt"));
}

}  // namespace
}  // namespace emu_loop_test
