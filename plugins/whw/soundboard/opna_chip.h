// The software YM2608 (OPNA) of the sound board: register writes of both
// banks (0x000-0x1FF) become FM, SSG and rhythm sound added into a 32-bit
// stereo buffer at the output rate it was initialised with; its own interval
// timers drive the CSM key pulse. The older build of the board differs in
// three points of the synthesis, fixed when the chip is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugins/whw/soundboard/fm_channel.h"
#include "plugins/whw/soundboard/rhythm.h"
#include "plugins/whw/soundboard/ssg.h"

enum class OpnaBuild {
  Current,
  // PM position as a ramp, F-number high bytes kept per channel and per
  // slot, and a reset that leaves the rhythm total level alone.
  Older,
};

// Register addresses and bits.
constexpr uint32_t OPNA_REG_LFO = 0x22;
constexpr uint8_t OPNA_LFO_ON = 0x08;
constexpr uint8_t OPNA_LFO_FREQ = 0x07;
constexpr uint32_t OPNA_REG_TIMER_A_HIGH = 0x24;
constexpr uint32_t OPNA_REG_TIMER_A_LOW = 0x25;
constexpr uint32_t OPNA_REG_TIMER_B = 0x26;
constexpr uint32_t OPNA_REG_TIMER_CONTROL = 0x27;
constexpr uint8_t OPNA_TIMER_A_LOAD = 0x01;
constexpr uint8_t OPNA_TIMER_B_LOAD = 0x02;
constexpr uint8_t OPNA_TIMER_A_ENABLE = 0x04;
constexpr uint8_t OPNA_TIMER_B_ENABLE = 0x08;
constexpr uint8_t OPNA_TIMER_A_RESET = 0x10;
constexpr uint8_t OPNA_TIMER_B_RESET = 0x20;
constexpr uint8_t OPNA_CH3_MODE = 0xC0;  // special (0x40) or CSM (0x80)
constexpr uint8_t OPNA_CSM = 0x80;
constexpr uint32_t OPNA_REG_KEY = 0x28;
constexpr uint32_t OPNA_REG_IRQ_ENABLE = 0x29;
constexpr uint8_t OPNA_SIX_CHANNELS = 0x80;  // admits channels 4-6
constexpr uint32_t OPNA_REG_PRESCALER_0 = 0x2D;
constexpr uint32_t OPNA_REG_RHYTHM_KEY = 0x10;
constexpr uint8_t OPNA_RHYTHM_DUMP = 0x80;
constexpr uint32_t OPNA_REG_RHYTHM_TOTAL = 0x11;
constexpr uint32_t OPNA_REG_RHYTHM_VOICE = 0x18;
constexpr uint32_t OPNA_STATUS_TIMER_A = 0x01;
constexpr uint32_t OPNA_STATUS_TIMER_B = 0x02;
constexpr uint32_t OPNA_STATUS_MASK_RESET = ~0x1Cu;

// The rhythm volume term at which the voices are skipped.
constexpr int OPNA_RHYTHM_SILENT = 128;
// Volumes in half-dB: -40 to +20 as the settings give them.
constexpr int OPNA_MIN_VOLUME = -40;
constexpr int OPNA_MAX_VOLUME = 20;
// The lowest FM volume (half-dB) that is mixed; below it the FM stage is
// skipped entirely.
constexpr int OPNA_FM_VOLUME_FLOOR = -191;
constexpr int32_t OPNA_UNITY = 16384;

struct OpnaChip {
  explicit OpnaChip(OpnaBuild build = OpnaBuild::Current);
  OpnaChip(const OpnaChip&) = delete;
  OpnaChip& operator=(const OpnaChip&) = delete;

  const OpnaBuild build;
  const int32_t* lfo_pm_table;

  // Timers.
  uint8_t timer_control = 0;  // register 0x27
  uint8_t timer_a_reg[2] = {};
  int32_t timer_a_period = 0;
  int32_t timer_a_count = 0;
  int32_t timer_b_period = 0;
  int32_t timer_b_count = 0;
  int32_t timer_step = 0;  // microseconds x 65536 per timer tick

  int32_t fm_volume = OPNA_UNITY;
  uint32_t chip_clock = 0;  // the given clock halved
  uint32_t rate = 0;        // output rate
  uint32_t ssg_rate = 0;
  uint32_t status = 0;
  uint8_t fnum_latch = 0;    // high byte shared by 0xA4-0xA6, 0x1A4-0x1A6
  uint8_t fnum3_latch = 0;   // high byte of 0xAC-0xAE
  uint8_t prescaler = 0;     // 0-2; 255 while a rebuild is forced
  FmChipParams params;
  SsgUnit ssg;

  FmChannel ch[6];
  uint32_t fnum[6] = {};
  uint32_t fnum3[3] = {};  // channel 3's slots in special mode
  uint8_t fnum_high[9] = {};  // per channel, then per slot
  uint8_t pan[6] = {};
  uint8_t lfo_reg = 0;
  uint8_t irq_enable = 0;  // register 0x29
  uint32_t status_mask = OPNA_STATUS_MASK_RESET;
  uint32_t lfo_count = 0;
  uint32_t lfo_step = 0;
  uint32_t lfo_step_table[8] = {};

  RhythmVoice rhythm[RHYTHM_VOICES];
  uint8_t rhythm_key = 0;
  uint8_t rhythm_total_level = 0;
  int32_t rhythm_total_volume = 0;
  uint32_t rhythm_mask = 0;
  RhythmRefusal rhythm_refusal;  // since the last load of the samples

  std::unique_ptr<uint8_t[]> sample_memory;  // the ADPCM-B voice's, unused
};

bool opna_init(OpnaChip& chip, uint32_t clock, uint32_t rate, bool interpolation, const std::string& sample_folder);
void opna_reset(OpnaChip& chip);
void opna_write(OpnaChip& chip, uint32_t address, uint8_t data);
// Adds frames into buffer (interleaved left, right).
void opna_mix(OpnaChip& chip, int32_t* buffer, int frames);
// True when a timer overflowed.
bool opna_timer_count(OpnaChip& chip, uint32_t us);
void opna_set_fm_volume(OpnaChip& chip, int db);
void opna_set_channel_mask(OpnaChip& chip, uint32_t mask);
void opna_set_status(OpnaChip& chip, uint32_t bits);
void opna_reset_status(OpnaChip& chip, uint32_t bits);

// The rhythm voices (rhythm.cpp).
bool opna_load_rhythm(OpnaChip& chip, const std::string& folder);
// The loaded samples' steps at the output rate rate; false, with the
// rhythm unloaded and the sample kept in rhythm_refusal, when a sample's
// step cannot be held.
bool opna_rhythm_set_rate(OpnaChip& chip, uint32_t rate);
void opna_rhythm_write(OpnaChip& chip, uint32_t address, uint8_t data);
void opna_rhythm_mix(OpnaChip& chip, int32_t* buffer, int frames);
void opna_set_rhythm_volume(OpnaChip& chip, int db);
void opna_set_rhythm_voice_volume(OpnaChip& chip, int voice, int db);
