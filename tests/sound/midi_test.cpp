/*
 * Plays the guest's part against the emulated MIDI card: bytes written to its ports must come out
 * as messages on a headless host backend, and messages injected there must come back through the
 * ports. Settings and faults are chosen first and the card is opened after them, so the fixture
 * leaves it closed. Incoming messages reach the guest's ports only when midi_pump_input() runs. No
 * test runs the scheduler; the timer and transmit events are called by hand and their slots
 * inspected. Card, ports, interrupt controller and settings are global, so they are set up anew
 * for each test.
 */
#include "sound/midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/winmm.h"
#include "support/midi_cases.h"
#include "support/temp_state_file.h"

namespace midi_test {
namespace {

// 16 cycles to the microsecond, the scale of the due times below: 64 microseconds are 1024 cycles
// and 5 ms are 80000.
constexpr int32_t CYCLES_PER_SECOND = 16000000;
using Bytes = std::vector<uint8_t>;

class MidiTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    io_map_init(latches_.data(), nullptr);
    sched_init();
    sched_cycles_per_second = CYCLES_PER_SECOND;
    pic_reset();
    midi_headless_reset();
    // Keeps the tests on the recording backend, so they need no MIDI device.
    midi_host_use_real(false);
    settings.MIDIenable = 1;
    settings.MIDIcardType = 0;
  }
  // Tests that open the card in a loop have shut it down already, so this call also meets a closed
  // card.
  void TearDown() override { midi_shutdown(); }
  // The faults must be in place before midi_init(), which opens the output. Without an argument
  // they return to their defaults, so nothing is carried over from an earlier open.
  void open(const MidiHeadlessFaults& faults = {}) {
    midi_headless_set_faults(faults);
    midi_init();
  }
  static void send(const Bytes& bytes) {
    for (uint8_t b : bytes) io_out(0x4A8, 1, b);
  }
  static bool irq(uint32_t line) { return pic_read_master_status(0x00, 1) & 1u << line; }
  static bool armed(int slot) { return sched_slot(slot).callback != nullptr; }
  // One byte for each 16-bit port number.
  std::vector<uint8_t> latches_ = std::vector<uint8_t>(65536);
};

// The length counts the F0h but not the closing F7h, so sysex(1023, true) is 1024 bytes long. It
// must be at least 1, because the first byte is overwritten.
Bytes sysex(size_t length, bool end) {
  Bytes b(length, 0x11);
  b[0] = 0xF0;
  if (end) b.push_back(0xF7);
  return b;
}

TEST_F(MidiTest, BytesGatherIntoMessagesByTheMidiRules) {
  for (const midi_cases::Case& c : midi_cases::cases()) {
    SCOPED_TRACE(c.name);
    // Forgets the messages of the case before, so each comparison sees only its own.
    midi_headless_reset();
    open({.still_playing_polls = 3});
    send(c.sent);
    EXPECT_EQ(midi_headless_sent(), c.played);
    midi_shutdown();
  }
}

TEST_F(MidiTest, LongSystemExclusivesGoOutWholeOrAreDroppedByTheCardsBuffer) {
  for (const midi_cases::LongCase& c : midi_cases::long_cases()) {
    SCOPED_TRACE(c.length);
    midi_headless_reset();
    open();
    const Bytes sysex = midi_cases::long_sysex(c.length);
    send(midi_cases::around_notes(sysex));
    EXPECT_EQ(midi_cases::between_joined(midi_headless_sent()), midi_cases::long_played(sysex, c.card));
    midi_shutdown();
  }
}

// The message after a long one waits until the long one is sent, giving
// the processor away at each poll rather than spinning.
TEST_F(MidiTest, TheWaitForALongMessageYields) {
  open({.still_playing_polls = 40});
  send(sysex(100, true));
  // Taken after the long message has gone out, so only the sleeps caused by the next one are
  // counted: at least one for each of the 40 polls.
  const uint64_t before = host_sleep_calls();
  send({0x90, 0x3C, 0x40});
  EXPECT_GE(host_sleep_calls() - before, 40u);
  EXPECT_EQ(midi_headless_sent(), std::vector<Bytes>({sysex(100, true), {0x90, 0x3C, 0x40}}));
}

// A system exclusive of 1024 bytes, its F7h included, goes out whole; one
// byte longer is dropped to its end.
TEST_F(MidiTest, SystemExclusiveUpTo1024Bytes) {
  open();
  send(sysex(1023, true));
  send(sysex(1024, true));
  // Shows that dropping ends with the F7h: the note after it is played as usual.
  send({0x80, 0x3C, 0x00});
  EXPECT_EQ(midi_headless_sent(), std::vector<Bytes>({sysex(1023, true), {0x80, 0x3C, 0x00}}));
}

TEST_F(MidiTest, TheTransmitInterruptRepeatsWhileEnabled) {
  open();
  // The control word reads back inverted: 0 gives FFFFh here, and 0001h gives FFFEh further down.
  EXPECT_EQ(io_in(0x4A0, 2) & 0xFFFF, 0xFFFFu);
  io_out(0x4A0, 1, 0x01);
  ASSERT_TRUE(armed(SCHED_SLOT_MIDI_TX));
  EXPECT_EQ(sched_slot(SCHED_SLOT_MIDI_TX).due, 1024);  // 64 microseconds
  EXPECT_EQ(io_in(0x4A0, 2) & 0xFFFF, 0xFFFEu);
  // Calling the event by hand raises IRQ 4 and arms the slot again, which makes the interrupt
  // repeat until bit 0 of the control is cleared.
  midi_tx_event(0);
  EXPECT_TRUE(irq(4));
  EXPECT_TRUE(armed(SCHED_SLOT_MIDI_TX));
  // A command with bit 0 re-arms it only after a data byte.
  sched_cancel(SCHED_SLOT_MIDI_TX);
  io_out(0x4AB, 1, 0x01);
  EXPECT_FALSE(armed(SCHED_SLOT_MIDI_TX));
  io_out(0x4A8, 1, 0xFE);
  io_out(0x4AB, 1, 0x01);
  EXPECT_TRUE(armed(SCHED_SLOT_MIDI_TX));
  io_out(0x4A0, 1, 0x00);
  EXPECT_FALSE(armed(SCHED_SLOT_MIDI_TX));
}

TEST_F(MidiTest, TheIntervalTimerAndTheUartStatus) {
  open();
  io_out(0x4A7, 1, 0x30);
  // The count goes in low byte first: 6Ch + 13h x 256 = 108 + 4864 = 4972.
  io_out(0x4A4, 1, 0x6C);
  io_out(0x4A4, 1, 0x13);  // 4972
  EXPECT_EQ(midi_card.timer_count, 4972);
  io_out(0x4A3, 1, 0x01);
  EXPECT_EQ(sched_slot(SCHED_SLOT_MIDI_TIMER).due, 80000);  // 5 ms
  // The first wait is 5 ms; from the first event on, the longer period applies.
  midi_timer_event(0);
  EXPECT_EQ(sched_slot(SCHED_SLOT_MIDI_TIMER).due, 160013);  // 10.0008 ms
  EXPECT_TRUE(irq(5));
  // Reading the port takes the timer's flag with it, so the second read gives 0.
  EXPECT_EQ(io_in(0x4A3, 1) & 0xFF, 1u);
  EXPECT_EQ(io_in(0x4A3, 1) & 0xFF, 0u);
  io_out(0x4A3, 1, 0x00);
  // Emptied by hand, so that a slot found armed afterwards could only have been armed by the event
  // itself.
  sched_cancel(SCHED_SLOT_MIDI_TIMER);
  midi_timer_event(0);
  EXPECT_FALSE(armed(SCHED_SLOT_MIDI_TIMER));
  // Each read switches between the two values, beginning with 7 after opening.
  const uint32_t uart[] = {7, 4, 7, 4, 7};
  for (uint32_t v : uart) EXPECT_EQ(io_in(0x4A9, 1) & 0xFF, v);
}

TEST_F(MidiTest, InputReachesTheGuestWithIrq4) {
  settings.MIDIebaleIn = 1;
  open();
  // A message is packed with its status in the lowest byte: 403C90h is 90 3C 40.
  EXPECT_FALSE(midi_headless_inject(0x403C90));  // not started
  io_out(0x4A1, 1, 0x01);
  // Bit 0 stays clear, so the transmit interrupt is off and the IRQ 4 seen below comes from the
  // input.
  io_out(0x4A0, 1, 0x00);
  ASSERT_TRUE(midi_headless_inject(0x403C90));
  ASSERT_TRUE(midi_headless_inject(0x0512C3));  // a program change: two bytes
  ASSERT_TRUE(midi_headless_inject(0x0000F0));  // system exclusive is not taken
  // 2 means that no byte is waiting, 0 that one is. Injected messages do not count until the pump
  // has run.
  EXPECT_EQ(io_in(0x4AB, 1) & 0xFF, 2u);
  midi_pump_input();
  EXPECT_TRUE(irq(4));
  EXPECT_EQ(io_in(0x4A1, 1) & 0xFF, 0xFEu);
  EXPECT_EQ(io_in(0x4AB, 1) & 0xFF, 0u);
  for (uint32_t b : {0x90, 0x3C, 0x40, 0xC3, 0x12}) EXPECT_EQ(io_in(0x4AA, 1) & 0xFF, b);
  EXPECT_EQ(io_in(0x4AA, 1) & 0xFF, 0u);
  EXPECT_EQ(io_in(0x4AB, 1) & 0xFF, 2u);
  // A full buffer drops whole messages: it takes them while they leave a byte free.
  for (int i = 0; i < 600; ++i) midi_headless_inject(0x0012C3);
  midi_pump_input();
  int bytes = 0;
  while (io_in(0x4AB, 1) == 0) {
    io_in(0x4AA, 1);
    ++bytes;
  }
  // 511 messages of two bytes make 1022; one more would make 1024 and leave no byte free.
  EXPECT_EQ(bytes, 1022);
}

// Messages arriving on the backend's thread while the guest takes them:
// none lost, none torn.
TEST_F(MidiTest, InputWhileThePumpRunsLosesNothing) {
  settings.MIDIebaleIn = 1;
  open();
  io_out(0x4A1, 1, 0x01);
  io_out(0x4A0, 1, 0x00);
  constexpr int MESSAGES = 600;
  constexpr size_t AHEAD = 600;  // bytes the feeder may run ahead, well inside the buffer
  // Written by the guest's side only after it has emptied the port, so the feeder never counts
  // bytes as taken too early.
  std::atomic<size_t> taken{0};
  // Lets the feeder leave its waiting loop when the time is up; otherwise the join could hang.
  std::atomic<bool> given_up{false};
  std::thread feeder([&taken, &given_up] {
    for (int i = 0; i < MESSAGES && !given_up; ++i) {
      while (3u * i > taken + AHEAD && !given_up) std::this_thread::yield();
      // The middle byte numbers the message, modulo 128 to stay a data byte: message 5 is 90 05
      // 40.
      midi_headless_inject(0x400090 | (i % 128) << 8);
    }
  });
  // Bounded by time, not by turns: on a busy machine the feeder's threads
  // may wait long for a processor.
  std::vector<uint8_t> got;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < MESSAGES * 3u && std::chrono::steady_clock::now() < limit) {
    midi_pump_input();
    while (io_in(0x4AB, 1) == 0) got.push_back(static_cast<uint8_t>(io_in(0x4AA, 1)));
    taken = got.size();
    std::this_thread::yield();
  }
  given_up = true;
  feeder.join();
  // With the feeder finished, one more turn fetches whatever arrived after the loop's last pump.
  midi_pump_input();
  while (io_in(0x4AB, 1) == 0) got.push_back(static_cast<uint8_t>(io_in(0x4AA, 1)));
  ASSERT_EQ(got.size(), MESSAGES * 3u);
  for (int i = 0; i < MESSAGES; ++i) {
    ASSERT_EQ(got[3 * i], 0x90) << i;
    ASSERT_EQ(got[3 * i + 1], i % 128) << i;
    ASSERT_EQ(got[3 * i + 2], 0x40) << i;
  }
}

// The card's ports exist only while the output is open, at the chosen layout.
TEST_F(MidiTest, PortsOnlyWhileTheOutputIsOpen) {
  // at_401 and at_402 tell at which of the two port layouts the card must answer; both false means
  // nowhere.
  struct Case {
    const char* what;
    uint8_t enable;
    int32_t card_type;
    bool fail_open;
    bool no_devices;
    bool at_401, at_402;
  };
  const Case cases[] = {
      {"FMT-401", 1, 0, false, false, true, false},
      {"FMT-402/403", 1, 1, false, false, false, true},
      {"disabled", 0, 0, false, false, false, false},
      {"open fails", 1, 0, true, false, false, false},
      {"no device", 1, 0, false, true, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    midi_headless_reset();
    // Comes after the headless reset and before the open, which is when a missing device matters.
    if (k.no_devices) midi_headless_set_devices({}, {});
    settings.MIDIenable = k.enable;
    settings.MIDIcardType = k.card_type;
    open({.fail_out_open = k.fail_open});
    midi_reset();
    EXPECT_EQ(midi_card_present(), k.at_401 || k.at_402);
    // Comparing the table's handlers shows the mapping without reading the port, whose value
    // changes with each read.
    EXPECT_EQ(io_get_read_table()[0x4A9] == midi_read_port_04a9, k.at_401);
    EXPECT_EQ(io_get_read_table()[0xE51] == midi_read_port_04a9, k.at_402);
    EXPECT_EQ(io_get_write_table()[0xE50] == midi_write_data, k.at_402);
    if (!k.at_401) {
      EXPECT_EQ(io_in(0x4A9, 1) & 0xFF, 0xFFu);
    }
    if (!k.at_402) {
      EXPECT_EQ(io_get_read_table()[0xE51], io_read_unmapped);
      EXPECT_EQ(io_get_write_table()[0xE50], io_write_unmapped);
    }
    midi_shutdown();
  }
}

TEST_F(MidiTest, TheVolumeFollowsTheSettings) {
  struct Case {
    uint8_t control;
    int32_t per_cent;
    uint32_t volume;
  };
  // Both 16-bit halves get the same level: 65535 x 50 / 100 = 32767, or 7FFFh. Above 100 per cent
  // it stays at FFFFh, and with the control off the percentage is ignored.
  const Case cases[] = {
      {1, 50, 0x7FFF7FFF},
      {1, 150, 0xFFFFFFFF},
      {1, -10, 0x00000000},  // below 0 is silence
      {0, 10, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    settings.MIDIVolCtrl = k.control;
    settings.MIDIVolValue = k.per_cent;
    open();
    EXPECT_EQ(midi_headless_volume(), k.volume) << k.per_cent;
    midi_shutdown();
    EXPECT_EQ(midi_headless_volume(), 0xFFFFFFFFu);  // put back
  }
}

TEST_F(MidiTest, TheChunkKeepsTheCardAndMasksItsFields) {
  open();
  // This port holds the control's high byte and 4A0h the low one, together 0102h.
  io_out(0x4A1, 1, 0x01);
  io_out(0x4A0, 1, 0x02);
  io_out(0x4A4, 1, 0x34);
  io_out(0x4A4, 1, 0x12);
  io_out(0x4A3, 1, 0x03);
  TempStateFile file;
  ASSERT_EQ(file.save(midi_save_state), STATE_OK);
  // Clears the card, so the values checked next can only come from the file.
  midi_reset();
  ASSERT_EQ(file.load(midi_load_state), STATE_OK);
  EXPECT_EQ(midi_card.control, 0x0102u);
  EXPECT_EQ(midi_card.timer_count, 0x1234);
  EXPECT_TRUE(midi_card.timer_on);
  EXPECT_TRUE(midi_card.flag2_on);

  // With every byte FFh, the fields must come back cut to 16 bits.
  std::vector<uint8_t> crafted(MIDI_STATE_SIZE, 0xFF);
  ASSERT_EQ(file.load_chunk("MIDI", crafted, 0, midi_load_state), STATE_OK);
  EXPECT_EQ(midi_card.control, 0xFFFFu);
  EXPECT_EQ(midi_card.timer_count, 0xFFFF);
  EXPECT_EQ(midi_card.prev_count, 0xFFFF);
  // The outgoing message is emptied: a data byte starts afresh.
  send({0x90, 0x3C});
  // Loads while 90 3C is still waiting for its third byte; the message sent next must come out
  // whole and alone.
  ASSERT_EQ(file.load(midi_load_state), STATE_OK);
  send({0x91, 0x3C, 0x40});
  EXPECT_EQ(midi_headless_sent().back(), Bytes({0x91, 0x3C, 0x40}));
}

}  // namespace
}  // namespace midi_test
