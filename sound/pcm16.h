// The 16-bit PCM device.
#pragma once

void pcm16_init();
void pcm16_reset();
