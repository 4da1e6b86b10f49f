#include "sound/pcm.h"

uint8_t pcm_irq_mask;
