/*
 * Plays ranges of disc blocks, one device per drive letter, with no clock of its own: time passes
 * only as samples are taken or skipped. Play and cue set a range and a mode, and mci_cd_take then
 * copies samples out and moves the position until the device stops itself at the end. Ids are the
 * drive index plus one, leaving 0 for "none", and a device must be opened before it can play.
 * Devices share one lock, while track queries ask the drive's current disc directly.
 */
#include "platform/winmm_cd.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cdrom.h"

namespace {

// At 75 frames a second this is 151 frames.
constexpr int32_t LENGTH_OFFSET = 2 * CD_FRAMES_PER_SECOND + 1;  // 00:02:01

// While playing or paused, position lies below end. The shared pointer keeps the disc alive for
// the range even if the drive lets go of it.
struct Device {
  bool open = false;
  std::shared_ptr<CdDisc> disc;  // the disc playing
  uint32_t mode = MCI_MODE_STOP;
  int64_t position = 0;  // sample pairs from block 0
  int64_t end = 0;
};

struct Devices {
  std::mutex lock;
  std::array<Device, CD_DRIVE_LETTERS> devices;
};

Devices& all() {
  static Devices d;
  return d;
}

// Id 1 is slot 0. Null for id 0, an id past the last letter, or a device not open.
Device* device(uint32_t id) {
  if (id == 0 || id > CD_DRIVE_LETTERS) return nullptr;
  Device& d = all().devices[id - 1];
  return d.open ? &d : nullptr;
}

// What the drive holds now, which may differ from Device::disc, the one held since the last play
// or cue.
std::shared_ptr<CdDisc> disc_of(uint32_t id) { return cd_drive_disc(static_cast<int>(id) - 1); }

// Reads up to pairs from a playing device's position into out (when given)
// and moves the position on by passed; stops the device at its end (lock
// held). The pairs read.
int advance(Device& d, int16_t* out, int pairs, int passed) {
  int given = 0;
  int16_t sector[CD_AUDIO_FRAMES * 2];
  // Copies block by block, starting mid-block if need be. At 588 pairs a block, position 1000 with
  // 400 wanted gives block 1 from offset 412 for 176 pairs, then block 2 from 0 for 224.
  for (int64_t at = d.position; out && given < pairs && at < d.end;) {
    int32_t lba = static_cast<int32_t>(at / CD_AUDIO_FRAMES);
    int offset = static_cast<int>(at % CD_AUDIO_FRAMES);
    int n = static_cast<int>(std::min<int64_t>({CD_AUDIO_FRAMES - offset, pairs - given, d.end - at}));
    // A block that cannot be read as audio plays as silence, so the position still moves on.
    if (!d.disc || !d.disc->read_audio(lba, sector)) std::fill(sector, sector + CD_AUDIO_FRAMES * 2, 0);
    std::copy(sector + 2 * offset, sector + 2 * (offset + n), out + 2 * given);
    at += n;
    given += n;
  }
  // Moves by passed, not by given: after reading 400 with 399 passed, the next call starts at the
  // last pair again. A negative count moves nothing.
  d.position = std::min(d.position + std::max(passed, 0), d.end);
  if (d.position >= d.end) d.mode = MCI_MODE_STOP;
  return given;
}

}  // namespace

uint32_t mci_cd_open(int letter) {
  if (letter < 0 || letter >= CD_DRIVE_LETTERS || !cd_drive_mapped(letter)) return 0;
  std::lock_guard<std::mutex> guard(all().lock);
  Device& d = all().devices[static_cast<size_t>(letter)];
  if (!d.open) d = Device{};
  d.open = true;
  return static_cast<uint32_t>(letter) + 1;
}

void mci_cd_close(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  // Opens are not counted: one close resets the device for all who share it.
  if (Device* d = device(id)) *d = Device{};
}

bool mci_cd_media_present(uint32_t id) {
  // The slow drive a test asked for.
  static const uint32_t slow = [] {
    const char* ms = std::getenv("RYT_SLOW_CD");
    return ms ? static_cast<uint32_t>(std::strtoul(ms, nullptr, 10)) : 0u;
  }();
  // Sleeps without the lock, so other devices' playing goes on meanwhile.
  if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(slow));
  return device(id) && disc_of(id) != nullptr;
}

int mci_cd_track_count(uint32_t id) {
  auto disc = disc_of(id);
  return disc ? static_cast<int>(disc->tracks().size()) : 0;
}

int32_t mci_cd_track_start(uint32_t id, int track) {
  auto disc = disc_of(id);
  // Tracks count from 1, the vector from 0.
  if (!disc || track < 1 || track > static_cast<int>(disc->tracks().size())) return 0;
  return disc->tracks()[static_cast<size_t>(track - 1)].start;
}

bool mci_cd_track_is_audio(uint32_t id, int track) {
  auto disc = disc_of(id);
  if (!disc || track < 1 || track > static_cast<int>(disc->tracks().size())) return false;
  return disc->tracks()[static_cast<size_t>(track - 1)].audio;
}

int32_t mci_cd_length(uint32_t id) {
  auto disc = disc_of(id);
  // With a 150-sector pregap, a lead-out at block 10000 gives 10000 + 150 - 151 = 9999.
  return disc ? disc->leadout() + CD_PREGAP_SECTORS - LENGTH_OFFSET : 0;
}

namespace {

// The device at from, to end at to, in the mode given when anything lies
// between them.
bool place(uint32_t id, int32_t from, int32_t to, uint32_t mode) {
  auto disc = disc_of(id);
  std::lock_guard<std::mutex> guard(all().lock);
  Device* d = device(id);
  if (!d || !disc) return false;
  from = std::clamp<int32_t>(from, 0, disc->leadout());
  // Clamped against the new from, so a reversed range becomes empty: 500 to 300 ends as 500 to
  // 500, which leaves the device stopped but still returns true.
  to = std::clamp<int32_t>(to, from, disc->leadout());
  d->disc = disc;
  d->position = static_cast<int64_t>(from) * CD_AUDIO_FRAMES;
  d->end = static_cast<int64_t>(to) * CD_AUDIO_FRAMES;
  d->mode = d->position < d->end ? mode : MCI_MODE_STOP;
  return true;
}

}  // namespace

bool mci_cd_play(uint32_t id, int32_t from, int32_t to) { return place(id, from, to, MCI_MODE_PLAY); }

bool mci_cd_cue(uint32_t id, int32_t from, int32_t to) { return place(id, from, to, MCI_MODE_PAUSE); }

void mci_cd_pause(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  if (Device* d = device(id); d && d->mode == MCI_MODE_PLAY) d->mode = MCI_MODE_PAUSE;
}

bool mci_cd_resume(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  Device* d = device(id);
  if (!d || d->mode != MCI_MODE_PAUSE) return false;
  d->mode = MCI_MODE_PLAY;
  return true;
}

void mci_cd_stop(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  // Position and end stay, so the stopping place can still be asked for, but mci_cd_resume
  // refuses, as it needs a pause.
  if (Device* d = device(id); d && d->mode != MCI_MODE_OPEN) d->mode = MCI_MODE_STOP;
}

void mci_cd_open_door(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  // Stopped before the eject and under the same lock, so no take falls between the two.
  if (Device* d = device(id)) d->mode = MCI_MODE_STOP;
  if (id) cd_drive_eject(static_cast<int>(id) - 1);
}

uint32_t mci_cd_mode(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  Device* d = device(id);
  return d ? d->mode : MCI_MODE_STOP;
}

int32_t mci_cd_position(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  Device* d = device(id);
  // Rounds down to the block that holds the sample: pair 1000 lies in block 1.
  return d ? static_cast<int32_t>(d->position / CD_AUDIO_FRAMES) : 0;
}

int32_t mci_cd_end(uint32_t id) {
  std::lock_guard<std::mutex> guard(all().lock);
  Device* d = device(id);
  return d ? static_cast<int32_t>(d->end / CD_AUDIO_FRAMES) : 0;
}

int mci_cd_take(int16_t* out, int pairs, int passed) {
  std::lock_guard<std::mutex> guard(all().lock);
  // Only the first playing device in letter order is heard and moves; another one playing waits
  // until it stops.
  for (Device& d : all().devices)
    if (d.open && d.mode == MCI_MODE_PLAY) return advance(d, out, pairs, passed);
  return 0;
}

// Without a buffer nothing is read from the disc, yet the end still stops the device.
void mci_cd_skip(int pairs) { mci_cd_take(nullptr, 0, pairs); }
