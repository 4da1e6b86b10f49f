// The real sound chip on a PCI card.
#pragma once

#include <cstdint>

// 0 on success, 1 on failure.
int realchip_load();
void realchip_unload();
int realchip_open();
void realchip_reset();
void realchip_queue_write_a(uint32_t reg, uint32_t value);
void realchip_queue_write_b(uint32_t reg, uint32_t value);
// Sends the queued writes older than delay_ms.
void realchip_flush(uint32_t delay_ms);
// Re-sends everything after a pause, or silences the chip for one.
void snd_resync_real_chip();
void snd_mute_real_chip();
