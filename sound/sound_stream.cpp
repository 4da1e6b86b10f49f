// The sound stream: the life cycle of the sound subsystem, the mixer that
// fills one half of the looping output buffer while the other plays, the
// beep, the 16-bit conversion, pause and resume, and the device list.
//
// Scheduler slots: 9 and 10 (the YM2612 timers, registered here).
#include "sound/sound_stream.h"

#include <algorithm>
#include <vector>

#include "devices/cdrom.h"
#include "machine/board.h"
#include "machine/pit.h"
#include "machine/program_port.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/status_port.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "sound/filter.h"
#include "sound/pcm.h"
#include "sound/pcm16.h"
#include "sound/realchip.h"

// Opens the sound output, fills its looping buffer half by half, and keeps the emulated sound
// devices moving when there is no output. snd_stream_update compares the play position with the
// half to be filled: until that half is free, snd_mix adds a small slice to stream.out, and once
// it is free snd_mix completes the block and lock_and_copy hands it over. Stream.fill_pos and
// stream.fill_first_half carry this progress between calls. Without an output buffer,
// advance_silently moves the devices by emulated time instead. snd_init must come first, as it
// settles the output rate the other parts are given.
uint8_t* snd_wave_ram;
int32_t snd_output_rate;
uint32_t snd_buffer_bytes;
bool snd_fm_active;
bool snd_filter_on;
bool snd_beep_on;
bool snd_beep_by_timer;
bool snd_beep_by_port;
int32_t snd_beep_amp = SND_BEEP_AMP;
int32_t snd_beep_count = SND_BEEP_RESET_COUNT;
bool realchip_present;
bool realchip_active;
std::atomic<bool> realchip_muted;

namespace {

constexpr int DEVICE_LIST_MAX = 8;
constexpr uint32_t BUFFER_ALIGN = 16;
constexpr int32_t FM_DEFAULT_RATE = 44100;
constexpr uint32_t BEEP_FROM_TIMER = 0x80;
constexpr uint32_t BEEP_SOURCE_ON = 0x01;
constexpr int32_t SAMPLE_MAX = 32767;
constexpr int32_t SAMPLE_MIN = -32768;
constexpr int HOST_FEATURE_MMX = 0;
constexpr uint32_t REALCHIP_SETTLE_MS = 1;
constexpr int32_t SILENT_MAX_MS = 1000;    // the emulated clock never runs further ahead
// Has to stay a power of two, because advance_silently uses it as a bit mask.
constexpr int SILENT_GROUP = 4;           // the PCM moves by pairs of stereo frames

struct Stream {
  int32_t buffer_ms = 0;  // SoundbufferSize taken at start-up
  int32_t wave_rate = 0;
  // Holds 32-bit sums of the sources, so several loud ones can be added without clipping before
  // snd_convert.
  std::vector<int32_t> mix;
  std::vector<int16_t> out;
  // Counted in 16-bit samples, not in frames or bytes, and runs from 0 to one half of the buffer.
  int32_t fill_pos = 0;
  bool fill_first_half = false;
  int32_t per_call_factor = 1;
  SoundDevice* device = nullptr;
  SoundBuffer* buffer = nullptr;
  std::vector<std::string> device_names;
  int selected = 0;
  std::string chosen_id;
  // Silent operation: the emulated millisecond of the last update, and the
  // samples owed since, in thousandths.
  uint32_t silent_last_ms = 0;
  uint64_t silent_owed = 0;
};
Stream stream;

int16_t saturate(int64_t x) { return static_cast<int16_t>(std::clamp<int64_t>(x, SAMPLE_MIN, SAMPLE_MAX)); }

// Works on interleaved stereo and puts the same value in both channels, so snd_beep_count runs
// down once per frame, not once per sample.
void add_beep(int32_t* block, int count) {
  for (int i = 0; i + 1 < count; i += 2) {
    block[i] += snd_beep_amp;
    block[i + 1] += snd_beep_amp;
    if (--snd_beep_count <= 0) {
      snd_beep_count = static_cast<int32_t>(snd_beep_period);
      // The complement of x is -x - 1, so 1000 would swing to -1001, and a second flip restores
      // the exact value.
      snd_beep_amp = ~snd_beep_amp;
    }
  }
}

// The buffer goes before the device it was created from. Null checks and cleared pointers let this
// run after a partly failed open and again at shutdown.
void release_output() {
  if (stream.buffer) {
    sound_stop(stream.buffer);
    sound_release_buffer(stream.buffer);
  }
  stream.buffer = nullptr;
  if (stream.device) sound_release(stream.device);
  stream.device = nullptr;
}

bool lock_and_copy(uint32_t offset, uint32_t bytes) {
  uint8_t *first, *second;
  uint32_t first_bytes, second_bytes;
  int result = sound_lock(stream.buffer, offset, bytes, &first, &first_bytes, &second, &second_bytes);
  // A lost buffer is restored and locked once more; a second failure is left to the caller, which
  // keeps the block.
  if (result == SOUND_ERR_BUFFER_LOST) {
    sound_restore(stream.buffer);
    result = sound_lock(stream.buffer, offset, bytes, &first, &first_bytes, &second, &second_bytes);
  }
  if (result != SOUND_OK) return false;
  const auto* block = reinterpret_cast<const uint8_t*>(stream.out.data());
  std::copy(block, block + first_bytes, first);
  // A lock may come back as two pieces when the range wraps round the end of the buffer; the
  // second continues where the first stopped.
  if (second) std::copy(block + first_bytes, block + first_bytes + second_bytes, second);
  sound_unlock(stream.buffer, first, first_bytes, second, second_bytes);
  ui_sound_level(stream.out.data(), first_bytes);
  return true;
}

// Without an output the chips still move, by the emulated time since the
// previous update at the rate a listener would have had, so the guest's PCM
// interrupts keep coming and the 16-bit device keeps taking blocks. The
// emulated clock is re-synchronised with the host's now and then: a jump
// back moves nothing, one forward at most a second.
void advance_silently(bool paused) {
  // The unsigned difference stays right when the millisecond counter wraps, and the signed cast
  // turns a jump back into a negative number, dropped below.
  const int32_t ms = static_cast<int32_t>(emu_ms_elapsed - stream.silent_last_ms);
  // Updated even while paused, so the time spent in a pause is not owed afterwards.
  stream.silent_last_ms = emu_ms_elapsed;
  if (paused || ms <= 0) return;
  stream.silent_owed += static_cast<uint64_t>(std::min(ms, SILENT_MAX_MS)) * PCM_SILENT_RATE * 2;
  // Whole groups are played and the rest stays owed, so no time is lost to rounding. At a rate of
  // 44100, one millisecond owes 88200 thousandths: 88 samples are played and 200 thousandths
  // remain.
  const int count = static_cast<int>(stream.silent_owed / 1000) & ~(SILENT_GROUP - 1);
  stream.silent_owed -= static_cast<uint64_t>(count) * 1000;
  if (pcm_master_on) pcm_advance_silent(count);
  if (pcm16_active) pcm16_advance_silent(count);
  cdrom_audio_advance(count, 0);
}

}  // namespace

// Returns 1 only when the FM engine cannot be created. A missing sound device or real chip is not
// an error: the machine then runs silently or without the chip.
int snd_init(uint8_t* wave_ram) {
  sched_register(SCHED_SLOT_YM2612_A, ym2612_timer_event);
  sched_register(SCHED_SLOT_YM2612_B, ym2612_timer_event);
  snd_wave_ram = wave_ram;
  stream = Stream{};
  stream.buffer_ms = settings.SoundbufferSize < 10 ? 20 : settings.SoundbufferSize;
  stream.wave_rate = settings.SamplingRate;
  stream.silent_last_ms = emu_ms_elapsed;
  snd_buffer_bytes = 0;
  snd_output_rate = settings.SamplingRate;
  snd_fm_active = false;
  if (snd_fm_engine_open()) return 1;
  // The open functions return true on failure. A rate of 0 from here on marks silent operation.
  if (snd_output_rate != 0 && snd_dsound_open()) {
    release_output();
    snd_output_rate = 0;
  }
  // Must follow the attempt to open the output, which may have changed the rate to 0.
  pcm16_set_output_rate(snd_output_rate);
  pit_set_output_rate(static_cast<uint32_t>(snd_output_rate));
  realchip_present = realchip_active = realchip_muted = false;
  if (realchip_load() == 0) {
    realchip_present = true;
    if (realchip_open() == 0) {
      realchip_active = settings.ROMEOenable;
      if (realchip_active) realchip_reset();
    }
  }
  // With the flag cleared, snd_reset sees a wanted filter as newly switched on and initialises it
  // for the final rate.
  snd_filter_on = false;
  snd_reset();
  return 0;
}

// The engine runs at the output rate, so FM keeps its pitch and pace at
// every rate the settings offer; silence leaves it at 44100.
bool snd_fm_engine_open() {
  int32_t rate = snd_output_rate > 0 ? snd_output_rate : FM_DEFAULT_RATE;
  return ym2612_create(SND_FM_CLOCK, rate) != 0;
}

bool snd_dsound_open() {
  std::vector<SoundDeviceInfo> devices = sound_list_devices();
  stream.device_names.clear();
  stream.selected = 0;
  stream.chosen_id.clear();
  bool kept = false;
  for (size_t i = 0; i < devices.size() && static_cast<int>(i) < DEVICE_LIST_MAX; ++i) {
    stream.device_names.push_back(devices[i].name);
    // Number 0 never matches, so it means the default device, as does a number outside the list. A
    // device without an id is listed but cannot be chosen.
    if (settings.DeviceNo > 0 && !devices[i].id.empty() && settings.DeviceNo == static_cast<int32_t>(i)) {
      stream.chosen_id = devices[i].id;
      stream.selected = static_cast<int>(i);
      kept = true;
    }
  }
  if (sound_create(stream.chosen_id, &stream.device) != SOUND_OK) {
    // A chosen device that fails to open gives way to the default one; if the default itself
    // failed, there is nothing left to try.
    if (!kept) return true;
    stream.selected = 0;
    if (sound_create("", &stream.device) != SOUND_OK) return true;
  }
  if (sound_get_caps(stream.device) != SOUND_OK ||
      sound_set_cooperative_level(stream.device, app_main_window) != SOUND_OK) {
    release_output();
    return true;
  }
  if (snd_create_buffers()) {
    release_output();
    return true;
  }
  // A quarter of the byte count is the number of 16-bit samples in one half, so each block holds
  // exactly one half.
  stream.out.assign(snd_buffer_bytes / 4, 0);
  stream.mix.assign(snd_buffer_bytes / 4, 0);
  if (sound_play(stream.buffer) != SOUND_OK) {
    release_output();
    return true;
  }
  return false;
}

// Four times the buffer figure in milliseconds of sound, a multiple of 16
// bytes; each half holds twice the figure.
bool snd_create_buffers() {
  if (sound_set_primary_format(stream.device, stream.wave_rate) != SOUND_OK) return true;
  // With 4-byte frames, a figure of 20 ms at 44100 Hz gives 14112 bytes, or 80 ms, already a
  // multiple of 16.
  uint64_t bytes = static_cast<uint64_t>(SOUND_FRAME_BYTES) * stream.buffer_ms * SOUND_FRAME_BYTES *
                   static_cast<uint64_t>(stream.wave_rate) / 1000u;
  bytes = (bytes + BUFFER_ALIGN - 1) / BUFFER_ALIGN * BUFFER_ALIGN;
  if (bytes == 0 || bytes > UINT32_MAX / 2) return true;
  snd_buffer_bytes = static_cast<uint32_t>(bytes);
  if (sound_create_buffer(stream.device, snd_buffer_bytes, stream.wave_rate, &stream.buffer) != SOUND_OK) {
    snd_buffer_bytes = 0;
    return true;
  }
  uint8_t *first, *second;
  uint32_t first_bytes, second_bytes;
  if (sound_lock(stream.buffer, 0, snd_buffer_bytes, &first, &first_bytes, &second, &second_bytes) != SOUND_OK)
    return true;
  std::fill(first, first + first_bytes, 0);
  sound_unlock(stream.buffer, first, first_bytes, second, second_bytes);
  return false;
}

void snd_reset() {
  snd_ports_reset();
  pcm_reset();
  ym2612_ports_reset();
  ym2612_reset();
  snd_beep_by_timer = snd_beep_by_port = snd_beep_on = false;
  snd_beep_count = SND_BEEP_RESET_COUNT;
  snd_beep_amp = SND_BEEP_AMP;
  snd_fm_active = false;
  pcm_master_on = false;
  bool want_filter = settings.FilterEnable != 0;
  // The filter is set up or freed only when the setting changed; one that stays on is just
  // updated.
  if (want_filter != snd_filter_on) {
    if (want_filter)
      filter_init(snd_output_rate);
    else
      filter_free();
    snd_filter_on = want_filter;
  } else if (want_filter) {
    filter_update();
  }
  // Done before the setting is compared, so a chip about to be switched off is reset while it
  // still counts as active.
  if (realchip_active) realchip_reset();
  bool want_chip = settings.ROMEOenable != 0;
  if (realchip_active == want_chip) return;
  if (realchip_present && !realchip_active) {
    realchip_reset();
    host_sleep_ms(REALCHIP_SETTLE_MS);
  }
  // Evaluated left to right: switching off never opens the card, and switching on succeeds only if
  // the card is present and opens.
  realchip_active = want_chip && realchip_present && realchip_open() == 0;
}

void snd_shutdown() {
  if (realchip_present) {
    if (realchip_active) {
      realchip_reset();
      host_sleep_ms(REALCHIP_SETTLE_MS);
    }
    realchip_unload();
    host_sleep_ms(REALCHIP_SETTLE_MS);
  }
  filter_free();
  snd_filter_on = false;
  ym2612_destroy();
  release_output();
  stream.mix = {};
  stream.out = {};
  stream.device_names.clear();
  stream.chosen_id.clear();
}

void snd_stream_update(bool paused) {
  if (!stream.buffer) {
    advance_silently(paused);
    return;
  }
  uint32_t play, write;
  if (sound_get_position(stream.buffer, &play, &write) != SOUND_OK) return;
  const uint32_t half_bytes = snd_buffer_bytes / 2;
  // A half is due once the play position is in the other one. At the start fill_first_half is
  // false and playback is in the first half, so the second is filled at once.
  bool due = stream.fill_first_half ? play >= half_bytes : play < half_bytes;
  if (paused)
    snd_mute_real_chip();
  else
    snd_resync_real_chip();
  if (!due) {
    snd_mix(paused, false);
    return;
  }
  snd_mix(paused, true);
  // After a failed copy fill_pos stays at the end, so the next snd_mix returns at once and the
  // same finished block is tried again.
  if (!lock_and_copy(stream.fill_first_half ? 0 : half_bytes, half_bytes)) return;
  stream.fill_pos = 0;
  stream.fill_first_half = !stream.fill_first_half;
}

void snd_mix(bool paused, bool complete) {
  const int32_t half = static_cast<int32_t>(snd_buffer_bytes / 4);
  if (stream.fill_pos >= half) return;
  int32_t count = half - stream.fill_pos;
  // An ordinary call mixes about 2 ms: 14112 bytes with a 20 ms figure give 14112 / 80 = 176
  // samples, or 88 stereo frames. This spreads the work, and the completing call takes whatever is
  // left.
  if (!complete)
    count = std::min<int32_t>(count, static_cast<int32_t>(stream.per_call_factor * snd_buffer_bytes /
                                                          (static_cast<uint32_t>(stream.buffer_ms) * 4u)));
  // The delay is the length of the whole buffer, 80 ms for a 20 ms figure. It comes before the
  // paused return so that key-offs queued by snd_mute_real_chip can still go out.
  if (realchip_active) realchip_flush(static_cast<uint32_t>(4 * stream.buffer_ms));
  int16_t* out = stream.out.data() + stream.fill_pos;
  if (paused) {
    std::fill(out, out + count, 0);
    stream.fill_pos += count;
    return;
  }
  if (snd_output_rate == 0) {
    if (pcm_master_on) pcm_advance_silent(count);
    cdrom_audio_advance(count, 0);
    stream.fill_pos += count;
    return;
  }
  if (!pcm_master_on && !snd_fm_active && !snd_beep_on && !pcm16_active && !cdrom_audio_playing()) {
    std::fill(out, out + count, 0);
    stream.fill_pos += count;
    return;
  }
  int32_t* mix = stream.mix.data();
  // The order decides what the filter touches: PCM, FM and the 16-bit device pass through it,
  // while the beep is added afterwards. CD audio joins after snd_convert and so also escapes its
  // scaling.
  std::fill(mix, mix + count, 0);
  if (pcm_master_on) pcm_mix(mix, count);
  // While the real chip is active it plays the FM part, so rendering it here would sound it twice.
  if (snd_fm_active && !realchip_active) ym2612_render(mix, count);
  if (pcm16_active) pcm16_mix(mix, count);
  if (snd_filter_on) filter_apply(mix, count);
  if (snd_beep_on) add_beep(mix, count);
  snd_convert(mix, out, count);
  cdrom_audio_mix(out, count, snd_output_rate);
  stream.fill_pos += count;
}

// Bit 7 names the source and bit 0 its state, so 0x81 turns the timer's beep on and 0x80 turns it
// off without touching the port's.
void snd_set_beep(uint32_t value) {
  if (value & BEEP_FROM_TIMER)
    snd_beep_by_timer = value & BEEP_SOURCE_ON;
  else
    snd_beep_by_port = value & BEEP_SOURCE_ON;
  bool on = snd_beep_by_timer || snd_beep_by_port;
  // The wave restarts only when the combined state changes, so a second source joining in does not
  // disturb its phase.
  if (on != snd_beep_on) {
    snd_beep_count = static_cast<int32_t>(snd_beep_period);
    snd_beep_amp = SND_BEEP_AMP;
  }
  snd_beep_on = on;
}

void snd_pause() {
  if (stream.buffer) sound_stop(stream.buffer);
  snd_mute_real_chip();
}

void snd_resume() {
  if (stream.buffer) sound_play(stream.buffer);
  snd_resync_real_chip();
}

// The MMX path scales the mix by 1.5 (x + (x >> 1)) before saturating; the
// portable path only saturates. Both are kept, chosen by the host's MMX
// flag, so the levels match either machine.
void snd_convert(const int32_t* in, int16_t* out, int count) {
  // An input of 30000 becomes 45000 and is held at 32767 on the first path, but stays 30000 on the
  // second. The sum is 64-bit because one and a half times a large 32-bit value would overflow.
  if (host_cpu_features[HOST_FEATURE_MMX]) {
    for (int i = 0; i < count; ++i) out[i] = saturate(static_cast<int64_t>(in[i]) + (in[i] >> 1));
  } else {
    for (int i = 0; i < count; ++i) out[i] = saturate(in[i]);
  }
}

int snd_device_count() { return static_cast<int>(stream.device_names.size()); }

void snd_device_name(int index, std::string* name) {
  // Cleared first, so an index outside the list yields an empty name.
  name->clear();
  if (index >= 0 && index < DEVICE_LIST_MAX && index < snd_device_count())
    *name = stream.device_names[static_cast<size_t>(index)];
}

int snd_device_selected() { return stream.selected; }
