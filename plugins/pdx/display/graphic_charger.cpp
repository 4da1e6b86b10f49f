/*
 * Serves processor accesses to graphic memory and the register writes that shape them. read() and
 * write() first split on 256-colour mode; planar accesses then go through read_planar() and
 * write_planar(), which choose between plain memory, the GRCG and the EGC. Registers, whether
 * written through ports or the 256-colour register block, live in state_. EGC accesses depend on
 * order: source words, shifter carry and run masks left by one access are used by the next, and
 * writing the shift or length register starts the run afresh.
 */
#include "plugins/pdx/display/graphic_charger.h"

namespace {

constexpr uint32_t WINDOW_FIRST = 0xA8000;
constexpr uint32_t WINDOW_LAST = 0xBFFFF;
constexpr uint32_t WINDOW_256_LAST = 0xB7FFF;
constexpr uint32_t EXTRA_FIRST = 0xE0000;
constexpr uint32_t EXTRA_LAST = 0xE7FFF;
constexpr uint32_t LINEAR_FIRST = 0xF00000;
constexpr uint32_t LINEAR_LAST = 0xF7FFFF;
constexpr uint32_t PAGE_MASK = GRAPHIC_PAGE_SIZE - 1;
constexpr uint32_t BANK_256_B = 0xB0000;

constexpr uint32_t PORT_GRCG_MODE = 0x7C;
constexpr uint32_t PORT_GRCG_TILE = 0x7E;
constexpr uint32_t PORT_EGC_FIRST = 0x4A0;
constexpr uint32_t PORT_EGC_LAST = 0x4AF;
constexpr uint32_t PORT_MODE_READ = 0x9A0;

enum EgcRegister : uint32_t { EGC_ACCESS, EGC_FGBG, EGC_OPE, EGC_FOREGROUND, EGC_MASK, EGC_BACKGROUND, EGC_SHIFT, EGC_LENGTH };

// 4A4h
constexpr uint32_t OPE_PATTERN_FROM_READ = 1u << 8;
constexpr uint32_t OPE_PATTERN_FROM_DEST = 1u << 9;
constexpr uint32_t OPE_SHIFT_CPU = 1u << 10;
constexpr uint32_t OPE_SOURCE_1 = 1u << 11;
constexpr uint32_t OPE_SOURCE_2 = 1u << 12;
constexpr uint32_t OPE_COMPARE = 1u << 13;
constexpr uint32_t OPE_PATTERN_BY_COLOURS = 1u << 16;
// 4A2h
constexpr uint16_t FGBG_MASK_LOCK = 0x6000;
// 4ACh
constexpr uint16_t SHIFT_DESCENDING = 0x1000;

// 256-colour registers (offsets from E0000h).
constexpr uint32_t REG_BANK_A = 0x0004;
constexpr uint32_t REG_BANK_B = 0x0006;
constexpr uint32_t REG_PACKED = 0x0100;
constexpr uint32_t REG_ACCESS = 0x0104;
constexpr uint32_t REG_CHARGER = 0x0108;
constexpr uint32_t REG_MASK = 0x010C;
constexpr uint32_t REG_LENGTH = 0x0110;
constexpr uint32_t REG_SHIFT = 0x0112;
constexpr uint32_t REG_FOREGROUND = 0x0114;

uint16_t swap(uint16_t word) { return static_cast<uint16_t>(word << 8 | word >> 8); }
uint16_t replicate(uint8_t byte) { return static_cast<uint16_t>(byte << 8 | byte); }

// The raster operation: the minterms of S, P and D whose bits are set.
uint16_t raster(uint8_t rop, uint16_t s, uint16_t p, uint16_t d) {
  uint16_t result = 0;
  // The term number is 4 x S + 2 x P + D, so rop 0xF0 sets terms 4 to 7 and yields S, 0xCC yields
  // P and 0xAA leaves D.
  for (int term = 0; term < 8; ++term) {
    if (!(rop >> term & 1)) continue;
    uint16_t a = term & 4 ? s : static_cast<uint16_t>(~s);
    uint16_t b = term & 2 ? p : static_cast<uint16_t>(~p);
    uint16_t c = term & 1 ? d : static_cast<uint16_t>(~d);
    result |= a & b & c;
  }
  return result;
}

}  // namespace

void GraphicCharger::clear() {
  uint8_t access_mode = state_.access_mode;
  state_ = ChargerState{};
  state_.access_mode = access_mode;
  state_.planar_256 = 0;
  egc_restart();
}

void GraphicCharger::set_access_mode(uint32_t mode) {
  state_.access_mode = static_cast<uint8_t>((mode & (1u << 9) ? ACCESS_EGC : 0) | (mode & (1u << 11) ? ACCESS_256 : 0));
}

// ---- the EGC's counts and masks ----

uint16_t GraphicCharger::start_mask() const {
  // Bits 7-4 of the shift register give the first dot to touch: 4 gives 0x0FFF ascending and
  // 0xFFF0 descending.
  uint32_t s = (state_.shift >> 4) & 15;
  return static_cast<uint16_t>(state_.shift & SHIFT_DESCENDING ? 0xFFFFu << s : 0xFFFFu >> s);
}

uint16_t GraphicCharger::end_mask(int32_t e) const {
  // e is the index of the last dot, not a count: e 5 keeps six dots, 0xFC00 ascending and 0x003F
  // descending.
  uint32_t k = 15 - (static_cast<uint32_t>(e) & 15);
  return static_cast<uint16_t>(state_.shift & SHIFT_DESCENDING ? 0xFFFFu >> k : 0xFFFFu << k);
}

// The first word of a run is cut at its start and, when the run ends in
// it, at its end.
void GraphicCharger::egc_restart() {
  // The length register holds one less than the dot count. Start 4 and length 7 give e 11 and the
  // mask 0x0FFF & 0xFFF0 = 0x0FF0, eight dots. remaining is left at 0 so that the next egc_step()
  // drops below 0 and loads the run.
  int32_t e = state_.length + ((state_.shift >> 4) & 15);
  state_.remaining = 0;
  state_.enable_mask = 0xFFFF;
  state_.edge_mask = start_mask();
  if (e < 16) state_.edge_mask &= end_mask(e);
}

// Sets the masks for the write that follows. With start 4, length 16 and no lead-in word,
// remaining is 20 and then 4, with masks 0x0FFF and 0xF800 for 12 + 5 dots; the third step reaches
// -12 and begins the run again.
void GraphicCharger::egc_step() {
  int32_t s = (state_.shift >> 4) & 15, t = state_.shift & 15;
  state_.remaining -= 16;
  state_.edge_mask = state_.enable_mask = 0xFFFF;
  if (state_.remaining < 0) {
    // With s below t a destination word needs dots from two source words, so the first word only
    // fills the shifter and writes nothing. remaining stays between -16 and -1 for it; the next
    // step falls below -16 and loads the run.
    if ((state_.ope & (OPE_SHIFT_CPU | OPE_SOURCE_1)) && s < t && state_.remaining >= -16) {
      state_.enable_mask = 0;
      return;
    }
    state_.remaining = state_.length + s;
    state_.edge_mask = start_mask();
  }
  if (state_.remaining < 16) state_.edge_mask &= end_mask(state_.remaining);
}

// Takes 16 bits out of the plane's last input joined with the new one. With k 4, previous 0x1234
// and input 0xABCD the result is 0x4ABC, or 0xBCD1 when descending. Call it once per plane and
// word, as a second call would lose the carry.
uint16_t GraphicCharger::shifted(uint32_t plane, uint16_t input) {
  uint32_t s = (state_.shift >> 4) & 15, t = state_.shift & 15;
  uint32_t k = (s - t) & 15;
  uint32_t previous = state_.previous[plane];
  state_.previous[plane] = input;
  if (state_.shift & SHIFT_DESCENDING) return static_cast<uint16_t>((((static_cast<uint32_t>(input) << 16) | previous) << k) >> 16);
  return static_cast<uint16_t>(((previous << 16) | input) >> k);
}

void GraphicCharger::expand_foreground() {
  for (uint32_t i = 0; i < 8; ++i) state_.fg_masks[i] = state_.foreground >> i & 1 ? 0xFFFF : 0;
}

uint16_t GraphicCharger::source_word(uint32_t plane, uint16_t data) {
  if (!(state_.ope & OPE_SHIFT_CPU)) return state_.source[plane];
  uint16_t word = shifted(plane, data);
  if (state_.ope & OPE_PATTERN_FROM_READ) state_.patterns[plane] = word;
  return word;
}

uint16_t GraphicCharger::pattern_word(uint32_t plane, uint16_t source) {
  // The source acts as a stencil: its 1 dots take the plane's foreground bit and its 0 dots the
  // background bit, so with both bits set the result is 0xFFFF.
  if (state_.ope & OPE_PATTERN_BY_COLOURS)
    return static_cast<uint16_t>((state_.foreground >> plane & 1 ? source : 0) |
                                 (state_.background >> plane & 1 ? static_cast<uint16_t>(~source) : 0));
  switch ((state_.fgbg >> 13) & 3) {
    case 1:
      return state_.background >> plane & 1 ? 0xFFFF : 0;
    case 2:
      return state_.fg_masks[plane];
    default:
      return state_.patterns[plane];
  }
}

// ---- plane words: the byte at the lower address is bits 15-8 ----

uint16_t GraphicCharger::plane_word(uint32_t plane, uint32_t offset) {
  return static_cast<uint16_t>(memory_->read_plane(plane, offset) << 8 | memory_->read_plane(plane, offset + 1));
}

void GraphicCharger::set_plane_word(uint32_t plane, uint32_t offset, uint16_t word) {
  memory_->write_plane(plane, offset, static_cast<uint8_t>(word >> 8));
  memory_->write_plane(plane, offset + 1, static_cast<uint8_t>(word));
}

uint16_t GraphicCharger::egc_read(uint32_t offset) {
  uint16_t result = 0;
  auto latch = [this, offset](uint32_t plane) {
    uint16_t word = plane_word(plane, offset);
    // With the CPU shift on, the shifter belongs to the write data, so a read must leave its carry
    // alone.
    if (!(state_.ope & OPE_SHIFT_CPU)) {
      word = shifted(plane, word);
      if (state_.ope & OPE_PATTERN_FROM_READ) state_.patterns[plane] = word;
    }
    state_.source[plane] = word;
    return word;
  };
  if (state_.ope & OPE_COMPARE) {
    uint16_t differ = 0;
    // A dot ends up 1 when it equals the foreground mask in every plane whose access bit is 0.
    // With all planes shut out nothing differs and the result is 0xFFFF.
    for (uint32_t plane = 0; plane < GRAPHIC_PLANES; ++plane)
      if (!(state_.access >> plane & 1)) differ |= latch(plane) ^ state_.fg_masks[plane];
    result = static_cast<uint16_t>(~differ);
  } else {
    result = latch((state_.fgbg >> 8) & 3);
  }
  uint32_t source = (state_.ope >> 11) & 3;
  // OPE_SHIFT_CPU decides whether the read or the write advances the run, so that a read and write
  // pair does not step twice. Stepping after the latch leaves the masks ready for the coming
  // write.
  if ((source == 1 || source == 2) && !(state_.ope & OPE_SHIFT_CPU)) egc_step();
  return result;
}

void GraphicCharger::egc_write(uint32_t offset, uint16_t data, uint16_t lanes) {
  uint16_t dots = state_.mask & lanes;
  // The step comes before the mask is formed, since it sets edge_mask and enable_mask for this
  // very word.
  if (state_.ope & OPE_SHIFT_CPU) egc_step();
  uint16_t mask = dots & state_.edge_mask & state_.enable_mask;
  for (uint32_t plane = 0; plane < GRAPHIC_PLANES; ++plane) {
    if (state_.access >> plane & 1) continue;
    // This runs even when mask is 0: the lead-in word writes no dots but has to enter the shifter.
    uint16_t source = source_word(plane, data);
    uint16_t old = plane_word(plane, offset);
    if (state_.ope & OPE_PATTERN_FROM_DEST) state_.patterns[plane] = old;
    uint16_t value;
    switch ((state_.ope >> 11) & 3) {
      case 1:
        value = raster(static_cast<uint8_t>(state_.ope), source, pattern_word(plane, source), old);
        break;
      case 2:
        value = pattern_word(plane, source);
        break;
      default:
        value = data;
        break;
    }
    if (mask) set_plane_word(plane, offset, static_cast<uint16_t>((old & ~mask) | (value & mask)));
    state_.source[plane] = source;
  }
}

// ---- the GRCG ----

uint8_t GraphicCharger::grcg_read(uint32_t offset) {
  if (state_.grcg_mode & GRCG_READ_MODIFY_WRITE) return 0;
  // Bits drop to 0 where an enabled plane differs from its tile: tile 0xFF over a plane byte of
  // 0xF0 leaves 0xF0. With all four planes off the result stays 0xFF.
  uint8_t same = 0xFF;
  for (uint32_t plane = 0; plane < 4; ++plane)
    if (!(state_.grcg_mode >> plane & 1)) same &= static_cast<uint8_t>(~(memory_->read_plane(plane, offset) ^ state_.tiles[plane]));
  return same;
}

void GraphicCharger::grcg_write(uint32_t offset, uint8_t data) {
  for (uint32_t plane = 0; plane < 4; ++plane) {
    if (state_.grcg_mode >> plane & 1) continue;
    uint8_t tile = state_.tiles[plane];
    // Without read-modify-write the tile replaces the whole byte and data is ignored. With it,
    // only the 1 bits of data take the tile: old 0xAA, tile 0x0F and data 0x3C give 0x82 | 0x0C =
    // 0x8E.
    uint8_t value = tile;
    if (state_.grcg_mode & GRCG_READ_MODIFY_WRITE)
      value = static_cast<uint8_t>((memory_->read_plane(plane, offset) & ~data) | (tile & data));
    memory_->write_plane(plane, offset, value);
  }
}

// ---- memory ----

uint32_t GraphicCharger::read_planar(uint32_t plane, uint32_t offset, bool byte, uint8_t* data, bool direct) {
  // The GRCG enable bit gates both chargers: with it clear, ACCESS_EGC has no effect. Past this
  // test plane is ignored, since the chargers choose planes from their own registers.
  if (direct || !(state_.grcg_mode & GRCG_ENABLED)) {
    data[0] = memory_->read_plane(plane, offset);
    if (byte) return 1;
    data[1] = memory_->read_plane(plane, offset + 1);
    return 2;
  }
  if (state_.access_mode & ACCESS_EGC) {
    uint16_t word = egc_read(offset & ~1u);
    if (byte) {
      data[0] = static_cast<uint8_t>(offset & 1 ? word : word >> 8);
      return 1;
    }
    data[0] = static_cast<uint8_t>(word >> 8);
    data[1] = static_cast<uint8_t>(word);
    return 2;
  }
  data[0] = grcg_read(offset);
  if (byte) return 1;
  data[1] = grcg_read(offset + 1);
  return 2;
}

uint32_t GraphicCharger::write_planar(uint32_t plane, uint32_t offset, bool byte, const uint8_t* data, bool direct) {
  if (direct || !(state_.grcg_mode & GRCG_ENABLED)) {
    memory_->write_plane(plane, offset, data[0]);
    if (byte) return 1;
    memory_->write_plane(plane, offset + 1, data[1]);
    return 2;
  }
  if (state_.access_mode & ACCESS_EGC) {
    if (byte) {
      bool odd = offset & 1;
      egc_write(offset & ~1u, odd ? data[0] : static_cast<uint16_t>(data[0] << 8), odd ? 0x00FF : 0xFF00);
      return 1;
    }
    egc_write(offset, static_cast<uint16_t>(data[0] << 8 | data[1]), 0xFFFF);
    return 2;
  }
  grcg_write(offset, data[0]);
  if (byte) return 1;
  grcg_write(offset + 1, data[1]);
  return 2;
}

uint32_t GraphicCharger::read(uint32_t address, int32_t width, uint8_t* data) {
  // An odd address is served as a single byte, so a word access always starts at an even offset,
  // as egc_write() needs.
  bool byte = width <= 0 || (address & 1);
  if (state_.access_mode & ACCESS_256) return read_256(address, byte, data);
  bool window = address >= WINDOW_FIRST && address <= WINDOW_LAST;
  bool extra = address >= EXTRA_FIRST && address <= EXTRA_LAST;
  if (!window && !extra) return 0;
  // Each 32 KB step is a plane: A8000h, B0000h and B8000h give 0 to 2, and E0000h - A8000h =
  // 38000h gives 7, which the mask turns into 3.
  uint32_t o = address - WINDOW_FIRST;
  return read_planar((o >> 15) & 3, site_->access_page() * GRAPHIC_PAGE_SIZE + (o & PAGE_MASK), byte, data, false);
}

uint32_t GraphicCharger::write(uint32_t address, int32_t width, const uint8_t* data) {
  bool byte = width <= 0 || (address & 1);
  if (state_.access_mode & ACCESS_256) return write_256(address, byte, data);
  bool window = address >= WINDOW_FIRST && address <= WINDOW_LAST;
  bool extra = address >= EXTRA_FIRST && address <= EXTRA_LAST;
  if (!window && !extra) return 0;
  uint32_t o = address - WINDOW_FIRST;
  return write_planar((o >> 15) & 3, site_->access_page() * GRAPHIC_PAGE_SIZE + (o & PAGE_MASK), byte, data, false);
}

uint32_t GraphicCharger::read_256(uint32_t address, bool byte, uint8_t* data) {
  uint32_t count = byte ? 1 : 2;
  if (address >= LINEAR_FIRST && address <= LINEAR_LAST) {
    for (uint32_t i = 0; i < count; ++i) data[i] = memory_->read_packed((address + i) & 0x7FFFF);
    return count;
  }
  if (address >= EXTRA_FIRST && address <= EXTRA_LAST) {
    uint32_t offset = address - EXTRA_FIRST;
    uint16_t value = 0;
    if ((offset & ~1u) == REG_BANK_A) value = state_.banks[0];
    if ((offset & ~1u) == REG_BANK_B) value = state_.banks[1];
    if ((offset & ~1u) == REG_PACKED) value = state_.planar_256;
    data[0] = static_cast<uint8_t>(offset & 1 ? value >> 8 : value);
    if (!byte) data[1] = static_cast<uint8_t>(value >> 8);
    return count;
  }
  if (address < WINDOW_FIRST || address > WINDOW_256_LAST) return 0;
  uint32_t bank = state_.banks[address >= BANK_256_B ? 1 : 0];
  if (!state_.planar_256) {
    for (uint32_t i = 0; i < count; ++i) data[i] = memory_->read_packed(bank * GRAPHIC_PAGE_SIZE + ((address + i) & PAGE_MASK));
    return count;
  }
  // In the planar layout the bank's low three bits are the plane and bit 3 the page: bank 0x0A is
  // plane 2 in page 1. access_page() plays no part here.
  uint32_t offset = ((bank >> 3) & 1) * GRAPHIC_PAGE_SIZE + (address & PAGE_MASK);
  return read_planar(bank & 7, offset, byte, data, false);
}

uint32_t GraphicCharger::write_256(uint32_t address, bool byte, const uint8_t* data) {
  uint32_t count = byte ? 1 : 2;
  if (address >= LINEAR_FIRST && address <= LINEAR_LAST) {
    for (uint32_t i = 0; i < count; ++i) memory_->write_packed((address + i) & 0x7FFFF, data[i]);
    return count;
  }
  if (address >= EXTRA_FIRST && address <= EXTRA_LAST) {
    uint32_t offset = address - EXTRA_FIRST;
    if (offset & 1) return count;  // the registers take whole words
    write_256_register(offset, static_cast<uint16_t>(data[0] | (byte ? 0 : data[1] << 8)));
    return count;
  }
  if (address < WINDOW_FIRST || address > WINDOW_256_LAST) return 0;
  uint32_t bank = state_.banks[address >= BANK_256_B ? 1 : 0];
  if (!state_.planar_256) {
    for (uint32_t i = 0; i < count; ++i)
      memory_->write_packed(bank * GRAPHIC_PAGE_SIZE + ((address + i) & PAGE_MASK), data[i]);
    return count;
  }
  uint32_t offset = ((bank >> 3) & 1) * GRAPHIC_PAGE_SIZE + (address & PAGE_MASK);
  return write_planar(bank & 7, offset, byte, data, false);
}

void GraphicCharger::write_256_register(uint32_t offset, uint16_t value) {
  switch (offset) {
    case REG_BANK_A:
      state_.banks[0] = value & 0x0F;
      break;
    case REG_BANK_B:
      state_.banks[1] = value & 0x0F;
      break;
    case REG_PACKED:
      state_.planar_256 = value & 1;
      break;
    case REG_ACCESS:
      write_register_word(EGC_ACCESS, value);
      break;
    case REG_CHARGER:
      set_charger_mode(value);
      break;
    case REG_MASK:
      write_register_word(EGC_MASK, value);
      break;
    case REG_LENGTH:
      write_register_word(EGC_LENGTH, value);
      break;
    case REG_SHIFT:
      // The value has the start dot in bits 11-8, state_.shift in bits 7-4: 0x0503 becomes 0x53.
      // The upper byte stays, and with it the direction that set_charger_mode() chose.
      state_.shift = static_cast<uint16_t>((state_.shift & ~0xFFu) | (value & 0x0F) | ((value >> 4) & 0xF0));
      egc_restart();
      break;
    case REG_FOREGROUND:
      write_register_word(EGC_FOREGROUND, value);
      state_.background = 0;
      break;
    default:
      break;
  }
}

// Turns one word into a whole EGC setup. The high byte picks the operation, and a nonzero one
// switches the charger on; the low byte is the raster operation, except that 0x01 drops it and
// 0x99 keeps the earlier one. 0x91CC gives ope 0x0CCC: raster P, where fgbg 0x42FF makes P the
// foreground, so a solid fill.
void GraphicCharger::set_charger_mode(uint16_t c) {
  bool on = c >= 0x100;
  site_->set_mode(1u << 9, on);
  state_.grcg_mode = on ? GRCG_ENABLED : 0;
  state_.tile_counter = 0;
  state_.shift &= static_cast<uint16_t>(~SHIFT_DESCENDING);
  uint32_t e = c & 0xFF;
  uint16_t fgbg = 0x42FF;
  uint32_t ope = e | 0x0800;
  uint32_t high = c >> 8;
  if (high == 0x01) {
    ope = 0x0400;
  } else if (high == 0x19 || high == 0x91) {
    ope = e | 0x0C00;
  } else if (high == 0x90) {
    fgbg = 0x00FF;
    ope = e | 0x22900;
  } else if (high == 0x92) {
    fgbg = 0x00FF;
    ope = e | 0x22900;
    state_.shift |= SHIFT_DESCENDING;
  } else if (high == 0x99) {
    ope = (state_.ope & 0xFF) | 0x0C00;
  } else if (high == 0x9D) {
    fgbg = 0x00FF;
    ope = e | 0x12C00;
  }
  state_.fgbg = fgbg;
  expand_foreground();
  state_.ope = ope;
}

// ---- ports ----

void GraphicCharger::write_register_word(uint32_t index, uint16_t value) {
  switch (index) {
    case EGC_ACCESS:
      state_.access = value;
      break;
    case EGC_FGBG:
      state_.fgbg = value;
      expand_foreground();
      break;
    case EGC_OPE:
      // A register write reaches only 16 bits; bits 16 and 17 stay as set_charger_mode() left
      // them.
      state_.ope = (state_.ope & 0x30000) | value;
      break;
    case EGC_FOREGROUND:
      state_.foreground = value;
      expand_foreground();
      break;
    case EGC_MASK:
      // The write is dropped while bit 14 or 13 of fgbg is set. The swap puts the mask in the byte
      // order of plane words.
      if (!(state_.fgbg & FGBG_MASK_LOCK)) state_.mask = swap(value);
      break;
    case EGC_BACKGROUND:
      state_.background = value;
      break;
    case EGC_SHIFT:
      state_.shift = value;
      // edge_mask and remaining derive from shift and length, so a change to either must restart
      // the run or the old cut would linger.
      egc_restart();
      break;
    case EGC_LENGTH:
      state_.length = value & 0x0FFF;
      egc_restart();
      break;
    default:
      break;
  }
}

// A byte of a register: the other byte keeps its value.
void GraphicCharger::write_register(uint32_t index, uint8_t value, bool high) {
  uint16_t current = 0;
  switch (index) {
    case EGC_ACCESS: current = state_.access; break;
    case EGC_FGBG: current = state_.fgbg; break;
    case EGC_OPE: current = static_cast<uint16_t>(state_.ope); break;
    case EGC_FOREGROUND: current = state_.foreground; break;
    // Turned back to port order before the merge, because write_register_word() swaps again.
    case EGC_MASK: current = swap(state_.mask); break;
    case EGC_BACKGROUND: current = state_.background; break;
    case EGC_SHIFT: current = state_.shift; break;
    case EGC_LENGTH: current = state_.length; break;
    default: break;
  }
  uint16_t word = high ? static_cast<uint16_t>((current & 0x00FF) | value << 8)
                       : static_cast<uint16_t>((current & 0xFF00) | value);
  write_register_word(index, word);
}

bool GraphicCharger::write_port(uint32_t port, uint8_t value) {
  // Bits 8 and 9 are left out of the GRCG decode, so 37Ch acts as 7Ch. The EGC ports and 9A0h
  // compare all twelve low bits.
  uint32_t decoded = port & 0xCFF;
  if ((port & 0xFFF) == PORT_MODE_READ) {
    state_.mode_index = value;
    return true;
  }
  if ((port & 0xFFF) >= PORT_EGC_FIRST && (port & 0xFFF) <= PORT_EGC_LAST) {
    write_register(((port & 0xFFF) - PORT_EGC_FIRST) >> 1, value, port & 1);
    return true;
  }
  if (decoded == PORT_GRCG_MODE) {
    state_.grcg_mode = value;
    state_.tile_counter = 0;
    return true;
  }
  if (decoded == PORT_GRCG_TILE) {
    uint32_t plane = state_.tile_counter & 3;
    state_.tiles[plane] = value;
    state_.tile_counter = (state_.tile_counter + 1) & 3;
    // While the EGC is working, fg_masks belong to the foreground register. Otherwise a tile of
    // 0xA5 is widened to 0xA5A5.
    if (!((state_.grcg_mode & GRCG_ENABLED) && (state_.access_mode & ACCESS_EGC)))
      state_.fg_masks[plane] = replicate(value);
    return true;
  }
  return false;
}

uint8_t GraphicCharger::read_mode_bit() {
  uint32_t bit;
  switch (state_.mode_index) {
    case 4: bit = 8; break;
    case 7: bit = 9; break;
    case 8: bit = 10; break;
    case 10: bit = 11; break;
    default: return 0;
  }
  return static_cast<uint8_t>(site_->mode_word() >> bit & 1);
}

void GraphicCharger::mask_loaded() {
  state_.tile_counter &= 3;
  state_.banks[0] &= 0x0F;
  state_.banks[1] &= 0x0F;
  state_.planar_256 &= 1;
  state_.length &= 0x0FFF;
  state_.ope &= 0x3FFFF;
  // length has to be masked before this. egc_step() loads at most length + 15, the start being 4
  // bits wide, and rests no lower than -16, in the lead-in word, which gives both bounds.
  int32_t longest = state_.length + 15;
  if (state_.remaining < -16) state_.remaining = -16;
  if (state_.remaining > longest) state_.remaining = longest;
}
