// The 16-bit PCM device.
#pragma once

#include <cstdint>

// Samples wait in the buffer: the mixer calls pcm16_mix only while set.
extern bool pcm16_active;

void pcm16_init();
void pcm16_reset();
// The host output rate (0 reads as 44100).
void pcm16_set_output_rate(int32_t rate);
// Adds the buffered samples into count interleaved int32 samples.
void pcm16_mix(int32_t* block, int count);

// State-file chunks: none yet (interim).
inline int pcm16_save_state() { return 0; }
inline int pcm16_load_state() { return 0; }
