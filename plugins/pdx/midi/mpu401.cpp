/*
 * Emulates a MIDI interface on a data port and a command/status port. A command waits in the
 * state's buffer until the acknowledge event runs it or asks for its data byte; data writes are
 * command data, timing bytes or MIDI bytes gathered in that same buffer. Finished messages go to
 * the sink directly, or to a track whose countdown the tick event works off. Bytes for the guest
 * pass through one ring, which drives the waiting flag and the interrupt. bind has to come before
 * attach_handlers, and device_reset starts the tick.
 */
#include "plugins/pdx/midi/mpu401.h"

#include <cstring>
#include <new>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"
#include "platform/midi_assembly.h"

namespace {

constexpr uint32_t PORT_DATA = 0xE0D0;
constexpr uint32_t PORT_STATUS = 0xE0D2;
constexpr uint32_t PORT_STEP = 2;
constexpr uint32_t HANDLED = 1;
constexpr uint32_t NOT_HANDLED = 0;
constexpr uint32_t IRQ_LINE = 6;
// About 32 µs: the acknowledge and the data-ready interrupt come this late.
constexpr int32_t REPLY_DELAY = 0x8312;

// Mode flags.
constexpr uint32_t MODE_UART = 0x01;
constexpr uint32_t MODE_WAIT_DATA = 0x02;
constexpr uint32_t MODE_TIMING = 0x04;
constexpr uint32_t MODE_PLAY = 0x08;
constexpr uint32_t MODE_SEND_DATA = 0x10;
constexpr uint32_t MODE_MESSAGE = 0x20;
constexpr uint32_t MODE_BITS = 0x3F;
// Report flags.
constexpr uint32_t REPORT_CLOCK = 0x100;
constexpr uint32_t REPORT_MEASURE = 0x200;
constexpr uint32_t REPORT_BITS = REPORT_CLOCK | REPORT_MEASURE;
// Interface flags; the status port reads them inverted.
constexpr uint8_t IFACE_DATA_WAITING = 0x80;
// With only this bit set the status port reads BFh: bit 6 clear for ready, bit 7 set for no data.
// With a byte waiting as well it reads 3Fh.
constexpr uint8_t IFACE_READY = 0x40;
// Track flags.
constexpr uint8_t TRACK_OVERFLOW = 0x02;
constexpr uint8_t TRACK_MESSAGE = 0x04;
constexpr uint8_t TRACK_COMMAND = 0x08;
constexpr uint8_t NO_TRACK = 0xFF;

constexpr uint8_t ACK = 0xFE;
constexpr uint8_t CLOCK_TO_HOST = 0xFD;
constexpr uint8_t MEASURE_END = 0xF9;
constexpr uint8_t TRACK_REQUEST = 0xF0;
constexpr uint8_t CMD_RESET = 0xFF;
constexpr uint8_t TIMING_OVERFLOW = 0xF8;
constexpr uint32_t SYSEX_LIMIT = 1000;
constexpr uint8_t TICKS_WRAP = 0xF0;

// One second in bus units: 1000 ms of 100000h units each.
constexpr uint32_t PERIOD_DIVIDEND = 0x3E800000;
constexpr uint32_t PERIOD_MIN_PRODUCT = 160;
constexpr uint32_t PERIOD_SCALE = 160;

const ClassDescriptor MPU_DESCRIPTORS[] = {
    {MT_MPU, addon_module_info(), "MPU", "mpu.2"},
};

// These are the codes for which run_command uses its data byte, and the two lists must agree. A
// code missing here would run at the acknowledge, before its data byte has come.
bool takes_data_byte(uint8_t code) {
  switch (code) {
    case 0xE0: case 0xE1: case 0xE2: case 0xE4: case 0xE6: case 0xE7: case 0xEC: return true;
    default: return false;
  }
}

}  // namespace

ClassRecord mpu401_class = {MT_MPU, 0xFFFF, 1, &Mpu401::create, nullptr};

Mpu401::Mpu401(MachineTable** table, int32_t index)
    : AddonDevice(table, index, MPU_DESCRIPTORS, 1), state_(new MpuState{}) {}

Mpu401::~Mpu401() { delete state_; }

// ---- life ----

void Mpu401::bind() {
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  pic_ = table_get<InterruptController>(MT_INTERRUPTS);
  sink_ = table_get<MidiSink>(MT_MIDI_SINK);
  settings_ = sink_ ? sink_->settings_block() : nullptr;
}

void Mpu401::attach_handlers() {
  if (!bus_) return;
  // The setting is looked at only here, so a change to the flag takes effect at the next attach.
  if (settings_ && (settings_->flags & MIDI_USE_MPU)) {
    PortHandler in{&Mpu401::range_read, this}, out{&Mpu401::range_write, this};
    bus_->add_port_read_range(PORT_DATA, PORT_STATUS, PORT_STEP, &in);
    bus_->add_port_write_range(PORT_DATA, PORT_STATUS, PORT_STEP, &out);
  }
  // Attaching can happen more than once; the event records are created the first time and kept.
  if (!events_created_) {
    EventHandler ack{&Mpu401::acknowledge, this}, tick{&Mpu401::tick, this}, ready{&Mpu401::data_ready, this};
    bus_->create_event(&ack_, &ack);
    bus_->create_event(&tick_, &tick);
    bus_->create_event(&ready_, &ready);
    events_created_ = true;
  }
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler handler{&Mpu401::reset_handler, this};
    notifier->add_reset_handler(&handler);
  }
}

bool Mpu401::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      std::memset(state_, 0, sizeof *state_);
      bind();
      return true;
    case EVENT_ATTACH:
      attach_handlers();
      return true;
    case EVENT_DEVICE_RESET:
      device_reset();
      return true;
    default:
      return false;
  }
}

void Mpu401::reset() {
  std::memset(state_, 0, sizeof *state_);
  // The cleared state has no tempo or period, so no event may stay armed; device_reset fills the
  // state and starts the tick again.
  for (EventRecord* event : {&ack_, &tick_, &ready_})
    if (bus_ && events_created_) bus_->schedule(event->handle, EVENT_IDLE, SCHEDULE_CANCEL);
}

void Mpu401::attach() {
  bind();
  attach_handlers();
}

uint32_t PDX_CALL Mpu401::reset_handler(void* self) {
  static_cast<Mpu401*>(self)->device_reset();
  return 0;
}

void Mpu401::reinitialise() {
  MpuState& s = *state_;
  s.mode = 0;
  s.report = 0;
  s.tempo = 120;
  s.relative_tempo = 0x40;
  s.timebase = 5;
  s.clock_to_host_rate = 0xF0;
  s.clocks_per_beat = 24;
  s.beats_per_measure = 4;
  s.active = 0;
  s.tick_counter = 0;
  s.ticks = s.clocks = s.beats = 0;
  // Countdown 1, not 0: an active track runs out at the next tick with no flag set, plays nothing,
  // and only then counts as wanting data in track_request.
  for (MpuTrack& track : s.tracks) track = MpuTrack{1, 0, {0, 0}, {0, 0, 0, 0}};
  s.requested = NO_TRACK;
  s.clock_to_host = 0x100;
}

void Mpu401::device_reset() {
  MpuState& s = *state_;
  s.iface = IFACE_READY;
  reinitialise();
  s.timing = 0;
  s.last_data = 0xFF;
  s.count = s.needed = 0;
  // Needs the tempo, relative tempo and timebase that reinitialise has just set, and has to come
  // before the tick is scheduled with the result.
  compute_tick_period();
  if (bus_ && events_created_) bus_->schedule(tick_.handle, static_cast<int32_t>(s.tick_period), SCHEDULE_AFTER);
  all_notes_off();
  // The sink turns it into the configured reset.
  const uint8_t reset[] = {0xFF, 0xFF, 0xFF};
  enqueue(bus_ ? bus_->now() : 0, reset, 3);
}

// The defaults give 120 * 64 * 5 = 38400; 3E800000h / 38400 = 27306, times 160 = 4368960 units,
// about 4.17 ms. That is 240 ticks a second, or 120 ticks a beat at tempo 120.
void Mpu401::compute_tick_period() {
  MpuState& s = *state_;
  uint32_t product = static_cast<uint32_t>(s.tempo) * s.relative_tempo * s.timebase;
  // Keeps a tempo of 0 from dividing by zero and holds the period to one second at most, which
  // still fits the signed delay that schedule takes.
  if (product <= PERIOD_MIN_PRODUCT) product = PERIOD_MIN_PRODUCT;
  // Divided first, because the dividend times 160 would not fit in 32 bits.
  s.tick_period = PERIOD_DIVIDEND / product * PERIOD_SCALE;
}

// The sink's answer is not passed on: a message that its queue refuses is lost, and the guest is
// not told.
void Mpu401::enqueue(uint32_t time, const uint8_t* bytes, int32_t length) {
  if (sink_) sink_->enqueue(time, bytes, length);
}

void Mpu401::all_notes_off() {
  uint32_t now = bus_ ? bus_->now() : 0;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    // Controller 7Bh, all notes off, on each of the 16 channels: channel 9 gets B9 7B 00.
    const uint8_t message[] = {static_cast<uint8_t>(0xB0 + channel), 0x7B, 0x00};
    enqueue(now, message, 3);
  }
}

// ---- the ring of bytes for the guest ----

void Mpu401::signal() {
  MpuState& s = *state_;
  // Called after each push and each read. While bytes remain, the ready event is armed anew, so
  // the guest gets a further interrupt for what is left; the line is lowered once the ring is
  // empty.
  if (s.ring_write == s.ring_read) {
    s.iface &= static_cast<uint8_t>(~IFACE_DATA_WAITING);
    if (pic_) pic_->lower(IRQ_LINE);
  } else {
    s.iface |= IFACE_DATA_WAITING;
    if (bus_ && events_created_) bus_->schedule(ready_.handle, REPLY_DELAY, SCHEDULE_AFTER);
  }
}

// A full ring keeps what the guest has not read.
void Mpu401::push(uint8_t byte) {
  MpuState& s = *state_;
  if (s.ring_write - s.ring_read < MPU_RING_SIZE) s.ring[s.ring_write++ % MPU_RING_SIZE] = byte;
  signal();
}

uint8_t Mpu401::read_data() {
  MpuState& s = *state_;
  // Reading an empty ring gives the last byte again, FFh after a device reset.
  if (s.ring_write != s.ring_read) s.last_data = s.ring[s.ring_read++ % MPU_RING_SIZE];
  signal();
  return s.last_data;
}

uint32_t PDX_CALL Mpu401::data_ready(void* self) {
  auto* mpu = static_cast<Mpu401*>(self);
  // Tested again because the guest may have emptied the ring during the reply delay.
  if (mpu->state_->ring_write != mpu->state_->ring_read && mpu->pic_) mpu->pic_->raise(IRQ_LINE);
  return 0;
}

// ---- commands ----

void Mpu401::write_command(uint8_t code) {
  MpuState& s = *state_;
  // Not ready from here until the acknowledge event, which also does the command's work; this
  // method only stores it.
  s.iface &= static_cast<uint8_t>(~IFACE_READY);
  if (bus_ && events_created_) bus_->schedule(ack_.handle, REPLY_DELAY, SCHEDULE_AFTER);
  // Commands and MIDI messages share the buffer, so a command replaces a message that was still
  // being gathered.
  s.buffer[0] = code;
  s.count = 1;
  s.needed = takes_data_byte(code) ? 2 : 1;
  // A former command still waiting for its data byte is given up; the next data byte must not be
  // taken for it.
  s.mode &= ~MODE_WAIT_DATA;
}

uint32_t PDX_CALL Mpu401::acknowledge(void* self) {
  auto* mpu = static_cast<Mpu401*>(self);
  MpuState& s = *mpu->state_;
  s.iface |= IFACE_READY;
  if (s.buffer[0] == CMD_RESET) {
    mpu->reinitialise();
    s.count = s.needed = 0;
    // Unread bytes are thrown away first, so the acknowledge is the next byte the guest reads.
    s.ring_read = s.ring_write;
    mpu->push(ACK);
    return 0;
  }
  mpu->push(ACK);
  // For E0h, count is 1 and needed is 2: the command waits, and write_data runs it when the tempo
  // byte comes. A command without data runs now, its acknowledge already in the ring ahead of any
  // reply such as the tempo for AFh.
  if (s.count < s.needed)
    s.mode |= MODE_WAIT_DATA;
  else
    mpu->execute();
  return 0;
}

// At a track's time when a timing byte came for a requested track, else now.
void Mpu401::execute() {
  MpuState& s = *state_;
  if (!(s.mode & MODE_UART) && (s.mode & MODE_TIMING) && s.requested < 8 && s.timing != 0) {
    MpuTrack& track = s.tracks[s.requested];
    track.countdown = s.timing;
    track.flags |= TRACK_COMMAND;
    std::memcpy(track.message, s.buffer, 4);
  } else {
    run_command(s.buffer);
  }
  finish();
}

// Clears the buffer and the timing mark, so the next byte below F0h is a new timing byte, then
// lets the next waiting track be asked for.
void Mpu401::finish() {
  MpuState& s = *state_;
  s.count = 0;
  std::memset(s.buffer, 0, 4);
  s.mode &= ~MODE_TIMING;
  s.requested = NO_TRACK;
  track_request();
}

void Mpu401::run_command(const uint8_t* bytes) {
  MpuState& s = *state_;
  uint8_t code = bytes[0];
  uint8_t data = bytes[1];
  switch (code) {
    case 0x05: s.mode &= ~MODE_PLAY; break;
    case 0x0A:
      // A start while already playing changes nothing. Otherwise the tracks begin afresh, whereas
      // 0Bh sets play and keeps their countdowns and pending messages.
      if (!(s.mode & MODE_PLAY)) {
        s.mode |= MODE_PLAY;
        for (MpuTrack& track : s.tracks) track = MpuTrack{1, 0, {0, 0}, {0, 0, 0, 0}};
        s.requested = NO_TRACK;
        s.clock_to_host = 0x100;
      }
      break;
    case 0x0B: s.mode |= MODE_PLAY; break;
    case 0x3F: s.mode |= MODE_UART; break;
    case 0x8C: s.report &= ~REPORT_MEASURE; break;
    case 0x8D: s.report |= REPORT_MEASURE; break;
    case 0x94: s.report &= ~REPORT_CLOCK; break;
    case 0x95: s.report |= REPORT_CLOCK; break;
    case 0xAF: push(s.tempo); break;
    case 0xB1:
      s.relative_tempo = 0x40;
      compute_tick_period();
      break;
    case 0xB9: all_notes_off(); break;
    case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: case 0xC7: case 0xC8:
      s.timebase = code & 0x0F;
      // A new period counts from the next time the tick is scheduled; the delay already running is
      // not changed.
      compute_tick_period();
      break;
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
      s.requested = code & 7;
      s.mode |= MODE_SEND_DATA;
      break;
    case 0xDF:
      s.requested = NO_TRACK;
      s.mode |= MODE_SEND_DATA;
      break;
    case 0xE0:
      s.tempo = data;
      compute_tick_period();
      break;
    case 0xE1:
      s.relative_tempo = data;
      compute_tick_period();
      break;
    case 0xE2: s.e2_value = data; break;
    case 0xE4: s.clocks_per_beat = data; break;
    case 0xE6: s.beats_per_measure = data; break;
    case 0xE7: s.clock_to_host_rate = data; break;
    case 0xEC: s.active = data; break;
    default: break;
  }
}

// ---- data ----

void Mpu401::write_data(uint8_t byte) {
  MpuState& s = *state_;
  // Comes before the other tests, or the data byte of a command would be taken for a timing byte
  // or MIDI data.
  if (s.mode & MODE_WAIT_DATA) {
    s.mode &= ~MODE_WAIT_DATA;
    if (s.count >= 0 && s.count < static_cast<int32_t>(MPU_BUFFER_SIZE)) s.buffer[s.count++] = byte;
    execute();
    return;
  }
  // Outside UART mode and a want-to-send, a message is led by its timing byte. For 18 90 3C 64
  // (hex), 18h is kept here and the other three bytes go to the assembly; the next event may be 18
  // 3E 64, with 90h filled in from the running status.
  if (!(s.mode & (MODE_UART | MODE_TIMING | MODE_SEND_DATA)) && byte < 0xF0) {
    s.mode |= MODE_TIMING;
    s.timing = byte;
    return;
  }
  uint32_t now = bus_ ? bus_->now() : 0;
  // Done once per load, as loaded_time adds its shift to whatever time it is given.
  if (time_of_saved_run_ && sink_) s.message_time = sink_->loaded_time(s.message_time);
  time_of_saved_run_ = false;
  // The assembly works on a copy of the fields but on the state's own buffer; the fields are
  // copied back below whatever the outcome.
  MidiAssembly message{static_cast<uint32_t>(s.count), static_cast<uint32_t>(s.needed), s.running, s.message_time};
  MidiTaken taken = midi_assemble(message, s.buffer, byte, now, SYSEX_LIMIT);
  s.count = static_cast<int32_t>(message.count);
  s.needed = static_cast<int32_t>(message.needed);
  s.running = message.running;
  s.message_time = message.time;
  switch (taken) {
    case MidiTaken::PART: s.mode |= MODE_MESSAGE; break;
    case MidiTaken::WHOLE: complete_message(now); break;
    // Nothing to send, and nothing left under way: a want-to-send ends
    // with nothing on its track.
    case MidiTaken::DROPPED: close_message(); break;
    // Neither on a track nor the end of a want-to-send: the message it
    // fell into goes on.
    case MidiTaken::ALONE: enqueue(now, &byte, 1); break;
  }
}

void Mpu401::complete_message(uint32_t now) {
  MpuState& s = *state_;
  // In UART mode, with no track requested, or with a timing byte of 0, the message goes straight
  // to the sink. A 0 also leaves the track's countdown at 0, so it is soon asked for again.
  if (!(s.mode & MODE_UART) && (s.mode & MODE_TIMING) && s.requested < 8 && s.timing != 0) {
    MpuTrack& track = s.tracks[s.requested];
    uint8_t first = s.buffer[0];
    // After a timing byte, F8h only makes the track wait: nothing is played when the countdown
    // ends. Other system messages are not stored and leave the track as it was.
    if (first < 0xF0 || first == TIMING_OVERFLOW) {
      track.countdown = s.timing;
      std::memcpy(track.message, s.buffer, 4);
      track.flags |= first < 0xF0 ? TRACK_MESSAGE : TRACK_OVERFLOW;
    }
  } else {
    enqueue(midi_message_time(s.message_time, now), s.buffer, s.count);
  }
  close_message();
}

// execute calls finish alone, because the want-to-send mode that D0h to D7h and DFh set has to
// outlive its own command; it ends here, with the message.
void Mpu401::close_message() {
  finish();
  state_->mode &= ~(MODE_SEND_DATA | MODE_MESSAGE);
}

// ---- the tick ----

void Mpu401::track_request() {
  MpuState& s = *state_;
  // One request at a time: the next track is asked for only after finish has cleared the last one.
  if (!(s.mode & MODE_PLAY) || s.active == 0 || s.requested != NO_TRACK) return;
  // The highest track goes first. With active 05h and both countdowns at 0, track 2 is asked for
  // with F2h, and track 0 with F0h once track 2 has its data.
  for (int n = 7; n >= 0; --n) {
    if ((s.active & (1 << n)) && s.tracks[n].countdown == 0) {
      s.requested = static_cast<uint8_t>(n);
      push(static_cast<uint8_t>(TRACK_REQUEST + n));
      return;
    }
  }
}

uint32_t PDX_CALL Mpu401::tick(void* self) {
  auto* mpu = static_cast<Mpu401*>(self);
  MpuState& s = *mpu->state_;
  // Armed before the tracks are worked, so a tempo command played in this tick shows from the tick
  // after the next.
  mpu->bus_->schedule(mpu->tick_.handle, static_cast<int32_t>(s.tick_period), SCHEDULE_AFTER);
  if (++s.tick_counter == TICKS_WRAP) s.tick_counter = 0;
  s.clock_to_host += 4;
  // The count grows by 4 a tick: a rate of 240 gives a clock every 60 ticks, and the remainder is
  // carried over.
  if (s.clock_to_host >= s.clock_to_host_rate) {
    s.clock_to_host -= s.clock_to_host_rate;
    if (s.report & REPORT_CLOCK) mpu->push(CLOCK_TO_HOST);
  }
  // Ticks make clocks, clocks beats and beats measures: the defaults give 5 * 24 * 4 = 480 ticks a
  // measure. Comparing with >= lets a limit lowered below the current count take effect at the
  // next step.
  if (++s.ticks >= s.timebase) {
    s.ticks = 0;
    if (++s.clocks >= s.clocks_per_beat) {
      s.clocks = 0;
      if (++s.beats >= s.beats_per_measure) {
        s.beats = 0;
        if (s.report & REPORT_MEASURE) mpu->push(MEASURE_END);
      }
    }
  }
  if (s.active != 0) {
    uint32_t now = mpu->bus_->now();
    for (int n = 7; n >= 0; --n) {
      MpuTrack& track = s.tracks[n];
      if (!(s.active & (1 << n)) || track.countdown == 0) continue;
      // A timing byte of 24 plays on the 24th tick, about 100 ms at the default tempo. A countdown
      // at 0 stays there until new data comes, as it is skipped above.
      if (--track.countdown != 0) continue;
      if (track.flags & TRACK_OVERFLOW) {
        track.flags &= static_cast<uint8_t>(~TRACK_OVERFLOW);
      } else if (track.flags & TRACK_MESSAGE) {
        track.flags &= static_cast<uint8_t>(~TRACK_MESSAGE);
        // Its own length: the entry holds the bytes it plays.
        mpu->enqueue(now, track.message, static_cast<int32_t>(midi_short_length(track.message[0])));
      } else if (track.flags & TRACK_COMMAND) {
        track.flags &= static_cast<uint8_t>(~TRACK_COMMAND);
        // Copied out because 0Ah clears the tracks, and with them the bytes the command is read
        // from.
        uint8_t command[4];
        std::memcpy(command, track.message, 4);
        mpu->run_command(command);
      }
    }
  }
  mpu->track_request();
  return 0;
}

// ---- ports ----

uint32_t PDX_CALL Mpu401::range_read(void* self, uint32_t port, uint32_t, uint8_t* data) {
  auto* mpu = static_cast<Mpu401*>(self);
  if (port == PORT_DATA) {
    *data = mpu->read_data();
    return HANDLED;
  }
  if (port == PORT_STATUS) {
    *data = static_cast<uint8_t>(~mpu->state_->iface);
    return HANDLED;
  }
  return NOT_HANDLED;
}

uint32_t PDX_CALL Mpu401::range_write(void* self, uint32_t port, uint32_t, uint8_t* data) {
  auto* mpu = static_cast<Mpu401*>(self);
  if (port == PORT_DATA) {
    mpu->write_data(*data);
    return HANDLED;
  }
  if (port == PORT_STATUS) {
    mpu->write_command(*data);
    return HANDLED;
  }
  return NOT_HANDLED;
}

// ---- state ----

// The three events' delay words, then the state. A load keeps counts in
// their buffers, the requested track 0-7 or none, the flags to their bits,
// and works the tick period out again. The loaded message time is the
// saved run's; the next data byte finds it moved with midi.2's queue,
// which may load after this.
bool Mpu401::serialize(HostStream* stream) {
  int32_t words[3] = {ack_.delay, tick_.delay, ready_.delay};
  if (stream->is_saving())
    return addon_state_block(stream, words, sizeof words) && addon_state_block(stream, state_, sizeof *state_);
  auto* loaded = new (std::nothrow) MpuState;
  if (!loaded) return false;
  bool whole = addon_state_block(stream, words, sizeof words) && addon_state_block(stream, loaded, sizeof *loaded);
  if (whole) {
    std::memcpy(state_, loaded, sizeof *loaded);
    MpuState& s = *state_;
    s.mode &= MODE_BITS;
    s.report &= REPORT_BITS;
    if (s.requested > 7) s.requested = NO_TRACK;
    // A count equal to the size is allowed: it means a full buffer, and the code that adds bytes
    // tests for room first.
    if (s.count < 0 || s.count > static_cast<int32_t>(MPU_BUFFER_SIZE)) s.count = 0;
    if (s.needed < 0 || s.needed > static_cast<int32_t>(MPU_BUFFER_SIZE)) s.needed = 0;
    if (s.ring_write - s.ring_read > MPU_RING_SIZE) s.ring_read = s.ring_write;
    // Has to be done before the limits are set up: the period in the stream is not relied on, and
    // the new one bounds the tick's delay word.
    compute_tick_period();
    time_of_saved_run_ = true;
    const uint32_t limits[3] = {REPLY_DELAY, s.tick_period, REPLY_DELAY};
    EventRecord* events[3] = {&ack_, &tick_, &ready_};
    for (int i = 0; i < 3 && events_created_; ++i) addon_state_rearm(bus_, events[i], words[i], limits[i]);
  }
  delete loaded;
  return whole;
}
