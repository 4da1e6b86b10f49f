#include "sound/pcm16.h"

bool pcm16_active;

void pcm16_init() {}
void pcm16_reset() {}
// Interim until the 16-bit PCM device exists: it is never active.
void pcm16_set_output_rate(int32_t) {}
void pcm16_mix(int32_t*, int) {}
