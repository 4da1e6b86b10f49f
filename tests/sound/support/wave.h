// Measurements on rendered sound.
#pragma once

#include <cstddef>

// The frequency in Hz of a stretch of samples (every stride-th one, from
// begin to end) at rate frames a second, from its rising zero crossings;
// 0 when fewer than two cross.
template <typename Sample>
double rising_crossing_frequency(const Sample* samples, size_t begin, size_t end, size_t stride, double rate) {
  long first = -1, last = -1, crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (samples[(i - 1) * stride] < 0 && samples[i * stride] >= 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / static_cast<double>(last - first) : 0.0;
}
