// The host mixer lines.
#pragma once

#include <cstdint>

void mixer_init();
void mixer_restore();
void mixer_apply_volumes();
// Sets the host's CD-audio line in per cent; the number of CD controls.
int mixer_set_cd_volume(int32_t left, int32_t right);

// The CD volume of a side (0 left, 1 right) in per cent, as last set; 100
// before any setting.
int32_t mixer_cd_volume(int side);

// Test seam: each mixer_set_cd_volume call goes here when set.
using MixerCdVolumeSeam = void (*)(int32_t left, int32_t right);
extern MixerCdVolumeSeam mixer_cd_volume_seam;
