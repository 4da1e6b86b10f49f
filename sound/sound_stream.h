// Mixing and the host sound output.
#pragma once

#include <cstdint>

int snd_init(uint8_t* wave_ram);
void snd_reset();
void snd_shutdown();
void snd_stream_update(bool paused);
void snd_pause();
void snd_resume();
// The beep: bit 7 set selects the interval-timer source, clear the port
// source; bit 0 switches that source on or off.
void snd_set_beep(uint32_t value);

// State-file chunks: none yet (interim).
inline int snd_save_state() { return 0; }
inline int snd_load_state() { return 0; }
inline int ym2612_save_state() { return 0; }
inline int ym2612_load_state() { return 0; }

// The wave RAM inside the system block (set by snd_init).
extern uint8_t* snd_wave_ram;
