// The real sound chip on a PCI card: a YM2608 whose FM section takes the
// YM2612's channel and operator registers. Register writes wait in a
// time-stamped queue until they are as old as the sound buffer is long, so
// the card sounds in step with the output.
#pragma once

#include <cstdint>

// 0 on success, 1 on failure.
int realchip_load();
void realchip_unload();
// The library is loaded.
bool realchip_available();
int realchip_open();
// The card's PCI address, or -1.
int32_t realchip_find_card();
void realchip_reset();
void realchip_queue_write_a(uint32_t reg, uint32_t value);
void realchip_queue_write_b(uint32_t reg, uint32_t value);
// Sends the queued writes older than delay_ms.
void realchip_flush(uint32_t delay_ms);
// Re-sends everything after a pause, or silences the chip for one.
void snd_resync_real_chip();
void snd_mute_real_chip();

// Carrier masks by channel (0-2 first bank, 4-6 second), for the monitor
// and the tests.
uint8_t realchip_carrier_mask(int channel);
// Queued writes waiting.
uint32_t realchip_queued();
