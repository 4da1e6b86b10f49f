// D88 images that the container's two readers, the emulator's floppy
// controller and the disk plug-in, must walk alike: odd ones built here
// once, each with the sectors both must find and those neither may, for
// the tests of both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/d88.h"

// Byte i of the data stored behind the header of sector R of track t.
inline uint8_t d88_odd_byte(uint32_t track, uint8_t r, uint32_t i) {
  return static_cast<uint8_t>(track * 37 + r * 11 + i * 3 + (i >> 8));
}

// A sector as a test lays it down: its ID, the count its header gives,
// and the bytes stored behind it.
struct D88OddSector {
  uint8_t c, h, r, n;
  uint16_t count;
  uint16_t stored;
};

// A 2HD image of the tracks given, each at the end of the image as it
// grows; the disk size says the bytes so far.
class D88OddBuilder {
 public:
  D88OddBuilder() : image_(D88_HEADER_SIZE, 0) { image_[D88_MEDIA] = D88_MEDIA_2HD; }
  D88OddBuilder& track(uint32_t index, const std::vector<D88OddSector>& sectors) {
    le_put32(&image_[D88_TRACK_TABLE + 4 * index], static_cast<uint32_t>(image_.size()));
    for (const D88OddSector& o : sectors) {
      D88Sector s;
      s.c = o.c, s.h = o.h, s.r = o.r, s.n = o.n;
      s.count = o.count;
      s.density = D88_DENSITY_MFM;
      s.size = o.stored;
      size_t at = image_.size();
      image_.resize(at + D88_SECTOR_HEADER_SIZE);
      d88_put_sector_header(&image_[at], s);
      for (uint32_t i = 0; i < o.stored; ++i) image_.push_back(d88_odd_byte(index, o.r, i));
    }
    le_put32(&image_[D88_DISK_SIZE], static_cast<uint32_t>(image_.size()));
    return *this;
  }
  // Bytes behind the disk's end that are not the disk's.
  D88OddBuilder& trailing(size_t bytes) {
    image_.resize(image_.size() + bytes, 0x77);
    return *this;
  }
  // The file cut to its first size bytes, the disk size saying so.
  D88OddBuilder& cut(size_t size) {
    image_.resize(size);
    le_put32(&image_[D88_DISK_SIZE], static_cast<uint32_t>(size));
    return *this;
  }
  std::vector<uint8_t> bytes() const { return image_; }
  // Where the track begins in the file.
  uint32_t track_start(uint32_t index) const { return le_get32(&image_[D88_TRACK_TABLE + 4 * index]); }

 private:
  std::vector<uint8_t> image_;
};

// A sector a reader must find on a track (by its R), with the length of
// the data it holds: its stored bytes, never more than 128 << N. One whose
// ID names another cylinder than the track's is found by the disk
// plug-in's BIOS, which does not compare C, and passed over by the
// emulator's floppy controller, which does.
struct D88Found {
  uint32_t track;
  uint8_t r, n;
  uint32_t length;
  bool another_cylinder = false;
};
// A sector R that a reader must not find on a track.
struct D88Absent {
  uint32_t track;
  uint8_t r;
};
struct D88OddImage {
  const char* what;
  std::vector<uint8_t> bytes;
  std::vector<D88Found> found;
  std::vector<D88Absent> absent;
};

// Eight 1,024-byte sectors R first .. first + 7 of cylinder 0, head h, each
// header counting count sectors.
inline std::vector<D88OddSector> d88_odd_track(uint8_t h, uint8_t first, uint16_t count) {
  std::vector<D88OddSector> sectors;
  for (uint8_t r = first; r < first + 8; ++r) sectors.push_back({0, h, r, 3, count, 1024});
  return sectors;
}

inline std::vector<D88OddImage> d88_odd_images() {
  std::vector<D88OddImage> images;
  auto eight = [](uint32_t track, uint8_t first) {
    std::vector<D88Found> found;
    for (uint8_t r = first; r < first + 8; ++r) found.push_back({track, r, 3, 1024});
    return found;
  };
  {
    // R 5 says two sectors, all the others eight: the track ends before
    // the header that disagrees with its first.
    std::vector<D88OddSector> track = d88_odd_track(0, 1, 8);
    track[4].count = 2;
    images.push_back({"a header of another count", D88OddBuilder().track(0, track).bytes(),
                      {{0, 1, 3, 1024}, {0, 2, 3, 1024}, {0, 3, 3, 1024}, {0, 4, 3, 1024}},
                      {{0, 5}, {0, 6}, {0, 8}}});
  }
  // Headers that claim nine sectors where each track stores eight: the
  // ninth would be the following track's first (R 9), which is not this
  // track's.
  images.push_back({"an overstated count", D88OddBuilder().track(0, d88_odd_track(0, 1, 9)).track(1, d88_odd_track(1, 9, 9)).bytes(),
                    eight(0, 1), {{0, 9}, {0, 10}}});
  images.back().found.insert(images.back().found.end(), {{1, 9, 3, 1024}, {1, 16, 3, 1024}});
  {
    // Every ID of the track names cylinder 7: the sectors are the track's
    // all the same.
    std::vector<D88OddSector> track = d88_odd_track(0, 1, 3);
    track.resize(3);
    for (D88OddSector& s : track) s.c = 7;
    images.push_back({"IDs of another cylinder", D88OddBuilder().track(0, track).bytes(),
                      {{0, 1, 3, 1024, true}, {0, 2, 3, 1024, true}, {0, 3, 3, 1024, true}}, {}});
  }
  {
    // 256-byte sectors (N 1) that store 512 bytes each: each holds its
    // first 256, and the following header comes after all 512.
    std::vector<D88OddSector> track = {{0, 0, 1, 1, 3, 512}, {0, 0, 2, 1, 3, 512}, {0, 0, 3, 1, 3, 100}};
    images.push_back({"stored sizes above 128 << N", D88OddBuilder().track(0, track).bytes(),
                      {{0, 1, 1, 256}, {0, 2, 1, 256}, {0, 3, 1, 100}}, {}});
  }
  images.push_back({"bytes behind the disk", D88OddBuilder().track(0, d88_odd_track(0, 1, 8)).trailing(700).bytes(),
                    eight(0, 1), {}});
  {
    // The file ends inside the last sector's data: the track is one shorter.
    D88OddBuilder b;
    b.track(0, d88_odd_track(0, 1, 8)).track(1, d88_odd_track(1, 1, 8));
    b.cut(b.bytes().size() - 1);
    std::vector<D88Found> found = eight(0, 1);
    for (uint8_t r = 1; r <= 7; ++r) found.push_back({1, r, 3, 1024});
    images.push_back({"a sector the file cuts short", b.bytes(), found, {{1, 8}}});
  }
  return images;
}

// Files that cannot be D88 images, each with the fault that says why.
struct D88Refused {
  const char* what;
  std::vector<uint8_t> bytes;
  D88Fault fault;
};

inline std::vector<D88Refused> d88_refused_images() {
  std::vector<uint8_t> good = D88OddBuilder().track(0, d88_odd_track(0, 1, 8)).track(1, d88_odd_track(1, 1, 8)).bytes();
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    le_put32(&b[at], value);
    return b;
  };
  std::vector<uint8_t> random(700);
  uint32_t seed = 0x2545F491;
  for (uint8_t& byte : random) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return {
      {"700 random bytes", random, D88Fault::DISK_SIZE_PAST_FILE},
      {"a header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 600), D88Fault::SHORT_HEADER},
      {"a header of zeros", std::vector<uint8_t>(D88_HEADER_SIZE + 1000, 0), D88Fault::DISK_SIZE_IN_HEADER},
      {"a disk size one past the file", with(D88_DISK_SIZE, static_cast<uint32_t>(good.size() + 1)),
       D88Fault::DISK_SIZE_PAST_FILE},
      {"a truncated download", std::vector<uint8_t>(good.begin(), good.begin() + 5000), D88Fault::DISK_SIZE_PAST_FILE},
      {"a track in the header", with(D88_TRACK_TABLE + 4 * 5, 0x100), D88Fault::TRACK_IN_HEADER},
      {"a track at the end of the file", with(D88_TRACK_TABLE + 4 * 9, static_cast<uint32_t>(good.size())),
       D88Fault::TRACK_PAST_FILE},
      {"a track past the end of the file", with(D88_TRACK_TABLE + 4 * 163, 0x7FFFFFFF), D88Fault::TRACK_PAST_FILE},
  };
}
