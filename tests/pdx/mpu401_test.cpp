// mpu.2 in plvmidi2: commands, UART and intelligent mode, the tick, the
// ring and its interrupt, and crafted states; what it plays is read from the
// headless MIDI output behind midi.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/gui.h"
#include "platform/host.h"
#include "platform/winmm.h"
#include "plugins/pdx/midi/mpu401.h"
#include "support/midi_cases.h"
#include "tests/pdx/pdx_fixture.h"

namespace mpu401_test {
namespace {

constexpr uint32_t DATA = 0xE0D0;
constexpr uint32_t STATUS = 0xE0D2;
constexpr uint64_t REPLY = 33554;
constexpr uint32_t DEFAULT_PERIOD = 4368960;

using Bytes = std::vector<uint8_t>;
using Sent = std::vector<Bytes>;

class MpuTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { gui_init(); }
  void SetUp() override {
    midi_headless_reset();
    midi_host_use_real(false);
    host_use_virtual_clock(1000);
    ASSERT_TRUE(host.load(pdx_path("plvmidi2")));
    host.reset();  // the device reset arms the tick
    play();
    midi_headless_reset();
    host.clear_log();
  }
  void TearDown() override {
    midi_headless_reset();
    host_use_real_clock();
  }
  MpuState state() {
    std::vector<uint8_t> bytes = host.serialize_to(MT_MPU);
    MpuState s{};
    if (bytes.size() == 12 + sizeof s) std::memcpy(&s, bytes.data() + 12, sizeof s);
    return s;
  }
  // Emulated time, the host clock kept with it (the playback clock runs on
  // the host clock).
  void advance(uint64_t units) {
    uint64_t end = host.elapsed_units() + units;
    while (host.elapsed_units() < end) {
      uint64_t next_ms = (host.elapsed_units() / HOST_UNITS_PER_MS + 1) * HOST_UNITS_PER_MS;
      host.run_units(std::min(next_ms, end) - host.elapsed_units());
      uint32_t ms = static_cast<uint32_t>(host.elapsed_units() / HOST_UNITS_PER_MS);
      host_advance_clock(ms - synced_ms_);
      synced_ms_ = ms;
    }
  }
  // Long enough for midi.2 to play what is due.
  void play() { advance(3 * HOST_UNITS_PER_MS); }
  void command(uint8_t code) {
    host.out(STATUS, code);
    advance(REPLY);
  }
  void data(const Bytes& bytes) {
    for (uint8_t b : bytes) host.out(DATA, b);
  }
  // What the guest reads while data waits.
  Bytes replies() {
    Bytes got;
    for (int i = 0; i < 100 && !(host.in(STATUS) & 0x80); ++i) got.push_back(host.in(DATA));
    return got;
  }
  PilvoxHost host;
  uint32_t synced_ms_ = 0;
};

TEST_F(MpuTest, TickPeriods) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, int>> commands;  // code, data byte or -1
    uint32_t period;
  };
  const Case cases[] = {
      {"defaults", {}, DEFAULT_PERIOD},
      {"tempo 10", {{0xE0, 10}}, 0x3E800000u / 3200 * 160},
      {"timebase 8, relative 80h", {{0xC8, -1}, {0xE1, 0x80}}, 0x3E800000u / (120 * 128 * 8) * 160},
      {"a product of 160 or less", {{0xE0, 1}, {0xE1, 1}, {0xC2, -1}}, 0x3E800000u / 160 * 160},
      {"B1h: relative tempo back to 40h", {{0xE1, 0x20}, {0xB1, -1}}, DEFAULT_PERIOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    for (auto [code, value] : c.commands) {
      command(code);
      if (value >= 0) data({static_cast<uint8_t>(value)});
    }
    EXPECT_EQ(state().tick_period, c.period);
  }
}

TEST_F(MpuTest, ResetAcknowledgesAfter32MicrosecondsAndLeavesUartMode) {
  command(0x3F);
  EXPECT_EQ(replies(), Bytes{0xFE});
  EXPECT_EQ(state().mode & 1, 1u);
  host.clear_log();
  uint64_t start = host.elapsed_units();
  host.out(STATUS, 0xFF);
  EXPECT_EQ(host.in(STATUS) & 0xC0, 0xC0);  // busy, nothing waiting
  advance(REPLY - 1);
  EXPECT_EQ(host.in(STATUS) & 0xC0, 0xC0);
  advance(1);
  EXPECT_EQ(host.in(STATUS) & 0xC0, 0x00);  // ready, data waiting
  advance(REPLY);
  EXPECT_TRUE(host.logged("irq", "raise 6 @" + std::to_string(start + 2 * REPLY))) << testing::PrintToString(host.log());
  EXPECT_EQ(host.in(DATA), 0xFE);
  EXPECT_TRUE(host.logged("irq", "lower 6 @" + std::to_string(start + 2 * REPLY)));
  EXPECT_EQ(host.in(STATUS) & 0x80, 0x80);
  EXPECT_EQ(host.in(DATA), 0xFE);  // nothing new: the last byte again
  EXPECT_EQ(state().mode, 0u);
}

TEST_F(MpuTest, ACommandWaitsForItsDataByte) {
  command(0xE0);
  EXPECT_EQ(replies(), Bytes{0xFE});
  EXPECT_EQ(state().mode & 2, 2u);
  data({60});
  MpuState s = state();
  EXPECT_EQ(s.tempo, 60);
  EXPECT_EQ(s.mode & 2, 0u);
  EXPECT_EQ(s.tick_period, 0x3E800000u / (60 * 64 * 5) * 160);
  command(0xAF);  // the tempo back to the guest
  EXPECT_EQ(replies(), (Bytes{0xFE, 60}));
}

// A system exclusive of 1000 bytes, its F7h included, goes out whole; one
// byte longer is dropped to its end.
TEST_F(MpuTest, UartModeTakesSystemExclusiveUpTo1000Bytes) {
  command(0x3F);
  replies();
  Bytes longest = midi_cases::joined({{0xF0}, midi_cases::fill(998), {0xF7}});
  Bytes too_long = midi_cases::joined({{0xF0}, midi_cases::fill(999), {0xF7}});
  data(longest);
  play();
  data(too_long);
  data({0x90, 0x3C, 0x40, 0x3C, 0x00});
  play();
  EXPECT_EQ(midi_headless_sent(), (Sent{longest, {0x90, 0x3C, 0x40}, {0x90, 0x3C, 0x00}}));
}

TEST_F(MpuTest, UartModeFollowsTheMidiRules) {
  for (const midi_cases::Case& c : midi_cases::cases()) {
    SCOPED_TRACE(c.name);
    host.component(MT_MPU)->device()->reset();  // a parser afresh
    host.reset();
    command(0x3F);
    replies();
    play();
    midi_headless_reset();
    data(c.sent);
    play();
    EXPECT_EQ(midi_headless_sent(), c.played);
  }
}

TEST_F(MpuTest, UartModeDropsLongSystemExclusivesByItsBuffer) {
  command(0x3F);
  replies();
  for (const midi_cases::LongCase& c : midi_cases::long_cases()) {
    SCOPED_TRACE(c.length);
    midi_headless_reset();
    const Bytes sysex = midi_cases::long_sysex(c.length);
    data(midi_cases::around_notes(sysex));
    play();
    EXPECT_EQ(midi_cases::between_joined(midi_headless_sent()), midi_cases::long_played(sysex, c.mpu));
  }
}

TEST_F(MpuTest, AllNotesOffAndTheResetMessage) {
  command(0xB9);
  play();
  Sent expected;
  for (uint8_t n = 0; n < 16; ++n) expected.push_back({static_cast<uint8_t>(0xB0 + n), 0x7B, 0x00});
  EXPECT_EQ(midi_headless_sent(), expected);
  midi_headless_reset();
  host.event(EVENT_DEVICE_RESET);
  play();
  expected.push_back({0xFF});
  EXPECT_EQ(midi_headless_sent(), expected);
}

TEST_F(MpuTest, ClockToHostAndMeasureEnd) {
  command(0x95);
  command(0x8D);
  replies();
  // The first tick passes the rate at once (the accumulator starts at
  // 100h and keeps 20), then every 60 ticks from tick 56; a measure is
  // 5 × 24 × 4 ticks.
  Bytes got;
  for (int tick = 1; tick <= 480; ++tick) {
    advance(DEFAULT_PERIOD);
    for (uint8_t b : replies()) got.push_back(b);
    if (tick == 1) {
      EXPECT_EQ(got, Bytes{0xFD});
    } else if (tick == 55) {
      EXPECT_EQ(got.size(), 1u);
    } else if (tick == 56) {
      EXPECT_EQ(got.size(), 2u);
    }
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xFD), 9);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xF9), 1);
  EXPECT_EQ(got.back(), 0xF9);
  command(0x94);
  command(0x8C);
  replies();
  advance(uint64_t{DEFAULT_PERIOD} * 480);
  EXPECT_EQ(replies(), Bytes{});
}

TEST_F(MpuTest, TrackTimingPlaysAtTheTrackTime) {
  command(0xEC);
  data({0x01});  // track 0 plays
  command(0x0A);  // start
  replies();
  advance(DEFAULT_PERIOD);
  EXPECT_EQ(replies(), Bytes{0xF0});  // track 0 asks for data
  // In 10 ticks, a note on; a clock inside it goes out at once.
  data({10, 0x90, 0x3C, 0xF8, 0x40});
  for (int tick = 1; tick < 10; ++tick) advance(DEFAULT_PERIOD);
  EXPECT_EQ(midi_headless_sent(), Sent{{0xF8}});
  EXPECT_EQ(replies(), Bytes{});
  advance(DEFAULT_PERIOD);
  EXPECT_EQ(replies(), Bytes{0xF0});  // the next request
  play();
  EXPECT_EQ(midi_headless_sent(), (Sent{{0xF8}, {0x90, 0x3C, 0x40}}));
  // A timing overflow (F8h) only waits, and plays nothing; a command on the
  // track runs at its time.
  data({5, 0xF8});
  for (int tick = 0; tick < 5; ++tick) advance(DEFAULT_PERIOD);
  EXPECT_EQ(replies(), Bytes{0xF0});
  play();
  EXPECT_EQ(midi_headless_sent(), (Sent{{0xF8}, {0x90, 0x3C, 0x40}}));
  // A byte MIDI drops (the measure-end mark F9h) puts nothing on the track:
  // the track asks again at once.
  data({3, 0xF9});
  EXPECT_EQ(replies(), Bytes{0xF0});
  play();
  EXPECT_EQ(midi_headless_sent(), (Sent{{0xF8}, {0x90, 0x3C, 0x40}}));
  data({2});
  command(0x05);  // stop play, at the track's time
  replies();
  EXPECT_EQ(state().mode & 8, 8u);
  advance(uint64_t{DEFAULT_PERIOD} * 2);
  EXPECT_EQ(state().mode & 8, 0u);
  // Want to send data: D0h plays the following message at once.
  midi_headless_reset();
  command(0xD0);
  replies();
  data({0xC0, 0x07});
  play();
  EXPECT_EQ(midi_headless_sent(), (Sent{{0xC0, 0x07}}));
}

TEST_F(MpuTest, CraftedStatesLoadMasked) {
  std::vector<uint8_t> bytes = host.serialize_to(MT_MPU);
  ASSERT_EQ(bytes.size(), 12 + sizeof(MpuState));
  MpuState s{};
  std::memcpy(&s, bytes.data() + 12, sizeof s);
  s.count = 70000;
  s.needed = -5;
  s.requested = 9;
  s.mode = 0xFFFFFFFF;
  s.report = 0xFFFFFFFF;
  s.ring_write = 100000;
  s.ring_read = 0;
  s.tick_period = 0;
  s.timebase = 0;
  std::memcpy(bytes.data() + 12, &s, sizeof s);
  ASSERT_TRUE(host.serialize_from(MT_MPU, bytes));
  MpuState loaded = state();
  EXPECT_EQ(loaded.count, 0);
  EXPECT_EQ(loaded.needed, 0);
  EXPECT_EQ(loaded.requested, 0xFF);
  EXPECT_EQ(loaded.mode, 0x3Fu);
  EXPECT_EQ(loaded.report, 0x300u);
  EXPECT_EQ(loaded.ring_read, loaded.ring_write);
  EXPECT_EQ(loaded.tick_period, 0x3E800000u / 160 * 160);  // worked out again, never 0
  play();  // the tick runs on
  EXPECT_FALSE(host.serialize_from(MT_MPU, std::vector<uint8_t>(40, 0)));
}

}  // namespace
}  // namespace mpu401_test
