// Image files made by the tests: WFD revisions 0 and 1, raw dumps, D88
// containers and hard-disk images, each sector's bytes patterned with its
// C, H, R, copy and offset (sector_byte), special results' copies counted
// from 2.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"
#include "support/failing_writes.h"
#include "tests/whw/disk/disk_fixture.h"

struct ImgSector {
  uint8_t c, h, r, n;
  uint8_t density = 1;
  uint8_t deleted = 0, status = 0, st0 = 0, st1 = 0, st2 = 0;
  uint8_t media_class = 0;
  uint8_t copies = 0;
  uint16_t stored = 0;  // D88: the data size stored, 0 for the whole length
};
struct ImgSpecial {
  uint8_t command, c, h, r, n;
  uint32_t length;
  uint8_t status = 0, st0 = 0, st1 = 0, st2 = 0;
  uint8_t copies = 0;
};
struct ImgTrack {
  std::vector<ImgSector> sectors;
  std::vector<ImgSpecial> specials;
};
using ImgTracks = std::map<uint32_t, ImgTrack>;

inline uint32_t img_length(uint8_t n) { return n < 7 ? 128u << n : 8192u; }

inline void img_put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { le_put16(&b[at], v); }
inline void img_put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { le_put32(&b[at], v); }

inline void img_append_data(std::vector<uint8_t>& out, uint8_t c, uint8_t h, uint8_t r, uint32_t length,
                            uint8_t copies, uint8_t first_copy = 0) {
  for (uint32_t copy = 0; copy <= copies; ++copy)
    for (uint32_t i = 0; i < length; ++i) out.push_back(sector_byte(c, h, r, static_cast<uint8_t>(first_copy + copy), i));
}

inline std::vector<uint8_t> img_pattern(uint8_t c, uint8_t h, uint8_t r, uint32_t length, uint8_t copy = 0) {
  std::vector<uint8_t> out;
  img_append_data(out, c, h, r, length, 0, copy);
  return out;
}

inline void img_record(std::vector<uint8_t>& b, size_t at, const ImgSector& s) {
  const uint8_t bytes[] = {s.c, s.h, s.r, s.n, s.density, s.deleted, s.status, s.st0, s.st1, s.st2};
  std::memcpy(&b[at], bytes, sizeof bytes);
}

inline void img_header_start(std::vector<uint8_t>& b, const char* signature, const std::string& label, bool protect) {
  std::memcpy(&b[0], signature, 15);
  std::memcpy(&b[16], label.data(), label.size());
  b[276] = protect ? 1 : 0;
  b[277] = 2;
}

// Revision 0: 163 × 26 records, the empty pattern where none is given.
inline std::vector<uint8_t> img_wfd_r0(const ImgTracks& tracks, const std::string& label = "R0 LABEL",
                                       bool protect = false) {
  std::vector<uint8_t> b(68112, 0);
  img_header_start(b, "KvrFDDIMAGE.R0", label, protect);
  img_put32(b, 272, 68112);
  for (uint32_t t = 0; t < 163; ++t)
    for (uint32_t slot = 0; slot < 26; ++slot) {
      size_t at = 288 + (t * 26 + slot) * 16;
      auto it = tracks.find(t);
      if (it != tracks.end() && slot < it->second.sectors.size()) {
        img_record(b, at, it->second.sectors[slot]);
        b[at + 10] = it->second.sectors[slot].media_class;
      } else {
        const uint8_t empty[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, static_cast<uint8_t>(0x40 | (t & 1) << 2), 1, 0};
        std::memcpy(&b[at], empty, sizeof empty);
      }
    }
  for (const auto& [t, track] : tracks)
    for (const ImgSector& s : track.sectors) img_append_data(b, s.c, s.h, s.r, img_length(s.n), 0);
  return b;
}

// Revision 1: the blocks in track order; gap bytes of 0xAA lie between the
// last block and the data start.
inline std::vector<uint8_t> img_wfd_r1(const ImgTracks& tracks, const std::string& label = "R1 LABEL",
                                       bool protect = false, uint32_t gap = 0) {
  std::vector<uint8_t> b(960, 0);
  img_header_start(b, "KvrFDDIMAGE.R1", label, protect);
  for (const auto& [t, track] : tracks) {
    img_put32(b, 288 + t * 4, static_cast<uint32_t>(b.size()));
    size_t at = b.size();
    b.resize(at + 16 + (track.sectors.size() + track.specials.size()) * 16, 0);
    img_put16(b, at, static_cast<uint32_t>(track.sectors.size()));
    img_put16(b, at + 2, static_cast<uint32_t>(track.specials.size()));
    at += 16;
    for (const ImgSector& s : track.sectors) {
      img_record(b, at, s);
      b[at + 10] = s.copies;
      b[at + 11] = s.media_class;
      at += 16;
    }
    for (const ImgSpecial& s : track.specials) {
      const uint8_t bytes[] = {s.command, s.c, s.h, s.r, s.n, s.status, s.st0, s.st1, s.st2, s.copies};
      std::memcpy(&b[at], bytes, sizeof bytes);
      img_put32(b, at + 10, s.length);
      at += 16;
    }
  }
  b.resize(b.size() + gap, 0xAA);
  img_put32(b, 272, static_cast<uint32_t>(b.size()));
  for (const auto& [t, track] : tracks) {
    for (const ImgSector& s : track.sectors) img_append_data(b, s.c, s.h, s.r, img_length(s.n), s.copies);
    for (const ImgSpecial& s : track.specials) img_append_data(b, s.c, s.h, s.r, s.length, s.copies, 2);
  }
  return b;
}

// A raw dump: tracks × sectors of N (N = 0 on an FM track 0), behind a
// header of start bytes.
inline std::vector<uint8_t> img_raw(uint32_t tracks, uint32_t sectors, uint8_t n, bool fm_track0, uint32_t start = 0) {
  std::vector<uint8_t> b(start, 0x11);
  for (uint32_t t = 0; t < tracks; ++t)
    for (uint32_t r = 1; r <= sectors; ++r)
      img_append_data(b, static_cast<uint8_t>(t / 2), static_cast<uint8_t>(t & 1), static_cast<uint8_t>(r),
                      img_length(fm_track0 && t == 0 ? 0 : n), 0);
  return b;
}

// D88: the density byte is 0x00 for MFM and 0x40 for FM, the deleted byte
// 0x10; each sector's data size is its length.
inline std::vector<uint8_t> img_d88(const ImgTracks& tracks, const std::string& name = "D88NAME", bool protect = false) {
  std::vector<uint8_t> b(0x2B0, 0);
  std::memcpy(&b[0], name.data(), name.size());
  b[0x1A] = protect ? 0x10 : 0;
  for (const auto& [t, track] : tracks) {
    img_put32(b, 0x20 + t * 4, static_cast<uint32_t>(b.size()));
    for (const ImgSector& s : track.sectors) {
      size_t at = b.size();
      b.resize(at + 16, 0);
      b[at] = s.c, b[at + 1] = s.h, b[at + 2] = s.r, b[at + 3] = s.n;
      img_put16(b, at + 4, static_cast<uint32_t>(track.sectors.size()));
      b[at + 6] = s.density ? 0x00 : 0x40;
      b[at + 7] = s.deleted ? 0x10 : 0;
      b[at + 8] = s.status;
      uint32_t size = s.stored ? s.stored : img_length(s.n);
      img_put16(b, at + 14, size);
      img_append_data(b, s.c, s.h, s.r, size, 0);
    }
  }
  img_put32(b, 0x1C, static_cast<uint32_t>(b.size()));
  return b;
}

// A track of sectors R = 1..count of N on track t (C = t / 2, H = t & 1).
inline ImgTrack img_track(uint32_t t, uint32_t count, uint8_t n) {
  ImgTrack track;
  for (uint32_t r = 1; r <= count; ++r)
    track.sectors.push_back(ImgSector{static_cast<uint8_t>(t / 2), static_cast<uint8_t>(t & 1),
                                      static_cast<uint8_t>(r), n});
  return track;
}

// One 1.25 MB disk (154 tracks of eight 1,024-byte sectors) as an image
// of each kind: a raw dump, the same behind an FDI header, a D88 container
// and a WFD image; its tracks lie one after the other from first,
// track_bytes each.
struct LaidOutImage {
  const char* kind;
  std::string name;
  std::vector<uint8_t> bytes;
  size_t first;
  size_t track_bytes;
};

inline std::vector<LaidOutImage> img_laid_out_kinds() {
  constexpr uint32_t TRACKS = 154, SECTORS = 8;
  constexpr uint8_t N = 3;
  ImgTracks tracks;
  for (uint32_t t = 0; t < TRACKS; ++t) tracks[t] = img_track(t, SECTORS, N);
  return {
      {"raw", "disk.hdm", img_raw(TRACKS, SECTORS, N, false), 0, SECTORS * img_length(N)},
      {"FDI", "disk.fdi", img_raw(TRACKS, SECTORS, N, false, 4096), 4096, SECTORS * img_length(N)},
      {"D88", "disk.d88", img_d88(tracks), 0x2B0, SECTORS * (16 + img_length(N))},
      {"WFD", "disk.wfd", img_wfd_r0(tracks), 68112, SECTORS * img_length(N)},
  };
}

// A FORMAT of head 1 of a cylinder of such a disk, its sectors' data
// FORMAT_FILL: whether a raw dump (and an FDI image) can hold that layout;
// a D88 container and a WFD image hold them all.
struct LaidOutFormat {
  const char* what;
  uint8_t cylinder;
  std::vector<uint8_t> rs;
  uint8_t n;
  bool raw_holds;
  bool held_by(const LaidOutImage& image) const {
    return raw_holds || std::string(image.kind) == "D88" || std::string(image.kind) == "WFD";
  }
  // The IDs as the guest hands them to the controller.
  std::vector<uint8_t> ids() const {
    std::vector<uint8_t> bytes;
    for (uint8_t r : rs) bytes.insert(bytes.end(), {cylinder, 1, r, n});
    return bytes;
  }
  // The smallest R, where a read of all the sectors begins.
  uint8_t first_r() const { return *std::min_element(rs.begin(), rs.end()); }
  uint32_t bytes() const { return static_cast<uint32_t>(rs.size()) * img_length(n); }
};
constexpr uint8_t FORMAT_FILL = 0xE5;
inline const std::vector<LaidOutFormat>& img_laid_out_formats() {
  static const std::vector<LaidOutFormat> formats = {
      {"its own layout", 1, {1, 2, 3, 4, 5, 6, 7, 8}, 3, true},
      {"its own layout in another order", 1, {1, 5, 2, 6, 3, 7, 4, 8}, 3, true},
      {"other sector numbers", 1, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}, 3, false},
      {"other lengths", 1, {1, 2, 3, 4, 5, 6, 7, 8}, 2, false},
      {"fewer sectors", 1, {1, 2, 3, 4}, 3, false},
      {"past the last cylinder", 77, {1, 2, 3, 4, 5, 6, 7, 8}, 3, false},
  };
  return formats;
}
// What else a FORMAT of its own layout meets: the image's file the user
// may not write (it mounts write-protected), or a host that refuses the
// writes half-way into the track (a full disk). Neither lands.
enum class LaidOutHost { WRITABLE, READ_ONLY, FULL };
constexpr uint32_t LAID_OUT_TRACK = 3;  // cylinder 1, head 1

inline bool img_format_lands(const LaidOutImage& image, const LaidOutFormat& f, LaidOutHost host) {
  return host == LaidOutHost::WRITABLE && f.held_by(image);
}

// Each kind of such a disk in the drive with each format's IDs in guest
// memory at ids_at, and its own layout once more on a read-only file and on
// a full disk: run(image, format, host, path) for each.
template <typename Run>
void img_each_laid_out_format(FloppyDrive& drive, const TempFolder& folder, uint32_t ids_at, Run run) {
  struct Pass {
    const LaidOutFormat* f;
    LaidOutHost host;
    const char* what;
  };
  std::vector<Pass> passes;
  for (const LaidOutFormat& f : img_laid_out_formats()) passes.push_back({&f, LaidOutHost::WRITABLE, f.what});
  passes.push_back({&img_laid_out_formats()[0], LaidOutHost::READ_ONLY, "a read-only file"});
  passes.push_back({&img_laid_out_formats()[0], LaidOutHost::FULL, "a full disk"});
  for (const LaidOutImage& image : img_laid_out_kinds()) {
    for (const Pass& pass : passes) {
      SCOPED_TRACE(std::string(image.kind) + ", " + pass.what);
      std::string path = folder.file(image.name);
      write_file(path, std::string(image.bytes.begin(), image.bytes.end()));
      if (pass.host == LaidOutHost::READ_ONLY) host_file_set_writable_test([](const std::string&) { return false; });
      bool opened = fdd_open_image(drive, path);
      host_file_set_writable_test(nullptr);
      ASSERT_TRUE(opened);
      std::vector<uint8_t> ids = pass.f->ids();
      for (size_t i = 0; i < ids.size(); ++i) kvr_host_poke(static_cast<uint32_t>(ids_at + i), ids[i]);
      {
        // Half the track goes in before the disk is full.
        std::unique_ptr<FileSizeLimit> full;
        if (pass.host == LaidOutHost::FULL)
          full = std::make_unique<FileSizeLimit>(image.first + LAID_OUT_TRACK * image.track_bytes + image.track_bytes / 2);
        run(image, *pass.f, pass.host, path);
      }
      fdd_close(drive);
    }
  }
}

// Hard disks: a WHD header (512 bytes), an HDI header (4,096) or a KHD
// one (256), then every sector's bytes patterned with (C, H, S) as
// sector_byte does with R = S.
struct HdGeometry {
  uint16_t cylinders;
  uint8_t heads, sectors;
  uint16_t sector_size;
};
enum class HdKind { Whd, Hdi, Khd };

inline std::vector<uint8_t> img_hd_header(HdKind kind, const HdGeometry& g) {
  std::vector<uint8_t> b;
  switch (kind) {
    case HdKind::Whd:
      b.assign(512, 0);
      std::memcpy(&b[0], "KvrHDDIMAGE.R0", 15);
      std::memcpy(&b[0x10], "TEST DISK", 9);
      img_put32(b, 0x110, 512);
      img_put32(b, 0x114, g.cylinders);
      img_put16(b, 0x118, g.heads);
      img_put16(b, 0x11A, g.sectors);
      img_put16(b, 0x11C, g.sector_size);
      break;
    case HdKind::Hdi:
      b.assign(4096, 0);
      img_put32(b, 8, 4096);
      img_put16(b, 0x10, g.sector_size);
      b[0x14] = g.sectors;
      b[0x18] = g.heads;
      img_put16(b, 0x1C, g.cylinders);
      break;
    case HdKind::Khd:
      b.assign(256, 0);
      img_put16(b, 0, g.cylinders);
      break;
  }
  return b;
}

inline std::vector<uint8_t> img_hd(HdKind kind, const HdGeometry& g) {
  std::vector<uint8_t> b = img_hd_header(kind, g);
  for (uint32_t c = 0; c < g.cylinders; ++c)
    for (uint32_t h = 0; h < g.heads; ++h)
      for (uint32_t s = 0; s < g.sectors; ++s)
        img_append_data(b, static_cast<uint8_t>(c), static_cast<uint8_t>(h), static_cast<uint8_t>(s), g.sector_size, 0);
  return b;
}
