// The floppy controller and floppy images.
//
// Ports: 0x200 status/command, 0x202 track, 0x204 sector, 0x206 data,
// 0x208 drive status/control, 0x20C drive select, 0x20D, 0x20E.
// Scheduler slot 4: the completion interrupt. DMA channel 0: sector data.
// State chunks: "FDC", "MEDIAFD0", "MEDIAFD1", "FDTIME0", "FDTIME1",
// version 0; a drive's "FDTIME" chunk holds its image's last-write time
// (devices/media_file.h), which states of older builds lack.
#include "devices/fdc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "devices/media_file.h"
#include "machine/board.h"
#include "machine/dma.h"
#include "machine/image_port.h"
#include "machine/menu_port.h"
#include "machine/pic.h"
#include "machine/program_port.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/gui.h"

const PortMapReadEntry FDC_PORT_READS[] = {
    {0x200, fdc_read_status},
    {0x202, fdc_read_track},
    {0x204, fdc_read_sector},
    {0x206, fdc_read_data},
    {0x208, fdc_read_drive_status},
    {0x20C, io_read_ff},
    {0x20D, fdc_read_drive_mode},
    {0x20E, fdc_read_latch},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry FDC_PORT_WRITES[] = {
    {0x200, fdc_write_command},
    {0x202, fdc_write_track},
    {0x204, fdc_write_sector},
    {0x206, fdc_write_data},
    {0x208, fdc_write_drive_control},
    {0x20C, fdc_write_drive_select},
    {0x20E, fdc_write_latch},
    {PORT_MAP_END, nullptr},
};

FdcState fdc_state;
FdcDrive fdc_drives[FDC_DRIVE_COUNT];

namespace {

constexpr char FDC_CHUNK[] = "FDC";
constexpr const char* MEDIA_CHUNKS[FDC_DRIVE_COUNT] = {"MEDIAFD0", "MEDIAFD1"};
constexpr const char* TIME_CHUNKS[FDC_DRIVE_COUNT] = {"FDTIME0", "FDTIME1"};
constexpr uint8_t FDC_CHUNK_VERSION = 0;

constexpr uint32_t FDC_IRQ = 6;
constexpr uint32_t FDC_DMA_CHANNEL = 0;

// Commands, by the high nibble of the command byte.
constexpr int32_t CMD_RESTORE = 0x0;
constexpr int32_t CMD_SEEK = 0x1;
constexpr int32_t CMD_STEP = 0x2;
constexpr int32_t CMD_STEP_IN = 0x4;
constexpr int32_t CMD_STEP_OUT = 0x6;
constexpr int32_t CMD_READ_SECTOR = 0x8;
constexpr int32_t CMD_WRITE_SECTOR = 0xA;
constexpr int32_t CMD_READ_ADDRESS = 0xC;
constexpr int32_t CMD_FORCE_INTERRUPT = 0xD;
constexpr int32_t CMD_READ_TRACK = 0xE;
constexpr int32_t CMD_WRITE_TRACK = 0xF;
constexpr int32_t LAST_TRACK = 79;

// Port 0x208 write.
constexpr uint32_t CONTROL_IRQ_ENABLE = 0x01;
constexpr uint32_t CONTROL_SIDE = 0x04;
constexpr uint32_t CONTROL_DENSITY = 0x20;
// Port 0x20C write.
constexpr uint32_t SELECT_MOTOR = 0x10;
constexpr uint32_t SELECT_SPEED_SHIFT = 6;
// Drive status.
constexpr uint32_t DRIVE_STATUS_ABSENT = 0x80;
constexpr uint32_t DRIVE_STATUS_BASE = 0x8C;
constexpr uint32_t DRIVE_STATUS_BASE_OLD = 0x85;  // mode flag 0
constexpr uint32_t DRIVE_STATUS_CHANGED = 0x01;
constexpr uint32_t DRIVE_STATUS_READY = 0x02;
constexpr int32_t EMPTY_READS_BEFORE_LAMP = 500;
constexpr int32_t DIALOG_DISK_CHANGED = 6;
constexpr uint32_t DRIVE_MODE_ANSWER = 0x7F;
constexpr uint32_t DRIVE_MODE_ANSWER_OLD = 0xFF;

// Completion delays in seconds.
constexpr double DELAY_RESTORE = 0.001;
constexpr double DELAY_OTHER = 0.005;
constexpr double DELAY_PER_TRACK = 0.006;  // FDspeedCompatible seeks

constexpr int32_t SECTORS_OF_SMALL_FORMAT = 8;

// Raw image sizes that name their type. A file of any other size is read
// as 1.2 MB, and never written: it is most likely no disk image.
struct RawSize {
  int64_t bytes;
  int32_t type;
};
constexpr RawSize RAW_SIZES[] = {
    {655360, 0},
    {1261568, 1},
    {737280, 2},
    {1474560, 3},
};
constexpr int32_t RAW_DEFAULT_TYPE = 1;

bool raw_size_fits(int64_t bytes) {
  return std::any_of(std::begin(RAW_SIZES), std::end(RAW_SIZES), [bytes](const RawSize& r) { return r.bytes == bytes; });
}
constexpr MediaImageSizes RAW_IMAGE_SIZES = {"a floppy disk image", "フロッピーディスクイメージ", raw_size_fits};

// Write track: the MFM stream the guest formats with.
constexpr uint32_t MFM_START = 96;
constexpr uint32_t MFM_GAP_BYTE = 0x4E;
constexpr uint32_t MFM_MAX_GAP = 299;
constexpr uint32_t MFM_ID_CHR = 4;    // C, H, R, N after the ID field's start
constexpr uint32_t MFM_DATA = 47;     // sector data after the ID field's start
constexpr uint32_t MFM_NEXT = 48;     // the following gap, after the data

FdcState& f = fdc_state;

// The command of a nibble: the pairs that differ only in bit 0 (the
// sector commands' multiple-sector bit) are one command.
int32_t command_kind(int32_t nibble) { return nibble == CMD_WRITE_TRACK ? nibble : nibble & ~1; }
int32_t last_kind() { return command_kind((f.last_command >> 4) & 0xF); }
uint8_t buffer[FDC_BUFFER_SIZE];

// Where the running write goes, found when the command starts.
struct WriteTarget {
  int64_t offset;
  uint32_t size;
};
WriteTarget write_target;
// Set when the running command started a transfer: its end completes it.
bool transfer_started;

// The selected drive's index 0-1, or -1 for none or drives 3 and 4.
int selected_index() { return f.selected_drive == 1 || f.selected_drive == 2 ? f.selected_drive - 1 : -1; }

FdcDrive* selected_image() {
  int i = selected_index();
  return i >= 0 && !fdc_drives[i].path.empty() ? &fdc_drives[i] : nullptr;
}

int32_t track_index() { return f.track * 2 + f.side; }

bool density_matches(const FdcDrive& d) {
  bool double_density = d.media_type == 0 || d.media_type == 2;
  return (f.density != 0) == double_density;
}

int64_t file_size(int file) { return host_file_size(file); }

bool read_at(int file, int64_t offset, void* to, size_t size) {
  return offset >= 0 && host_file_read_at(file, static_cast<uint64_t>(offset), to, size);
}
bool write_at(int file, int64_t offset, const void* from, size_t size) {
  return offset >= 0 && host_file_write_at(file, static_cast<uint64_t>(offset), from, size);
}

// ---- Raw images ----

// The file offset of sector R of the current track, or the failing status:
// a sector or cylinder outside the geometry, or a sector past the file.
int32_t raw_sector_offset(const FdcDrive& d, int64_t size, int64_t* offset) {
  if (f.sector < 1 || f.sector > d.sectors_per_track || f.track < 0 || f.track >= d.cylinders) return FDC_STATUS_OUTSIDE;
  *offset = (int64_t{track_index()} * d.sectors_per_track + f.sector - 1) * d.sector_size;
  if (*offset + d.sector_size > size) return FDC_STATUS_NOT_READY;
  return 0;
}

// ---- D88 images ----

// The container as the file holds it now.
D88Reader d88_reader(int file) {
  return D88Reader([file](uint64_t position, void* to, uint32_t size) {
    return read_at(file, static_cast<int64_t>(position), to, size);
  }, static_cast<uint64_t>(std::max<int64_t>(0, file_size(file))));
}

enum class Find { FOUND, NO_SECTOR, NO_TRACK };

// Which IDs a search takes: a sector's data goes only to the ID whose C is
// the track register and whose R the sector register, as the controller
// compares the track it reads from each ID; an ID recorded with another
// cylinder (a protection mark) is passed over and the search goes on
// behind it. READ ADDRESS answers with the first ID of that R.
enum class Match { TRACK_AND_SECTOR, SECTOR };

// The first of the current track's sectors whose ID matches. The track
// holds the sectors the one walk of the container gives: what lies behind
// them (the rest of an older, longer layout, the following track) is not
// read. A track with no sector is missing.
Find d88_find_sector(int file, D88Sector* found, Match match = Match::TRACK_AND_SECTOR) {
  D88Reader reader = d88_reader(file);
  std::vector<D88Sector> sectors;
  if (!reader.read_header() || !reader.track_sectors(static_cast<uint32_t>(track_index()), &sectors))
    return Find::NO_TRACK;
  for (const D88Sector& s : sectors) {
    if (match == Match::TRACK_AND_SECTOR && s.c != f.track) continue;
    if (s.r == f.sector) {
      *found = s;
      return Find::FOUND;
    }
  }
  return Find::NO_SECTOR;
}

// ---- Reading into the buffer ----

// Fills the buffer for the last read command (sector or address); the
// status on failure, 0 with the transfer length on success. A state load
// refills the buffer of a read it resumes the same way.
int32_t fill_read_buffer(FdcDrive& d, int32_t nibble, uint32_t* length) {
  int file = d.file;
  int64_t size = file_size(file);
  if (nibble == CMD_READ_ADDRESS) {
    uint8_t n = d.sector_size == 1024 ? 3 : 2;
    if (d.d88) {
      D88Sector s;
      Find found = d88_find_sector(file, &s, Match::SECTOR);
      if (found == Find::NO_TRACK) return FDC_STATUS_SEEK_ERROR;
      n = found == Find::FOUND ? s.n : 0;
    }
    const uint8_t id[6] = {static_cast<uint8_t>(f.track), static_cast<uint8_t>(f.side), static_cast<uint8_t>(f.sector), n, 0, 0};
    std::memcpy(buffer, id, sizeof id);
    *length = sizeof id;
    return 0;
  }
  if (!d.d88) {
    int64_t offset;
    if (int32_t status = raw_sector_offset(d, size, &offset)) return status;
    if (!read_at(file, offset, buffer, d.sector_size)) return FDC_STATUS_NOT_READY;
    *length = d.sector_size;
    return 0;
  }
  D88Sector s;
  Find found = d88_find_sector(file, &s);
  if (found == Find::NO_TRACK) return FDC_STATUS_SEEK_ERROR;
  if (found == Find::NO_SECTOR || !read_at(file, static_cast<int64_t>(s.data), buffer, s.bytes())) return FDC_STATUS_NOT_READY;
  *length = s.bytes();
  return 0;
}

// ---- Commands ----

void set_lamp(int drive, bool on) {
  f.lamp_on[drive] = on;
  ui_lamp_access(drive == 0 ? STATUS_PART_FD0 : STATUS_PART_FD1, on);
}

void start_transfer(uint32_t length) {
  f.transfer_busy = 1;
  transfer_started = true;
  dma_channel_start(FDC_DMA_CHANNEL, length, buffer);
}

void command_read(int32_t nibble) {
  FdcDrive* d = selected_image();
  if (!d) {
    f.status = FDC_STATUS_NOT_READY;
    return;
  }
  if (!density_matches(*d)) {
    f.status = FDC_STATUS_SEEK_ERROR;
    return;
  }
  uint32_t length = 0;
  if (int32_t status = fill_read_buffer(*d, nibble, &length)) {
    f.status = status;
    return;
  }
  f.status = FDC_STATUS_BUSY;
  f.transfer_length = static_cast<int32_t>(length);
  start_transfer(length);
}

// Write sector and write track: the checks before the data comes; where a
// sector goes is found now, so a write that cannot land fails at once.
void command_write(int32_t nibble) {
  FdcDrive* d = selected_image();
  if (!d) {
    f.status = FDC_STATUS_NOT_READY;
    return;
  }
  // A file only open for reading is protected, whatever the switch says.
  if (f.write_protect[selected_index()] || !d->writable) {
    f.status = FDC_STATUS_WRITE_PROTECTED;
    return;
  }
  if (!density_matches(*d)) {
    f.status = FDC_STATUS_SEEK_ERROR;
    return;
  }
  int file = d->file;
  if (nibble == CMD_WRITE_SECTOR) {
    int64_t size = file_size(file);
    if (!d->d88) {
      int64_t offset;
      if (int32_t status = raw_sector_offset(*d, size, &offset)) {
        f.status = status;
        return;
      }
      write_target = {offset, static_cast<uint32_t>(d->sector_size)};
    } else {
      D88Sector s;
      Find found = d88_find_sector(file, &s);
      if (found != Find::FOUND) {
        f.status = found == Find::NO_TRACK ? FDC_STATUS_SEEK_ERROR : FDC_STATUS_NOT_READY;
        return;
      }
      write_target = {static_cast<int64_t>(s.data), s.bytes()};
    }
  }
  f.status = FDC_STATUS_BUSY;
  start_transfer(FDC_BUFFER_SIZE);
}

struct MfmSector {
  uint8_t c, h, r, n;
  uint32_t data;  // offset in the buffer
  uint32_t size;
};

// The sectors of a formatted track, read from the MFM stream the guest
// sent; nothing past the bytes that moved is looked at.
std::vector<MfmSector> parse_mfm_track(uint32_t total) {
  std::vector<MfmSector> sectors;
  total = std::min(total, FDC_BUFFER_SIZE);
  uint32_t pos = MFM_START;
  for (;;) {
    uint32_t gap = 0;
    while (pos < total && buffer[pos] == MFM_GAP_BYTE && gap <= MFM_MAX_GAP) ++pos, ++gap;
    if (gap > MFM_MAX_GAP || pos >= total || buffer[pos] != 0) break;
    while (pos < total && buffer[pos] == 0) ++pos;
    uint32_t q = pos;
    if (q + MFM_DATA > total) break;
    const uint8_t* id = buffer + q + MFM_ID_CHR;
    uint32_t size = 128u << (id[3] & 3);
    if (q + MFM_DATA + size > total) break;
    sectors.push_back({id[0], id[1], id[2], id[3], q + MFM_DATA, size});
    pos = q + MFM_NEXT + size;
  }
  return sectors;
}

// Whether a raw image can hold the formatted track: exactly its own
// sectors (C the track, H the side, R 1 to the sectors per track in any
// order, N of its sector size), for it stores the data alone, by R.
bool raw_holds(const FdcDrive& d, const std::vector<MfmSector>& sectors) {
  if (sectors.size() != static_cast<size_t>(d.sectors_per_track)) return false;
  std::vector<bool> seen(sectors.size() + 1, false);
  for (const MfmSector& s : sectors) {
    if (s.c != f.track || s.h != f.side || s.size != static_cast<uint32_t>(d.sector_size) || s.n > 3) return false;
    if (s.r < 1 || s.r > sectors.size() || seen[s.r]) return false;
    seen[s.r] = true;
  }
  return true;
}

// A formatted track goes to the image: 0, or the status that says why it
// could not. A track the image lacks and cannot take (past a raw image's
// cylinders or its file, an index the D88 table cannot hold) or a stream
// without ID marks is a record not found; a layout the image cannot hold,
// or a file that refuses the bytes, a write fault. The bytes go in all or
// none: whatever fails leaves the image as it was.
int32_t store_track(FdcDrive& d, uint32_t total) {
  std::vector<MfmSector> sectors = parse_mfm_track(total);
  int file = d.file;
  int32_t index = track_index();
  if (sectors.empty()) return FDC_STATUS_SEEK_ERROR;
  std::vector<HostFileWrite> writes;
  if (!d.d88) {
    int64_t track_bytes = int64_t{d.sectors_per_track} * d.sector_size;
    int64_t at = track_bytes * index;
    if (f.track < 0 || f.track >= d.cylinders || at + track_bytes > file_size(file)) return FDC_STATUS_SEEK_ERROR;
    if (!raw_holds(d, sectors)) return FDC_STATUS_WRITE_FAULT;
    for (const MfmSector& s : sectors)
      writes.push_back({static_cast<uint64_t>(at + int64_t{s.r - 1} * d.sector_size),
                        std::vector<uint8_t>(buffer + s.data, buffer + s.data + s.size)});
    return host_file_write_all(file, writes) ? 0 : FDC_STATUS_WRITE_FAULT;
  }
  if (index < 0 || static_cast<uint32_t>(index) >= D88_TRACK_COUNT) return FDC_STATUS_SEEK_ERROR;
  std::vector<D88NewSector> layout;
  for (const MfmSector& s : sectors)
    layout.push_back({s.c, s.h, s.r, static_cast<uint8_t>(s.n & 3), D88_DENSITY_MFM,
                      std::vector<uint8_t>(buffer + s.data, buffer + s.data + s.size)});
  D88Reader reader = d88_reader(file);
  if (!reader.read_header() || !reader.format_writes(static_cast<uint32_t>(index), layout, &writes) ||
      !host_file_write_all(file, writes))
    return FDC_STATUS_WRITE_FAULT;
  if (reader.read_header()) std::memcpy(d.header, reader.header(), D88_HEADER_SIZE);
  return 0;
}

void arm_completion(int32_t nibble, int32_t track_before) {
  if (!f.interrupt_enable) return;
  double delay = nibble == CMD_RESTORE ? DELAY_RESTORE : DELAY_OTHER;
  if (settings.FDspeedCompatible && nibble == CMD_SEEK) delay = std::abs(track_before - f.track) * DELAY_PER_TRACK;
  sched_arm(SCHED_SLOT_FDC, delay, 0);
}

// ---- Mounting ----

bool has_d88_extension(const std::string& path) {
  if (path.size() < 4 || path[path.size() - 4] != '.') return false;
  std::string ext = path.substr(path.size() - 3);
  for (char& c : ext) c = c == 'D' ? 'd' : c;
  return ext == "d88" || ext == "d77" || ext == "88d" || ext == "77d";
}

// The drive lets go of its image (and its lock on it).
void close_image(FdcDrive& d) {
  host_file_close(d.file);
  d.file = HOST_FILE_NONE;
  d.writable = false;
  d.path.clear();
}

void show_media(int drive) {
  int position = drive == 0 ? STATUS_PART_FD0 : STATUS_PART_FD1;
  ui_set_media_name(position, fdc_drives[drive].path);
  ui_lamp_media(position, !fdc_drives[drive].path.empty());
  menu_sync_write_protect(drive);
}

// Why a file is no D88 image, in Japanese beside the container's words.
struct D88FaultText {
  D88Fault fault;
  const char* japanese;
};
constexpr D88FaultText D88_FAULT_TEXTS[] = {
    {D88Fault::SHORT_HEADER, "ファイルがD88のヘッダより短い"},
    {D88Fault::DISK_SIZE_IN_HEADER, "ディスクサイズがヘッダより小さい"},
    {D88Fault::DISK_SIZE_PAST_FILE, "ディスクサイズがファイルより大きい"},
    {D88Fault::TRACK_IN_HEADER, "トラックがヘッダの中から始まる"},
    {D88Fault::TRACK_PAST_FILE, "トラックがファイルの終わりより後にある"},
};

void refuse_d88(const std::string& path, D88Fault fault) {
  std::string japanese;
  for (const D88FaultText& t : D88_FAULT_TEXTS)
    if (t.fault == fault) japanese = t.japanese;
  media_file_refuse(path, std::string("Not a D88 image (") + d88_fault_text(fault) + ")",
                    "D88イメージではありません（" + japanese + "）");
}

}  // namespace

// ---- Lifecycle ----

void fdc_init() {
  sched_register(SCHED_SLOT_FDC, fdc_irq_event);
  dma_set_channel_callbacks(FDC_DMA_CHANNEL, fdc_dma_progress, fdc_dma_done);
  dma_set_channel_buffer(FDC_DMA_CHANNEL, buffer, FDC_BUFFER_SIZE);
  for (FdcDrive& d : fdc_drives) close_image(d);
  fdc_reset();
}

// The images and their write protection stay.
void fdc_reset() {
  FdcState s{};
  std::memcpy(s.write_protect, f.write_protect, sizeof s.write_protect);
  s.mode_flag = 1;
  f = s;
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) ui_lamp_access(drive == 0 ? STATUS_PART_FD0 : STATUS_PART_FD1, false);
}

// ---- Media ----

bool fdc_image_is_d88(const std::string& path) { return has_d88_extension(path); }

bool fdc_mount_image(const std::string& path, int drive, bool write_protected) {
  if (drive < 0 || drive >= FDC_DRIVE_COUNT) return true;
  FdcDrive& d = fdc_drives[drive];
  close_image(d);
  f.write_protect[drive] = 0;
  bool writable = false, refused = false;
  bool d88 = has_d88_extension(path);
  // Only a D88 image's header says whether the disk is protected: such an
  // image is opened shared, as protected mounts are, and held alone below
  // once its header lets the drive write.
  int file = media_file_open(path, &writable, &refused, write_protected || d88, d88 ? nullptr : &RAW_IMAGE_SIZES);
  if (file == HOST_FILE_NONE) {
    std::error_code error;
    if (!refused && std::filesystem::exists(path, error))
      media_file_refuse(path, "Not a disk image file", "ディスクイメージのファイルではありません");
    show_media(drive);
    return true;
  }
  if (!writable) write_protected = true;
  FdcDrive mounted{};
  mounted.d88 = d88;
  if (mounted.d88) {
    D88Reader reader = d88_reader(file);
    reader.read_header();
    if (D88Fault fault = reader.fault(); fault != D88Fault::NONE) {
      host_file_close(file);
      refuse_d88(path, fault);
      show_media(drive);
      return true;
    }
    std::memcpy(mounted.header, reader.header(), D88_HEADER_SIZE);
    if (reader.write_protected()) write_protected = true;
    // The first track's first sector tells 8-sector formats from the others.
    std::vector<D88Sector> first;
    for (uint32_t t = 0; t < D88_TRACK_COUNT && first.empty(); ++t) reader.track_sectors(t, &first);
    uint32_t count = first.empty() ? 0 : first[0].count;
    bool eight = count == SECTORS_OF_SMALL_FORMAT;
    switch (reader.media()) {
      case D88_MEDIA_2HD: mounted.media_type = eight ? 1 : 3; break;
      case D88_MEDIA_2DD: mounted.media_type = eight ? 0 : 2; break;
      default: mounted.media_type = 0; break;
    }
    if (!write_protected && !media_file_lock(file, path, true)) {
      host_file_close(file);
      show_media(drive);
      return true;
    }
  } else {
    int64_t size = file_size(file);
    mounted.media_type = RAW_DEFAULT_TYPE;
    for (const RawSize& r : RAW_SIZES)
      if (size == r.bytes) mounted.media_type = r.type;
  }
  FloppyGeometry g{mounted.media_type, 0, 0, 0, 0, 0, 0, 0};
  ui_fd_image_geometry(&g);
  mounted.sector_size = g.bytes_per_sector;
  mounted.sectors_per_track = g.sectors_per_track;
  mounted.cylinders = g.cylinders;
  mounted.path = path;
  mounted.file = file;
  mounted.writable = writable;
  d = mounted;
  f.write_protect[drive] = write_protected;
  show_media(drive);
  return false;
}

void fdc_open_image_dialog(int drive) {
  if (drive < 0 || drive >= FDC_DRIVE_COUNT) return;
  GuiFileDialog dialog;
  if (app_ui_english) {
    dialog.title = "Open diskimage";
    dialog.name = "(Input filename for a new image)";
  } else {
    dialog.title = "フロッピーディスクイメージを開く";
    dialog.name = "(新規ディスク作成時はファイル名を入力)";
  }
  dialog.filters = {{"All supported files", "*.bin;*.dup;*.hdm;*.xdf;*.vfd;*.d88;*.88d;*.d77;*.77d;*.disk"},
                    {"All files (*.*)", "*.*"}};
  dialog.default_extension = "hdm";
  std::string path;
  bool read_only = false;
  if (!gui_file_dialog(gui_main_window(), dialog, &path, &read_only)) return;
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !ui_fd_image_create(gui_main_window(), path, has_d88_extension(path))) return;
  if (fdc_mount_image(path, drive, read_only)) return;
  f.disk_changed[drive] = DIALOG_DISK_CHANGED;
}

void fdc_eject(int drive) {
  if (drive < 0 || drive >= FDC_DRIVE_COUNT) return;
  close_image(fdc_drives[drive]);
  show_media(drive);
}

// A drive that is to write its image first holds it alone: while another
// mount shares the file, its protection stays. One that no longer writes
// lets write-protected mounts share it.
void fdc_toggle_write_protect(int drive) {
  if (drive < 0 || drive >= FDC_DRIVE_COUNT || fdc_drives[drive].path.empty()) return;
  const FdcDrive& d = fdc_drives[drive];
  bool protect = !f.write_protect[drive];
  if (!d.writable || media_file_lock(d.file, d.path, !protect)) f.write_protect[drive] = protect;
  menu_sync_write_protect(drive);
}

bool fdc_is_write_protected(int drive) {
  return drive >= 0 && drive < FDC_DRIVE_COUNT && f.write_protect[drive];
}

// ---- Ports ----

uint32_t fdc_read_status(uint32_t, uint32_t) {
  return selected_image() ? f.status : f.status | FDC_STATUS_NOT_READY;
}

void fdc_write_command(uint32_t, uint32_t value, uint32_t) {
  int32_t nibble = (value >> 4) & 0xF;
  int i = selected_index();
  if (i >= 0) f.disk_changed[i] = 0;
  if (nibble != CMD_FORCE_INTERRUPT) f.last_command = static_cast<int32_t>(value & 0xF0);
  int32_t track_before = f.track;
  transfer_started = false;
  switch (nibble) {
    case CMD_RESTORE:
      f.track = 0;
      f.status = FDC_STATUS_TRACK0;
      break;
    case CMD_SEEK:
      f.track = f.data;
      f.status = f.track == 0 ? FDC_STATUS_TRACK0 : 0;
      break;
    case CMD_STEP:
    case CMD_STEP + 1: f.status = FDC_STATUS_BUSY; break;
    case CMD_STEP_IN:
    case CMD_STEP_IN + 1:
      if (f.track < LAST_TRACK)
        ++f.track;
      else
        f.status = FDC_STATUS_SEEK_ERROR;
      break;
    case CMD_STEP_OUT:
    case CMD_STEP_OUT + 1:
      if (f.track <= 0) {
        f.status = FDC_STATUS_SEEK_ERROR;
      } else {
        --f.track;
        f.status = f.track == 0 ? FDC_STATUS_TRACK0 : 0;
      }
      break;
    case CMD_READ_SECTOR:
    case CMD_READ_SECTOR + 1:
    case CMD_READ_ADDRESS: command_read(command_kind(nibble)); break;
    case CMD_WRITE_SECTOR:
    case CMD_WRITE_SECTOR + 1:
    case CMD_WRITE_TRACK: command_write(command_kind(nibble)); break;
    case CMD_FORCE_INTERRUPT:
      f.status = 0;
      sched_cancel(SCHED_SLOT_FDC);
      return;
    case CMD_READ_TRACK: f.status = 0; return;
  }
  if (!transfer_started) arm_completion(nibble, track_before);
}

uint32_t fdc_read_track(uint32_t, uint32_t) { return f.track; }
void fdc_write_track(uint32_t, uint32_t value, uint32_t) { f.track = static_cast<int32_t>(value & 0xFF); }
uint32_t fdc_read_sector(uint32_t, uint32_t) { return f.sector; }
void fdc_write_sector(uint32_t, uint32_t value, uint32_t) { f.sector = static_cast<int32_t>(value & 0xFF); }
uint32_t fdc_read_data(uint32_t, uint32_t) { return f.data; }
void fdc_write_data(uint32_t, uint32_t value, uint32_t) { f.data = static_cast<int32_t>(value & 0xFF); }

uint32_t fdc_read_drive_status(uint32_t, uint32_t) {
  int i = selected_index();
  if (i < 0) return DRIVE_STATUS_ABSENT;
  uint32_t base = f.mode_flag ? DRIVE_STATUS_BASE : DRIVE_STATUS_BASE_OLD;
  if (fdc_drives[i].path.empty()) {
    if (f.empty_read_counter++ == EMPTY_READS_BEFORE_LAMP) set_lamp(i, true);
    return base;
  }
  f.empty_read_counter = 0;
  if (f.disk_changed[i] > 1) {
    --f.disk_changed[i];
    return base | DRIVE_STATUS_CHANGED;
  }
  if (f.disk_changed[i] == 1) return base | DRIVE_STATUS_CHANGED | DRIVE_STATUS_READY;
  return base | DRIVE_STATUS_READY;
}

void fdc_write_drive_control(uint32_t, uint32_t value, uint32_t) {
  f.interrupt_enable = (value & CONTROL_IRQ_ENABLE) != 0;
  f.side = (value & CONTROL_SIDE) ? 1 : 0;
  f.density = (value & CONTROL_DENSITY) ? 1 : 0;
}

void fdc_write_drive_select(uint32_t, uint32_t value, uint32_t) {
  int32_t drive = 0;
  for (int bit = 3; bit >= 0; --bit)
    if (value & (1u << bit)) drive = bit + 1;
  if (drive != f.selected_drive) f.empty_read_counter = 0;
  f.selected_drive = drive;
  f.speed = static_cast<int32_t>((value >> SELECT_SPEED_SHIFT) & 3);
  if (drive == 0) {
    set_lamp(0, false);
    set_lamp(1, false);
    return;
  }
  f.motor = (value & SELECT_MOTOR) != 0;
  int i = selected_index();
  if (i < 0 || f.motor == f.lamp_on[i]) return;
  if (!f.motor) {
    set_lamp(0, false);
    set_lamp(1, false);
  } else {
    set_lamp(i, true);
  }
}

uint32_t fdc_read_drive_mode(uint32_t, uint32_t) { return f.mode_flag ? DRIVE_MODE_ANSWER : DRIVE_MODE_ANSWER_OLD; }
uint32_t fdc_read_latch(uint32_t, uint32_t) { return f.latch_20e; }
void fdc_write_latch(uint32_t, uint32_t value, uint32_t) { f.latch_20e = static_cast<int32_t>(value & 1); }

// ---- Events ----

void fdc_irq_event(int32_t) { pic_raise_irq(FDC_IRQ); }

void fdc_dma_progress() {}

// The end of a transfer: a written sector or a formatted track goes to the
// image, and the command completes.
void fdc_dma_done(uint32_t total) {
  int32_t nibble = last_kind();
  FdcDrive* d = selected_image();
  int32_t failed = 0;
  if (d && f.transfer_busy) {
    // A sector the host could not store ends as the drive's write fault.
    if (nibble == CMD_WRITE_SECTOR && !write_at(d->file, write_target.offset, buffer, write_target.size))
      failed = FDC_STATUS_WRITE_FAULT;
    if (nibble == CMD_WRITE_TRACK) failed = store_track(*d, total);
  }
  f.status &= ~FDC_STATUS_BUSY;
  f.status |= failed;
  f.transfer_busy = 0;
  if (f.interrupt_enable) pic_raise_irq(FDC_IRQ);
}

// ---- State ----

int fdc_save_state() {
  StateWriter w;
  w.u8(f.lamp_on[0]);
  w.u8(f.lamp_on[1]);
  w.zeros(2);
  w.i32(f.disk_changed[0]);
  w.i32(f.disk_changed[1]);
  w.u8(f.write_protect[0]);
  w.u8(f.write_protect[1]);
  w.u8(f.mode_flag);
  w.zeros(1);
  w.i32(f.selected_drive);
  w.i32(f.empty_read_counter);
  w.i32(f.track);
  w.i32(f.sector);
  w.i32(f.data);
  w.i32(f.side);
  w.i32(f.latch_20e);
  w.i32(f.speed);
  w.i32(f.density);
  w.u8(f.motor);
  w.u8(f.interrupt_enable);
  w.zeros(2);
  w.i32(f.status);
  w.i32(f.last_command);
  w.u8(f.transfer_busy);
  w.zeros(3);
  w.i32(f.transfer_length);
  w.zeros(12);
  int result = w.write_chunk(FDC_CHUNK, FDC_CHUNK_VERSION);
  for (int drive = 0; drive < FDC_DRIVE_COUNT && result == STATE_OK; ++drive)
    result = state_write_path_chunk(MEDIA_CHUNKS[drive], {}, fdc_drives[drive].path);
  for (int drive = 0; drive < FDC_DRIVE_COUNT && result == STATE_OK; ++drive)
    result = media_file_save_time(TIME_CHUNKS[drive], fdc_drives[drive].path);
  return result;
}

int fdc_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(FDC_CHUNK, FDC_STATE_SIZE, FDC_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  std::string paths[FDC_DRIVE_COUNT];
  uint64_t times[FDC_DRIVE_COUNT];
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) {
    result = state_read_path_chunk(MEDIA_CHUNKS[drive], 0, nullptr, &paths[drive]);
    if (result == STATE_OK) result = media_file_load_time(TIME_CHUNKS[drive], &times[drive]);
    if (result != STATE_OK) return result;
  }
  if (state_checking()) return STATE_OK;
  StateReader r(record);
  FdcState s{};
  s.lamp_on[0] = r.u8() & 1;
  s.lamp_on[1] = r.u8() & 1;
  r.skip(2);
  s.disk_changed[0] = std::clamp(r.i32(), 0, DIALOG_DISK_CHANGED);
  s.disk_changed[1] = std::clamp(r.i32(), 0, DIALOG_DISK_CHANGED);
  s.write_protect[0] = r.u8() & 1;
  s.write_protect[1] = r.u8() & 1;
  s.mode_flag = r.u8() & 1;
  r.skip(1);
  s.selected_drive = std::clamp(r.i32(), 0, 4);
  s.empty_read_counter = r.i32();
  s.track = r.i32() & 0xFF;
  s.sector = r.i32() & 0xFF;
  s.data = r.i32() & 0xFF;
  s.side = r.i32() & 1;
  s.latch_20e = r.i32() & 1;
  s.speed = r.i32() & 3;
  s.density = r.i32() & 1;
  s.motor = r.u8() & 1;
  s.interrupt_enable = r.u8() & 1;
  r.skip(2);
  s.status = r.i32() & 0xFF;
  s.last_command = r.i32() & 0xF0;
  s.transfer_busy = r.u8() & 1;
  r.skip(3);
  s.transfer_length = std::clamp<int32_t>(r.i32(), 0, FDC_BUFFER_SIZE);
  f = s;
  // Both drives let go first: the images may have changed places. A path
  // that names no regular file leaves the drive empty, and says so.
  for (FdcDrive& d : fdc_drives) close_image(d);
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) {
    std::error_code error;
    const std::string& path = paths[drive];
    bool usable = !path.empty() && std::filesystem::is_regular_file(path, error);
    if (!usable || fdc_mount_image(path, drive, s.write_protect[drive])) {
      if (!usable && !path.empty()) media_file_missing(path, media_drive_name(drive));
      close_image(fdc_drives[drive]);
      f.write_protect[drive] = 0;
      show_media(drive);
      continue;
    }
    media_file_tell_changed(path, times[drive]);
  }
  // A read that was running goes on from the image: its data is read again.
  int32_t nibble = last_kind();
  FdcDrive* d = selected_image();
  if (f.transfer_busy && d && (nibble == CMD_READ_SECTOR || nibble == CMD_READ_ADDRESS)) {
    uint32_t length = 0;
    if (fill_read_buffer(*d, nibble, &length) != 0) f.transfer_busy = 0;
  }
  if (f.transfer_busy && d && nibble == CMD_WRITE_SECTOR) {
    write_target = {-1, 0};
    int file = d->file;
    if (d->writable) {
      int64_t size = file_size(file);
      int64_t offset = 0;
      D88Sector sector;
      if (!d->d88 && raw_sector_offset(*d, size, &offset) == 0)
        write_target = {offset, static_cast<uint32_t>(d->sector_size)};
      else if (d->d88 && d88_find_sector(file, &sector) == Find::FOUND)
        write_target = {static_cast<int64_t>(sector.data), sector.bytes()};
      else
        f.transfer_busy = 0;
    }
  }
  return STATE_OK;
}
