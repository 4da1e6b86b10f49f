/*
 * Carries guest reads and writes of graphics memory through a four-plane blitter with dot
 * shifters, a raster operation and edge masks. Register writes fill the shared egc state, and
 * those for bit address and length start a new run. A read latches plane data in last_read; a
 * write shifts that, the CPU's data or a pattern, and stores the dots the masks let through. The
 * run counter picks the edge mask for each write, so the number and order of guest accesses
 * matter.
 */
#include "plugins/whw/display/egc.h"

#include <algorithm>
#include <cstring>

#include "platform/state_fields.h"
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

// Edge masks are built with the leftmost dot in bit 15 but kept as guest words, whose low byte is
// the lower address: 0FFFh becomes FF0Fh.
uint16_t memory_order(uint16_t mask) { return static_cast<uint16_t>(mask >> 8 | mask << 8); }

// Bit n of the value fills plane n: 5 sets planes 0 and 2 to FFFFh and clears 1 and 3.
void set_colour(uint16_t* planes, uint16_t value) {
  for (uint32_t n = 0; n < 4; ++n) planes[n] = (value >> n) & 1 ? 0xFFFF : 0;
}

// Must run after each change of egc.mode, as the access handlers test the decoded fields. The ROP
// code in the low byte is not decoded; rop reads it directly.
void decode_mode() {
  egc.pattern_load = (egc.mode >> MODE_PATTERN_LOAD_SHIFT) & 3;
  egc.cpu_source = (egc.mode & MODE_CPU_SOURCE) ? 1 : 0;
  egc.write_source = (egc.mode >> MODE_WRITE_SOURCE_SHIFT) & 3;
  egc.compare_read = (egc.mode & MODE_COMPARE_READ) ? 1 : 0;
}

// ---- the data path ----
// A plane's 16 dots at an offset as a unit: the byte at the lower address
// holds the left 8 dots and goes into the high byte, so that shifting the
// unit right moves dots right.

constexpr uint32_t WINDOW_MASK = 0x7FFF;
constexpr uint32_t WRITE_ROP = 1;
constexpr uint32_t WRITE_PATTERN = 2;
constexpr uint32_t LOAD_ON_READ = 1;
constexpr uint32_t LOAD_ON_WRITE = 2;
constexpr uint32_t SOURCE_BACKGROUND = 1;
constexpr uint32_t SOURCE_FOREGROUND = 2;

// The mask makes neighbouring accesses wrap inside the 32 KB plane: the byte after 7FFFh is 0, and
// two before 0 is 7FFEh.
uint8_t plane_byte(uint32_t n, uint32_t offset) { return *gvram_plane_byte(n, offset & WINDOW_MASK); }

uint16_t plane_unit(uint32_t n, uint32_t offset) {
  return static_cast<uint16_t>(plane_byte(n, offset) << 8 | plane_byte(n, offset + 1));
}

// The byte of a unit the address selects: even → the high (left) byte.
uint8_t lane_of(uint16_t unit, uint32_t address) {
  return static_cast<uint8_t>((address & 1) ? unit : unit >> 8);
}
void set_lane(uint16_t& unit, uint32_t address, uint8_t value) {
  unit = (address & 1) ? static_cast<uint16_t>((unit & 0xFF00) | value)
                       : static_cast<uint16_t>((unit & 0x00FF) | value << 8);
}

// Copies of the guest's words come and go in memory order; units are
// the other way round.
uint16_t swap_bytes(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

// The first write of a run only primes the shifter when the source starts
// further right in its unit than the destination.
bool priming() { return egc.dst_bit < egc.src_bit; }

// Dots pushed out of one unit wait in acc for the next call. Ascending with shift 4, ABCDh makes
// acc 0ABCD000h and gives 0ABCh; a following 1234h gives D123h. Descending, ABCDh gives BCD0h and
// the A waits in the upper half. egc_run_setup keeps the shift within 0 to 15.
uint16_t shift_unit(uint32_t& acc, uint16_t in) {
  if (!egc.descending) {
    acc = acc << 16 | static_cast<uint32_t>(in) << (16 - egc.shift);
    return static_cast<uint16_t>(acc >> 16);
  }
  acc = acc >> 16 | static_cast<uint32_t>(in) << egc.shift;
  return static_cast<uint16_t>(acc);
}

// As shift_unit, but 8 dots a call with a shift that can still reach 15, so dots may come out two
// calls later: ascending with shift 12, ABh followed by zeros gives 00h, 0Ah, B0h.
uint8_t shift_byte(uint32_t& acc, uint8_t in) {
  if (!egc.descending) {
    acc = acc << 8 | static_cast<uint32_t>(in) << (24 - egc.shift);
    return static_cast<uint8_t>(acc >> 24);
  }
  acc = acc >> 8 | static_cast<uint32_t>(in) << egc.shift;
  return static_cast<uint8_t>(acc);
}

const uint16_t* pattern_path() {
  if (egc.pattern_source == SOURCE_BACKGROUND) return egc.background;
  if (egc.pattern_source == SOURCE_FOREGROUND) return egc.foreground;
  return egc.pattern;
}

// Bit by bit: 1 where the ROP code's bit number S × 4 + D × 2 + P is set.
uint16_t rop(uint16_t s, uint16_t d, uint16_t p) {
  // Each set code bit adds one product of S, D and P or their complements, 16 dots at once: F0h
  // gives S, CCh gives D, 3Ch gives S xor D.
  uint32_t code = egc.mode & 0xFF;
  uint32_t out = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    if (!((code >> k) & 1)) continue;
    uint32_t term = ((k & 4) ? s : ~s) & ((k & 2) ? d : ~d) & ((k & 1) ? p : ~p);
    out |= term;
  }
  return static_cast<uint16_t>(out);
}

void load_pattern_unit(uint32_t offset) {
  for (uint32_t n = 0; n < 4; ++n) egc.pattern[n] = plane_unit(n, offset);
}
void load_pattern_byte(uint32_t address) {
  for (uint32_t n = 0; n < 4; ++n) set_lane(egc.pattern[n], address, plane_byte(n, address));
}

// The mask of a run's next write (memory order), or false for a write that
// only primes the shifter.
bool next_unit_mask(uint16_t& m) {
  // counter is the number of stores left in the run; at 0 the next write starts a new one. With
  // units 3 the edge masks are first, FFFFh, last, and a run that needs priming takes one more
  // write ahead of them that stores nothing.
  if (priming()) {
    if (egc.counter == 0) {
      egc.counter = egc.units;
      return false;
    }
    m = egc.counter == egc.units ? egc.first_mask : egc.counter == 1 ? egc.last_mask : 0xFFFF;
  } else if (egc.counter == 0) {
    egc.counter = egc.units;
    m = egc.first_mask;
  } else {
    m = egc.counter == 1 ? egc.last_mask : 0xFFFF;
  }
  // The guest's own mask cuts every store, and being in memory order like the edge masks it needs
  // no swap.
  m &= egc.mask;
  --egc.counter;
  return true;
}

bool next_byte_mask(uint32_t address, uint8_t& m) {
  uint8_t first_left = static_cast<uint8_t>(egc.first_mask), first_right = static_cast<uint8_t>(egc.first_mask >> 8);
  uint8_t last_left = static_cast<uint8_t>(egc.last_mask), last_right = static_cast<uint8_t>(egc.last_mask >> 8);
  if (egc.counter == 0) {
    egc.counter = egc.units;
    if (priming()) return false;
    m = first_left;
  } else if (priming() && egc.counter == egc.units) {
    m = first_left;
  } else if (egc.counter == egc.units - 1) {
    m = first_right;
  } else if (egc.counter == 2) {
    m = last_right;
  } else if (egc.counter == 1) {
    m = last_left;
  } else {
    m = 0xFF;
  }
  // The mask's low byte belongs to even addresses, the high byte to odd ones.
  m &= static_cast<uint8_t>(egc.mask >> (8 * (address & 1)));
  --egc.counter;
  return true;
}

// The unit each plane receives for a word write of unit w.
void unit_outputs(uint32_t offset, uint16_t w) {
  // The CPU's word goes into all four pattern registers first, then LOAD_ON_WRITE may replace it
  // with the dots at the offset. Both must precede the shift, as pattern_path can point at these
  // registers.
  if (egc.write_source == WRITE_PATTERN && egc.cpu_source)
    for (uint16_t& plane : egc.pattern) plane = w;
  if (egc.pattern_load == LOAD_ON_WRITE) load_pattern_unit(offset);
  const uint16_t* pattern = pattern_path();
  for (uint32_t n = 0; n < 4; ++n) {
    if (egc.write_source == WRITE_ROP) {
      // Source and pattern are shifted alike; the destination is already in place and is read
      // unshifted, before the caller stores. Without a CPU source the dots come from the last
      // read, so the guest has to read first.
      egc.source[n] = shift_unit(egc.source_acc[n], egc.cpu_source ? w : egc.last_read[n]);
      egc.shifted_pattern[n] = shift_unit(egc.pattern_acc[n], pattern[n]);
      egc.dest[n] = plane_unit(n, offset);
      egc.out[n] = rop(egc.source[n], egc.dest[n], egc.shifted_pattern[n]);
    } else if (egc.write_source == WRITE_PATTERN) {
      egc.out[n] = shift_unit(egc.pattern_acc[n], pattern[n]);
    } else {
      egc.out[n] = shift_unit(egc.source_acc[n], w);
    }
  }
}

// Chooses its inputs as unit_outputs does, for one lane, but returns the result in the caller's
// array and leaves egc.out alone.
void byte_outputs(uint32_t address, uint8_t w, uint8_t* out) {
  if (egc.write_source == WRITE_PATTERN && egc.cpu_source)
    for (uint16_t& plane : egc.pattern) set_lane(plane, address, w);
  if (egc.pattern_load == LOAD_ON_WRITE) load_pattern_byte(address);
  const uint16_t* pattern = pattern_path();
  for (uint32_t n = 0; n < 4; ++n) {
    if (egc.write_source == WRITE_ROP) {
      uint8_t s = shift_byte(egc.source_acc[n], egc.cpu_source ? w : lane_of(egc.last_read[n], address));
      uint8_t p = shift_byte(egc.pattern_acc[n], lane_of(pattern[n], address));
      out[n] = static_cast<uint8_t>(rop(s, plane_byte(n, address), p));
    } else if (egc.write_source == WRITE_PATTERN) {
      out[n] = shift_byte(egc.pattern_acc[n], lane_of(pattern[n], address));
    } else {
      out[n] = shift_byte(egc.source_acc[n], w);
    }
  }
}

void store_byte(uint32_t offset, const uint8_t* out, uint8_t m) {
  offset &= WINDOW_MASK;
  for (uint32_t n = 0; n < 4; ++n) {
    if (!egc.plane_enabled[n]) continue;
    uint8_t* at = gvram_plane_byte(n, offset);
    *at = static_cast<uint8_t>((*at & ~m) | (out[n] & m));
  }
  gvram_mark(offset);
}

uint16_t WHW_CALL egc_read16(uint32_t address) {
  uint32_t offset = address & WINDOW_MASK;
  uint16_t pattern0 = egc.pattern[0];
  uint16_t result;
  if (egc.cpu_source || egc.compare_read) {
    // A compare read gives 1 where all enabled planes match the foreground colour, so FFFFh with
    // no plane enabled. A CPU source takes precedence and returns pattern plane 0, yet last_read
    // is still latched.
    uint16_t differs = 0;
    for (uint32_t n = 0; n < 4; ++n) {
      egc.last_read[n] = plane_unit(n, offset);
      if (egc.plane_enabled[n]) differs |= egc.last_read[n] ^ egc.foreground[n];
    }
    result = egc.cpu_source ? pattern0 : static_cast<uint16_t>(~differs);
  } else {
    uint32_t n = egc.read_plane & 3;
    if (egc.shift == 0) {
      result = plane_unit(n, offset);
    } else if (!egc.descending) {
      // The missing dots come from the neighbouring unit. Ascending with shift 4, previous 1234h
      // and current ABCDh give 4ABCh; descending, current ABCDh and next 1234h give BCD1h.
      uint32_t d = static_cast<uint32_t>(plane_unit(n, offset - 2)) << 16 | plane_unit(n, offset);
      result = static_cast<uint16_t>((d << (16 - egc.shift)) >> 16);
    } else {
      uint32_t d = static_cast<uint32_t>(plane_unit(n, offset)) << 16 | plane_unit(n, offset + 2);
      result = static_cast<uint16_t>((d << egc.shift) >> 16);
    }
    // One plane's result is latched for all four, so a ROP write after a plain read uses the same
    // source dots in each plane.
    for (uint16_t& last : egc.last_read) last = result;
  }
  if (egc.pattern_load == LOAD_ON_READ) load_pattern_unit(offset);
  return swap_bytes(result);
}

uint8_t WHW_CALL egc_read8(uint32_t address) {
  uint8_t pattern0 = lane_of(egc.pattern[0], address);
  uint8_t result;
  if (egc.cpu_source || egc.compare_read) {
    uint8_t differs = 0;
    for (uint32_t n = 0; n < 4; ++n) {
      uint8_t value = plane_byte(n, address);
      set_lane(egc.last_read[n], address, value);
      if (egc.plane_enabled[n]) differs |= value ^ lane_of(egc.foreground[n], address);
    }
    result = egc.cpu_source ? pattern0 : static_cast<uint8_t>(~differs);
  } else {
    result = plane_byte(egc.read_plane & 3, address);
    // Just the addressed lane is replaced, so a byte latched earlier for the other lane stays.
    for (uint16_t& last : egc.last_read) set_lane(last, address, result);
  }
  if (egc.pattern_load == LOAD_ON_READ) load_pattern_byte(address);
  return result;
}

void WHW_CALL egc_write16_vram(uint32_t address, uint16_t value) {
  uint32_t offset = address & WINDOW_MASK;
  // The shifters must advance before the mask test, because a priming write stores nothing yet
  // feeds its dots to the next one.
  unit_outputs(offset, swap_bytes(value));
  uint16_t m;
  if (!next_unit_mask(m)) return;
  uint16_t unit_mask = swap_bytes(m);
  uint8_t left[4], right[4];
  for (uint32_t n = 0; n < 4; ++n) {
    left[n] = static_cast<uint8_t>(egc.out[n] >> 8);
    right[n] = static_cast<uint8_t>(egc.out[n]);
  }
  // In unit_mask the high byte covers the lower address, matching the left half of each unit.
  store_byte(offset, left, static_cast<uint8_t>(unit_mask >> 8));
  store_byte(offset + 1, right, static_cast<uint8_t>(unit_mask));
}

void WHW_CALL egc_write8_vram(uint32_t address, uint8_t value) {
  uint8_t out[4];
  byte_outputs(address, value, out);
  uint8_t m;
  if (!next_byte_mask(address, m)) return;
  store_byte(address, out, m);
}

}  // namespace

void egc_fill_handlers(MemoryPageRecord& page) {
  page.read8 = egc_read8;
  page.read16 = egc_read16;
  page.write8 = egc_write8_vram;
  page.write16 = egc_write16_vram;
}

void egc_reset() {
  std::memset(&egc, 0, sizeof egc);
  egc.mask = 0xFFFF;
  egc.length = LENGTH_AFTER_RESET;
  for (uint32_t& enabled : egc.plane_enabled) enabled = 1;
  // Setup comes last because it derives from the length: 15 with both bit addresses 0 gives one
  // unit with mask FFFFh.
  egc_run_setup();
}

// Drops the counter and the dots waiting in the shifters, so a register write in mid-run abandons
// that run. The shift is the dot distance modulo 16: dst_bit 4 and src_bit 12 give 4 - 12 + 16 =
// 8.
void egc_run_setup() {
  egc.shift = static_cast<uint16_t>(egc.dst_bit >= egc.src_bit ? egc.dst_bit - egc.src_bit
                                                                 : egc.dst_bit - egc.src_bit + 16);
  egc.counter = 0;
  std::memset(egc.source_acc, 0, sizeof egc.source_acc);
  std::memset(egc.pattern_acc, 0, sizeof egc.pattern_acc);
  // length is the dot count less one, so t is the run's end counted from the start of its first
  // unit. Ascending with length 19 and dst_bit 4, t is 24: two units, first mask 0FFFh (12 dots)
  // and last FF00h (8 dots), 20 in all.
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
  // A run ending on a unit boundary has a full last unit; the formulas above would count one unit
  // too many, with an empty mask.
  if ((t & 15) == 0) {
    last = 0xFFFF;
    egc.units = static_cast<uint16_t>(t >> 4);
  }
  // Both edges fall in the same unit: ascending, length 3 at dst_bit 2 gives 3FFFh & FC00h =
  // 3C00h, four dots.
  if (egc.units == 1) first = last = first & last;
  egc.first_mask = memory_order(first);
  egc.last_mask = memory_order(last);
}

void egc_write_register(uint32_t port, uint16_t value) {
  switch (port) {
    case REG_PLANES:
      // The bits are inverted: a 1 shuts the plane off.
      for (uint32_t n = 0; n < 4; ++n) egc.plane_enabled[n] = (value >> n) & 1 ? 0 : 1;
      break;
    case REG_READ_PLANE: {
      egc.read_plane = (value >> 8) & 0x0F;
      egc.source_select = (value >> 13) & 3;
      // Value 3 keeps the former pattern source. source_select is stored in either case and gates
      // the registers below: colours are taken when it is nonzero, the mask when it is 0.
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

// Decoded and derived fields are written too; egc_load skips them by byte count, so its skips
// depend on this order and these widths.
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
  // Needs the bit addresses, direction and length loaded above. It clears the counter and the
  // shifters, so those are restored after it.
  egc_run_setup();
  // The counter runs down from units, so a larger value is cut to the start of the run.
  egc.counter = std::min(counter, egc.units);
  for (uint32_t& acc : egc.source_acc) acc = in.u32();
  for (uint32_t& acc : egc.pattern_acc) acc = in.u32();
}
