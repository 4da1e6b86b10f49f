// CD audio for the sound stream: the samples the drive's MCI device plays,
// resampled to the output rate and scaled by the CD volume.
#include <algorithm>
#include <vector>

#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "platform/winmm_cd.h"
#include "sound/mixer.h"

namespace {

constexpr int32_t SOURCE_RATE = 44100;

}  // namespace

bool cdrom_audio_playing() { return cd_drive.audio_state == CD_AUDIO_PLAYING; }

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
