/*
 * Converts between guest plane bytes and packed 4-bit pixels: the six entry points differ only in
 * direction and group count, and take their write mask or read plane from shared video state at
 * each call.
 */
#include "video/planar_vram.h"

#include <cstring>

#include "video/video.h"

namespace {

constexpr uint32_t NIBBLE_ONES = 0x11111111;

uint32_t load_group(const uint8_t* at) {
  uint32_t group;
  std::memcpy(&group, at, sizeof group);
  return group;
}

void write_groups(uint8_t* at, uint32_t value, int count) {
  uint32_t mask = video_planar_write_mask & 15;
  for (int i = 0; i < count; ++i, at += 4, value >>= 8) {
    // Pixels with a clear bit get 0 in the masked planes, not their old value; with mask 5 the
    // bits 0x55555555 are replaced and planes 1 and 3 stay.
    uint32_t group = (load_group(at) & ~(mask * NIBBLE_ONES)) | video_planar_expand[mask][value & 0xFF];
    std::memcpy(at, &group, sizeof group);
  }
}

uint32_t read_groups(const uint8_t* at, int count) {
  uint32_t plane = video_planar_read_plane & 3;
  uint32_t result = 0;
  for (int i = 0; i < count; ++i, at += 4) {
    uint32_t group = load_group(at) >> plane;
    uint32_t byte = 0;
    // Nibble 0 lands in bit 7, so a group of 0x00000001 read on plane 0 gives 0x80.
    for (int pixel = 0; pixel < 8; ++pixel) byte |= ((group >> (4 * pixel)) & 1) << (7 - pixel);
    result |= byte << (8 * i);
  }
  return result;
}

}  // namespace

void video_planar_write8(uint8_t* group, uint32_t value) { write_groups(group, value, 1); }
void video_planar_write16(uint8_t* group, uint32_t value) { write_groups(group, value, 2); }
void video_planar_write32(uint8_t* group, uint32_t value) { write_groups(group, value, 4); }
uint32_t video_planar_read8(const uint8_t* group) { return read_groups(group, 1); }
uint32_t video_planar_read16(const uint8_t* group) { return read_groups(group, 2); }
uint32_t video_planar_read32(const uint8_t* group) { return read_groups(group, 4); }
