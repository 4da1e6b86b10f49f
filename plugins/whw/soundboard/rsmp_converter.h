// The sample-rate converter between the chip rate and the output rate: a
// ring of chip-rate stereo frames filled from a source callback, and a
// polyphase windowed-sinc filter (Kaiser window) that makes output frames
// from it.
#pragma once

#include <cstdint>
#include <vector>

// Writes (overwrites) frames interleaved stereo frames; returns how many.
using SampleSourceFn = uint32_t (*)(int32_t* buffer, uint32_t frames);

// Ring frames one output frame reads.
constexpr uint32_t RSMP_TAPS = 61;
// Coefficients per phase row.
constexpr uint32_t RSMP_ROW = 31;

struct RateConverter {
  SampleSourceFn source = nullptr;
  std::vector<int32_t> ring;  // stereo frames
  std::vector<float> coefficients;  // L + 1 rows of RSMP_ROW
  uint32_t capacity = 0;  // frames
  uint32_t read = 0;
  uint32_t write = 0;
  uint32_t channels = 0;
  int32_t window_length = 0;  // N = 31 L
  int32_t phase = 0;
  int32_t l = 0;  // phases per input frame
  int32_t m = 0;  // phase decrement per output frame
  uint32_t output_rate = 0;
  uint32_t input_rate = 0;
};

// The board's converter.
extern RateConverter rate_converter;

// Opens for the rates with a ring of capacity frames (at least RSMP_TAPS + 1),
// which starts with capacity - 61 frames of silence ahead of the first
// real one; false when the ring cannot be had.
bool rsmp_open(RateConverter& c, SampleSourceFn source, uint32_t capacity, uint32_t input_rate, uint32_t output_rate);
// Asks the source for up to n frames, as many as the ring has room for.
uint32_t rsmp_fill(RateConverter& c, uint32_t n);
// Overwrites n output frames, each limited to 16 bits.
uint32_t rsmp_read(RateConverter& c, int32_t* out, uint32_t n);
uint32_t rsmp_available(const RateConverter& c);
