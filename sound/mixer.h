// The host mixer lines.
#pragma once

#include <cstdint>

void mixer_init();
void mixer_restore();
void mixer_apply_volumes();
// Sets the host's CD-audio line in per cent; the number of CD controls.
int mixer_set_cd_volume(int32_t left, int32_t right);

// Test seam: each mixer_set_cd_volume call goes here when set.
using MixerCdVolumeSeam = void (*)(int32_t left, int32_t right);
extern MixerCdVolumeSeam mixer_cd_volume_seam;
