#include "plugins/pdx/midi/midi_assembly.h"

namespace {

constexpr uint8_t STATUS_BIT = 0x80;
constexpr uint8_t SYSTEM_FIRST = 0xF0;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_END = 0xF7;
constexpr uint8_t REAL_TIME_FIRST = 0xF8;  // clock, start, stop, active sensing, reset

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

MidiTaken midi_assemble(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t byte, uint32_t now, uint32_t sysex_limit) {
  const bool under_way = m.count > 0;
  // Clock and active sensing may fall between any two bytes of a message;
  // an instrument acts on them at once and goes on with the message.
  if (byte >= REAL_TIME_FIRST && under_way) return MidiTaken::ALONE;
  if (byte & STATUS_BIT) {
    if (!(byte == SYSEX_END && under_way && buffer[0] == SYSEX)) {
      m.count = 0;
      m.time = now;
    }
    m.needed = midi_bytes_needed(byte, sysex_limit);
    if (byte < SYSTEM_FIRST) m.running = byte;
  } else if (m.count == 0) {
    buffer[0] = m.running;
    m.needed = midi_bytes_needed(m.running, sysex_limit);
    m.count = 1;
    m.time = now;
  }
  if (m.count < buffer.size()) buffer[m.count++] = byte;
  return m.count >= m.needed ? MidiTaken::WHOLE : MidiTaken::PART;
}
