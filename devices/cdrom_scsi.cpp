// The SCSI back-end of the CD drive: a drive on a host SCSI adapter, reached
// through ASPI, that reads sectors, keeps its TOC and plays CD audio itself;
// and the settings page's list of the SCSI CD drives found.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "devices/cdrom_backend.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "platform/aspi.h"
#include "platform/host.h"
#include "platform/msf.h"

namespace {

// Each back-end call becomes a SCSI command block that goes through ASPI to one adapter and
// target, and the reply is decoded here. The init method must run first, since it fills the shared
// record scsi with the address and block format that later requests use. Sectors land in the
// controller's buffer, the TOC in cdrom_common, and sub-channel replies in scsi.subq, from which
// the audio state, disc presence and play positions are taken. The settings list stands apart: a
// scan fills aspi_devices, and the name and address lookups read it.
constexpr uint32_t SCSI_SUBQ_MS = 100;
constexpr uint32_t SCSI_PLAY_CHECK_MS = 500;
constexpr uint32_t SETTLE_AFTER_READ_MS = 500;
constexpr uint32_t SETTLE_AFTER_SEEK_MS = 1000;
// Indexed by the density code: scsi_init picks 1 to 4, and shutdown uses entry 0.
constexpr uint32_t BLOCK_LENGTHS[] = {2048, 2048, 2336, 2340, 2352};
constexpr uint8_t ADAPTER_NONE = 255;

// Two ages are kept apart: subq_ms for the positions and play_check_ms for is_playing. Their times
// count only once subq_valid and play_checked are set.
struct Scsi {
  uint8_t adapter = 0;
  uint8_t target = 0;
  int density = 1;
  uint8_t subq[16] = {};
  uint32_t subq_ms = 0;
  bool subq_valid = false;
  uint32_t play_check_ms = 0;
  bool play_checked = false;
  bool playing = false;
};
Scsi scsi;

// One request; true when the target answered GOOD.
bool scsi_request(std::initializer_list<uint8_t> cdb, uint8_t* buffer, uint32_t length) {
  AspiRequest r;
  r.adapter = scsi.adapter;
  r.target = scsi.target;
  r.buffer = buffer;
  r.buffer_length = length;
  r.cdb_length = static_cast<uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), r.cdb);
  // Both levels must succeed: ASPI has to complete the request, and the target has to report a
  // good status.
  return aspi_send_command(&r) == ASPI_SS_COMP && r.target_status == SCSI_GOOD;
}

// MODE SELECT with a 4-byte header, whose last byte announces one 8-byte block descriptor: the
// density code, then the block length in three bytes, high byte first. 2352 goes out as 00 09 30.
bool scsi_mode_select(int density) {
  uint32_t length = BLOCK_LENGTHS[density];
  uint8_t list[12] = {0, 0, 0, 8, static_cast<uint8_t>(density), 0, 0, 0, 0,
                      static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  return scsi_request({0x15, 0x10, 0, 0, 0x0C, 0}, list, sizeof list);
}

bool scsi_init() {
  if (settings.AdapterID == ADAPTER_NONE) return false;
  switch (settings.SectorSize) {
    case 2048: scsi.density = 1; break;
    case 2336: scsi.density = 2; break;
    case 2340: scsi.density = 3; break;
    default: scsi.density = 4; break;
  }
  scsi.adapter = static_cast<uint8_t>(settings.AdapterID);
  scsi.target = static_cast<uint8_t>(settings.ScsiID);
  uint8_t inquiry[32] = {};
  bool ok = scsi_request({0x12, 0, 0, 0, 0x20, 0}, inquiry, sizeof inquiry);
  // The low five bits of the first INQUIRY byte are the device type: 5 is a CD-ROM drive, 4 a
  // write-once drive.
  uint8_t type = inquiry[0] & 0x1F;
  if (!ok || (type != 5 && type != 4)) {
    app_debug_log("Notice: CD-ROM initialization error.\n");
    return false;
  }
  // scsi_read sizes its transfer by this density, so the block length is set before the first
  // read.
  scsi_mode_select(scsi.density);
  return true;
}

// READ(10) for one block, the address high byte first: block 1000 goes out as 00 00 03 E8. The
// controller's buffer must have room for the selected block length, up to 2352 bytes.
bool scsi_read(int32_t lba) {
  uint32_t l = static_cast<uint32_t>(lba);
  return scsi_request({0x28, 0, static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8),
                       static_cast<uint8_t>(l), 0, 0, 1, 0},
                      cdc_sector_buffer, BLOCK_LENGTHS[scsi.density]);
}

void scsi_read_toc() {
  uint8_t* toc = cdrom_common.toc;
  std::memset(toc, 0, TOC_COPY_SIZE);
  // The allocation length 0x0324 is 804, the size of the copy: a 4-byte head and 100 entries of 8
  // bytes, for 99 tracks and the lead-out. A failed request may leave part of a reply, so the copy
  // is cleared again.
  if (!scsi_request({0x43, 0x02, 0, 0, 0, 0, 0x01, 0x03, 0x24, 0}, toc, TOC_COPY_SIZE))
    std::memset(toc, 0, TOC_COPY_SIZE);
}

// READ SUB-CHANNEL into scsi.subq; the buffer is cleared first, so a failed
// request reads as no disc.
bool scsi_read_subchannel() {
  std::memset(scsi.subq, 0, sizeof scsi.subq);
  bool ok = scsi_request({0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0}, scsi.subq, sizeof scsi.subq);
  if (!ok) std::memset(scsi.subq, 0, sizeof scsi.subq);
  // A failure is stamped too, so a drive that does not answer is not asked again for every
  // position within SCSI_SUBQ_MS.
  scsi.subq_ms = host_time_ms();
  scsi.subq_valid = true;
  return ok;
}

// The sub-channel as of at most SCSI_SUBQ_MS ago.
void scsi_fresh_subchannel() {
  // The unsigned difference stays right when the millisecond clock wraps.
  if (!scsi.subq_valid || host_time_ms() - scsi.subq_ms >= SCSI_SUBQ_MS) scsi_read_subchannel();
}

void scsi_seek(int32_t lba) {
  uint32_t l = static_cast<uint32_t>(lba);
  scsi_request({0x2B, 0, static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8),
                static_cast<uint8_t>(l), 0, 0, 0, 0},
               nullptr, 0);
}

void scsi_pause(bool resume) { scsi_request({0x4B, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(resume), 0}, nullptr, 0); }

void scsi_play(const uint8_t* start, const uint8_t* end) {
  scsi_request({0x47, 0, 0, start[0], start[1], start[2], end[0], end[1], end[2], 0}, nullptr, 0);
  // An answer taken before this play must not be reused, so the next is_playing asks the drive.
  scsi.play_checked = false;
}

// Commands are sent on the caller's thread and nothing is queued, so the waits for a worker keep
// their empty base bodies.
class ScsiBackend : public CdBackend {
 public:
  bool init() override {
    scsi = Scsi{};
    bool usable = scsi_init();
    if (usable) scsi_read_toc();
    return usable;
  }

  void shutdown() override {
    // A drive that init turned down gets no commands.
    if (!cd_drive.usable) return;
    scsi_pause(false);
    scsi_mode_select(0);
  }

  bool read(int32_t lba) override { return scsi_read(lba); }
  void refresh_toc() override { scsi_read_toc(); }

  bool probe(bool track_play) override {
    scsi_read_subchannel();
    if (track_play) {
      uint8_t audio = scsi.subq[1];
      // Any status other than playing or paused, such as a play completed or stopped by an error,
      // counts as idle.
      cd_drive.audio_state = audio == SCSI_AUDIO_PLAYING  ? CD_AUDIO_PLAYING
                             : audio == SCSI_AUDIO_PAUSED ? CD_AUDIO_PAUSED
                                                          : CD_AUDIO_IDLE;
    }
    // Byte 3 is the low byte of the reply's data length; it is 0 after a failed request because
    // the buffer was cleared.
    return scsi.subq[3] != 0;
  }

  // Without AlwaysCheck the drive is asked only at init and on the menu's
  // re-check.
  bool polls_media() override { return settings.AlwaysCheck != 0; }

  void media_changed(bool present) override {
    if (present) scsi_read_toc();
  }

  // A play has ended when it was running before and the audio state no longer says so. Repeat
  // starts it again from play_start; otherwise the state becomes paused and the controller is
  // told.
  void poll_play_end(bool was_playing) override {
    if (!was_playing || cd_drive.audio_state == CD_AUDIO_PLAYING) return;
    if (cd_drive.repeat) {
      scsi_seek(msf_to_lba(cd_drive.play_start[0], cd_drive.play_start[1], cd_drive.play_start[2]));
      scsi_play(cd_drive.play_start, cd_drive.play_end);
      cd_drive.audio_state = CD_AUDIO_PLAYING;
    } else {
      cd_drive.audio_state = CD_AUDIO_PAUSED;
      cdc_post_play_end_status();
    }
  }

  void play(const uint8_t* start, const uint8_t* end) override {
    scsi_play(start, end);
    cd_drive.audio_state = CD_AUDIO_PLAYING;
  }

  // The drive holds its position in either case, so keep_position makes no difference.
  void stop(bool) override { scsi_pause(false); }

  // The drive pauses the play as it accepts it: it keeps the position and
  // the end for a resume.
  void pause_at(const uint8_t* start, const uint8_t* end) override {
    if (msf_to_lba(start[0], start[1], start[2]) >= msf_to_lba(end[0], end[1], end[2])) return;
    scsi_play(start, end);
    scsi_pause(false);
  }
  void resume() override { scsi_pause(true); }

  bool is_playing() override {
    uint32_t now = host_time_ms();
    // Asked at 1000 ms, the drive's answer serves until 1499 ms; a call at 1500 ms asks again.
    if (!scsi.play_checked || now - scsi.play_check_ms >= SCSI_PLAY_CHECK_MS) {
      scsi_read_subchannel();
      scsi.playing = scsi.subq[1] == SCSI_AUDIO_PLAYING;
      scsi.play_check_ms = now;
      scsi.play_checked = true;
    }
    return scsi.playing;
  }

  bool track_position(int* track, uint8_t* relative, uint8_t* absolute) override {
    scsi_fresh_subchannel();
    const uint8_t* q = scsi.subq;
    // A paused play gives no track position, while play_position still answers for it.
    if (q[1] != SCSI_AUDIO_PLAYING || q[3] == 0) return false;
    *track = q[6];
    // Bytes 13 to 15 are the minute, second and frame within the track, bytes 9 to 11 the absolute
    // ones, all binary.
    std::copy(q + 13, q + 16, relative);
    std::copy(q + 9, q + 12, absolute);
    return true;
  }

  bool play_position(uint8_t* msf) override {
    scsi_fresh_subchannel();
    if (scsi.subq[3] == 0) return false;
    std::copy(scsi.subq + 9, scsi.subq + 12, msf);
    return true;
  }

  void seek(int32_t lba) override { scsi_seek(lba); }

  void wait_and_seek() override {
    uint32_t since = host_time_ms() - cdrom_common.last_read_ms;
    // A read that finished 200 ms ago leaves 300 ms to sleep; after 500 ms or more there is no
    // wait.
    if (since < SETTLE_AFTER_READ_MS) host_sleep_ms(SETTLE_AFTER_READ_MS - since);
    scsi_seek(msf_to_lba(cd_drive.play_start[0], cd_drive.play_start[1], cd_drive.play_start[2]));
    uint32_t seek_ms = host_time_ms();
    // The cap keeps the unsigned subtraction from wrapping if more than SETTLE_AFTER_SEEK_MS has
    // passed.
    host_sleep_ms(SETTLE_AFTER_SEEK_MS - std::min(SETTLE_AFTER_SEEK_MS, host_time_ms() - seek_ms));
  }

  // Byte 4 sets the load/eject bit with the start bit clear: the drive stops and ejects.
  void eject() override { scsi_request({0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0}, nullptr, 0); }
};

struct AspiDevice {
  bool present = false;
  uint8_t adapter = 0, target = 0;
  std::string text;
};
std::array<AspiDevice, 8> aspi_devices;

}  // namespace

CdBackend& cdrom_scsi_backend() {
  static ScsiBackend backend;
  return backend;
}

void cdrom_aspi_scan_devices() {
  // The old list goes first, so a scan without a working ASPI leaves it empty.
  aspi_devices = {};
  uint32_t info = aspi_support_info();
  // The second byte holds the ASPI status and the lowest the number of adapters: 0x0102 means
  // status 1 and two adapters.
  if ((info >> 8 & 0xFF) != ASPI_SS_COMP) return;
  size_t found = 0;
  for (uint8_t adapter = 0; adapter < (info & 0xFF) && found < aspi_devices.size(); ++adapter) {
    for (uint8_t target = 0; target < 8 && found < aspi_devices.size(); ++target) {
      uint8_t inquiry[32] = {};
      AspiRequest r;
      r.adapter = adapter;
      r.target = target;
      r.buffer = inquiry;
      r.buffer_length = sizeof inquiry;
      r.cdb_length = 6;
      r.cdb[0] = 0x12;
      r.cdb[4] = sizeof inquiry;
      if (aspi_send_command(&r) != ASPI_SS_COMP) continue;
      uint8_t type = inquiry[0] & 0x1F;
      if (type != 5 && type != 4) continue;
      // Both loop conditions stop at a full list, so found stays in range; entries fill from 0
      // without gaps.
      AspiDevice& d = aspi_devices[found++];
      d.present = true;
      d.adapter = adapter;
      d.target = target;
      // INQUIRY bytes 8 to 31 are the vendor and product names, padded and not terminated, hence
      // the explicit length. Adapter 0, target 3 begins "0-3-0:".
      d.text = std::to_string(adapter) + "-" + std::to_string(target) + "-0:" +
               std::string(reinterpret_cast<const char*>(inquiry + 8), 24);
    }
  }
}

std::string cdrom_aspi_device_name(int index) {
  if (index < 0 || index >= static_cast<int>(aspi_devices.size())) return std::string();
  return aspi_devices[static_cast<size_t>(index)].text;
}

bool cdrom_aspi_device_address(int index, uint8_t* adapter, uint8_t* target, uint8_t* lun) {
  *adapter = 255;
  *target = 0;
  *lun = 0;
  // The outputs already hold 255, 0, 0 here; scsi_init takes adapter 255 as no drive.
  if (index < 0 || index >= static_cast<int>(aspi_devices.size()) || !aspi_devices[static_cast<size_t>(index)].present)
    return false;
  *adapter = aspi_devices[static_cast<size_t>(index)].adapter;
  *target = aspi_devices[static_cast<size_t>(index)].target;
  return true;
}
