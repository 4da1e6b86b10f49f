/*
 * Produces the samples of four-operator FM channels. The register setters store fields and leave
 * the phase step, envelope rate and output level to fmch_prepare, which therefore has to run
 * before a channel is rendered. Rendering goes sample by sample: an operator counts its envelope
 * down, lets fmop_shift_phase move it on when the level reaches its target, then adds the
 * attenuation to a log-sine entry and looks the sum up in the exp table. Key changes enter the
 * same phase machine. The clock ratio, multiplier table and PM value are shared by the operators
 * through FmChipParams.
 */
#include "plugins/whw/soundboard/fm_channel.h"

#include <algorithm>

namespace {

constexpr uint32_t FNUM_MASK = 2047;
constexpr int32_t EG_MAX_OUT_LEVEL = 1023;
// Lies beyond FM_EG_OFF_LEVEL (955), so a plain sustain that has run down to it passes straight
// through Release into Off.
constexpr int32_t EG_RELEASE_END = 1024;
constexpr int32_t SSG_EG_HALF = 512;
constexpr uint32_t MAX_RATE = 63;
constexpr uint32_t AMS_BITS = 0x30;
constexpr uint32_t PMS_BITS = 0x07;
// Feedback, in the phase's 32-bit frame: the sum of two outputs moved to
// the sine index's bits.
constexpr int FEEDBACK_SHIFT_UP = 17;
constexpr int PHASE_TO_INDEX = 19;

// Multiplier factors of the detune-2 rows, in single precision as the
// table is built.
constexpr float MUL_FACTORS[4] = {1.0f, 1.414f, 1.581f, 1.732f};

// Rates run from 0 to 63. Four neighbouring rates share one counter step, and the full rate picks
// the row of the attack or decay table. Multiplying by the ratio keeps envelope times the same at
// different output rates.
void set_rate(FmOperator& op, uint32_t rate) {
  op.eg_rate = rate;
  op.eg_count_step = fm_rate_step_table[rate / 4] * static_cast<int32_t>(op.params->ratio);
}

// Rate 0 stays 0, so key scaling cannot set a stopped envelope moving. Other rates are held to 63:
// 60 with a key scale of 7 gives 63, not 67.
uint32_t scaled_rate(uint32_t rate, uint32_t ksr) { return rate ? std::min(MAX_RATE, rate + ksr) : 0; }

// Levels grow towards silence. TL 16 (tl_out 128) with an envelope level of 100 gives 228, so
// eg_out is 1824; sums above 1023 stop at 8184.
void update_eg_out(FmOperator& op) {
  int32_t level = op.ssg_type ? op.tl_out + op.eg_level * op.ssg_vector + op.ssg_offset : op.tl_out + op.eg_level;
  op.eg_out = std::min(level, EG_MAX_OUT_LEVEL) * 8;
}

// The (offset, sign) pair of the SSG-type envelope's current repetition;
// a fast attack (AR from 28, or from 30 for all but types 8 and 12) picks
// the second set.
void load_ssg_envelope(FmOperator& op) {
  uint32_t type = op.ssg_type & 7;
  bool fast = op.ar >= ((type == 0 || type == 4) ? 56u : 60u);
  // fmop_prepare may come here before the first key-on, when ssg_phase is still -1 and would index
  // in front of the table.
  if (op.ssg_phase < 0) op.ssg_phase = 0;
  const FmSsgEnvelope& e = fm_ssg_env_table[type][fast][op.ssg_phase];
  op.ssg_offset = e.offset * SSG_EG_HALF;
  op.ssg_vector = e.vector;
}

void fmop_prepare(FmOperator& op) {
  if (!op.param_changed) return;
  op.param_changed = false;
  const int8_t* detune = &fm_detune_table[0][0];
  // The detune entry is signed and is added modulo 2^32, so an entry of -2 turns a step of 16608
  // into 16606. The table is read as one flat array: DT 5 gives offset 160, and the block note
  // selects the column within that row.
  op.phase_step = (op.fnum_step + static_cast<uint32_t>(detune[op.detune + op.block_note])) *
                  op.params->mul_table[op.detune2][op.multiple];
  op.phase_step_lfo = static_cast<int32_t>(op.phase_step >> 11);
  // KS 3 uses the whole block note, and each lower setting halves it: note 20 gives 20, 10, 5 or 2
  // for KS 3, 2, 1 or 0.
  op.key_scale_rate = op.block_note >> (3 - op.ks);
  // Mute raises the total level to the ceiling instead of stopping the operator, so phase and
  // envelope run on and the note is in its right place when the mute is lifted.
  op.tl_out = op.mute ? EG_MAX_OUT_LEVEL : static_cast<int32_t>(op.tl * 8);
  uint32_t ksr = op.key_scale_rate;
  // The rate of the phase in progress is worked out again, so a register write acts in the middle
  // of a note. Release needs no test for 0, because rr is at least 2.
  switch (op.eg_phase) {
    case EgPhase::Attack: set_rate(op, scaled_rate(op.ar, ksr)); break;
    case EgPhase::Decay:
      set_rate(op, scaled_rate(op.dr, ksr));
      op.eg_target_level = static_cast<int32_t>(op.sl * 8);
      break;
    case EgPhase::Sustain: set_rate(op, scaled_rate(op.sr, ksr)); break;
    case EgPhase::Release: set_rate(op, std::min(MAX_RATE, op.rr + ksr)); break;
    case EgPhase::Off: break;
  }
  // On entering Release, fmop_shift_phase has folded the pair into the level; loading it again
  // there would apply it twice.
  if (op.ssg_type && op.eg_phase != EgPhase::Release) load_ssg_envelope(op);
  op.am_row = fm_am_table[op.amon ? (op.ms >> 4) & 3 : 0].data();
  update_eg_out(op);
}

}  // namespace

// The note index joins the block with the top four F-number bits. Word 9230 is block 4, F-number
// 1038: fnum_step becomes 1038 << 4 = 16608 and the index 4 * 16 + 8 = 72.
void fmop_set_fnum(FmOperator& op, uint32_t word) {
  op.fnum_step = (word & FNUM_MASK) << ((word >> 11) & 7);
  op.block_note = fm_note_table[(word >> 7) & 127];
  op.param_changed = true;
}

void fmop_set_dt_mul(FmOperator& op, uint32_t data) {
  op.detune = ((data >> 4) & 7) * 32;
  op.multiple = data & 15;
  op.param_changed = true;
}

void fmop_set_tl(FmOperator& op, uint32_t data, bool csm_latch_only) {
  op.tl_latch = data & 0x7F;
  if (csm_latch_only) return;
  op.tl = op.tl_latch;
  op.param_changed = true;
}

// The data has to be a byte: KS is not masked, and fmop_prepare shifts by 3 - ks.
void fmop_set_ks_ar(FmOperator& op, uint32_t data) {
  op.ks = data >> 6;
  op.ar = (data & 31) * 2;
  op.param_changed = true;
}

void fmop_set_am_dr(FmOperator& op, uint32_t data) {
  op.amon = (data & 0x80) != 0;
  op.dr = (data & 31) * 2;
  op.param_changed = true;
}

void fmop_set_sr(FmOperator& op, uint32_t data) {
  op.sr = (data & 31) * 2;
  op.param_changed = true;
}

// The five-bit rates are doubled; the four-bit release rate is spread over the same scale, so RR 0
// gives 2 and RR 15 gives 62. A release therefore keeps moving even at RR 0.
void fmop_set_sl_rr(FmOperator& op, uint32_t data) {
  op.sl = fm_sustain_table[(data >> 4) & 15];
  op.rr = (data & 15) * 4 + 2;
  op.param_changed = true;
}

// Without bit 3 the type is stored as 0, which is what the envelope code tests to choose the plain
// envelope.
void fmop_set_ssg_eg(FmOperator& op, uint32_t data) { op.ssg_type = (data & 8) ? data & 15 : 0; }

void fmop_set_ms(FmOperator& op, uint32_t data) {
  op.ms = data;
  op.param_changed = true;
}

void fmop_set_mute(FmOperator& op, bool mute) {
  op.mute = mute;
  op.param_changed = true;
}

// Each phase falls through to the next when its own condition fails.
void fmop_shift_phase(FmOperator& op, EgPhase next) {
  uint32_t ksr = op.key_scale_rate;
  switch (next) {
    case EgPhase::Attack:
      op.tl = op.tl_latch;
      if (op.ssg_type) {
        // Key-on sets ssg_phase to -1, so the first attack uses entry 0; repetitions then
        // alternate between entries 1 and 2.
        op.ssg_phase += 1;
        if (op.ssg_phase > 2) op.ssg_phase = 1;
        load_ssg_envelope(op);
      }
      // From 62 upwards the attack takes no time and Decay is entered at once. AR 31 (ar 62)
      // always does this, AR 28 (ar 56) only with a key scale of 6 or more.
      if (op.ar + ksr < 62) {
        set_rate(op, scaled_rate(op.ar, ksr));
        op.eg_phase = EgPhase::Attack;
        return;
      }
      [[fallthrough]];
    case EgPhase::Decay:
      if (op.sl != 0) {
        op.eg_level = 0;
        op.eg_target_level = static_cast<int32_t>(op.sl * 8);
        // An SSG-type repetition spans only levels 0 to 512, so a lower sustain level must not
        // carry the decay past that end.
        if (op.ssg_type) op.eg_target_level = std::min(op.eg_target_level, SSG_EG_HALF);
        set_rate(op, scaled_rate(op.dr, ksr));
        op.eg_phase = EgPhase::Decay;
        return;
      }
      [[fallthrough]];
    case EgPhase::Sustain:
      // Snaps to the exact sustain level, dropping what the last decay step overshot, or giving
      // the start level when Decay was skipped for a sustain level of 0.
      op.eg_level = static_cast<int32_t>(op.sl * 8);
      op.eg_target_level = op.ssg_type ? SSG_EG_HALF : EG_RELEASE_END;
      set_rate(op, scaled_rate(op.sr, ksr));
      op.eg_phase = EgPhase::Sustain;
      return;
    case EgPhase::Release:
      if (op.ssg_type) {
        // Turns the mirrored or shifted level into a plain one, so the release starts from what is
        // heard. With sign -1 and offset 512, level 200 becomes 312.
        op.eg_level = op.eg_level * op.ssg_vector + op.ssg_offset;
        op.ssg_vector = 1;
        op.ssg_offset = 0;
      }
      // The attack test matters for a key let go at once: an attack from Off starts at level 955
      // and would otherwise be taken for a finished note.
      if (op.eg_phase == EgPhase::Attack || op.eg_level < FM_EG_OFF_LEVEL) {
        op.eg_target_level = EG_RELEASE_END;
        set_rate(op, std::min(MAX_RATE, op.rr + ksr));
        op.eg_phase = EgPhase::Release;
        return;
      }
      [[fallthrough]];
    case EgPhase::Off:
      // Level and target are made equal, so an envelope calculation on an operator that is already
      // off ends in this same state again.
      op.eg_level = op.eg_target_level = FM_EG_OFF_LEVEL;
      update_eg_out(op);
      set_rate(op, 0);
      op.eg_phase = EgPhase::Off;
      return;
  }
}

namespace {

// Attack has no case because fmop_eg_calc handles its end itself. Release and Off both lead to
// Off.
EgPhase following_phase(EgPhase phase) {
  switch (phase) {
    case EgPhase::Decay: return EgPhase::Sustain;
    case EgPhase::Sustain: return EgPhase::Release;
    default: return EgPhase::Off;
  }
}

}  // namespace

void fmop_eg_calc(FmOperator& op) {
  // The counter is reloaded, not added to, so any overshoot is dropped and at most one calculation
  // falls in a sample. A step of 262016 gives a calculation every third sample.
  op.eg_count = FM_EG_COUNT_RELOAD;
  uint32_t step = op.eg_curve_count & 7;
  if (op.eg_phase == EgPhase::Attack) {
    int c = fm_attack_table[op.eg_rate][step];
    if (c >= 0) {
      // The attack is a curve that flattens near full volume: with c = 4, level 955 drops by 1 +
      // 59 to 895. The added 1 makes sure it reaches 0; a negative table entry skips this step.
      op.eg_level -= 1 + (op.eg_level >> c);
      if (op.eg_level <= 0) fmop_shift_phase(op, EgPhase::Decay);
    }
    update_eg_out(op);
  } else if (!op.ssg_type) {
    op.eg_level += fm_decay_table[op.eg_rate][step];
    if (op.eg_level >= op.eg_target_level) fmop_shift_phase(op, following_phase(op.eg_phase));
    update_eg_out(op);
  } else {
    // The SSG-type envelope runs four times faster and only touches the
    // output where a repetition or the release ends.
    op.eg_level += 4 * fm_decay_table[op.eg_rate][step];
    if (op.eg_level >= op.eg_target_level) {
      update_eg_out(op);
      // While the key is held, the end of Sustain leads back to Attack and so to the next
      // repetition; only key-off brings the envelope to Release.
      EgPhase next = op.eg_phase == EgPhase::Sustain ? EgPhase::Attack : following_phase(op.eg_phase);
      fmop_shift_phase(op, next);
    }
  }
  op.eg_curve_count += 1;
}

namespace {

inline void eg_step(FmOperator& op) {
  op.eg_count -= op.eg_count_step;
  if (op.eg_count <= 0) [[unlikely]]
    fmop_eg_calc(op);
}

// The modulator's output is halved and may be negative; the sum wraps as unsigned and the mask
// folds it back into one sine period.
inline uint32_t sine_index(uint32_t p, int32_t in) { return (p + static_cast<uint32_t>(in >> 1)) & (FM_SINE_ENTRIES - 1); }

// The phase step with the PM row's entry applied (32-bit signed product).
inline uint32_t lfo_phase_step(const FmOperator& op, int32_t pm_value) {
  // Together with the >> 11 in phase_step_lfo, the PM entry acts in units of 1/65536 of the step:
  // step 2097152 and entry 64 add 1024 * 64 >> 5 = 2048.
  int32_t product = static_cast<int32_t>(static_cast<uint32_t>(op.phase_step_lfo) * static_cast<uint32_t>(pm_value));
  return op.phase_step + static_cast<uint32_t>(product >> 5);
}

// Comes to sum >> (fb + 2), with the sum wrapped to 15 signed bits by the shift up. A sum of 4096
// moves the sine index by 512 at shift 1 and by 8 at shift 7.
inline uint32_t feedback_offset(int32_t sum, int fb) {
  int32_t up = static_cast<int32_t>(static_cast<uint32_t>(sum) << FEEDBACK_SHIFT_UP);
  return static_cast<uint32_t>((up >> fb) >> PHASE_TO_INDEX);
}

inline int32_t calc(FmOperator& op, int32_t in) {
  eg_step(op);
  op.out_prev = op.out;
  uint32_t p = op.phase >> PHASE_TO_INDEX;
  op.phase += op.phase_step;
  // Both terms are logarithmic, so adding the attenuation stands for multiplying the sine by the
  // envelope.
  op.out = fm_exp_lookup(fm_sine_table[sine_index(p, in)] + static_cast<uint32_t>(op.eg_out));
  return op.out;
}

// The feedback operator answers with its previous sample.
inline int32_t calc_fb(FmOperator& op, int fb) {
  eg_step(op);
  // Both older outputs are summed before out_prev is overwritten. The value returned counts only
  // in algorithm 7; elsewhere the modulated operators read op[0].out.
  int32_t sum = op.out + op.out_prev;
  op.out_prev = op.out;
  uint32_t p = op.phase >> PHASE_TO_INDEX;
  op.phase += op.phase_step;
  if (fb < FM_NO_FEEDBACK) p += feedback_offset(sum, fb);
  op.out = fm_exp_lookup(fm_sine_table[p & (FM_SINE_ENTRIES - 1)] + static_cast<uint32_t>(op.eg_out));
  return op.out_prev;
}

// The LFO operators take their phase step at the frame's PM entry from
// phase_step_pm, worked out by the channel whenever that entry changes.
inline int32_t calc_lfo(FmOperator& op, int32_t in, int32_t, uint32_t am_level) {
  eg_step(op);
  uint32_t p = op.phase >> PHASE_TO_INDEX;
  op.phase += op.phase_step_pm;
  op.out = fm_exp_lookup(fm_sine_table[sine_index(p, in)] + static_cast<uint32_t>(op.eg_out) + op.am_row[am_level]);
  return op.out;
}

// The LFO feedback operator answers with its new sample.
inline int32_t calc_fb_lfo(FmOperator& op, int fb, int32_t, uint32_t am_level) {
  eg_step(op);
  int32_t sum = op.out + op.out_prev;
  op.out_prev = op.out;
  uint32_t p = op.phase >> PHASE_TO_INDEX;
  op.phase += op.phase_step_pm;
  if (fb < FM_NO_FEEDBACK) p += feedback_offset(sum, fb);
  op.out = fm_exp_lookup(fm_sine_table[p & (FM_SINE_ENTRIES - 1)] + static_cast<uint32_t>(op.eg_out) +
                         op.am_row[am_level]);
  return op.out;
}

// One sample of the channel. The modulators read op[0]'s output of the
// previous sample, because op[0] runs last.
template <uint32_t ALGORITHM, bool LFO>
inline int32_t channel_sample(FmChannel& ch, int fb, int32_t pm_value, uint32_t am_level) {
  FmOperator* op = ch.op;
  auto m = [&](int n, int32_t in) { return LFO ? calc_lfo(op[n], in, pm_value, am_level) : calc(op[n], in); };
  auto f0 = [&]() { return LFO ? calc_fb_lfo(op[0], fb, pm_value, am_level) : calc_fb(op[0], fb); };
  int32_t r;
  // The order op[2], op[1], op[3], op[0] belongs to the sound, since it decides which inputs are
  // one sample old. In algorithm 0 a sample of op[0] reaches op[1] one sample later and op[2] and
  // op[3] two samples later.
  switch (ALGORITHM) {
    case 0:
      m(2, op[1].out);
      m(1, op[0].out);
      r = m(3, op[2].out);
      f0();
      return r;
    case 1:
      m(2, op[0].out + op[1].out);
      m(1, 0);
      r = m(3, op[2].out);
      f0();
      return r;
    case 2:
      m(2, op[1].out);
      m(1, 0);
      r = m(3, op[0].out + op[2].out);
      f0();
      return r;
    case 3:
      m(2, 0);
      m(1, op[0].out);
      r = m(3, op[1].out + op[2].out);
      f0();
      return r;
    case 4:
      m(2, 0);
      r = m(1, op[0].out);
      r += m(3, op[2].out);
      f0();
      return r;
    case 5:
      r = m(2, op[0].out);
      r += m(1, op[0].out);
      r += m(3, op[0].out);
      f0();
      return r;
    case 6:
      r = m(2, 0);
      r += m(1, op[0].out);
      r += m(3, 0);
      f0();
      return r;
    default:
      r = m(2, 0);
      r += m(1, 0);
      r += m(3, 0);
      r += f0();
      return r;
  }
}

template <uint32_t ALGORITHM, bool LFO>
void render(FmChannel& ch, int32_t* sum, int frames, const uint32_t* pm_levels, const uint32_t* am_levels) {
  int fb = ch.fb;
  const int32_t* pm_row = ch.pm_row;
  // The LFO's PM position moves on only every few dozen frames: the
  // operators' phase steps are worked out again only when it does.
  uint32_t pm_level = UINT32_MAX;
  for (int n = 0; n < frames; ++n) {
    if (LFO) {
      // pm_level starts at a value that is no row index, so the first frame of a call always
      // refreshes phase_step_pm, which fmop_prepare may have made stale.
      if (pm_levels[n] != pm_level) {
        pm_level = pm_levels[n];
        ch.params->pm_value = pm_row[pm_level];
        for (FmOperator& op : ch.op) op.phase_step_pm = lfo_phase_step(op, ch.params->pm_value);
      }
      sum[n] += channel_sample<ALGORITHM, LFO>(ch, fb, ch.params->pm_value, am_levels[n]);
    } else {
      sum[n] += channel_sample<ALGORITHM, LFO>(ch, fb, 0, 0);
    }
  }
}

using RenderFn = void (*)(FmChannel&, int32_t*, int, const uint32_t*, const uint32_t*);

template <bool LFO>
constexpr RenderFn RENDERERS[8] = {render<0, LFO>, render<1, LFO>, render<2, LFO>, render<3, LFO>,
                                   render<4, LFO>, render<5, LFO>, render<6, LFO>, render<7, LFO>};

}  // namespace

void fmch_set_fnum(FmChannel& ch, uint32_t word) {
  for (FmOperator& op : ch.op) fmop_set_fnum(op, word);
}

void fmch_key_control(FmChannel& ch, uint32_t key) {
  for (int n = 0; n < 4; ++n) {
    FmOperator& op = ch.op[n];
    if (key & (1u << n)) {
      // Only changes of the key count: a key bit written again while held does not restart the
      // note.
      if (op.keyon) continue;
      op.keyon = true;
      if (op.eg_phase == EgPhase::Off || op.eg_phase == EgPhase::Release) {
        op.ssg_phase = -1;
        fmop_shift_phase(op, EgPhase::Attack);
        // An immediate attack has left Attack already, and an SSG-type decay does not refresh
        // eg_out until it ends, so the starting level is set here.
        update_eg_out(op);
        op.out = op.out_prev = 0;
        op.phase = 0;
      }
    } else if (op.keyon) {
      op.keyon = false;
      fmop_shift_phase(op, EgPhase::Release);
    }
  }
}

// Any write, even of the same algorithm, clears the feedback memory of op[0].
void fmch_set_algorithm(FmChannel& ch, uint32_t algorithm) {
  ch.algorithm = algorithm & 7;
  ch.op[0].out = ch.op[0].out_prev = 0;
}

uint32_t fmch_prepare(FmChannel& ch) {
  bool sounding = false;
  bool any_am = false;
  for (FmOperator& op : ch.op) {
    fmop_prepare(op);
    sounding |= op.eg_phase != EgPhase::Off;
    any_am |= op.amon;
  }
  uint32_t ms = ch.op[0].ms;
  ch.pm_row = fm_pm_table[ms & PMS_BITS];
  // AMS counts only if some operator has AM switched on: a byte of 0x30 without one leaves bit 1
  // clear, and the cheaper path can be used.
  bool lfo = (ms & (any_am ? AMS_BITS | PMS_BITS : PMS_BITS)) != 0;
  return (sounding ? 1u : 0u) | (lfo ? 2u : 0u);
}

// A reset also lets go of the keys, so that the first key-on after it
// sounds whatever was held before.
void fmch_reset(FmChannel& ch) {
  for (FmOperator& op : ch.op) {
    op.keyon = false;
    op.tl = op.tl_latch = 127;
    fmop_shift_phase(op, EgPhase::Off);
    // A count of 0 makes the first rendered sample run an envelope calculation at once.
    op.eg_count = 0;
    op.eg_curve_count = 0;
    op.ssg_phase = 0;
    op.phase = 0;
    op.out = op.out_prev = 0;
    op.param_changed = true;
  }
}

int32_t fmch_calc(FmChannel& ch) {
  int32_t sum = 0;
  RENDERERS<false>[ch.algorithm](ch, &sum, 1, nullptr, nullptr);
  return sum;
}

// Passes the chip's current levels as arrays of one frame. Like fmch_calc, it relies on an earlier
// fmch_prepare.
int32_t fmch_calc_lfo(FmChannel& ch) {
  int32_t sum = 0;
  RENDERERS<true>[ch.algorithm](ch, &sum, 1, &ch.params->pm_level, &ch.params->am_level);
  return sum;
}

void fmch_render(FmChannel& ch, bool lfo, int32_t* sum, int frames, const uint32_t* pm_levels,
                 const uint32_t* am_levels) {
  (lfo ? RENDERERS<true> : RENDERERS<false>)[ch.algorithm](ch, sum, frames, pm_levels, am_levels);
}

void fm_chip_set_ratio(FmChipParams& params, uint32_t ratio) {
  if (params.ratio == ratio) return;
  params.ratio = ratio;
  for (int h = 0; h < 4; ++h)
    for (int l = 0; l < 16; ++l) {
      // Multiples are stored doubled so that multiple 0, which means one half, stays a whole
      // number: at ratio 128 and row 0, multiples 0, 1 and 2 give 128, 256 and 512.
      double mul = l ? 2.0 * l : 1.0;
      params.mul_table[h][l] = static_cast<uint32_t>(ratio * static_cast<double>(MUL_FACTORS[h]) * mul);
    }
}
