// The host mixer lines: the volume controls of the CD-audio and wave-output
// source lines of every host mixer, set as a share of the values found there
// (the CD line from the guest's electronic volume or the settings, the wave
// line from the settings) and put back at shut-down.
#pragma once

#include <cstdint>

constexpr int MIXER_MAX_CONTROLS = 32;

void mixer_init();
void mixer_restore();
void mixer_apply_volumes();
// Sets the host's CD-audio line in per cent; the number of CD controls.
int mixer_set_cd_volume(int32_t left, int32_t right);
void mixer_set_wave_volume(int32_t left, int32_t right);
void mixer_scan();
// A host volume as a share of the one found there: the whole part of found
// x per cent / 100, at most 0xFFFF.
uint32_t mixer_share_of(double per_cent, uint32_t found);

// The CD volume in per cent, left and right after the swap, that the
// program's own CD-audio output plays at (100 each before any is set).
void mixer_cd_output_volume(int32_t* left, int32_t* right);
// Controls found at the scan.
int mixer_cd_control_count();
int mixer_wave_control_count();


// Test seam: each mixer_set_cd_volume call goes here when set.
using MixerCdVolumeSeam = void (*)(int32_t left, int32_t right);
extern MixerCdVolumeSeam mixer_cd_volume_seam;
