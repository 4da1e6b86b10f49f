// The FM synthesis engine at 44100 Hz: six keyed channels, each of the
// eight algorithms in turn, with feedback, the LFO, tremolo and vibrato on.
// Prints "N x real time" (sound seconds per second of processor time).
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/settings.h"
#include "machine/settings.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"

namespace {

constexpr int32_t RATE = 44100;
constexpr int SECONDS_PER_ALGORITHM = 2;
constexpr int BLOCK_FRAMES = 88;  // 2 ms, as the mixer asks
constexpr int WARM_UP_BLOCKS = 4;

void write(int part, uint32_t address, uint32_t value) {
  ym2612_write(2 * part, address);
  ym2612_write(2 * part + 1, value);
}

void set_up(uint32_t algorithm) {
  ym2612_reset();
  write(0, 0x22, 0x0B);  // LFO on
  for (int c = 0; c < 6; ++c) {
    int part = c / 3;
    uint32_t ch = static_cast<uint32_t>(c % 3);
    write(part, 0xB0 + ch, (5u << 3) | algorithm);
    write(part, 0xB4 + ch, 0xC0 | (3u << 4) | 7u);  // both sides, AMS 3, PMS 7
    for (uint32_t slot = 0; slot < 4; ++slot) {
      uint32_t o = ch + 4 * slot;
      write(part, 0x30 + o, 0x10 * slot + 1 + slot);
      write(part, 0x40 + o, 0x10 + 4 * slot);
      write(part, 0x50 + o, 0x5F);
      write(part, 0x60 + o, 0x85);  // AM on
      write(part, 0x70 + o, 0x03);
      write(part, 0x80 + o, 0x27);
    }
    write(part, 0xA4 + ch, (4u << 3) | 2u);
    write(part, 0xA0 + ch, 0x40 + 0x10 * static_cast<uint32_t>(c));
    write(0, 0x28, 0xF0 | (c >= 3 ? 4u : 0u) | ch);
  }
}

}  // namespace

int main() {
  cfg_set_defaults();
  std::vector<int32_t> block(2 * BLOCK_FRAMES);
  // A short untimed pass over every algorithm first, so that the clock
  // leaves out the one-off work of an emulated processor translating the
  // code; then a fresh engine, so that the timed pass renders the same.
  if (ym2612_create(SND_FM_CLOCK, RATE) != 0) return 1;
  for (uint32_t algorithm = 0; algorithm < 8; ++algorithm) {
    set_up(algorithm);
    for (int n = 0; n < WARM_UP_BLOCKS; ++n) ym2612_render(block.data(), 2 * BLOCK_FRAMES);
  }
  ym2612_destroy();
  if (ym2612_create(SND_FM_CLOCK, RATE) != 0) return 1;
  int64_t frames = 0;
  int64_t checksum = 0;
  // Processor time of this program: what one core spends, whatever else
  // the machine runs meanwhile.
  std::clock_t start = std::clock();
  for (uint32_t algorithm = 0; algorithm < 8; ++algorithm) {
    set_up(algorithm);
    for (int n = 0; n < SECONDS_PER_ALGORITHM * RATE / BLOCK_FRAMES; ++n) {
      std::fill(block.begin(), block.end(), 0);
      ym2612_render(block.data(), 2 * BLOCK_FRAMES);
      checksum += block[0];
      frames += BLOCK_FRAMES;
    }
  }
  double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("%.0f x real time (%lld)\n", frames / static_cast<double>(RATE) / seconds,
              static_cast<long long>(checksum & 0xFF));
  return 0;
}
