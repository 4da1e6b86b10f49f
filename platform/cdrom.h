// CD drives of the host: disc images (and host CD devices) behind drive
// letters, as host.ini's [CD-ROM drives] section maps them. One disc model
// serves the SCSI target and the raw volume alike: tracks with their start
// sectors, the lead-out, cooked (2048-byte) and raw (2352-byte) sector reads
// and audio as 16-bit stereo samples at 44.1 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/msf.h"

constexpr int CD_COOKED_SIZE = 2048;
constexpr int CD_RAW_SIZE = 2352;
// Stereo sample pairs in one sector of audio.
constexpr int CD_AUDIO_FRAMES = 588;
constexpr int CD_DRIVE_LETTERS = 26;
constexpr int CD_MAX_TRACKS = 99;
// The last block address a disc may have: 99:59:74.
constexpr int32_t CD_MAX_LEADOUT = msf_to_lba(99, 59, 74);

struct CdTrack {
  int number;     // 1-99
  bool audio;
  int32_t start;  // block address (0 = 00:02:00)
};

class CdDisc {
 public:
  virtual ~CdDisc() = default;
  const std::vector<CdTrack>& tracks() const { return tracks_; }
  // The block address after the last sector.
  int32_t leadout() const { return leadout_; }
  // The track holding the block, or nullptr outside the disc.
  const CdTrack* track_at(int32_t lba) const;
  // The user data of a data sector; false on an audio sector, outside the
  // disc, or when the image cannot be read.
  bool read_cooked(int32_t lba, uint8_t* out);
  // The whole 2352-byte sector: sync and header are made up for images that
  // hold only the user data.
  bool read_raw(int32_t lba, uint8_t* out);
  // One sector of audio as 588 stereo pairs of 16-bit samples.
  bool read_audio(int32_t lba, int16_t* out);
  // Each read counted, for tests that watch a cache.
  uint32_t reads() const { return reads_; }

 protected:
  virtual bool read_sector_cooked(int32_t lba, uint8_t* out) = 0;
  virtual bool read_sector_raw(int32_t lba, uint8_t* out) = 0;
  // The file that holds a sector of the disc.
  virtual std::string file_at(int32_t) const { return path_; }
  std::string path_;  // the image as opened
  std::vector<CdTrack> tracks_;
  int32_t leadout_ = 0;

 private:
  bool count_read();
  // Keeps what a failed read asked for, for cd_read_failure.
  bool note_read(int32_t lba, bool ok) const;
  std::mutex lock_;
  uint32_t reads_ = 0;
};

// Opens an image (.iso read directly; .cue and .toc sheets; else a host CD
// device). On failure nullptr and a one-line reason in *error. A sheet names
// only files in its own folder or below it.
std::shared_ptr<CdDisc> cd_disc_open(const std::string& path, std::string* error);

// The file that should have held sector lba, when the calling thread's last
// sector read was of lba and failed; empty otherwise.
std::string cd_read_failure(int32_t lba);

// Test seam: the n-th sector read from now on (1 = the next) fails; 0 never.
void cd_fail_read(int n);
// Test seam: runs inside every counted sector read, on the reading thread,
// while the read uses its disc; nullptr (the default) does nothing.
extern void (*cd_read_hook)();

// The drive letters.
//
// The table follows host.ini: a file whose modification time changed is read
// again at the next probe, and a drive whose path changed loses its disc and
// gets the new one. An ejected drive stays empty until its line changes or
// cd_drive_recheck asks again.

// True when host.ini maps the drive letter (0 = A:).
bool cd_drive_mapped(int index);
// The mapped letters in letter order.
std::vector<int> cd_drive_list();
// The drive's disc after a look at host.ini, or nullptr when empty. Any
// thread may read the disc it holds.
std::shared_ptr<CdDisc> cd_drive_disc(int index);
// Opens the drive's image again (the user's re-check).
void cd_drive_recheck(int index);
void cd_drive_eject(int index);
// Headless: puts an image in the drive, held until host.ini changes.
void cd_drive_insert(int index, const std::string& path);
// A change found by a probe: one per drive and direction.
struct CdDriveChange {
  int index;
  bool arrived;
};
// The changes since the previous call, after a look at host.ini. A failure
// to open an image is a notice through the hook below.
std::vector<CdDriveChange> cd_drive_changes();
// Where notices about images go (debug log and status bar); set by the
// program, nullptr drops them.
extern void (*cd_notice_hook)(const std::string& text);
// A drive's media change as the main window hears it: WM_DEVICECHANGE with
// the event in wparam and a volume record in lparam.
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
constexpr uint16_t DBTF_MEDIA = 0x0001;
struct DevBroadcastVolume {
  uint32_t size;
  uint32_t devicetype;
  uint32_t reserved;
  uint32_t unitmask;  // bit n: drive letter n
  uint16_t flags;
};
// The record of a media change in drive index; it lives as long as the
// program, so a posted message may carry it.
const DevBroadcastVolume* cd_drive_volume_notice(int index);
// Forgets every drive (tests).
void cd_drive_forget_all();
