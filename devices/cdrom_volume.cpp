// The raw-volume back-end of the CD drive: a drive letter of the host whose
// disc (an image or a host CD device) is read sector by sector, and its MCI
// device, which knows the tracks and plays CD audio. The MCI device is
// driven by a worker of its own: the plays, pauses and ejects the guest asks
// for wait in a short queue, and the worker checks the medium and notices
// the end of a play.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "devices/cdrom_backend.h"
#include "machine/settings.h"
#include "platform/cdrom.h"
#include "platform/host.h"
#include "platform/msf.h"
#include "platform/winmm_cd.h"

bool cdrom_worker_threaded = true;
bool cdrom_worker_eager = false;

namespace {

constexpr uint8_t TOC_AUDIO = 0x10;
constexpr uint8_t TOC_DATA = 0x14;
constexpr uint8_t TOC_LEADOUT = 0xAA;
constexpr int READ_TRIES = 5;
constexpr uint32_t READ_RETRY_MS = 100;
constexpr uint32_t WORKER_TURN_MS = 100;
constexpr int QUEUE_SIZE = 8;
constexpr int32_t LENGTH_TO_LEADOUT = 2 * 75 + 1;  // 00:02:01
// How long a state's save or load waits for the worker to look at the disc
// or to carry out the commands queued.
constexpr std::chrono::seconds WORKER_WAIT{10};

// Audio queue codes of the worker; Q_PAUSE_AT stands paused at a position
// without playing.
enum QueueCode { Q_PLAY = 2, Q_PAUSE = 3, Q_STOP = 4, Q_RESUME = 5, Q_PAUSE_AT = 6, Q_EJECT = 7 };
struct QueueEntry {
  int code;
  uint8_t start[3];  // binary minute, second, frame
  uint8_t end[3];
  std::shared_ptr<CdDisc> disc;  // Q_EJECT: the disc in the drive when it was chosen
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
  // Media checks asked and answered so far: the TOC is the disc's once
  // every check asked has been answered.
  uint32_t checks_asked = 0;
  uint32_t checks_answered = 0;
  bool executing = false;  // a command taken from the queue is being carried out
  // A media check answered or a command carried out.
  std::condition_variable answered;
  // The worker's pause between turns; a save waiting for it cuts it short.
  std::condition_variable wake;
  bool hurry = false;
  int observed = 0;  // 1 playing, 2 stopped
  int32_t play_end = 0;   // block
  int32_t resume = -1;    // block, -1 none
  // The TOC as the worker last built it; the drive's copy takes it on the
  // emulation thread (refresh_toc), which alone reads that copy.
  uint8_t toc[TOC_COPY_SIZE] = {};
  std::thread worker;
  std::atomic<bool> quit{false};
};

Volume volume;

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

// The TOC from the MCI device, in the layout of the READ TOC reply: first
// track 1, the start of each track, control 0x10 for audio and 0x14 for
// data, the lead-out as the disc's length plus 00:02:01. The worker builds
// it with the queue's lock held.
void build_toc() {
  uint8_t* toc = volume.toc;
  std::memset(toc, 0, TOC_COPY_SIZE);
  int count = std::min(mci_cd_track_count(volume.mci), 99);
  if (count <= 0) return;
  uint32_t length = 2 + 8 * static_cast<uint32_t>(count + 1);
  toc[0] = static_cast<uint8_t>(length >> 8);
  toc[1] = static_cast<uint8_t>(length);
  toc[2] = 1;
  toc[3] = static_cast<uint8_t>(count);
  for (int i = 0; i <= count; ++i) {
    uint8_t* d = toc + 4 + 8 * i;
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
void enqueue_locked(int code, const uint8_t* start, const uint8_t* end, std::shared_ptr<CdDisc> disc = nullptr);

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

}  // namespace

// One turn of the CD-audio worker: media check, the oldest command, the
// end-of-play check.
void cdrom_worker_turn() {
  if (!volume.mci) return;
  bool check;
  uint32_t asked;
  {
    std::lock_guard<std::mutex> guard(volume.lock);
    check = volume.media_check;
    asked = volume.checks_asked;
    volume.media_check = false;
  }
  if (check) {
    bool present = mci_cd_media_present(volume.mci);
    std::lock_guard<std::mutex> guard(volume.lock);
    if (present && !volume.media) build_toc();
    volume.media = present;
    volume.checks_answered = asked;
    volume.answered.notify_all();
  }
  std::optional<QueueEntry> command;
  {
    std::lock_guard<std::mutex> guard(volume.lock);
    if (volume.media && !volume.queue.empty()) {
      command = volume.queue.front();
      volume.queue.pop_front();
      volume.executing = true;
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
        // The paused device plays on from the sample it stopped at; one
        // stopped since plays again from the block kept.
        if (volume.resume >= 0) {
          if (!mci_cd_resume(volume.mci)) worker_play(volume.resume, volume.play_end);
          volume.observed = 1;
        }
        break;
      case Q_PAUSE_AT: {
        // As a play paused before its first sample: a resume plays it.
        const int32_t to = msf_to_lba(command->end[0], command->end[1], command->end[2]);
        mci_cd_cue(volume.mci, msf_to_lba(command->start[0], command->start[1], command->start[2]), to);
        volume.play_end = to;
        volume.resume = mci_cd_position(volume.mci);
        volume.observed = 2;
        break;
      }
      case Q_EJECT: {
        // Only the disc the user ejected goes out: one put in since (a
        // re-check, a new line in host.ini) stays. Decided under the lock
        // a re-check takes, so it cannot come between the look and the door.
        std::lock_guard<std::mutex> guard(volume.lock);
        if (cd_drive_disc(volume.letter) == command->disc) {
          mci_cd_open_door(volume.mci);
          volume.observed = 0;
        }
        break;
      }
    }
    std::lock_guard<std::mutex> guard(volume.lock);
    volume.executing = false;
    volume.answered.notify_all();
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

void enqueue_locked(int code, const uint8_t* start, const uint8_t* end, std::shared_ptr<CdDisc> disc) {
  QueueEntry entry{code, {}, {}, std::move(disc)};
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
    std::unique_lock<std::mutex> guard(volume.lock);
    volume.wake.wait_for(guard, std::chrono::milliseconds(WORKER_TURN_MS),
                         [] { return volume.hurry || volume.quit.load(); });
  }
}

void request_media_check() {
  std::lock_guard<std::mutex> guard(volume.lock);
  volume.media_check = true;
  ++volume.checks_asked;
}

// The notices arrive on the GUI thread; the volume is the emulation
// thread's, which opens or closes it at its next media poll.
enum VolumeChange { VOLUME_UNCHANGED, VOLUME_ARRIVED, VOLUME_REMOVED };
std::atomic<int> volume_change{VOLUME_UNCHANGED};

class VolumeBackend : public CdBackend {
 public:
  bool init() override {
    volume_change = VOLUME_UNCHANGED;
    volume.letter = std::clamp<int32_t>(settings.IOCTRLdrive, 0, CD_DRIVE_LETTERS - 1);
    volume.quit = false;
    volume.queue.clear();
    volume.media = false;
    volume.observed = 0;
    volume.resume = -1;
    volume_open();
    volume.mci = mci_cd_open(volume.letter);
    request_media_check();
    if (cdrom_worker_threaded) volume.worker = std::thread(worker_loop);
    return true;
  }

  void shutdown() override {
    cdrom_worker_enqueue(Q_PAUSE, nullptr, nullptr);
    volume_close();
    {
      std::lock_guard<std::mutex> guard(volume.lock);
      volume.quit = true;
    }
    volume.wake.notify_all();
    if (volume.worker.joinable()) volume.worker.join();
    mci_cd_close(volume.mci);
    volume.mci = 0;
  }

  void reset() override {
    volume_close();
    volume_open();
  }

  void settle_delay() override {
    if (!volume.media) host_sleep_ms(10);
  }

  void refresh_toc() override {
    std::lock_guard<std::mutex> guard(volume.lock);
    std::memcpy(cdrom_common.toc, volume.toc, TOC_COPY_SIZE);
  }

  void await_media_check() override {
    // Without its thread the worker turns only when asked to.
    if (!volume.mci || !volume.worker.joinable()) return;
    std::unique_lock<std::mutex> guard(volume.lock);
    const uint32_t asked = volume.checks_asked;
    volume.answered.wait_for(guard, WORKER_WAIT,
                             [asked] { return static_cast<int32_t>(volume.checks_answered - asked) >= 0; });
  }

  void await_commands() override {
    if (!volume.mci || !volume.worker.joinable()) return;
    std::unique_lock<std::mutex> guard(volume.lock);
    // The worker takes one command a turn; it turns without its pause
    // meanwhile. Without a disc it takes none.
    volume.hurry = true;
    volume.wake.notify_all();
    volume.answered.wait_for(guard, WORKER_WAIT,
                             [] { return !volume.media || (volume.queue.empty() && !volume.executing); });
    volume.hurry = false;
  }

  bool read(int32_t lba) override { return volume_read(lba); }

  bool read_opening(int32_t lba) override {
    bool was_open = volume.open;
    if (!volume.open) volume_open();
    bool read = volume_read(lba);
    if (!was_open) volume_close();
    return read;
  }

  bool probe(bool) override {
    if (!cdrom_worker_threaded) cdrom_worker_turn();
    return cd_drive_disc(volume.letter) != nullptr;
  }

  void poll_changes() override {
    int change = volume_change.exchange(VOLUME_UNCHANGED);
    if (change == VOLUME_UNCHANGED) return;
    volume_close();
    if (change == VOLUME_ARRIVED) volume_open();
  }

  void media_changed(bool present) override {
    if (!present) volume_close();
  }

  void play(const uint8_t* start, const uint8_t* end) override {
    // The play and its state go in together: the worker's end of the
    // previous play cannot fall between them.
    {
      std::lock_guard<std::mutex> guard(volume.lock);
      enqueue_locked(Q_PLAY, start, end);
      cd_drive.audio_state = CD_AUDIO_PLAYING;
    }
    take_eagerly();
  }

  void stop(bool keep_position) override { queue(keep_position ? Q_PAUSE : Q_STOP, nullptr, nullptr); }
  void pause_at(const uint8_t* start, const uint8_t* end) override { queue(Q_PAUSE_AT, start, end); }
  void resume() override { queue(Q_RESUME, nullptr, nullptr); }
  bool is_playing() override { return volume.open && cd_drive.audio_state == CD_AUDIO_PLAYING; }

  bool track_position(int* track, uint8_t* relative, uint8_t* absolute) override {
    int32_t lba = mci_cd_position(volume.mci);
    if (!is_playing()) return false;
    // The track holding the position, and the position within it.
    refresh_toc();
    const uint8_t* toc = cdrom_common.toc;
    int count = std::clamp<int>(toc[3], 1, 99) - std::clamp<int>(toc[2], 1, 99) + 1;
    *track = 0;
    int32_t track_start = 0;
    for (int i = count - 1; i >= 0; --i) {
      const uint8_t* d = toc + 4 + 8 * i;
      int32_t start = msf_to_lba(d[5], d[6], d[7]);
      if (start <= lba) {
        *track = d[2];
        track_start = start;
        break;
      }
    }
    lba_to_msf(lba - track_start - CD_PREGAP_SECTORS, relative);
    lba_to_msf(lba, absolute);
    return true;
  }

  bool play_position(uint8_t* msf) override {
    if (!volume.mci || cd_drive.audio_state == CD_AUDIO_IDLE) return false;
    lba_to_msf(mci_cd_position(volume.mci), msf);
    return true;
  }

  void reopen() override {
    if (!volume.open) volume_open();
  }

  void recheck() override {
    {
      // An eject the worker is carrying out lands before the disc comes
      // back, never after it.
      std::lock_guard<std::mutex> guard(volume.lock);
      cd_drive_recheck(volume.letter);
    }
    volume_close();
    volume_open();
    request_media_check();
  }

  void eject() override {
    if (!volume.open) volume_open();
    std::shared_ptr<CdDisc> disc = cd_drive_disc(volume.letter);
    std::lock_guard<std::mutex> guard(volume.lock);
    enqueue_locked(Q_EJECT, nullptr, nullptr, std::move(disc));
  }

  void device_change(uint32_t unit_mask, bool arrived) override {
    if (!unit_mask || !(unit_mask & (1u << volume.letter))) return;
    request_media_check();
    volume_change = arrived ? VOLUME_ARRIVED : VOLUME_REMOVED;
  }

 private:
  static void queue(int code, const uint8_t* start, const uint8_t* end) {
    cdrom_worker_enqueue(code, start, end);
    take_eagerly();
  }

  static void take_eagerly() {
    if (cdrom_worker_eager && !cdrom_worker_threaded) cdrom_worker_turn();
  }
};

}  // namespace

CdBackend& cdrom_volume_backend() {
  static VolumeBackend backend;
  return backend;
}
