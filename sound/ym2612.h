// The YM2612 FM chip: its four I/O ports, its two timers on the event
// scheduler with their flags and IRQ 13, and the synthesis engine (six
// channels of four operators, LFO, SSG-type envelopes, the channel-3 special
// mode) rendering into the mixer's int32 block, with the "YM2612" chunk.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

// ---------------------------------------------------------------------------
// Ports and timers.

struct YmPortState {
  int32_t addr0, addr1;
  int32_t ta_high, ta_low, tb;
  bool flag_a, flag_b;
  bool stopped_a, stopped_b;
  bool enable_a, enable_b;
  uint8_t mode_sent;  // bits 7-6 of register 0x27 last queued for the real chip
};
extern YmPortState ym_ports;

// One timer unit: twelve cycles of an 8 MHz clock.
constexpr double YM_TIMER_UNIT = 1.499999925000004e-6;

extern const PortMapReadEntry YM2612_PORT_READS[];
extern const PortMapWriteEntry YM2612_PORT_WRITES[];

uint32_t ym2612_read_status(uint32_t port, uint32_t size);
void ym2612_write_address0(uint32_t port, uint32_t value, uint32_t size);
void ym2612_write_data0(uint32_t port, uint32_t value, uint32_t size);
void ym2612_write_address1(uint32_t port, uint32_t value, uint32_t size);
void ym2612_write_data1(uint32_t port, uint32_t value, uint32_t size);
// Scheduler slots 9 (argument 0, timer A) and 10 (argument 1, timer B).
void ym2612_timer_event(int32_t which);
// The ports' part of the machine reset.
void ym2612_ports_reset();
double ym2612_timer_a_seconds();
double ym2612_timer_b_seconds();

// ---------------------------------------------------------------------------
// Synthesis engine.

constexpr int YM_CHANNELS = 6;
constexpr int YM_OPERATORS = 4;  // in register order: operators 1, 3, 2, 4

enum YmEnvState : uint8_t { YM_ENV_OFF = 0, YM_ENV_RELEASE, YM_ENV_SUSTAIN, YM_ENV_DECAY, YM_ENV_ATTACK };
// Rate slots of an operator: attack, first decay, second decay, release.
enum YmRateSlot { YM_RATE_ATTACK = 0, YM_RATE_DECAY1, YM_RATE_DECAY2, YM_RATE_RELEASE };

struct YmOperator {
  uint8_t detune_row;  // 0-7 (4-7 negated)
  uint8_t key_scale_shift;
  int32_t attack_rate, decay1_rate, decay2_rate, release_rate;
  uint8_t key_scale_value;
  int32_t multiple;
  uint32_t phase;
  uint32_t phase_step;  // all ones: the channel waits for a refresh
  uint8_t state;
  int32_t total_level;
  int32_t attenuation;
  int32_t sustain_level;
  uint32_t env_out;
  uint8_t rate_shift[4], rate_row[4];
  uint8_t ssg_mode;
  uint8_t ssg_inv;
  int32_t key;
  uint32_t am_enable, am_mask;
};

struct YmChannel {
  YmOperator op[YM_OPERATORS];
  uint8_t algorithm;
  uint8_t feedback_shift;
  int32_t op1_prev, op1_cur;
  int32_t delay_acc;
  int32_t pm_depth;
  uint32_t am_depth;
  uint32_t freq_step;
  uint8_t key_code;
  // Envelope ticks after the last rendered chunk until one of the operators
  // steps; it holds while nothing that moves the envelopes was written
  // since (envelope_clean).
  uint32_t envelope_wait;
  bool envelope_clean;
};

struct Ym2612Engine {
  uint8_t regs[512];
  int32_t clock, rate;
  double rate_ratio, timer_base;
  uint8_t address, irq_line, irq_mask, status;
  int32_t mode;
  uint8_t fn_latch;
  int32_t timer_a_value, timer_a_counter;
  uint8_t timer_b_value;
  int32_t timer_b_counter;
  int32_t detune[8][32];
  uint32_t special_step[3];
  uint8_t special_latch;
  uint8_t special_key_code[3];
  uint32_t out_mask[2 * YM_CHANNELS];
  uint32_t env_counter, env_timer, env_step, env_overflow;
  uint32_t fn_inc[2048];
  uint32_t lfo_counter, lfo_step;
  uint32_t lfo_steps[8];
  YmChannel ch[YM_CHANNELS];
  uint8_t last_part;
  int32_t dac_enable, dac_value;
};
extern Ym2612Engine ym_engine;

// Tables built at creation.
constexpr int YM_LEVEL_ENTRIES = 6656;
constexpr int YM_LOGSIN_ENTRIES = 1024;
// Followed by silent entries for every index the engine forms past the
// table: up to the largest log-sine value, 4275, past it.
constexpr int YM_LOGSIN_MAX = 4275;
extern int32_t ym_level_table[YM_LEVEL_ENTRIES + YM_LOGSIN_MAX + 1];
extern int32_t ym_logsin_table[YM_LOGSIN_ENTRIES];
extern int32_t ym_lfo_wave[512];

// 0, or -1 when an engine exists already.
int ym2612_create(int32_t clock, int32_t rate);
void ym2612_destroy();
void ym2612_reset();
// Port 0 or 2 sets the address, 1 or 3 writes data to part 0 or 1.
int ym2612_write(int port, uint32_t value);
uint8_t ym2612_read_reg(int index);
// Adds (count + 1) / 2 stereo frames into the int32 block.
void ym2612_render(int32_t* block, int count);
bool ym2612_channel_keyed(int channel);
const Ym2612Engine* ym2612_regs();

// Chunk "YM2612", version 0.
constexpr uint32_t YM_STATE_SIZE = 0x2FF0;
int ym2612_save_state();
int ym2612_load_state();
