// midi.2 and RS-MIDI in plvmidi2, on the headless MIDI output and the
// virtual host clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/host.h"
#include "platform/winmm.h"
#include "plugins/pdx/framework/addon_ui_interfaces.h"
#include "plugins/pdx/midi/midi_sink.h"
#include "support/midi_cases.h"
#include "tests/pdx/pdx_fixture.h"

namespace midi_out_test {
namespace {

constexpr uint32_t SINK = 0x49;
constexpr uint32_t RS_MIDI = 0x54;
constexpr uint32_t DATA = 0x30;
constexpr uint32_t STATUS = 0x32;
constexpr uint32_t MPU_DATA = 0xE0D0;
constexpr uint32_t MPU_COMMAND = 0xE0D2;
constexpr uint32_t MS = HOST_UNITS_PER_MS;
constexpr size_t STATE_SIZE = 4 + 66576;
constexpr size_t RS_STATE_SIZE = 4096 + 16;

using Bytes = std::vector<uint8_t>;
using Sent = std::vector<Bytes>;

// Emulated and host time together, a millisecond at a time.
void run_host(PilvoxHost& host, uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    host.run_ms(1);
    host_advance_clock(1);
  }
}

// The "midi" block as stored: flags inverted.
std::vector<uint8_t> midi_block(uint32_t stored_flags, uint8_t device, uint8_t reset_type) {
  std::vector<uint8_t> b(8, 0);
  std::memcpy(&b[0], &stored_flags, 4);
  b[4] = device;
  b[5] = reset_type;
  return b;
}

class MidiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { gui_init(); }
  void SetUp() override {
    midi_headless_reset();
    midi_host_use_real(false);
    host_use_virtual_clock(1000);
  }
  void TearDown() override {
    midi_headless_reset();
    host_use_real_clock();
  }
  bool load(const std::vector<uint8_t>& block = midi_block(0, 0, 0)) {
    host.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, block};
    return host.load(pdx_path("plvmidi2"));
  }
  MidiSink* sink() { return static_cast<MidiSink*>(host.instance(SINK)); }
  void run(uint32_t ms) { run_host(host, ms); }
  bool enqueue(uint32_t time, const Bytes& bytes) {
    return sink()->enqueue(time, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  PilvoxHost host;
};

TEST_F(MidiTest, MessagesPlayWhenThePlaybackClockReachesThem) {
  ASSERT_TRUE(load());
  uint32_t now = host.now();
  EXPECT_TRUE(enqueue(now + 3 * MS, {0x90, 0x3C, 0x40}));
  EXPECT_TRUE(enqueue(now, {0xC0, 0x05}));
  run(1);
  // Queued in order: the later message holds back the one behind it.
  EXPECT_TRUE(midi_headless_sent().empty());
  run(2);
  EXPECT_TRUE(midi_headless_sent().empty());
  run(1);
  EXPECT_EQ(midi_headless_sent(), (Sent{{0x90, 0x3C, 0x40}, {0xC0, 0x05}}));
}

TEST_F(MidiTest, AMessageFarBehindPullsTheClockBack) {
  ASSERT_TRUE(load());
  run(600);
  uint32_t now = host.now();
  // 500 ms behind the clock: the clock goes back to its time + 100 ms, so a
  // message 50 ms after it waits no longer than that.
  EXPECT_TRUE(enqueue(now - 500 * MS, {0x90, 0x3C, 0x40}));
  EXPECT_TRUE(enqueue(now - 500 * MS + 150 * MS, {0x80, 0x3C, 0x00}));
  run(1);
  EXPECT_EQ(midi_headless_sent(), (Sent{{0x90, 0x3C, 0x40}}));
  run(48);
  EXPECT_EQ(midi_headless_sent().size(), 1u);
  run(2);
  EXPECT_EQ(midi_headless_sent().size(), 2u);
}

// The run stood still while the host's time went on (paused, or a dialog
// held it), longer than the clock's compares reach: a message sent after it
// goes out at once, not a second later. Shorter stands change nothing.
TEST_F(MidiTest, AfterTheRunStoodStillAMessageGoesOutAtOnce) {
  ASSERT_TRUE(load());
  Sent expected;
  uint8_t key = 0x3C;
  for (uint32_t stood : {40u, 1500u, 3000u, 60000u, 5u}) {
    SCOPED_TRACE(std::to_string(stood) + " ms");
    run(10);
    host_advance_clock(stood);
    EXPECT_TRUE(enqueue(host.now(), {0x90, key, 0x40}));
    run(2);
    expected.push_back({0x90, key++, 0x40});
    EXPECT_EQ(midi_headless_sent(), expected);
  }
}

TEST_F(MidiTest, WithBothSourcesOffTheTickStops) {
  ASSERT_TRUE(load(midi_block(MIDI_USE_MPU | MIDI_USE_RS_MIDI, 0, 0)));
  EXPECT_TRUE(enqueue(host.now(), {0x90, 0x3C, 0x40}));
  run(10);
  EXPECT_TRUE(midi_headless_sent().empty());
  // Turned on again, it still waits for the following attach.
  sink()->settings_block()->flags = MIDI_USE_MPU;
  run(10);
  EXPECT_TRUE(midi_headless_sent().empty());
  host.component(SINK)->device()->attach();
  run(2);
  EXPECT_EQ(midi_headless_sent().size(), 1u);
}

TEST_F(MidiTest, ResetTypes) {
  struct Case {
    uint8_t type;
    Bytes sent;
  };
  const Case cases[] = {
      {0, {0xFF}},
      {1, {0xFF}},
      {2, {0xFF}},
      {3, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {4, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
      {7, {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    midi_headless_reset();
    PilvoxHost fresh;
    fresh.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, midi_block(0, 0, c.type)};
    ASSERT_TRUE(fresh.load(pdx_path("plvmidi2")));
    const uint8_t reset[] = {0xFF, 0xFF, 0xFF};
    static_cast<MidiSink*>(fresh.instance(SINK))->enqueue(fresh.now(), reset, 3);
    fresh.run_ms(1);
    EXPECT_EQ(midi_headless_sent(), Sent{c.sent});
  }
}

TEST_F(MidiTest, LongMessagesAndTheirWait) {
  ASSERT_TRUE(load());
  const Bytes sysex = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
  midi_headless_set_faults({.still_playing_polls = 3});
  uint32_t before = host_time_ms();
  EXPECT_TRUE(enqueue(host.now(), sysex));
  EXPECT_TRUE(enqueue(host.now(), {0x90, 0x3C, 0x40}));
  host.run_ms(1);
  EXPECT_EQ(host_time_ms() - before, 3u);  // three polls, a millisecond each
  EXPECT_EQ(midi_headless_sent(), (Sent{sysex, {0x90, 0x3C, 0x40}}));

  // A message that never ends is given up after a second: the output is
  // reset and the rest waits for the next tick.
  midi_headless_reset();
  midi_headless_set_faults({.still_playing_polls = 5000});
  before = host_time_ms();
  EXPECT_TRUE(enqueue(host.now(), sysex));
  EXPECT_TRUE(enqueue(host.now(), {0x80, 0x3C, 0x00}));
  host.run_ms(1);
  EXPECT_EQ(host_time_ms() - before, 1000u);
  EXPECT_EQ(midi_headless_sent(), Sent{sysex});
  host.run_ms(1);
  EXPECT_EQ(midi_headless_sent(), (Sent{sysex, {0x80, 0x3C, 0x00}}));
}

// Each part of a long system exclusive has its own second to go out: 4,000
// bytes outlast one. A part given up resets the output, and no part after
// it goes out, as stray data bytes or as a short message; the message after
// them does.
TEST_F(MidiTest, EachPartOfALongSystemExclusiveIsWaitedForAlone) {
  ASSERT_TRUE(load());
  struct Case {
    size_t length;
    int polls;  // of each part
    uint32_t waited_ms;
    bool whole;
  };
  const Case cases[] = {
      {4000, 400, 1600, true},
      {1017, 5000, 1000, false},
      {2035, 5000, 1000, false},
      {4000, 5000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.polls << " polls");
    midi_headless_reset();
    midi_headless_set_faults({.still_playing_polls = c.polls});
    const Bytes sysex = midi_cases::long_sysex(c.length);
    const uint32_t before = host_time_ms();
    EXPECT_TRUE(enqueue(host.now(), midi_cases::NOTE_ON));
    EXPECT_TRUE(enqueue(host.now(), sysex));
    EXPECT_TRUE(enqueue(host.now(), midi_cases::NOTE_OFF));
    host.run_ms(2);
    EXPECT_EQ(host_time_ms() - before, c.waited_ms);
    const Sent sent = midi_headless_sent();
    if (c.whole) {
      EXPECT_EQ(midi_cases::between_joined(sent), midi_cases::long_played(sysex, true));
      continue;
    }
    ASSERT_EQ(sent.size(), 3u);  // the note-on, the part given up, the note-off
    EXPECT_EQ(sent[0], midi_cases::NOTE_ON);
    EXPECT_LT(sent[1].size(), sysex.size());
    EXPECT_TRUE(std::equal(sent[1].begin(), sent[1].end(), sysex.begin()));
    EXPECT_EQ(sent[2], midi_cases::NOTE_OFF);
  }
}

TEST_F(MidiTest, TheQueueRefusesWhatItCannotHold) {
  ASSERT_TRUE(load(midi_block(MIDI_USE_MPU | MIDI_USE_RS_MIDI, 0, 0)));  // nothing drains
  Bytes longest(1016, 0x11), not_sysex(1017, 0x11);
  longest[0] = 0xF0;
  not_sysex[0] = 0x90;
  // Longer than one entry, only a system exclusive goes, in parts.
  EXPECT_FALSE(enqueue(host.now(), not_sysex));
  EXPECT_FALSE(sink()->enqueue(host.now(), longest.data(), -1));
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(enqueue(host.now(), longest)) << i;  // 63 × 1024
  // Two parts of 1,000 bytes do not fit in the last 1,024: none goes in.
  EXPECT_FALSE(enqueue(host.now(), midi_cases::long_sysex(2000)));
  ASSERT_TRUE(enqueue(host.now(), longest));  // full
  EXPECT_FALSE(enqueue(host.now(), {0xFE}));
  // What went in comes out, and only that.
  sink()->settings_block()->flags = MIDI_USE_MPU;
  host.component(SINK)->device()->attach();
  run(2);
  EXPECT_EQ(midi_headless_sent(), Sent(64, longest));
}

TEST_F(MidiTest, AnOpenFailureIsNotRetried) {
  midi_headless_set_faults({.fail_out_open = true});
  ASSERT_TRUE(load());
  midi_headless_set_faults({});
  host.component(SINK)->device()->reset();
  EXPECT_TRUE(enqueue(host.now(), {0x90, 0x3C, 0x40}));
  run(5);
  EXPECT_TRUE(midi_headless_sent().empty());
}

TEST_F(MidiTest, CraftedStatesLoadEmptied) {
  ASSERT_TRUE(load());
  struct Case {
    const char* name;
    uint32_t write, read;
    uint32_t length;  // of the entry at the read offset
  };
  const Case cases[] = {
      {"offsets 100 KB apart", 100 * 1024, 0, 3},
      {"read after write", 0, 16, 3},
      {"a length of 100,000", 16, 0, 100000},
      {"an entry longer than the queue holds", 16, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    midi_headless_reset();
    std::vector<uint8_t> state(STATE_SIZE, 0);
    uint32_t idle = 0xFFFFFFFF;
    std::memcpy(&state[0], &idle, 4);
    std::memcpy(&state[4 + 8], &c.write, 4);
    std::memcpy(&state[4 + 12], &c.read, 4);
    uint32_t time = 0;
    std::memcpy(&state[4 + 16 + (c.read & 0xFFFF)], &time, 4);
    std::memcpy(&state[4 + 16 + (c.read & 0xFFFF) + 4], &c.length, 4);
    ASSERT_TRUE(host.serialize_from(SINK, state));
    host.component(SINK)->device()->attach();
    run(2);
    EXPECT_TRUE(midi_headless_sent().empty());
    // The queue works on from empty.
    EXPECT_TRUE(enqueue(host.now(), {0x90, 0x40, 0x40}));
    run(2);
    EXPECT_EQ(midi_headless_sent(), (Sent{{0x90, 0x40, 0x40}}));
  }
  // A state that is not whole is refused.
  EXPECT_FALSE(host.serialize_from(SINK, std::vector<uint8_t>(100, 0xEE)));
}

// A stream that ends early, in its tick word or in the output state after
// it, leaves the tick armed as it was and the queue as it was.
TEST_F(MidiTest, AShortStateStreamChangesNothing) {
  ASSERT_TRUE(load());
  auto tick_word = [&] {
    std::vector<uint8_t> saved = host.serialize_to(SINK);
    int32_t word = 0;
    if (saved.size() >= 4) std::memcpy(&word, saved.data(), 4);
    return word;
  };
  const int32_t idle = -1, soon = 5;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> idle_then_half(4 + STATE_SIZE / 2, 0), soon_only(4, 0);
  std::memcpy(idle_then_half.data(), &idle, 4);
  std::memcpy(soon_only.data(), &soon, 4);
  const Case cases[] = {
      {"an idle word, then half the state", idle_then_half},
      {"a word alone", soon_only},
      {"half a word", {0x05, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    midi_headless_reset();
    host.run_units(MS / 4);  // the tick three quarters of the way off
    int32_t before = tick_word();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(enqueue(host.now() + MS, {0x90, 0x41, 0x40}));
    EXPECT_FALSE(host.serialize_from(SINK, c.bytes));
    EXPECT_EQ(tick_word(), before);
    run(3);
    EXPECT_EQ(midi_headless_sent(), (Sent{{0x90, 0x41, 0x40}}));
  }
}

// A state saved with a note-on queued, loaded into a fresh run whose clock
// stands about 2 s away from the saved one (the host clock wraps at
// 4.096 s): the note-on plays as long after the load as it had left to
// wait, at once for a state that kept no playback clock, and a note-off
// sent right after the load follows it at once.
TEST_F(MidiTest, AfterAStateLoadTheOutputPlaysFromNowOn) {
  struct Case {
    const char* name;
    int32_t apart_ms;  // the loading run's clock less the saved run's
    uint32_t wait_ms;  // what the note-on had left to wait at the save
    bool kept_no_clock;
  };
  const Case cases[] = {
      {"a run 2 s behind", -2000, 0, false},
      {"a run 2 s ahead", 2000, 0, false},
      {"a note-on with 300 ms left", -2000, 300, false},
      {"a state that kept no clock", -2000, 300, true},
  };
  const Bytes on = {0x90, 0x3C, 0x40}, off = {0x80, 0x3C, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_use_virtual_clock(7000);
    std::vector<uint8_t> saved;
    uint32_t saved_at;
    {
      // Saved half a second past the wrap of the host clock.
      PilvoxHostOptions first_options;
      first_options.clock_start = static_cast<uint32_t>(500 - 3000) * MS;
      PilvoxHost first(first_options);
      first.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, midi_block(0, 0, 0)};
      ASSERT_TRUE(first.load(pdx_path("plvmidi2")));
      run_host(first, 3000);
      saved_at = first.now();
      auto* first_sink = static_cast<MidiSink*>(first.instance(SINK));
      ASSERT_TRUE(first_sink->enqueue(saved_at + c.wait_ms * MS, on.data(), 3));
      saved = first.serialize_to(SINK);
    }
    ASSERT_EQ(saved.size(), STATE_SIZE);
    if (c.kept_no_clock) std::memset(&saved[4], 0, 4);
    midi_headless_reset();
    host_use_virtual_clock(1000);
    PilvoxHostOptions options;
    const uint32_t before_load = 500;
    options.clock_start = saved_at + static_cast<uint32_t>(c.apart_ms) * MS - before_load * MS;
    PilvoxHost second(options);
    second.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, midi_block(0, 0, 0)};
    ASSERT_TRUE(second.load(pdx_path("plvmidi2")));
    run_host(second, before_load);
    ASSERT_TRUE(second.serialize_from(SINK, saved));
    const uint32_t loaded_at = host_time_ms();
    ASSERT_TRUE(static_cast<MidiSink*>(second.instance(SINK))->enqueue(second.now(), off.data(), 3));
    uint32_t on_at = 0, off_at = 0;
    for (uint32_t ms = 0; ms < 5000 && midi_headless_sent().size() < 2; ++ms) {
      run_host(second, 1);
      size_t got = midi_headless_sent().size();
      if (got >= 1 && !on_at) on_at = host_time_ms() - loaded_at;
      if (got >= 2) off_at = host_time_ms() - loaded_at;
    }
    EXPECT_EQ(midi_headless_sent(), (Sent{on, off}));
    const uint32_t wait = c.kept_no_clock ? 0 : c.wait_ms;
    EXPECT_GE(on_at, wait);
    EXPECT_LE(on_at, wait + 2);
    EXPECT_LE(off_at, wait + 2);
  }
}

// ---- RS-MIDI through com.2 ----

TEST_F(MidiTest, RsMidiParsesTheGuestsBytes) {
  ASSERT_TRUE(load());
  auto out = [&](const Bytes& bytes) {
    for (uint8_t b : bytes) {
      host.out(DATA, b);
      EXPECT_EQ(host.in(STATUS) & 0x05, 0x05);  // taken at once: TxRDY and TxEMPTY stay
    }
  };
  out({0x90, 0x3C, 0x40, 0x3E, 0x40});  // two note-ons under running status
  out({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  out({0xC1, 0x10, 0x20});                 // program changes, the second under running status
  out({0xF8});                             // a one-byte system message
  run(1);
  EXPECT_EQ(midi_headless_sent(), (Sent{{0x90, 0x3C, 0x40},
                                        {0x90, 0x3E, 0x40},
                                        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                                        {0xC1, 0x10},
                                        {0xC1, 0x20},
                                        {0xF8}}));
  // "Use RS-MIDI" off: nothing is passed on.
  midi_headless_reset();
  sink()->settings_block()->flags = MIDI_USE_MPU;
  out({0x90, 0x3C, 0x40});
  run(2);
  EXPECT_TRUE(midi_headless_sent().empty());
}

TEST_F(MidiTest, RsMidiFollowsTheMidiRules) {
  ASSERT_TRUE(load());
  for (const midi_cases::Case& c : midi_cases::cases()) {
    SCOPED_TRACE(c.name);
    host.component(RS_MIDI)->device()->reset();  // a parser afresh
    midi_headless_reset();
    for (uint8_t b : c.sent) host.out(DATA, b);
    run(1);
    EXPECT_EQ(midi_headless_sent(), c.played);
  }
}

// A system exclusive RS-MIDI takes reaches the output whole, in parts when
// it is longer than one entry of the queue, with nothing between them.
TEST_F(MidiTest, RsMidiSendsLongSystemExclusivesWhole) {
  ASSERT_TRUE(load());
  for (const midi_cases::LongCase& c : midi_cases::long_cases()) {
    SCOPED_TRACE(c.length);
    midi_headless_reset();
    const Bytes sysex = midi_cases::long_sysex(c.length);
    for (uint8_t b : midi_cases::around_notes(sysex)) host.out(DATA, b);
    run(1);
    EXPECT_EQ(midi_cases::between_joined(midi_headless_sent()), midi_cases::long_played(sysex, c.rs_midi));
  }
}

TEST_F(MidiTest, RsMidiLoadsKeepCountsInTheBuffer) {
  ASSERT_TRUE(load());
  std::vector<uint8_t> state(RS_STATE_SIZE, 0);
  uint32_t count = 5000, needed = 3, running = 0x90;
  std::memcpy(&state[4096], &count, 4);
  std::memcpy(&state[4100], &needed, 4);
  std::memcpy(&state[4104], &running, 4);
  ASSERT_TRUE(host.serialize_from(RS_MIDI, state));
  host.out(DATA, 0x3C);
  host.out(DATA, 0x40);
  run(1);
  EXPECT_EQ(midi_headless_sent(), (Sent{{0x90, 0x3C, 0x40}}));
  std::vector<uint8_t> saved = host.serialize_to(RS_MIDI);
  EXPECT_EQ(saved.size(), RS_STATE_SIZE);
}

// ---- on time ----

enum class Source { RS_MIDI, MPU };

// The emulation runs guest_ms while host_ms pass on the host.
struct Speed {
  uint32_t guest_ms, host_ms;
};
constexpr Speed FULL_SPEED = {1, 1};

// A guest writing MIDI through one of the add-on's two sources, its
// emulation at some speed of the host's.
struct Guest {
  PilvoxHost& host;
  Source source;
  Speed speed = FULL_SPEED;
  uint64_t ran_ms = 0;

  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      host.run_ms(1);
      const uint64_t before = ran_ms * speed.host_ms / speed.guest_ms;
      ++ran_ms;
      host_advance_clock(static_cast<uint32_t>(ran_ms * speed.host_ms / speed.guest_ms - before));
    }
  }
  // The MPU passes MIDI straight through in its UART mode.
  void uart() {
    if (source != Source::MPU) return;
    host.out(MPU_COMMAND, 0x3F);
    run(1);
  }
  // per_ms bytes each emulated millisecond: 31,250 baud carries about 3.
  void write(const Bytes& bytes, size_t per_ms = SIZE_MAX) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0 && i % per_ms == 0) run(1);
      host.out(source == Source::MPU ? MPU_DATA : DATA, bytes[i]);
    }
  }
  // Host milliseconds from the last byte of these to the output's playing
  // the message they end.
  uint32_t late(const Bytes& last_bytes, const Bytes& message) {
    write(last_bytes);
    const uint32_t written = host_time_ms();
    auto played = [&] {
      const Sent sent = midi_headless_sent();
      return !sent.empty() && sent.back() == message;
    };
    while (!played() && host_time_ms() - written < 5000) run(1);
    return host_time_ms() - written;
  }
};

// A message goes out within 20 ms of its last byte, whatever came before
// it: a system exclusive written at the wire's pace, a state saved with a
// message half written and loaded into a run whose time stands elsewhere,
// or a quiet stretch with the emulation slower than the host. The host
// loads RS-MIDI's state before midi.2's and the MPU's after it.
TEST_F(MidiTest, EveryMessageGoesOutOnTime) {
  constexpr int32_t NOT_LOADED = INT32_MIN;
  struct Case {
    const char* name;
    Source source;
    Speed speed;        // of a quiet stretch and the notes after it
    uint32_t quiet_ms;  // emulated
    size_t sysex = 0;   // its length, F0h and F7h included; 0: none
    int32_t loaded_apart = NOT_LOADED;  // ms from the saved run's time to the loading run's
  };
  const Case cases[] = {
      {"at 50 % for 3 s", Source::RS_MIDI, {1, 2}, 3000},
      {"at 33 % for 1.1 s", Source::RS_MIDI, {1, 3}, 1100},
      {"at 80 % for 8.4 s", Source::MPU, {4, 5}, 8400},
      {"RS-MIDI, a system exclusive of 500 bytes", Source::RS_MIDI, FULL_SPEED, 0, 500},
      {"RS-MIDI, 1,016 bytes", Source::RS_MIDI, FULL_SPEED, 0, 1016},
      {"RS-MIDI, 2,000 bytes", Source::RS_MIDI, FULL_SPEED, 0, 2000},
      {"RS-MIDI, 4,000 bytes", Source::RS_MIDI, FULL_SPEED, 0, 4000},
      {"the MPU, 999 bytes", Source::MPU, FULL_SPEED, 0, 999},
      {"RS-MIDI, loaded in a run 2 s behind", Source::RS_MIDI, FULL_SPEED, 0, 0, -2000},
      {"RS-MIDI, loaded in a run 0.7 s behind", Source::RS_MIDI, FULL_SPEED, 0, 0, -700},
      {"RS-MIDI, loaded in a run 0.7 s ahead", Source::RS_MIDI, FULL_SPEED, 0, 0, 700},
      {"RS-MIDI, loaded in a run 2 s ahead", Source::RS_MIDI, FULL_SPEED, 0, 0, 2000},
      {"the MPU, loaded in a run 2 s behind", Source::MPU, FULL_SPEED, 0, 0, -2000},
      {"the MPU, loaded in a run 0.7 s behind", Source::MPU, FULL_SPEED, 0, 0, -700},
      {"the MPU, loaded in a run 0.7 s ahead", Source::MPU, FULL_SPEED, 0, 0, 700},
      {"the MPU, loaded in a run 2 s ahead", Source::MPU, FULL_SPEED, 0, 0, 2000},
  };
  const Bytes half_written = {0x90, 0x3C, 0x40, 0x3E}, rest = {0x40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    midi_headless_reset();
    PilvoxHostOptions options;
    std::vector<uint8_t> saved;
    if (c.loaded_apart != NOT_LOADED) {
      PilvoxHost first;
      first.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, midi_block(0, 0, 0)};
      ASSERT_TRUE(first.load(pdx_path("plvmidi2")));
      Guest writer{first, c.source};
      writer.uart();
      writer.run(1000);
      writer.write(half_written);
      writer.run(10);
      saved = first.save();
      options.clock_start = first.now() + static_cast<uint32_t>(c.loaded_apart) * MS;
      midi_headless_reset();
    }
    PilvoxHost fresh(options);
    fresh.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, midi_block(0, 0, 0)};
    ASSERT_TRUE(fresh.load(pdx_path("plvmidi2")));
    Guest guest{fresh, c.source};
    if (!saved.empty()) {
      ASSERT_TRUE(fresh.restore(saved));
      EXPECT_LE(guest.late(rest, {0x90, 0x3E, 0x40}), 20u) << "the message half written at the save";
    } else {
      guest.uart();
    }
    if (c.sysex) guest.write(midi_cases::long_sysex(c.sysex), 3);
    guest.speed = c.speed;
    guest.run(c.quiet_ms);
    for (uint8_t key = 0x40; key < 0x43; ++key) {
      const Bytes note = {0x90, key, 0x40};
      EXPECT_LE(guest.late(note, note), 20u) << "note " << int(key);
      guest.run(500);
    }
  }
}

TEST_F(MidiTest, ThePage) {
  midi_headless_set_devices({"Synth A", "Synth B"}, {});
  PilvoxHostOptions options;
  options.alt_template = true;
  PilvoxHost alt(options);
  alt.settings()["midi"] = SettingsBlock{STREAM_TYPE_BLOCKS, midi_block(MIDI_USE_MPU, 2, 4)};
  ASSERT_TRUE(alt.load(pdx_path("plvmidi2")));
  auto* page = static_cast<PageIface*>(alt.component(SINK)->add_pages(alt.page_site()));
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(page->title(), "MIDI");
  WindowHandle w = page->create(0);
  EXPECT_EQ(gui_dialog_id(w), 215);
  ASSERT_EQ(gui_dlg_row_count(w, 1100), 3);
  EXPECT_EQ(gui_dlg_row_text(w, 1100, 0, 0), "MIDI mapper");
  EXPECT_EQ(gui_dlg_row_data(w, 1100, 0), -1);
  EXPECT_EQ(gui_dlg_row_data(w, 1100, 2), 1);
  EXPECT_EQ(gui_dlg_sel(w, 1100), 2);  // stored 2: device 1
  EXPECT_EQ(gui_dlg_sel(w, 1096), 4);
  EXPECT_FALSE(gui_dlg_checked(w, 1060));  // stored set: off
  EXPECT_TRUE(gui_dlg_checked(w, 1061));
  gui_dlg_set_sel(w, 1100, 1);
  gui_send_message(w, WM_COMMAND, static_cast<WParam>(CBN_SELCHANGE << 16 | 1100u), 0);
  gui_send_message(w, WM_COMMAND, static_cast<WParam>(BN_CLICKED << 16 | 1059u), 0);  // "&Reset": back to stored
  EXPECT_EQ(gui_dlg_sel(w, 1100), 2);
  gui_dlg_set_sel(w, 1100, 1);
  gui_send_message(w, WM_COMMAND, static_cast<WParam>(CBN_SELCHANGE << 16 | 1100u), 0);
  page->refresh();
  EXPECT_EQ(gui_dlg_sel(w, 1100), 1);  // device 0, not the mapper
  gui_dlg_set_sel(w, 1100, 0);
  gui_send_message(w, WM_COMMAND, static_cast<WParam>(CBN_SELCHANGE << 16 | 1100u), 0);
  page->refresh();
  EXPECT_EQ(gui_dlg_sel(w, 1100), 0);
  gui_dlg_check(w, 1060, true);
  gui_send_message(w, WM_COMMAND, static_cast<WParam>(BN_CLICKED << 16 | 1060u), 0);
  alt.set_running(true);
  page->refresh();
  for (int id : {1060, 1061, 1100, 1096, 1059}) EXPECT_FALSE(gui_dlg_enabled(w, id)) << id;
  gui_destroy_window(w);
  page->destroy(DESTROY_FREE);
  alt.forget_pages();
  alt.shutdown();
  EXPECT_EQ(alt.settings()["midi"].bytes, midi_block(0, 0, 4));
}

}  // namespace
}  // namespace midi_out_test
