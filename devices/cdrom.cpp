#include "devices/cdrom.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/file_handle.h"
#include "devices/cdc.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/aspi.h"
#include "platform/cdrom.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/winmm_cd.h"
#include "sound/mixer.h"
#include "ui/menu.h"
#include "ui/statusbar.h"

bool cdrom_worker_threaded = true;

namespace {

constexpr uint32_t TOC_COPY_SIZE = 804;
constexpr uint32_t SUBQ_REPLY_SIZE = 20;
constexpr int SECTOR = 2048;
constexpr uint32_t SLOTS_PER_MB = 512;
constexpr uint8_t NO_PAUSE_POSITION = 0xFF;
constexpr uint8_t TOC_AUDIO = 0x10;
constexpr uint8_t TOC_DATA = 0x14;
constexpr uint8_t TOC_DATA_BIT = 0x04;
constexpr uint8_t TOC_LEADOUT = 0xAA;
constexpr int READ_TRIES = 5;
constexpr uint32_t READ_RETRY_MS = 100;
constexpr uint32_t WORKER_TURN_MS = 100;
constexpr int QUEUE_SIZE = 8;
constexpr int32_t SOURCE_RATE = 44100;
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint8_t IPL_MARK = 'I';
constexpr uint8_t DIRECTORY_RECORD = 0x22;
constexpr int DIRECTORY_FIRST = 18, DIRECTORY_LAST = 37;
constexpr int GATHERED_SECTORS = 7;
constexpr int SEARCH_END = 16375;
constexpr int32_t NOTICE_MS = 5000;
constexpr uint32_t LOAD_PAUSE_MS = 10;  // the play settles before a loaded pause
constexpr int32_t LENGTH_TO_LEADOUT = 2 * 75 + 1;  // 00:02:01

// Audio queue codes of the worker.
enum QueueCode { Q_PLAY = 2, Q_PAUSE = 3, Q_STOP = 4, Q_RESUME = 5, Q_EJECT = 7 };
struct QueueEntry {
  int code;
  uint8_t start[3];  // binary minute, second, frame
  uint8_t end[3];
};

struct Common {
  int32_t kind = CD_BACKEND_NONE;
  uint8_t pause_pos[3] = {NO_PAUSE_POSITION, 0, 0};  // BCD
  uint8_t toc[TOC_COPY_SIZE] = {};
  uint32_t last_read_ms = 0;
  std::vector<uint8_t> cache_data;
  std::vector<uint32_t> cache_keys;
  uint32_t cache_slots = 0;
  uint32_t cache_index = 0;
};

// The raw-volume back-end and its CD-audio worker.
struct Volume {
  int letter = 0;
  bool open = false;
  std::shared_ptr<CdDisc> disc;
  int32_t sequential = -1;
  uint32_t mci = 0;
  std::mutex lock;  // the queue and the worker's view
  std::deque<QueueEntry> queue;
  bool media = false;
  bool media_check = false;
  int observed = 0;  // 1 playing, 2 stopped
  int32_t play_end = 0;   // block
  int32_t resume = -1;    // block, -1 none
  std::thread worker;
  std::atomic<bool> quit{false};
};

Common common;
Volume volume;

uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
int32_t msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - CD_PREGAP_SECTORS; }
void lba_to_msf(int32_t lba, uint8_t* msf) {
  int32_t a = lba + CD_PREGAP_SECTORS;
  msf[0] = static_cast<uint8_t>(a / 4500);
  msf[1] = static_cast<uint8_t>(a / 75 % 60);
  msf[2] = static_cast<uint8_t>(a % 75);
}

void notice(const std::string& text) {
  app_debug_log(text + "\n");
}

// The sector cache

void cache_setup() {
  common.cache_slots = static_cast<uint32_t>(std::max<int32_t>(settings.CacheSize, 0)) * SLOTS_PER_MB;
  common.cache_data.assign(static_cast<size_t>(common.cache_slots) * SECTOR, 0);
  common.cache_keys.assign(common.cache_slots, 0);
  common.cache_index = 0;
}
void cache_clear() {
  std::fill(common.cache_keys.begin(), common.cache_keys.end(), 0);
  common.cache_index = 0;
}
bool cache_lookup(uint32_t key) {
  if (!common.cache_slots) return false;
  for (uint32_t i = 0; i <= common.cache_index && i < common.cache_slots; ++i) {
    if (common.cache_keys[i] == key) {
      std::memcpy(cdc_sector_buffer + cdc_header_skip(), &common.cache_data[static_cast<size_t>(i) * SECTOR], SECTOR);
      return true;
    }
  }
  return false;
}
void cache_insert(uint32_t key) {
  if (!common.cache_slots) return;
  std::memcpy(&common.cache_data[static_cast<size_t>(common.cache_index) * SECTOR], cdc_sector_buffer + cdc_header_skip(),
              SECTOR);
  common.cache_keys[common.cache_index] = key;
  if (++common.cache_index >= common.cache_slots) common.cache_index = 0;
}

// The raw volume

void volume_open() {
  volume.disc = cd_drive_disc(volume.letter);
  volume.open = volume.disc != nullptr;
  volume.sequential = -1;
}
void volume_close() {
  volume.disc.reset();
  volume.open = false;
  volume.sequential = -1;
}

bool volume_read(int32_t lba) {
  if (!volume.open || !volume.disc) return false;
  volume.sequential = lba + 1;
  for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
    if (volume.disc->read_cooked(lba, cdc_sector_buffer + cdc_header_skip())) return true;
    // Past the image's end a retry cannot help.
    if (lba < 0 || lba >= volume.disc->leadout()) return false;
    host_sleep_ms(READ_RETRY_MS);
  }
  return false;
}

bool scsi_read(int32_t lba);

bool backend_read(int32_t lba) {
  if (common.kind == CD_BACKEND_SCSI) return scsi_read(lba);
  return common.kind == CD_BACKEND_VOLUME && volume_read(lba);
}

// The TOC copy from the MCI device, in the layout of the READ TOC reply:
// first track 1, the start of each track, control 0x10 for audio and 0x14
// for data, the lead-out as the disc's length plus 00:02:01.
void build_toc() {
  std::memset(common.toc, 0, TOC_COPY_SIZE);
  int count = std::min(mci_cd_track_count(volume.mci), 99);
  if (count <= 0) return;
  uint32_t length = 2 + 8 * static_cast<uint32_t>(count + 1);
  common.toc[0] = static_cast<uint8_t>(length >> 8);
  common.toc[1] = static_cast<uint8_t>(length);
  common.toc[2] = 1;
  common.toc[3] = static_cast<uint8_t>(count);
  for (int i = 0; i <= count; ++i) {
    uint8_t* d = common.toc + 4 + 8 * i;
    bool leadout = i == count;
    d[1] = (leadout || mci_cd_track_is_audio(volume.mci, i + 1)) ? TOC_AUDIO : TOC_DATA;
    d[2] = leadout ? TOC_LEADOUT : static_cast<uint8_t>(i + 1);
    int32_t start = leadout ? mci_cd_length(volume.mci) + LENGTH_TO_LEADOUT - CD_PREGAP_SECTORS
                            : mci_cd_track_start(volume.mci, i + 1);
    lba_to_msf(start, d + 5);
  }
}

// The worker

// Queues an audio command with the queue's lock held.
void enqueue_locked(int code, const uint8_t* start, const uint8_t* end);

void post_play_end() {
  cd_drive.audio_state = CD_AUDIO_PAUSED;
  cdc_post_play_end_status();
}

bool worker_play(int32_t from, int32_t to) {
  for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
    if (mci_cd_play(volume.mci, from, to)) {
      volume.play_end = to;
      return true;
    }
    host_sleep_ms(10);
  }
  return false;
}


// The SCSI back-end

constexpr uint32_t SCSI_SUBQ_MS = 100;
constexpr uint32_t SCSI_PLAY_CHECK_MS = 500;
constexpr uint32_t SETTLE_AFTER_READ_MS = 500;
constexpr uint32_t SETTLE_AFTER_SEEK_MS = 1000;
constexpr uint32_t BLOCK_LENGTHS[] = {2048, 2048, 2336, 2340, 2352};
constexpr uint8_t ADAPTER_NONE = 255;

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
  return aspi_send_command(&r) == ASPI_SS_COMP && r.target_status == SCSI_GOOD;
}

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
  uint8_t type = inquiry[0] & 0x1F;
  if (!ok || (type != 5 && type != 4)) {
    notice("Notice: CD-ROM initialization error.");
    return false;
  }
  scsi_mode_select(scsi.density);
  return true;
}

bool scsi_read(int32_t lba) {
  uint32_t l = static_cast<uint32_t>(lba);
  return scsi_request({0x28, 0, static_cast<uint8_t>(l >> 24), static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8),
                       static_cast<uint8_t>(l), 0, 0, 1, 0},
                      cdc_sector_buffer, BLOCK_LENGTHS[scsi.density]);
}

void scsi_read_toc() {
  std::memset(common.toc, 0, TOC_COPY_SIZE);
  if (!scsi_request({0x43, 0x02, 0, 0, 0, 0, 0x01, 0x03, 0x24, 0}, common.toc, TOC_COPY_SIZE))
    std::memset(common.toc, 0, TOC_COPY_SIZE);
}

// READ SUB-CHANNEL into scsi.subq; the buffer is cleared first, so a failed
// request reads as no disc.
bool scsi_read_subchannel() {
  std::memset(scsi.subq, 0, sizeof scsi.subq);
  bool ok = scsi_request({0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0}, scsi.subq, sizeof scsi.subq);
  if (!ok) std::memset(scsi.subq, 0, sizeof scsi.subq);
  scsi.subq_ms = host_time_ms();
  scsi.subq_valid = true;
  return ok;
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
  scsi.play_checked = false;
}

}  // namespace

// One turn of the CD-audio worker: media check, the oldest command, the
// end-of-play check.
void cdrom_worker_turn() {
  if (!volume.mci) return;
  bool check;
  {
    std::lock_guard<std::mutex> guard(volume.lock);
    check = volume.media_check;
    volume.media_check = false;
  }
  if (check) {
    bool present = mci_cd_media_present(volume.mci);
    std::lock_guard<std::mutex> guard(volume.lock);
    if (present && !volume.media) build_toc();
    volume.media = present;
  }
  std::optional<QueueEntry> command;
  {
    std::lock_guard<std::mutex> guard(volume.lock);
    if (volume.media && !volume.queue.empty()) {
      command = volume.queue.front();
      volume.queue.pop_front();
    }
  }
  if (command) {
    switch (command->code) {
      case Q_PLAY:
        worker_play(msf_to_lba(command->start[0], command->start[1], command->start[2]),
                    msf_to_lba(command->end[0], command->end[1], command->end[2]));
        volume.observed = 1;
        volume.resume = -1;
        break;
      case Q_PAUSE:
        volume.resume = mci_cd_position(volume.mci);
        mci_cd_pause(volume.mci);
        volume.observed = 2;
        break;
      case Q_STOP:
        mci_cd_stop(volume.mci);
        volume.observed = 0;
        volume.resume = -1;
        break;
      case Q_RESUME:
        if (volume.resume >= 0) {
          worker_play(volume.resume, volume.play_end);
          volume.observed = 1;
        }
        break;
      case Q_EJECT:
        mci_cd_open_door(volume.mci);
        volume.observed = 0;
        break;
    }
  }
  // The end of play: the device stopped by itself. Decided under the lock
  // that a newly queued play takes: a play waiting in the queue is no end.
  bool ended = false;
  {
    std::lock_guard<std::mutex> guard(volume.lock);
    if (volume.queue.empty() && cd_drive.audio_state == CD_AUDIO_PLAYING && volume.observed == 1 &&
        mci_cd_mode(volume.mci) != MCI_MODE_PLAY && mci_cd_mode(volume.mci) != MCI_MODE_PAUSE) {
      if (cd_drive.repeat) {
        worker_play(msf_to_lba(cd_drive.play_start[0], cd_drive.play_start[1], cd_drive.play_start[2]),
                    volume.play_end);
      } else {
        volume.observed = 2;
        cd_drive.audio_state = CD_AUDIO_PAUSED;
        ended = true;
      }
    }
  }
  if (ended) cdc_post_play_end_status();
}

// Queues an audio command: a full queue drops it; with two or more waiting
// and the newest of the same kind, the new one takes its place.
void cdrom_worker_enqueue(int code, const uint8_t* start, const uint8_t* end) {
  std::lock_guard<std::mutex> guard(volume.lock);
  enqueue_locked(code, start, end);
}

namespace {

void enqueue_locked(int code, const uint8_t* start, const uint8_t* end) {
  QueueEntry entry{code, {}, {}};
  if (start) std::copy(start, start + 3, entry.start);
  if (end) std::copy(end, end + 3, entry.end);
  if (volume.queue.size() >= QUEUE_SIZE) return;
  if (volume.queue.size() >= 2 && volume.queue.back().code == code) {
    volume.queue.back() = entry;
    return;
  }
  volume.queue.push_back(entry);
}

}  // namespace

size_t cdrom_worker_queue_size() {
  std::lock_guard<std::mutex> guard(volume.lock);
  return volume.queue.size();
}

namespace {

void worker_loop() {
  while (!volume.quit.load()) {
    cdrom_worker_turn();
    host_sleep_ms(WORKER_TURN_MS);
  }
}

void request_media_check() {
  std::lock_guard<std::mutex> guard(volume.lock);
  volume.media_check = true;
}

// Whether a disc is in; with track_play the audio state follows the drive.
bool probe_disc(bool track_play = false) {
  if (common.kind == CD_BACKEND_SCSI) {
    scsi_read_subchannel();
    if (track_play) {
      uint8_t audio = scsi.subq[1];
      cd_drive.audio_state = audio == SCSI_AUDIO_PLAYING  ? CD_AUDIO_PLAYING
                             : audio == SCSI_AUDIO_PAUSED ? CD_AUDIO_PAUSED
                                                          : CD_AUDIO_IDLE;
    }
    return scsi.subq[3] != 0;
  }
  if (common.kind != CD_BACKEND_VOLUME) return false;
  if (!cdrom_worker_threaded) cdrom_worker_turn();
  return cd_drive_disc(volume.letter) != nullptr;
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

// The notices arrive on the GUI thread; the volume is the emulation
// thread's, which opens or closes it at its next media poll.
enum VolumeChange { VOLUME_UNCHANGED, VOLUME_ARRIVED, VOLUME_REMOVED };
std::atomic<int> volume_change{VOLUME_UNCHANGED};

void apply_volume_change() {
  int change = volume_change.exchange(VOLUME_UNCHANGED);
  if (change == VOLUME_UNCHANGED || common.kind != CD_BACKEND_VOLUME) return;
  volume_close();
  if (change == VOLUME_ARRIVED) volume_open();
}

}  // namespace

void cdrom_init() {
  common = Common{};
  volume_change = VOLUME_UNCHANGED;
  common.kind = settings.EnableCDROMemulation;
  cd_drive.audio_state = CD_AUDIO_IDLE;
  cd_drive.usable = 0;
  cache_setup();
  // An image that cannot be read leaves its drive empty; the user learns why.
  cd_notice_hook = [](const std::string& text) {
    app_debug_log(text + "\n");
    ui_status_message(text, NOTICE_MS);
  };
  if (common.kind == CD_BACKEND_SCSI) {
    scsi = Scsi{};
    cd_drive.usable = scsi_init();
    if (cd_drive.usable) scsi_read_toc();
  } else if (common.kind == CD_BACKEND_VOLUME) {
    volume.letter = std::clamp<int32_t>(settings.IOCTRLdrive, 0, CD_DRIVE_LETTERS - 1);
    volume.quit = false;
    volume.queue.clear();
    volume.media = false;
    volume.observed = 0;
    volume.resume = -1;
    volume_open();
    volume.mci = mci_cd_open(volume.letter);
    request_media_check();
    cd_drive.usable = 1;
    if (cdrom_worker_threaded) volume.worker = std::thread(worker_loop);
  }
  if (cd_drive.usable) {
    cd_drive.disc_present = probe_disc();
    cd_drive_changes();  // the discs found now are no change
  }
  show_media();
}

void cdrom_settle_delay() {
  if (common.kind == CD_BACKEND_VOLUME && !volume.media) host_sleep_ms(10);
}

void cdrom_reset() {
  cdrom_stop();
  common.pause_pos[0] = NO_PAUSE_POSITION;
  cache_clear();
  if (common.kind == CD_BACKEND_VOLUME) {
    volume_close();
    volume_open();
  }
}

void cdrom_shutdown() {
  if (common.kind == CD_BACKEND_SCSI && cd_drive.usable) {
    scsi_pause(false);
    scsi_mode_select(0);
  }
  if (common.kind == CD_BACKEND_VOLUME) {
    cdrom_worker_enqueue(Q_PAUSE, nullptr, nullptr);
    volume_close();
    volume.quit = true;
    if (volume.worker.joinable()) volume.worker.join();
    mci_cd_close(volume.mci);
    volume.mci = 0;
  }
  common.kind = CD_BACKEND_NONE;
  cd_drive.usable = 0;
}

void cdrom_poll_media() {
  if (!cd_drive.usable) return;
  if (common.kind == CD_BACKEND_SCSI && !settings.AlwaysCheck) return;
  apply_volume_change();
  for (const CdDriveChange& change : cd_drive_changes()) post_device_change(change);
  if (cd_drive.data_read_active) {
    cd_drive.disc_present = 1;
    return;
  }
  bool was_playing = cd_drive.audio_state == CD_AUDIO_PLAYING;
  bool present = probe_disc(was_playing && common.kind == CD_BACKEND_SCSI);
  if (present != static_cast<bool>(cd_drive.disc_present)) {
    if (present) {
      cd_drive.disc_changed = 1;
      cache_clear();
      if (common.kind == CD_BACKEND_SCSI) scsi_read_toc();
    }
    cd_drive.disc_present = present;
    if (!present) volume_close();
    show_media();
    // The host's own autorun sees the change too: Shift held for a while.
    if (settings.IgnoreAutorun) {
      app_autorun_countdown = (present ? settings.IgnoreAutorunAfter : settings.IgnoreAutorunBefore) * 1000;
      input_host_shift_key(true);
    }
  }
  // The SCSI drive's play ended by itself.
  if (common.kind == CD_BACKEND_SCSI && was_playing && cd_drive.audio_state != CD_AUDIO_PLAYING) {
    if (cd_drive.repeat) {
      scsi_seek(msf_to_lba(cd_drive.play_start[0], cd_drive.play_start[1], cd_drive.play_start[2]));
      scsi_play(cd_drive.play_start, cd_drive.play_end);
      cd_drive.audio_state = CD_AUDIO_PLAYING;
    } else {
      post_play_end();
    }
  }
}

bool cdrom_audio_playing() { return cd_drive.audio_state == CD_AUDIO_PLAYING; }

int cdrom_read_sector(const uint8_t* bcd) {
  uint32_t key = static_cast<uint32_t>(bcd[0]) << 16 | bcd[1] << 8 | bcd[2];
  if (cache_lookup(key)) return 0;
  int32_t lba = msf_to_lba(from_bcd(bcd[0]), from_bcd(bcd[1]), from_bcd(bcd[2]));
  bool ok = backend_read(lba);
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
      if (backend_read(block) && cdc_sector_buffer[skip] == DIRECTORY_RECORD) directory = block;
    if (directory >= 0) {
      for (int i = 0; i < GATHERED_SECTORS; ++i)
        if (backend_read(directory + i)) std::memcpy(&area[static_cast<size_t>(i) * SECTOR], cdc_sector_buffer + skip, SECTOR);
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
  if (common.kind == CD_BACKEND_SCSI) {
    scsi_play(start, end);
  } else if (common.kind == CD_BACKEND_VOLUME) {
    // The play and its state go in together: the worker's end of the
    // previous play cannot fall between them.
    std::lock_guard<std::mutex> guard(volume.lock);
    enqueue_locked(Q_PLAY, start, end);
    cd_drive.audio_state = CD_AUDIO_PLAYING;
    return;
  }
  cd_drive.audio_state = CD_AUDIO_PLAYING;
}

void cdrom_pause() {
  if (common.kind == CD_BACKEND_SCSI) scsi_pause(false);
  if (common.kind == CD_BACKEND_VOLUME) cdrom_worker_enqueue(Q_STOP, nullptr, nullptr);
  cd_drive.audio_state = CD_AUDIO_IDLE;
}

void cdrom_stop() {
  uint8_t pos[3];
  if (cdrom_play_position(pos))
    std::copy(pos, pos + 3, common.pause_pos);
  else
    common.pause_pos[0] = NO_PAUSE_POSITION;
  if (common.kind == CD_BACKEND_SCSI) scsi_pause(false);
  if (common.kind == CD_BACKEND_VOLUME) cdrom_worker_enqueue(Q_PAUSE, nullptr, nullptr);
  cd_drive.audio_state = CD_AUDIO_PAUSED;
}

void cdrom_resume() {
  if (common.kind == CD_BACKEND_SCSI) scsi_pause(true);
  if (common.kind == CD_BACKEND_VOLUME) cdrom_worker_enqueue(Q_RESUME, nullptr, nullptr);
  cd_drive.audio_state = CD_AUDIO_PLAYING;
}

bool cdrom_is_playing() {
  if (common.kind == CD_BACKEND_SCSI) {
    uint32_t now = host_time_ms();
    if (!scsi.play_checked || now - scsi.play_check_ms >= SCSI_PLAY_CHECK_MS) {
      scsi_read_subchannel();
      scsi.playing = scsi.subq[1] == SCSI_AUDIO_PLAYING;
      scsi.play_check_ms = now;
      scsi.play_checked = true;
    }
    return scsi.playing;
  }
  return common.kind == CD_BACKEND_VOLUME && volume.open && cd_drive.audio_state == CD_AUDIO_PLAYING;
}

uint32_t cdrom_read_toc(uint8_t* out) {
  if (common.kind == CD_BACKEND_SCSI) scsi_read_toc();
  static constexpr uint8_t HEAD[] = {0x00, 0x00, 0x00, 0x00, 0x16, 0x00, 0xA0, 0x00};
  const uint8_t* toc = common.toc;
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
  if (common.kind == CD_BACKEND_SCSI) {
    if (!scsi.subq_valid || host_time_ms() - scsi.subq_ms >= SCSI_SUBQ_MS) scsi_read_subchannel();
    const uint8_t* q = scsi.subq;
    if (q[1] != SCSI_AUDIO_PLAYING || q[3] == 0) {
      out[6] = 0xAA;
      cd_drive.audio_state = CD_AUDIO_IDLE;
      return;
    }
    out[5] = 1;
    out[6] = to_bcd(q[6]);
    out[9] = to_bcd(q[13]);
    out[10] = to_bcd(q[14]);
    out[11] = to_bcd(q[15]);
    out[14] = to_bcd(q[9]);
    out[15] = to_bcd(q[10]);
    out[17] = to_bcd(q[11]);
    return;
  }
  int32_t lba = mci_cd_position(volume.mci);
  if (!cdrom_is_playing()) {
    out[6] = 0xAA;
    cd_drive.audio_state = CD_AUDIO_IDLE;
    return;
  }
  // The track holding the position, and the position within it.
  int count = std::clamp<int>(common.toc[3], 1, 99) - std::clamp<int>(common.toc[2], 1, 99) + 1;
  int track = 0;
  int32_t track_start = 0;
  for (int i = count - 1; i >= 0; --i) {
    const uint8_t* d = common.toc + 4 + 8 * i;
    int32_t start = msf_to_lba(d[5], d[6], d[7]);
    if (start <= lba) {
      track = d[2];
      track_start = start;
      break;
    }
  }
  uint8_t rel[3], abs[3];
  lba_to_msf(lba - track_start - CD_PREGAP_SECTORS, rel);
  lba_to_msf(lba, abs);
  out[5] = 1;
  out[6] = to_bcd(track);
  out[9] = to_bcd(rel[0]);
  out[10] = to_bcd(rel[1]);
  out[11] = to_bcd(rel[2]);
  out[14] = to_bcd(abs[0]);
  out[15] = to_bcd(abs[1]);
  out[17] = to_bcd(abs[2]);
}

void cdrom_seek(int m, int s, int f) {
  if (common.kind == CD_BACKEND_SCSI) scsi_seek(msf_to_lba(m, s, f));
}

bool cdrom_play_position(uint8_t* bcd) {
  if (common.kind == CD_BACKEND_SCSI) {
    if (!scsi.subq_valid || host_time_ms() - scsi.subq_ms >= SCSI_SUBQ_MS) scsi_read_subchannel();
    if (scsi.subq[3] == 0) return false;
    for (int i = 0; i < 3; ++i) bcd[i] = to_bcd(scsi.subq[9 + i]);
    return true;
  }
  if (common.kind != CD_BACKEND_VOLUME || !volume.mci || cd_drive.audio_state == CD_AUDIO_IDLE) return false;
  uint8_t msf[3];
  lba_to_msf(mci_cd_position(volume.mci), msf);
  for (int i = 0; i < 3; ++i) bcd[i] = to_bcd(msf[i]);
  return true;
}

void cdrom_wait_and_seek() {
  if (common.kind != CD_BACKEND_SCSI) return;
  uint32_t since = host_time_ms() - common.last_read_ms;
  if (since < SETTLE_AFTER_READ_MS) host_sleep_ms(SETTLE_AFTER_READ_MS - since);
  scsi_seek(msf_to_lba(cd_drive.play_start[0], cd_drive.play_start[1], cd_drive.play_start[2]));
  uint32_t seek_ms = host_time_ms();
  host_sleep_ms(SETTLE_AFTER_SEEK_MS - std::min(SETTLE_AFTER_SEEK_MS, host_time_ms() - seek_ms));
}

void cdrom_mark_read_finished() { common.last_read_ms = host_time_ms(); }

void cdrom_reopen_volume() {
  if (common.kind == CD_BACKEND_VOLUME && cd_drive.usable && !volume.open) volume_open();
}

void cdrom_menu_recheck() {
  if (cd_drive.audio_state == CD_AUDIO_PLAYING) return;
  cd_drive.disc_changed = 1;
  cache_clear();
  if (common.kind == CD_BACKEND_VOLUME) {
    cd_drive_recheck(volume.letter);
    volume_close();
    volume_open();
    request_media_check();
  }
  if (!settings.AlwaysCheck) cd_drive.disc_present = probe_disc();
  show_media();
}

void cdrom_menu_eject() {
  if (cd_drive.audio_state == CD_AUDIO_PLAYING) cdrom_pause();
  if (common.kind == CD_BACKEND_SCSI) scsi_request({0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0}, nullptr, 0);
  if (common.kind == CD_BACKEND_VOLUME) {
    if (!volume.open) volume_open();
    cdrom_worker_enqueue(Q_EJECT, nullptr, nullptr);
  }
  cd_drive.disc_present = 0;
  cd_drive.audio_state = CD_AUDIO_IDLE;
  show_media();
}

bool cdrom_media_present() { return cd_drive.disc_present; }

void cdrom_on_device_arrival(uint32_t mask) {
  if (common.kind != CD_BACKEND_VOLUME || !mask || !(mask & (1u << volume.letter))) return;
  request_media_check();
  volume_change = VOLUME_ARRIVED;
}

void cdrom_on_device_removal(uint32_t mask) {
  if (common.kind != CD_BACKEND_VOLUME || !mask || !(mask & (1u << volume.letter))) return;
  request_media_check();
  volume_change = VOLUME_REMOVED;
}

bool cdrom_audio_mix(int16_t* out, int count, int32_t rate) {
  if (rate <= 0 || cd_drive.audio_state != CD_AUDIO_PLAYING) return false;
  int pairs = count / 2;
  // The source pairs these output pairs span, nearest sample.
  int64_t source = static_cast<int64_t>(pairs) * SOURCE_RATE / rate;
  if (source <= 0) return false;
  std::vector<int16_t> samples(static_cast<size_t>(source) * 2, 0);
  int got = mci_cd_take(samples.data(), static_cast<int>(source));
  if (got == 0) return false;
  int32_t left, right;
  mixer_cd_output_volume(&left, &right);
  for (int i = 0; i < pairs; ++i) {
    int64_t k = static_cast<int64_t>(i) * source / pairs;
    int32_t l = out[2 * i] + samples[static_cast<size_t>(2 * k)] * left / 100;
    int32_t r = out[2 * i + 1] + samples[static_cast<size_t>(2 * k + 1)] * right / 100;
    out[2 * i] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
    out[2 * i + 1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
  }
  return true;
}

void cdrom_audio_advance(int count, int32_t rate) {
  if (cd_drive.audio_state != CD_AUDIO_PLAYING) return;
  int32_t r = rate > 0 ? rate : SOURCE_RATE;
  mci_cd_skip(static_cast<int>(static_cast<int64_t>(count / 2) * SOURCE_RATE / r));
}

// Chunk "MEDIACD": disc present, playing, position and play end (binary),
// the TOC copy.
int cdrom_save_state() {
  StateWriter w;
  w.u8(cd_drive.disc_present);
  uint8_t pos[3] = {}, end[3] = {};
  bool playing = false;
  uint8_t bcd[3];
  if (cd_drive.disc_present && cd_drive.audio_state != CD_AUDIO_IDLE && cdrom_play_position(bcd)) {
    for (int i = 0; i < 3; ++i) pos[i] = static_cast<uint8_t>(from_bcd(bcd[i]));
    std::copy(cd_drive.play_end, cd_drive.play_end + 3, end);
    playing = cd_drive.audio_state == CD_AUDIO_PLAYING;
  }
  w.u8(playing);
  w.bytes(pos, 3);
  w.bytes(end, 3);
  w.bytes(common.toc, TOC_COPY_SIZE);
  w.zeros(4);
  return w.write_chunk("MEDIACD", 0);
}

namespace {

// The drive's own play ends or pauses, whatever the audio state says.
void backend_stop(bool keep_position) {
  if (common.kind == CD_BACKEND_SCSI) scsi_pause(false);
  if (common.kind == CD_BACKEND_VOLUME) cdrom_worker_enqueue(keep_position ? Q_PAUSE : Q_STOP, nullptr, nullptr);
}

}  // namespace

int cdrom_load_state() {
  std::vector<uint8_t> record;
  if (int error = state_read_record("MEDIACD", CDROM_STATE_SIZE, 0, &record)) return error;
  if (state_checking()) return STATE_OK;
  // The audio state is already the file's (chunk "CDC"); the drive may
  // still play what ran before the load.
  ui_lamp_cd(false);
  int32_t restored = cd_drive.audio_state;
  backend_stop(false);
  StateReader r(record);
  bool had_disc = r.u8();
  bool playing = r.u8();
  uint8_t pos[3], end[3], toc[TOC_COPY_SIZE];
  r.bytes(pos, 3);
  r.bytes(end, 3);
  r.bytes(toc, TOC_COPY_SIZE);
  if (common.kind == CD_BACKEND_SCSI) scsi_read_toc();
  if (had_disc) {
    if (!cd_drive.disc_present) return STATE_ERR_WRONG_CD;
    if (std::memcmp(toc, common.toc, TOC_COPY_SIZE) != 0) return STATE_ERR_WRONG_CD;
  }
  if (playing || restored == CD_AUDIO_PAUSED) {
    ui_lamp_cd(true);
    cdrom_seek(pos[0], pos[1], pos[2]);
    cdrom_play_msf(pos[0], pos[1], pos[2], end[0], end[1], end[2]);
    if (restored == CD_AUDIO_PAUSED) {
      for (int i = 0; i < 3; ++i) common.pause_pos[i] = to_bcd(pos[i]);
      host_sleep_ms(LOAD_PAUSE_MS);
      backend_stop(true);
      cd_drive.audio_state = CD_AUDIO_PAUSED;
      ui_lamp_cd(false);
    }
  } else {
    // A play whose position could not be read was not saved as playing.
    cd_drive.audio_state = restored == CD_AUDIO_PLAYING ? CD_AUDIO_IDLE : restored;
  }
  return 0;
}

bool cdrom_create_ipl_file() {
  if (cd_drive.audio_state == CD_AUDIO_PLAYING) {
    app_error_box("CD-DA再生中は作成できません");
    return false;
  }
  bool was_open = volume.open;
  if (common.kind == CD_BACKEND_VOLUME && !volume.open) volume_open();
  constexpr int32_t FIRST_DATA_SECTOR = 0;  // 00:02:00
  // The read goes through the controller's sector buffer, which may hold a
  // sector the guest has not copied out yet: it gets its bytes back.
  std::vector<uint8_t> guests(cdc_sector_buffer, cdc_sector_buffer + CDC_SECTOR_BUFFER_SIZE);
  bool read = backend_read(FIRST_DATA_SECTOR);
  if (common.kind == CD_BACKEND_VOLUME && !was_open) volume_close();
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

namespace {

struct AspiDevice {
  bool present = false;
  uint8_t adapter = 0, target = 0;
  std::string text;
};
std::array<AspiDevice, 8> aspi_devices;

}  // namespace

void cdrom_aspi_scan_devices() {
  aspi_devices = {};
  uint32_t info = aspi_support_info();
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
      AspiDevice& d = aspi_devices[found++];
      d.present = true;
      d.adapter = adapter;
      d.target = target;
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
  if (index < 0 || index >= static_cast<int>(aspi_devices.size()) || !aspi_devices[static_cast<size_t>(index)].present)
    return false;
  *adapter = aspi_devices[static_cast<size_t>(index)].adapter;
  *target = aspi_devices[static_cast<size_t>(index)].target;
  return true;
}
