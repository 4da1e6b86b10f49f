// The board's sound output.
#include "plugins/whw/soundboard/dsout.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/gui.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "plugins/whw/soundboard/adpcm.h"
#include "plugins/whw/soundboard/chip_backend.h"
#include "plugins/whw/soundboard/romeo.h"
#include "plugins/whw/soundboard/rsmp_converter.h"
#include "plugins/whw/soundboard/tonelia_settings.h"

namespace {

// Mixes the board's sound into a block of 32-bit stereo frames and copies it, half a buffer at a
// time, into a looping device buffer. Register writes and ticks call dsout_render as emulated time
// passes; dsout_pump watches the play position and has fill_half top up, convert and copy the half
// not being played. Streams are registered first, then dsout_open prepares the device and
// dsout_restart starts the streams and playback. A rate of 0 marks the output as closed and turns
// rendering, pumping and restarting into no-ops.
constexpr uint32_t HALF_ROUNDING = 3;
constexpr uint32_t FRAME_ALIGN_MASK = ~3u;
constexpr uint32_t MS_PER_HALF_BUFFER = 2000;
constexpr uint32_t OLDER_CATCH_UP_MS = 1000;
constexpr uint32_t MS_PER_SECOND = 1000;
constexpr uint32_t CHIP_RATE = 55466;
constexpr uint32_t STEREO = 2;
constexpr uint32_t MODE_START = 0;
constexpr uint32_t MODE_ADD = 1;
constexpr int32_t SAMPLE_MIN = -32768;
constexpr int32_t SAMPLE_MAX = 32767;
constexpr uint32_t PACK = 4;
constexpr uint32_t CPUID_FEATURES = 1;
constexpr uint32_t CPUID_EDX_MMX = 1u << 23;
constexpr uint8_t FILLED_FIRST = 0;
constexpr uint8_t FILLED_SECOND = 1;

constexpr const char* BOX_PRIMARY = "DSPri";
constexpr const char* BOX_SECONDARY = "DS2nd";
constexpr const char* BOX_MIX = "stream_initialize";

struct Registry {
  SoundStreamFn slots[DSOUT_MAX_STREAMS];
  uint32_t count;
};

struct Output {
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
  uint32_t rate = 0;  // 0 while closed
  uint32_t half_frames = 0;
  uint32_t half_bytes = 0;
  std::unique_ptr<int32_t[]> mix;
  // half_frames plus reserve, in stereo frames. The reserve lets rendering run ahead of the device
  // without losing sound.
  uint32_t capacity = 0;
  uint32_t write_frame = 0;
  // While open, write_frame + free equals capacity; dsout_render and fill_half both keep this sum.
  uint32_t free = 0;
  uint32_t reserve = 0;
  uint8_t fill_state = DSOUT_FILLED_NONE;
  bool mmx = false;
  std::unique_ptr<int16_t[]> converted;  // one half
  uint32_t mark_ms = 0;  // the older build's wall clock at the last pump
};

Registry registry;
Output output;
bool fail_allocation = false;

bool host_has_mmx() {
  const CpuidSource& cpu = host_cpuid_source();
  // The EFLAGS test comes first because a processor that fails it may not have the CPUID
  // instruction.
  return cpu.eflags_id_toggles() && (cpu.cpuid(CPUID_FEATURES).edx & CPUID_EDX_MMX) != 0;
}

template <typename T>
std::unique_ptr<T[]> allocate(size_t count) {
  // A single-shot failure: the flag clears itself, so the allocation after it works again.
  if (fail_allocation) {
    fail_allocation = false;
    return nullptr;
  }
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

void call_streams(uint32_t mode, int32_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < registry.count; ++i) registry.slots[i](mode, buffer, count);
}

// The whole buffer silent, played from its start.
void clear_buffer() {
  uint8_t *first, *second;
  uint32_t first_bytes, second_bytes;
  if (sound_lock(output.buffer, 0, 2 * output.half_bytes, &first, &first_bytes, &second, &second_bytes) == SOUND_OK) {
    std::memset(first, 0, first_bytes);
    // A locked range that wraps past the buffer's end comes in two pieces; second is null when it
    // does not.
    if (second) std::memset(second, 0, second_bytes);
    sound_unlock(output.buffer, first, first_bytes, second, second_bytes);
  }
  sound_set_position(output.buffer, 0);
  // With no half marked as filled, the next pump fills one whatever the play position.
  output.fill_state = DSOUT_FILLED_NONE;
}

// Undoes a partly finished dsout_open through dsout_close, which copes with pieces not yet
// created. A null box refuses silently.
bool refuse(WhwWindow owner, const char* box) {
  if (box && tonelia_traits().output_boxes) gui_message_box(owner, box, "", MB_OK);
  dsout_close();
  return false;
}

void fill_half(uint32_t offset) {
  // Tops the mix up to exactly one half if emulation has rendered less.
  if (output.free > output.reserve) dsout_render(output.free - output.reserve);
  uint8_t *first, *second;
  uint32_t first_bytes, second_bytes;
  int result = sound_lock(output.buffer, offset, output.half_bytes, &first, &first_bytes, &second, &second_bytes);
  // A lost buffer is restored and locked once more; if that fails too, this half is not copied.
  if (result == SOUND_ERR_BUFFER_LOST && sound_restore(output.buffer) == SOUND_OK)
    result = sound_lock(output.buffer, offset, output.half_bytes, &first, &first_bytes, &second, &second_bytes);
  if (result == SOUND_OK) {
    dsout_convert(output.mix.get(), output.converted.get(), STEREO * output.half_frames, output.mmx);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(output.converted.get());
    std::memcpy(first, from, first_bytes);
    if (second) std::memcpy(second, from + first_bytes, second_bytes);
    sound_unlock(output.buffer, first, first_bytes, second, second_bytes);
  }
  // Frames rendered beyond the half move to the front; a half that could
  // not be locked is dropped all the same.
  uint32_t beyond = output.free < output.reserve ? output.reserve - output.free : 0;
  // With a half of 2208 and a reserve of 441, free at 341 means 100 frames beyond the half. They
  // move to the front, write_frame becomes 100 and free 2549, again 2649 in sum.
  std::memmove(output.mix.get(), output.mix.get() + STEREO * output.half_frames, sizeof(int32_t) * STEREO * beyond);
  output.write_frame = beyond;
  output.free = output.half_frames - beyond + output.reserve;
}

}  // namespace

DsoutView dsout_view() {
  return {output.rate,        output.half_frames, output.reserve, output.capacity, output.write_frame,
          output.free,        output.fill_state,  output.mmx,     output.mix.get(), registry.count};
}

void dsout_clear_streams() { registry = {}; }

uint32_t WHW_CALL dsout_add_stream(SoundStreamFn stream) {
  // Duplicates are not detected: a stream added twice is called twice for each block.
  if (registry.count >= DSOUT_MAX_STREAMS) return 0;
  registry.slots[registry.count++] = stream;
  return 1;
}

bool dsout_open(WhwWindow owner, uint32_t rate_index, int32_t buffer_ms) {
  dsout_close();
  const ToneliaBuildTraits& build = tonelia_traits();
  // Without the converter the output plays at the chip rate.
  const uint32_t rate = !build.rate_converter
                            ? CHIP_RATE
                            : DSOUT_RATES[rate_index < std::size(DSOUT_RATES) ? rate_index : DSOUT_RATE_INDEX_DEFAULT];
  const uint32_t ms = tonelia_buffer_ms(buffer_ms);
  // The milliseconds cover both halves, hence 2000. The result is rounded up to a multiple of 4:
  // 44100 Hz and 100 ms give 2205, then 2208.
  output.half_frames = (rate * ms / MS_PER_HALF_BUFFER + HALF_ROUNDING) & FRAME_ALIGN_MASK;
  output.half_bytes = output.half_frames * SOUND_FRAME_BYTES;
  if (sound_create("", &output.device) != SOUND_OK) return refuse(owner, nullptr);
  // Normal level is the fallback when priority is denied; only failing both refuses the output.
  if (sound_set_cooperative_level(output.device, owner, SOUND_LEVEL_PRIORITY) != SOUND_OK &&
      sound_set_cooperative_level(output.device, owner, SOUND_LEVEL_NORMAL) != SOUND_OK)
    return refuse(owner, nullptr);
  if (build.primary_format) {
    if (sound_create_primary_buffer(output.device) != SOUND_OK) return refuse(owner, BOX_PRIMARY);
    sound_set_primary_format(output.device, static_cast<int>(rate));
  }
  if (sound_create_buffer(output.device, 2 * output.half_bytes, static_cast<int>(rate), &output.buffer) != SOUND_OK)
    return refuse(owner, BOX_SECONDARY);
  clear_buffer();
  output.reserve = rate * build.reserve_ms / MS_PER_SECOND;
  output.capacity = output.half_frames + output.reserve;
  output.mix = allocate<int32_t>(STEREO * static_cast<size_t>(output.capacity));
  output.converted = output.mix ? allocate<int16_t>(STEREO * static_cast<size_t>(output.half_frames)) : nullptr;
  if (!output.mix || !output.converted) return refuse(owner, BOX_MIX);
  output.mmx = build.mmx_pack && host_has_mmx();
  output.write_frame = 0;
  output.free = output.capacity;
  // Set only once the buffers exist, because a nonzero rate lets dsout_render and dsout_pump use
  // them.
  output.rate = rate;
  output.mark_ms = host_time_ms();
  if (!build.rate_converter) return true;
  if (!rsmp_open(rate_converter, dsout_chip_source, output.capacity, CHIP_RATE, rate)) return refuse(owner, nullptr);
  return true;
}

void dsout_close() {
  // The buffer goes before the device that created it. Registered streams are kept for the next
  // open.
  if (output.buffer) {
    sound_stop(output.buffer);
    sound_release_buffer(output.buffer);
  }
  if (output.device) sound_release(output.device);
  output.buffer = nullptr;
  output.device = nullptr;
  output.mix.reset();
  output.converted.reset();
  output.rate = 0;
}

void dsout_restart() {
  if (!output.rate) return;
  // Streams get the rate in place of a frame count and no buffer, so they must not write samples
  // in this mode.
  call_streams(MODE_START, nullptr, output.rate);
  sound_stop(output.buffer);
  clear_buffer();
  sound_play(output.buffer);
}

void WHW_CALL dsout_pump() {
  // Pending volumes and the queue are handled even while the output is closed.
  softchip_apply_requests();
  romeo_flush_queue();
  if (!output.rate) return;
  if (!tonelia_traits().rate_converter) {
    // Paced by the wall clock; a host that stalled catches up with at most
    // one second.
    const uint32_t now = host_time_ms();
    // 16 ms at 55466 Hz give 887 frames. The fraction is dropped, and fill_half makes up any
    // shortage. Unsigned subtraction also keeps the difference right when the clock wraps.
    if (now != output.mark_ms) dsout_render(std::min(now - output.mark_ms, OLDER_CATCH_UP_MS) * output.rate / MS_PER_SECOND);
    output.mark_ms = now;
  }
  uint32_t play, write;
  if (sound_get_position(output.buffer, &play, &write) != SOUND_OK) return;
  // The half being played is left alone and the other one refilled. fill_state limits this to once
  // per crossing, however often the pump runs.
  if (play < output.half_bytes) {
    if (output.fill_state != FILLED_SECOND) {
      output.fill_state = FILLED_SECOND;
      fill_half(output.half_bytes);
    }
  } else if (output.fill_state != FILLED_FIRST) {
    output.fill_state = FILLED_FIRST;
    fill_half(0);
  }
}

void dsout_render(uint32_t n) {
  if (!output.rate) return;
  // Frames beyond the free room are not rendered at all, so a request may yield fewer than n, or
  // none when the mix is full.
  n = std::min(n, output.free);
  if (n == 0) return;
  int32_t* at = output.mix.get() + STEREO * output.write_frame;
  if (tonelia_traits().rate_converter) {
    rsmp_fill(rate_converter, n);
    rsmp_read(rate_converter, at, n);
  } else {
    // Streams only add to the block, and this memory can still hold samples of an earlier half.
    std::fill_n(at, STEREO * n, 0);
  }
  call_streams(MODE_ADD, at, n);
  output.write_frame += n;
  output.free -= n;
}

// The converter's input at the chip rate. All three sources add, so the block is cleared first;
// the chip's FM is muted while a library supplies it.
uint32_t dsout_chip_source(int32_t* buffer, uint32_t n) {
  n = std::min(n, output.capacity);
  std::fill_n(buffer, STEREO * n, 0);
  adpcm_mix(adpcm, buffer, n);
  opna_mix(softchip, buffer, static_cast<int>(n));
  softchip_fm_pcm(buffer, n);
  return n;
}

void dsout_convert(const int32_t* mix, int16_t* out, uint32_t samples, bool packs) {
  // Clamps instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
  auto saturate = [](int32_t s) { return static_cast<int16_t>(std::clamp(s, SAMPLE_MIN, SAMPLE_MAX)); };
  uint32_t i = 0;
  if (packs) {
    // Four samples at a time, as a saturating pack does them.
    for (; i + PACK <= samples; i += PACK) {
      int16_t pack[PACK];
      for (uint32_t j = 0; j < PACK; ++j) pack[j] = saturate(mix[i + j]);
      std::memcpy(out + i, pack, sizeof pack);
    }
  }
  // Takes all samples without packing, or the up to three left over. Calls from fill_half leave
  // none, as a half is a multiple of 4 frames.
  for (; i < samples; ++i) out[i] = saturate(mix[i]);
}

void dsout_fail_next_allocation() { fail_allocation = true; }
