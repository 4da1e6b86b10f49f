#include "sound/mixer.h"

MixerCdVolumeSeam mixer_cd_volume_seam;

namespace {
// The program mixes CD audio itself, so it keeps the CD volume.
int32_t cd_volume[2] = {100, 100};
}  // namespace

void mixer_init() {}
void mixer_restore() {}
void mixer_apply_volumes() {}

// Interim until the host mixer lines exist: no CD control is found.
int mixer_set_cd_volume(int32_t left, int32_t right) {
  if (mixer_cd_volume_seam) mixer_cd_volume_seam(left, right);
  cd_volume[0] = left;
  cd_volume[1] = right;
  return 0;
}

int32_t mixer_cd_volume(int side) { return cd_volume[side & 1]; }
