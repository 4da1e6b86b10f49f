// The D88 container's reader and its sector headers.
#include "platform/d88.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace {

// Sector header fields.
constexpr uint32_t SECTOR_C = 0;
constexpr uint32_t SECTOR_H = 1;
constexpr uint32_t SECTOR_R = 2;
constexpr uint32_t SECTOR_N = 3;
constexpr uint32_t SECTOR_COUNT = 4;
constexpr uint32_t SECTOR_DENSITY = 6;
constexpr uint32_t SECTOR_DELETED = 7;
constexpr uint32_t SECTOR_STATUS = 8;
// These five bytes are one unit: the class at offset 9 is believed only when offsets 10 to 13 hold
// the mark.
constexpr uint32_t SECTOR_DRIVE_CLASS = 9;
// The reserved bytes after the drive class say that this program wrote it.
constexpr uint32_t SECTOR_CLASS_MARK = 10;
constexpr uint8_t CLASS_MARK[] = {'R', 'Y', 'T', 'C'};
constexpr uint32_t SECTOR_SIZE = 14;
// Sector lengths: 128 << N up to the longest sector.
constexpr uint8_t D88_LONGEST_N = 7;
constexpr uint32_t D88_LONGEST_SECTOR = 8192;

}  // namespace

std::string d88_name(const uint8_t* header) {
  const char* text = reinterpret_cast<const char*>(header);
  // The length is capped at 17, so a name field without a NUL stops there instead of running on
  // into the header bytes behind it.
  return std::string(text, strnlen(text, D88_NAME_SIZE));
}

uint32_t d88_disk_size(const uint8_t* header) { return le_get32(header + D88_DISK_SIZE); }

D88Sector d88_parse_sector_header(const uint8_t* bytes) {
  D88Sector s;
  s.c = bytes[SECTOR_C];
  s.h = bytes[SECTOR_H];
  s.r = bytes[SECTOR_R];
  s.n = bytes[SECTOR_N];
  s.count = le_get16(bytes + SECTOR_COUNT);
  s.density = bytes[SECTOR_DENSITY];
  s.deleted = bytes[SECTOR_DELETED];
  s.status = bytes[SECTOR_STATUS];
  // Without the mark the byte at offset 9 belongs to some other program, so the class reads as 0,
  // the same as none recorded.
  bool marked = std::memcmp(bytes + SECTOR_CLASS_MARK, CLASS_MARK, sizeof CLASS_MARK) == 0;
  s.drive_class = marked ? bytes[SECTOR_DRIVE_CLASS] : 0;
  s.size = le_get16(bytes + SECTOR_SIZE);
  return s;
}

void d88_put_sector_header(uint8_t* bytes, const D88Sector& s) {
  // Clearing all 16 bytes first leaves class and mark zero when no class is given, so nothing left
  // in the buffer can pass for a mark.
  std::memset(bytes, 0, D88_SECTOR_HEADER_SIZE);
  bytes[SECTOR_C] = s.c;
  bytes[SECTOR_H] = s.h;
  bytes[SECTOR_R] = s.r;
  bytes[SECTOR_N] = s.n;
  le_put16(bytes + SECTOR_COUNT, s.count);
  bytes[SECTOR_DENSITY] = s.density;
  bytes[SECTOR_DELETED] = s.deleted;
  bytes[SECTOR_STATUS] = s.status;
  if (s.drive_class) {
    bytes[SECTOR_DRIVE_CLASS] = s.drive_class;
    std::memcpy(bytes + SECTOR_CLASS_MARK, CLASS_MARK, sizeof CLASS_MARK);
  }
  le_put16(bytes + SECTOR_SIZE, s.size);
}

// Testing n before shifting keeps the shift small for any byte read from an image: N 2 gives 512,
// N 6 gives 8192, and N 7 or 255 takes the fixed 8192.
uint32_t d88_sector_length(uint8_t n) { return n < D88_LONGEST_N ? 128u << n : D88_LONGEST_SECTOR; }

// With N 2, a stored size of 1024 gives 512 and a stored size of 100 gives 100. Walking to the
// next header must still use size, as next() does.
uint32_t D88Sector::bytes() const { return std::min<uint32_t>(size, d88_sector_length(n)); }

const char* d88_fault_text(D88Fault fault) {
  switch (fault) {
    case D88Fault::NONE: return "";
    case D88Fault::SHORT_HEADER: return "the file is shorter than a D88 header";
    case D88Fault::DISK_SIZE_IN_HEADER: return "its disk size is smaller than its header";
    case D88Fault::DISK_SIZE_PAST_FILE: return "its disk size is larger than the file";
    case D88Fault::TRACK_IN_HEADER: return "a track begins inside its header";
    case D88Fault::TRACK_PAST_FILE: return "a track begins past the end of the file";
  }
  return "";
}

bool D88Reader::read_header() {
  // The size test comes first, so a short file is never asked for bytes it lacks. A failed read
  // also leaves header_read_ false, which fault() reports as SHORT_HEADER.
  header_read_ = size_ >= D88_HEADER_SIZE && read_(0, header_, D88_HEADER_SIZE);
  return header_read_;
}

D88Fault D88Reader::fault() const {
  if (!header_read_) return D88Fault::SHORT_HEADER;
  if (disk_size() < D88_HEADER_SIZE) return D88Fault::DISK_SIZE_IN_HEADER;
  if (disk_size() > size_) return D88Fault::DISK_SIZE_PAST_FILE;
  for (uint32_t index = 0; index < D88_TRACK_COUNT; ++index) {
    uint32_t entry = track_entry(index);
    if (entry == 0) continue;
    if (entry < D88_HEADER_SIZE) return D88Fault::TRACK_IN_HEADER;
    if (entry >= size_) return D88Fault::TRACK_PAST_FILE;
  }
  return D88Fault::NONE;
}

uint32_t D88Reader::track_entry(uint32_t index) const {
  return index < D88_TRACK_COUNT ? le_get32(header_ + D88_TRACK_TABLE + 4 * index) : 0;
}

int64_t D88Reader::track_offset(uint32_t index) const {
  uint64_t offset = track_entry(index);
  // An unused entry of 0 needs no test of its own, since it is below the header size.
  return offset < D88_HEADER_SIZE || offset >= size_ ? -1 : static_cast<int64_t>(offset);
}

uint64_t D88Reader::track_end(uint32_t index) const {
  int64_t start = track_offset(index);
  uint64_t end = size_;
  if (start < 0) return end;
  for (uint32_t other = 0; other < D88_TRACK_COUNT; ++other) {
    int64_t at = track_offset(other);
    // Only starts strictly above this one count, so entries sharing the same offset do not cut the
    // track to nothing. The table need not be in file order, hence the full scan.
    if (at > start && static_cast<uint64_t>(at) < end) end = static_cast<uint64_t>(at);
  }
  return end;
}

bool D88Reader::sector_at(uint64_t position, uint64_t end, D88Sector* sector) const {
  uint8_t bytes[D88_SECTOR_HEADER_SIZE];
  end = std::min(end, size_);
  // Checking position against end first keeps the unsigned subtraction from wrapping to a huge
  // value. Once 16 bytes are known to fit, end - sector->data below cannot wrap either.
  if (position > end || end - position < D88_SECTOR_HEADER_SIZE) return false;
  if (!read_(position, bytes, D88_SECTOR_HEADER_SIZE)) return false;
  *sector = d88_parse_sector_header(bytes);
  sector->data = position + D88_SECTOR_HEADER_SIZE;
  // The output is already filled in when this is false, so callers must go by the result and not
  // by the sector.
  return sector->size <= end - sector->data;
}

bool D88Reader::track_sectors(uint32_t index, std::vector<D88Sector>* sectors) const {
  sectors->clear();
  int64_t at = track_offset(index);
  uint64_t end = track_end(index);
  D88Sector s;
  if (at < 0 || !sector_at(static_cast<uint64_t>(at), end, &s)) return false;
  // The first header's count rules the track: sectors past it, whatever
  // lies there, are not the track's, and a header that counts otherwise
  // is not the track's either and ends it there. Nor is anything past the
  // track's own bytes: the following track begins there.
  const uint32_t count = s.count;
  for (uint32_t i = 0; i < count; ++i) {
    // The first sector was read above to learn the count. A count of 0 skips the loop and yields
    // an empty list with true: the track exists but holds no sectors.
    if (i > 0 && (!sector_at(sectors->back().next(), end, &s) || s.count != count)) break;
    sectors->push_back(s);
  }
  return true;
}

int64_t D88Reader::track_length(uint32_t index) const {
  std::vector<D88Sector> sectors;
  if (!track_sectors(index, &sectors)) return -1;
  if (sectors.empty()) return 0;
  return static_cast<int64_t>(sectors.back().next() - static_cast<uint64_t>(track_offset(index)));
}

bool D88Reader::format_writes(uint32_t index, const std::vector<D88NewSector>& sectors,
                              std::vector<HostFileWrite>* writes) const {
  writes->clear();
  // The sector count is stored in 16 bits in each header, so more than 65535 sectors cannot be
  // recorded. The writes are already cleared, so a refusal leaves none behind.
  if (index >= D88_TRACK_COUNT || sectors.empty() || sectors.size() > UINT16_MAX) return false;
  std::vector<uint8_t> track;
  for (const D88NewSector& n : sectors) {
    if (n.data.size() > UINT16_MAX) return false;
    D88Sector s;
    s.c = n.c, s.h = n.h, s.r = n.r, s.n = n.n;
    s.count = static_cast<uint16_t>(sectors.size());
    s.density = n.density;
    s.drive_class = n.drive_class;
    s.size = static_cast<uint16_t>(n.data.size());
    size_t at = track.size();
    track.resize(at + D88_SECTOR_HEADER_SIZE);
    // The pointer is taken after the resize and used before the insert, because either may move
    // the buffer.
    d88_put_sector_header(&track[at], s);
    track.insert(track.end(), n.data.begin(), n.data.end());
  }
  int64_t at = track_offset(index);
  bool shared = false;
  // A track whose offset another entry also uses must not be overwritten, or that other track
  // would change with it.
  for (uint32_t other = 0; other < D88_TRACK_COUNT && at >= 0; ++other) shared |= other != index && track_offset(other) == at;
  // Sixteen old sectors of 256 bytes take 16 x 272 = 4352 bytes. Eight new ones of 512 take 8 x
  // 528 = 4224 and go in place, while nine take 4752 and go to the end. Leftover old bytes are
  // harmless, as the new count ends the walk before them.
  if (at >= 0 && !shared && static_cast<int64_t>(track.size()) <= track_length(index)) {
    writes->push_back({static_cast<uint64_t>(at), std::move(track)});
    return true;
  }
  // This must be worked out before the track is moved into the writes. Offsets and disk size are
  // 32-bit fields, hence the limit below.
  uint64_t end = size_ + track.size();
  if (end > UINT32_MAX) return false;
  uint8_t entry[4], disk_size[4];
  le_put32(entry, static_cast<uint32_t>(size_));
  le_put32(disk_size, static_cast<uint32_t>(end));
  // The data goes first, so the table entry never points at a track not yet written. The reader's
  // own header and file size stay as they were, so later lookups need a reader opened on the
  // changed file.
  writes->push_back({size_, std::move(track)});
  writes->push_back({D88_TRACK_TABLE + 4 * index, std::vector<uint8_t>(entry, entry + 4)});
  writes->push_back({D88_DISK_SIZE, std::vector<uint8_t>(disk_size, disk_size + 4)});
  return true;
}
