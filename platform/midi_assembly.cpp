#include "platform/midi_assembly.h"

#include <algorithm>

namespace {

constexpr uint8_t STATUS_BIT = 0x80;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_END = 0xF7;
constexpr uint8_t REAL_TIME_FIRST = 0xF8;  // clock, start, continue, stop, active sensing, reset
constexpr uint8_t REAL_TIME_UNDEFINED_A = 0xF9;
constexpr uint8_t REAL_TIME_UNDEFINED_B = 0xFD;
constexpr uint32_t SHORT_MAX = 3;

// Starts a message with its status byte.
MidiTaken begin(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t status, uint32_t now, uint32_t limit) {
  buffer[0] = status;
  m.count = 1;
  m.needed = midi_bytes_needed(status, limit);
  m.time = now;
  return m.count >= m.needed ? MidiTaken::WHOLE : MidiTaken::PART;
}

// A data byte inside a system exclusive: kept while there is room. One
// that fills the buffer before its F7h can no longer be sent, and waits at
// the limit for its end.
MidiTaken sysex_data(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t byte, uint32_t limit) {
  if (m.count < limit) buffer[m.count++] = byte;
  return MidiTaken::PART;
}

MidiTaken status_byte(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t byte, uint32_t now, uint32_t limit) {
  const bool in_sysex = m.count > 0 && buffer[0] == SYSEX;
  if (byte == SYSEX_END && in_sysex) {
    if (m.count >= limit) {
      m.count = 0;
      return MidiTaken::DROPPED;
    }
    buffer[m.count++] = byte;
    return MidiTaken::WHOLE;
  }
  m.count = 0;
  if (byte < SYSEX) {
    m.running = byte;
    return begin(m, buffer, byte, now, limit);
  }
  m.running = 0;
  switch (byte) {
    case 0xF0:  // system exclusive
    case 0xF1:  // time-code quarter frame
    case 0xF2:  // song position
    case 0xF3:  // song select
    case 0xF6:  // tune request
      return begin(m, buffer, byte, now, limit);
    default:  // F4h, F5h and an F7h that closes nothing
      return MidiTaken::DROPPED;
  }
}

}  // namespace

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

uint32_t midi_short_length(uint8_t status) {
  const uint32_t needed = midi_bytes_needed(status, 1);
  return needed == 0 || needed > SHORT_MAX ? 1 : needed;
}

MidiTaken midi_assemble(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t byte, uint32_t now, uint32_t sysex_limit) {
  const uint32_t limit = std::min<uint32_t>(sysex_limit, static_cast<uint32_t>(buffer.size()));
  const bool under_way = m.count > 0;
  if (byte >= REAL_TIME_FIRST) {
    if (byte == REAL_TIME_UNDEFINED_A || byte == REAL_TIME_UNDEFINED_B)
      return under_way ? MidiTaken::PART : MidiTaken::DROPPED;
    // An instrument acts on a real-time byte at once and goes on with the
    // message it fell into.
    if (under_way) return MidiTaken::ALONE;
    return begin(m, buffer, byte, now, limit);
  }
  if (byte & STATUS_BIT) return status_byte(m, buffer, byte, now, limit);
  if (under_way && buffer[0] == SYSEX) return sysex_data(m, buffer, byte, limit);
  // A message that cannot take another byte (a loaded state's) leaves the
  // byte to start a message of its own.
  if (!under_way || m.count >= m.needed || m.count >= buffer.size()) {
    m.count = 0;
    if (m.running < STATUS_BIT || m.running >= SYSEX) return MidiTaken::DROPPED;
    begin(m, buffer, m.running, now, limit);
  }
  buffer[m.count++] = byte;
  return m.count >= m.needed ? MidiTaken::WHOLE : MidiTaken::PART;
}
