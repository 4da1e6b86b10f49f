/*
 * Carries out the INT 18h display services, the VSYNC interrupt and the LIO calls for the guest.
 * vid_bios_crt reads AH and dispatches through run_crt; the services take their arguments from the
 * guest's registers and memory, and act by calling the same GDC, flip-flop and palette handlers
 * that the ports use. Mode choices are mirrored in the BIOS work area, where later services read
 * them back. The host's register block and memory functions must be in place, or the calls return
 * without effect.
 */
#include "plugins/whw/display/vidora_bios.h"

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "plugins/whw/display/cg.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/gdc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/include/action_queue.h"
#include "plugins/whw/include/cpu_register_block.h"

namespace {

// BIOS work area.
constexpr uint32_t WA_GRAPHICS_MODE = 0x459;
constexpr uint32_t WA_TEXT_LINES = 0x53B;
constexpr uint32_t WA_CRT_STATUS = 0x53C;
constexpr uint32_t WA_GRAPHICS_STATUS = 0x54C;
constexpr uint32_t WA_GRAPHICS_FLAGS = 0x54D;
constexpr uint32_t WA_GRAPHICS_AREA = 0x597;

// Byte 53Ch.
constexpr uint8_t CRT_20_LINES = 0x01;
constexpr uint8_t CRT_40_COLUMNS = 0x02;
constexpr uint8_t CRT_ATTRIBUTE_GRAPHICS = 0x04;
constexpr uint8_t CRT_STATUS_BIT3 = 0x08;
constexpr uint8_t CRT_LINES_LOW = 0x10;
constexpr uint8_t CRT_VSYNC_WAIT = 0x40;
// Byte 54Ch / 54Dh / 459h.
constexpr uint8_t GRAPHICS_ON = 0x80;
constexpr uint8_t FLAGS_5MHZ = 0x04;
constexpr uint8_t FLAGS_5MHZ_CAPABLE = 0x10;
constexpr uint8_t FLAGS_GDC_5MHZ_CLOCK = 0x20;
constexpr uint8_t FLAGS_256_COLOURS = 0x80;
constexpr uint8_t MODE_480 = 0x01;
constexpr uint8_t MODE_NOT_ANALOG_BIT = 0x08;

// ff1_readback bits set by the text mode service.
constexpr uint8_t FF1_READBACK_ATTRIBUTE = 0x01;
constexpr uint8_t FF1_READBACK_40_COLUMNS = 0x08;
constexpr uint8_t FF1_READBACK_BIT7 = 0x80;

// GDC commands.
constexpr uint8_t GDC_DISPLAY_ON = 0x0D;
constexpr uint8_t GDC_DISPLAY_OFF = 0x0C;
constexpr uint8_t GDC_SCROLL = 0x70;
constexpr uint8_t GDC_CSRFORM = 0x4B;
constexpr uint8_t GDC_TEXTW = 0x78;
constexpr uint8_t GDC_CSRW = 0x49;
constexpr uint8_t GDC_VECTW = 0x4C;
constexpr uint8_t GDC_VECTE = 0x6C;
constexpr uint8_t GDC_WDAT_REPLACE = 0x20;
constexpr uint8_t GDC_WDAT_RESET = 0x22;
constexpr uint8_t GDC_WDAT_SET = 0x23;

// Mode flip-flop values.
constexpr uint8_t FF1_LINES_COPY = 0x08;
constexpr uint8_t FF1_LINES_BLANK = 0x09;
// Mode changes in set_display_mode and select_256_colours are enclosed between the unlock and lock
// values, so the order within each list matters.
constexpr uint8_t FF2_LOCK = 0x06;
constexpr uint8_t FF2_UNLOCK = 0x07;
constexpr uint8_t FF2_PLANES = 0x20;
constexpr uint8_t FF2_256 = 0x21;
constexpr uint8_t FF2_400 = 0x68;
constexpr uint8_t FF2_480 = 0x69;
constexpr uint8_t FF2_TEXT_2_5 = 0x82;
constexpr uint8_t FF2_TEXT_5 = 0x83;
constexpr uint8_t FF2_GRAPHICS_2_5 = 0x84;
constexpr uint8_t FF2_GRAPHICS_5 = 0x85;

constexpr uint8_t GLYPH_ROWS = 16;
constexpr uint8_t USER_ROWS_FIRST = 0x2C;
constexpr uint8_t USER_ROWS_LAST = 0x2F;
constexpr uint8_t USER_ROWS_ABOVE = 0x75;
// The glyph code register holds the JIS first byte less 20h: row 76h is selected as 56h.
constexpr uint8_t CG_CODE1_BIAS = 0x20;
constexpr uint32_t WINDOW_MASK = 0x7FFF;
// A plane holds 4000h words, that is 8000h bytes, which is why word addresses use this mask and
// byte addresses WINDOW_MASK.
constexpr uint16_t EAD_IN_PLANE = 0x3FFF;

// The graphics parameter block of AH 46h and 47h (at DS:BX).
constexpr uint32_t GB_COLOUR = 0;
constexpr uint32_t GB_WRITE_MODE = 2;
constexpr uint32_t GB_BOX_DIR = 3;
constexpr uint32_t GB_X1 = 8;
constexpr uint32_t GB_Y1 = 10;
constexpr uint32_t GB_LENGTH = 12;
constexpr uint32_t GB_BUFFERS = 16;
constexpr uint32_t GB_X2 = 22;
constexpr uint32_t GB_Y2 = 24;
constexpr uint32_t GB_PATTERN_LOW = 32;
constexpr uint32_t GB_PATTERN_HIGH = 33;
constexpr uint32_t GB_TYPE = 40;
constexpr uint8_t TYPE_LINE = 1;
constexpr uint8_t TYPE_BOX = 2;

// Planes by CH bits 4-5: EAD base and window.
struct PlaneRow {
  uint16_t ead_base;
  uint32_t window;
};
constexpr PlaneRow PLANES[3] = {{0x4000, 0xA8000}, {0x8000, 0xB0000}, {0xC000, 0xB8000}};

// The LIO table.
constexpr uint32_t LIO_TABLE = 0xF9900;
// Equal to the number of entries in LIO_VECTORS, 17, which is the first byte vid_write_lio_table
// stores. Adding a vector means changing this too, or the table would no longer be recognised as
// present.
constexpr uint8_t LIO_PRESENT = 0x11;
constexpr uint8_t LIO_VECTORS[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                   0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xCE};
// The first stub follows the header and the entries directly: 4 + 17 * 4 = 72 = 48h. A longer
// vector list would run into it.
constexpr uint32_t LIO_FIRST_STUB = 0x48;
constexpr uint32_t LIO_STUB_SIZE = 8;
// STI; NOP; a host call; the vector; IRET.
constexpr uint8_t LIO_STUB[] = {0xFB, 0x90, 0x0F, 0x3F, 0x00, 0x00, 0xCF};
constexpr uint32_t LIO_STUB_VECTOR = 5;
// Indexed by the LIO screen mode. The first two values select the 200-line branch of graphics_area
// and the last two the 400-line one; bit 4 is clear in all four, so page 0 is shown.
constexpr uint8_t LIO_A1_CH[] = {0x80, 0xA0, 0xE0, 0xC0};

CpuRegisterBlock& regs() { return *vid_host.cpu_regs; }
uint8_t reg8(size_t at) { return regs().u8(at); }
uint16_t reg16(size_t at) { return regs().u16(at); }
void set8(size_t at, uint8_t v) { regs().set_u8(at, v); }

uint8_t peek(uint32_t address) { return vid_host.read8(address); }
void poke(uint32_t address, uint8_t v) { vid_host.write8(address, v); }
// Read, mask, set, write back. A keep of 0xFF only adds bits, and a set of 0 only removes them.
void update(uint32_t address, uint8_t keep, uint8_t set) {
  poke(address, static_cast<uint8_t>((peek(address) & keep) | set));
}

uint8_t seg8(uint16_t segment, uint16_t offset) { return vid_host.read8_seg(segment, offset); }
// The second offset is cut to 16 bits, so a word at FFFFh takes its high byte from offset 0 of the
// same segment.
uint16_t seg16(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(seg8(segment, offset) | seg8(segment, static_cast<uint16_t>(offset + 1)) << 8);
}
void put8(uint16_t segment, uint16_t offset, uint8_t v) { vid_host.write8_seg(segment, offset, v); }

void text_command(uint8_t command, std::initializer_list<uint8_t> params = {}) {
  gdc_master_command(command);
  for (uint8_t p : params) gdc_master_param(p);
}
void graphics_command(uint8_t command, std::initializer_list<uint8_t> params = {}) {
  gdc_slave_command(command);
  for (uint8_t p : params) gdc_slave_param(p);
}
void text_csrform(uint8_t lines, uint8_t second, uint8_t third) { text_command(GDC_CSRFORM, {lines, second, third}); }

void ff2(std::initializer_list<uint8_t> values) {
  for (uint8_t v : values) vid_mode_ff2_write(v);
}

// At this clock the pitch parameter counts double, which graphics_words undoes: 80 / 2 and 40 both
// mean 40 words a line.
bool five_mhz() { return vid_regs.gdc_clock == GDC_CLOCK_BOTH_5MHZ; }
// Words of a graphics line.
uint32_t graphics_words() { return five_mhz() ? gdc_gfx.params[GP_PITCH] / 2u : gdc_gfx.params[GP_PITCH]; }

void set_text_mode() {
  uint8_t al = reg8(CPU_AL);
  // The CSRFORM value is the raster lines of a character less one: 13h gives 20 lines and 20 rows
  // on 400 lines, 0Fh gives 16 lines and 25 rows.
  if (al & 1) {
    update(WA_CRT_STATUS, static_cast<uint8_t>(~CRT_LINES_LOW), CRT_20_LINES);
    poke(WA_TEXT_LINES, 0x13);
    text_csrform(0x13, 0, 0x9B);
  } else {
    update(WA_CRT_STATUS, static_cast<uint8_t>(~(CRT_LINES_LOW | CRT_20_LINES)), 0);
    poke(WA_TEXT_LINES, 0x0F);
    text_csrform(0x0F, 0, 0x7B);
  }
  struct Bit {
    uint8_t al_bit;
    uint8_t readback;
    uint8_t status;
  };
  // The last row has no status bit, so its update writes byte 53Ch back unchanged and only the
  // readback bit moves.
  constexpr Bit BITS[] = {
      {0x02, FF1_READBACK_40_COLUMNS, CRT_40_COLUMNS},
      {0x04, FF1_READBACK_ATTRIBUTE, CRT_ATTRIBUTE_GRAPHICS},
      {0x08, FF1_READBACK_BIT7, 0},
  };
  for (const Bit& bit : BITS) {
    bool on = al & bit.al_bit;
    vid_regs.ff1_readback = static_cast<uint8_t>(on ? vid_regs.ff1_readback | bit.readback : vid_regs.ff1_readback & ~bit.readback);
    update(WA_CRT_STATUS, static_cast<uint8_t>(~bit.status), on ? bit.status : 0);
  }
  update(WA_CRT_STATUS, static_cast<uint8_t>(~CRT_STATUS_BIT3), 0);
  crt.font_select = 1;
  crt.text_changed = 1;
}

// BX:CX points to four-byte entries, a start address and a number of text rows. DH is the first
// area and DL the count, and areas past 3 are ignored.
void display_areas() {
  uint16_t table = reg16(CPU_CX), segment = reg16(CPU_BX);
  uint32_t height = (gdc_text.csrform[0] & 0x1Fu) + 1;
  uint32_t first = reg8(CPU_DH), count = reg8(CPU_DL);
  gdc_master_command(GDC_SCROLL);
  for (uint32_t area = first; area < first + count && area <= 3; ++area) {
    uint16_t at = static_cast<uint16_t>(table + 4 * area);
    uint16_t start = seg16(segment, at);
    uint32_t lines = seg16(segment, static_cast<uint16_t>(at + 2)) * height;
    // The byte address is halved into a word address, and the line count is split over two
    // parameters. For 25 rows of 16 lines, 400 becomes 00h and 19h.
    for (uint32_t p : {start >> 1 & 0xFFu, start >> 9 & 0x1Fu, lines << 4 & 0xFFu, lines >> 4 & 0x3Fu})
      gdc_master_param(static_cast<uint8_t>(p));
  }
}

// DH selects the font, and the result goes to BX:CX as a two-byte header and the pattern. The
// product of the header bytes times 8 is the pattern size: 0101h for 8 bytes, 0102h for 16, 0202h
// for 32.
void read_glyph() {
  uint16_t segment = reg16(CPU_BX), at = reg16(CPU_CX);
  uint8_t dh = reg8(CPU_DH), dl = reg8(CPU_DL);
  auto out = [&](uint32_t i, uint8_t v) { put8(segment, static_cast<uint16_t>(at + i), v); };
  auto header = [&](uint16_t h) {
    out(0, static_cast<uint8_t>(h));
    out(1, static_cast<uint8_t>(h >> 8));
  };
  if (dh == 0) {
    header(0x0101);
    for (uint32_t i = 0; i < 8; ++i) out(2 + i, cg.ank8x8[dl * 8u + i]);
  } else if (dh >= 0x29 && dh <= 0x2B) {
    header(0x0102);
    const uint8_t* glyph = cg_glyph_of(static_cast<uint32_t>(dh << 8 | dl));
    for (uint32_t i = 0; i < GLYPH_ROWS; ++i) out(2 + i, glyph[i]);
  } else if (dh == 0x80) {
    header(0x0102);
    for (uint32_t i = 0; i < GLYPH_ROWS; ++i) out(2 + i, cg.ank8x16[dl * 16u + i]);
  } else {
    header(0x0202);
    const uint8_t* glyph = cg_glyph_of(static_cast<uint32_t>(dh << 8 | dl));
    // The font keeps the left half before the right one, while the caller gets the two bytes of
    // each row side by side.
    for (uint32_t i = 0; i < GLYPH_ROWS; ++i) {
      out(2 + 2 * i, glyph[i]);
      out(3 + 2 * i, glyph[CG_HALF_SIZE + i]);
    }
  }
}

// DH carries the JIS first byte; only the user rows take a new glyph.
void define_glyph() {
  uint16_t segment = reg16(CPU_BX), at = reg16(CPU_CX);
  uint8_t r = reg8(CPU_DH) & 0x7F, c = reg8(CPU_DL) & 0x7F;
  if ((r >= USER_ROWS_FIRST && r <= USER_ROWS_LAST) || r > USER_ROWS_ABOVE) {
    uint8_t* glyph = &cg.ram[static_cast<uint32_t>(r << 8 | c) * CG_GLYPH_SIZE];
    for (uint32_t i = 0; i < GLYPH_ROWS; ++i) {
      // The pattern starts at offset 2, after the header, in the layout read_glyph produces for
      // full-width glyphs.
      glyph[i] = seg8(segment, static_cast<uint16_t>(at + 2 + 2 * i));
      glyph[CG_HALF_SIZE + i] = seg8(segment, static_cast<uint16_t>(at + 3 + 2 * i));
    }
    crt.text_changed = 1;
  }
  // The code is selected even when the row was refused, so the CG window moves to it in either
  // case.
  cg.code1 = static_cast<uint8_t>(r - CG_CODE1_BIAS);
  cg.code2 = c;
  cg_select_glyph();
}

// AL holds the rate in bits 0-4, the visible flag in bit 6 and the blink flag in bit 7. Service
// 1Eh passes false and leaves the visible flag as it was.
void cursor_form(bool with_on) {
  uint8_t al = reg8(CPU_AL);
  crt.cursor_rate = static_cast<uint8_t>((al & 0x1F) * 4);
  crt.cursor_blink = (al >> 7) & 1;
  if (with_on) crt.cursor_on = (al >> 6) & 1;
  crt.cursor_lines = reg16(CPU_DX) & 0x1F1F;
  crt.text_changed = 1;
}

void set_display_mode() {
  uint8_t al = reg8(CPU_AL), bh = reg8(CPU_BH);
  // A mode outside 8-15 is refused with AL and BH set to 1, before any register or work-area byte
  // is touched. Success returns both as 0 and AH as 5.
  if (al < 8 || al > 15) {
    set8(CPU_AL, 1);
    set8(CPU_BH, 1);
    return;
  }
  update(WA_GRAPHICS_MODE, static_cast<uint8_t>(~MODE_NOT_ANALOG_BIT), (al & 1) ? 0 : MODE_NOT_ANALOG_BIT);
  // BH bits 4-5 give the line mode, where 3 means 480 lines. That mode also switches on 256
  // colours and the 5 MHz text clock.
  uint8_t lines = (bh >> 4) & 3;
  if (lines != 3) {
    ff2({FF2_UNLOCK, FF2_400});
    // The faster text clock needs both the matching BH value and the capability bit in the work
    // area; otherwise 2.5 MHz is used.
    if ((bh & 0x30) == 0x20 && (peek(WA_GRAPHICS_FLAGS) & FLAGS_5MHZ_CAPABLE)) {
      ff2({FF2_TEXT_5});
      update(WA_GRAPHICS_FLAGS, 0xFF, FLAGS_5MHZ);
    } else {
      ff2({FF2_TEXT_2_5});
      update(WA_GRAPHICS_FLAGS, static_cast<uint8_t>(~FLAGS_5MHZ), 0);
    }
    ff2({FF2_LOCK});
    update(WA_GRAPHICS_MODE, static_cast<uint8_t>(~MODE_480), 0);
  } else {
    ff2({FF2_UNLOCK, FF2_480, FF2_256, FF2_TEXT_5});
    update(WA_GRAPHICS_FLAGS, 0xFF, FLAGS_5MHZ);
    ff2({FF2_LOCK});
    update(WA_GRAPHICS_MODE, 0xFF, MODE_480);
    update(WA_GRAPHICS_FLAGS, 0xFF, FLAGS_256_COLOURS);
  }
  update(WA_GRAPHICS_AREA, 0xFC, lines);
  switch (bh & 3) {
    case 0:
      update(WA_CRT_STATUS, static_cast<uint8_t>(~CRT_LINES_LOW), CRT_20_LINES);
      poke(WA_TEXT_LINES, 0x13);
      text_csrform(0x13, 0, 0x9B);
      break;
    case 1:
      update(WA_CRT_STATUS, static_cast<uint8_t>(~(CRT_LINES_LOW | CRT_20_LINES)), 0);
      poke(WA_TEXT_LINES, 0x0F);
      // On 480 lines a character takes 19 raster lines, so 25 rows fill 475 of them.
      text_csrform(lines == 3 ? 0x12 : 0x0F, 0, 0x7B);
      break;
    case 2:
      update(WA_CRT_STATUS, 0xFF, CRT_LINES_LOW | CRT_20_LINES);
      poke(WA_TEXT_LINES, 0x0F);
      text_csrform(0x0F, 0, 0x7B);
      break;
    default:
      break;
  }
  // The text screen is left dark after a mode change until the guest turns it on with service 0Ch.
  text_command(GDC_DISPLAY_OFF);
  set8(CPU_AL, 0);
  set8(CPU_BH, 0);
  set8(CPU_AH, 5);
}

void get_display_mode() {
  uint8_t al = vid_regs.mode_flags[MODE_480_LINES] ? 12 : 8;
  if (peek(WA_GRAPHICS_MODE) & MODE_NOT_ANALOG_BIT) al |= 1;
  uint8_t status = peek(WA_CRT_STATUS) & (CRT_LINES_LOW | CRT_20_LINES);
  // The line mode saved by set_display_mode returns in bits 4-5 and the row choice in bits 0-1.
  // Both status bits clear mean 1 and both set mean 2, so 480 lines with 25 rows reads as 31h.
  uint8_t bh = static_cast<uint8_t>((peek(WA_GRAPHICS_AREA) & 3) << 4);
  if (status == 0) bh |= 1;
  if (status == (CRT_LINES_LOW | CRT_20_LINES)) bh |= 2;
  set8(CPU_AL, al);
  set8(CPU_BH, bh);
}

// CH bit 4 is the page to show and bits 6-7 pick the area: 40h the second 200 lines, 80h the
// first, C0h all 400. Below 40h only the page changes.
void graphics_area() {
  uint8_t ch = reg8(CPU_CH);
  vid_write_display_page((ch >> 4) & 1);
  uint8_t& csrform = gdc_gfx.params[GP_CSRFORM];
  if (ch >= 0x40 && ch < 0x80) {
    // The parameters form the word address 1F40h, or 8000, which is 200 lines of 40 words.
    graphics_command(GDC_SCROLL, {0x40, 0x1F, 0, 0});
    vid_mode_ff1_write(FF1_LINES_BLANK);
    // The low five bits hold the raster repeat less one, so 1 shows each stored line over two
    // raster lines, while the 400-line branch clears them.
    csrform = static_cast<uint8_t>((csrform & 0xE1) | 1);
    update(WA_GRAPHICS_AREA, 0xFC, 0);
  } else if (ch >= 0x80 && ch < 0xC0) {
    graphics_command(GDC_SCROLL, {0, 0, 0, 0});
    vid_mode_ff1_write(FF1_LINES_BLANK);
    csrform = static_cast<uint8_t>((csrform & 0xE1) | 1);
    update(WA_GRAPHICS_AREA, 0xFD, 1);
  } else if (ch >= 0xC0) {
    graphics_command(GDC_SCROLL, {0, 0, 0, 0});
    vid_mode_ff1_write(FF1_LINES_COPY);
    csrform &= 0xE0;
    update(WA_GRAPHICS_AREA, 0xFE, 2);
    // The 5 MHz flag and the pitch are changed together, because graphics_words divides the pitch
    // according to the clock.
    if (peek(WA_GRAPHICS_FLAGS) & FLAGS_GDC_5MHZ_CLOCK) {
      ff2({FF2_TEXT_5, FF2_GRAPHICS_5});
      gdc_gfx.params[GP_PITCH] = 80;
      gdc_gfx.params[GP_SYNC + 1] = 78;
      update(WA_GRAPHICS_FLAGS, 0xFF, FLAGS_5MHZ);
    } else {
      ff2({FF2_TEXT_2_5, FF2_GRAPHICS_2_5});
      gdc_gfx.params[GP_PITCH] = 40;
      gdc_gfx.params[GP_SYNC + 1] = 39;
      update(WA_GRAPHICS_FLAGS, static_cast<uint8_t>(~FLAGS_5MHZ), 0);
    }
  }
  vid_request_redraw();
}

void set_palette() {
  uint16_t ds = reg16(CPU_DS), bx = reg16(CPU_BX);
  uint8_t b4 = seg8(ds, static_cast<uint16_t>(bx + 4)), b5 = seg8(ds, static_cast<uint16_t>(bx + 5));
  uint8_t b6 = seg8(ds, static_cast<uint16_t>(bx + 6)), b7 = seg8(ds, static_cast<uint16_t>(bx + 7));
  // Each palette port takes one nibble from each of two bytes. With b5 = 12h and b7 = 34h, port
  // AEh gets 31h and port AAh gets 42h.
  palette_write_ae(static_cast<uint8_t>((b7 & 0xF0) | b5 >> 4));
  palette_write_aa(static_cast<uint8_t>((b5 & 0x0F) | b7 << 4));
  palette_write_ac(static_cast<uint8_t>((b6 & 0xF0) | b4 >> 4));
  palette_write_a8(static_cast<uint8_t>((b4 & 0x0F) | b6 << 4));
}

// Reads the caller's parameter block afresh on each access, with offsets wrapping inside DS.
struct GraphicsBlock {
  uint16_t ds, bx;
  uint8_t u8(uint32_t at) const { return seg8(ds, static_cast<uint16_t>(bx + at)); }
  uint16_t u16(uint32_t at) const { return seg16(ds, static_cast<uint16_t>(bx + at)); }
};

GraphicsBlock graphics_block() { return {reg16(CPU_DS), reg16(CPU_BX)}; }

// The planes CH bits 4-5 select: one, or the first three in turn.
uint32_t selected_planes(uint32_t* first) {
  uint32_t select = (reg8(CPU_CH) >> 4) & 3;
  *first = select == 3 ? 0 : select;
  // CH 10h gives plane 1 alone, CH 30h gives planes 0, 1 and 2.
  return select == 3 ? 3 : 1;
}

void read_graphics() {
  GraphicsBlock block = graphics_block();
  uint32_t first;
  uint32_t count = selected_planes(&first);
  uint16_t x1 = block.u16(GB_X1), y1 = block.u16(GB_Y1);
  uint32_t bytes = (block.u16(GB_LENGTH) + 7u) / 8;
  // Byte address of the word holding the first pixel. With 40 words a line, x = 19 and y = 2 give
  // (1 + 80) * 2 = 162, and bit is 3.
  uint32_t address = (x1 / 16u + graphics_words() * y1) * 2;
  uint32_t bit = x1 & 15;
  uint16_t es = reg16(CPU_ES);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t plane = first + k;
    // Buffers are numbered by pass and not by plane, so a read of one plane uses the first buffer
    // pointer.
    uint16_t buffer = block.u16(GB_BUFFERS + 2 * k);
    for (uint32_t i = 0; i < bytes; ++i) {
      uint32_t dword = 0;
      for (uint32_t j = 0; j < 4; ++j)
        dword = dword << 8 | dm.planes[dm.access_page * GRAPHICS_PAGE_SIZE + plane * PLANE_SIZE +
                                       ((address + i + j) & WINDOW_MASK)];
      // Four bytes are joined with the leftmost on top, so a start bit of up to 15 still finds
      // eight pixels. The last byte is stored whole, including pixels beyond the requested length.
      put8(es, static_cast<uint16_t>(buffer + i), static_cast<uint8_t>(dword >> (24 - bit)));
    }
  }
}

void put16(uint16_t v) {
  gdc_slave_param(static_cast<uint8_t>(v));
  gdc_slave_param(static_cast<uint8_t>(v >> 8));
}

// Draws a line or a box by programming the graphics GDC once for each selected plane. Other types
// return before any command is sent.
void draw_graphics() {
  GraphicsBlock block = graphics_block();
  uint8_t type = block.u8(GB_TYPE) & 7;
  if (type != TYPE_LINE && type != TYPE_BOX) return;
  uint32_t first;
  uint32_t count = selected_planes(&first);
  int x1 = block.u16(GB_X1), y1 = block.u16(GB_Y1), x2 = block.u16(GB_X2), y2 = block.u16(GB_Y2);
  uint8_t colour = block.u8(GB_COLOUR);
  for (uint32_t k = 0; k < count; ++k) {
    const PlaneRow& plane = PLANES[first + k];
    // With three planes, bit k of the colour decides whether plane k is set or cleared along the
    // figure. A single plane uses the caller's write mode instead.
    if (count == 3)
      gdc_slave_command((colour >> k) & 1 ? GDC_WDAT_SET : GDC_WDAT_RESET);
    else
      gdc_slave_command(static_cast<uint8_t>(GDC_WDAT_REPLACE | (block.u8(GB_WRITE_MODE) & 3)));
    graphics_command(GDC_TEXTW, {block.u8(GB_PATTERN_HIGH), block.u8(GB_PATTERN_LOW)});
    // The GDC wants a word address and a dot number. On 40 words a line, x = 100 and y = 10 give
    // word 406 and dot 4, added to the base of the plane.
    uint16_t ead = static_cast<uint16_t>(plane.ead_base + ((y1 * graphics_words() + x1 / 16u) & EAD_IN_PLANE));
    graphics_command(GDC_CSRW, {static_cast<uint8_t>(ead), static_cast<uint8_t>(ead >> 8),
                                static_cast<uint8_t>((x1 & 15) << 4)});
    gdc_slave_command(GDC_VECTW);
    if (type == TYPE_LINE) {
      int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
      // The longer side drives the line. From (0, 0) to (10, 4) the direction is 1, the count 10
      // and the last non-zero parameter 8, twice the shorter side.
      bool wide = dx >= dy;
      uint8_t dir;
      if (x2 > x1)
        dir = y2 > y1 ? (wide ? 1 : 0) : (wide ? 2 : 3);
      else
        dir = y2 > y1 ? (wide ? 6 : 7) : (wide ? 5 : 4);
      gdc_slave_param(static_cast<uint8_t>(dir | 0x08));
      put16(static_cast<uint16_t>(wide ? dx : dy));
      put16(0);
      put16(0);
      put16(static_cast<uint16_t>(2 * (wide ? dy : dx)));
      put16(0);
    } else {
      uint8_t dir = block.u8(GB_BOX_DIR) & 7;
      uint16_t d = static_cast<uint16_t>(std::abs(x2 - x1)), d2 = static_cast<uint16_t>(std::abs(y2 - y1));
      // Directions 0 and 4 begin along the vertical side, so the height has to come first.
      if (dir == 0 || dir == 4) std::swap(d, d2);
      gdc_slave_param(static_cast<uint8_t>(dir | 0x40));
      put16(3);
      put16(d);
      put16(d2);
      put16(0);
      put16(d);
    }
    // Drawing starts here, so pattern, cursor position and vector parameters must all have been
    // sent by now. Each plane repeats them.
    gdc_slave_command(GDC_VECTE);
  }
}

void select_256_colours() {
  uint8_t ch = reg8(CPU_CH);
  // Values of CH other than 0 and 1 change nothing.
  if (ch == 1) {
    ff2({FF2_UNLOCK, FF2_256, FF2_LOCK});
    update(WA_GRAPHICS_FLAGS, 0xFF, FLAGS_256_COLOURS);
  } else if (ch == 0) {
    ff2({FF2_UNLOCK, FF2_PLANES, FF2_LOCK});
    update(WA_GRAPHICS_FLAGS, static_cast<uint8_t>(~FLAGS_256_COLOURS), 0);
  }
}

void run_crt(uint8_t ah) {
  switch (ah) {
    case 0x0A: set_text_mode(); break;
    case 0x0B: set8(CPU_AL, peek(WA_CRT_STATUS)); break;
    case 0x0C: text_command(GDC_DISPLAY_ON); break;
    case 0x0D: text_command(GDC_DISPLAY_OFF); break;
    case 0x0E: {
      uint16_t dx = reg16(CPU_DX);
      // DX is a byte address and the GDC takes words, hence the shift. The remaining parameters
      // are zero.
      text_command(GDC_SCROLL, {static_cast<uint8_t>(dx >> 1), static_cast<uint8_t>((dx >> 9) & 0x0F), 0, 0, 0, 0, 0, 0});
      break;
    }
    case 0x0F: display_areas(); break;
    case 0x11: crt.cursor_on = 1; crt.text_changed = 1; break;
    case 0x12: crt.cursor_on = 0; crt.text_changed = 1; break;
    case 0x13: crt.cursor_addr = reg16(CPU_DX); crt.text_changed = 1; break;
    case 0x14: read_glyph(); break;
    case 0x16:
      for (uint32_t a = 0xA0000; a < 0xA2000; a += 2) {
        poke(a, reg8(CPU_DL));
        poke(a + 1, 0);
      }
      // The fill stops at A3FE0h, because the memory switches start there and must not be
      // overwritten with attributes.
      for (uint32_t a = 0xA2000; a < 0xA3FE0; a += 2) {
        poke(a, reg8(CPU_DH));
        poke(a + 1, 0);
      }
      break;
    case 0x1A: define_glyph(); break;
    case 0x1B:
      if (reg8(CPU_AL) == 0) update(WA_CRT_STATUS, static_cast<uint8_t>(~CRT_20_LINES), 0);
      if (reg8(CPU_AL) == 1) update(WA_CRT_STATUS, 0xFF, CRT_20_LINES);
      break;
    case 0x1C: cursor_form(true); break;
    case 0x1E: cursor_form(false); break;
    case 0x30: set_display_mode(); break;
    case 0x31: get_display_mode(); break;
    case 0x40:
      graphics_command(GDC_DISPLAY_ON);
      update(WA_GRAPHICS_STATUS, 0xFF, GRAPHICS_ON);
      break;
    case 0x41:
      graphics_command(GDC_DISPLAY_OFF);
      update(WA_GRAPHICS_STATUS, static_cast<uint8_t>(~GRAPHICS_ON), 0);
      break;
    case 0x42: graphics_area(); break;
    case 0x43: set_palette(); break;
    case 0x46: read_graphics(); break;
    case 0x47: draw_graphics(); break;
    case 0x4D: select_256_colours(); break;
    default: break;
  }
}

bool ready() {
  return vid_host.cpu_regs && vid_host.read8 && vid_host.write8 && vid_host.read8_seg && vid_host.write8_seg;
}

}  // namespace

uint32_t WHW_CALL vid_bios_crt() {
  if (!ready()) return BIOS_DONE;
  uint8_t ah = reg8(CPU_AH);
  // Services below 40h work on the text GDC and the rest on the graphics GDC. The log count of
  // that GDC is cleared before and after, so the commands of the service do not stay in it.
  GdcState& gdc = ah < 0x40 ? gdc_text : gdc_gfx;
  gdc.log_count = 0;
  run_crt(ah);
  gdc.log_count = 0;
  return BIOS_DONE;
}

uint32_t WHW_CALL vid_bios_vsync() {
  // Clearing the wait bit in byte 53Ch tells a program polling it that the VSYNC has come.
  if (ready()) update(WA_CRT_STATUS, static_cast<uint8_t>(~CRT_VSYNC_WAIT), 0);
  return BIOS_DONE;
}

uint32_t WHW_CALL vid_bios_lio() {
  // These LIO calls draw nothing and only report AH = 0 to the caller.
  if (ready()) set8(CPU_AH, 0);
  return BIOS_DONE;
}

uint32_t WHW_CALL vid_bios_lio_a1() {
  if (!ready()) return BIOS_DONE;
  uint8_t screen = seg8(reg16(CPU_DS), reg16(CPU_BX));
  // The first byte at DS:BX is the screen mode. Modes 0-3 are turned into service 42h, so mode 3
  // runs with CH = C0h; higher values change no screen setting, and AH returns 0 either way.
  if (screen < std::size(LIO_A1_CH)) {
    set8(CPU_CH, LIO_A1_CH[screen]);
    set8(CPU_AH, 0x42);
    vid_bios_crt();
  }
  set8(CPU_AH, 0);
  return BIOS_DONE;
}

void vid_write_lio_table() {
  // Finding the count byte already there ends the call, so a repeated call does not rewrite the
  // table.
  if (!vid_host.read8 || !vid_host.write8 || peek(LIO_TABLE) == LIO_PRESENT) return;
  poke(LIO_TABLE, static_cast<uint8_t>(std::size(LIO_VECTORS)));
  for (uint32_t i = 1; i < 4; ++i) poke(LIO_TABLE + i, 0);
  for (uint32_t k = 0; k < std::size(LIO_VECTORS); ++k) {
    // Each entry holds the vector and the offset of its stub from the table start. For k = 1 the
    // offset is 50h, so the entry at F9908h points to the stub at F9950h.
    uint32_t offset = LIO_FIRST_STUB + LIO_STUB_SIZE * k;
    uint32_t entry = LIO_TABLE + 4 + 4 * k;
    poke(entry, LIO_VECTORS[k]);
    poke(entry + 1, 0);
    poke(entry + 2, static_cast<uint8_t>(offset));
    poke(entry + 3, static_cast<uint8_t>(offset >> 8));
    // The stub is seven bytes in a slot of eight. Only its vector byte differs between slots, and
    // the last byte of the slot is left alone.
    for (uint32_t i = 0; i < std::size(LIO_STUB); ++i)
      poke(LIO_TABLE + offset + i, i == LIO_STUB_VECTOR ? LIO_VECTORS[k] : LIO_STUB[i]);
  }
}
