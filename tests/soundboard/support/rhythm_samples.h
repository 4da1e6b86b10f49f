// Rhythm sample files as the tests write them: 16-bit mono WAV bytes with
// every header field at the test's choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundboard/support/opna_fixture.h"

namespace rhythm_samples {

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Wav {
  uint32_t rate = OPNA_TEST_RATE;
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t format_size = 16;
  std::string extra_chunks;  // between the format chunk and "data"
  bool data_chunk = true;
  int64_t stated_data = -1;  // data length as stated, -1: the true one
  std::vector<int16_t> samples;
};

inline std::string wav_bytes(const Wav& w) {
  std::string s = "RIFF";
  put32(s, 0);
  s += "WAVEfmt ";
  put32(s, w.format_size);
  std::string body;
  put16(body, w.tag);
  put16(body, w.channels);
  put32(body, w.rate);
  put32(body, w.rate * 2);
  put16(body, 2);
  put16(body, 16);
  // As long as stated, up to a few bytes; longer ones are only stated.
  if (w.format_size < 64) body.resize(w.format_size, '\0');
  s += body;
  s += w.extra_chunks;
  if (w.data_chunk) {
    s += "data";
    put32(s, w.stated_data >= 0 ? static_cast<uint32_t>(w.stated_data) : static_cast<uint32_t>(2 * w.samples.size()));
    for (int16_t v : w.samples) put16(s, static_cast<uint16_t>(v));
  }
  return s;
}

// Samples of voice i: distinct, both signs, full range.
inline std::vector<int16_t> voice_samples(int voice, int count) {
  std::vector<int16_t> v(count);
  for (int n = 0; n < count; ++n) v[n] = static_cast<int16_t>((n * 7919 + voice * 4099) % 65536 - 32768);
  return v;
}

}  // namespace rhythm_samples
