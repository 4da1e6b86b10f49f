/*
 * Checks the MIDI host layer, mostly on its headless backend, whose devices and faults are
 * settable and whose sends end up in a log file. Input callbacks run on another thread, so what
 * they receive reaches the tests through file-level atomics and a signal. One test switches to the
 * ALSA sequencer and loops a message through its through port, and the last feeds the sequencer's
 * coder directly; both skip where ALSA is not there.
 */
#include "platform/winmm.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/gui.h"
#include "platform/winmm_alsa.h"
#include "support/change_signal.h"
#include "support/midi_cases.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace winmm_test {
namespace {

class WinmmTest : public testing::Test {
 protected:
  void SetUp() override {
    midi_headless_reset();
    // The choice of backend outlives a test, and one test below switches to the real one.
    midi_host_use_real(false);
  }
  void TearDown() override {
    midi_headless_reset();
    midi_host_use_real(false);
  }
};

// Resets, messages and volumes reach the headless log.
TEST_F(WinmmTest, TheHeadlessOutputLogsWhatItSends) {
  TempFolder dir;
  std::string log = dir.file("log.txt");
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  MidiHostOut* out;
  ASSERT_EQ(midi_host_out_open(MIDI_HOST_MAPPER, &out), MIDI_HOST_OK);
  midi_host_out_reset(out);
  // The status is the low byte and the data follow upward: 90, 3C, 40 in the log.
  midi_host_out_short(out, 0x403C90);
  // C3 takes one data byte, so the 05 above it is left out.
  midi_host_out_short(out, 0x0512C3);  // two bytes
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  // Two polls answer that the message still plays and the third that it is done. The polls leave
  // no line in the log.
  midi_headless_set_faults({.still_playing_polls = 2});
  midi_host_out_long(out, sysex, sizeof sysex);
  EXPECT_EQ(midi_host_out_long_done(out), MIDI_HOST_ERR_STILL_PLAYING);
  EXPECT_EQ(midi_host_out_long_done(out), MIDI_HOST_ERR_STILL_PLAYING);
  EXPECT_EQ(midi_host_out_long_done(out), MIDI_HOST_OK);
  midi_host_out_set_volume(out, 0x12345678);
  midi_host_out_close(out);
  gui_shutdown();
  unsetenv("RYT_HEADLESS_LOG");
  EXPECT_EQ(read_file(log),
            "midi\treset\n"
            "midi\tout\t90 3C 40\n"
            "midi\tout\tC3 12\n"
            "midi\tout\tF0 7E 7F 09 01 F7\n"
            "midi\tvolume\t12345678\n");
}

TEST_F(WinmmTest, HeadlessDevicesAndFaultsAreSettable) {
  std::string name;
  EXPECT_EQ(midi_host_out_count(), 1);
  EXPECT_EQ(midi_host_in_count(), 1);
  midi_headless_set_devices({"A", "B"}, {});
  EXPECT_EQ(midi_host_out_count(), 2);
  EXPECT_TRUE(midi_host_out_name(1, &name));
  EXPECT_EQ(name, "B");
  // Index 2 is past the last of two devices; the name is emptied rather than left at B.
  EXPECT_FALSE(midi_host_out_name(2, &name));
  EXPECT_EQ(name, "");
  MidiHostIn* in;
  EXPECT_EQ(midi_host_in_open(0, [](uint32_t, uint32_t) {}, &in), MIDI_HOST_ERR_FAILED);
  MidiHostOut* out;
  EXPECT_EQ(midi_host_out_open(2, &out), MIDI_HOST_ERR_FAILED);
  midi_headless_set_faults({.fail_out_open = true});
  EXPECT_EQ(midi_host_out_open(0, &out), MIDI_HOST_ERR_FAILED);
}

// Zero stands for nothing received, which works because the messages used here are not 0.
std::atomic<uint32_t> received{0};
std::atomic<bool> received_off_thread{false};
ChangeSignal arrived;
// Not atomic, so it has to be set before the input is opened and its callback can run.
std::thread::id test_thread;

// The input callback comes on a thread of the backend.
TEST_F(WinmmTest, HeadlessInputComesOnABackendThread) {
  test_thread = std::this_thread::get_id();
  MidiHostIn* in;
  ASSERT_EQ(midi_host_in_open(0,
                              [](uint32_t kind, uint32_t message) {
                                if (kind == MIDI_HOST_IN_DATA) received = message;
                                received_off_thread = std::this_thread::get_id() != test_thread;
                              },
                              &in),
            MIDI_HOST_OK);
  EXPECT_FALSE(midi_headless_inject(0x403C90));  // not started
  midi_host_in_start(in);
  EXPECT_TRUE(midi_headless_inject(0x403C90));
  // Read with no wait, so inject may return only after the callback has run.
  EXPECT_EQ(received, 0x403C90u);
  EXPECT_TRUE(received_off_thread);
  midi_host_in_close(in);
}

// The real backend: without a sequencer nothing is listed and nothing
// opens; with one, a message sent to its through port comes back.
TEST_F(WinmmTest, TheSequencerLoopsAMessageBackThroughItsThroughPort) {
  midi_host_use_real(true);
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
    EXPECT_EQ(midi_host_out_count(), 0);
    EXPECT_EQ(midi_host_in_count(), 0);
    MidiHostOut* out;
    EXPECT_EQ(midi_host_out_open(MIDI_HOST_MAPPER, &out), MIDI_HOST_ERR_FAILED);
    GTEST_SKIP() << "no ALSA sequencer here: the loop-back did not run";
  }
  int through_out = -1, through_in = -1;
  std::string name;
  // Stops when the name call returns false past the last port; the test on through_out keeps the
  // first match.
  for (int i = 0; midi_host_out_name(i, &name); ++i)
    if (name.find("Through") != std::string::npos && through_out < 0) through_out = i;
  for (int i = 0; midi_host_in_name(i, &name); ++i)
    if (name.find("Through") != std::string::npos && through_in < 0) through_in = i;
  if (through_out < 0 || through_in < 0) GTEST_SKIP() << "the sequencer has no through port";
  // An earlier test in this process may have left the same 0x403C90 here, and the wait below would
  // end at once.
  received = 0;
  MidiHostIn* in;
  ASSERT_EQ(midi_host_in_open(
                through_in,
                [](uint32_t, uint32_t message) {
                  received = message;
                  arrived.notify();
                },
                &in),
            MIDI_HOST_OK);
  // Before the send, or the message could come back while nothing listens.
  midi_host_in_start(in);
  MidiHostOut* out;
  ASSERT_EQ(midi_host_out_open(through_out, &out), MIDI_HOST_OK);
  midi_host_out_short(out, 0x403C90);
  EXPECT_TRUE(wait_until([] { return received != 0; }, arrived));
  EXPECT_EQ(received, 0x403C90u);
  midi_host_out_close(out);
  midi_host_in_close(in);
}

// What the sequencer's coder makes of the sends of an output: a system
// exclusive sent in parts, as a long one is, goes on whole and in order; a
// send that starts with a data byte after a finished message or a status
// byte starts nothing.
TEST_F(WinmmTest, TheSequencersCoderTakesASystemExclusiveInParts) {
  using midi_cases::Bytes;
  if (alsa_midi_coded({midi_cases::NOTE_ON}).empty()) GTEST_SKIP() << "no ALSA in the build";
  const Bytes sysex = midi_cases::long_sysex(4000);
  std::vector<Bytes> parts;
  // The end of a part is not clamped, so the size must be a multiple of 1000.
  for (size_t at = 0; at < sysex.size(); at += 1000) parts.emplace_back(sysex.begin() + at, sysex.begin() + at + 1000);
  // All below 0x80, so none is a status byte. 3E 40 would make another note-on under running
  // status; the cases expect no event from them.
  const Bytes data = {0x3E, 0x40, 0x11, 0x11};
  struct Case {
    const char* name;
    std::vector<Bytes> sends;
    Bytes coded;  // the bytes of every event, one after the other
  };
  const Case cases[] = {
      {"a system exclusive in parts, then a note-on",
       {parts[0], parts[1], parts[2], parts[3], midi_cases::NOTE_ON},
       midi_cases::joined({sysex, midi_cases::NOTE_ON})},
      {"data bytes after a note-on", {midi_cases::NOTE_ON, data}, midi_cases::NOTE_ON},
      {"data bytes after a whole system exclusive", {{0xF0, 0x11, 0xF7}, data}, {0xF0, 0x11, 0xF7}},
      {"a part after a note-on that ended its system exclusive",
       {parts[0], midi_cases::NOTE_ON, parts[1]},
       midi_cases::NOTE_ON},
      {"data bytes after a note-on that ended a system exclusive in the same send",
       {{0xF0, 0x11, 0x90, 0x3C, 0x40}, data},
       midi_cases::NOTE_ON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes coded;
    // Joined, because a long system exclusive may come out as several events and the split does
    // not matter.
    for (const Bytes& event : alsa_midi_coded(c.sends)) coded.insert(coded.end(), event.begin(), event.end());
    EXPECT_EQ(coded, c.coded);
  }
}

}  // namespace
}  // namespace winmm_test
