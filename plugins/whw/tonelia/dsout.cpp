// The board's sound output on the platform's sound device.
#include "plugins/whw/tonelia/dsout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sound.h"
#include "plugins/whw/tonelia/tonelia.h"

namespace {

constexpr uint32_t HALF_ROUNDING = 3;
constexpr uint32_t FRAME_ALIGN_MASK = ~3u;
constexpr int32_t SAMPLE_MIN = -32768;
constexpr int32_t SAMPLE_MAX = 32767;

struct Output {
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
  uint32_t rate = 0;  // 0 while closed
  uint32_t ring_frames = 0;
  uint32_t write_frame = 0;
  std::vector<int32_t> mix;     // stereo frames of one render
  std::vector<int16_t> frames;  // the same, converted
};

Output output;

// Writes count converted frames at the write position; a lost buffer is
// restored once, and a failed lock drops the frames.
void write_frames(uint32_t count) {
  uint8_t *first, *second;
  uint32_t first_bytes, second_bytes;
  uint32_t offset = output.write_frame * SOUND_FRAME_BYTES, bytes = count * SOUND_FRAME_BYTES;
  int result = sound_lock(output.buffer, offset, bytes, &first, &first_bytes, &second, &second_bytes);
  if (result == SOUND_ERR_BUFFER_LOST && sound_restore(output.buffer) == SOUND_OK)
    result = sound_lock(output.buffer, offset, bytes, &first, &first_bytes, &second, &second_bytes);
  if (result == SOUND_OK) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(output.frames.data());
    std::memcpy(first, from, first_bytes);
    if (second) std::memcpy(second, from + first_bytes, second_bytes);
    sound_unlock(output.buffer, first, first_bytes, second, second_bytes);
  }
  output.write_frame = (output.write_frame + count) % output.ring_frames;
}

}  // namespace

bool dsout_open(WhwWindow owner, uint32_t rate, uint32_t buffer_ms) {
  dsout_close();
  uint32_t half = (rate * buffer_ms / 2000 + HALF_ROUNDING) & FRAME_ALIGN_MASK;
  if (sound_create("", &output.device) != SOUND_OK) return false;
  if (sound_set_cooperative_level(output.device, owner) != SOUND_OK ||
      sound_set_primary_format(output.device, static_cast<int>(rate)) != SOUND_OK ||
      sound_create_buffer(output.device, 2 * half * SOUND_FRAME_BYTES, static_cast<int>(rate), &output.buffer) !=
          SOUND_OK) {
    dsout_close();
    return false;
  }
  output.ring_frames = 2 * half;
  output.mix.assign(2 * static_cast<size_t>(output.ring_frames), 0);
  output.frames.assign(2 * static_cast<size_t>(output.ring_frames), 0);
  output.write_frame = 0;
  output.rate = rate;
  return true;
}

void dsout_close() {
  if (output.device) sound_release(output.device);
  output.device = nullptr;
  output.buffer = nullptr;
  output.rate = 0;
}

// Interim until the two-half pump: playback starts at the write cursor, the buffer keeps what it holds.
void dsout_restart() {
  if (!output.rate) return;
  uint32_t play = 0, write = 0;
  if (sound_get_position(output.buffer, &play, &write) == SOUND_OK) output.write_frame = write / SOUND_FRAME_BYTES;
  sound_play(output.buffer);
}

// Interim until the rate converter and the pump: frames go to the buffer as they are made.
void dsout_render(uint32_t frames) {
  if (!output.rate) return;
  while (frames > 0) {
    uint32_t count = std::min(frames, output.ring_frames);
    std::fill_n(output.mix.begin(), 2 * count, 0);
    opna_mix(tonelia.chip, output.mix.data(), static_cast<int>(count));
    for (uint32_t i = 0; i < 2 * count; ++i)
      output.frames[i] = static_cast<int16_t>(std::clamp(output.mix[i], SAMPLE_MIN, SAMPLE_MAX));
    write_frames(count);
    frames -= count;
  }
}
