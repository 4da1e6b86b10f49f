// Whole sprite lists: 1024 entries mixing direct, staged (clipped), halved
// and 32768-colour sprites, each list starting with the page clear.
// Prints "N lists/s".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "video/sprite.h"
#include "video/sprite_renderer.h"

namespace {

constexpr uint32_t VRAM_BYTES = 0x202000;
constexpr uint32_t LAYER1 = 0x40000;
constexpr double SECONDS = 2.0;

void put16(std::vector<uint8_t>& ram, uint32_t at, uint32_t v) {
  ram[at] = static_cast<uint8_t>(v);
  ram[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int main() {
  std::vector<uint8_t> vram(VRAM_BYTES);
  std::vector<uint8_t> ram(SPRITE_RAM_SIZE);
  std::mt19937 rng(1);
  for (uint32_t at = SPRITE_TABLE_END; at < SPRITE_RAM_SIZE; ++at) ram[at] = static_cast<uint8_t>(rng());
  sprite_init(vram.data() + LAYER1, ram.data());

  // A quarter of each kind: direct 16 colours, 16 colours clipped at an
  // edge, halved 16 colours, 32768 colours; all orientations.
  for (uint32_t i = 0; i < SPRITE_ENTRY_COUNT; ++i) {
    const uint32_t kind = i % 4;
    uint32_t x = 8 + rng() % 224, y = 8 + rng() % 224;
    uint32_t attr = (64 + rng() % 900) | (i % 8) << 12;
    uint32_t ctrl = 0x8000 | (300 + rng() % 3000);
    if (kind == 1) x = 248;
    if (kind == 2) attr |= 0x0C00;
    if (kind == 3) ctrl = 0;
    put16(ram, i * 8, x);
    put16(ram, i * 8 + 2, y);
    put16(ram, i * 8 + 4, attr);
    put16(ram, i * 8 + 6, ctrl);
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  double elapsed = 0;
  long lists = 0;
  sprite_latched_start = 0;
  while (elapsed < SECONDS) {
    sprite_page_addr = vram.data() + LAYER1 + (lists & 1) * SPRITE_PAGE_SIZE;
    sprite_begin_frame();
    sprite_render_batch(9999);
    ++lists;
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  }
  std::printf("%.0f lists/s\n", lists / elapsed);
  return 0;
}
