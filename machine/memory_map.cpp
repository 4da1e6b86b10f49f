#include "machine/memory_map.h"

void mem_map_init(uint8_t*, uint8_t*, uint8_t*, int, int32_t, int32_t) {}
void mem_vram_mask_reset() {}
