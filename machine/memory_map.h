// The memory maps of the FM TOWNS and the MARTY on the physical memory bus.
#pragma once

#include <cstdint>

void mem_map_init(uint8_t* system_block, uint8_t* main_ram, uint8_t* vram_block, int reserved, int32_t ram_mb,
                  int32_t is_marty);
void mem_vram_mask_reset();
