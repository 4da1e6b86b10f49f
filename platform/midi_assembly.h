// How a guest's MIDI bytes gather into whole messages for the host's MIDI
// output, by the MIDI rules: one body for the machine's MIDI card and for
// the add-on's MPU-401 and RS-MIDI, so that a byte stream gives the same
// messages on every path.
#pragma once

#include <cstdint>
#include <span>

// Bytes a message takes with its status byte; a system exclusive takes up
// to sysex_limit, its F7h included.
uint32_t midi_bytes_needed(uint8_t status, uint32_t sysex_limit);

// The bytes a short message of this status goes out with (1 to 3).
uint32_t midi_short_length(uint8_t status);

// Where the message being gathered stands; its bytes are in the caller's
// buffer. A system exclusive that fills its limit before its F7h stays at
// the limit until its F7h, and is dropped whole.
struct MidiAssembly {
  uint32_t count;   // bytes gathered
  uint32_t needed;  // bytes the message takes
  uint8_t running;  // the channel status data bytes without one go under; 0: none
  uint32_t time;    // when its first byte came
};

enum class MidiTaken {
  PART,     // a message is under way and wants more bytes
  WHOLE,    // the buffer's first count bytes are the message
  ALONE,    // a real-time byte inside a message: it goes out by itself now
  DROPPED,  // the byte sends nothing and no message is under way
};

// Takes one byte that came at now; sysex_limit is at most the buffer's
// size. After WHOLE the caller sends the message and sets count to 0.
//
// A channel status sets the running status, which data bytes without a
// status of their own go under; a system exclusive or a system common
// message cancels it, and data bytes with no status to go under are
// dropped. Any status byte below F8h ends an unfinished message, except
// the F7h that closes a system exclusive. F1h with its one data byte is a
// time-code quarter frame. The undefined F4h, F5h, F9h and FDh and an F7h
// outside a system exclusive are dropped. A real-time byte inside a message
// goes out alone and leaves the message and the running status as they were.
MidiTaken midi_assemble(MidiAssembly& m, std::span<uint8_t> buffer, uint8_t byte, uint32_t now, uint32_t sysex_limit);
