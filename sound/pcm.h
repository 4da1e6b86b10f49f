// The RF5C68 PCM channels.
#pragma once

#include <cstdint>

constexpr int PCM_CHANNELS = 8;

// The eight channels as parallel arrays, the way the "SOUNDHW" chunk keeps
// them.
struct PcmChannels {
  int32_t addr[PCM_CHANNELS];  // play position: byte address x 2048 plus an 11-bit fraction
  int32_t on[PCM_CHANNELS];
  int32_t env[PCM_CHANNELS];
  int32_t pan_right[PCM_CHANNELS];
  int32_t pan_left[PCM_CHANNELS];
  int32_t vol_right[PCM_CHANNELS];
  int32_t vol_left[PCM_CHANNELS];
  int32_t fd_low[PCM_CHANNELS];
  int32_t fd_high[PCM_CHANNELS];
  int32_t loop_low[PCM_CHANNELS];
  int32_t loop_high[PCM_CHANNELS];
  int32_t loop_addr[PCM_CHANNELS];
  int32_t start[PCM_CHANNELS];
  int32_t step[PCM_CHANNELS];
  int32_t fd[PCM_CHANNELS];
  int32_t bank_count[PCM_CHANNELS];
};

extern PcmChannels pcm_ch;
extern bool pcm_master_on;
extern int32_t pcm_cur_channel;
extern int32_t pcm_cur_bank;
extern int32_t pcm_irq_mask;
extern int32_t pcm_bank_irq_enable[PCM_CHANNELS];
extern int32_t pcm_bank_irq_flag[PCM_CHANNELS];
extern bool pcm_irq_pending;

constexpr int32_t PCM_PAN_RESET = 8;

// Machine reset: every channel field 0 but the pans (8); fd keeps its value.
void pcm_reset();
// The play step of a frequency register value at an output rate (0: 0).
int32_t pcm_step_for(int32_t fd, int32_t output_rate);

// Adds the playing channels into count interleaved int32 samples.
void pcm_mix(int32_t* block, int count);
// Moves the playing channels on without sound.
void pcm_advance_silent(int count);

// Port 0x4F7: master switch, channel select or wave RAM bank.
void pcm_write_control(uint32_t port, uint32_t value, uint32_t size);
