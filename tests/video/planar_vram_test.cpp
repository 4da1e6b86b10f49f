/*
 * Checks the conversion between planar bytes, one bit per pixel for each plane, and packed groups
 * of eight 4-bit pixels in four bytes. The expansion table is checked at compile time, then
 * writes, reads and multi-byte accesses at run time. The plane mask and read plane are globals, so
 * each test sets the ones it relies on before calling the access functions.
 */
#include "video/planar_vram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "video/video.h"

namespace planar_vram_test {
namespace {

// The first index is the 4-bit colour and the second the plane byte. Bit 7 is pixel 0, in the
// lowest nibble; bit 0 is pixel 7, in the highest.
static_assert(video_planar_expand[15][0x80] == 0x0000000F);
static_assert(video_planar_expand[15][0x01] == 0xF0000000);
static_assert(video_planar_expand[5][0xFF] == 0x55555555);
static_assert(video_planar_expand[9][0xA5] == 0x90900909);
static_assert(video_planar_expand[7][0x00] == 0);
// Both names must refer to one table, not to two equal copies.
static_assert(&video_nibble_expand == &video_planar_expand);

// memcpy lets a group sit at any byte address without an alignment or aliasing problem.
uint32_t load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

struct WriteCase {
  uint32_t write_mask;
  uint32_t before;
  uint32_t plane_byte;
  uint32_t after;
};

TEST(PlanarVramTest, WriteSetsTheEnabledPlanesOfEachPixel) {
  // The result equals the old group with the enabled planes cleared, combined with the expanded
  // byte. For mask 5 and byte 0x80, 0xFFFFFFFF loses 0x55555555, leaving 0xAAAAAAAA, and pixel 0
  // gains 5 to become 0xF.
  const WriteCase cases[] = {
      {15, 0x33333333, 0x80, 0x0000000F},    // enabled planes cleared, then set where the bit is 1
      {5, 0xFFFFFFFF, 0x80, 0xAAAAAAAF},     // planes 1 and 3 keep their bits
      {0, 0x12345678, 0xFF, 0x12345678},     // no plane enabled: nothing changes
      {2, 0x00000000, 0x55, 0x20202020},     // bit 0 is pixel 7
      {8, 0x77777777, 0x0F, 0xFFFF7777},
      {0x1F, 0x12345678, 0x00, 0x00000000},  // only four planes exist
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.write_mask << " byte 0x" << std::hex << c.plane_byte);
    video_planar_write_mask = c.write_mask;
    uint8_t group[8] = {};
    store32(group, c.before);
    // The next group holds a marker, since a byte write may change only its own four bytes.
    store32(group + 4, 0x5A5A5A5A);
    video_planar_write8(group, c.plane_byte | 0xFFFFFF00);  // only the low byte counts
    EXPECT_EQ(load32(group), c.after);
    EXPECT_EQ(load32(group + 4), 0x5A5A5A5Au);
  }
}

struct ReadCase {
  uint32_t read_plane;
  uint32_t group;
  uint32_t plane_byte;
};

TEST(PlanarVramTest, ReadGathersOnePlane) {
  // Bit 7 of the result comes from the lowest nibble. In 0x80808080 the odd pixels have plane 3
  // set, which gives 0x55; plane 6 reads as plane 2.
  const ReadCase cases[] = {
      {2, 0xBBBBBBB4, 0x80},  // pixel 0 is 4, the others 11
      {0, 0x10000001, 0x81},
      {3, 0x80808080, 0x55},
      {1, 0xFFFFFFFF, 0xFF},
      {1, 0xDDDDDDDD, 0x00},
      {6, 0xBBBBBBB4, 0x80},  // only planes 0 to 3 exist
  };
  for (const ReadCase& c : cases) {
    video_planar_read_plane = c.read_plane;
    uint8_t group[4];
    store32(group, c.group);
    EXPECT_EQ(video_planar_read8(group), c.plane_byte) << "plane " << c.read_plane;
  }
}

TEST(PlanarVramTest, WideAccessesTakeOneGroupPerByte) {
  video_planar_write_mask = 15;
  uint8_t groups[20];
  std::memset(groups, 0x77, sizeof groups);
  // The low byte goes to the first group, and the zero high byte clears the second because all
  // planes are enabled.
  video_planar_write16(groups, 0x00FF);
  EXPECT_EQ(load32(groups), 0xFFFFFFFFu);
  EXPECT_EQ(load32(groups + 4), 0u);
  EXPECT_EQ(load32(groups + 8), 0x77777777u);

  // Bytes go out from the lowest up: 0x00, 0x40, 0x80, 0x01. They set no pixel, pixel 1, pixel 0
  // and pixel 7 of their groups.
  video_planar_write32(groups, 0x01804000);
  EXPECT_EQ(load32(groups), 0u);
  EXPECT_EQ(load32(groups + 4), 0x000000F0u);
  EXPECT_EQ(load32(groups + 8), 0x0000000Fu);
  EXPECT_EQ(load32(groups + 12), 0xF0000000u);
  EXPECT_EQ(load32(groups + 16), 0x77777777u);

  video_planar_read_plane = 3;
  EXPECT_EQ(video_planar_read8(groups + 4), 0x40u);
  EXPECT_EQ(video_planar_read16(groups + 4), 0x8040u);
  EXPECT_EQ(video_planar_read32(groups), 0x01804000u);
}

TEST(PlanarVramTest, ResetEnablesEveryPlaneAndReadsPlaneZero) {
  // Values other than the reset ones go in first, so the checks below can only pass if video_reset
  // writes them.
  video_planar_write_mask = 3;
  video_planar_read_plane = 2;
  video_access_page = VIDEO_PAGE_OFFSET;
  vram_layer_pitch[1] = 0;
  video_reset();
  EXPECT_EQ(video_planar_write_mask, 15u);
  EXPECT_EQ(video_planar_read_plane, 0u);
  EXPECT_EQ(video_access_page, 0u);
  EXPECT_EQ(vram_layer_pitch[0], 512u);
  EXPECT_EQ(vram_layer_pitch[1], 512u);
  EXPECT_NE(vram_layer_dirty[0], 0u);
  EXPECT_NE(vram_layer_dirty[1], 0u);
}

}  // namespace
}  // namespace planar_vram_test
