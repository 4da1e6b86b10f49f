// How mpu.2 and RS-MIDI gather the guest's MIDI bytes into whole messages
// for midi.2.
#pragma once

#include <cstdint>
#include <span>

// Bytes a message needs after a status byte; system exclusive takes up to
// sysex_limit and ends at F7h.
uint32_t midi_bytes_needed(uint8_t status, uint32_t sysex_limit);

// Where the message being gathered stands; its bytes are in the caller's
// buffer.
struct MidiAssembly {
  uint32_t count;   // bytes gathered
  uint32_t needed;  // bytes the message takes
  uint8_t running;  // the last channel status
  uint32_t time;    // when its first byte came
};

enum class MidiTaken {
  PART,   // the message wants more bytes
  WHOLE,  // the buffer's first count bytes are the message
  ALONE,  // a real-time byte inside a message: it goes out by itself now
};

// Takes one byte that came at now. A real-time byte inside a message leaves
// the message and the running status as they were; any other status byte
// ends the message under way and starts its own, except the F7h that closes
// a system exclusive.
MidiTaken midi_assemble(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t byte, uint32_t now, uint32_t sysex_limit);
