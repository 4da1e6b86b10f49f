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

// frames frames (left, right interleaved) mixed in calls of at most call.
inline std::vector<int32_t> opna_render(OpnaChip& chip, int frames, int call = OPNA_TEST_CALL) {
  std::vector<int32_t> out(2 * static_cast<size_t>(frames), 0);
  for (int done = 0; done < frames; done += call) opna_mix(chip, out.data() + 2 * done, std::min(call, frames - done));
  return out;
}
