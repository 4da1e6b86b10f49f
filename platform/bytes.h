// Little-endian fields of files, records and state blocks, read and written
// byte by byte: the one set of such helpers every layer and plug-in uses.
#pragma once

#include <cstdint>

inline uint16_t le_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t le_get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void le_put16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void le_put32(uint8_t* p, uint32_t value) {
  le_put16(p, value);
  le_put16(p + 2, value >> 16);
}
