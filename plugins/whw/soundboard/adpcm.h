// The board's ADPCM voice: bank-1 registers 0x00-0x11, 256 KB of sample
// memory the guest fills and reads back through register 0x08 in either
// memory layout, and 4-bit ADPCM played from it into the chip-rate mix with
// linear interpolation. Its whole state, memory included, is the second part
// of the plug-in's state blob.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/whw/include/whw_call.h"

constexpr uint32_t ADPCM_REGISTERS = 0x12;
constexpr uint32_t ADPCM_MEMORY_SIZE = 0x40000;
// The saved block: registers and state at 0x00-0x53, then the memory.
constexpr size_t ADPCM_STATE_SIZE = 0x54 + ADPCM_MEMORY_SIZE;

// Registers.
constexpr uint32_t ADPCM_REG_CONTROL1 = 0x00;
constexpr uint8_t ADPCM_START = 0x80;
constexpr uint8_t ADPCM_MEMORY_ACCESS = 0x60;  // bits 6-5: 11 write, 01 read
constexpr uint8_t ADPCM_MEMORY_WRITE = 0x60;
constexpr uint8_t ADPCM_MEMORY_READ = 0x20;
constexpr uint8_t ADPCM_REPEAT = 0x10;
constexpr uint8_t ADPCM_RESET = 0x01;
constexpr uint32_t ADPCM_REG_CONTROL2 = 0x01;
constexpr uint8_t ADPCM_LEFT = 0x80;
constexpr uint8_t ADPCM_RIGHT = 0x40;
constexpr uint8_t ADPCM_ONE_BIT_LAYOUT = 0x02;
constexpr uint32_t ADPCM_REG_START_LOW = 0x02;
constexpr uint32_t ADPCM_REG_START_HIGH = 0x03;
constexpr uint32_t ADPCM_REG_STOP_LOW = 0x04;
constexpr uint32_t ADPCM_REG_STOP_HIGH = 0x05;
constexpr uint32_t ADPCM_REG_DATA = 0x08;
constexpr uint32_t ADPCM_REG_DELTA_N_LOW = 0x09;
constexpr uint32_t ADPCM_REG_DELTA_N_HIGH = 0x0A;
constexpr uint32_t ADPCM_REG_LEVEL = 0x0B;
constexpr uint32_t ADPCM_REG_LIMIT_LOW = 0x0C;
constexpr uint32_t ADPCM_REG_LIMIT_HIGH = 0x0D;
constexpr uint32_t ADPCM_REG_FLAGS = 0x10;
constexpr uint8_t ADPCM_FLAG_RESET = 0x80;
constexpr uint8_t ADPCM_FLAG_BITS = 0x1F;

// Status bits.
constexpr uint8_t ADPCM_FLAG_END = 0x04;
constexpr uint8_t ADPCM_FLAG_READY = 0x08;
constexpr uint8_t ADPCM_PLAYING = 0x20;

constexpr uint32_t ADPCM_BOARD_RATE = 55466;
constexpr int ADPCM_VOLUME_MAX = 128;
constexpr int ADPCM_VOLUME_DEFAULT = 64;

struct AdpcmUnit {
  uint8_t reg[ADPCM_REGISTERS];
  uint32_t address;  // bit 31: the high nibble of the current unit is played
  uint32_t start;
  uint32_t stop;
  uint32_t limit;
  int32_t volume_product;  // level x volume setting >> 4
  uint32_t rate_factor;    // 0x6C55000 / output rate
  int32_t x;               // decoded sample
  int32_t delta;           // step size, 127-24000
  int32_t phase;           // 1/2048 sample
  int32_t step;            // 1/2048 sample per output frame, whole part
  int32_t previous;        // outputs
  int32_t current;
  int32_t carried;  // half of the last weighted sample
  int32_t inverse;  // 0x400000 / step (a step of 0 as 1)
  uint8_t flags;
  uint8_t playing;  // ADPCM_PLAYING or 0
  uint8_t mask;     // complement of register 0x10 bits 0-4
  uint8_t pipe_index;
  uint8_t pipe[2];  // what a memory read fetched, answered two reads later
  uint8_t memory[ADPCM_MEMORY_SIZE];
  // Not saved.
  uint32_t output_rate;
  int volume_setting;
  // The step's fraction, in 1/65536 of its unit, and what the phase has
  // gathered of it, so that every delta-N plays at its own rate.
  uint32_t step_fraction;
  uint32_t phase_fraction;
};

// The board's unit: static, zero when the plug-in is loaded.
extern AdpcmUnit adpcm;

void adpcm_write_reg(AdpcmUnit& unit, uint32_t reg, uint8_t value);
uint8_t adpcm_status(const AdpcmUnit& unit);
uint8_t adpcm_read_memory(AdpcmUnit& unit);
// Adds the voice into frames interleaved stereo frames.
void adpcm_mix(AdpcmUnit& unit, int32_t* buffer, uint32_t frames);
// One nibble decoded; the outputs move on by one.
void adpcm_decode_step(AdpcmUnit& unit);
void adpcm_set_rate(AdpcmUnit& unit, uint32_t rate);
// 0-128, heard from the following level write or state load on.
void adpcm_set_volume(AdpcmUnit& unit, int setting);
// ADPCM_STATE_SIZE bytes in the block's layout.
void adpcm_save(const AdpcmUnit& unit, uint8_t* blob);
void adpcm_load(AdpcmUnit& unit, const uint8_t* blob);
// The older build's stream of the board's unit: each start empties it
// (memory included) for the given rate; then the voice is added.
void WHW_CALL old_adpcm_stream(uint32_t mode, int32_t* buffer, uint32_t count);
