// The board's ADPCM voice.
#include "plugins/whw/soundboard/adpcm.h"

#include <algorithm>
#include <cstring>

#include "platform/state_fields.h"

AdpcmUnit adpcm;

namespace {

// Addresses count bits of the memory in the 8-bit layout and bytes in the
// 1-bit layout; both stay below 2^21.
constexpr uint32_t ADDRESS_END = 1u << 21;
constexpr uint32_t ADDRESS_MASK = ADDRESS_END - 1;
// While a unit plays, this bit marks that its high nibble has been played.
constexpr uint32_t ADDRESS_HIGH_PLAYED = 0x80000000u;
constexpr uint32_t ADDRESS_REG_SHIFT = 5;
constexpr uint32_t BITS_PER_BYTE = 8;
// 1-bit layout: eight planes of 32 KB, data bit k in plane k.
constexpr uint32_t PLANE_SIZE = 0x8000;
constexpr uint32_t PLANE_INDEX_MASK = PLANE_SIZE - 1;
constexpr uint32_t PLANES = 8;
constexpr uint32_t NIBBLE_PLANES = 4;  // planes 4-7 hold the high nibble
constexpr uint32_t DECODE_BYTE_MASK = ADPCM_MEMORY_SIZE - 1;
constexpr uint32_t NIBBLE_STEP_8BIT = 0x80000004u;   // toggles bit 31, four bits on
constexpr uint32_t NIBBLE_STEP_LOW_1BIT = 0x80000001u;  // low nibble: on to the next byte

constexpr uint32_t RATE_FACTOR_BASE = 0x6C55000;
constexpr int STEP_SHIFT = 16;  // delta-N x rate factor: the step in 1/65536 of its unit
constexpr uint32_t STEP_FRACTION_ONE = 1u << STEP_SHIFT;
constexpr int32_t OLD_STREAM_STEP = 128;  // the older build's step at each stream start
constexpr int32_t INVERSE_BASE = 0x400000;
constexpr int32_t PHASE_ONE = 2048;
constexpr int PHASE_SHIFT = 11;
constexpr int VOLUME_SHIFT = 4;
constexpr int OUTPUT_SHIFT = 11;
constexpr int CARRIED_SHIFT = 12;

constexpr int32_t DELTA_MIN = 127;
constexpr int32_t DELTA_MAX = 24000;
constexpr int32_t X_LIMIT = 32767;
constexpr int DELTA_SHIFT = 8;
constexpr int DIFF_SHIFT = 3;
constexpr uint8_t NIBBLE_SIGN = 0x08;
constexpr uint8_t NIBBLE_MAGNITUDE = 0x07;

// Step-size factors (57, 57, 57, 57, 77, 102, 128, 153 times 4).
constexpr int32_t STEP_TABLE[8] = {228, 228, 228, 228, 308, 408, 512, 612};

// The largest volume product and what the decoder's outputs can reach with
// it: a loaded state is held to these.
constexpr int32_t VOLUME_PRODUCT_MAX = 255 * ADPCM_VOLUME_MAX >> VOLUME_SHIFT;
constexpr int32_t CARRIED_LIMIT = (VOLUME_PRODUCT_MAX * X_LIMIT >> CARRIED_SHIFT) + 1;
constexpr int32_t OUTPUT_LIMIT = (VOLUME_PRODUCT_MAX * X_LIMIT >> OUTPUT_SHIFT) + CARRIED_LIMIT;

uint32_t reg_pair(const AdpcmUnit& u, uint32_t low) { return u.reg[low + 1] * 256u + u.reg[low]; }

bool one_bit_layout(const AdpcmUnit& u) { return (u.reg[ADPCM_REG_CONTROL2] & ADPCM_ONE_BIT_LAYOUT) != 0; }

// The step keeps its fraction and has no floor: a low delta-N plays at its
// own rate, not at that of 4096.
void update_step(AdpcmUnit& u) {
  const uint64_t step = static_cast<uint64_t>(reg_pair(u, ADPCM_REG_DELTA_N_LOW)) * u.rate_factor;
  u.step = static_cast<int32_t>(std::min<uint64_t>(step >> STEP_SHIFT, INT32_MAX));
  u.step_fraction = static_cast<uint32_t>(step & (STEP_FRACTION_ONE - 1));
  u.inverse = INVERSE_BASE / std::max(u.step, 1);
}

// The phase moves on by one output frame's step, its fraction included.
void advance_phase(AdpcmUnit& u) {
  u.phase -= u.step;
  u.phase_fraction += u.step_fraction;
  if (u.phase_fraction >= STEP_FRACTION_ONE) {
    u.phase_fraction -= STEP_FRACTION_ONE;
    u.phase -= 1;
  }
}

void update_volume(AdpcmUnit& u) { u.volume_product = u.reg[ADPCM_REG_LEVEL] * u.volume_setting >> VOLUME_SHIFT; }

// After a memory access: the stop address raises the end flag, the limit
// wraps to 0.
void end_of_access(AdpcmUnit& u) {
  if (u.address == u.stop) {
    u.flags |= ADPCM_FLAG_END;
    u.address &= ADDRESS_MASK;
  }
  if (u.address >= u.limit) u.address = 0;
}

// 1-bit layout: count data bits from plane first on, of the byte at the
// address.
uint8_t read_planes(const AdpcmUnit& u, uint32_t first, uint32_t count) {
  uint32_t index = (u.address >> 3) & PLANE_INDEX_MASK, bit = u.address & 7;
  uint8_t value = 0;
  for (uint32_t k = 0; k < count; ++k)
    value |= static_cast<uint8_t>((u.memory[(first + k) * PLANE_SIZE + index] >> bit & 1) << k);
  return value;
}

void write_memory(AdpcmUnit& u, uint8_t value) {
  u.address &= ADDRESS_MASK;
  if (!one_bit_layout(u)) {
    u.memory[u.address >> 3] = value;
    u.address += BITS_PER_BYTE;
  } else {
    uint32_t index = (u.address >> 3) & PLANE_INDEX_MASK;
    uint8_t bit = static_cast<uint8_t>(1u << (u.address & 7));
    for (uint32_t k = 0; k < PLANES; ++k) {
      uint8_t& cell = u.memory[k * PLANE_SIZE + index];
      cell = (value >> k & 1) ? cell | bit : cell & static_cast<uint8_t>(~bit);
    }
    u.address += 1;
  }
  end_of_access(u);
}

uint8_t fetch_memory(AdpcmUnit& u) {
  u.address &= ADDRESS_MASK;
  uint8_t value = 0;
  if (!one_bit_layout(u)) {
    value = u.memory[u.address >> 3];
    u.address += BITS_PER_BYTE;
  } else {
    value = read_planes(u, 0, PLANES);
    u.address += 1;
  }
  end_of_access(u);
  return value;
}

uint8_t next_nibble(AdpcmUnit& u) {
  const bool high = (u.address & ADDRESS_HIGH_PLAYED) == 0;
  if (!one_bit_layout(u)) {
    uint8_t byte = u.memory[(u.address >> 3) & DECODE_BYTE_MASK];
    u.address += NIBBLE_STEP_8BIT;
    return high ? byte >> 4 : byte & 0x0F;
  }
  uint8_t nibble = high ? read_planes(u, NIBBLE_PLANES, NIBBLE_PLANES) : read_planes(u, 0, NIBBLE_PLANES);
  u.address += high ? ADDRESS_HIGH_PLAYED : NIBBLE_STEP_LOW_1BIT;
  return nibble;
}

void add_sample(const AdpcmUnit& u, int32_t* frame, int32_t s) {
  if (u.reg[ADPCM_REG_CONTROL2] & ADPCM_LEFT) frame[0] += s;
  if (u.reg[ADPCM_REG_CONTROL2] & ADPCM_RIGHT) frame[1] += s;
}

}  // namespace

void adpcm_write_reg(AdpcmUnit& u, uint32_t reg, uint8_t value) {
  if (reg >= ADPCM_REGISTERS) return;
  u.reg[reg] = value;
  switch (reg) {
    case ADPCM_REG_CONTROL1:
      if ((value & ADPCM_START) && !u.playing) {
        u.playing = ADPCM_PLAYING;
        u.address = u.start;
        u.x = 0;
        u.delta = DELTA_MIN;
        u.phase = 0;
        u.phase_fraction = 0;
      }
      if (value & ADPCM_RESET) u.playing = 0;
      break;
    case ADPCM_REG_START_LOW:
    case ADPCM_REG_START_HIGH:
      u.start = u.address = reg_pair(u, ADPCM_REG_START_LOW) << ADDRESS_REG_SHIFT;
      break;
    case ADPCM_REG_STOP_LOW:
    case ADPCM_REG_STOP_HIGH:
      u.stop = (reg_pair(u, ADPCM_REG_STOP_LOW) + 1) << ADDRESS_REG_SHIFT;
      break;
    case ADPCM_REG_DATA:
      if ((u.reg[ADPCM_REG_CONTROL1] & ADPCM_MEMORY_ACCESS) == ADPCM_MEMORY_WRITE) write_memory(u, value);
      break;
    case ADPCM_REG_DELTA_N_LOW:
    case ADPCM_REG_DELTA_N_HIGH:
      update_step(u);
      break;
    case ADPCM_REG_LEVEL:
      update_volume(u);
      break;
    case ADPCM_REG_LIMIT_LOW:
    case ADPCM_REG_LIMIT_HIGH:
      u.limit = (reg_pair(u, ADPCM_REG_LIMIT_LOW) + 1) << ADDRESS_REG_SHIFT;
      break;
    case ADPCM_REG_FLAGS:
      if (value & ADPCM_FLAG_RESET)
        u.flags = 0;
      else
        u.mask = static_cast<uint8_t>(~(value & ADPCM_FLAG_BITS));
      break;
    default:
      break;
  }
}

uint8_t adpcm_status(const AdpcmUnit& u) { return static_cast<uint8_t>(((u.flags | ADPCM_FLAG_READY) & u.mask) | u.playing); }

uint8_t adpcm_read_memory(AdpcmUnit& u) {
  uint8_t fetched = 0;
  if ((u.reg[ADPCM_REG_CONTROL1] & ADPCM_MEMORY_ACCESS) == ADPCM_MEMORY_READ) fetched = fetch_memory(u);
  uint8_t out = u.pipe[u.pipe_index];
  u.pipe[u.pipe_index] = fetched;
  u.pipe_index ^= 1;
  return out;
}

void adpcm_decode_step(AdpcmUnit& u) {
  uint8_t nibble = next_nibble(u);
  int32_t n = nibble & NIBBLE_MAGNITUDE;
  int32_t delta = std::clamp((STEP_TABLE[n] * u.delta) >> DELTA_SHIFT, DELTA_MIN, DELTA_MAX);
  int32_t diff = ((2 * n + 1) * u.delta) >> DIFF_SHIFT;
  u.x = (nibble & NIBBLE_SIGN) ? std::max(u.x - diff, -X_LIMIT) : std::min(u.x + diff, X_LIMIT);
  u.delta = delta;
  if ((u.address & ADDRESS_HIGH_PLAYED) == 0) {
    if (u.address == u.stop) {
      if (u.reg[ADPCM_REG_CONTROL1] & ADPCM_REPEAT) {
        u.address = u.start;
        u.x = 0;
        u.delta = DELTA_MIN;
      } else {
        u.address &= ADDRESS_MASK;
        u.playing = 0;
      }
      u.flags |= ADPCM_FLAG_END;
    } else if (u.address >= u.limit) {
      u.address = 0;
    }
  }
  int32_t v = u.volume_product * u.x;
  u.previous = u.current;
  u.current = u.carried + (v >> OUTPUT_SHIFT);
  u.carried = v >> CARRIED_SHIFT;
}

void adpcm_mix(AdpcmUnit& u, int32_t* buffer, uint32_t frames) {
  uint32_t i = 0;
  bool ended = false;
  for (; i < frames && u.playing; ++i) {
    if (u.phase < 0) {
      u.phase += PHASE_ONE;
      adpcm_decode_step(u);
      if (!u.playing) {
        ended = true;
        break;
      }
    }
    int64_t s = (static_cast<int64_t>(PHASE_ONE - u.phase) * u.current + static_cast<int64_t>(u.previous) * u.phase) >>
                PHASE_SHIFT;
    add_sample(u, buffer + 2 * i, static_cast<int32_t>(s));
    advance_phase(u);
  }
  if (!ended) return;
  // The voice fades out over what is left of the last sample.
  for (; u.phase > 0 && i < frames; ++i) {
    add_sample(u, buffer + 2 * i, static_cast<int32_t>((static_cast<int64_t>(u.previous) * u.phase) >> PHASE_SHIFT));
    advance_phase(u);
  }
  u.previous = u.current = u.carried = 0;
  u.phase = 0;
  u.phase_fraction = 0;
}

void adpcm_set_rate(AdpcmUnit& u, uint32_t rate) {
  u.output_rate = rate;
  if (rate) u.rate_factor = RATE_FACTOR_BASE / rate;
  // The decoder's values in the ranges a state load gives them, so that a
  // unit never started saves as it loads.
  u.delta = std::max(u.delta, DELTA_MIN);
  update_step(u);
}

void adpcm_set_volume(AdpcmUnit& u, int setting) { u.volume_setting = std::clamp(setting, 0, ADPCM_VOLUME_MAX); }

void adpcm_save(const AdpcmUnit& u, uint8_t* blob) {
  StateWriter w;
  w.bytes(u.reg, ADPCM_REGISTERS);
  w.zeros(2);
  w.u32(u.address);
  w.u32(u.start);
  w.u32(u.stop);
  w.u32(u.limit);
  w.i32(u.volume_product);
  w.u32(u.rate_factor);
  w.i32(u.x);
  w.i32(u.delta);
  w.i32(u.phase);
  w.i32(u.step);
  w.i32(u.previous);
  w.i32(u.current);
  w.i32(u.carried);
  w.i32(u.inverse);
  w.u8(u.flags);
  w.u8(u.playing);
  w.u8(u.mask);
  w.u8(u.pipe_index);
  w.bytes(u.pipe, 2);
  w.zeros(2);
  std::memcpy(blob, w.data().data(), w.size());
  std::memcpy(blob + w.size(), u.memory, ADPCM_MEMORY_SIZE);
}

// Whatever the blob says, the decoder stays inside its memory, its tables
// and the ranges it can produce itself.
void adpcm_load(AdpcmUnit& u, const uint8_t* blob) {
  StateReader r(blob, ADPCM_STATE_SIZE);
  r.bytes(u.reg, ADPCM_REGISTERS);
  r.skip(2);
  u.address = r.u32() & (ADDRESS_MASK | ADDRESS_HIGH_PLAYED);
  u.start = r.u32() & ADDRESS_MASK;
  // Stop and limit registers reach 2^21 themselves; they are only compared.
  u.stop = std::min(r.u32(), ADDRESS_END);
  u.limit = std::min(r.u32(), ADDRESS_END);
  r.skip(8);  // volume product and rate factor: recomputed below
  u.x = std::clamp(r.i32(), -X_LIMIT, X_LIMIT);
  u.delta = std::clamp(r.i32(), DELTA_MIN, DELTA_MAX);
  u.phase = std::clamp(r.i32(), -PHASE_ONE, PHASE_ONE);
  u.phase_fraction = 0;  // not saved
  r.skip(4);  // step: recomputed
  u.previous = std::clamp(r.i32(), -OUTPUT_LIMIT, OUTPUT_LIMIT);
  u.current = std::clamp(r.i32(), -OUTPUT_LIMIT, OUTPUT_LIMIT);
  u.carried = std::clamp(r.i32(), -CARRIED_LIMIT, CARRIED_LIMIT);
  r.skip(4);  // inverse: recomputed
  u.flags = r.u8();
  u.playing = r.u8();
  u.mask = r.u8();
  u.pipe_index = r.u8() & 1;
  r.bytes(u.pipe, 2);
  r.skip(2);
  r.bytes(u.memory, ADPCM_MEMORY_SIZE);
  adpcm_set_rate(u, u.output_rate);
  update_step(u);
  update_volume(u);
}

void WHW_CALL old_adpcm_stream(uint32_t mode, int32_t* buffer, uint32_t count) {
  constexpr uint32_t MODE_START = 0, MODE_ADD = 1;
  constexpr uint8_t STOP_REGISTER = 2;
  constexpr uint8_t LIMIT_REGISTER = 0xFF;
  if (mode == MODE_START) {
    // Every start empties the unit, its memory included; the volume setting
    // is the plug-in's and stays.
    const int setting = adpcm.volume_setting;
    std::memset(static_cast<void*>(&adpcm), 0, sizeof adpcm);
    adpcm.volume_setting = setting;
    adpcm_set_rate(adpcm, count);
    adpcm.delta = DELTA_MIN;
    adpcm.reg[ADPCM_REG_STOP_LOW] = STOP_REGISTER;
    adpcm.stop = (reg_pair(adpcm, ADPCM_REG_STOP_LOW) + 1) << ADDRESS_REG_SHIFT;
    adpcm.reg[ADPCM_REG_LIMIT_LOW] = adpcm.reg[ADPCM_REG_LIMIT_HIGH] = LIMIT_REGISTER;
    adpcm.limit = (reg_pair(adpcm, ADPCM_REG_LIMIT_LOW) + 1) << ADDRESS_REG_SHIFT;
    adpcm.mask = 0;
    adpcm.step = OLD_STREAM_STEP;
    adpcm.step_fraction = 0;
    adpcm.inverse = INVERSE_BASE / OLD_STREAM_STEP;
    update_volume(adpcm);
  } else if (mode == MODE_ADD) {
    adpcm_mix(adpcm, buffer, count);
  }
}
