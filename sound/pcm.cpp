#include "sound/pcm.h"

PcmChannels pcm_ch;
bool pcm_master_on;
int32_t pcm_cur_channel;
int32_t pcm_cur_bank;
int32_t pcm_irq_mask;
int32_t pcm_bank_irq_enable[PCM_CHANNELS];
int32_t pcm_bank_irq_flag[PCM_CHANNELS];
bool pcm_irq_pending;

namespace {

constexpr double PCM_CHIP_RATE = 20833.333333;

}  // namespace

void pcm_reset() {
  int32_t fd[PCM_CHANNELS];
  for (int c = 0; c < PCM_CHANNELS; ++c) fd[c] = pcm_ch.fd[c];
  pcm_ch = PcmChannels{};
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    pcm_ch.fd[c] = fd[c];
    pcm_ch.pan_left[c] = pcm_ch.pan_right[c] = PCM_PAN_RESET;
    pcm_bank_irq_enable[c] = pcm_bank_irq_flag[c] = 0;
  }
  pcm_irq_mask = 0;
  pcm_irq_pending = false;
  pcm_cur_channel = pcm_cur_bank = 0;
  pcm_master_on = false;
}

// One step covers two output frames: 4096 = 2 x 2048.
int32_t pcm_step_for(int32_t fd, int32_t output_rate) {
  if (output_rate <= 0) return 0;
  return static_cast<int32_t>(PCM_CHIP_RATE / output_rate * (fd / 2048.0) * 4096.0);
}

// Interim until the PCM playback exists: the channels stay silent.
void pcm_mix(int32_t*, int) {}
void pcm_advance_silent(int) {}

// Interim until the PCM ports exist: writes are ignored.
void pcm_write_control(uint32_t, uint32_t, uint32_t) {}
