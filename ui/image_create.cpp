// New, empty images.
#include "ui/image_create.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/notices.h"
#include "platform/bytes.h"
#include "platform/d88.h"
#include "platform/file.h"

namespace {

// Builds blank images and writes them to disk. A floppy image is laid out whole in memory, sector
// by sector from the geometry and layout tables, then written in one go; the hd and icm images are
// one fill byte repeated, sent block by block. Both routes end in write_image, which replaces the
// target and reports a failure. The row number in each table is the floppy type, so
// FLOPPY_GEOMETRIES and PREFORMAT_LAYOUTS must keep the same order.
constexpr FloppyGeometry FLOPPY_GEOMETRIES[FLOPPY_TYPE_COUNT] = {
    // type, bytes/sector, sectors/track, cylinders, total, sectors/FAT, media, root entries
    {0, 512, 8, 80, 1280, 2, 0xFB, 112},
    {1, 1024, 8, 77, 1232, 2, 0xFE, 192},
    {2, 512, 9, 80, 1440, 3, 0xF9, 112},
    {3, 512, 18, 80, 2880, 9, 0xF0, 224},
};

// Content codes of each sector of tracks 0 and 1, sector 1 first.
constexpr int32_t MAX_SECTORS = 18;
struct PreformatLayout {
  int32_t track0[MAX_SECTORS];
  int32_t track1[MAX_SECTORS];
};
// Each row has to agree with its geometry: one boot sector, two FATs, then the root directory. For
// type 0 that is 1 + 2 * 2 + 112 * 32 / 512 = 12 sectors, 8 on track 0 and 4 on track 1; the rest
// of track 1 gets code 9.
constexpr PreformatLayout PREFORMAT_LAYOUTS[FLOPPY_TYPE_COUNT] = {
    {{4, 1, 0, 1, 0, 2, 3, 3}, {3, 3, 3, 3, 9, 9, 9, 9}},
    {{4, 1, 0, 1, 0, 2, 3, 3}, {3, 3, 3, 9, 9, 9, 9, 9}},
    {{4, 1, 0, 0, 1, 0, 0, 2, 3}, {3, 3, 3, 3, 3, 9, 9, 9, 9}},
    {{4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9, 9, 9}},
};

// Boot sector fields.
constexpr size_t BOOT_BYTES_PER_SECTOR_HIGH = 0x0C;
constexpr size_t BOOT_SECTORS_PER_CLUSTER = 0x0D;
constexpr size_t BOOT_RESERVED_SECTORS = 0x0E;
constexpr size_t BOOT_FAT_COUNT = 0x10;
constexpr size_t BOOT_ROOT_ENTRIES = 0x11;
constexpr size_t BOOT_TOTAL_SECTORS = 0x13;
constexpr size_t BOOT_MEDIA = 0x15;
constexpr size_t BOOT_SECTORS_PER_FAT = 0x16;
constexpr size_t BOOT_SECTORS_PER_TRACK = 0x18;
constexpr size_t BOOT_HEADS = 0x1A;

constexpr int32_t FAILURE_MESSAGE_MS = 4000;

constexpr uint8_t EMPTY_BYTE = 0xE5;
constexpr uint8_t ROOT_FILL = 0xF6;
constexpr size_t DIR_ENTRY_SIZE = 32;


// A new image goes to a temporary file beside the target and is renamed
// over it only when whole: a full disk leaves an older file of the name as
// it was. A file another opener holds is left alone. A write that fails is
// told to the user; one its progress stopped (*stopped) is no failure.
bool write_image(const std::string& path, const std::function<bool(int fd)>& write, const bool* stopped = nullptr) {
  int held = host_file_open(path, HostFileOpen::ExistingReadWrite);
  std::error_code error = held == HOST_FILE_NONE ? host_file_last_error() : std::error_code();
  std::error_code absent;
  bool written = false;
  // A failed open alone does not tell a missing file from one that is held, so existence is
  // checked as well.
  if (held != HOST_FILE_NONE || !std::filesystem::exists(path, absent)) {
    host_file_close(held);
    written = host_file_write_replacing(path, write, &error);
  }
  if (!written && !(stopped && *stopped)) {
    const char* what = app_ui_english ? "The new image could not be written." : "新しいイメージを作成できませんでした。";
    app_asked_save_failed(what, path, error, std::string(what) + " " + path, FAILURE_MESSAGE_MS);
  }
  return written;
}

// Writes the image block by block; progress (given the bytes written so
// far) stops it by answering false.
bool write_blocks(const std::string& path, uint64_t total, uint32_t block_size, uint8_t fill,
                  const std::function<bool(uint64_t done)>& progress) {
  std::vector<uint8_t> block(block_size, fill);
  bool stopped = false;
  return write_image(
      path,
      [&](int fd) {
        // progress is asked before each block, first with 0 and not with the final total: 1 MB in
        // 512 KB blocks asks at 0 and 524288.
        for (uint64_t done = 0; done < total; done += block_size) {
          if (progress && !progress(done)) {
            stopped = true;
            return false;
          }
          size_t n = static_cast<size_t>(std::min<uint64_t>(block_size, total - done));
          if (host_file_write(fd, block.data(), n) != static_cast<int64_t>(n)) return false;
        }
        return true;
      },
      &stopped);
}

}  // namespace

// geometry->type is the input; on success the whole struct is overwritten from the table, on a bad
// type it is left as it was.
bool ui_fd_image_geometry(FloppyGeometry* geometry) {
  if (geometry->type < 0 || geometry->type >= FLOPPY_TYPE_COUNT) return false;
  *geometry = FLOPPY_GEOMETRIES[geometry->type];
  return true;
}

void ui_fd_format_sector(const FloppyGeometry& g, int32_t code, uint8_t* sector) {
  size_t size = static_cast<size_t>(g.bytes_per_sector);
  switch (code) {
    case FD_SECTOR_ZERO: std::memset(sector, 0, size); break;
    case FD_SECTOR_FAT_START:
      std::memset(sector, 0, size);
      // The media byte and two 0xFF bytes fill the two reserved 12-bit entries at the head of a
      // FAT12 table.
      sector[0] = g.media_byte;
      sector[1] = sector[2] = 0xFF;
      break;
    case FD_SECTOR_ROOT_START:
    case FD_SECTOR_ROOT:
      std::memset(sector, ROOT_FILL, size);
      // A zero first byte marks a FAT directory entry as unused, so the fill in the other 31 bytes
      // is not taken for a file. A 512-byte sector holds 16 such entries.
      for (size_t at = 0; at < size; at += DIR_ENTRY_SIZE) sector[at] = 0;
      if (code == FD_SECTOR_ROOT_START) std::memset(sector, 0, DIR_ENTRY_SIZE);
      break;
    case FD_SECTOR_BOOT:
      std::memset(sector, 0, size);
      // The field is 16 bits wide from 0x0B; 512 and 1024 have a zero low byte, so the high byte,
      // 2 or 4, is enough.
      sector[BOOT_BYTES_PER_SECTOR_HIGH] = static_cast<uint8_t>(g.bytes_per_sector / 256);
      sector[BOOT_SECTORS_PER_CLUSTER] = 1;
      sector[BOOT_RESERVED_SECTORS] = 1;
      sector[BOOT_FAT_COUNT] = 2;
      sector[BOOT_ROOT_ENTRIES] = static_cast<uint8_t>(g.root_entries);
      le_put16(sector + BOOT_TOTAL_SECTORS, static_cast<uint32_t>(g.total_sectors));
      sector[BOOT_MEDIA] = g.media_byte;
      sector[BOOT_SECTORS_PER_FAT] = static_cast<uint8_t>(g.sectors_per_fat);
      sector[BOOT_SECTORS_PER_TRACK] = static_cast<uint8_t>(g.sectors_per_track);
      sector[BOOT_HEADS] = FLOPPY_HEADS;
      break;
    default: std::memset(sector, EMPTY_BYTE, size); break;
  }
}

std::vector<uint8_t> ui_fd_image_bytes(const FloppyGeometry& g, bool d88, bool formatted) {
  const size_t sector_size = static_cast<size_t>(g.bytes_per_sector);
  const int32_t tracks = g.cylinders * FLOPPY_HEADS;
  // Type 0 without D88 headers: 8 * 512 = 4096 bytes a track, 160 tracks, 655360 in all. A D88
  // image adds a header to each sector and one in front of the disk.
  const size_t track_bytes = g.sectors_per_track * (sector_size + (d88 ? D88_SECTOR_HEADER_SIZE : 0));
  const size_t header = d88 ? D88_HEADER_SIZE : 0;
  std::vector<uint8_t> image(header + tracks * track_bytes);
  if (d88) {
    bool double_density = g.type == 0 || g.type == 2;
    image[D88_MEDIA] = double_density ? D88_MEDIA_2DD : D88_MEDIA_2HD;
    le_put32(&image[D88_DISK_SIZE], static_cast<uint32_t>(image.size()));
    // Each table entry is the track's offset from the start of the image, so the disk header is
    // counted in.
    for (int32_t t = 0; t < tracks; ++t) le_put32(&image[D88_TRACK_TABLE + 4 * t], static_cast<uint32_t>(header + t * track_bytes));
  }
  uint8_t* at = image.data() + header;
  for (int32_t t = 0; t < tracks; ++t) {
    for (int32_t r = 1; r <= g.sectors_per_track; ++r) {
      if (d88) {
        D88Sector sector;
        sector.c = static_cast<uint8_t>(t / FLOPPY_HEADS);
        sector.h = static_cast<uint8_t>(t % FLOPPY_HEADS);
        sector.r = static_cast<uint8_t>(r);
        // The size code n stands for 128 << n bytes: 2 for 512, 3 for 1024.
        sector.n = sector_size == 1024 ? 3 : 2;
        sector.count = static_cast<uint16_t>(g.sectors_per_track);
        sector.size = static_cast<uint16_t>(sector_size);
        d88_put_sector_header(at, sector);
        at += D88_SECTOR_HEADER_SIZE;
      }
      int32_t code = FD_SECTOR_EMPTY;
      if (formatted && t < 2) code = (t == 0 ? PREFORMAT_LAYOUTS[g.type].track0 : PREFORMAT_LAYOUTS[g.type].track1)[r - 1];
      ui_fd_format_sector(g, code, at);
      at += sector_size;
    }
  }
  return image;
}

bool ui_fd_image_write(const std::string& path, int32_t type, bool d88, bool formatted) {
  FloppyGeometry g{type, 0, 0, 0, 0, 0, 0, 0};
  if (!ui_fd_image_geometry(&g)) return false;
  std::vector<uint8_t> image = ui_fd_image_bytes(g, d88, formatted);
  return write_image(path, [&](int fd) {
    return host_file_write(fd, image.data(), image.size()) == static_cast<int64_t>(image.size());
  });
}

bool ui_hd_image_write(const std::string& path, uint32_t megabytes, const ImageProgress& progress) {
  constexpr uint32_t BLOCK = 512 * 1024;
  constexpr uint64_t MB = 1024 * 1024;
  if (megabytes == 0 || megabytes > HD_IMAGE_MAX_MB) return false;
  // Sizes under the minimum are raised, not refused, and progress then receives the raised total.
  megabytes = std::max(megabytes, HD_IMAGE_MIN_MB);
  return write_blocks(path, uint64_t{megabytes} * MB, BLOCK, 0, [&](uint64_t done) {
    return !progress || progress(static_cast<uint32_t>(done / MB), megabytes);
  });
}

bool ui_icm_image_write(const std::string& path, uint32_t megabytes) {
  constexpr uint32_t BLOCK = 64 * 1024;
  // Two sizes are accepted. With no progress function the write runs until it is complete or
  // fails.
  if (megabytes != ICM_IMAGE_SMALL_MB && megabytes != ICM_IMAGE_LARGE_MB) return false;
  return write_blocks(path, uint64_t{megabytes} * 1024 * 1024, BLOCK, 0xFF, nullptr);
}
