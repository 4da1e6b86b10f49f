#include "plugins/pdx/midi/midi_out.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/bytes.h"
#include "platform/host.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"
#include "plugins/pdx/midi/midi_out_page.h"

namespace {

constexpr const char* BLOCK_MIDI = "midi";
constexpr uint32_t FLAGS_STORED_INVERTED = MIDI_USE_MPU | MIDI_USE_RS_MIDI;
constexpr uint8_t RESET_TYPE_MAX = 4;
constexpr uint8_t RESET_MARK = 0xFF;
constexpr uint32_t SHORT_MAX = 3;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t STATUS_FIRST = 0x80;
// A long message that has not gone out after this long is given up.
constexpr uint32_t LONG_WAIT_MS = 1000;
constexpr int32_t EVENT_MIDI_RESET = -40;
constexpr int32_t EVENT_TIME_RESUME = 50;

constexpr uint8_t GM_SYSTEM_ON[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
constexpr uint8_t GS_RESET[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

const ClassDescriptor MIDI_DESCRIPTORS[] = {
    {MT_MIDI_SINK, addon_module_info(), "MIDI", "midi.2"},
};

uint32_t entry_size(uint32_t length) { return MIDI_ENTRY_HEADER + ((length + 3) & ~3u); }

}  // namespace

ClassRecord midi_out_class = {MT_MIDI_SINK, 0xFFFF, 1, &MidiOut::create, nullptr};

MidiOut::MidiOut(MachineTable** table, int32_t index)
    : AddonDevice(table, index, MIDI_DESCRIPTORS, 1), state_(new MidiOutState{}) {
  load_settings();
}

MidiOut::~MidiOut() {
  close();
  delete state_;
}

void MidiOut::destroy(uint32_t flags) {
  MidiSettings stored = settings_;
  stored.flags ^= FLAGS_STORED_INVERTED;
  settings(SETTINGS_WRITE,
           [&](SettingsStore* store) { addon_settings_write(store, BLOCK_MIDI, &stored, sizeof stored); });
  AddonDevice::destroy(flags);
}

void MidiOut::load_settings() {
  settings_ = MidiSettings{};
  settings(SETTINGS_READ,
           [this](SettingsStore* store) { addon_settings_read_raw(store, BLOCK_MIDI, &settings_, sizeof settings_); });
  settings_.flags ^= FLAGS_STORED_INVERTED;
}

void* MidiOut::add_pages(PageSite* site) { return MidiOutPage::add_to(site, this); }

// ---- the queue ----

// An entry lies in one piece at its offset; one that would run over unread
// entries or past the room after the queue is refused. A system exclusive
// longer than one entry goes in parts of near equal length, one after the
// other, or not at all: each part is longer than a short message, so none
// goes out as one, and each is waited for on its own.
bool MidiOut::enqueue(uint32_t time, const uint8_t* bytes, int32_t length) {
  if (length < 0 || static_cast<uint32_t>(length) > MIDI_QUEUE_SIZE) return false;
  const uint32_t len = static_cast<uint32_t>(length);
  const uint32_t parts = len <= MIDI_MESSAGE_MAX ? 1 : (len + MIDI_MESSAGE_MAX - 1) / MIDI_MESSAGE_MAX;
  if (parts > 1 && bytes[0] != SYSEX) return false;
  auto part_length = [&](uint32_t i) { return len / parts + (i < len % parts ? 1 : 0); };
  uint32_t size = 0;
  for (uint32_t i = 0; i < parts; ++i) size += entry_size(part_length(i));
  if (state_->write - state_->read + size > MIDI_QUEUE_SIZE) return false;
  for (uint32_t i = 0; i < parts; ++i) {
    put_entry(time, bytes, part_length(i));
    bytes += part_length(i);
  }
  lead_at_most(time);
  return true;
}

// The playback clock no more than the lead ahead of a time.
void MidiOut::lead_at_most(uint32_t time) {
  if (static_cast<int32_t>(clock_ - time) > static_cast<int32_t>(MIDI_CLOCK_LEAD)) clock_ = time + MIDI_CLOCK_LEAD;
}

void MidiOut::put_entry(uint32_t time, const uint8_t* bytes, uint32_t length) {
  uint8_t* at = state_->storage + (state_->write & (MIDI_QUEUE_SIZE - 1));
  const uint32_t size = entry_size(length);
  le_put32(at, time);
  le_put32(at + 4, length);
  std::memset(at + MIDI_ENTRY_HEADER, 0, size - MIDI_ENTRY_HEADER);
  if (length) std::memcpy(at + MIDI_ENTRY_HEADER, bytes, length);
  state_->write += size;
}

// The entry at an offset of the queue, or null when what lies there cannot
// be one (a crafted state).
uint8_t* MidiOut::entry_at(uint32_t offset) const {
  uint8_t* at = state_->storage + (offset & (MIDI_QUEUE_SIZE - 1));
  const uint32_t length = le_get32(at + 4);
  if (length > MIDI_MESSAGE_MAX || entry_size(length) > state_->write - offset) return nullptr;
  return at;
}

void MidiOut::drain() {
  while (static_cast<int32_t>(state_->write - state_->read) > 0) {
    const uint8_t* at = entry_at(state_->read);
    if (!at) {
      empty_queue();
      return;
    }
    uint32_t time = le_get32(at);
    uint32_t length = le_get32(at + 4);
    if (static_cast<int32_t>(time - clock_) > 0) return;
    const uint8_t* bytes = at + MIDI_ENTRY_HEADER;
    state_->read += entry_size(length);
    LongSent sent = LongSent::WHOLE;
    if (bytes[0] == RESET_MARK && length > 0) {
      send_reset(bytes);
    } else if (length <= SHORT_MAX && !(length > 0 && bytes[0] == SYSEX)) {
      // A system exclusive goes out as one however short: a short message
      // takes the length its status gives.
      midi_host_out_short(out_, le_get32(bytes));
    } else {
      sent = send_long(bytes, length);
    }
    // The rest of a system exclusive whose part did not go out would reach
    // the output as stray data bytes.
    if (sent != LongSent::WHOLE) drop_continued_parts();
    if (sent == LongSent::GIVEN_UP) return;  // on at the next tick
  }
}

// The parts after the first of a system exclusive are the entries that
// start with a data byte and are longer than a short message, as a message
// of its own never does.
void MidiOut::drop_continued_parts() {
  while (static_cast<int32_t>(state_->write - state_->read) > 0) {
    const uint8_t* at = entry_at(state_->read);
    if (!at) return;
    const uint32_t length = le_get32(at + 4);
    if (length <= SHORT_MAX || at[MIDI_ENTRY_HEADER] >= STATUS_FIRST) return;
    state_->read += entry_size(length);
  }
}

MidiOut::LongSent MidiOut::send_long(const uint8_t* bytes, uint32_t length) {
  if (midi_host_out_long(out_, bytes, length) != MIDI_HOST_OK) return LongSent::REFUSED;
  uint32_t start = host_time_ms();
  while (midi_host_out_long_done(out_) == MIDI_HOST_ERR_STILL_PLAYING) {
    if (host_time_ms() - start >= LONG_WAIT_MS) {
      midi_host_out_reset(out_);
      return LongSent::GIVEN_UP;
    }
    host_sleep_ms(1);
  }
  return LongSent::WHOLE;
}

void MidiOut::send_reset(const uint8_t* entry_bytes) {
  uint8_t type = settings_.reset_type > RESET_TYPE_MAX ? 0 : settings_.reset_type;
  if (type == 3)
    send_long(GM_SYSTEM_ON, sizeof GM_SYSTEM_ON);
  else if (type == 4)
    send_long(GS_RESET, sizeof GS_RESET);
  else
    midi_host_out_short(out_, le_get32(entry_bytes));
}

uint32_t PDX_CALL MidiOut::tick(void* self) {
  auto* midi = static_cast<MidiOut*>(self);
  if (!(midi->settings_.flags & (MIDI_USE_MPU | MIDI_USE_RS_MIDI)) || midi->open_state_ != 1) return 0;
  uint32_t now = host_time_ms();
  midi->clock_ += std::min(now - midi->state_->last_ms, MIDI_TICK_STEP_MAX_MS) * MIDI_TICK_UNITS;
  midi->state_->last_ms = now;
  // An emulation slower than the host would let the clock run on ahead of
  // the guest's time past what its signed compares reach, and the next
  // message would wait for the clock to wrap.
  midi->lead_at_most(midi->bus_->now());
  midi->drain();
  midi->bus_->schedule(midi->tick_.handle, MIDI_TICK_UNITS, SCHEDULE_AFTER);
  return 0;
}

// ---- life ----

void MidiOut::clear_state() { std::memset(state_, 0, sizeof *state_); }

// The playback clock starts at the emulated time of the binding.
void MidiOut::bind() {
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  if (bus_) clock_ = bus_->now();
}

void MidiOut::create_tick() {
  if (!bus_) return;
  if (!tick_created_) {
    EventHandler handler{&MidiOut::tick, this};
    bus_->create_event(&tick_, &handler);
    tick_created_ = true;
  }
  bus_->schedule(tick_.handle, MIDI_TICK_UNITS, SCHEDULE_AFTER);
}

// An open that failed is not tried again.
void MidiOut::open() {
  if (open_state_ != 0) return;
  int device = settings_.device == 0 ? MIDI_HOST_MAPPER : settings_.device - 1;
  open_state_ = midi_host_out_open(device, &out_) == MIDI_HOST_OK ? 1 : -1;
}

void MidiOut::close() {
  if (open_state_ == 1) midi_host_out_close(out_);
  out_ = nullptr;
  open_state_ = 0;
}

bool MidiOut::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      // The host clock is read now too, so the first tick does not count
      // all the time since the host started.
      clear_state();
      state_->last_ms = host_time_ms();
      bind();
      open();
      return true;
    case EVENT_ATTACH:
      create_tick();
      return true;
    case EVENT_TIME_RESUME:
      state_->last_ms = host_time_ms();
      return true;
    case EVENT_MIDI_RESET:
      if (open_state_ == 1) midi_host_out_reset(out_);
      return true;
    case EVENT_POWER_ON_ALT:
      close();
      return true;
    default:
      return false;
  }
}

void MidiOut::reset() {
  clear_state();
  open();
  if (bus_ && tick_created_) bus_->schedule(tick_.handle, MIDI_TICK_UNITS, SCHEDULE_AFTER);
}

void MidiOut::attach() {
  bind();
  create_tick();
  state_->last_ms = host_time_ms();
}

void MidiOut::release() {
  if (open_state_ == 1) midi_host_out_reset(out_);
  close();
}

// The tick's delay word, then the output state with the playback clock (a
// clock at 0 is kept as 1: 0 is a state of a build that kept none). A
// loaded queue whose offsets do not fit is emptied; each entry is checked
// as it drains. The tick is armed again only from a whole stream: a short
// one changes nothing.
bool MidiOut::serialize(HostStream* stream) {
  int32_t word = tick_.delay;
  if (stream->is_saving()) {
    state_->saved_clock = clock_ ? clock_ : 1;
    return addon_state_block(stream, &word, sizeof word) && addon_state_block(stream, state_, sizeof *state_);
  }
  auto* loaded = new (std::nothrow) MidiOutState;
  if (!loaded) return false;
  bool whole = addon_state_block(stream, &word, sizeof word) && addon_state_block(stream, loaded, sizeof *loaded);
  if (whole) {
    std::memcpy(state_, loaded, sizeof *loaded);
    int32_t used = static_cast<int32_t>(state_->write - state_->read);
    if (used < 0 || used > static_cast<int32_t>(MIDI_QUEUE_SIZE)) empty_queue();
    play_loaded_from_now();
    if (tick_created_) addon_state_rearm(bus_, &tick_, word, MIDI_TICK_UNITS);
  }
  delete loaded;
  return whole;
}

// The loaded queue's times and clocks are the saved run's. The playback
// clock starts again at this run's time and the host clock is read anew;
// the queued messages move with the playback clock, so each waits from now
// on as long as it had left to wait at the save; a message that mpu.2 or
// RS-MIDI had under way moves with them. A state that kept no clock has its
// first message played at once.
void MidiOut::play_loaded_from_now() {
  const uint32_t now = bus_ ? bus_->now() : clock_;
  uint32_t saved_clock = state_->saved_clock;
  if (saved_clock == 0 && state_->read != state_->write)
    if (const uint8_t* first = entry_at(state_->read)) saved_clock = le_get32(first);
  const uint32_t shift = now - saved_clock;
  loaded_shift_ = shift;
  for (uint32_t offset = state_->read; offset != state_->write;) {
    uint8_t* at = entry_at(offset);
    if (!at) break;  // emptied when it drains
    le_put32(at, le_get32(at) + shift);
    offset += entry_size(le_get32(at + 4));
  }
  clock_ = now;
  state_->last_ms = host_time_ms();
}
