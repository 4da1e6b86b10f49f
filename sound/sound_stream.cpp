#include "sound/sound_stream.h"

uint8_t* snd_wave_ram;

int snd_init(uint8_t* wave_ram) {
  snd_wave_ram = wave_ram;
  return 0;
}
void snd_reset() {}
void snd_shutdown() {}
void snd_stream_update(bool) {}
void snd_pause() {}
void snd_resume() {}
void snd_set_beep(uint32_t) {}
