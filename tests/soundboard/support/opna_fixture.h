// A chip at the board's clock and rate, and renders of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/whw/soundboard/opna_chip.h"

constexpr uint32_t OPNA_TEST_CLOCK = 7987200;
constexpr uint32_t OPNA_TEST_RATE = 55466;
constexpr int OPNA_TEST_CALL = 1024;

// Initialised as the board does; no sample folder unless one is given.
inline void opna_test_init(OpnaChip& chip, const std::string& sample_folder = "/nonexistent-ryt-samples/") {
  opna_init(chip, OPNA_TEST_CLOCK, OPNA_TEST_RATE, false, sample_folder);
}

// Channel c (0-2) on algorithm 7 (or fb_algorithm's) with only the operator
// at register offset offset (0x00 op[0], 0x04 op[2], 0x08 op[1], 0x0C
// op[3]) sounding: MUL 1, AR 31, F-number 0x400 in block 4 (433.33 Hz);
// the other three at TL 127. Not keyed.
inline void opna_test_lone_operator(OpnaChip& chip, uint32_t c, uint32_t offset, uint8_t fb_algorithm = 0x07) {
  opna_write(chip, 0xB0 + c, fb_algorithm);
  for (uint32_t o = 0; o < 16; o += 4) {
    opna_write(chip, 0x30 + o + c, 0x01);
    opna_write(chip, 0x40 + o + c, o == offset ? 0x00 : 0x7F);
    opna_write(chip, 0x50 + o + c, 0x1F);
  }
  opna_write(chip, 0xA4 + c, 0x24);
  opna_write(chip, 0xA0 + c, 0x00);
}

// frames frames (left, right interleaved) mixed in calls of at most call.
inline std::vector<int32_t> opna_render(OpnaChip& chip, int frames, int call = OPNA_TEST_CALL) {
  std::vector<int32_t> out(2 * static_cast<size_t>(frames), 0);
  for (int done = 0; done < frames; done += call) opna_mix(chip, out.data() + 2 * done, std::min(call, frames - done));
  return out;
}
