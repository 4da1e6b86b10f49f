// The D88 floppy container, read and written in one place for the whole
// repository: the emulator's floppy controller, its image creator and the
// disk plug-in all take the header, the track table, the sector headers,
// their sizes and the checks that keep every read inside the file from
// here, each keeping its own device behaviour.
//
// Layout (little-endian): a 688-byte header {name (17 bytes, NUL
// terminated), reserved, write protect at 0x1A (0x10 protected), media at
// 0x1B, disk size at 0x1C (the file size), 164 track offsets at 0x20
// (index cylinder x 2 + head; 0 = no track)}; each track a run of sectors,
// each a 16-byte sector header followed by its data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

constexpr uint32_t D88_HEADER_SIZE = 0x2B0;
constexpr uint32_t D88_NAME_SIZE = 17;
constexpr uint32_t D88_WRITE_PROTECT = 0x1A;
constexpr uint32_t D88_MEDIA = 0x1B;
constexpr uint32_t D88_DISK_SIZE = 0x1C;
constexpr uint32_t D88_TRACK_TABLE = 0x20;
constexpr uint32_t D88_TRACK_COUNT = 164;
constexpr uint32_t D88_SECTOR_HEADER_SIZE = 16;
constexpr uint8_t D88_PROTECTED = 0x10;
constexpr uint8_t D88_MEDIA_2D = 0x00;
constexpr uint8_t D88_MEDIA_2DD = 0x10;
constexpr uint8_t D88_MEDIA_2HD = 0x20;
constexpr uint8_t D88_DENSITY_MFM = 0x00;
constexpr uint8_t D88_DENSITY_FM = 0x40;
constexpr uint8_t D88_DELETED = 0x10;

// The length of a sector of size code N: 128 << N, 8,192 bytes from N 7 on.
uint32_t d88_sector_length(uint8_t n);

// A sector header, and where the sector's data lies in the file.
struct D88Sector {
  uint8_t c = 0, h = 0, r = 0, n = 0;
  uint16_t count = 0;    // sectors in this track
  uint8_t density = 0;   // D88_DENSITY_*
  uint8_t deleted = 0;   // D88_DELETED or 0
  uint8_t status = 0;    // 0 normal
  // The first of the reserved bytes: the drive class (the PC-98 DA/UA
  // byte's upper nibble) a FORMAT of the disk plug-in laid the track out
  // for, as the layout alone may not tell it. It counts only beside the
  // mark that such a FORMAT writes in the four reserved bytes after it:
  // other programs put their own bytes there. 0 where none was recorded.
  uint8_t drive_class = 0;
  uint16_t size = 0;     // bytes of data stored behind the header
  uint64_t data = 0;     // file position of the data (the reader sets it)

  // The following sector header's position.
  uint64_t next() const { return data + size; }
  // The bytes of the sector's data that the image holds: what is stored,
  // never more than its length; stored bytes beyond that are not the
  // sector's.
  uint32_t bytes() const;
};

// A sector of a track a FORMAT lays out: its ID, its density
// (D88_DENSITY_*), its data, which the image stores whole, and the drive
// class it is laid out for (0: none).
struct D88NewSector {
  uint8_t c, h, r, n;
  uint8_t density;
  std::vector<uint8_t> data;
  uint8_t drive_class = 0;
};

// Why a file cannot be a D88 image: its header contradicts the file.
enum class D88Fault {
  NONE,
  SHORT_HEADER,         // the file is shorter than the header
  DISK_SIZE_IN_HEADER,  // the disk size is less than the header alone
  DISK_SIZE_PAST_FILE,  // the disk size is more than the file holds
  TRACK_IN_HEADER,      // a track begins inside the header
  TRACK_PAST_FILE,      // a track begins at or past the end of the file
};
// The reason in words, for a message that names the file.
const char* d88_fault_text(D88Fault fault);

// Fields of the header's first 0x20 bytes (what a probe of the file's
// start already holds): the disk name up to its NUL (at most 17 bytes) and
// the disk size, which equals the file size in a D88 file.
std::string d88_name(const uint8_t* header);
uint32_t d88_disk_size(const uint8_t* header);

D88Sector d88_parse_sector_header(const uint8_t* bytes);
// The 16 bytes of a sector header: the reserved bytes zero, but a drive
// class with its mark.
void d88_put_sector_header(uint8_t* bytes, const D88Sector& sector);

// Reads a D88 file through read (position, buffer, length → all read) of a
// file of file_size bytes. Nothing it hands out lies outside the file.
class D88Reader {
 public:
  using ReadFn = std::function<bool(uint64_t position, void* buffer, uint32_t length)>;
  D88Reader(ReadFn read, uint64_t file_size) : read_(std::move(read)), size_(file_size) {}

  // The header; false when the file is shorter than it.
  bool read_header();
  // What makes the file no D88 image, after read_header; NONE for a file
  // that may be one (bytes past the disk size are no fault: real images
  // carry them).
  D88Fault fault() const;
  const uint8_t* header() const { return header_; }
  uint64_t file_size() const { return size_; }

  std::string name() const { return d88_name(header_); }
  bool write_protected() const { return header_[D88_WRITE_PROTECT] == D88_PROTECTED; }
  uint8_t media() const { return header_[D88_MEDIA]; }
  uint32_t disk_size() const { return d88_disk_size(header_); }
  // The track table's entry as stored (0: no track).
  uint32_t track_entry(uint32_t index) const;
  // Where a track begins; -1 when it has none: an index past the table, no
  // entry, an entry inside the header or at or past the end of the file.
  int64_t track_offset(uint32_t index) const;

  // Where a track's bytes end: where the following track begins (the
  // nearest start above its own), or the end of the file.
  uint64_t track_end(uint32_t index) const;
  // The sector header at position; false when it or its data reach past
  // end (or the end of the file).
  bool sector_at(uint64_t position, uint64_t end, D88Sector* sector) const;
  // The sectors of a track in file order, the one walk every reader of the
  // container takes: as many as its first header's count says, fewer when
  // a header with another count comes first (the track ends before it) or
  // when the track's bytes end first (a sector that would reach past them
  // is not the track's). False when the track is missing: no entry, or no
  // first sector within its bytes.
  bool track_sectors(uint32_t index, std::vector<D88Sector>* sectors) const;
  // The bytes a track's sectors take from its start; -1 when it is missing.
  int64_t track_length(uint32_t index) const;
  // The writes (in order) that lay track index out anew as sectors, each
  // header counting them: over the track's old sectors when the new ones
  // take no more bytes and no other track begins there, else at the end of
  // the file, the table's entry and the disk size following. No other
  // track's bytes are among them. False when index is past the table,
  // there is no sector, or the image would pass 4 GB.
  bool format_writes(uint32_t index, const std::vector<D88NewSector>& sectors,
                     std::vector<HostFileWrite>* writes) const;

 private:
  ReadFn read_;
  uint64_t size_;
  bool header_read_ = false;
  uint8_t header_[D88_HEADER_SIZE] = {};
};
