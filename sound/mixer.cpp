#include "sound/mixer.h"

MixerCdVolumeSeam mixer_cd_volume_seam;

void mixer_init() {}
void mixer_restore() {}
void mixer_apply_volumes() {}

// Interim until the host mixer lines exist: no CD control is found.
int mixer_set_cd_volume(int32_t left, int32_t right) {
  if (mixer_cd_volume_seam) mixer_cd_volume_seam(left, right);
  return 0;
}
