// Mixing and the host sound output.
#pragma once

#include <cstdint>

int snd_init(uint8_t* wave_ram);
void snd_reset();
void snd_shutdown();
void snd_stream_update(bool paused);
void snd_pause();
void snd_resume();
