#include "sound/sound_stream.h"

int snd_init(uint8_t*) { return 0; }
void snd_reset() {}
void snd_shutdown() {}
void snd_stream_update(bool) {}
void snd_pause() {}
void snd_resume() {}
void snd_set_beep(uint32_t) {}
