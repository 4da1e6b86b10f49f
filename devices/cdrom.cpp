// The CD drive over a host drive: the layer common to its back-ends (the
// sector cache, the boot-sector substitution, the TOC and position replies,
// the media poll, the menu's actions), which asks the back-end chosen at
// init (cdrom_backend.h) for what the host drive does.
#include "devices/cdrom.h"
#include "platform/msf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "devices/cdc.h"
#include "devices/cdrom_backend.h"
#include "machine/board.h"
#include "machine/menu_port.h"
#include "machine/program_port.h"
#include "machine/settings.h"
#include "machine/status_port.h"
#include "platform/cdrom.h"
#include "platform/file_handle.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"

CdromCommon cdrom_common;

namespace {

constexpr uint32_t SUBQ_REPLY_SIZE = 20;
constexpr int SECTOR = 2048;
constexpr uint32_t SLOTS_PER_MB = 512;
constexpr uint8_t TOC_DATA_BIT = 0x04;
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint8_t IPL_MARK = 'I';
constexpr uint8_t DIRECTORY_RECORD = 0x22;
constexpr int DIRECTORY_FIRST = 18, DIRECTORY_LAST = 37;
constexpr int GATHERED_SECTORS = 7;
constexpr int SEARCH_END = 16375;
constexpr int32_t NOTICE_MS = 5000;

// The drive without a back-end.
CdBackend no_backend;
CdBackend* backend = &no_backend;

// The sector cache

struct Cache {
  std::vector<uint8_t> data;
  std::vector<uint32_t> keys;
  uint32_t slots = 0;
  uint32_t index = 0;
};
Cache cache;

void cache_setup() {
  cache.slots = static_cast<uint32_t>(std::max<int32_t>(settings.CacheSize, 0)) * SLOTS_PER_MB;
  cache.data.assign(static_cast<size_t>(cache.slots) * SECTOR, 0);
  cache.keys.assign(cache.slots, 0);
  cache.index = 0;
}
void cache_clear() {
  std::fill(cache.keys.begin(), cache.keys.end(), 0);
  cache.index = 0;
}
bool cache_lookup(uint32_t key) {
  if (!cache.slots) return false;
  for (uint32_t i = 0; i <= cache.index && i < cache.slots; ++i) {
    if (cache.keys[i] == key) {
      std::memcpy(cdc_sector_buffer + cdc_header_skip(), &cache.data[static_cast<size_t>(i) * SECTOR], SECTOR);
      return true;
    }
  }
  return false;
}
void cache_insert(uint32_t key) {
  if (!cache.slots) return;
  std::memcpy(&cache.data[static_cast<size_t>(cache.index) * SECTOR], cdc_sector_buffer + cdc_header_skip(), SECTOR);
  cache.keys[cache.index] = key;
  if (++cache.index >= cache.slots) cache.index = 0;
}

// The CD lamp and the menu's CD item say whether a disc is in.
void show_media() {
  ui_lamp_media(STATUS_PART_CD, cd_drive.disc_present != 0);
  menu_set_cd_notify_text();
}

// The host tells the main window; its procedure calls back the arrival or
// removal below.
void post_device_change(const CdDriveChange& change) {
  gui_post_message(app_main_window, WM_DEVICECHANGE, change.arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LParam>(cd_drive_volume_notice(change.index)));
}

// The controller has no error to answer with and hands the guest its
// buffer as it stands: a sector that cannot be read leaves zeros there,
// never an earlier sector's bytes. The first of a run of such sectors on a
// disc is told in the log, with the file that should have held it (with no
// disc the status says why).
void failed_read(int32_t lba, const uint8_t* bcd) {
  std::memset(cdc_sector_buffer, 0, CDC_SECTOR_BUFFER_SIZE);
  if (!cd_drive.usable || !cd_drive.disc_present) return;
  if (lba == cdrom_common.failed_next || lba + 1 == cdrom_common.failed_next) return;
  char msf[16];
  std::snprintf(msf, sizeof msf, "%02X:%02X:%02X", bcd[0], bcd[1], bcd[2]);
  std::string file = cd_read_failure(lba);
  app_debug_log("CD-ROM: cannot read sector " + std::to_string(lba) + " (" + msf + ")" +
                (file.empty() ? std::string() : " of " + file) + "\n");
}

}  // namespace

CdBackend& cdrom_backend() { return *backend; }

void cdrom_init() {
  cdrom_common = CdromCommon{};
  int32_t kind = settings.EnableCDROMemulation;
  backend = kind == CD_BACKEND_SCSI     ? &cdrom_scsi_backend()
            : kind == CD_BACKEND_VOLUME ? &cdrom_volume_backend()
                                        : &no_backend;
  cd_drive.audio_state = CD_AUDIO_IDLE;
  cd_drive.usable = 0;
  // A machine built again without a drive holds no disc: its state says so.
  cd_drive.disc_present = 0;
  cdrom_audio_restart();
  cache_setup();
  // An image that cannot be read leaves its drive empty; the user learns why.
  cd_notice_hook = [](const std::string& text) {
    app_debug_log(text + "\n");
    ui_status_failure(text, NOTICE_MS);
  };
  cd_drive.usable = backend->init();
  if (cd_drive.usable) {
    cd_drive.disc_present = backend->probe(false);
    cd_drive_changes();  // the discs found now are no change
  }
  show_media();
}

void cdrom_settle_delay() { backend->settle_delay(); }

void cdrom_reset() {
  cdrom_stop();
  cdrom_common.pause_pos[0] = NO_PAUSE_POSITION;
  cache_clear();
  backend->reset();
}

void cdrom_shutdown() {
  backend->shutdown();
  backend = &no_backend;
  cd_drive.usable = 0;
}

void cdrom_poll_media() {
  if (!cd_drive.usable || !backend->polls_media()) return;
  backend->poll_changes();
  for (const CdDriveChange& change : cd_drive_changes()) post_device_change(change);
  // No probe disturbs a read in progress. What the drive says of the disc
  // waits for the read's end: a disc taken out stays out meanwhile, and a
  // disc put in then is a change (the guest told, the cache emptied).
  if (cd_drive.data_read_active) return;
  bool was_playing = cd_drive.audio_state == CD_AUDIO_PLAYING;
  bool present = backend->probe(was_playing);
  if (present != static_cast<bool>(cd_drive.disc_present)) {
    if (present) {
      cd_drive.disc_changed = 1;
      cache_clear();
    }
    cd_drive.disc_present = present;
    backend->media_changed(present);
    show_media();
    // The host's own autorun sees the change too: Shift held for a while.
    if (settings.IgnoreAutorun) {
      app_autorun_countdown = (present ? settings.IgnoreAutorunAfter : settings.IgnoreAutorunBefore) * 1000;
      input_host_shift_key(true);
    }
  }
  backend->poll_play_end(was_playing);
}

int cdrom_read_sector(const uint8_t* bcd) {
  uint32_t key = static_cast<uint32_t>(bcd[0]) << 16 | bcd[1] << 8 | bcd[2];
  if (cache_lookup(key)) return 0;
  int32_t lba = msf_to_lba(from_bcd(bcd[0]), from_bcd(bcd[1]), from_bcd(bcd[2]));
  bool ok = backend->read(lba);
  if (!ok) failed_read(lba, bcd);
  cdrom_common.failed_next = ok ? INT32_MIN : lba + 1;
  // A disc whose first data sector is no boot sector gets cdipl.bin, with
  // the place of IO.SYS taken from the root directory.
  uint32_t skip = cdc_header_skip();
  if (key == 0x000200 && settings.SubstituteIPLwhenFailed && cdc_sector_buffer[skip] != IPL_MARK) {
    // The search reads other sectors through the buffer: a search that finds
    // nothing gives back the disc's own sector.
    std::vector<uint8_t> own(cdc_sector_buffer, cdc_sector_buffer + CDC_SECTOR_BUFFER_SIZE);
    bool substituted = false;
    std::vector<uint8_t> area(16384, 0);
    int directory = -1;
    for (int block = DIRECTORY_FIRST; block <= DIRECTORY_LAST && directory < 0; ++block)
      if (backend->read(block) && cdc_sector_buffer[skip] == DIRECTORY_RECORD) directory = block;
    if (directory >= 0) {
      for (int i = 0; i < GATHERED_SECTORS; ++i)
        if (backend->read(directory + i)) std::memcpy(&area[static_cast<size_t>(i) * SECTOR], cdc_sector_buffer + skip, SECTOR);
      for (int at = 0; at <= SEARCH_END; ++at) {
        if (std::memcmp(&area[static_cast<size_t>(at)], "IO.S", 4) == 0 &&
            std::memcmp(&area[static_cast<size_t>(at) + 3], "SYS;", 4) == 0 && at >= 33) {
          const uint8_t* record = &area[static_cast<size_t>(at) - 33];
          FileHandle file(app_folder + "cdipl.bin");
          if (file.file_open_existing_read() && file.file_read(cdc_sector_buffer + skip, SECTOR)) {
            cdc_sector_buffer[skip + 0x20] = record[2];
            cdc_sector_buffer[skip + 0x21] = record[3];
            substituted = true;
          }
          break;
        }
      }
    }
    if (!substituted) std::copy(own.begin(), own.end(), cdc_sector_buffer);
  }
  if (ok) cache_insert(key);
  return ok ? 0 : 1;
}

void cdrom_play_msf(int sm, int ss, int sf, int em, int es, int ef) {
  uint8_t start[3] = {static_cast<uint8_t>(sm), static_cast<uint8_t>(ss), static_cast<uint8_t>(sf)};
  uint8_t end[3] = {static_cast<uint8_t>(em), static_cast<uint8_t>(es), static_cast<uint8_t>(ef)};
  cdrom_audio_restart();
  backend->play(start, end);
}

void cdrom_pause() {
  backend->stop(false);
  cd_drive.audio_state = CD_AUDIO_IDLE;
}

void cdrom_stop() {
  uint8_t pos[3];
  if (cdrom_play_position(pos))
    std::copy(pos, pos + 3, cdrom_common.pause_pos);
  else
    cdrom_common.pause_pos[0] = NO_PAUSE_POSITION;
  backend->stop(true);
  cd_drive.audio_state = CD_AUDIO_PAUSED;
}

void cdrom_resume() {
  backend->resume();
  cd_drive.audio_state = CD_AUDIO_PLAYING;
}

bool cdrom_is_playing() { return backend->is_playing(); }

uint32_t cdrom_read_toc(uint8_t* out) {
  backend->refresh_toc();
  static constexpr uint8_t HEAD[] = {0x00, 0x00, 0x00, 0x00, 0x16, 0x00, 0xA0, 0x00};
  const uint8_t* toc = cdrom_common.toc;
  int first = std::clamp<int>(toc[2], 1, 99);
  int last = std::clamp<int>(toc[3], first, 99);
  int count = last - first + 1;
  uint8_t* p = out;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) *p++ = b;
  };
  std::memcpy(p, HEAD, sizeof HEAD);
  p += sizeof HEAD;
  put({0x17, to_bcd(first), 0, 0, 0x16, 0x00, 0xA1, 0x00});
  put({0x17, to_bcd(last), 0, 0, 0x16, 0x00, 0xA2, 0x00});
  const uint8_t* lead = toc + 4 + 8 * count;
  put({0x17, to_bcd(lead[5]), to_bcd(lead[6]), to_bcd(lead[7])});
  for (int i = 0; i < count; ++i) {
    const uint8_t* d = toc + 4 + 8 * i;
    put({0x16, static_cast<uint8_t>((d[1] & TOC_DATA_BIT) ? 0x41 : 0x10), to_bcd(first + i), 0x00});
    put({0x17, to_bcd(d[5]), to_bcd(d[6]), to_bcd(d[7])});
  }
  return static_cast<uint32_t>(p - out);
}

void cdrom_subq(uint8_t* out) {
  std::memset(out, 0, SUBQ_REPLY_SIZE);
  out[4] = 0x18;
  out[8] = 0x19;
  out[12] = 0x19;
  out[16] = 0x20;
  int track;
  uint8_t rel[3], abs[3];
  if (!backend->track_position(&track, rel, abs)) {
    out[6] = 0xAA;
    cd_drive.audio_state = CD_AUDIO_IDLE;
    return;
  }
  out[5] = 1;
  out[6] = to_bcd(track);
  out[9] = to_bcd(rel[0]);
  out[10] = to_bcd(rel[1]);
  out[11] = to_bcd(rel[2]);
  out[14] = to_bcd(abs[0]);
  out[15] = to_bcd(abs[1]);
  out[17] = to_bcd(abs[2]);
}

void cdrom_seek(int m, int s, int f) { backend->seek(msf_to_lba(m, s, f)); }

bool cdrom_play_position(uint8_t* bcd) {
  uint8_t msf[3];
  if (!backend->play_position(msf)) return false;
  for (int i = 0; i < 3; ++i) bcd[i] = to_bcd(msf[i]);
  return true;
}

void cdrom_wait_and_seek() { backend->wait_and_seek(); }

void cdrom_mark_read_finished() { cdrom_common.last_read_ms = host_time_ms(); }

void cdrom_reopen_volume() {
  if (cd_drive.usable) backend->reopen();
}

void cdrom_menu_recheck() {
  if (cd_drive.audio_state == CD_AUDIO_PLAYING) return;
  cd_drive.disc_changed = 1;
  cache_clear();
  backend->recheck();
  if (!settings.AlwaysCheck) cd_drive.disc_present = backend->probe(false);
  show_media();
}

void cdrom_menu_eject() {
  if (cd_drive.audio_state == CD_AUDIO_PLAYING) cdrom_pause();
  backend->eject();
  cd_drive.disc_present = 0;
  cd_drive.audio_state = CD_AUDIO_IDLE;
  show_media();
}

bool cdrom_media_present() { return cd_drive.disc_present; }

void cdrom_on_device_arrival(uint32_t mask) { backend->device_change(mask, true); }

void cdrom_on_device_removal(uint32_t mask) { backend->device_change(mask, false); }

bool cdrom_create_ipl_file() {
  if (cd_drive.audio_state == CD_AUDIO_PLAYING) {
    app_error_box("CD-DA再生中は作成できません");
    return false;
  }
  constexpr int32_t FIRST_DATA_SECTOR = 0;  // 00:02:00
  // The read goes through the controller's sector buffer, which may hold a
  // sector the guest has not copied out yet: it gets its bytes back.
  std::vector<uint8_t> guests(cdc_sector_buffer, cdc_sector_buffer + CDC_SECTOR_BUFFER_SIZE);
  bool read = backend->read_opening(FIRST_DATA_SECTOR);
  const uint8_t* first = cdc_sector_buffer + cdc_header_skip();
  std::vector<uint8_t> sector(first, first + SECTOR);
  std::copy(guests.begin(), guests.end(), cdc_sector_buffer);
  if (!read || sector[0] != IPL_MARK) {
    app_error_box("CDのIPLが違います");
    return false;
  }
  FileHandle file(app_folder + "cdipl.bin");
  if (!file.file_open_write() || !file.file_stream_write(sector.data(), SECTOR)) {
    app_error_box("IPLファイルの作成に失敗しました");
    return false;
  }
  return true;
}
