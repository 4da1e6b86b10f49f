// CD audio for the sound stream: the samples the drive's MCI device plays,
// resampled to the output rate and scaled by the CD volume.
#include <algorithm>
#include <vector>

#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "platform/winmm_cd.h"
#include "sound/mixer.h"
#include "sound/resample.h"

namespace {

constexpr int32_t SOURCE_RATE = 44100;

// How far into its next pair of the disc the output has played, in 1/rate
// of a pair, and the rate it counts in. It stays over a pause, so a resumed
// play goes on where it was heard.
int64_t fraction;
int32_t fraction_rate;
std::vector<int16_t> samples;  // the disc's pairs of one call

// The carried fraction counts in the rate's units: it starts over at a new
// one.
void use_rate(int32_t rate) {
  if (rate == fraction_rate) return;
  fraction = 0;
  fraction_rate = rate;
}

}  // namespace

bool cdrom_audio_playing() { return cd_drive.audio_state == CD_AUDIO_PLAYING; }

void cdrom_audio_restart() { fraction = 0; }

bool cdrom_audio_mix(int16_t* out, int count, int32_t rate) {
  if (rate <= 0 || cd_drive.audio_state != CD_AUDIO_PLAYING) return false;
  use_rate(rate);
  // The pairs of the disc this call reads, and those it moves past.
  const int pairs = count / 2;
  const int read = static_cast<int>(resample_reach(SOURCE_RATE, rate, fraction, pairs));
  const int passed = static_cast<int>(resample_position(SOURCE_RATE, rate, fraction, pairs));
  samples.assign(static_cast<size_t>(read) * 2, 0);
  if (mci_cd_take(samples.data(), read, passed) == 0) return false;
  int32_t left, right;
  mixer_cd_output_volume(&left, &right);
  resample(SOURCE_RATE, rate, fraction, pairs, [&](int i, int64_t k) {
    int32_t l = out[2 * i] + samples[static_cast<size_t>(2 * k)] * left / 100;
    int32_t r = out[2 * i + 1] + samples[static_cast<size_t>(2 * k + 1)] * right / 100;
    out[2 * i] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
    out[2 * i + 1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
  });
  return true;
}

void cdrom_audio_advance(int count, int32_t rate) {
  if (cd_drive.audio_state != CD_AUDIO_PLAYING) return;
  use_rate(rate > 0 ? rate : SOURCE_RATE);
  mci_cd_skip(static_cast<int>(resample_skip(SOURCE_RATE, fraction_rate, fraction, count / 2)));
}
