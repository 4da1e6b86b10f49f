/*
 * Port writes edit three graphics palettes (digital, analog and 256-colour), and the build
 * functions turn the one the mode shows into packed host colours. A write to A8h sets the index
 * that later component writes use, or in digital mode also sets two colours itself. Writes that
 * alter a colour only raise palette_changed; gfx_colours stays old until palette_build_gfx_colours
 * runs. Text colours are separate and are rebuilt at reset and load.
 */
#include "plugins/whw/display/palette.h"

#include <cstring>

#include "platform/state_fields.h"
#include "plugins/whw/display/display_regs.h"

PaletteSet palette;
uint32_t text_colours[TEXT_COLOURS];
uint32_t gfx_colours[256];

namespace {

constexpr uint8_t FULL = 15;
constexpr uint8_t ANALOG_GREY = 7;
constexpr uint8_t ANALOG_HALF = 10;
// Indexes 16-31 reach analog entries 0-15 through the & 15 mask, so no port write touches entry
// 16, the black one.
constexpr uint32_t ANALOG_INDEX_LIMIT = 32;

// A colour number's bits: 1 red, 2 green, 0 blue.
bool red(int n) { return n & 2; }
bool green(int n) { return n & 4; }
bool blue(int n) { return n & 1; }

void set_rgb(uint8_t* rgb, uint8_t r, uint8_t g, uint8_t b) {
  rgb[RGB_R] = r;
  rgb[RGB_G] = g;
  rgb[RGB_B] = b;
}

// A digital colour from three bits (G, R, B from high to low), stored in
// entries n and n + 8.
void set_digital(int n, uint8_t bits) {
  uint8_t g = (bits & 4) ? FULL : 0, r = (bits & 2) ? FULL : 0, b = (bits & 1) ? FULL : 0;
  set_rgb(palette.digital[n], r, g, b);
  set_rgb(palette.digital[n + 8], r, g, b);
}

// Digital mode: the high nibble's bits give colour first, the low ones second.
void write_digital_pair(int first, int second, uint8_t v) {
  // 25h written to A8h makes entries 3 and 11 red (bits 2) and entries 7 and 15 green plus blue
  // (bits 5).
  set_digital(first, (v >> 4) & 7);
  set_digital(second, v & 7);
  palette.palette_changed = 1;
}

void write_component(int component, uint8_t v) {
  const uint32_t* flags = vid_regs.mode_flags;
  if (flags[MODE_256_COLOURS]) palette.rgb256[palette.palette_index & 0xFF][component] = v;
  // In 256-colour mode a low index updates both palettes, the analog one with the low four bits
  // only.
  if (palette.palette_index < ANALOG_INDEX_LIMIT) palette.analog[palette.palette_index & 15][component] = v & 0x0F;
  palette.palette_changed = 1;
}

uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

}  // namespace

void palette_reset() {
  // Clearing first is what leaves entry 16 of the 4-bit palettes and entry 0 of rgb256 black; no
  // loop below sets them.
  std::memset(&palette, 0, sizeof palette);
  for (int n = 0; n < 8; ++n) {
    set_rgb(palette.digital[n], red(n) ? FULL : 0, green(n) ? FULL : 0, blue(n) ? FULL : 0);
    std::memcpy(palette.digital[n + 8], palette.digital[n], 3);
    std::memcpy(palette.analog[n], palette.digital[n], 3);
  }
  set_rgb(palette.analog[8], ANALOG_GREY, ANALOG_GREY, ANALOG_GREY);
  for (int n = 9; n < 16; ++n)
    set_rgb(palette.analog[n], red(n) ? ANALOG_HALF : 0, green(n) ? ANALOG_HALF : 0, blue(n) ? ANALOG_HALF : 0);
  // Entry 0 is left out because the grey formula would wrap it to 252.
  for (int i = 1; i < 256; ++i) {
    if (i & 7) {
      // The low three bits choose the channels and i | 7 the level: 0Ah gives red 0Fh, FFh gives
      // white. Multiples of 8 become greys, from 4 at entry 8 to 244 at entry 248.
      uint8_t level = static_cast<uint8_t>(i | 7);
      set_rgb(palette.rgb256[i], red(i) ? level : 0, green(i) ? level : 0, blue(i) ? level : 0);
    } else {
      uint8_t grey = static_cast<uint8_t>(i - 4);
      set_rgb(palette.rgb256[i], grey, grey, grey);
    }
  }
  for (int c = 0; c < TEXT_COLOURS; ++c)
    set_rgb(palette.text_rgb[c], red(c) ? 0xFF : 0, green(c) ? 0xFF : 0, blue(c) ? 0xFF : 0);
  palette.palette_changed = 1;
  palette_build_text_colours();
}

void palette_build_text_colours() {
  for (int c = 0; c < TEXT_COLOURS; ++c)
    text_colours[c] = pack(palette.text_rgb[c][RGB_R], palette.text_rgb[c][RGB_G], palette.text_rgb[c][RGB_B]);
}

void palette_build_gfx_colours(int count) {
  const uint32_t* flags = vid_regs.mode_flags;
  for (int n = 0; n < count; ++n) {
    // The digital flag wins over 256 colours.
    if (flags[MODE_256_COLOURS] && !flags[MODE_DIGITAL]) {
      const uint8_t* rgb = palette.rgb256[n];
      gfx_colours[n] = pack(rgb[RGB_R], rgb[RGB_G], rgb[RGB_B]);
    } else {
      const uint8_t* rgb = n < PALETTE_ENTRIES ? (flags[MODE_DIGITAL] ? palette.digital[n] : palette.analog[n])
                                               : palette.analog[NO_GRAPHICS];
      // × 11h stretches 4 bits to 8: 15 becomes 255, 10 becomes 170. Entries from 17 up take
      // black, so count may go to 256 in each mode.
      gfx_colours[n] = pack(rgb[RGB_R] * 0x11u, rgb[RGB_G] * 0x11u, rgb[RGB_B] * 0x11u);
    }
  }
}

void WHW_CALL palette_write_a8(uint8_t v) {
  palette.palette_index = v;
  if (vid_regs.mode_flags[MODE_DIGITAL]) write_digital_pair(3, 7, v);
}

void WHW_CALL palette_write_aa(uint8_t v) {
  if (vid_regs.mode_flags[MODE_DIGITAL]) write_digital_pair(1, 5, v);
  // Runs in digital mode too, so the analog entry at the current index changes along with the
  // digital pair.
  write_component(RGB_G, v);
}

void WHW_CALL palette_write_ac(uint8_t v) {
  if (vid_regs.mode_flags[MODE_DIGITAL]) write_digital_pair(2, 6, v);
  write_component(RGB_R, v);
}

void WHW_CALL palette_write_ae(uint8_t v) {
  if (vid_regs.mode_flags[MODE_DIGITAL]) write_digital_pair(0, 4, v);
  write_component(RGB_B, v);
}

uint8_t WHW_CALL palette_read_a8() { return static_cast<uint8_t>(palette.palette_index); }
// Reads come from the analog palette in each mode, so they return four bits even when 256 colours
// are shown.
uint8_t WHW_CALL palette_read_aa() { return palette.analog[palette.palette_index & 15][RGB_G]; }
uint8_t WHW_CALL palette_read_ac() { return palette.analog[palette.palette_index & 15][RGB_R]; }
uint8_t WHW_CALL palette_read_ae() { return palette.analog[palette.palette_index & 15][RGB_B]; }

void palette_save(StateWriter& out) {
  out.bytes(palette.text_rgb, sizeof palette.text_rgb);
  out.u32(palette.palette_index);
  out.u32(palette.palette_changed);
  out.bytes(palette.digital, sizeof palette.digital);
  out.bytes(palette.analog, sizeof palette.analog);
  out.bytes(palette.rgb256, sizeof palette.rgb256);
}

void palette_load(StateReader& in) {
  in.bytes(palette.text_rgb, sizeof palette.text_rgb);
  palette.palette_index = in.u32() & 0xFF;
  palette.palette_changed = in.u32();
  in.bytes(palette.digital, sizeof palette.digital);
  in.bytes(palette.analog, sizeof palette.analog);
  in.bytes(palette.rgb256, sizeof palette.rgb256);
  // A component above 15 would pass 255 after × 11h and spill into the neighbouring channel in
  // pack.
  for (auto& rgb : palette.digital)
    for (uint8_t& c : rgb) c &= 0x0F;
  for (auto& rgb : palette.analog)
    for (uint8_t& c : rgb) c &= 0x0F;
  // The packed text colours are not saved, so they are derived again here.
  palette_build_text_colours();
}
