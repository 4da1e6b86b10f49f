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
