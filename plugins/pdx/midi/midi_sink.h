// What midi.2 publishes at MachineTable[0x49]: time-stamped MIDI messages
// in, and the "midi" settings block that mpu.2 and RS-MIDI read.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

constexpr uint32_t MT_MIDI_SINK = 0x49;

// Flags of the "midi" block, as held in memory (stored inverted).
constexpr uint32_t MIDI_USE_MPU = 0x01;
constexpr uint32_t MIDI_USE_RS_MIDI = 0x02;

struct MidiSettings {
  uint32_t flags;
  uint8_t device;  // device id + 1; 0: the MIDI mapper
  uint8_t reset_type;
  uint8_t spare[2];
};
static_assert(sizeof(MidiSettings) == 8);

// How far the playback clock may run ahead of a message's time (100 ms):
// one further behind pulls the clock back to its time plus this lead.
constexpr uint32_t MIDI_CLOCK_LEAD = 0x6400000;

// The time a message is queued with: its first byte's, but no earlier than
// the lead before its last byte's. A message whose bytes came slowly (a
// long system exclusive at the wire's pace) would otherwise pull the clock
// back behind the guest, and every message after it would be late by as
// much for the rest of the run.
inline uint32_t midi_message_time(uint32_t first, uint32_t last) {
  return static_cast<int32_t>(last - first) > static_cast<int32_t>(MIDI_CLOCK_LEAD) ? last - MIDI_CLOCK_LEAD : first;
}

struct MidiSink {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  // The message's bytes played when the playback clock reaches time (host
  // units); false when the queue cannot take it.
  virtual bool PDX_CALL enqueue(uint32_t time, const uint8_t* bytes, int32_t length) = 0;
  virtual MidiSettings* PDX_CALL settings_block() = 0;
  // A time of the run a loaded state was saved in, moved as the queue was
  // at the load: a source's message under way at the save goes on from it.
  virtual uint32_t PDX_CALL loaded_time(uint32_t saved_time) = 0;
};
