#include "sound/pcm.h"

uint8_t pcm_irq_mask;

void pcm_write_control(uint32_t, uint32_t, uint32_t) {}
