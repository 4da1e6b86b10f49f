#include "plugins/whw/display/egc.h"

#include <algorithm>
#include <cstring>

#include "machine/state.h"
#include "plugins/whw/display/gvram.h"

EgcState egc;

namespace {

constexpr uint32_t REG_PLANES = 0x4A0;
constexpr uint32_t REG_READ_PLANE = 0x4A2;
constexpr uint32_t REG_MODE = 0x4A4;
constexpr uint32_t REG_FOREGROUND = 0x4A6;
constexpr uint32_t REG_MASK = 0x4A8;
constexpr uint32_t REG_BACKGROUND = 0x4AA;
constexpr uint32_t REG_BIT_ADDRESS = 0x4AC;
constexpr uint32_t REG_LENGTH = 0x4AE;

constexpr uint32_t LENGTH_MASK = 0xFFF;
constexpr uint32_t LENGTH_AFTER_RESET = 15;
constexpr uint32_t PATTERN_SOURCE_UNCHANGED = 3;
constexpr uint32_t PATTERN_SOURCE_MAX = 2;

// Mode register fields.
constexpr uint32_t MODE_PATTERN_LOAD_SHIFT = 8;
constexpr uint32_t MODE_CPU_SOURCE = 1u << 10;
constexpr uint32_t MODE_WRITE_SOURCE_SHIFT = 11;
constexpr uint32_t MODE_COMPARE_READ = 1u << 13;

// Bit-address register fields.
constexpr uint32_t BITS_DESCENDING = 1u << 12;

uint16_t memory_order(uint16_t mask) { return static_cast<uint16_t>(mask >> 8 | mask << 8); }

void set_colour(uint16_t* planes, uint16_t value) {
  for (uint32_t n = 0; n < 4; ++n) planes[n] = (value >> n) & 1 ? 0xFFFF : 0;
}

void decode_mode() {
  egc.pattern_load = (egc.mode >> MODE_PATTERN_LOAD_SHIFT) & 3;
  egc.cpu_source = (egc.mode & MODE_CPU_SOURCE) ? 1 : 0;
  egc.write_source = (egc.mode >> MODE_WRITE_SOURCE_SHIFT) & 3;
  egc.compare_read = (egc.mode & MODE_COMPARE_READ) ? 1 : 0;
}

}  // namespace

void egc_reset() {
  std::memset(&egc, 0, sizeof egc);
  egc.mask = 0xFFFF;
  egc.length = LENGTH_AFTER_RESET;
  for (uint32_t& enabled : egc.plane_enabled) enabled = 1;
  egc_run_setup();
}

void egc_run_setup() {
  egc.shift = static_cast<uint16_t>(egc.dst_bit >= egc.src_bit ? egc.dst_bit - egc.src_bit
                                                                 : egc.dst_bit - egc.src_bit + 16);
  egc.counter = 0;
  std::memset(egc.source_acc, 0, sizeof egc.source_acc);
  std::memset(egc.pattern_acc, 0, sizeof egc.pattern_acc);
  uint32_t t = egc.length + egc.dst_bit + 1;
  egc.units = static_cast<uint16_t>((t >> 4) + 1);
  uint16_t first, last;
  if (!egc.descending) {
    first = static_cast<uint16_t>(0xFFFF >> egc.dst_bit);
    last = static_cast<uint16_t>(0xFFFF << (16 - (t & 15)));
  } else {
    first = static_cast<uint16_t>(0xFFFF << egc.dst_bit);
    last = static_cast<uint16_t>(0xFFFF >> (16 - (t & 15)));
  }
  if ((t & 15) == 0) {
    last = 0xFFFF;
    egc.units = static_cast<uint16_t>(t >> 4);
  }
  if (egc.units == 1) first = last = first & last;
  egc.first_mask = memory_order(first);
  egc.last_mask = memory_order(last);
}

void egc_write_register(uint32_t port, uint16_t value) {
  switch (port) {
    case REG_PLANES:
      for (uint32_t n = 0; n < 4; ++n) egc.plane_enabled[n] = (value >> n) & 1 ? 0 : 1;
      break;
    case REG_READ_PLANE: {
      egc.read_plane = (value >> 8) & 0x0F;
      egc.source_select = (value >> 13) & 3;
      if (egc.source_select != PATTERN_SOURCE_UNCHANGED) egc.pattern_source = egc.source_select;
      break;
    }
    case REG_MODE:
      egc.mode = value;
      decode_mode();
      if (egc.on && grcg.on) vid_vram_install_for_mode();
      break;
    case REG_FOREGROUND:
      if (egc.source_select != 0) set_colour(egc.foreground, value);
      break;
    case REG_MASK:
      if (egc.source_select == 0) egc.mask = value;
      break;
    case REG_BACKGROUND:
      if (egc.source_select != 0) set_colour(egc.background, value);
      break;
    case REG_BIT_ADDRESS:
      egc.src_bit = value & 0x0F;
      egc.dst_bit = (value >> 4) & 0x0F;
      egc.descending = (value & BITS_DESCENDING) ? 1 : 0;
      egc_run_setup();
      break;
    case REG_LENGTH:
      egc.length = value & LENGTH_MASK;
      egc_run_setup();
      break;
    default:
      break;
  }
}

void egc_save(StateWriter& out) {
  out.u32(egc.on);
  for (uint32_t enabled : egc.plane_enabled) out.u32(enabled);
  out.u32(egc.read_plane);
  out.u32(egc.source_select);
  out.u32(egc.mode);
  out.u32(egc.pattern_load);
  out.u32(egc.cpu_source);
  out.u32(egc.write_source);
  out.u32(egc.compare_read);
  out.u16(egc.mask);
  out.u8(egc.src_bit);
  out.u8(egc.dst_bit);
  out.u32(egc.descending);
  out.u32(egc.length);
  for (const uint16_t* planes : {egc.pattern, egc.foreground, egc.background, egc.last_read})
    for (int n = 0; n < 4; ++n) out.u16(planes[n]);
  out.u32(egc.pattern_source);
  for (const uint16_t* planes : {egc.source, egc.shifted_pattern, egc.dest, egc.out})
    for (int n = 0; n < 4; ++n) out.u16(planes[n]);
  out.u16(egc.units);
  out.u16(egc.counter);
  out.u16(egc.shift);
  out.u16(egc.first_mask);
  out.u16(egc.last_mask);
  for (uint32_t acc : egc.source_acc) out.u32(acc);
  for (uint32_t acc : egc.pattern_acc) out.u32(acc);
}

// Every field is kept to its width; the shifter follows from the bit
// addresses, so a crafted run state cannot steer it.
void egc_load(StateReader& in) {
  egc.on = in.u32() ? 1 : 0;
  for (uint32_t& enabled : egc.plane_enabled) enabled = in.u32() ? 1 : 0;
  egc.read_plane = in.u32() & 0x0F;
  egc.source_select = in.u32() & 3;
  egc.mode = in.u32() & 0xFFFF;
  in.skip(4 * 4);  // decoded from the mode below
  decode_mode();
  egc.mask = in.u16();
  egc.src_bit = in.u8() & 0x0F;
  egc.dst_bit = in.u8() & 0x0F;
  egc.descending = in.u32() ? 1 : 0;
  egc.length = in.u32() & LENGTH_MASK;
  for (uint16_t* planes : {egc.pattern, egc.foreground, egc.background, egc.last_read})
    for (int n = 0; n < 4; ++n) planes[n] = in.u16();
  uint32_t pattern_source = in.u32();
  egc.pattern_source = pattern_source > PATTERN_SOURCE_MAX ? 0 : pattern_source;
  for (uint16_t* planes : {egc.source, egc.shifted_pattern, egc.dest, egc.out})
    for (int n = 0; n < 4; ++n) planes[n] = in.u16();
  in.skip(2);  // units, from the length
  uint16_t counter = in.u16();
  in.skip(3 * 2);  // shift and masks, from the bit addresses
  egc_run_setup();
  egc.counter = std::min(counter, egc.units);
  for (uint32_t& acc : egc.source_acc) acc = in.u32();
  for (uint32_t& acc : egc.pattern_acc) acc = in.u32();
}
