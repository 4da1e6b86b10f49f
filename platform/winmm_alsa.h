// Inside the platform layer only: the real MIDI backend over the ALSA
// sequencer. Without ALSA in the build, or without a sequencer on the
// machine, it lists no device and opens nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/winmm.h"

struct AlsaMidiOut;
struct AlsaMidiIn;

std::vector<std::string> alsa_midi_outputs();
std::vector<std::string> alsa_midi_inputs();
// index: into the list (the mapper is index 0).
AlsaMidiOut* alsa_midi_out_open(int index);
void alsa_midi_out_close(AlsaMidiOut* out);
bool alsa_midi_out_send(AlsaMidiOut* out, const uint8_t* bytes, uint32_t length);
void alsa_midi_out_reset(AlsaMidiOut* out);
// The bytes of each event an output's coder makes of these sends in turn,
// with no sequencer, so tests see what an output would send. Empty without
// ALSA in the build.
std::vector<std::vector<uint8_t>> alsa_midi_coded(const std::vector<std::vector<uint8_t>>& sends);
AlsaMidiIn* alsa_midi_in_open(int index, MidiHostInCallback callback);
void alsa_midi_in_close(AlsaMidiIn* in);
void alsa_midi_in_set_started(AlsaMidiIn* in, bool started);
