// Real floppy drives: their synthetic track tables, device transfers and
// the copy of a real floppy into a new image.
#include "plugins/whw/disk/fdd_real.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/profile.h"
#include "plugins/whw/disk/disk_image_file.h"
#include "plugins/whw/disk/fdd_image.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/upd765.h"

namespace {

// Both kinds have fewer tracks (154 and 160), so the kind's own count is what ends the filled part
// of a table. In fdd_real_copy this bound also sets the number of progress calls.
constexpr uint32_t TABLE_TRACKS = 163;
constexpr uint8_t AH_NOT_READY = 0x60;
constexpr uint8_t AH_TRANSFER = 0xE0;
constexpr uint8_t HEAD_BIT = 0x04;
constexpr const char* SECTION = "Floppy drives";
constexpr const char* NEW_LABEL = "New FD Image";

// The n of a kind must agree with its sector size, which is 128 << n: 128 << 3 = 1,024 and 128 <<
// 2 = 512. The first three fields multiply to the size of the medium: 154 × 8 × 1,024 = 1,261,568
// bytes here and 160 × 18 × 512 = 1,474,560 bytes below.
constexpr RealFloppyKind KIND_123M = {154, 8, 1024, 3, 0x90};
constexpr RealFloppyKind KIND_144M = {160, 18, 512, 2, 0x30};

uint8_t last_status[FDD_DRIVES];

// Tracks alternate between the two sides, so track 5 is cylinder 2, head 1; slots count from 0 but
// sector numbers from 1. The position stays 0 here and is the caller's to fill.
SectorEntry sector_of(uint32_t track, uint32_t slot, const RealFloppyKind& kind) {
  SectorEntry e{};
  e.c = static_cast<uint8_t>(track / 2);
  e.h = static_cast<uint8_t>(track & 1);
  e.r = static_cast<uint8_t>(slot + 1);
  e.n = kind.n;
  e.density = FDD_DENSITY_MFM;
  e.st0 = static_cast<uint8_t>((track & 1) ? HEAD_BIT : 0);
  e.media_class = kind.media_class;
  return e;
}

}  // namespace

// The index is tested first because it selects the entry of the settings array.
bool fdd_real_mode(const FloppyDrive& d) {
  return d.index < DISK_FDD_SETTINGS && !disk.settings[d.index].image_mode;
}

bool fdd_is_real(const FloppyDrive& d) { return d.medium == FDD_REAL_MEDIUM; }

// The index must already be below DISK_FDD_SETTINGS, as fdd_real_mode tests. The device is not
// touched here, so a missing floppy shows at the first transfer.
bool fdd_real_load(FloppyDrive& d) {
  const DriveSetting& s = disk.settings[d.index];
  fdd_real_open(d, s.drive_kind, s.real_write_protect);
  d.path = s.drive_letter;
  return true;
}

uint8_t fdd_real_transfer(FloppyDrive& d, uint64_t position, uint8_t* buffer, uint32_t count, bool write) {
  std::string base = disk.machine_config ? disk.machine_config->base_directory : "";
  // The letter is looked up again for each transfer, so a changed mapping takes effect at the next
  // one. A drive not in real mode gets an empty name, which the transfer answers with
  // AH_NOT_READY.
  std::string device = fdd_real_mode(d) ? fdd_real_device(base, disk.settings[d.index].drive_letter) : "";
  uint8_t status = write ? fdd_real_write(device, position, buffer, count) : fdd_real_read(device, position, buffer, count);
  if (d.index < FDD_DRIVES) last_status[d.index] = status;
  return status;
}

uint8_t fdd_real_status(const FloppyDrive& d) { return d.index < FDD_DRIVES ? last_status[d.index] : 0; }

void fdd_real_clear_status(FloppyDrive& d) {
  if (d.index < FDD_DRIVES) last_status[d.index] = 0;
}

uint8_t fdd_real_failure_st0(uint8_t status) { return status == AH_NOT_READY ? ST0_NOT_READY : 0; }
// Any status but AH_NOT_READY gives the missing mark, 0 included, so a caller has to test for a
// failure first, as read_write does.
uint8_t fdd_real_failure_st1(uint8_t status) { return status == AH_NOT_READY ? 0 : ST1_MISSING_AM; }

RealFloppyKind fdd_real_kind(uint8_t drive_kind) { return drive_kind == 0 ? KIND_123M : KIND_144M; }

std::string fdd_real_device(const std::string& base_directory, const std::string& letter) {
  if (letter.empty()) return std::string();
  ProfileFile ini(base_directory + "host.ini");
  // Just the first character is the key, so "A:" finds the entry "A". A relative device name is
  // appended to the base directory as it stands, which therefore has to end with its separator.
  std::string device = ini.get_string(SECTION, letter.substr(0, 1), "");
  if (device.empty() || device[0] == '/') return device;
  return base_directory + device;
}

void fdd_real_open(FloppyDrive& d, uint8_t drive_kind, uint8_t write_protect) {
  fdd_close(d);
  RealFloppyKind kind = fdd_real_kind(drive_kind);
  d.medium = FDD_REAL_MEDIUM;
  // With no image kind, upd765_format answers a FORMAT of a real drive as not writable.
  d.image_kind = FDD_IMAGE_NONE;
  d.write_protect = write_protect;
  uint32_t position = 0;
  for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
    for (uint32_t slot = 0; slot < FDD_SLOTS; ++slot) {
      SectorEntry& e = d.sectors[track][slot];
      if (track < TABLE_TRACKS && track < kind.tracks && slot < kind.sectors) {
        e = sector_of(track, slot, kind);
        // Sectors follow each other without gaps, track after track: on the 1.23 MB kind track 3,
        // slot 2 starts at 3 × 8,192 + 2 × 1,024 = 26,624.
        e.position = position;
        position += kind.sector_size;
      } else {
        fdd_empty_slot(e, static_cast<uint8_t>(track & 1));
      }
    }
  }
}

uint8_t fdd_real_read(const std::string& device, uint64_t position, uint8_t* buffer, uint32_t count) {
  int fd = device.empty() ? -1 : open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AH_NOT_READY;
  ssize_t done = pread(fd, buffer, count, static_cast<off_t>(position));
  close(fd);
  // A short read, as at the end of the medium, counts as a failure too.
  return done == static_cast<ssize_t>(count) ? 0 : AH_TRANSFER;
}

uint8_t fdd_real_write(const std::string& device, uint64_t position, const uint8_t* buffer, uint32_t count) {
  // Only an existing device or file is written; nothing is created.
  int fd = device.empty() ? -1 : open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return AH_NOT_READY;
  // A file standing for a floppy never grows past the medium it holds.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && position + count > static_cast<uint64_t>(st.st_size)) {
    close(fd);
    return AH_TRANSFER;
  }
  ssize_t done = pwrite(fd, buffer, count, static_cast<off_t>(position));
  // Success is reported only once the host has flushed the data, so a failed flush fails the
  // transfer even when all bytes were accepted.
  bool synced = fsync(fd) == 0;
  close(fd);
  return done == static_cast<ssize_t>(count) && synced ? 0 : AH_TRANSFER;
}

bool fdd_real_copy(const std::string& device, uint8_t drive_kind, const std::string& image_path,
                   const std::function<void(uint32_t track)>& progress) {
  RealFloppyKind kind = fdd_real_kind(drive_kind);
  uint32_t track_bytes = kind.sectors * kind.sector_size;
  auto image = std::make_unique<FloppyDrive>();
  FloppyDrive& d = *image;
  std::memset(d.label, 0, sizeof d.label);
  std::strcpy(d.label, NEW_LABEL);
  d.write_protect = 0;
  d.wfd_revision = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> buffer(track_bytes);
  for (uint32_t track = 0; track < FDD_TRACKS; ++track) {
    for (uint32_t slot = 0; slot < FDD_SLOTS; ++slot) fdd_empty_slot(d.sectors[track][slot], track & 1);
    if (track < TABLE_TRACKS && track < kind.tracks) {
      for (uint32_t slot = 0; slot < kind.sectors; ++slot) {
        SectorEntry e = sector_of(track, slot, kind);
        e.c &= 0x7F;
        d.sectors[track][slot] = e;
      }
      // Whole tracks are read at the same gapless positions that fdd_real_open assigns. They
      // collect in memory, so a bad track ends the copy before the image path is touched.
      if (fdd_real_read(device, static_cast<uint64_t>(track) * track_bytes, buffer.data(), track_bytes) != 0) {
        return false;
      }
      data.insert(data.end(), buffer.begin(), buffer.end());
    }
    if (track < TABLE_TRACKS && progress) progress(track);
  }
  std::vector<uint8_t> header(WFD_R0_HEADER_SIZE);
  // The sector data follow the header directly in the file, so a header of any other length would
  // shift them.
  if (fdd_write_header(d, header.data(), WFD_R0_HEADER_SIZE) != WFD_R0_HEADER_SIZE) return false;
  return host_file_write_replacing(image_path, [&](int fd) {
    return host_file_write(fd, header.data(), header.size()) == static_cast<int64_t>(header.size()) &&
           host_file_write(fd, data.data(), data.size()) == static_cast<int64_t>(data.size());
  });
}
