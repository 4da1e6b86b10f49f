// The host blocks behind guest memory: the system block, the VRAM block and
// main RAM, allocated once at start-up (main RAM again when its size
// changes) and freed at shut-down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/board.h"
#include "machine/system_block.h"

// Where the blocks come from (replaceable for tests).
using HostBlockAllocator = void* (*)(size_t bytes, bool executable);
extern HostBlockAllocator emu_block_allocator;

extern uint8_t* emu_system_block;
extern uint8_t* emu_vram_block;
extern uint8_t* emu_main_ram;

bool emu_alloc_system_memory();
bool emu_alloc_main_ram(int32_t mb);
// Bytes of the main RAM block, the 8 KB margin included; 0 when there is none.
size_t emu_main_ram_block_size();
// Bytes of the VRAM block as allocated; 0 when there is none.
size_t emu_vram_block_size();
// 0 done or nothing to do; 1 when neither size could be had: the program
// is then told to end (app_fatal).
int32_t emu_resize_main_ram(int32_t mb);
// What the machine's inits handed out of the blocks (the port latches, the
// memory map, the CPU's RAM, VRAM, sprite RAM, font ROM and wave RAM) taken
// back, as before any machine was built, so that nothing reaches freed
// memory; the blocks' freeing does it first.
void emu_forget_blocks();
void emu_free_memory();
