// The RF5C68 PCM channels.
#pragma once

#include <cstdint>

extern uint8_t pcm_irq_mask;

// Port 0x4F7: master switch, channel select or wave RAM bank.
void pcm_write_control(uint32_t port, uint32_t value, uint32_t size);
