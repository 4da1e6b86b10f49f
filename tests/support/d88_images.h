// A D88 image that its two readers, the emulator's floppy controller and
// the disk plug-in, must walk alike: built here once for the tests of both.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "platform/d88.h"

// A 2HD image of one track (cylinder 0, head 0) of eight 1,024-byte
// sectors R 1-8, each filled with its R, whose headers count the track
// differently: R 5 says two sectors, all the others eight. The track ends
// before the header that disagrees with its first: R 1-4 are found.
constexpr uint8_t D88_DIFFERING_COUNTS_FOUND = 4;
inline std::vector<uint8_t> d88_track_of_differing_counts() {
  constexpr uint32_t SECTORS = 8, SIZE = 1024;
  std::vector<uint8_t> image(D88_HEADER_SIZE, 0);
  image[D88_MEDIA] = D88_MEDIA_2HD;
  le_put32(&image[D88_TRACK_TABLE], D88_HEADER_SIZE);
  for (uint8_t r = 1; r <= SECTORS; ++r) {
    D88Sector s;
    s.r = r;
    s.n = 3;
    s.count = r == 5 ? 2 : SECTORS;
    s.density = D88_DENSITY_MFM;
    s.size = SIZE;
    size_t at = image.size();
    image.resize(at + D88_SECTOR_HEADER_SIZE + SIZE, r);
    d88_put_sector_header(&image[at], s);
  }
  le_put32(&image[D88_DISK_SIZE], static_cast<uint32_t>(image.size()));
  return image;
}
