// Floppy image files: the loaders of every kind, the WFD header writer,
// the rebuild after a FORMAT and new images.
#include "plugins/whw/disk/fdd_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bytes.h"
#include "platform/d88.h"
#include "platform/file.h"
#include "plugins/whw/disk/disk_image_file.h"
#include "plugins/whw/disk/fdd_real.h"

namespace {

// Both WFD revisions.
constexpr char WFD_SIGNATURE_R0[] = "KvrFDDIMAGE.R0";
constexpr char WFD_SIGNATURE_R1[] = "KvrFDDIMAGE.R1";
constexpr uint32_t SIGNATURE_COMPARED = 15;  // with its NUL
constexpr uint32_t PROBE_SIZE = 288;
constexpr uint32_t WFD_LABEL = 16;
constexpr uint32_t WFD_LABEL_SIZE = 256;
constexpr uint32_t WFD_DATA_START = 272;  // revision 0: the header size
constexpr uint32_t WFD_PROTECT = 276;
constexpr uint32_t WFD_KIND = 277;
constexpr uint8_t WFD_KIND_VALUE = 2;
constexpr uint32_t RECORD_SIZE = 16;
// Revision 0: 163 tracks of 26 records.
constexpr uint32_t R0_RECORDS = 288;
constexpr uint32_t R0_TRACKS = 163;
constexpr uint32_t R0_SLOTS = 26;
// Revision 1: a block offset per track, then the blocks.
constexpr uint32_t R1_BLOCK_TABLE = 288;
constexpr uint32_t R1_TRACK_HEADER = 16;
constexpr uint32_t R1_COPIES = 10;
constexpr uint32_t R1_CLASS = 11;
constexpr uint32_t SPECIAL_COPIES = 9;
constexpr uint32_t SPECIAL_LENGTH = 10;
// Raw dumps and FDI.
constexpr uint32_t FDI_HEADER = 4096;
constexpr const char* RAW_LABEL = "NORMAL FDIMAGE";
constexpr const char* NEW_LABEL = "New FD Image";
constexpr uint32_t COPY_CHUNK = 65536;

struct RawRow {
  uint32_t size;
  uint8_t n;
  uint32_t tracks;
  uint32_t sectors;
  bool fm_track0;  // track 0 holds FM sectors of N = 0
};
constexpr RawRow RAW_ROWS[] = {
    {655360, 2, 160, 8, false},   {737280, 2, 160, 9, false},   {1021696, 1, 154, 26, true},
    {1025024, 1, 154, 26, false}, {1228800, 2, 160, 15, false}, {1261568, 3, 154, 8, false},
    {1419264, 3, 154, 9, false},  {1474560, 2, 160, 18, false},
};


// Bytes 0-9 of a sector record and of a slot.
void record_to_slot(const uint8_t* r, SectorEntry& e) {
  e.c = r[0], e.h = r[1], e.r = r[2], e.n = r[3];
  e.density = r[4], e.deleted = r[5], e.status = r[6];
  e.st0 = r[7], e.st1 = r[8], e.st2 = r[9];
}
void slot_to_record(const SectorEntry& e, uint8_t* r) {
  const uint8_t bytes[] = {e.c, e.h, e.r, e.n, e.density, e.deleted, e.status, e.st0, e.st1, e.st2};
  std::memcpy(r, bytes, sizeof bytes);
}

bool occupied(const SectorEntry& e) { return e.c != FDD_EMPTY; }
bool occupied(const SpecialEntry& e) { return e.command != FDD_EMPTY; }
uint64_t stored_length(const SectorEntry& e) { return uint64_t{fdd_data_length(e.n)} * (e.copies + 1u); }
uint64_t stored_length(const SpecialEntry& e) { return uint64_t{e.length} * (e.copies + 1u); }

// The slots whose data a WFD image of the drive's revision stores: the 26
// records of a revision 0 track, the leading occupied slots of revision 1.
uint32_t stored_slots(const FloppyDrive& d, uint32_t track) {
  if (d.wfd_revision == 0) return track < R0_TRACKS ? R0_SLOTS : 0;
  return fdd_sector_count(d, track);
}

void empty_tables(FloppyDrive& d) {
  for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
    for (SectorEntry& e : d.sectors[track]) fdd_empty_slot(e, static_cast<uint8_t>(track & 1));
    for (SpecialEntry& e : d.specials[track]) {
      std::memset(&e, 0, sizeof e);
      e.command = e.c = FDD_EMPTY;
    }
  }
}

std::vector<uint8_t> build_header(const FloppyDrive& d) {
  std::vector<uint8_t> h(d.wfd_revision == 0 ? WFD_R0_HEADER_SIZE : WFD_R1_HEADER_SIZE, 0);
  std::memcpy(h.data(), d.wfd_revision == 0 ? WFD_SIGNATURE_R0 : WFD_SIGNATURE_R1, SIGNATURE_COMPARED);
  std::memcpy(h.data() + WFD_LABEL, d.label, strnlen(d.label, WFD_LABEL_SIZE - 1));
  h[WFD_PROTECT] = d.write_protect;
  h[WFD_KIND] = WFD_KIND_VALUE;
  if (d.wfd_revision == 0) {
    le_put32(&h[WFD_DATA_START], WFD_R0_HEADER_SIZE);
    for (uint32_t track = 0; track < R0_TRACKS; ++track)
      for (uint32_t slot = 0; slot < R0_SLOTS; ++slot) {
        uint8_t* r = &h[R0_RECORDS + (track * R0_SLOTS + slot) * RECORD_SIZE];
        slot_to_record(d.sectors[track][slot], r);
        r[10] = d.sectors[track][slot].media_class;
      }
    return h;
  }
  for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
    uint32_t sectors = fdd_sector_count(d, track);
    std::vector<const SpecialEntry*> specials;
    for (const SpecialEntry& s : d.specials[track])
      if (occupied(s)) specials.push_back(&s);
    if (sectors == 0 && specials.empty()) continue;
    le_put32(&h[R1_BLOCK_TABLE + track * 4], static_cast<uint32_t>(h.size()));
    size_t at = h.size();
    h.resize(at + R1_TRACK_HEADER + (sectors + specials.size()) * RECORD_SIZE, 0);
    le_put16(&h[at], sectors);
    le_put16(&h[at + 2], static_cast<uint32_t>(specials.size()));
    at += R1_TRACK_HEADER;
    for (uint32_t slot = 0; slot < sectors; at += RECORD_SIZE, ++slot) {
      const SectorEntry& e = d.sectors[track][slot];
      slot_to_record(e, &h[at]);
      h[at + R1_COPIES] = e.copies;
      h[at + R1_CLASS] = e.media_class;
    }
    for (const SpecialEntry* s : specials) {
      const uint8_t bytes[] = {s->command, s->c, s->h, s->r, s->n, s->status, s->st0, s->st1, s->st2, s->copies};
      std::memcpy(&h[at], bytes, sizeof bytes);
      le_put32(&h[at + SPECIAL_LENGTH], s->length);
      at += RECORD_SIZE;
    }
  }
  le_put32(&h[WFD_DATA_START], static_cast<uint32_t>(h.size()));
  return h;
}

// Fills a drive's tables from one image file; the reason when it is
// malformed.
class Loader {
 public:
  Loader(FloppyDrive& d, int fd) : d_(d), fd_(fd), size_(static_cast<uint64_t>(std::max<int64_t>(0, host_file_size(fd)))) {}

  bool load() {
    uint8_t probe[PROBE_SIZE];
    if (!read(0, probe, PROBE_SIZE)) return refuse("the header is cut short");
    if (std::memcmp(probe, WFD_SIGNATURE_R0, SIGNATURE_COMPARED) == 0) return wfd_r0();
    if (std::memcmp(probe, WFD_SIGNATURE_R1, SIGNATURE_COMPARED) == 0) return wfd_r1();
    for (const RawRow& row : RAW_ROWS) {
      if (size_ == row.size) return raw(row, 0);
      if (size_ == row.size + FDI_HEADER) return raw(row, FDI_HEADER);
    }
    return d88();
  }
  const std::string& reason() const { return reason_; }

 private:
  bool read(uint64_t position, void* buffer, uint32_t length) { return host_file_read_at(fd_, position, buffer, length); }
  bool refuse(const char* reason) {
    reason_ = reason;
    return false;
  }
  // Data of length bytes at position lies within the file.
  bool fits(uint64_t position, uint64_t length) const {
    return position <= size_ && length <= size_ - position && position + length <= UINT32_MAX;
  }
  void take_label(const uint8_t* header, uint32_t size) {
    std::memset(d_.label, 0, sizeof d_.label);
    std::memcpy(d_.label, header, std::min<uint32_t>(size, sizeof d_.label - 1));
  }

  bool wfd_r0() {
    std::vector<uint8_t> h(WFD_R0_HEADER_SIZE);
    if (!read(0, h.data(), WFD_R0_HEADER_SIZE)) return refuse("the header is cut short");
    take_label(&h[WFD_LABEL], WFD_LABEL_SIZE);
    d_.write_protect = h[WFD_PROTECT] ? 1 : 0;
    d_.image_kind = FDD_IMAGE_WFD;
    d_.wfd_revision = 0;
    uint64_t position = WFD_R0_HEADER_SIZE;
    for (uint32_t track = 0; track < R0_TRACKS; ++track)
      for (uint32_t slot = 0; slot < R0_SLOTS; ++slot) {
        const uint8_t* r = &h[R0_RECORDS + (track * R0_SLOTS + slot) * RECORD_SIZE];
        SectorEntry& e = d_.sectors[track][slot];
        record_to_slot(r, e);
        e.media_class = r[10];
        if (!occupied(e)) continue;
        if (!fits(position, fdd_data_length(e.n))) return refuse("sector data reach past the end of the file");
        e.position = static_cast<uint32_t>(position);
        position += fdd_data_length(e.n);
      }
    return true;
  }

  bool wfd_r1() {
    uint8_t h[WFD_R1_HEADER_SIZE];
    if (!read(0, h, WFD_R1_HEADER_SIZE)) return refuse("the header is cut short");
    take_label(&h[WFD_LABEL], WFD_LABEL_SIZE);
    d_.write_protect = h[WFD_PROTECT] ? 1 : 0;
    d_.image_kind = FDD_IMAGE_WFD;
    d_.wfd_revision = 1;
    uint64_t position = le_get32(&h[WFD_DATA_START]);
    std::vector<uint8_t> records;
    for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
      uint32_t block = le_get32(&h[R1_BLOCK_TABLE + track * 4]);
      if (block == 0) continue;
      uint8_t head[R1_TRACK_HEADER];
      if (!read(block, head, R1_TRACK_HEADER)) return refuse("a track block is cut short");
      uint32_t sectors = le_get16(head), specials = le_get16(head + 2);
      if (sectors > FDD_SLOTS || specials > FDD_SLOTS) return refuse("a track holds more than 256 records");
      records.resize((sectors + specials) * RECORD_SIZE);
      if (!records.empty() && !read(block + R1_TRACK_HEADER, records.data(), static_cast<uint32_t>(records.size())))
        return refuse("a track block is cut short");
      uint8_t largest_n = 0;
      for (uint32_t slot = 0; slot < sectors; ++slot) {
        const uint8_t* r = &records[slot * RECORD_SIZE];
        SectorEntry& e = d_.sectors[track][slot];
        record_to_slot(r, e);
        e.copies = r[R1_COPIES];
        e.media_class = r[R1_CLASS];
        if (occupied(e)) largest_n = std::max(largest_n, e.n);
      }
      if (sectors > 0) {
        bool mfm = records[(sectors - 1) * RECORD_SIZE + 4] != FDD_DENSITY_FM;
        for (uint32_t slot = 0; slot < sectors; ++slot)
          if (d_.sectors[track][slot].media_class == 0)
            d_.sectors[track][slot].media_class = fdd_media_class(largest_n, sectors, mfm);
      }
      for (uint32_t slot = 0; slot < sectors; ++slot) {
        SectorEntry& e = d_.sectors[track][slot];
        if (!occupied(e)) continue;
        if (!fits(position, stored_length(e))) return refuse("sector data reach past the end of the file");
        e.position = static_cast<uint32_t>(position);
        position += stored_length(e);
      }
      uint32_t kept = 0;
      for (uint32_t i = 0; i < specials; ++i) {
        const uint8_t* r = &records[(sectors + i) * RECORD_SIZE];
        if (r[0] == FDD_EMPTY) continue;
        SpecialEntry& s = d_.specials[track][kept++];
        s.command = r[0], s.c = r[1], s.h = r[2], s.r = r[3], s.n = r[4];
        s.status = r[5], s.st0 = r[6], s.st1 = r[7], s.st2 = r[8];
        s.copies = r[SPECIAL_COPIES];
        s.length = le_get32(r + SPECIAL_LENGTH);
        s.copy_index = 0;
        if (!fits(position, stored_length(s))) return refuse("special result data reach past the end of the file");
        s.position = static_cast<uint32_t>(position);
        position += stored_length(s);
      }
    }
    return true;
  }

  bool raw(const RawRow& row, uint32_t start) {
    take_label(reinterpret_cast<const uint8_t*>(RAW_LABEL), static_cast<uint32_t>(std::strlen(RAW_LABEL)));
    d_.write_protect = 0;
    d_.image_kind = FDD_IMAGE_RAW;
    d_.wfd_revision = 0;
    uint32_t position = start;
    for (uint32_t track = 0; track < row.tracks; ++track)
      for (uint32_t slot = 0; slot < row.sectors; ++slot) {
        bool fm = row.fm_track0 && track == 0;
        SectorEntry& e = d_.sectors[track][slot];
        std::memset(&e, 0, sizeof e);
        e.c = static_cast<uint8_t>(track / 2);
        e.h = static_cast<uint8_t>(track % 2);
        e.r = static_cast<uint8_t>(slot + 1);
        e.n = fm ? 0 : row.n;
        e.density = fm ? FDD_DENSITY_FM : FDD_DENSITY_MFM;
        e.st0 = static_cast<uint8_t>((track & 1) << 2);
        e.media_class = fdd_media_class(row.n, row.sectors, !fm);
        e.position = position;
        position += fdd_data_length(e.n);
      }
    return true;
  }

  bool d88() {
    D88Reader reader([this](uint64_t position, void* buffer, uint32_t length) { return read(position, buffer, length); },
                     size_);
    reader.read_header();
    if (D88Fault fault = reader.fault(); fault != D88Fault::NONE) return refuse(d88_fault_text(fault));
    std::string name = reader.name();
    take_label(reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
    d_.write_protect = reader.write_protected() ? 1 : 0;
    d_.image_kind = FDD_IMAGE_D88;
    d_.wfd_revision = 0;
    std::vector<D88Sector> sectors;
    for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
      if (!reader.track_sectors(track, &sectors)) continue;
      // The drive holds a track's first 256 sectors.
      for (uint32_t slot = 0; slot < sectors.size() && slot < FDD_SLOTS; ++slot) {
        const D88Sector& s = sectors[slot];
        SectorEntry& e = d_.sectors[track][slot];
        std::memset(&e, 0, sizeof e);
        e.c = s.c, e.h = s.h, e.r = s.r, e.n = s.n;
        e.density = s.density == D88_DENSITY_MFM ? FDD_DENSITY_MFM : FDD_DENSITY_FM;
        e.deleted = s.deleted ? 1 : 0;
        e.status = s.status;
        e.st0 = static_cast<uint8_t>((track & 1) << 2);
        // A track a FORMAT laid out keeps the class it was formatted for.
        e.media_class = fdd_is_floppy_class(s.drive_class) ? s.drive_class
                                                           : fdd_media_class(e.n, s.count, e.density == FDD_DENSITY_MFM);
        e.position = static_cast<uint32_t>(s.data);
        // Reads and writes keep to the data the sector stores.
        e.sized = 1;
        e.stored_size = static_cast<uint16_t>(s.bytes());
      }
    }
    return true;
  }

  FloppyDrive& d_;
  int fd_;
  uint64_t size_;
  std::string reason_;
};

// Where the bytes of a rebuilt image come from: the old file, or a fill.
struct Piece {
  uint64_t from;
  uint64_t length;
  int fill;  // < 0: copied from the old file
};

bool write_pieces(int old_fd, int fd, const std::vector<uint8_t>& header, const std::vector<Piece>& pieces) {
  if (host_file_write(fd, header.data(), header.size()) != static_cast<int64_t>(header.size())) return false;
  std::vector<uint8_t> chunk(COPY_CHUNK);
  for (const Piece& p : pieces)
    for (uint64_t done = 0; done < p.length;) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(COPY_CHUNK, p.length - done));
      if (p.fill >= 0)
        std::fill_n(chunk.begin(), n, static_cast<uint8_t>(p.fill));
      else if (!host_file_read_at(old_fd, p.from + done, chunk.data(), n))
        return false;
      if (host_file_write(fd, chunk.data(), n) != static_cast<int64_t>(n)) return false;
      done += n;
    }
  return true;
}

// The end of the stored data: what lies behind it is carried along.
uint64_t data_end(const FloppyDrive& d) {
  uint64_t end = d.wfd_revision == 0 ? WFD_R0_HEADER_SIZE : 0;
  for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
    for (uint32_t slot = 0; slot < stored_slots(d, track); ++slot)
      if (occupied(d.sectors[track][slot]))
        end = std::max(end, d.sectors[track][slot].position + stored_length(d.sectors[track][slot]));
    for (const SpecialEntry& s : d.specials[track])
      if (occupied(s)) end = std::max(end, s.position + stored_length(s));
  }
  return end;
}

}  // namespace

namespace {

// Fills the drive's tables from the image open as fd, which the drive then
// holds; false (the file closed, the tables empty) when it is malformed.
bool load_image(FloppyDrive& d, const std::string& path, int fd, bool writable) {
  empty_tables(d);
  Loader loader(d, fd);
  if (!loader.load()) {
    host_file_close(fd);
    empty_tables(d);
    disk_image_refused(path, loader.reason());
    return false;
  }
  if (!writable) d.write_protect = 1;
  // Opened shared, since only its header tells whether the mount is
  // write-protected; a drive that may write its image holds it alone.
  if (!d.write_protect && !disk_image_lock(fd, path, true)) {
    host_file_close(fd);
    empty_tables(d);
    return false;
  }
  d.medium = fd;
  d.path = path;
  return true;
}

}  // namespace

bool fdd_open_image(FloppyDrive& d, const std::string& path) {
  // A real drive's medium is described by the drive's settings.
  if (fdd_real_mode(d)) return fdd_real_load(d);
  std::string name = path;
  fdd_close(d);
  empty_tables(d);
  d.path.clear();
  bool writable = false;
  int fd = disk_image_open(name, &writable, true);
  if (fd == HOST_FILE_NONE) return false;
  return load_image(d, name, fd, writable);
}

uint32_t fdd_write_header(const FloppyDrive& d, uint8_t* buffer, uint32_t capacity) {
  std::vector<uint8_t> header = build_header(d);
  if (header.size() > capacity) return 0;
  std::memcpy(buffer, header.data(), header.size());
  return static_cast<uint32_t>(header.size());
}

namespace {

// The image written anew through write (from the file open as old_fd into
// the new one), which replaces it, and the tables loaded from it. The drive
// holds the image, and its lock, throughout: nobody else writes it between.
FddFormat rewrite_image(FloppyDrive& d, const std::function<bool(int old_fd, int fd)>& write) {
  if (d.path.empty()) return FddFormat::FAILED;
  int fd = d.medium;
  if (!host_file_rewrite(d.path, &fd, [&](int next) { return write(d.medium, next); })) return FddFormat::FAILED;
  // The old file went with the rewrite; the drive has the new one.
  d.medium = HOST_FILE_NONE;
  std::string path = d.path;
  return load_image(d, path, fd, true) ? FddFormat::DONE : FddFormat::FAILED;
}

// A WFD image: the track under the head gets the new IDs and its data
// become the fill byte, whatever its old layout. The image is written anew
// beside the old one and renamed over it, so a failure leaves both the file
// and the tables as they were.
FddFormat rebuild_wfd(FloppyDrive& d, uint32_t track, const SectorId* ids, uint32_t count, uint8_t n, uint8_t fill,
                      bool mfm, uint8_t media_class) {
  if (count > FDD_SLOTS || (d.wfd_revision == 0 && (track >= R0_TRACKS || count > R0_SLOTS))) return FddFormat::NOT_HELD;

  auto next = std::make_unique<FloppyDrive>(d);
  uint8_t head = static_cast<uint8_t>(track & 1);
  for (SectorEntry& e : next->sectors[track]) fdd_empty_slot(e, head);
  for (SpecialEntry& s : next->specials[track]) s.command = s.c = FDD_EMPTY;
  uint8_t cls = media_class ? media_class : fdd_media_class(n, count, mfm);
  for (uint32_t i = 0; i < count; ++i) {
    SectorEntry& e = next->sectors[track][i];
    std::memset(&e, 0, sizeof e);
    e.c = ids[i].c, e.h = ids[i].h, e.r = ids[i].r, e.n = ids[i].n;
    e.density = mfm ? FDD_DENSITY_MFM : FDD_DENSITY_FM;
    e.st0 = static_cast<uint8_t>(head << 2);
    e.media_class = cls;
  }

  std::vector<Piece> pieces;
  for (uint32_t t = 0; t < FDD_TRACKS; ++t) {
    for (uint32_t slot = 0; slot < stored_slots(*next, t); ++slot) {
      const SectorEntry& e = next->sectors[t][slot];
      if (!occupied(e)) continue;
      if (t != track)
        pieces.push_back({e.position, stored_length(e), -1});
      else
        pieces.push_back({0, fdd_data_length(e.n), fill});
    }
    for (const SpecialEntry& s : next->specials[t])
      if (occupied(s)) pieces.push_back({s.position, stored_length(s), -1});
  }
  uint64_t end = data_end(d);
  int64_t size = host_file_size(d.medium);
  if (size > static_cast<int64_t>(end)) pieces.push_back({end, static_cast<uint64_t>(size) - end, -1});
  std::vector<uint8_t> header = build_header(*next);
  return rewrite_image(d, [&](int old_fd, int fd) { return write_pieces(old_fd, fd, header, pieces); });
}

// A raw or FDI image stores the data alone, in the order of the IDs its
// size implies, and its tracks' class follows from its size: it takes only
// a track of exactly its own IDs (in any order) and density, for a class
// that reads it. Their data become the fill byte, all of them or none.
FddFormat format_raw(FloppyDrive& d, uint32_t track, const SectorId* ids, uint32_t count, uint8_t fill, bool mfm,
                     uint8_t media_class) {
  uint8_t density = mfm ? FDD_DENSITY_MFM : FDD_DENSITY_FM;
  if (count == 0 || count != fdd_sector_count(d, track)) return FddFormat::NOT_HELD;
  if (media_class && !fdd_class_accepts(d.sectors[track][0].media_class, media_class)) return FddFormat::NOT_HELD;
  std::vector<bool> taken(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    const SectorId& id = ids[i];
    uint32_t slot = 0;
    for (; slot < count; ++slot) {
      const SectorEntry& e = d.sectors[track][slot];
      if (!taken[slot] && id.c == e.c && id.h == e.h && id.r == e.r && id.n == e.n && density == e.density) break;
    }
    if (slot == count) return FddFormat::NOT_HELD;
    taken[slot] = true;
  }
  std::vector<HostFileWrite> writes;
  for (uint32_t slot = 0; slot < count; ++slot) {
    const SectorEntry& e = d.sectors[track][slot];
    writes.push_back({e.position, std::vector<uint8_t>(fdd_stored_length(e), fill)});
  }
  return host_file_write_all(d.medium, writes) ? FddFormat::DONE : FddFormat::FAILED;
}

// A D88 image takes any layout, through the container's own FORMAT: over
// the track's old sectors where the new ones fit, else behind the image,
// never over another track. Each sector header keeps the class, which the
// container has no other place for. The tables are then read anew from the
// file.
FddFormat format_d88(FloppyDrive& d, uint32_t track, const SectorId* ids, uint32_t count, uint8_t fill, bool mfm,
                     uint8_t media_class) {
  if (count == 0) return FddFormat::NOT_HELD;
  std::vector<D88NewSector> sectors;
  for (uint32_t i = 0; i < count; ++i)
    sectors.push_back({ids[i].c, ids[i].h, ids[i].r, ids[i].n, mfm ? D88_DENSITY_MFM : D88_DENSITY_FM,
                       std::vector<uint8_t>(fdd_data_length(ids[i].n), fill), media_class});
  int fd = d.medium;
  D88Reader reader([fd](uint64_t position, void* buffer, uint32_t length) { return host_file_read_at(fd, position, buffer, length); },
                   static_cast<uint64_t>(std::max<int64_t>(0, host_file_size(fd))));
  std::vector<HostFileWrite> writes;
  if (!reader.read_header() || !reader.format_writes(track, sectors, &writes)) return FddFormat::NOT_HELD;
  if (!host_file_write_all(fd, writes)) return FddFormat::FAILED;
  d.medium = HOST_FILE_NONE;
  std::string path = d.path;
  return load_image(d, path, fd, true) ? FddFormat::DONE : FddFormat::FAILED;
}

}  // namespace

FddFormat fdd_format_track(FloppyDrive& d, const SectorId* ids, uint32_t count, uint8_t n, uint8_t fill, bool mfm,
                           uint8_t media_class) {
  uint32_t track = fdd_current_track(d);
  if (!fdd_has_medium(d) || fdd_is_real(d) || track >= FDD_TRACKS) return FddFormat::NOT_HELD;
  switch (d.image_kind) {
    case FDD_IMAGE_WFD: return rebuild_wfd(d, track, ids, count, n, fill, mfm, media_class);
    case FDD_IMAGE_RAW: return format_raw(d, track, ids, count, fill, mfm, media_class);
    case FDD_IMAGE_D88: return format_d88(d, track, ids, count, fill, mfm, media_class);
    default: return FddFormat::NOT_HELD;
  }
}

bool fdd_new_image(const std::string& path) {
  auto d = std::make_unique<FloppyDrive>();
  empty_tables(*d);
  std::memset(d->label, 0, sizeof d->label);
  std::strcpy(d->label, NEW_LABEL);
  d->write_protect = 0;
  d->wfd_revision = 0;
  std::vector<uint8_t> header = build_header(*d);
  return host_file_write_replacing(path, [&](int fd) {
    return host_file_write(fd, header.data(), header.size()) == static_cast<int64_t>(header.size());
  });
}
