#include "sound/pcm16.h"

void pcm16_init() {}
void pcm16_reset() {}
