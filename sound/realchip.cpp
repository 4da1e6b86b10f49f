#include "sound/realchip.h"

// Interim until the real-chip support exists: no card is ever found.
int realchip_load() { return 1; }
void realchip_unload() {}
int realchip_open() { return 1; }
void realchip_reset() {}
void realchip_queue_write_a(uint32_t, uint32_t) {}
void realchip_queue_write_b(uint32_t, uint32_t) {}
void realchip_flush(uint32_t) {}
void snd_resync_real_chip() {}
void snd_mute_real_chip() {}
