// Planar access to the 16-colour VRAM of layer 0: the FM-R compatible window
// shows packed 4-bit pixels as four bit planes. A group is the 4 bytes of
// packed VRAM that hold 8 pixels (pixel k is nibble k of the group read as a
// little-endian dword; bit p of a pixel belongs to plane p); in a plane byte
// bit 7 is pixel 0.
#pragma once

#include <array>
#include <cstdint>

using PlanarExpandTable = std::array<std::array<uint32_t, 256>, 16>;

constexpr PlanarExpandTable make_planar_expand() {
  PlanarExpandTable table{};
  for (uint32_t mask = 0; mask < 16; ++mask)
    for (uint32_t bits = 0; bits < 256; ++bits)
      for (uint32_t pixel = 0; pixel < 8; ++pixel)
        if (bits & (0x80 >> pixel)) table[mask][bits] |= mask << (4 * pixel);
  return table;
}

// Entry [m][b]: the group whose pixel k is m where bit 7 - k of b is set and
// 0 elsewhere.
inline constexpr PlanarExpandTable video_planar_expand = make_planar_expand();
inline constexpr const PlanarExpandTable& video_nibble_expand = video_planar_expand;

// Writes spread plane bytes over the planes of video_planar_write_mask:
// byte i of the value (from the low end) goes to the group at group + 4i.
void video_planar_write8(uint8_t* group, uint32_t value);
void video_planar_write16(uint8_t* group, uint32_t value);
void video_planar_write32(uint8_t* group, uint32_t value);
// Reads gather plane video_planar_read_plane of 1, 2 or 4 groups; byte i of
// the result comes from the group at group + 4i.
uint32_t video_planar_read8(const uint8_t* group);
uint32_t video_planar_read16(const uint8_t* group);
uint32_t video_planar_read32(const uint8_t* group);
