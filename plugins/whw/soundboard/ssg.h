// The SSG of the YM2608: three square-wave tone channels, one noise
// generator and one envelope generator (registers 0x00-0x0F), mixed four
// sub-steps to an output frame and added equally to both sides.
#pragma once

#include <cstdint>

// Register numbers.
constexpr uint32_t SSG_REG_NOISE_PERIOD = 6;
constexpr uint32_t SSG_REG_MIXER = 7;  // bits 0-2 tone off, 3-5 noise off
constexpr uint32_t SSG_REG_LEVEL_A = 8;
constexpr uint32_t SSG_REG_ENV_PERIOD_LOW = 11;
constexpr uint32_t SSG_REG_ENV_PERIOD_HIGH = 12;
constexpr uint32_t SSG_REG_ENV_SHAPE = 13;
constexpr uint32_t SSG_REGISTERS = 16;
constexpr uint8_t SSG_LEVEL_ENVELOPE = 0x10;  // level register: follow the envelope

// Highest volume in half-dB: far above it the level table overflows.
constexpr int SSG_MAX_VOLUME = 20;

struct SsgUnit {
  uint8_t reg[SSG_REGISTERS] = {};
  const uint32_t* curve;  // 64 entries of env_table
  uint32_t level[3] = {};
  uint32_t tone_count[3] = {};
  uint32_t tone_step[3] = {};
  uint32_t env_count = 0;
  uint32_t env_step = 0;
  uint32_t noise_count = 0;
  uint32_t noise_step = 0;
  uint32_t tone_base = 0;
  uint32_t env_base = 0;
  uint32_t noise_base = 0;
  uint32_t mask = ~0u;  // bit i enables channel i
  // The level of each 1.5 dB step at the current volume, and the sixteen
  // envelope shapes drawn with it.
  int32_t emit_table[32] = {};
  uint32_t env_table[16][64] = {};

  SsgUnit();
};

void ssg_reset(SsgUnit& ssg);
void ssg_set_clock(SsgUnit& ssg, uint32_t clock, uint32_t rate);
void ssg_set_volume(SsgUnit& ssg, int db);
void ssg_set_channel_mask(SsgUnit& ssg, uint32_t mask);  // bit i mutes channel i
void ssg_write(SsgUnit& ssg, uint32_t reg, uint8_t data);
// Adds frames (interleaved left, right) into buffer.
void ssg_mix(SsgUnit& ssg, int32_t* buffer, int frames);
