// A floppy drive of the disk plug-in and the medium in it, held as tables
// in memory: for each of 164 tracks (cylinder × 2 + head) up to 256 sector
// IDs with their recorded status and the position of their data in the
// image file, and up to 256 recorded results of whole BIOS commands. The
// data stays in the file and is read or written at each access. A current
// slot per drive stands for the disk's rotation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "plugins/whw/include/cpu_register_block.h"

struct Upd765;

constexpr uint32_t FDD_TRACKS = 164;
constexpr uint32_t FDD_SLOTS = 256;
constexpr uint32_t FDD_DRIVES = 4;
constexpr uint32_t FDD_DATA_MAX = 8192;  // the longest sector, N ≥ 7
constexpr uint8_t FDD_EMPTY = 0xFF;      // C of an empty sector slot, byte 0 of an empty special
// The medium of a drive standing for a real drive.
constexpr int FDD_REAL_MEDIUM = -2;
constexpr uint8_t FDD_DENSITY_FM = 0;
constexpr uint8_t FDD_DENSITY_MFM = 1;

// Media classes (the DA/UA byte's upper nibble).
constexpr uint8_t DA_CLASS_MASK = 0xF0;
constexpr uint8_t DA_CLASS_640K = 0x10;
constexpr uint8_t DA_CLASS_144M = 0x30;
constexpr uint8_t DA_CLASS_640K_ALT = 0x70;
constexpr uint8_t DA_CLASS_1M = 0x90;
constexpr uint8_t DA_CLASS_1M_ALT = 0xB0;
constexpr uint8_t DA_CLASS_2HD_ONLY = 0xF0;

struct SectorEntry {
  uint8_t c, h, r, n;
  uint8_t density;  // FDD_DENSITY_*
  uint8_t deleted;
  uint8_t status;   // recorded BIOS status of a read
  uint8_t st0, st1, st2;
  uint8_t media_class;
  uint8_t sized;        // 1: the image stores stored_size bytes (D88), 0: the full length
  uint32_t position;    // of the data in the file
  uint8_t copy_index;
  uint8_t copies;       // 0: one copy
  uint16_t stored_size;
};
static_assert(sizeof(SectorEntry) == 20);

struct SpecialEntry {
  uint8_t command;  // BIOS command (low nibble of AH)
  uint8_t c, h, r, n;
  uint8_t status;
  uint8_t st0, st1, st2;
  uint8_t unused[3];
  uint32_t position;
  uint32_t length;
  uint8_t copy_index;
  uint8_t copies;
  uint8_t pad[2];
};
static_assert(sizeof(SpecialEntry) == 24);

// What a FORMAT can do with the image in a drive.
enum FddImageKind : uint32_t {
  FDD_IMAGE_NONE = 0,  // no image file (a real drive): a FORMAT cannot change it
  FDD_IMAGE_WFD = 1,   // rebuilt with any new layout
  FDD_IMAGE_RAW = 2,   // a raw or FDI dump: takes only the layout it implies
  FDD_IMAGE_D88 = 3,   // takes any layout, in the track's place or behind the image
};

// How a FORMAT of a track ended.
enum class FddFormat {
  DONE,
  NOT_HELD,  // the image cannot hold the new layout: nothing written
  FAILED,    // a file error: the image as it was
};

// An ID as the rotation delivers it.
struct SectorId {
  uint8_t c, h, r, n;
};

struct FloppyDrive {
  char label[256];
  std::string path;
  int medium;  // the image file; HOST_FILE_NONE: no medium
  FddImageKind image_kind;
  uint32_t wfd_revision;
  uint32_t data_offset;
  uint8_t write_protect;
  uint8_t cylinder, head, slot;
  SectorEntry sectors[FDD_TRACKS][FDD_SLOTS];
  SpecialEntry specials[FDD_TRACKS][FDD_SLOTS];
  CpuRegisterBlock* regs;
  uint32_t index;
  uint32_t bios_command;
  Upd765* fdc;
};

bool fdd_has_medium(const FloppyDrive& d);
// Empties both tables and drops the medium; binds the registers and the
// controller.
void fdd_init_media(FloppyDrive& d, CpuRegisterBlock* regs, Upd765* fdc);
void fdd_close(FloppyDrive& d);
// Loads an image file into the tables.
bool fdd_open_image(FloppyDrive& d, const std::string& path);
// Formats the current track with the IDs, its data filled with fill, for
// the drive class media_class (0 takes the class of N, count and density).
// A WFD image is written anew with the new layout; a D88 image takes it
// where the old one was when it fits there, else behind the image; a raw
// or FDI image only the IDs it implies (in any order), and only for a
// class that reads its tracks. Both WFD and D88 keep the class with the
// track, so it reads back through that class when the image is read
// again. The track is written whole or not at all: whatever fails leaves
// the image as it was.
FddFormat fdd_format_track(FloppyDrive& d, const SectorId* ids, uint32_t count, uint8_t n, uint8_t fill, bool mfm,
                      uint8_t media_class);

// Tracks past the tables have no sectors: nil slots read as empty.
uint32_t fdd_track(uint8_t cylinder, uint8_t head);
const SectorEntry& fdd_slot_of(const FloppyDrive& d, uint32_t track, uint32_t slot);
SectorEntry* fdd_track_slots(FloppyDrive& d, uint32_t track);  // null past the tables
uint32_t fdd_current_track(const FloppyDrive& d);
void fdd_empty_slot(SectorEntry& e, uint8_t head);

void fdd_rewind(FloppyDrive& d);
void fdd_set_head(FloppyDrive& d, uint8_t head);
uint32_t fdd_sector_count(const FloppyDrive& d, uint32_t track);
// The ID under the head; the slot moves to the following sector by R.
// True when the index hole passed.
bool fdd_following_id(FloppyDrive& d, SectorId* id, uint32_t* slot);
// The ID under the head; the slot moves to the slot after it.
bool fdd_read_id_slot(FloppyDrive& d, SectorId* id);
// The data position of the first slot of the track with that R and N; -1.
int64_t fdd_find_data_offset(const FloppyDrive& d, uint8_t cylinder, uint8_t head, uint8_t r, uint8_t n);
uint32_t fdd_data_length(uint8_t n);
uint8_t fdd_media_class(uint8_t n, uint32_t sectors, bool mfm);
// The DA/UA byte names a 640 KB medium (class 10h or 70h).
bool fdd_is_640k_class(uint8_t da);
// A DA/UA class of the floppy drives (10h, 30h, 70h, 90h, B0h).
bool fdd_is_floppy_class(uint8_t cls);
// A track of media_class reads through the DA/UA byte's class.
bool fdd_class_accepts(uint8_t media_class, uint8_t da);
// The track under head at the drive's cylinder reads through the DA/UA
// byte's class.
bool fdd_class_matches(const FloppyDrive& d, uint8_t head, uint8_t da);
bool fdd_mode_matches(const FloppyDrive& d, uint8_t da);
bool fdd_require_media(FloppyDrive& d);

// The bytes the image stores of one copy of a sector: its length, or less
// for a D88 sector whose data is shorter than 128 << N.
uint32_t fdd_stored_length(const SectorEntry& e);
// The slot of the track with that R and N, the first of them; null.
SectorEntry* fdd_find_sector(FloppyDrive& d, uint8_t cylinder, uint8_t head, uint8_t r, uint8_t n);
// One copy of a sector into buffer (its length, 128 << N): what the image
// stores of it, zeros behind that. Never more than the sector's own bytes.
void fdd_read_sector(FloppyDrive& d, SectorEntry& e, uint8_t* buffer, uint32_t length);
// Sector data through the medium. A read zero-fills the buffer first, so a
// short file gives zeros.
void fdd_read_data(FloppyDrive& d, uint64_t position, uint8_t* buffer, uint32_t length);
bool fdd_write_data(FloppyDrive& d, uint64_t position, const uint8_t* buffer, uint32_t length);
// A stored copy's position; the copy index moves on through copies + 1.
uint64_t fdd_next_copy(uint32_t position, uint32_t length, uint8_t& copy_index, uint8_t copies);

// The floppy BIOS command in regs on this drive (disk_bios_fdd.cpp).
bool fdd_execute(FloppyDrive& d);
