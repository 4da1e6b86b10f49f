// The YM2612: ports 0x4D8-0x4DE, the two timers on scheduler slots 9 and 10
// (IRQ 13 at each overflow), and the synthesis engine.
//
// State chunk: "YM2612", version 0 (the engine; the port side is saved in
// "SOUNDHW").
#include "sound/ym2612.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "sound/realchip.h"
#include "sound/sound_stream.h"

YmPortState ym_ports;
Ym2612Engine ym_engine;
int32_t ym_level_table[YM_LEVEL_ENTRIES + YM_LOGSIN_MAX + 1];
int32_t ym_logsin_table[YM_LOGSIN_ENTRIES];
int32_t ym_lfo_wave[512];

const PortMapReadEntry YM2612_PORT_READS[] = {
    {0x04D8, ym2612_read_status},
    {0x04DC, ym2612_read_status},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry YM2612_PORT_WRITES[] = {
    {0x04D8, ym2612_write_address0},
    {0x04DA, ym2612_write_data0},
    {0x04DC, ym2612_write_address1},
    {0x04DE, ym2612_write_data1},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr char YM_CHUNK[] = "YM2612";
constexpr uint8_t YM_CHUNK_VERSION = 0;

constexpr uint32_t YM_IRQ_LINE = 13;
constexpr uint32_t YM_STATUS_FLAG_A = 0x01;
constexpr uint32_t YM_STATUS_FLAG_B = 0x02;
constexpr uint32_t BYTE_MASK = 0xFF;

// Register 0x27, the timer control.
constexpr uint32_t YM_MODE_LOAD_A = 0x01;
constexpr uint32_t YM_MODE_LOAD_B = 0x02;
constexpr uint32_t YM_MODE_ENABLE_A = 0x04;
constexpr uint32_t YM_MODE_ENABLE_B = 0x08;
constexpr uint32_t YM_MODE_RESET_A = 0x10;
constexpr uint32_t YM_MODE_RESET_B = 0x20;
constexpr uint32_t YM_MODE_SPECIAL = 0xC0;  // channel 3 special mode

// Registers.
constexpr uint32_t YM_REG_LFO = 0x22;
constexpr uint32_t YM_REG_TA_HIGH = 0x24;
constexpr uint32_t YM_REG_TA_LOW = 0x25;
constexpr uint32_t YM_REG_TB = 0x26;
constexpr uint32_t YM_REG_MODE = 0x27;
constexpr uint32_t YM_REG_KEY = 0x28;
constexpr uint32_t YM_REG_DAC = 0x2A;
constexpr uint32_t YM_REG_DAC_ENABLE = 0x2B;
constexpr uint32_t YM_REG_OPERATOR_FIRST = 0x30;
constexpr uint32_t YM_REG_OPERATOR_LAST = 0xB6;
constexpr uint32_t YM_PART1 = 0x100;

// An output mask lets its channel's side through when all ones.
constexpr uint32_t YM_MASK_ON = 0xFFFFFFFF;

// Timer periods in units of YM_TIMER_UNIT.
constexpr int32_t YM_TIMER_A_UNITS = 12288;
constexpr int32_t YM_TIMER_B_UNITS = 49152;

constexpr int32_t YM_PRESCALER = 144;
constexpr uint32_t YM_ENV_OVERFLOW = 0x30000;
constexpr int32_t YM_ATTENUATION_MAX = 1023;
constexpr int32_t YM_INSTANT_ATTACK = 94;  // attack rate + key scale at which the attack is instant
constexpr uint8_t YM_ROW_INSTANT = 17;
constexpr uint8_t YM_ROW_STILL = 18;
constexpr uint32_t YM_REFRESH = 0xFFFFFFFF;  // operator 1's phase step: refresh the channel
constexpr int32_t YM_OUTPUT_LIMIT = 32672;   // four carriers at full level
constexpr uint32_t YM_LEVEL_MASK = 1023;
constexpr int YM_FEEDBACK_BASE = 6;  // a feedback level's shift is the level + 6

// SSG-EG mode bits and the inversion state bits.
constexpr uint8_t SSG_ENABLE = 0x08;
constexpr uint8_t SSG_ALTERNATE = 0x02;
constexpr uint8_t SSG_HOLD = 0x01;
constexpr uint8_t SSG_INV_OUTPUT = 0x02;
constexpr uint8_t SSG_INV_SWAPPED = 0x01;

constexpr uint8_t YM_CHIP_TYPE = 14;

// Envelope increments: 19 rows of 8.
constexpr uint8_t YM_ENV_STEP_TABLE[19][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 2, 1, 1, 1, 2},
    {1, 2, 1, 2, 1, 2, 1, 2},
    {1, 2, 2, 2, 1, 2, 2, 2},
    {2, 2, 2, 2, 2, 2, 2, 2},
    {2, 2, 2, 4, 2, 2, 2, 4},
    {2, 4, 2, 4, 2, 4, 2, 4},
    {2, 4, 4, 4, 2, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4},
    {4, 4, 4, 8, 4, 4, 4, 8},
    {4, 8, 4, 8, 4, 8, 4, 8},
    {4, 8, 8, 8, 4, 8, 8, 8},
    {8, 8, 8, 8, 8, 8, 8, 8},
    {16, 16, 16, 16, 16, 16, 16, 16},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

// Effective rate (0-127) to a row of the step table and a shift.
struct RateTables {
  uint8_t row[128];
  uint8_t shift[128];
};
constexpr RateTables make_rate_tables() {
  RateTables t{};
  for (int i = 0; i < 32; ++i) t.row[i] = YM_ROW_STILL, t.shift[i] = 0;
  for (int r = 0; r < 12; ++r) {
    for (int j = 0; j < 4; ++j) {
      t.row[32 + 4 * r + j] = static_cast<uint8_t>(j);
      t.shift[32 + 4 * r + j] = static_cast<uint8_t>(11 - r);
    }
  }
  constexpr uint8_t FAST_ROWS[16] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16, 16};
  for (int i = 0; i < 16; ++i) t.row[80 + i] = FAST_ROWS[i], t.shift[80 + i] = 0;
  for (int i = 96; i < 128; ++i) t.row[i] = 16, t.shift[i] = 0;
  return t;
}
constexpr RateTables YM_RATES = make_rate_tables();

constexpr int32_t YM_DETUNE_TABLE[4][32] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
};

constexpr int32_t YM_SUSTAIN_TABLE[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 992};
constexpr uint8_t YM_KEYCODE_TABLE[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};
// LFO steps per chip sample of a 32-bit counter: f x 2^32 x 144 / 8,000,000.
constexpr double YM_LFO_CHIP_STEPS[8] = {
    307691.45708544, 429840.32698368, 465402.65619456, 492460.95015936,
    531888.74993664, 744489.63108864, 3718582.6848768, 5581739.4978816,
};
constexpr int32_t YM_PMS_TABLE[8] = {0, 4, 8, 12, 17, 25, 51, 102};
constexpr uint32_t YM_AMS_TABLE[4] = {0, 15, 63, 127};

// Operator bits of register 0x28 (bits 4-7: operators 1, 2, 3, 4) to the
// operator slots in register order.
constexpr int YM_KEY_BIT_SLOT[4] = {0, 2, 1, 3};

bool engine_exists;

// ---------------------------------------------------------------------------
// Ports and timers.

void arm_timer(int which) {
  if (which == 0)
    sched_arm(SCHED_SLOT_YM2612_A, ym2612_timer_a_seconds(), 0);
  else
    sched_arm(SCHED_SLOT_YM2612_B, ym2612_timer_b_seconds(), 1);
}

void write_timer_control(uint32_t v) {
  if (v & YM_MODE_RESET_A) ym_ports.flag_a = false;
  if (v & YM_MODE_RESET_B) ym_ports.flag_b = false;
  ym_ports.enable_a = v & YM_MODE_ENABLE_A;
  if (v & YM_MODE_LOAD_A) {
    if (ym_ports.stopped_a) {
      arm_timer(0);
      ym_ports.stopped_a = false;
    }
  } else {
    ym_ports.stopped_a = true;
  }
  ym_ports.enable_b = v & YM_MODE_ENABLE_B;
  if (v & YM_MODE_LOAD_B) {
    if (ym_ports.stopped_b) {
      arm_timer(1);
      ym_ports.stopped_b = false;
    }
  } else {
    ym_ports.stopped_b = true;
  }
}

// ---------------------------------------------------------------------------
// Engine.

Ym2612Engine& e = ym_engine;

void build_tables() {
  for (int x = 0; x < 256; ++x) {
    int32_t m = static_cast<int32_t>(std::floor(65536.0 / std::pow(2.0, (x + 1) / 256.0)));
    int32_t n = m >> 4;
    n = (n >> 1) + (n & 1);
    n <<= 2;
    for (int i = 0; i < 13; ++i) {
      ym_level_table[2 * x + 512 * i] = n >> i;
      ym_level_table[2 * x + 1 + 512 * i] = -(n >> i);
    }
  }
  for (int i = 0; i < YM_LOGSIN_ENTRIES; ++i) {
    double m = std::sin((2 * i + 1) * M_PI / 1024.0);
    double o = 8.0 * std::log2(1.0 / std::fabs(m)) * 32.0;
    int32_t k = static_cast<int32_t>(2.0 * o);
    k = (k >> 1) + (k & 1);
    ym_logsin_table[i] = 2 * k + (m < 0 ? 1 : 0);
  }
  for (int i = 0; i < 512; ++i) ym_lfo_wave[i] = (i < 256 ? i : 512 - i) * 256;
}

void set_prescaler() {
  e.rate_ratio = e.rate > 0 ? static_cast<double>(e.clock) / e.rate / YM_PRESCALER : 0.0;
  e.timer_base = 1.0 / (static_cast<double>(e.clock) / YM_PRESCALER);
  e.env_step = static_cast<uint32_t>(e.rate_ratio * 65536.0);
  e.env_overflow = YM_ENV_OVERFLOW;
  for (int d = 0; d < 4; ++d) {
    for (int k = 0; k < 32; ++k) {
      e.detune[d][k] = static_cast<int32_t>(YM_DETUNE_TABLE[d][k] * e.rate_ratio * 64.0);
      e.detune[d + 4][k] = -e.detune[d][k];
    }
  }
  for (int i = 0; i < 2048; ++i) e.fn_inc[i] = static_cast<uint32_t>(i * e.rate_ratio * 4096.0);
  for (int i = 0; i < 8; ++i) e.lfo_steps[i] = static_cast<uint32_t>(YM_LFO_CHIP_STEPS[i] * e.rate_ratio);
}

void set_rate(YmOperator& op, int slot, int32_t rate) {
  int index = std::clamp<int32_t>(rate + op.key_scale_value, 0, 127);
  op.rate_shift[slot] = YM_RATES.shift[index];
  op.rate_row[slot] = YM_RATES.row[index];
}

void set_attack_rate(YmOperator& op) {
  if (op.attack_rate + op.key_scale_value >= YM_INSTANT_ATTACK) {
    op.rate_shift[YM_RATE_ATTACK] = 0;
    op.rate_row[YM_RATE_ATTACK] = YM_ROW_INSTANT;
  } else {
    set_rate(op, YM_RATE_ATTACK, op.attack_rate);
  }
}

void set_all_rates(YmOperator& op) {
  set_attack_rate(op);
  set_rate(op, YM_RATE_DECAY1, op.decay1_rate);
  set_rate(op, YM_RATE_DECAY2, op.decay2_rate);
  set_rate(op, YM_RATE_RELEASE, op.release_rate);
}

void refresh_operator(YmOperator& op, uint32_t fc, uint8_t kc) {
  op.phase_step = ((fc + static_cast<uint32_t>(e.detune[op.detune_row][kc & 31])) * static_cast<uint32_t>(op.multiple)) >> 1;
  uint8_t ksv = static_cast<uint8_t>(kc >> op.key_scale_shift);
  if (ksv != op.key_scale_value) {
    op.key_scale_value = ksv;
    set_all_rates(op);
  }
}

void refresh_channel(int c) {
  YmChannel& ch = e.ch[c];
  if (ch.op[0].phase_step != YM_REFRESH) return;
  if (c == 2 && (e.mode & YM_MODE_SPECIAL)) {
    refresh_operator(ch.op[0], e.special_step[1], e.special_key_code[1]);
    refresh_operator(ch.op[2], e.special_step[2], e.special_key_code[2]);
    refresh_operator(ch.op[1], e.special_step[0], e.special_key_code[0]);
    refresh_operator(ch.op[3], ch.freq_step, ch.key_code);
  } else {
    for (YmOperator& op : ch.op) refresh_operator(op, ch.freq_step, ch.key_code);
  }
}

void mark_refresh(int c) {
  e.ch[c].op[0].phase_step = YM_REFRESH;
  e.ch[c].envelope_clean = false;
}

// Where an operator's output or the delayed value goes (YM_TO_NONE: nowhere).
enum YmTarget : uint8_t { YM_TO_NONE, YM_TO_IN_OP2, YM_TO_IN_OP3, YM_TO_IN_OP4, YM_TO_DELAY, YM_TO_OUT, YM_TARGETS };

// Operator 1 feeds one place, or three in algorithm 5 (operators 2 and 4
// and the delayed value, all empty at that point, so adding sets them).
struct Connection {
  YmTarget op1[3], op2, op3, delay;
};
constexpr Connection CONNECTIONS[8] = {
    {{YM_TO_IN_OP2, YM_TO_NONE, YM_TO_NONE}, YM_TO_DELAY, YM_TO_IN_OP4, YM_TO_IN_OP3},
    {{YM_TO_DELAY, YM_TO_NONE, YM_TO_NONE}, YM_TO_DELAY, YM_TO_IN_OP4, YM_TO_IN_OP3},
    {{YM_TO_IN_OP4, YM_TO_NONE, YM_TO_NONE}, YM_TO_DELAY, YM_TO_IN_OP4, YM_TO_IN_OP3},
    {{YM_TO_IN_OP2, YM_TO_NONE, YM_TO_NONE}, YM_TO_DELAY, YM_TO_IN_OP4, YM_TO_IN_OP4},
    {{YM_TO_IN_OP2, YM_TO_NONE, YM_TO_NONE}, YM_TO_OUT, YM_TO_IN_OP4, YM_TO_DELAY},
    {{YM_TO_IN_OP2, YM_TO_IN_OP4, YM_TO_DELAY}, YM_TO_OUT, YM_TO_OUT, YM_TO_IN_OP3},
    {{YM_TO_IN_OP2, YM_TO_NONE, YM_TO_NONE}, YM_TO_OUT, YM_TO_OUT, YM_TO_DELAY},
    {{YM_TO_OUT, YM_TO_NONE, YM_TO_NONE}, YM_TO_OUT, YM_TO_OUT, YM_TO_DELAY},
};

// Key code and increment of an F-number register pair.
void frequency_of(uint8_t latch, uint32_t v, uint32_t* step, uint8_t* key_code) {
  uint32_t fn = ((latch & 7u) << 8) + (v & BYTE_MASK);
  uint32_t blk = (latch >> 3) & 7u;
  *key_code = static_cast<uint8_t>((blk << 2) | YM_KEYCODE_TABLE[fn >> 7]);
  *step = e.fn_inc[fn] >> (7 - blk);
}

void key_on_off(uint32_t v) {
  uint32_t c = v & 3;
  if (c == 3) return;
  if (v & 4) c += 3;
  YmChannel& ch = e.ch[c];
  ch.envelope_clean = false;
  for (int bit = 0; bit < 4; ++bit) {
    YmOperator& op = ch.op[YM_KEY_BIT_SLOT[bit]];
    bool on = (v >> (4 + bit)) & 1;
    if (on && !op.key) {
      op.key = 1;
      op.phase = 0;
      op.state = YM_ENV_ATTACK;
      // Each note starts inverted or not as its SSG-EG mode says, however
      // the previous one ended.
      op.ssg_inv = static_cast<uint8_t>((op.ssg_mode >> 1) & SSG_INV_OUTPUT);
    } else if (!on && op.key) {
      op.key = 0;
      // An inverted envelope releases from the level heard, and the release
      // is never inverted: it ends in silence, not at full level.
      if (op.ssg_inv & SSG_INV_OUTPUT) {
        op.attenuation = std::clamp(static_cast<int32_t>(op.env_out) - op.total_level, 0, YM_ATTENUATION_MAX);
        op.ssg_inv = 0;
        op.env_out = static_cast<uint32_t>(op.total_level + op.attenuation);
      }
      if (op.state >= YM_ENV_SUSTAIN) op.state = YM_ENV_RELEASE;
    }
  }
}

void write_control(uint32_t a, uint32_t v) {
  switch (a) {
    case YM_REG_LFO:
      e.lfo_step = (v & 8) ? e.lfo_steps[v & 7] : 0;
      break;
    case YM_REG_TA_HIGH:
    case YM_REG_TA_LOW:
      e.timer_a_value = static_cast<int32_t>((e.regs[YM_REG_TA_HIGH] << 2) | (e.regs[YM_REG_TA_LOW] & 3));
      break;
    case YM_REG_TB:
      e.timer_b_value = static_cast<uint8_t>(v);
      break;
    case YM_REG_MODE:
      e.mode = static_cast<int32_t>(v);
      if (v & YM_MODE_RESET_B) e.status &= static_cast<uint8_t>(~2u);
      if (v & YM_MODE_RESET_A) e.status &= static_cast<uint8_t>(~1u);
      // The engine's own counters never run: the timers are the ports'.
      if (v & YM_MODE_LOAD_B) {
        if (e.timer_b_counter == 0) e.timer_b_counter = (256 - e.timer_b_value) << 4;
      } else {
        e.timer_b_counter = 0;
      }
      if (v & YM_MODE_LOAD_A) {
        if (e.timer_a_counter == 0) e.timer_a_counter = 1024 - e.timer_a_value;
      } else {
        e.timer_a_counter = 0;
      }
      break;
    case YM_REG_KEY:
      key_on_off(v);
      break;
    default:
      break;
  }
}

void write_operator_reg(uint32_t r, uint32_t v) {
  uint32_t a = r & BYTE_MASK;
  const bool part1 = r & YM_PART1;
  if (a < YM_REG_OPERATOR_FIRST || a > YM_REG_OPERATOR_LAST) return;
  uint32_t c = a & 3;
  if (c == 3) return;
  if (part1) c += 3;
  YmChannel& ch = e.ch[c];
  ch.envelope_clean = false;
  YmOperator& op = ch.op[(a >> 2) & 3];
  switch (a & 0xF0) {
    case 0x30:
      op.multiple = (v & 0xF) ? 2 * static_cast<int32_t>(v & 0xF) : 1;
      op.detune_row = static_cast<uint8_t>((v >> 4) & 7);
      mark_refresh(static_cast<int>(c));
      break;
    case 0x40:
      op.total_level = static_cast<int32_t>(v & 0x7F) << 3;
      break;
    case 0x50: {
      op.attack_rate = (v & 0x1F) ? 32 + 2 * static_cast<int32_t>(v & 0x1F) : 0;
      uint8_t shift = static_cast<uint8_t>(3 - ((v >> 6) & 3));
      if (shift != op.key_scale_shift) {
        op.key_scale_shift = shift;
        mark_refresh(static_cast<int>(c));
      }
      // Also with a new key scale: the refresh recomputes the rates only
      // when the key-scale value changes, and the new attack rate must hold
      // either way.
      set_attack_rate(op);
      break;
    }
    case 0x60:
      op.decay1_rate = (v & 0x1F) ? 32 + 2 * static_cast<int32_t>(v & 0x1F) : 0;
      set_rate(op, YM_RATE_DECAY1, op.decay1_rate);
      op.am_enable = (v & 0x80) ? 0xFFFFFFFF : 0;
      op.am_mask = op.am_enable & ch.am_depth;
      break;
    case 0x70:
      op.decay2_rate = (v & 0x1F) ? 32 + 2 * static_cast<int32_t>(v & 0x1F) : 0;
      set_rate(op, YM_RATE_DECAY2, op.decay2_rate);
      break;
    case 0x80:
      op.sustain_level = YM_SUSTAIN_TABLE[(v >> 4) & 0xF];
      op.release_rate = 34 + 4 * static_cast<int32_t>(v & 0xF);
      set_rate(op, YM_RATE_RELEASE, op.release_rate);
      break;
    case 0x90:
      op.ssg_mode = static_cast<uint8_t>(v & 0xF);
      op.ssg_inv = static_cast<uint8_t>((v >> 1) & 2);
      break;
    case 0xA0:
      if (a <= 0xA2) {
        frequency_of(e.fn_latch, v, &ch.freq_step, &ch.key_code);
        mark_refresh(static_cast<int>(c));
      } else if (a >= 0xA4 && a <= 0xA6) {
        e.fn_latch = static_cast<uint8_t>(v & 0x3F);
      } else if (a >= 0xA8 && a <= 0xAA) {
        if (part1) break;
        frequency_of(e.special_latch, v, &e.special_step[a - 0xA8], &e.special_key_code[a - 0xA8]);
        mark_refresh(2);
      } else if (a >= 0xAC) {
        if (!part1) e.special_latch = static_cast<uint8_t>(v & 0x3F);
      }
      break;
    case 0xB0:
      if (a <= 0xB2) {
        ch.algorithm = static_cast<uint8_t>(v & 7);
        uint32_t fb = (v >> 3) & 7;
        ch.feedback_shift = static_cast<uint8_t>(fb ? fb + YM_FEEDBACK_BASE : 0);
      } else if (a >= 0xB4) {
        ch.pm_depth = YM_PMS_TABLE[v & 7];
        ch.am_depth = YM_AMS_TABLE[(v >> 4) & 3];
        for (YmOperator& o : ch.op) o.am_mask = o.am_enable & ch.am_depth;
        e.out_mask[2 * c] = (v & 0x80) ? YM_MASK_ON : 0;
        e.out_mask[2 * c + 1] = (v & 0x40) ? YM_MASK_ON : 0;
      }
      break;
    default:
      break;
  }
}

// The rate slot an envelope state runs on.
int rate_slot(uint8_t state) {
  return state == YM_ENV_ATTACK    ? YM_RATE_ATTACK
         : state == YM_ENV_DECAY   ? YM_RATE_DECAY1
         : state == YM_ENV_SUSTAIN ? YM_RATE_DECAY2
                                   : YM_RATE_RELEASE;
}

void step_envelopes(YmChannel& ch, uint32_t counter) {
  for (YmOperator& op : ch.op) {
    if (op.state == YM_ENV_OFF) continue;
    const int slot = rate_slot(op.state);
    uint8_t swap = 0;
    const uint32_t shift = op.rate_shift[slot];
    if ((counter & ((1u << shift) - 1)) == 0) {
      const int32_t inc = YM_ENV_STEP_TABLE[op.rate_row[slot]][(counter >> shift) & 7];
      switch (op.state) {
        case YM_ENV_ATTACK:
          op.attenuation += (inc * ~op.attenuation) >> 4;
          if (op.attenuation <= 0) {
            op.attenuation = 0;
            op.state = YM_ENV_DECAY;
          }
          break;
        case YM_ENV_DECAY:
          op.attenuation += (op.ssg_mode & SSG_ENABLE) ? 4 * inc : inc;
          if (static_cast<uint32_t>(op.attenuation) >= static_cast<uint32_t>(op.sustain_level))
            op.state = YM_ENV_SUSTAIN;
          break;
        case YM_ENV_SUSTAIN:
          if (op.ssg_mode & SSG_ENABLE) {
            op.attenuation += 4 * inc;
            if (op.attenuation >= YM_ATTENUATION_MAX) {
              op.attenuation = YM_ATTENUATION_MAX;
              if (op.ssg_mode & SSG_HOLD) {
                if (!(op.ssg_inv & SSG_INV_SWAPPED)) swap = (op.ssg_mode & SSG_ALTERNATE) | SSG_INV_SWAPPED;
              } else {
                op.state = YM_ENV_ATTACK;
                swap = op.ssg_mode & SSG_ALTERNATE;
              }
            }
          } else {
            op.attenuation = std::min(op.attenuation + inc, YM_ATTENUATION_MAX);
          }
          break;
        default:  // release
          op.attenuation += inc;
          if (op.attenuation >= YM_ATTENUATION_MAX) {
            op.attenuation = YM_ATTENUATION_MAX;
            op.state = YM_ENV_OFF;
          }
          break;
      }
    }
    // SSG-EG inverts the envelope's own attenuation; the total level is
    // added after it, so an operator at total level 127 stays silent.
    uint32_t attenuation = static_cast<uint32_t>(op.attenuation);
    if (op.ssg_inv & SSG_INV_OUTPUT) attenuation ^= YM_LEVEL_MASK;
    op.env_out = static_cast<uint32_t>(op.total_level) + attenuation;
    op.ssg_inv ^= swap;
  }
}

// Envelope ticks after `counter` until one of the channel's operators
// steps: an operator steps at the ticks whose count is a multiple of its
// rate's 2^shift, and stays as it is (its output level too) in between.
uint32_t ticks_to_next_step(const YmChannel& ch, uint32_t counter) {
  uint32_t wait = 0xFFFFFFFF;
  for (const YmOperator& op : ch.op) {
    if (op.state == YM_ENV_OFF) continue;
    const uint32_t mask = (1u << op.rate_shift[rate_slot(op.state)]) - 1;
    wait = std::min(wait, (counter | mask) + 1 - counter);
  }
  return wait;
}

// An operator at env 832 or more is silent (8 x 832 = 6656, the end of the
// level table); its env is held at 832, so every index it forms falls in
// the silent entries past the table, without a test of its own.
constexpr uint32_t YM_ENV_SILENT = YM_LEVEL_ENTRIES / 8;

// The output of each env for each phase: the log-sine and level tables
// looked up in one step (outputs fit 16 bits).
int16_t ym_wave_at[YM_ENV_SILENT + 1][YM_LOGSIN_ENTRIES];

void build_wave_table() {
  for (uint32_t env = 0; env <= YM_ENV_SILENT; ++env)
    for (int i = 0; i < YM_LOGSIN_ENTRIES; ++i)
      ym_wave_at[env][i] = static_cast<int16_t>(ym_level_table[static_cast<uint32_t>(ym_logsin_table[i]) + 8u * env]);
}

// env: at most YM_ENV_SILENT. The modulation pm adds to the phase's top
// 16 bits with its own low 16 dropped toward minus infinity: as the phase's
// low 16 bits are dropped first, nothing carries out of them. mod is that
// part, pm >> 16.
inline int32_t level(uint32_t phase, const int16_t* wave, int32_t mod) {
  uint32_t i = ((phase >> 16) + static_cast<uint32_t>(mod)) & YM_LEVEL_MASK;
  return wave[i];
}

// What the channels of one render chunk share: the LFO's values, which hold
// over segments of frames, and the envelope clock's ticks, which come before
// the frame they fall in.
constexpr int YM_CHUNK_FRAMES = 128;
struct ChunkClock {
  int segments;
  int32_t segment_start[YM_CHUNK_FRAMES + 1];  // the last entry: the chunk's length
  uint32_t am[YM_CHUNK_FRAMES];                 // by segment
  int32_t pm[YM_CHUNK_FRAMES];
  uint32_t ticks_through[YM_CHUNK_FRAMES];  // ticks of the chunk up to this frame's
  uint32_t env_counter;                     // before the chunk's first tick
};

// The tremolo (a channel's depth x the LFO, which every operator with AM on
// adds) and the vibrato offset d of each LFO segment of a chunk, and the
// frame at which the next later segment with another tremolo or vibrato
// starts: many LFO moves leave both as they were. The same for every
// channel of the same two depths.
struct LfoRuns {
  uint32_t am_depth;
  int32_t pm_depth;
  uint32_t tremolo[YM_CHUNK_FRAMES];
  int32_t vibrato[YM_CHUNK_FRAMES];
  int32_t change[YM_CHUNK_FRAMES];
};

void find_lfo_runs(const ChunkClock& clk, LfoRuns& r) {
  const int n = clk.segments;
  for (int s = 0; s < n; ++s) {
    r.tremolo[s] = (r.am_depth * clk.am[s]) >> 16;
    r.vibrato[s] = (r.pm_depth * clk.pm[s]) / 65536;
  }
  r.change[n - 1] = clk.segment_start[n];
  for (int s = n - 2; s >= 0; --s)
    r.change[s] = r.tremolo[s + 1] != r.tremolo[s] || r.vibrato[s + 1] != r.vibrato[s] ? clk.segment_start[s + 1]
                                                                                       : r.change[s + 1];
}

// A channel's operators over a run of frames: each operator's output row
// (its level's wave), phase and phase increment, and what operator 1 and
// the delayed value carry from frame to frame.
struct ChannelRun {
  const int16_t* wave[YM_OPERATORS];
  uint32_t phase[YM_OPERATORS];
  uint32_t inc[YM_OPERATORS];
  int32_t prev, cur, delay;
};

// The frames of one run, added into out. The algorithm is a constant, so
// the modulation accumulators, indexed by YmTarget, become plain variables
// and each connection one add.
//
// Plain scalar code: the four operators' levels and increments in vector
// registers would save little here, and under an emulated processor such
// code runs slower than the scalar one. Left in the order written, with
// its registers renamed, the loop also runs a little faster there.
template <int ALGORITHM, int FEEDBACK>
[[gnu::always_inline, gnu::optimize("no-tree-vectorize", "no-schedule-insns2", "rename-registers")]] inline void
render_run(ChannelRun& run, uint32_t* out, int frames) {
  constexpr Connection k = CONNECTIONS[ALGORITHM];
  // Operator 1 hears (the sum of its last two outputs << feedback_shift)
  // >> 16: that sum is under 2^16 (outputs stay within +-32,672), so the
  // left shift never overflows and one right shift gives the same. No
  // feedback: operator 1 unmodulated.
  constexpr uint32_t fb_shift = FEEDBACK ? 16u - (FEEDBACK + YM_FEEDBACK_BASE) : 0;
  uint32_t phase0 = run.phase[0], phase1 = run.phase[1], phase2 = run.phase[2], phase3 = run.phase[3];
  int32_t prev = run.prev, cur = run.cur, delay = run.delay;
  auto frame = [&](uint32_t& sample) __attribute__((always_inline)) {
    int32_t acc[YM_TARGETS] = {};
    acc[k.delay] += delay;
    // Operator 1 with its feedback; others hear its previous output.
    const int32_t fb = prev + cur;
    prev = cur;
    acc[k.op1[0]] += prev;
    acc[k.op1[1]] += prev;
    acc[k.op1[2]] += prev;
    cur = level(phase0, run.wave[0], FEEDBACK ? fb >> fb_shift : 0);
    // A modulation is (input << 15) >> 16, inputs being sums of at most
    // two outputs, under 2^16: half the input.
    acc[k.op3] += level(phase1, run.wave[1], acc[YM_TO_IN_OP3] >> 1);
    acc[k.op2] += level(phase2, run.wave[2], acc[YM_TO_IN_OP2] >> 1);
    acc[YM_TO_OUT] += level(phase3, run.wave[3], acc[YM_TO_IN_OP4] >> 1);
    delay = acc[YM_TO_DELAY];
    phase0 += run.inc[0];
    phase1 += run.inc[1];
    phase2 += run.inc[2];
    phase3 += run.inc[3];
    sample += static_cast<uint32_t>(acc[YM_TO_OUT]);
  };
  // Two frames a pass: operator 1's last two outputs trade places without
  // a move.
  uint32_t* sample = out;
  for (uint32_t* stop = out + (frames & ~1); sample != stop; sample += 2) {
    frame(sample[0]);
    frame(sample[1]);
  }
  if (frames & 1) frame(*sample);
  run.phase[0] = phase0;
  run.phase[1] = phase1;
  run.phase[2] = phase2;
  run.phase[3] = phase3;
  run.prev = prev;
  run.cur = cur;
  run.delay = delay;
}

// One channel over a chunk, its frames added into one of the chunk's sums.
// The channels are independent of each other, so rendering them one after
// another gives the frames of rendering them side by side. The chunk goes
// in runs of frames over which neither the channel's tremolo and vibrato
// nor its envelopes change, so each operator's level and phase increment
// are worked out once a run.
//
// Each instance starts a page of its own (it is under a page long): qemu
// chains a jump straight to its target only within a page, so a loop
// across a page boundary would pay for a lookup every pass. The phases
// are left as plain sums: rewritten as start + frames x increment they
// cost multiplies and registers at every run's start and end.
template <int ALGORITHM, int FEEDBACK>
[[gnu::aligned(4096), gnu::optimize("no-tree-vectorize", "no-schedule-insns2", "rename-registers",
                                    "no-tree-scev-cprop", "no-ivopts")]] void
render_channel(YmChannel& ch, const ChunkClock& clk, const LfoRuns& lfo, int frames, uint32_t* out) {
  constexpr Connection k = CONNECTIONS[ALGORITHM];
  ChannelRun run{};
  for (int i = 0; i < YM_OPERATORS; ++i) run.phase[i] = ch.op[i].phase;
  run.prev = ch.op1_prev;
  run.cur = ch.op1_cur;
  run.delay = ch.delay_acc;
  // After a write the chunk's first tick steps every operator, as it takes
  // up a total level or a new state; otherwise only the ticks at which an
  // operator steps change anything.
  uint32_t due = ch.envelope_clean ? ch.envelope_wait : 1;
  const uint32_t chunk_ticks = clk.ticks_through[frames - 1];
  bool silent = false;
  uint32_t tremolo = 0;
  int32_t d = 0;
  int segment = 0;
  for (int f = 0; f < frames;) {
    // The run's record is kept in memory between runs, each run's frames
    // taking it into registers of their own: left to itself the compiler
    // spreads the record over the registers of the whole channel, and the
    // frames' loop runs out of them. (A call per run would do the same at
    // the cost of the return, an indirect jump, which an emulated processor
    // makes slowly.)
    asm volatile("" : : "r"(&run) : "memory");
    bool stepped = f == 0;
    while (due <= clk.ticks_through[f]) {
      const uint32_t counter = clk.env_counter + due;
      step_envelopes(ch, counter);
      due += std::min(ticks_to_next_step(ch, counter), UINT32_MAX - due);
      stepped = true;
    }
    while (clk.segment_start[segment + 1] <= f) ++segment;
    const uint32_t run_tremolo = lfo.tremolo[segment];
    const int32_t run_d = lfo.vibrato[segment];
    if (stepped || run_tremolo != tremolo) {
      tremolo = run_tremolo;
      uint32_t total = 0;
#pragma GCC unroll 4
      for (int i = 0; i < YM_OPERATORS; ++i) {
        const uint32_t env = std::min(ch.op[i].env_out + (tremolo & ch.op[i].am_enable), YM_ENV_SILENT);
        total += env;
        run.wave[i] = ym_wave_at[env];
      }
      silent = total == YM_OPERATORS * YM_ENV_SILENT;
    }
    // Vibrato: step x d / 1024 toward zero. The product is 64-bit, as high
    // notes with a large multiple and PMS overflow 32 bits; |d| is at most
    // 51, so one unsigned 32 x 32 multiply makes it.
    if (f == 0 || run_d != d) {
      d = run_d;
      const uint32_t negate = d < 0 ? 0xFFFFFFFF : 0;
      const uint32_t magnitude = (static_cast<uint32_t>(d) ^ negate) - negate;
#pragma GCC unroll 4
      for (int i = 0; i < YM_OPERATORS; ++i) {
        const uint32_t step = ch.op[i].phase_step;
        const uint32_t offset = static_cast<uint32_t>(static_cast<uint64_t>(step) * magnitude >> 10);
        run.inc[i] = step + ((offset ^ negate) - negate);
      }
    }
    // The run ends at the first later segment with another tremolo or
    // vibrato or, when it falls in this chunk, at the frame of the
    // channel's next envelope step.
    int end = lfo.change[segment];
    if (due <= chunk_ticks) {
      const uint32_t* step_frame = std::lower_bound(clk.ticks_through + f + 1, clk.ticks_through + end, due);
      end = static_cast<int>(step_frame - clk.ticks_through);
    }
    if (!silent) {
      render_run<ALGORITHM, FEEDBACK>(run, out + f, end - f);
      f = end;
      continue;
    }
    // Four silent operators: within three frames operator 1's last outputs
    // are zero and the delayed value is zero or only carried along, and
    // from there on the channel adds nothing: the rest of the run only
    // moves the phases on.
    for (; f < end && !(run.prev == 0 && run.cur == 0 && (k.delay == YM_TO_DELAY || run.delay == 0)); ++f)
      render_run<ALGORITHM, FEEDBACK>(run, out + f, 1);
    const uint32_t rest = static_cast<uint32_t>(end - f);
    for (int i = 0; i < YM_OPERATORS; ++i) run.phase[i] += run.inc[i] * rest;
    f = end;
  }
  ch.envelope_wait = due == UINT32_MAX ? due : due - chunk_ticks;
  ch.envelope_clean |= chunk_ticks != 0;
  for (int i = 0; i < YM_OPERATORS; ++i) ch.op[i].phase = run.phase[i];
  ch.op1_prev = run.prev;
  ch.op1_cur = run.cur;
  ch.delay_acc = run.delay;
}

// The chunk's channel sums, by where they are heard.
enum YmSum { YM_SUM_BOTH, YM_SUM_LEFT, YM_SUM_RIGHT, YM_SUM_NOWHERE, YM_SUMS };

using RenderChannel = void (*)(YmChannel&, const ChunkClock&, const LfoRuns&, int, uint32_t*);
template <int ALGORITHM>
constexpr std::array<RenderChannel, 8> RENDER_FEEDBACKS = {
    render_channel<ALGORITHM, 0>, render_channel<ALGORITHM, 1>, render_channel<ALGORITHM, 2>,
    render_channel<ALGORITHM, 3>, render_channel<ALGORITHM, 4>, render_channel<ALGORITHM, 5>,
    render_channel<ALGORITHM, 6>, render_channel<ALGORITHM, 7>,
};
// By algorithm and feedback level, both constants of the channel's loop.
constexpr std::array<RenderChannel, 8> RENDER_CHANNEL[8] = {
    RENDER_FEEDBACKS<0>, RENDER_FEEDBACKS<1>, RENDER_FEEDBACKS<2>, RENDER_FEEDBACKS<3>,
    RENDER_FEEDBACKS<4>, RENDER_FEEDBACKS<5>, RENDER_FEEDBACKS<6>, RENDER_FEEDBACKS<7>,
};

// The LFO over a chunk's frames, as segments over which its value holds,
// and the envelope clock's ticks.
void prepare_chunk(ChunkClock& clk, int n) {
  clk.env_counter = e.env_counter;
  int s = 0;
  if (e.lfo_step == 0) {
    clk.am[0] = 0;
    clk.pm[0] = 0;
    clk.segment_start[s++] = 0;
  } else {
    // A frame adds the step to the counter before it takes the wave at the
    // counter's top 9 bits; those stay over the frames whose additions
    // keep within the low 23 bits.
    constexpr uint32_t LOW = (1u << 23) - 1;
    const uint32_t step = e.lfo_step;
    uint32_t counter = e.lfo_counter;
    for (int f = 0; f < n; ++s) {
      const uint32_t first = counter + step;
      const int32_t w = ym_lfo_wave[first >> 23];
      const uint32_t same = (LOW - (first & LOW)) / step + 1;
      const int len = static_cast<int>(std::min(same, static_cast<uint32_t>(n - f)));
      clk.am[s] = static_cast<uint32_t>(w);
      clk.pm[s] = w - 32768;
      clk.segment_start[s] = f;
      counter += step * static_cast<uint32_t>(len);
      f += len;
    }
    e.lfo_counter = counter;
  }
  clk.segments = s;
  clk.segment_start[s] = n;
  uint32_t timer = e.env_timer, ticks = 0;
  const uint32_t env_step = e.env_step, overflow = e.env_overflow;
  for (int f = 0; f < n; ++f) {
    timer += env_step;
    while (timer >= overflow) {
      timer -= overflow;
      ++ticks;
    }
    clk.ticks_through[f] = ticks;
  }
  e.env_timer = timer;
  e.env_counter += ticks;
}

// The channels' sums of a chunk, kept at zero between chunks: the mix
// clears what it takes (the sum of the channels heard nowhere is never
// read, so never cleared).
uint32_t ym_sums[YM_SUMS][YM_CHUNK_FRAMES];

[[gnu::optimize("no-tree-vectorize")]] void mix_chunk(uint32_t* frame, int n, bool one_sided) {
  uint32_t* both = ym_sums[YM_SUM_BOTH];
  if (!one_sided) {
    for (int f = 0; f < n; ++f) {
      frame[2 * f] += both[f];
      frame[2 * f + 1] += both[f];
      both[f] = 0;
    }
    return;
  }
  uint32_t* left = ym_sums[YM_SUM_LEFT];
  uint32_t* right = ym_sums[YM_SUM_RIGHT];
  for (int f = 0; f < n; ++f) {
    frame[2 * f] += both[f] + left[f];
    frame[2 * f + 1] += both[f] + right[f];
    both[f] = left[f] = right[f] = 0;
  }
}

void clear_channels() {
  e.mode = 0;
  e.timer_a_value = e.timer_a_counter = 0;
  e.timer_b_value = 0;
  e.timer_b_counter = 0;
  e.status = 0;
  e.irq_line = 0;
  for (YmChannel& ch : e.ch) {
    ch.freq_step = 0;
    for (YmOperator& op : ch.op) {
      op.ssg_mode = 0;
      op.ssg_inv = 0;
      op.state = YM_ENV_OFF;
      // An operator silenced by the reset is not keyed either, so the
      // guest's first key-on after a reset starts it.
      op.key = 0;
      op.attenuation = YM_ATTENUATION_MAX;
      op.env_out = YM_ATTENUATION_MAX;
    }
  }
  for (uint32_t r = 0xB6; r >= YM_REG_OPERATOR_FIRST; --r) {
    uint32_t v = (r >= 0xB4) ? 0xC0 : 0;
    write_operator_reg(r, v);
    write_operator_reg(YM_PART1 + r, v);
  }
}

// A loaded F-number pair of the register image gives a channel's frequency
// at this run's rate.
void recompute_frequencies() {
  for (int c = 0; c < YM_CHANNELS; ++c) {
    uint32_t base = (c >= 3 ? YM_PART1 : 0) + static_cast<uint32_t>(c % 3);
    frequency_of(static_cast<uint8_t>(e.regs[base + 0xA4] & 0x3F), e.regs[base + 0xA0], &e.ch[c].freq_step,
                 &e.ch[c].key_code);
    mark_refresh(c);
  }
  for (int s = 0; s < 3; ++s)
    frequency_of(static_cast<uint8_t>(e.regs[0xAC + s] & 0x3F), e.regs[0xA8 + s], &e.special_step[s],
                 &e.special_key_code[s]);
  e.lfo_step = (e.regs[YM_REG_LFO] & 8) ? e.lfo_steps[e.regs[YM_REG_LFO] & 7] : 0;
}

void write_double(StateWriter& w, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  w.u32(static_cast<uint32_t>(bits));
  w.u32(static_cast<uint32_t>(bits >> 32));
}

}  // namespace

// ---------------------------------------------------------------------------
// Ports and timers.

double ym2612_timer_a_seconds() {
  return (YM_TIMER_A_UNITS - 48 * ym_ports.ta_high - 12 * ym_ports.ta_low) * YM_TIMER_UNIT;
}

double ym2612_timer_b_seconds() { return (YM_TIMER_B_UNITS - 192 * ym_ports.tb) * YM_TIMER_UNIT; }

void ym2612_ports_reset() {
  ym_ports = YmPortState{};
  ym_ports.stopped_a = ym_ports.stopped_b = true;
}

uint32_t ym2612_read_status(uint32_t, uint32_t) {
  return (ym_ports.flag_a ? YM_STATUS_FLAG_A : 0) | (ym_ports.flag_b ? YM_STATUS_FLAG_B : 0);
}

void ym2612_write_address0(uint32_t, uint32_t value, uint32_t) {
  ym_ports.addr0 = static_cast<int32_t>(value & BYTE_MASK);
  ym2612_write(0, value & BYTE_MASK);
}

void ym2612_write_address1(uint32_t, uint32_t value, uint32_t) {
  ym_ports.addr1 = static_cast<int32_t>(value & BYTE_MASK);
  ym2612_write(2, value & BYTE_MASK);
}

// The chip's data bus is a byte wide: a word write keeps its low byte.
void ym2612_write_data0(uint32_t, uint32_t value, uint32_t) {
  const uint32_t v = value & BYTE_MASK;
  const uint32_t a = static_cast<uint32_t>(ym_ports.addr0);
  switch (a) {
    case YM_REG_TA_HIGH: ym_ports.ta_high = static_cast<int32_t>(v); break;
    case YM_REG_TA_LOW: ym_ports.ta_low = static_cast<int32_t>(v & 3); break;
    case YM_REG_TB: ym_ports.tb = static_cast<int32_t>(v); break;
    case YM_REG_MODE: write_timer_control(v); break;
    default: break;
  }
  ym2612_write(1, v);
  if (!realchip_active) return;
  if (a == YM_REG_MODE) {
    uint8_t bits = static_cast<uint8_t>(v & YM_MODE_SPECIAL);
    if (bits != ym_ports.mode_sent) {
      realchip_queue_write_a(YM_REG_MODE, bits);
      ym_ports.mode_sent = bits;
    }
  } else if (a == YM_REG_KEY || (a >= YM_REG_OPERATOR_FIRST && a <= YM_REG_OPERATOR_LAST)) {
    realchip_queue_write_a(a, v);
  }
}

void ym2612_write_data1(uint32_t, uint32_t value, uint32_t) {
  const uint32_t v = value & BYTE_MASK;
  ym2612_write(3, v);
  const uint32_t a = static_cast<uint32_t>(ym_ports.addr1);
  if (realchip_active && a >= YM_REG_OPERATOR_FIRST && a <= YM_REG_OPERATOR_LAST) realchip_queue_write_b(a, v);
}

// The flag is set and IRQ 13 raised at every overflow of a running timer,
// whatever its enable bit says.
void ym2612_timer_event(int32_t which) {
  if (which == 0) {
    if (ym_ports.stopped_a) return;
    ym_ports.flag_a = true;
    ym_ports.enable_a = false;
  } else {
    if (ym_ports.stopped_b) return;
    ym_ports.flag_b = true;
    ym_ports.enable_b = false;
  }
  arm_timer(which == 0 ? 0 : 1);
  pic_raise_irq(YM_IRQ_LINE);
}

// ---------------------------------------------------------------------------
// Engine.

int ym2612_create(int32_t clock, int32_t rate) {
  if (engine_exists) return -1;
  e = Ym2612Engine{};
  build_tables();
  // The same every time: built by the first engine only.
  static bool wave_built = false;
  if (!wave_built) build_wave_table();
  wave_built = true;
  e.clock = clock;
  e.rate = rate;
  engine_exists = true;
  ym2612_reset();
  return 0;
}

void ym2612_destroy() { engine_exists = false; }

void ym2612_reset() {
  set_prescaler();
  e.irq_mask = 3;
  write_control(YM_REG_MODE, 0x30);
  e.env_timer = e.env_counter = 0;
  clear_channels();
  e.dac_enable = 0;
  snd_fm_active = false;
}

int ym2612_write(int port, uint32_t value) {
  const uint32_t v = value & BYTE_MASK;
  if ((port & 1) == 0) {
    e.address = static_cast<uint8_t>(v);
    e.last_part = static_cast<uint8_t>(port >> 1);
    return e.irq_line;
  }
  const uint32_t a = e.address;
  if (port == 1) {
    e.regs[a] = static_cast<uint8_t>(v);
    if (a >= 0x20 && a <= 0x2F) {
      if (a == YM_REG_DAC) {
        e.dac_value = (static_cast<int32_t>(v) - 128) << 8;
      } else if (a == YM_REG_DAC_ENABLE) {
        e.dac_enable = static_cast<int32_t>(v & 0x80);
      } else {
        if (a == YM_REG_KEY && v > 15) snd_fm_active = true;
        write_control(a, v);
      }
    } else {
      write_operator_reg(a, v);
    }
  } else {
    e.regs[YM_PART1 + a] = static_cast<uint8_t>(v);
    write_operator_reg(YM_PART1 + a, v);
  }
  return e.irq_line;
}

uint8_t ym2612_read_reg(int index) { return index >= 0 && index < 512 ? e.regs[index] : 0; }

void ym2612_render(int32_t* block, int count) {
  for (int c = 0; c < YM_CHANNELS; ++c) refresh_channel(c);
  const int frames = (count + 1) / 2;
  // Sums wrap as the mixer's int32 block would, without signed overflow.
  uint32_t* out = reinterpret_cast<uint32_t*>(block);
  ChunkClock clk;
  for (int start = 0; start < frames; start += YM_CHUNK_FRAMES) {
    const int n = std::min(frames - start, YM_CHUNK_FRAMES);
    prepare_chunk(clk, n);
    // The channels go to the sum of those heard on both sides, of those
    // heard on the left only, on the right only, or of those heard nowhere
    // (muted or panned off), which the mix leaves out.
    bool one_sided = false;
    LfoRuns lfo[YM_CHANNELS];
    int depths = 0;
    for (int c = 0; c < YM_CHANNELS; ++c) {
      const uint32_t keep = (settings.fm_mute_mask >> c) & 1 ? 0 : 0xFFFFFFFF;
      const bool left = keep & e.out_mask[2 * c], right = keep & e.out_mask[2 * c + 1];
      const int sum = left ? (right ? YM_SUM_BOTH : YM_SUM_LEFT) : (right ? YM_SUM_RIGHT : YM_SUM_NOWHERE);
      one_sided |= left != right;
      const YmChannel& ch = e.ch[c];
      const int feedback = ch.feedback_shift ? (ch.feedback_shift - YM_FEEDBACK_BASE) & 7 : 0;
      int runs = 0;
      while (runs < depths && (lfo[runs].am_depth != ch.am_depth || lfo[runs].pm_depth != ch.pm_depth)) ++runs;
      if (runs == depths) {
        lfo[runs].am_depth = ch.am_depth;
        lfo[runs].pm_depth = ch.pm_depth;
        find_lfo_runs(clk, lfo[runs]);
        ++depths;
      }
      RENDER_CHANNEL[ch.algorithm & 7][feedback](e.ch[c], clk, lfo[runs], n, ym_sums[sum]);
    }
    mix_chunk(out + 2 * start, n, one_sided);
  }
}

bool ym2612_channel_keyed(int channel) {
  if (channel < 1 || channel > YM_CHANNELS) return false;
  for (const YmOperator& op : e.ch[channel - 1].op)
    if (op.key) return true;
  return false;
}

const Ym2612Engine* ym2612_regs() { return &e; }

// ---------------------------------------------------------------------------
// State chunk.

int ym2612_save_state() {
  StateWriter w;
  w.bytes(e.regs, sizeof e.regs);
  w.u8(YM_CHIP_TYPE);
  w.zeros(7);
  w.u8(0);  // chip index
  w.zeros(3);
  w.i32(e.clock);
  w.i32(e.rate);
  w.zeros(4);
  write_double(w, e.rate_ratio);
  write_double(w, e.timer_base);
  w.u8(e.address);
  w.u8(e.irq_line);
  w.u8(e.irq_mask);
  w.u8(e.status);
  w.i32(e.mode);
  w.zeros(1);
  w.u8(e.fn_latch);
  w.zeros(2);
  w.i32(e.timer_a_value);
  w.i32(e.timer_a_counter);
  w.u8(e.timer_b_value);
  w.zeros(3);
  w.i32(e.timer_b_counter);
  for (auto& row : e.detune)
    for (int32_t v : row) w.i32(v);
  w.zeros(4);
  for (uint32_t v : e.special_step) w.u32(v);
  w.u8(e.special_latch);
  w.bytes(e.special_key_code, 3);
  w.u32(0);  // pointer
  for (uint32_t v : e.out_mask) w.u32(v);
  w.u32(e.env_counter);
  w.u32(e.env_timer);
  w.u32(e.env_step);
  w.u32(e.env_overflow);
  for (uint32_t v : e.fn_inc) w.u32(v);
  w.u32(e.lfo_counter);
  w.u32(e.lfo_step);
  for (uint32_t v : e.lfo_steps) w.u32(v);
  w.zeros(4);
  for (const YmChannel& ch : e.ch) {
    for (const YmOperator& op : ch.op) {
      w.u32(0);  // pointer to the detune row
      w.u8(op.key_scale_shift);
      w.zeros(3);
      w.i32(op.attack_rate);
      w.i32(op.decay1_rate);
      w.i32(op.decay2_rate);
      w.i32(op.release_rate);
      w.u8(op.key_scale_value);
      w.zeros(3);
      w.i32(op.multiple);
      w.u32(op.phase);
      w.u32(op.phase_step);
      w.u8(op.state);
      w.zeros(3);
      w.i32(op.total_level);
      w.i32(op.attenuation);
      w.i32(op.sustain_level);
      w.u32(op.env_out);
      for (int s = 0; s < 4; ++s) {
        w.u8(op.rate_shift[s]);
        w.u8(static_cast<uint8_t>(op.rate_row[s] * 8));
      }
      w.u8(op.ssg_mode);
      w.u8(op.ssg_inv);
      w.zeros(2);
      w.i32(op.key);
      w.u32(op.am_enable);
      w.u32(op.am_mask);
    }
    w.u8(ch.algorithm);
    w.u8(ch.feedback_shift);
    w.zeros(2);
    w.i32(ch.op1_prev);
    w.i32(ch.op1_cur);
    w.zeros(20);  // five pointers
    w.i32(ch.delay_acc);
    w.i32(ch.pm_depth);
    w.u32(ch.am_depth);
    w.u32(ch.freq_step);
    w.u8(ch.key_code);
    w.zeros(3);
  }
  w.u8(e.last_part);
  w.zeros(3);
  w.i32(e.dac_enable);
  w.i32(e.dac_value);
  w.zeros(4);
  return w.write_chunk(YM_CHUNK, YM_CHUNK_VERSION);
}

// What the file says is clamped to what the engine itself produces, so
// every table index stays inside its table; everything derived from the
// registers is derived again at this run's rate.
int ym2612_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(YM_CHUNK, YM_STATE_SIZE, YM_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  auto clamp_output = [](int32_t v) { return std::clamp(v, -YM_OUTPUT_LIMIT, YM_OUTPUT_LIMIT); };
  r.bytes(e.regs, sizeof e.regs);
  r.skip(24);  // chip type, index, clock, rate: this run's stay
  r.skip(16);  // rate ratio and timer base: derived below
  e.address = r.u8();
  e.irq_line = r.u8() & 1;
  e.irq_mask = r.u8() & 3;
  e.status = r.u8() & 3;
  e.mode = static_cast<int32_t>(r.u32() & BYTE_MASK);
  r.skip(1);
  e.fn_latch = r.u8() & 0x3F;
  r.skip(2);
  e.timer_a_value = r.i32() & 0x3FF;
  e.timer_a_counter = std::clamp(r.i32(), 0, 1024);
  e.timer_b_value = r.u8();
  r.skip(3);
  e.timer_b_counter = std::clamp(r.i32(), 0, 256 << 4);
  r.skip(1024 + 4 + 12);  // detune, special steps: derived below
  e.special_latch = r.u8() & 0x3F;
  for (uint8_t& kc : e.special_key_code) kc = r.u8() & 31;
  r.skip(4);  // pointer
  uint32_t saved_masks[2 * YM_CHANNELS];
  for (uint32_t& mask : saved_masks) mask = r.u32();
  e.env_counter = r.u32();
  e.env_timer = r.u32() % YM_ENV_OVERFLOW;
  r.skip(8 + 8192);  // envelope step and overflow, F-number increments
  e.lfo_counter = r.u32();
  r.skip(4 + 32 + 4);  // LFO step and rates: derived below
  for (YmChannel& ch : e.ch) {
    for (YmOperator& op : ch.op) {
      r.skip(4 + 4 + 16);  // pointer, key-scale shift, rates (registers 0x50-0x80)
      op.key_scale_value = r.u8() & 31;
      r.skip(3 + 4);  // multiple (register 0x30)
      op.phase = r.u32();
      r.skip(4);  // phase step: refreshed
      op.state = static_cast<uint8_t>(std::min<uint32_t>(r.u8(), YM_ENV_ATTACK));
      r.skip(3 + 4);  // total level (register 0x40)
      op.attenuation = std::clamp(r.i32(), 0, YM_ATTENUATION_MAX);
      r.skip(4);  // sustain level (register 0x80)
      op.env_out = std::min<uint32_t>(r.u32(), 2 * YM_ATTENUATION_MAX + 1);
      r.skip(8 + 1);  // rate shifts and rows, SSG-EG mode (register 0x90)
      op.ssg_inv = r.u8() & 3;
      r.skip(2);
      op.key = r.i32() != 0;
      r.skip(8);  // AM enable and mask (registers 0x60, 0xB4)
    }
    r.skip(4);  // algorithm and feedback (register 0xB0)
    ch.op1_prev = clamp_output(r.i32());
    ch.op1_cur = clamp_output(r.i32());
    r.skip(20);
    ch.delay_acc = clamp_output(r.i32());
    r.skip(4 + 4 + 4 + 1 + 3);  // depths (0xB4), frequency and key code (0xA0-0xA6)
  }
  e.last_part = r.u8() & 1;
  r.skip(3);
  e.dac_enable = r.i32() & 0x80;
  e.dac_value = std::clamp(r.i32(), -128 << 8, 127 << 8);
  set_prescaler();
  for (uint32_t a = YM_REG_OPERATOR_FIRST; a <= YM_REG_OPERATOR_LAST; ++a) {
    if ((a & 3) == 3 || (a > 0x9D && a < 0xB0)) continue;
    write_operator_reg(a, e.regs[a]);
    write_operator_reg(YM_PART1 + a, e.regs[YM_PART1 + a]);
  }
  // The sides a channel plays on are the saved masks: a pan register the
  // guest never wrote is 0 in the image, while the reset put the channel on
  // both sides. Only a mask the engine cannot have saved keeps what the
  // register image gives.
  for (int i = 0; i < 2 * YM_CHANNELS; ++i)
    if (saved_masks[i] == 0 || saved_masks[i] == YM_MASK_ON) e.out_mask[i] = saved_masks[i];
  recompute_frequencies();
  return STATE_OK;
}
