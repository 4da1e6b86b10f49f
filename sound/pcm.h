// The RF5C68 PCM channels.
#pragma once

#include <cstdint>

extern uint8_t pcm_irq_mask;
