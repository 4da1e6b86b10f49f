// The sound output's buffer model, shared by both backends: a looping ring
// with a play cursor, locks through a staging copy, the regions as unlocked,
// and the headless backend whose cursor follows the host's ms clock. With
// SDL the audio callback consumes the ring instead (sound_sdl.cpp).
#include "platform/sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/bytes.h"
#include "platform/host.h"
#include "platform/sdl_backend.h"

namespace {

constexpr const char* DEFAULT_DEVICE_NAME = "Primary Sound Driver";
constexpr const char* HEADLESS_DEVICE_NAME = "Headless Audio Device";
constexpr int WAV_DEFAULT_RATE = 44100;
// What the headless backend keeps of the unlocked and played bytes at most,
// so a long run cannot eat the host's memory.
constexpr size_t KEEP_LIMIT_BYTES = 256u << 20;
constexpr uint32_t DEFAULT_WRITE_LEAD_FRAMES = 441;  // 10 ms at 44100 Hz

}  // namespace

struct SoundDevice {
  std::string id;
  int primary_rate = 0;
};

struct SoundBuffer {
  std::vector<uint8_t> ring;
  // Sized like the ring, so a lock of the whole ring fits. The caller fills these bytes without
  // holding the mutex, and the ring sees them only at sound_unlock.
  std::vector<uint8_t> staging;  // what a lock hands out
  int rate = 0;
  bool playing = false;
  bool lost = false;
  bool locked = false;
  // The outstanding lock: where it starts, the bytes up to the ring's end, and the bytes that
  // wrapped to offset 0. sound_unlock checks the caller's values against these.
  uint32_t lock_offset = 0, lock_first = 0, lock_second = 0;
  uint32_t cursor = 0;      // play cursor
  // Never wraps with the ring and is left alone by sound_set_position, so it measures total
  // progress while cursor gives only the place.
  uint64_t consumed = 0;    // bytes the cursor has passed since creation
  // Headless: when play began and what had been consumed then.
  uint32_t play_start_ms = 0;
  // Together with play_start_ms this is the baseline for catch_up_locked. It is set when play
  // begins and holds until the next start after a stop.
  uint64_t consumed_at_play = 0;
};

namespace {

struct Sound {
  std::mutex mutex;
  std::vector<std::string> extra_devices{HEADLESS_DEVICE_NAME};
  uint32_t write_lead = DEFAULT_WRITE_LEAD_FRAMES * SOUND_FRAME_BYTES;
  SoundFaults faults;
  // Counts locks with valid arguments, including those that then report a lost buffer.
  int locks_seen = 0;  // since the faults were set
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
  bool sdl = false;  // the open device plays through SDL
  uint32_t sdl_period = 0;  // bytes the callback takes at a time
  // What was unlocked and heard, kept for tests and the WAV file.
  std::vector<SoundBlock> blocks;
  size_t kept_bytes = 0;
  std::vector<uint8_t> played;
  int last_rate = 0;  // of the last buffer made
};

// Allocated once and never destroyed, so the mutex stays usable for calls that come during static
// destruction.
Sound& sound() {
  static Sound* s = new Sound;
  return *s;
}

// Decides whether an unlocked region is recorded: on the virtual clock, or when the WAV file is
// asked for. The limit is tested before a region is added, so the last one kept may run past it.
bool keeping(const Sound& s) {
  if (s.kept_bytes >= KEEP_LIMIT_BYTES) return false;
  if (host_clock_is_virtual()) return true;
  const char* path = std::getenv("RYT_HEADLESS_AUDIO");
  return path && *path;
}

// Moves the play cursor over n bytes; out (when given) receives them.
void consume_locked(Sound& s, SoundBuffer& b, uint64_t n, uint8_t* out) {
  const uint32_t size = static_cast<uint32_t>(b.ring.size());
  if (size == 0 || n == 0) return;
  // Under SDL nothing is recorded here, which keeps the audio callback from growing a vector.
  const bool record = !s.sdl && host_clock_is_virtual() && s.played.size() < KEEP_LIMIT_BYTES;
  uint64_t left = n;
  while (left > 0) {
    uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(left, size - b.cursor));
    const uint8_t* from = b.ring.data() + b.cursor;
    if (out) {
      std::memcpy(out, from, run);
      out += run;
    }
    if (record && s.played.size() < KEEP_LIMIT_BYTES) s.played.insert(s.played.end(), from, from + run);
    b.cursor = (b.cursor + run) % size;
    left -= run;
    // Beyond what is kept, only the cursor's place matters.
    if (!out && !record && left > size) left %= size;
  }
  // Adds n and not the bytes walked, because left may have been cut down by whole laps of the
  // ring.
  b.consumed += n;
}

// Headless: brings the cursor to where the clock says it is.
void catch_up_locked(Sound& s, SoundBuffer& b) {
  if (s.sdl || !b.playing || b.rate <= 0) return;
  // Unsigned subtraction gives the right span even when the 32-bit millisecond count wraps between
  // the two readings.
  uint32_t elapsed = host_time_ms() - b.play_start_ms;
  // Counted from the start of play rather than from the last call, so rounding does not add up: at
  // 44100 Hz, 1 ms gives 44 frames, yet 10 ms gives 441 and not 440. The product needs 64 bits,
  // since 100 s at that rate already exceeds 32.
  uint64_t frames = static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(b.rate) / 1000u;
  uint64_t target = b.consumed_at_play + frames * SOUND_FRAME_BYTES;
  // Calls within the same millisecond find target equal to consumed and move nothing.
  if (target > b.consumed) consume_locked(s, b, target - b.consumed, nullptr);
}

// Turns an identifier into its index in the device list: 0 for the default, 1 for the first extra
// device. An unknown identifier would yield one past the last index, so sound_create rejects those
// before asking.
bool fails_creation(const Sound& s, const std::string& id) {
  int index = 0;
  if (!id.empty()) {
    auto it = std::find(s.extra_devices.begin(), s.extra_devices.end(), id);
    index = static_cast<int>(it - s.extra_devices.begin()) + 1;
  }
  return std::find(s.faults.fail_create.begin(), s.faults.fail_create.end(), index) != s.faults.fail_create.end();
}

// Little-endian fields appended to a file's bytes.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 2);
  le_put16(&out[out.size() - 2], v);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  le_put32(&out[out.size() - 4], v);
}

// Writes the regions back to back in the order of unlocking and ignores their ring offsets, so the
// file is the stream as it was written, not a picture of the ring. data_bytes is set even when
// writing fails.
bool write_wav(const std::string& path, int rate, const std::vector<SoundBlock>& blocks, uint32_t* data_bytes) {
  uint32_t data = 0;
  for (const SoundBlock& block : blocks) data += static_cast<uint32_t>(block.bytes.size());
  std::vector<uint8_t> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36. For 1764 bytes
  // of sound the field holds 1800.
  put32(header, 36 + data);
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(header, 16);
  put16(header, 1);  // PCM
  put16(header, 2);  // stereo
  put32(header, static_cast<uint32_t>(rate));
  put32(header, static_cast<uint32_t>(rate) * SOUND_FRAME_BYTES);
  put16(header, SOUND_FRAME_BYTES);
  put16(header, 16);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  put32(header, data);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  for (const SoundBlock& block : blocks)
    out.write(reinterpret_cast<const char*>(block.bytes.data()), static_cast<std::streamsize>(block.bytes.size()));
  *data_bytes = data;
  // A file that could not be opened also ends here as false, because writes to a failed stream do
  // nothing.
  return static_cast<bool>(out);
}

}  // namespace

// Called by the SDL audio callback: fills out with the ring's next bytes,
// or silence while nothing plays.
void sound_sdl_fill(uint8_t* out, int bytes) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  SoundBuffer* b = s.buffer;
  // Silence does not move the cursor or consumed, so sound_frames_played counts ring bytes only.
  if (!b || !b->playing || b->lost || bytes <= 0) {
    std::memset(out, 0, static_cast<size_t>(std::max(bytes, 0)));
    return;
  }
  consume_locked(s, *b, static_cast<uint64_t>(bytes), out);
}

// Entry 0 is the default with an empty identifier. The SDL names are fetched without taking the
// sound mutex; the headless list needs it because tests can replace that list.
std::vector<SoundDeviceInfo> sound_list_devices() {
  std::vector<SoundDeviceInfo> list{{DEFAULT_DEVICE_NAME, ""}};
  if (!gui_is_headless() && sdl_is_started()) {
    for (const std::string& name : sdl_audio_devices()) list.push_back({name, name});
    return list;
  }
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const std::string& name : s.extra_devices) list.push_back({name, name});
  return list;
}

// Checks for an open device, opens SDL without the mutex, then takes the mutex again to publish
// the result. The buffer's rate is not known yet, so SDL opens at 44100 and sound_create_buffer
// reopens it if the rate differs.
int sound_create(const std::string& id, SoundDevice** device) {
  *device = nullptr;
  const bool sdl = !gui_is_headless() && sdl_is_started();
  Sound& s = sound();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.device) return SOUND_ERR_FAILED;
  }
  // SDL's calls stay outside the lock that its audio callback takes.
  if (sdl && !sdl_audio_open(id, WAV_DEFAULT_RATE)) return SOUND_ERR_FAILED;
  std::lock_guard<std::mutex> lock(s.mutex);
  // Asked again because another thread may have created a device while the mutex was free.
  if (s.device) return SOUND_ERR_FAILED;
  if (!sdl) {
    if (!id.empty() && std::find(s.extra_devices.begin(), s.extra_devices.end(), id) == s.extra_devices.end())
      return SOUND_ERR_INVALID;
    if (fails_creation(s, id)) return SOUND_ERR_FAILED;
  }
  // Fixes the backend for as long as this device is open; later calls read s.sdl instead of asking
  // the GUI again.
  s.sdl = sdl;
  s.device = new SoundDevice{id, 0};
  *device = s.device;
  return SOUND_OK;
}

int sound_get_caps(SoundDevice* device) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  return device && device == s.device ? SOUND_OK : SOUND_ERR_INVALID;
}

int sound_set_cooperative_level(SoundDevice* device, WindowHandle, int level) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!device || device != s.device) return SOUND_ERR_INVALID;
  // The level is not stored. Headless refuses just the levels listed in the faults, and SDL
  // accepts any.
  if (!s.sdl && std::find(s.faults.fail_levels.begin(), s.faults.fail_levels.end(), level) != s.faults.fail_levels.end())
    return SOUND_ERR_FAILED;
  return SOUND_OK;
}

// No object is made: success only tells the caller that the device is open and no headless fault
// forbids it.
int sound_create_primary_buffer(SoundDevice* device) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!device || device != s.device) return SOUND_ERR_INVALID;
  return !s.sdl && s.faults.fail_primary ? SOUND_ERR_FAILED : SOUND_OK;
}

int sound_set_primary_format(SoundDevice* device, int rate) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!device || device != s.device || rate <= 0) return SOUND_ERR_INVALID;
  device->primary_rate = rate;
  return SOUND_OK;
}

int sound_create_buffer(SoundDevice* device, uint32_t bytes, int rate, SoundBuffer** buffer) {
  *buffer = nullptr;
  Sound& s = sound();
  bool sdl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // One buffer at a time, and its size must be whole frames, so the wrap never splits a frame.
    if (!device || device != s.device || s.buffer || rate <= 0 || bytes == 0 || bytes % SOUND_FRAME_BYTES != 0)
      return SOUND_ERR_INVALID;
    sdl = s.sdl;
  }
  // Returns at once if SDL already runs this device at this rate. Otherwise it closes and reopens
  // the device, which must happen without the mutex because the callback takes it.
  if (sdl && !sdl_audio_open(device->id, rate)) return SOUND_ERR_FAILED;
  uint32_t period = sdl ? sdl_audio_period_bytes() : 0;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.buffer) return SOUND_ERR_INVALID;
  if (!sdl && s.faults.fail_buffer) return SOUND_ERR_FAILED;
  s.sdl_period = period;
  auto* b = new SoundBuffer;
  // Zero is silence in signed 16-bit PCM, so a buffer played before its first unlock is silent.
  b->ring.assign(bytes, 0);
  b->staging.assign(bytes, 0);
  b->rate = rate;
  s.buffer = b;
  // Kept apart from the buffer, because sound_shutdown writes the WAV header after the buffer is
  // gone.
  s.last_rate = rate;
  *buffer = b;
  return SOUND_OK;
}

// Null, or a pointer that is not the current buffer, is ignored; sound_release relies on this when
// no buffer was made.
void sound_release_buffer(SoundBuffer* buffer) {
  if (!buffer) return;
  Sound& s = sound();
  bool sdl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (buffer != s.buffer) return;
    sdl = s.sdl;
  }
  // The callback takes the same lock: pause the device outside it.
  if (sdl) sdl_audio_pause(true);
  std::lock_guard<std::mutex> lock(s.mutex);
  // Cleared under the mutex before the delete, so a callback that still comes finds no buffer and
  // plays silence.
  s.buffer = nullptr;
  delete buffer;
}

// The buffer goes first, because sound_release_buffer reads s.sdl to know whether to pause. It
// takes the mutex itself, and std::mutex is not recursive, so the pointer is copied out and the
// mutex dropped before the call.
void sound_release(SoundDevice* device) {
  Sound& s = sound();
  SoundBuffer* buffer;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!device || device != s.device) return;
    buffer = s.buffer;
  }
  sound_release_buffer(buffer);
  bool sdl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sdl = s.sdl;
    s.device = nullptr;
    s.sdl = false;
  }
  if (sdl) sdl_audio_close();
  delete device;
}

// Either result pointer may be null.
int sound_get_position(SoundBuffer* buffer, uint32_t* play, uint32_t* write) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!buffer || buffer != s.buffer) return SOUND_ERR_INVALID;
  if (!s.sdl && s.faults.fail_position) return SOUND_ERR_FAILED;
  catch_up_locked(s, *buffer);
  const uint32_t size = static_cast<uint32_t>(buffer->ring.size());
  // With SDL the callback takes a whole period at once, so the write cursor stays one period ahead
  // of the play cursor.
  uint32_t lead = s.sdl ? s.sdl_period : s.write_lead;
  if (play) *play = buffer->cursor;
  // With a ring of 8000 bytes, cursor 7000 and lead 1764, the write cursor is 764. Reducing lead
  // first lets a lead longer than the ring work too.
  if (write) *write = (buffer->cursor + lead % size) % size;
  return SOUND_OK;
}

uint64_t sound_frames_played() {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.buffer) return 0;
  catch_up_locked(s, *s.buffer);
  return s.buffer->consumed / SOUND_FRAME_BYTES;
}

int sound_lock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* first_bytes,
               uint8_t** second, uint32_t* second_bytes) {
  *first = *second = nullptr;
  *first_bytes = *second_bytes = 0;
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!buffer || buffer != s.buffer || buffer->locked) return SOUND_ERR_INVALID;
  const uint32_t size = static_cast<uint32_t>(buffer->ring.size());
  // Locking exactly the whole ring is allowed, from any offset inside it.
  if (offset >= size || bytes == 0 || bytes > size) return SOUND_ERR_INVALID;
  catch_up_locked(s, *buffer);
  const int n = ++s.locks_seen;
  // With lost_on_lock 3 and lost_locks 2, locks 3 and 4 find the buffer lost and lock 5 does not,
  // provided the caller restores after each. The lost flag stays set until sound_restore.
  if (s.faults.lost_on_lock > 0 && n >= s.faults.lost_on_lock && n < s.faults.lost_on_lock + s.faults.lost_locks)
    buffer->lost = true;
  if (buffer->lost) return SOUND_ERR_BUFFER_LOST;
  buffer->locked = true;
  buffer->lock_offset = offset;
  // With a ring of 1000, offset 900 and 300 bytes, the first region has 100 bytes and the second
  // 200.
  buffer->lock_first = std::min(bytes, size - offset);
  buffer->lock_second = bytes - buffer->lock_first;
  // Staging starts with the ring's present contents, so bytes the caller leaves untouched go back
  // unchanged. Both regions lie end to end in staging, the wrapped one right after the first.
  std::memcpy(buffer->staging.data(), buffer->ring.data() + offset, buffer->lock_first);
  std::memcpy(buffer->staging.data() + buffer->lock_first, buffer->ring.data(), buffer->lock_second);
  *first = buffer->staging.data();
  *first_bytes = buffer->lock_first;
  if (buffer->lock_second) {
    *second = buffer->staging.data() + buffer->lock_first;
    *second_bytes = buffer->lock_second;
  }
  return SOUND_OK;
}

int sound_unlock(SoundBuffer* buffer, uint8_t* first, uint32_t first_bytes, uint8_t* second, uint32_t second_bytes) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!buffer || buffer != s.buffer || !buffer->locked) return SOUND_ERR_INVALID;
  uint8_t* want_second = buffer->lock_second ? buffer->staging.data() + buffer->lock_first : nullptr;
  // The whole lock must be given back with the same pointers and sizes. A mismatch changes nothing
  // and leaves the buffer locked.
  if (first != buffer->staging.data() || first_bytes != buffer->lock_first || second != want_second ||
      second_bytes != buffer->lock_second)
    return SOUND_ERR_INVALID;
  // Must come before the copy: time that has already passed played the old bytes, and on the
  // virtual clock they are recorded from the ring.
  catch_up_locked(s, *buffer);
  buffer->locked = false;
  std::memcpy(buffer->ring.data() + buffer->lock_offset, first, first_bytes);
  if (second_bytes) std::memcpy(buffer->ring.data(), second, second_bytes);
  if (keeping(s)) {
    // A wrapped lock is kept as two blocks, the second at offset 0, in the order the caller wrote
    // them.
    s.blocks.push_back({buffer->lock_offset, std::vector<uint8_t>(first, first + first_bytes)});
    if (second_bytes) s.blocks.push_back({0, std::vector<uint8_t>(second, second + second_bytes)});
    s.kept_bytes += first_bytes + second_bytes;
  }
  return SOUND_OK;
}

int sound_restore(SoundBuffer* buffer) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!buffer || buffer != s.buffer) return SOUND_ERR_INVALID;
  // A buffer that is not lost keeps its contents and still gets SOUND_OK. The cursor and the
  // playing state are left alone either way.
  if (buffer->lost) {
    buffer->lost = false;
    std::fill(buffer->ring.begin(), buffer->ring.end(), 0);
  }
  return SOUND_OK;
}

int sound_set_position(SoundBuffer* buffer, uint32_t play) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!buffer || buffer != s.buffer || play >= buffer->ring.size() || play % SOUND_FRAME_BYTES != 0)
    return SOUND_ERR_INVALID;
  // Settles the elapsed time against the old place first; otherwise the next catch-up would add it
  // to the new one. As consumed does not change here, the baseline stays valid.
  catch_up_locked(s, *buffer);
  buffer->cursor = play;
  return SOUND_OK;
}

int sound_play(SoundBuffer* buffer) {
  Sound& s = sound();
  bool sdl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!buffer || buffer != s.buffer) return SOUND_ERR_INVALID;
    if (buffer->lost) return SOUND_ERR_BUFFER_LOST;
    sdl = s.sdl;
    // A second play call keeps the running baseline, since restarting it here would drop the time
    // not yet caught up.
    if (!buffer->playing) {
      buffer->playing = true;
      buffer->play_start_ms = host_time_ms();
      buffer->consumed_at_play = buffer->consumed;
    }
  }
  if (sdl) sdl_audio_pause(false);
  return SOUND_OK;
}

int sound_stop(SoundBuffer* buffer) {
  Sound& s = sound();
  bool sdl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!buffer || buffer != s.buffer) return SOUND_ERR_INVALID;
    // Must precede clearing playing, because catch_up_locked does nothing for a stopped buffer and
    // the time since the last call would be lost.
    catch_up_locked(s, *buffer);
    buffer->playing = false;
    sdl = s.sdl;
  }
  if (sdl) sdl_audio_pause(true);
  return SOUND_OK;
}

bool sound_is_playing(SoundBuffer* buffer) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  return buffer && buffer == s.buffer && buffer->playing;
}

void sound_shutdown() {
  Sound& s = sound();
  SoundDevice* device;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    device = s.device;
  }
  // Does nothing for a null device. The recorded blocks belong to the shared state, not the
  // buffer, so they are still there to be written below.
  sound_release(device);
  std::lock_guard<std::mutex> lock(s.mutex);
  const char* path = std::getenv("RYT_HEADLESS_AUDIO");
  if (!path || !*path) return;
  // If no buffer was ever made, the file is a bare 44-byte header at 44100 Hz.
  int rate = s.last_rate > 0 ? s.last_rate : WAV_DEFAULT_RATE;
  uint32_t data = 0;
  if (!write_wav(path, rate, s.blocks, &data)) std::fprintf(stderr, "RYT_HEADLESS_AUDIO: cannot write %s\n", path);
  char text[64];
  std::snprintf(text, sizeof text, "%d Hz, %u bytes", rate, data);
  gui_log_effect("audio", text);
}

// Names become indexes 1, 2 and so on, as fail_create counts them. A device already open is not
// affected.
void sound_headless_set_devices(const std::vector<std::string>& names) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.extra_devices = names;
}

void sound_headless_set_write_lead(uint32_t bytes) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.write_lead = bytes;
}

// Restarting the count makes lost_on_lock relative to this call.
void sound_headless_set_faults(const SoundFaults& faults) {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults = faults;
  s.locks_seen = 0;
}

std::vector<SoundBlock> sound_headless_blocks() {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.blocks;
}

std::vector<uint8_t> sound_headless_played() {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Includes the time up to this call, so a test need not query the cursor first.
  if (s.buffer) catch_up_locked(s, *s.buffer);
  return s.played;
}

// Leaves an open device, its buffer and last_rate as they are; only settings and recordings go
// back.
void sound_headless_reset() {
  Sound& s = sound();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.extra_devices = {HEADLESS_DEVICE_NAME};
  s.write_lead = DEFAULT_WRITE_LEAD_FRAMES * SOUND_FRAME_BYTES;
  s.faults = SoundFaults{};
  s.locks_seen = 0;
  s.blocks.clear();
  s.kept_bytes = 0;
  s.played.clear();
}
