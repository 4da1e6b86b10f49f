#include "plugins/pdx/midi/rs_midi.h"

#include <cstring>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr uint32_t SYSEX_LIMIT = 4000;
constexpr uint8_t STATUS_BIT = 0x80;
constexpr uint8_t SYSEX_END = 0xF7;

const ClassDescriptor RS_MIDI_DESCRIPTORS[] = {
    {0x54, addon_module_info(), "RSMIDI#0", "vcom.2#0"},
    {0x55, addon_module_info(), "RSMIDI#1", "vcom.2#1"},
    {0x56, addon_module_info(), "RSMIDI#2", "vcom.2#2"},
};

// The parser state as saved: buffer, count, needed, running status, time.
constexpr uint32_t STATE_SIZE = RS_MIDI_BUFFER + 4 + 4 + 4 + 4;

}  // namespace

ClassRecord rs_midi_class = {MT_SERIAL_BACK_END, 0xFFFF, 1, &RsMidi::create, nullptr};

uint32_t midi_bytes_needed(uint8_t status, uint32_t sysex_limit) {
  if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) return 3;
  if (status < 0xE0) return 2;
  switch (status) {
    case 0xF0: return sysex_limit;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF7: return 0;
    default: return 1;
  }
}

RsMidi::RsMidi(MachineTable** table, int32_t index) : AddonDevice(table, index, RS_MIDI_DESCRIPTORS, 3) {}

// The byte is taken at once: com.2 never waits on RS-MIDI.
bool RsMidi::send(uint8_t byte) {
  uint32_t now = bus_ ? bus_->now() : 0;
  if (byte & STATUS_BIT) {
    if (byte != SYSEX_END) {
      count_ = 0;
      time_ = now;
    }
    needed_ = midi_bytes_needed(byte, SYSEX_LIMIT);
    if (byte < 0xF0) running_ = byte;
  } else if (count_ == 0) {
    buffer_[0] = running_;
    needed_ = midi_bytes_needed(running_, SYSEX_LIMIT);
    count_ = 1;
    time_ = now;
  }
  if (count_ < RS_MIDI_BUFFER) buffer_[count_++] = byte;
  if (count_ >= needed_) {
    if (sink_ && settings_ && (settings_->flags & MIDI_USE_RS_MIDI))
      sink_->enqueue(time_, buffer_, static_cast<int32_t>(count_));
    count_ = 0;
  }
  if (line_) line_->tx_done();
  return true;
}

void RsMidi::bind() {
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  sink_ = table_get<MidiSink>(MT_MIDI_SINK);
  settings_ = sink_ ? sink_->settings_block() : nullptr;
}

void RsMidi::add_reset_handler() {
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler handler{&RsMidi::reset_handler, this};
    notifier->add_reset_handler(&handler);
  }
}

void RsMidi::line_reset() {
  count_ = needed_ = 0;
  if (line_) line_->set_cts(true);
}

uint32_t PDX_CALL RsMidi::reset_handler(void* self) {
  static_cast<RsMidi*>(self)->line_reset();
  return 0;
}

bool RsMidi::on_event(int32_t code) {
  switch (code) {
    case EVENT_DEVICE_RESET:
      line_reset();
      return true;
    case EVENT_POWER_ON:
      reset();
      bind();
      return true;
    case EVENT_ATTACH:
      add_reset_handler();
      return true;
    default:
      return false;
  }
}

void RsMidi::reset() {
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = needed_ = 0;
  running_ = 0;
  time_ = 0;
}

void RsMidi::attach() {
  bind();
  add_reset_handler();
}

// A loaded count or need beyond the buffer starts the parser afresh.
bool RsMidi::serialize(HostStream* stream) {
  uint8_t state[STATE_SIZE];
  uint32_t running = running_;
  std::memcpy(state, buffer_, RS_MIDI_BUFFER);
  std::memcpy(state + RS_MIDI_BUFFER, &count_, 4);
  std::memcpy(state + RS_MIDI_BUFFER + 4, &needed_, 4);
  std::memcpy(state + RS_MIDI_BUFFER + 8, &running, 4);
  std::memcpy(state + RS_MIDI_BUFFER + 12, &time_, 4);
  if (!addon_state_block(stream, state, STATE_SIZE)) return false;
  if (stream->is_saving()) return true;
  std::memcpy(buffer_, state, RS_MIDI_BUFFER);
  std::memcpy(&count_, state + RS_MIDI_BUFFER, 4);
  std::memcpy(&needed_, state + RS_MIDI_BUFFER + 4, 4);
  std::memcpy(&running, state + RS_MIDI_BUFFER + 8, 4);
  std::memcpy(&time_, state + RS_MIDI_BUFFER + 12, 4);
  running_ = static_cast<uint8_t>(running);
  if (count_ >= RS_MIDI_BUFFER || needed_ > RS_MIDI_BUFFER) count_ = needed_ = 0;
  return true;
}
