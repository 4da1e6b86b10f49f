// The memory maps of the FM TOWNS and the MARTY on the physical memory bus.
#pragma once

#include <cstdint>

#include "machine/memory_bus.h"

// The map's own record, filled by mem_map_init and read by the region
// handlers.
struct MemMap {
  uint8_t* ram;
  uint32_t ram_mb;
  uint8_t is_marty;
  uint8_t* system_block;
  uint8_t* vram_block;
  // VRAM write mask: a set bit lets the written bit through.
  uint32_t vram_mask;
  uint32_t vram_mask_inverse;
  // The masked VRAM write handlers stand in the tables.
  uint8_t vram_masked;
};

extern MemMap mem_map;

// Builds the model's map from the host blocks (the fourth argument is not
// used). Every page first goes back to unmapped, so a rebuild for a smaller
// RAM leaves nothing of the old one.
void mem_map_init(uint8_t* system_block, uint8_t* main_ram, uint8_t* vram_block, int reserved, int32_t ram_mb,
                  int32_t is_marty);
// The VRAM write mask of ports 0x45A/0x45B: a partial mask puts the masked
// write handlers in the VRAM views, all ones the plain ones.
void mem_vram_mask_set(uint32_t mask);
// Full machine reset: all ones and the plain handlers.
void mem_vram_mask_reset();

// A switch of what a region shows (a window, a bank): the region whose
// read handler is `read`, from `offset` in it for `length` bytes, now shows
// other bytes. Each place the map puts that region is reported to
// mem_switch_entry (the recompiler, whose translations of those bytes no
// longer hold and whose companion reads its code again; replaceable so a
// test can watch).
void mem_region_switched(MemReadHandler read, uint32_t offset, uint32_t length);
extern void (*mem_switch_entry)(uint32_t address, uint32_t length);
