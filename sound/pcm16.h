// The 16-bit PCM device.
#pragma once

void pcm16_init();
void pcm16_reset();

// State-file chunks: none yet (interim).
inline int pcm16_save_state() { return 0; }
inline int pcm16_load_state() { return 0; }
