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

struct MidiSink {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  // The message's bytes played when the playback clock reaches time (host
  // units); false when the queue cannot take it.
  virtual bool PDX_CALL enqueue(uint32_t time, const uint8_t* bytes, int32_t length) = 0;
  virtual MidiSettings* PDX_CALL settings_block() = 0;
};
