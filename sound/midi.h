// The MIDI interface.
#pragma once

void midi_init();
void midi_reset();
void midi_shutdown();
void midi_pump_input();

// State-file chunks: none yet (interim).
inline int midi_save_state() { return 0; }
inline int midi_load_state() { return 0; }
