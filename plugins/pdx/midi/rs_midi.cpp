/*
 * Parses the bytes the serial port sends as MIDI and queues the finished messages with the sink.
 * Each call of send feeds one byte to midi_assemble, which keeps the unfinished message in buffer_
 * and message_ between calls. The sink and its settings are looked up by bind; until they are
 * found, bytes are still parsed and acknowledged but nothing is queued.
 */
#include "plugins/pdx/midi/rs_midi.h"

#include <cstring>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr uint32_t SYSEX_LIMIT = 4000;

const ClassDescriptor RS_MIDI_DESCRIPTORS[] = {
    {0x54, addon_module_info(), "RSMIDI#0", "vcom.2#0"},
    {0x55, addon_module_info(), "RSMIDI#1", "vcom.2#1"},
    {0x56, addon_module_info(), "RSMIDI#2", "vcom.2#2"},
};

// The parser state as saved: buffer, count, needed, running status, time.
constexpr uint32_t STATE_SIZE = RS_MIDI_BUFFER + 4 + 4 + 4 + 4;

}  // namespace

ClassRecord rs_midi_class = {MT_SERIAL_BACK_END, 0xFFFF, 1, &RsMidi::create, nullptr};

RsMidi::RsMidi(MachineTable** table, int32_t index) : AddonDevice(table, index, RS_MIDI_DESCRIPTORS, 3) {}

// The byte is taken at once: com.2 never waits on RS-MIDI.
bool RsMidi::send(uint8_t byte) {
  uint32_t now = bus_ ? bus_->now() : 0;
  // The settings are read afresh for each byte, so a change of the flag counts from the next byte.
  // Parsing goes on while the flag is off, which keeps the assembler in step with the stream.
  const bool used = sink_ && settings_ && (settings_->flags & MIDI_USE_RS_MIDI);
  if (time_of_saved_run_ && sink_) message_.time = sink_->loaded_time(message_.time);
  time_of_saved_run_ = false;
  switch (midi_assemble(message_, buffer_, byte, now, SYSEX_LIMIT)) {
    case MidiTaken::PART:
    case MidiTaken::DROPPED: break;
    case MidiTaken::WHOLE:
      if (used) sink_->enqueue(midi_message_time(message_.time, now), buffer_, static_cast<int32_t>(message_.count));
      // Only the count is cleared, so the running status in message_ outlives the message.
      message_.count = 0;
      break;
    case MidiTaken::ALONE:
      // Queued from the argument at the current time, leaving buffer_ and count alone: MIDI lets a
      // real-time byte fall inside another message.
      if (used) sink_->enqueue(now, &byte, 1);
      break;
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
  // Drops the unfinished message but keeps the running status, whereas reset clears the whole
  // parser.
  message_.count = message_.needed = 0;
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
  message_ = MidiAssembly{};
}

void RsMidi::attach() {
  bind();
  add_reset_handler();
}

// A loaded count or need beyond the buffer starts the parser afresh. The
// loaded message time is the saved run's; the next byte finds it moved
// with midi.2's queue, which may load after this.
bool RsMidi::serialize(HostStream* stream) {
  uint8_t state[STATE_SIZE];
  uint32_t running = message_.running;
  std::memcpy(state, buffer_, RS_MIDI_BUFFER);
  std::memcpy(state + RS_MIDI_BUFFER, &message_.count, 4);
  std::memcpy(state + RS_MIDI_BUFFER + 4, &message_.needed, 4);
  std::memcpy(state + RS_MIDI_BUFFER + 8, &running, 4);
  std::memcpy(state + RS_MIDI_BUFFER + 12, &message_.time, 4);
  if (!addon_state_block(stream, state, STATE_SIZE)) return false;
  // Saving ends here; only a load copies the block back into the parser.
  if (stream->is_saving()) return true;
  std::memcpy(buffer_, state, RS_MIDI_BUFFER);
  std::memcpy(&message_.count, state + RS_MIDI_BUFFER, 4);
  std::memcpy(&message_.needed, state + RS_MIDI_BUFFER + 4, 4);
  std::memcpy(&running, state + RS_MIDI_BUFFER + 8, 4);
  std::memcpy(&message_.time, state + RS_MIDI_BUFFER + 12, 4);
  message_.running = static_cast<uint8_t>(running);
  time_of_saved_run_ = true;
  // A count of 4096 leaves no room for another byte and is refused; a need of 4096 just fills the
  // buffer and passes.
  if (message_.count >= RS_MIDI_BUFFER || message_.needed > RS_MIDI_BUFFER) message_.count = message_.needed = 0;
  return true;
}
