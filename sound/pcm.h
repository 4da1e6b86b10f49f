// The RF5C68 PCM channels: eight channels that play 8-bit sign-magnitude
// samples from the 64 KB wave memory, and the interrupt a channel raises when
// its play position crosses a 4 KB boundary.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"
#include "machine/state.h"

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
  // What the pairs of frames moved short of a whole FD (one chip sample).
  int32_t bank_count[PCM_CHANNELS];
};

extern PcmChannels pcm_ch;

// Not saved: the part of each channel's step below its unit, in 1/65536 of
// it, and what each channel has gathered of it, so that a channel moves by
// its exact step over the pairs, however small its FD.
struct PcmStepFractions {
  uint32_t step[PCM_CHANNELS];
  uint32_t gathered[PCM_CHANNELS];
};
extern PcmStepFractions pcm_step_fraction;
extern bool pcm_master_on;
extern int32_t pcm_cur_channel;
extern int32_t pcm_cur_bank;
extern int32_t pcm_irq_mask;
extern int32_t pcm_bank_irq_enable[PCM_CHANNELS];
extern int32_t pcm_bank_irq_flag[PCM_CHANNELS];
extern bool pcm_irq_pending;

constexpr int32_t PCM_PAN_RESET = 8;
// The pace of the pairs of frames while there is no sound output; the
// channels walk at the chip's rate at any pace.
constexpr int32_t PCM_SILENT_RATE = 44100;

// The PCM's rows of the static port lists (port 0x4F7 is the system ports').
extern const PortMapReadEntry PCM_PORT_READS[];
extern const PortMapWriteEntry PCM_PORT_WRITES[];

// Machine reset: every channel field 0 but the pans (8); fd keeps its value.
void pcm_reset();
// The play step of a frequency register value at an output rate in 1/65536
// of its unit (the step is this >> 16, its fraction the low 16 bits); a
// rate of 0 (no sound output) counts as PCM_SILENT_RATE.
int64_t pcm_fine_step_for(int32_t fd, int32_t output_rate);
// The whole step, cut toward zero.
int32_t pcm_step_for(int32_t fd, int32_t output_rate);
// Effective volume of envelope env and pan nibble pan.
int32_t pcm_volume(int32_t env, int32_t pan);

// Adds the playing channels into count interleaved int32 samples.
void pcm_mix(int32_t* block, int count);
// Moves the playing channels on over count samples without sound, as
// pcm_mix moves them: the same walk and the same interrupts.
void pcm_advance_silent(int count);

// Ports.
void pcm_write_envelope(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_pan(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_step_low(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_step_high(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_loop_low(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_loop_high(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_start(uint32_t port, uint32_t value, uint32_t size);
// Port 0x4F7: master switch, channel select or wave RAM bank.
void pcm_write_control(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_channel_off(uint32_t port, uint32_t value, uint32_t size);
void pcm_write_irq_mask(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm_read_irq_mask(uint32_t port, uint32_t size);
uint32_t pcm_read_irq_flags(uint32_t port, uint32_t size);

// The channels' share of the "SOUNDHW" chunk, in its layout: bytes 0-587
// (the master switch, the selections, the channel arrays, the bank flags
// and enables) and bytes 718-723 (the waiting interrupt and the mask). A
// load masks every field to its register's width and derives volumes and
// steps afresh, so nothing a file holds reaches past the wave memory.
void pcm_save_channels(StateWriter& w);
void pcm_load_channels(StateReader& r);
void pcm_save_irq(StateWriter& w);
void pcm_load_irq(StateReader& r);

// For the PCM monitor: copies one array of eight (1 on, 2 env, 3 pan_right,
// 4 pan_left, 5 fd_low, 6 fd_high, 7 loop_addr, 8 loop_high, 9 start, 10 fd,
// 11 the bank interrupt enables, anything else addr); the master switch.
bool pcm_monitor_registers(int which, int32_t* out);
