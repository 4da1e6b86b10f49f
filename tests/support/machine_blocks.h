// What the machine's inits hand out of the host blocks (the port latches,
// the memory map, the CPU's RAM, VRAM, sprite RAM, font ROM and wave RAM),
// taken back once a test freed the blocks: as before any machine was built,
// so that no later test's machine reset reaches freed memory.
#pragma once

#include "machine/cpu_facade.h"
#include "machine/kanji_rom.h"
#include "machine/memory_map.h"
#include "machine/system_ports.h"
#include "sound/sound_stream.h"
#include "video/sprite.h"
#include "video/sprite_renderer.h"
#include "video/video.h"

inline void machine_forget_blocks() {
  io_init(nullptr, nullptr);
  mem_map_init(nullptr, nullptr, nullptr, 0, 0, 0);
  cpu_facade_set_memory(nullptr);
  video_vram_base = nullptr;
  sprite_layer_vram = sprite_ram = sprite_page_addr = nullptr;
  sprite_set_position(0, 0);
  krom_init(nullptr, nullptr);
  snd_wave_ram = nullptr;
}
