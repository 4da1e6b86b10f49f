#include "app/host_blocks.h"

#include <cstdint>
#include <cstring>

#include "app/app.h"
#include "machine/cpu_facade.h"
#include "machine/kanji_rom.h"
#include "machine/memory_map.h"
#include "machine/system_ports.h"
#include "platform/execmem.h"
#include "sound/sound_stream.h"
#include "video/sprite.h"
#include "video/sprite_renderer.h"
#include "video/video.h"

namespace {

constexpr uint32_t MB = 1024 * 1024;
constexpr uintptr_t BLOCK_ALIGN = 0x1000;
constexpr uint32_t MAIN_RAM_MARGIN = 0x2000;
constexpr uint32_t MARTY_RAM_LIMIT_MB = 6;

// A host block: the pointer and size the system gave, kept for freeing.
struct HostBlock {
  void* raw = nullptr;
  size_t bytes = 0;
};

HostBlock system_block;
HostBlock vram_block;
HostBlock main_ram_block;

uint8_t* block_alloc(HostBlock& block, size_t bytes) {
  block.raw = emu_block_allocator(bytes, false);
  if (!block.raw) return nullptr;
  block.bytes = bytes;
  uintptr_t start = (reinterpret_cast<uintptr_t>(block.raw) + BLOCK_ALIGN - 1) & ~(BLOCK_ALIGN - 1);
  return reinterpret_cast<uint8_t*>(start);
}

void block_free(HostBlock& block) {
  host_block_free(block.raw, block.bytes);
  block = HostBlock{};
}

// The allocation itself; the callers hold the program lock around it.
bool alloc_main_ram_unlocked(int32_t mb) {
  // A size the host cannot express is refused before the old block goes.
  if (mb <= 0 || static_cast<uint64_t>(mb) * MB + MAIN_RAM_MARGIN > SIZE_MAX) return true;
  if (main_ram_block.raw) {
    if (mb == emu_ram_mb) return false;
    block_free(main_ram_block);
    emu_main_ram = nullptr;
  }
  uint8_t* start = block_alloc(main_ram_block, static_cast<size_t>(mb) * MB + MAIN_RAM_MARGIN);
  if (!start) return true;
  emu_main_ram = start;
  emu_ram_mb = mb;
  return false;
}

}  // namespace

HostBlockAllocator emu_block_allocator = host_block_alloc;
uint8_t* emu_system_block = nullptr;
uint8_t* emu_vram_block = nullptr;
uint8_t* emu_main_ram = nullptr;
int32_t emu_ram_mb = 0;
int32_t emu_is_marty = 0;

bool emu_alloc_system_memory() {
  block_free(system_block);
  block_free(vram_block);
  emu_system_block = block_alloc(system_block, SYSTEM_BLOCK_SIZE);
  emu_vram_block = block_alloc(vram_block, emu_is_marty ? VRAM_BLOCK_SIZE_MARTY : VRAM_BLOCK_SIZE);
  return !emu_system_block || !emu_vram_block;
}

bool emu_alloc_main_ram(int32_t mb) {
  app_enter_lock();
  bool failed = alloc_main_ram_unlocked(mb);
  app_leave_lock();
  return failed;
}

size_t emu_main_ram_block_size() { return main_ram_block.bytes; }
size_t emu_vram_block_size() { return vram_block.bytes; }

int32_t emu_resize_main_ram(int32_t mb) {
  if (emu_is_marty && static_cast<uint32_t>(mb) > MARTY_RAM_LIMIT_MB) mb = MARTY_RAM_LIMIT_MB;
  if (mb == emu_ram_mb) return 0;  // main RAM keeps its contents
  // Held until the map and the CPU know the new block, so no other thread
  // reads through a freed pointer.
  app_enter_lock();
  int32_t old_mb = emu_ram_mb;
  if (alloc_main_ram_unlocked(mb) && alloc_main_ram_unlocked(old_mb)) {
    // The machine has no main RAM left and cannot run on: the map and the
    // CPU lose the freed block, and the program ends as a start-up without
    // main RAM would, from the GUI thread.
    emu_ram_mb = 0;
    mem_map_init(emu_system_block, nullptr, emu_vram_block, 0, 0, emu_is_marty);
    cpu_facade_set_memory(nullptr);
    app_leave_lock();
    app_fatal("Fatal error: User memory allocation failed.\n");
    return 1;
  }
  mem_map_init(emu_system_block, emu_main_ram, emu_vram_block, 0, emu_ram_mb, emu_is_marty);
  cpu_facade_set_memory(emu_main_ram);
  app_leave_lock();
  return 0;
}

void emu_forget_blocks() {
  io_init(nullptr, nullptr);
  mem_map_init(nullptr, nullptr, nullptr, 0, 0, 0);
  cpu_facade_set_memory(nullptr);
  video_vram_base = nullptr;
  sprite_layer_vram = sprite_ram = sprite_page_addr = nullptr;
  sprite_set_position(0, 0);
  krom_init(nullptr, nullptr);
  snd_wave_ram = nullptr;
}

void emu_free_memory() {
  emu_forget_blocks();
  block_free(system_block);
  block_free(vram_block);
  block_free(main_ram_block);
  emu_system_block = nullptr;
  emu_vram_block = nullptr;
  emu_main_ram = nullptr;
  emu_ram_mb = 0;
}
