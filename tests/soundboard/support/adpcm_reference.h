// The board's ADPCM voice worked out step by step from its description, for
// comparing the unit and the whole plug-in against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct AdpcmReference {
  int32_t x = 0, delta = 127, previous = 0, current = 0, carried = 0;

  // One nibble; at the stop address with repeat the decoder starts over
  // before the output is taken.
  void decode(uint8_t nibble, int32_t volume_product, bool restart = false) {
    static const int32_t factors[8] = {57, 57, 57, 57, 77, 102, 128, 153};
    int32_t n = nibble & 7;
    int32_t next = std::clamp(factors[n] * 4 * delta / 256, 127, 24000);
    int32_t diff = (2 * n + 1) * delta / 8;
    x = nibble & 8 ? std::max(x - diff, -32767) : std::min(x + diff, 32767);
    delta = next;
    if (restart) x = 0, delta = 127;
    int32_t v = volume_product * x;
    previous = current;
    current = carried + (v >> 11);
    carried = v >> 12;
  }
};

// The high nibble of each byte, then the low one.
inline std::vector<uint8_t> adpcm_nibbles(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> nibbles;
  for (uint8_t b : bytes) nibbles.insert(nibbles.end(), {static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 15)});
  return nibbles;
}

// The mono samples of one playback of nibbles at step (1/2048 sample per
// frame) from its start to the end of its tail; with repeat, frames frames
// of the looping voice.
inline std::vector<int32_t> adpcm_reference_play(const std::vector<uint8_t>& nibbles, int32_t volume_product,
                                                 int32_t step, bool repeat = false, size_t frames = 0) {
  AdpcmReference r;
  std::vector<int32_t> out;
  int32_t phase = 0;
  size_t next = 0;
  for (;;) {
    if (repeat && out.size() == frames) return out;
    if (phase < 0) {
      phase += 2048;
      bool last = next + 1 == nibbles.size();
      r.decode(nibbles[next], volume_product, last && repeat);
      next = last ? 0 : next + 1;
      if (last && !repeat) break;
    }
    out.push_back(static_cast<int32_t>(
        (static_cast<int64_t>(2048 - phase) * r.current + static_cast<int64_t>(r.previous) * phase) >> 11));
    phase -= step;
  }
  for (; phase > 0; phase -= step) out.push_back(static_cast<int32_t>((static_cast<int64_t>(r.previous) * phase) >> 11));
  return out;
}
