// One FM operator (phase generator, envelope generator with the SSG-type
// envelope, log-sine output) and the four-operator channel (eight
// algorithms, feedback, LFO rows), in the chip's fixed-point integers, one
// output sample at a time at the host rate. The chip decodes registers into
// the setters, prepares each channel once per mixing call and renders it.
#pragma once

#include <cstdint>

#include "plugins/whw/soundboard/opna_tables.h"

// Shared by all operators of one chip.
struct FmChipParams {
  uint32_t ratio = 0;     // chip clock / output rate, 7 fraction bits
  uint32_t am_level = 0;  // chip LFO AM position (0-255)
  uint32_t pm_level = 0;  // chip LFO PM position (0-255)
  int32_t pm_value = 0;   // the PM row's entry of the sample being made
  uint32_t mul_table[4][16] = {};
};

enum class EgPhase : uint8_t { Attack, Decay, Sustain, Release, Off };

// The envelope level of an operator whose phase is over.
constexpr int32_t FM_EG_OFF_LEVEL = 955;
// The envelope counter after each envelope calculation (2047 x 3 << 7).
constexpr int32_t FM_EG_COUNT_RELOAD = 786048;
// Feedback shift meaning no feedback.
constexpr int FM_NO_FEEDBACK = 31;

struct FmOperator {
  explicit FmOperator(FmChipParams* chip_params) : params(chip_params) {}

  FmChipParams* params;
  int32_t out = 0;
  int32_t out_prev = 0;
  uint32_t fnum_step = 0;  // (F-number & 2047) << block
  uint32_t detune = 0;     // DT x 32: row offset into the detune table
  uint32_t detune2 = 0;    // multiplier-table row (always 0 on this chip)
  uint32_t multiple = 0;
  uint32_t phase = 0;  // sine index = phase >> 19
  uint32_t phase_step = 0;
  int32_t phase_step_lfo = 0;  // phase_step >> 11
  uint32_t phase_step_pm = 0;  // the phase step at the PM entry being rendered
  uint32_t block_note = 0;
  int32_t eg_level = FM_EG_OFF_LEVEL;  // 0 loudest
  int32_t eg_target_level = FM_EG_OFF_LEVEL;
  int32_t eg_count = 0;
  int32_t eg_count_step = 0;
  int32_t eg_out = 0;  // exp-table index offset: level x 8
  int32_t tl_out = 0;
  uint32_t eg_rate = 0;
  uint32_t eg_curve_count = 0;
  int32_t ssg_offset = 0;  // in levels (table offset x 512)
  int32_t ssg_vector = 1;
  int32_t ssg_phase = -1;
  uint32_t key_scale_rate = 0;
  EgPhase eg_phase = EgPhase::Off;
  const uint32_t* am_row = fm_am_table[0].data();
  uint32_t ms = 0;  // the channel's PMS/AMS byte
  uint32_t tl = 127;
  uint32_t tl_latch = 127;
  uint32_t ar = 0;  // register value x 2
  uint32_t dr = 0;
  uint32_t sr = 0;
  uint32_t sl = 0;  // from fm_sustain_table
  uint32_t rr = 0;  // 4 x RR + 2
  uint32_t ks = 0;
  uint32_t ssg_type = 0;  // 0, or 8-15
  bool keyon = false;
  bool amon = false;
  bool param_changed = true;
  bool mute = false;
};

// Register setters of one operator.
void fmop_set_fnum(FmOperator& op, uint32_t word);  // block in bits 11-13
void fmop_set_dt_mul(FmOperator& op, uint32_t data);
// While CSM mode holds channel 3, its TL writes wait in the latch for the
// next key-on.
void fmop_set_tl(FmOperator& op, uint32_t data, bool csm_latch_only);
void fmop_set_ks_ar(FmOperator& op, uint32_t data);
void fmop_set_am_dr(FmOperator& op, uint32_t data);
void fmop_set_sr(FmOperator& op, uint32_t data);
void fmop_set_sl_rr(FmOperator& op, uint32_t data);
void fmop_set_ssg_eg(FmOperator& op, uint32_t data);
void fmop_set_ms(FmOperator& op, uint32_t data);
void fmop_set_mute(FmOperator& op, bool mute);
void fmop_shift_phase(FmOperator& op, EgPhase next);
// The envelope's once-every-few-samples calculation.
void fmop_eg_calc(FmOperator& op);

struct FmChannel {
  explicit FmChannel(FmChipParams* chip_params)
      : params(chip_params), op{FmOperator(chip_params), FmOperator(chip_params), FmOperator(chip_params), FmOperator(chip_params)} {}

  int fb = FM_NO_FEEDBACK;  // feedback shift
  const int32_t* pm_row = fm_pm_table[0];
  uint32_t algorithm = 0;
  FmChipParams* params;
  FmOperator op[4];  // slots S1-S4
};

// Feedback shift of FB 0-7.
inline constexpr int fm_feedback_shift_table[8] = {FM_NO_FEEDBACK, 7, 6, 5, 4, 3, 2, 1};

void fmch_set_fnum(FmChannel& ch, uint32_t word);
void fmch_key_control(FmChannel& ch, uint32_t key);  // bit n keys op[n]
void fmch_set_algorithm(FmChannel& ch, uint32_t algorithm);
// Folds changed parameters in; bit 0: an operator sounds, bit 1: the LFO
// touches the channel.
uint32_t fmch_prepare(FmChannel& ch);
void fmch_reset(FmChannel& ch);
int32_t fmch_calc(FmChannel& ch);
int32_t fmch_calc_lfo(FmChannel& ch);  // at the chip LFO's current levels
// frames samples of the channel added into sum; with lfo, frame n uses
// the chip LFO's levels pm_levels[n] and am_levels[n].
void fmch_render(FmChannel& ch, bool lfo, int32_t* sum, int frames, const uint32_t* pm_levels,
                 const uint32_t* am_levels);

void fm_chip_set_ratio(FmChipParams& params, uint32_t ratio);

// The exp-table lookup: an index past the table, negative ones wrapped
// included, is silence.
inline int32_t fm_exp_lookup(uint32_t index) { return index < FM_EXP_ENTRIES ? fm_exp_table[index] : 0; }
