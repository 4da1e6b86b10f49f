// The display BIOS: INT 18h's CRT and graphics services, INT 0Ah, the LIO
// vectors and the LIO table.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "plugins/whw/display/vidora_bios.h"
#include "plugins/whw/include/action_queue.h"
#include "plugins/whw/include/cpu_register_block.h"
#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_bios_test {
namespace {

// Registers left unnamed in a call load as zero, so a case need name just the ones its service
// reads.
struct In {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, ds = 0, es = 0;
};

// SetUp first builds the emulated machine, then points vid_host.cpu_regs at the regs member, and
// runs vid_bios_init last, so the tests start from the work area that init leaves.
class VidoraBios : public VidoraMachine {
 protected:
  void SetUp() override {
    VidoraMachine::SetUp();
    std::memset(&regs, 0, sizeof regs);
    vid_host.cpu_regs = &regs;
    vid_bios_init();
  }
  // Loads the whole register set and then overwrites AH, so the high byte of in.ax is lost and a
  // case passes just AL there: .ax = 0xC5 with ah 0x1C enters the service with AX 1CC5h. Results
  // are read back from regs.
  uint32_t int18(uint8_t ah, In in = {}) {
    load(in);
    regs.set_u8(CPU_AH, ah);
    return vid_bios_crt();
  }
  void load(const In& in) {
    regs.set_u16(CPU_AX, in.ax);
    regs.set_u16(CPU_BX, in.bx);
    regs.set_u16(CPU_CX, in.cx);
    regs.set_u16(CPU_DX, in.dx);
    regs.set_u16(CPU_DS, in.ds);
    regs.set_u16(CPU_ES, in.es);
  }
  uint8_t m(uint32_t a) const { return main[a]; }
  void put(uint32_t a, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) main[a++] = b;
  }
  // Low byte first, the order in which the BIOS reads its parameter blocks.
  void put16(uint32_t a, uint16_t v) { put(a, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
  // Copies the first count entries whatever log_count says. The tests find log_count back at 0
  // after a service while the logged commands can still be read.
  static std::vector<int> log_of(const GdcState& g, int count) { return std::vector<int>(g.log, g.log + count); }

  using Dots = std::vector<std::pair<int, int>>;
  CpuRegisterBlock regs;
};

TEST_F(VidoraBios, TextModeService) {
  // Byte 53Bh is the row height less one and the row count follows from it: 13h is 20 lines, so
  // 400 / 20 = 20 rows; 0Fh is 16 lines, giving 25 rows in 400 lines and 30 in 480. The third
  // CSRFORM byte holds the same value shifted left by three with the low bits 011: 13h becomes 98h
  // + 3 = 9Bh.
  struct Case {
    uint8_t al;
    bool lines_480;
    uint8_t rows, wa_53b, wa_53c, ff1, csrform2;
  };
  // 53Ch starts at 80h from the BIOS init, with bit 3 set here to see it cleared.
  const Case cases[] = {
      {0x01, false, 20, 0x13, 0x81, 0x00, 0x9B},
      {0x00, false, 25, 0x0F, 0x80, 0x00, 0x7B},
      {0x00, true, 30, 0x0F, 0x80, 0x00, 0x7B},
      {0x0E, false, 25, 0x0F, 0x86, 0x89, 0x7B},
  };
  for (const Case& c : cases) {
    // 98h has bits 7, 4 and 3 set. Bit 7 survives, bits 4 and 3 go, and the low three bits come
    // from AL: 0Eh ends as 86h, without its own bit 3.
    main[0x53C] = 0x98;
    vid_regs.mode_flags[MODE_480_LINES] = c.lines_480;
    vid_regs.ff1_readback = 0;
    crt.font_select = 0;
    EXPECT_EQ(int18(0x0A, {.ax = c.al}), BIOS_DONE);
    EXPECT_EQ(crt.rows, c.rows) << int(c.al);
    EXPECT_EQ(m(0x53B), c.wa_53b) << int(c.al);
    EXPECT_EQ(m(0x53C), c.wa_53c) << int(c.al);
    EXPECT_EQ(vid_regs.ff1_readback, c.ff1) << int(c.al);
    EXPECT_EQ(gdc_text.csrform[2], c.csrform2) << int(c.al);
    EXPECT_EQ(crt.font_select, 1);
    EXPECT_EQ(gdc_text.log_count, 0u);
    EXPECT_EQ(gdc_text.log[0], 0x4B);
  }
  // AH 0Bh hands back 53Ch, still 86h from the last case above.
  int18(0x0B);
  EXPECT_EQ(regs.u8(CPU_AL), 0x86);
}

TEST_F(VidoraBios, CursorAndTextServices) {
  int18(0x0D);
  EXPECT_EQ(crt.text_on, 0u);
  int18(0x0C);
  EXPECT_EQ(crt.text_on, 1u);
  int18(0x11);
  EXPECT_EQ(crt.cursor_on, 1u);
  int18(0x12);
  EXPECT_EQ(crt.cursor_on, 0u);
  int18(0x13, {.dx = 0x0123});
  EXPECT_EQ(crt.cursor_addr, 0x0123);
  int18(0x1C, {.ax = 0xC5, .dx = 0xFFE3});
  EXPECT_EQ(std::vector<int>({crt.cursor_rate, int(crt.cursor_blink), int(crt.cursor_on), crt.cursor_lines}),
            std::vector<int>({20, 1, 1, 0x1F03}));
  int18(0x1E, {.ax = 0x02, .dx = 0x0102});
  EXPECT_EQ(std::vector<int>({crt.cursor_rate, int(crt.cursor_blink), int(crt.cursor_on), crt.cursor_lines}),
            std::vector<int>({8, 0, 1, 0x0102}));
  // AL 1 sets bit 0 of 53Ch and AL 0 clears it; AL 2 is not a valid choice and leaves the byte as
  // it was.
  int18(0x1B, {.ax = 1});
  EXPECT_EQ(m(0x53C), 0x81);
  int18(0x1B, {.ax = 2});
  EXPECT_EQ(m(0x53C), 0x81);
  int18(0x1B, {.ax = 0});
  EXPECT_EQ(m(0x53C), 0x80);

  // DX is a byte address and the GDC counts words: 1234h / 2 = 091Ah, stored low byte first. The
  // rest of the checked parameter RAM is zero.
  int18(0x0E, {.dx = 0x1234});
  EXPECT_EQ(std::vector<int>(gdc_text.pram, gdc_text.pram + 9), (std::vector<int>{0x1A, 0x09, 0, 0, 0, 0, 0, 0, 0}));

  // DL fills the character half and DH the attribute half, on even addresses; the odd bytes read
  // 0.
  int18(0x16, {.dx = 0xE141});
  EXPECT_EQ(dm.text_vram[0x1FFE], 0x41);
  EXPECT_EQ(dm.text_vram[0x1FFF], 0);
  EXPECT_EQ(dm.text_vram[0x3FDE], 0xE1);
  EXPECT_EQ(dm.text_vram[0x3FDF], 0);
}

TEST_F(VidoraBios, DisplayAreasStayWithinTheFourAreas) {
  // Four areas at 2000h:0100h; 16-line rows.
  const uint16_t areas[4][2] = {{0x0000, 5}, {0x0200, 10}, {0x0400, 5}, {0x1000, 5}};
  // An area record is four bytes: the start as a byte address, then the number of text rows.
  for (int i = 0; i < 4; ++i) {
    put16(0x20100 + 4 * i, areas[i][0]);
    put16(0x20102 + 4 * i, areas[i][1]);
  }
  std::vector<uint8_t> before = main;
  // DH is the first area and DL the count. Area 1 starts at 200h / 2 = word 100h, and its 10 rows
  // of 16 lines make 160 = A0h lines, held shifted left by four as 0A00h. That gives the bytes 00
  // 01 00 0A.
  int18(0x0F, {.bx = 0x2000, .cx = 0x0100, .dx = 0x0102});  // areas 1 and 2
  EXPECT_EQ(std::vector<int>(gdc_text.pram, gdc_text.pram + 8),
            (std::vector<int>{0x00, 0x01, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x05}));
  // The fill shows where writing stops: two areas take eight bytes, so the ninth must still be EEh
  // after the count of 255 has been cut to the two areas left from area 2.
  std::memset(gdc_text.pram, 0xEE, sizeof gdc_text.pram);
  int18(0x0F, {.bx = 0x2000, .cx = 0x0100, .dx = 0x02FF});  // DL 255: areas 2 and 3 only
  EXPECT_EQ(std::vector<int>(gdc_text.pram, gdc_text.pram + 9),
            (std::vector<int>{0x00, 0x02, 0x00, 0x05, 0x00, 0x08, 0x00, 0x05, 0xEE}));
  EXPECT_EQ(main, before);
}

TEST_F(VidoraBios, GlyphsReadAndDefined) {
  // The two header bytes give the height in units of eight lines, then the width in bytes. A
  // full-width glyph is held as 16 left bytes and then 16 right bytes but goes out in left, right
  // pairs, so the second data byte is glyph byte 16. Bit 7 of both code bytes is dropped for
  // kanji: B0A1h reads the same glyph as 3021h.
  struct Case {
    uint16_t dx;
    std::vector<int> out;  // header, then the first two bytes
  };
  const Case cases[] = {
      {0x0041, {0x01, 0x01, ank8_byte(0x41, 0), ank8_byte(0x41, 1)}},
      {0x8041, {0x02, 0x01, ank16_byte(0x41, 0), ank16_byte(0x41, 1)}},
      {0x2A21, {0x02, 0x01, kanji_byte(0x2A21, 0), kanji_byte(0x2A21, 1)}},
      {0x3021, {0x02, 0x02, kanji_byte(0x3021, 0), kanji_byte(0x3021, 16)}},
      {0xB0A1, {0x02, 0x02, kanji_byte(0x3021, 0), kanji_byte(0x3021, 16)}},
  };
  for (const Case& c : cases) {
    int18(0x14, {.bx = 0x3000, .cx = 0x10, .dx = c.dx});
    EXPECT_EQ(std::vector<int>(main.begin() + 0x30010, main.begin() + 0x30014), c.out) << c.dx;
  }

  // AH 1Ah: a user glyph from left, right byte pairs; the CG ports then
  // select the same glyph.
  for (int i = 0; i < 16; ++i) put(0x30102 + 2 * i, {static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x80 + i)});
  // The glyph data starts two bytes into the block, after the header. Line i has 10h + i on the
  // left and 80h + i on the right, so stored byte 15 is 1Fh and byte 16, the first right-hand one,
  // is 80h.
  int18(0x1A, {.bx = 0x3000, .cx = 0x100, .dx = 0x7621});
  EXPECT_EQ(cg_glyph_of(0x7621)[15], 0x1F);
  EXPECT_EQ(cg_glyph_of(0x7621)[16], 0x80);
  cg_write_code2(0x21);
  cg_write_code1(0x56);
  cg_write_line(0x23);
  EXPECT_EQ(cg_read_data(), 0x13);
  cg_write_line(0x03);
  EXPECT_EQ(cg_read_data(), 0x83);
  int18(0x1A, {.bx = 0x3000, .cx = 0x100, .dx = 0x3021});  // not a user row: kept
  EXPECT_EQ(cg_glyph_of(0x3021)[0], kanji_byte(0x3021, 0));
  int18(0x1A, {.bx = 0x3000, .cx = 0x100, .dx = 0x2D7F});
  EXPECT_EQ(cg_glyph_of(0x2D7F)[1], 0x11);
}

TEST_F(VidoraBios, DisplayModeSetAndGet) {
  std::vector<uint8_t> before = main;
  // A refused combination returns 1 in AL and BH and leaves memory and the line mode alone. An
  // accepted one returns AX 0500h and BH 0.
  int18(0x30, {.ax = 0x04, .bx = 0x3100});
  EXPECT_EQ(regs.u8(CPU_AL), 1);
  EXPECT_EQ(regs.u8(CPU_BH), 1);
  EXPECT_EQ(main, before);
  EXPECT_EQ(vid_regs.mode_flags[MODE_480_LINES], 0u);

  struct Case {
    uint8_t al, bh, wa_54d_in;
    uint32_t lines_480, colours_256;
    uint8_t wa_459, wa_597, wa_54d, wa_53c, wa_53b, csrform0;
    uint8_t get_al, get_bh;
  };
  // The BIOS init leaves 459h 00h, 597h 84h, 53Ch 80h.
  const Case cases[] = {
      {0x08, 0x31, 0x58, 1, 1, 0x09, 0x87, 0xDC, 0x80, 0x0F, 0x12, 13, 0x31},
      {0x09, 0x20, 0x58, 0, 0, 0x00, 0x86, 0x5C, 0x81, 0x13, 0x13, 8, 0x20},
      {0x09, 0x22, 0x48, 0, 0, 0x00, 0x86, 0x48, 0x91, 0x0F, 0x0F, 8, 0x22},
  };
  for (const Case& c : cases) {
    main[0x54D] = c.wa_54d_in;
    main[0x53C] = 0x80;
    main[0x459] = 0;
    main[0x597] = 0x84;
    // The mode registers are written before each call because a case leaves its own 480-line and
    // 256-colour flags behind, and mode_locked at 1.
    vid_mode_ff2_write(0x07);
    vid_mode_ff2_write(0x68);
    vid_mode_ff2_write(0x20);
    int18(0x30, {.ax = c.al, .bx = static_cast<uint16_t>(c.bh << 8)});
    EXPECT_EQ(regs.u16(CPU_AX), 0x0500) << int(c.bh);
    EXPECT_EQ(regs.u8(CPU_BH), 0);
    EXPECT_EQ(vid_regs.mode_flags[MODE_480_LINES], c.lines_480) << int(c.bh);
    EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], c.colours_256) << int(c.bh);
    EXPECT_EQ(std::vector<int>({m(0x459), m(0x597), m(0x54D), m(0x53C), m(0x53B), gdc_text.csrform[0]}),
              std::vector<int>({c.wa_459, c.wa_597, c.wa_54d, c.wa_53c, c.wa_53b, c.csrform0}))
        << int(c.bh);
    // Setting a mode ends with text off, so the caller has to turn it on again with AH 0Ch.
    EXPECT_EQ(crt.text_on, 0u);
    EXPECT_EQ(vid_regs.mode_locked, 1u);
    int18(0x31);
    // The get service does not echo AL: a mode set with 08h reads back as 0Dh, and 09h as 08h. BH
    // comes back as it was set.
    EXPECT_EQ(regs.u8(CPU_AL), c.get_al) << int(c.bh);
    EXPECT_EQ(regs.u8(CPU_BH), c.get_bh) << int(c.bh);
  }
}

TEST_F(VidoraBios, GraphicsOnOffAreaAndColours) {
  int18(0x40);
  EXPECT_EQ(vid_regs.mode_flags[MODE_GRAPHICS_ON], 1u);
  // Bit 7 of 54Ch follows the graphics switch: CFh when on, 4Fh when off.
  EXPECT_EQ(m(0x54C), 0xCF);
  EXPECT_EQ(gdc_gfx.log_count, 0u);
  int18(0x41);
  EXPECT_EQ(vid_regs.mode_flags[MODE_GRAPHICS_ON], 0u);
  EXPECT_EQ(m(0x54C), 0x4F);

  // The top two bits of CH choose the area and bit 4 the page. Area bits 01, 10 and 11 leave 0, 1
  // and 2 in the low bits of 597h. The 50h case starts at 1F40h = 8000 words, which is 200 lines
  // of 40 words. With area bits 00, as in 10h, just the page changes. The C0h case, with 78h in
  // 54Dh, doubles the pitch from 40 to 80 and sets bit 2 of 54Dh; the D0h case, with 5Ch there,
  // clears that bit.
  struct Case {
    uint8_t ch, wa_54d_in;
    uint32_t page, line_copy;
    uint8_t pram0, pram1, csrform, wa_597, pitch, sync1, wa_54d;
  };
  // 597h starts at 84h; graphics CSRFORM at 1Eh here.
  const Case cases[] = {
      {0x50, 0x58, 1, 0, 0x40, 0x1F, 0x01, 0x84, 40, 39, 0x58},
      {0x80, 0x58, 0, 0, 0x00, 0x00, 0x01, 0x85, 40, 39, 0x58},
      {0xC0, 0x78, 0, 1, 0x00, 0x00, 0x00, 0x86, 80, 78, 0x7C},
      {0xD0, 0x5C, 1, 1, 0x00, 0x00, 0x00, 0x86, 40, 39, 0x58},
      {0x10, 0x58, 1, 9, 0xEE, 0xEE, 0x1E, 0x84, 40, 39, 0x58},
  };
  for (const Case& c : cases) {
    main[0x54D] = c.wa_54d_in;
    main[0x597] = 0x84;
    vid_write_display_page(0);
    // The 9 here, the 1Eh and the EEh fill are markers: the 10h case expects them all back, which
    // shows that the service left those settings alone.
    vid_regs.mode_flags[MODE_ODD_LINE_COPY] = 9;
    gdc_gfx.params[GP_CSRFORM] = 0x1E;
    gdc_gfx.params[GP_PITCH] = 40;
    gdc_gfx.params[GP_SYNC + 1] = 39;
    std::memset(gdc_gfx.pram, 0xEE, sizeof gdc_gfx.pram);
    int18(0x42, {.cx = static_cast<uint16_t>(c.ch << 8)});
    EXPECT_EQ(std::vector<int>({int(dm.display_page), int(vid_regs.mode_flags[MODE_ODD_LINE_COPY]), gdc_gfx.pram[0],
                                gdc_gfx.pram[1], gdc_gfx.params[GP_CSRFORM], m(0x597), gdc_gfx.params[GP_PITCH],
                                gdc_gfx.params[GP_SYNC + 1], m(0x54D)}),
              std::vector<int>({int(c.page), int(c.line_copy), c.pram0, c.pram1, c.csrform, c.wa_597, c.pitch, c.sync1,
                                c.wa_54d}))
        << int(c.ch);
  }
  EXPECT_EQ(vid_regs.gdc_clock, 0x00);  // the last 2.5 MHz case

  // Bit 7 of 54Dh follows the 256-colour flag, so the 58h left by the last case becomes D8h. CH 2
  // is ignored and the flag stays on; CH 0 turns it off.
  int18(0x4D, {.cx = 0x0100});
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 1u);
  EXPECT_EQ(m(0x54D), 0xD8);
  EXPECT_EQ(vid_regs.mode_locked, 1u);
  int18(0x4D, {.cx = 0x0200});
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 1u);
  int18(0x4D, {.cx = 0x0000});
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 0u);
  EXPECT_EQ(m(0x54D), 0x58);

  // The palette block's bytes 4-7 go out as four register writes.
  put(0x40004, {0x12, 0x34, 0x56, 0x78});
  int18(0x43, {.ds = 0x4000});
  // Keeps what the service produced, then rebuilds the palette through the ports for comparison.
  // High nibbles pair up, and so do low ones, from bytes two apart: 78h and 34h give 73h and 84h,
  // 56h and 12h give 51h and 62h. The A8h write comes last, which leaves 62h as the palette index.
  PaletteSet got = palette;
  palette_reset();
  palette_write_ae(0x73);
  palette_write_aa(0x84);
  palette_write_ac(0x51);
  palette_write_a8(0x62);
  EXPECT_EQ(std::memcmp(&got, &palette, sizeof palette), 0);
  EXPECT_EQ(got.palette_index, 0x62u);
}

TEST_F(VidoraBios, ReadGraphicsBytes) {
  // Block at 5000h:0000h; x1 20 (bit 4), y1 2, 20 dots; buffers at ES 6000h.
  put16(0x50008, 20);
  put16(0x5000A, 2);
  put16(0x5000C, 20);
  put16(0x50010, 0x0100);
  put16(0x50012, 0x0200);
  put16(0x50014, 0x0300);
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t i = 0; i < 5; ++i) dm.planes[n * PLANE_SIZE + 162 + i] = static_cast<uint8_t>(0x10 * (n + 1) + i);
  // Starting at bit 4 joins the low half of one byte to the high half of the next: 20 21 22 23
  // reads as 02 12 22. Twenty dots round up to three bytes, and the four spare dots hold what
  // follows in the plane, not zeros. A single plane uses the first buffer offset, whichever plane
  // it is.
  int18(0x46, {.cx = 0x1000, .ds = 0x5000, .es = 0x6000});  // plane 1
  EXPECT_EQ(std::vector<int>(main.begin() + 0x60100, main.begin() + 0x60104), (std::vector<int>{0x02, 0x12, 0x22, 0}));
  int18(0x46, {.cx = 0x3000, .ds = 0x5000, .es = 0x6000});  // three planes, a buffer each
  EXPECT_EQ(main[0x60100], 0x01);
  EXPECT_EQ(main[0x60201], 0x12);
  EXPECT_EQ(main[0x60302], 0x23);
}

TEST_F(VidoraBios, DrawLinesAndBoxes) {
  // A line from (10, 5) to (13, 7), one plane, REPLACE, pattern FFFFh.
  put16(0x50008, 10);
  put16(0x5000A, 5);
  put16(0x50016, 13);
  put16(0x50018, 7);
  put(0x50020, {0xFF, 0xFF});
  put(0x50028, {1});
  int18(0x47, {.cx = 0x0000, .ds = 0x5000});
  // The first command of the five carries the drawing mode: 20h for REPLACE, and below 23h for SET
  // and 22h for RESET.
  EXPECT_EQ(log_of(gdc_gfx, 5), (std::vector<int>{0x20, 0x78, 0x49, 0x4C, 0x6C}));
  EXPECT_EQ(gdc_gfx.log_count, 0u);
  EXPECT_EQ(dots(0), (Dots{{10, 5}, {11, 6}, {12, 6}, {13, 7}}));

  // A box over three planes in colour 5: SET, RESET, SET.
  gvram_clear();
  // Colour 5 is 101b, so plane 1 is drawn with RESET. Its start line is filled beforehand, since
  // clearing dots in an empty plane would not show.
  for (uint32_t i = 0; i < 4; ++i) dm.planes[PLANE_SIZE + 80 * 20 + 5 + i] = 0xFF;
  put16(0x50008, 40);
  put16(0x5000A, 20);
  put16(0x50016, 43);
  put16(0x50018, 22);
  put(0x50000, {5});
  put(0x50003, {2});
  put(0x50028, {2});
  int18(0x47, {.cx = 0x3000, .ds = 0x5000});
  Dots box = {{40, 20}, {41, 20}, {42, 20}, {43, 20}, {40, 21}, {43, 21}, {40, 22}, {41, 22}, {42, 22}, {43, 22}};
  // DIR 2 runs right then up: the box stands on its start line.
  for (auto& dot : box) dot.second = 40 - dot.second;
  // Turning the box over reverses its lines, and the vectors compare in order, so the dots are
  // sorted again by line and then by column.
  std::sort(box.begin(), box.end(), [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
  EXPECT_EQ(dots(0), box);
  EXPECT_EQ(dots(2), box);
  EXPECT_EQ(plane(1, 80 * 20 + 5), 0x0F);  // dots 40-43 reset
  EXPECT_EQ(log_of(gdc_gfx, 15), (std::vector<int>{0x23, 0x78, 0x49, 0x4C, 0x6C, 0x22, 0x78, 0x49, 0x4C, 0x6C,
                                                  0x23, 0x78, 0x49, 0x4C, 0x6C}));

  // Figure type 3: nothing.
  gvram_clear();
  put(0x50028, {3});
  int18(0x47, {.cx = 0x0000, .ds = 0x5000});
  EXPECT_EQ(dots(0).size(), 0u);
}

TEST_F(VidoraBios, GraphicsCoordinatesFarOutStayInTheirPlanes) {
  // These offsets are the start x and y, the dot count and the end x and y, all set to FFF0h, far
  // beyond the screen.
  for (uint16_t at : {8, 10, 12, 22, 24}) put16(0x50000 + at, 0xFFF0);
  put16(0x50010, 0x0000);
  put(0x50020, {0xFF, 0xFF});
  put(0x50028, {1});
  std::vector<uint8_t> before = main;
  int18(0x46, {.cx = 0x0000, .ds = 0x5000, .es = 0x7000});
  int18(0x47, {.cx = 0x3000, .ds = 0x5000});
  put16(0x50016, 0);
  put16(0x50018, 0);
  // The two put16 calls above changed the block itself, so the snapshot gets the same zeros;
  // otherwise the final comparison would fail on the test's own writes.
  std::fill(before.begin() + 0x50016, before.begin() + 0x5001A, 0);
  int18(0x47, {.cx = 0x2000, .ds = 0x5000});
  // The read service may fill its buffer segment at 7000h, so that segment is taken out of the
  // comparison. The rest of main memory must be unchanged.
  for (uint32_t a = 0x70000; a < 0x80000; ++a) main[a] = before[a];
  EXPECT_EQ(main, before);
  // Makes sure that something was drawn, so the unchanged memory is not just the result of calls
  // that did nothing.
  EXPECT_GT(dots(2).size(), 0u);
}

TEST_F(VidoraBios, VsyncAndLioVectors) {
  // C1h has bit 6 set; the vsync service clears it and keeps the others, giving 81h.
  main[0x53C] = 0xC1;
  regs.set_u8(CPU_AH, 0x33);
  vid_bios_vsync();
  EXPECT_EQ(m(0x53C), 0x81);
  regs.set_u8(CPU_AH, 0x33);
  EXPECT_EQ(vid_bios_lio(), BIOS_DONE);
  EXPECT_EQ(regs.u8(CPU_AH), 0);

  // INT A1h with screen mode 2 at DS:BX: the AH 42h service with CH E0h.
  put(0x80010, {2});
  main[0x597] = 0x84;
  // AH starts at 12h so that the zero found afterwards must come from the call. DS:BX is
  // 8000h:0010h, the address 80010h written above.
  load({.ax = 0x1200, .bx = 0x0010, .ds = 0x8000});
  vid_bios_lio_a1();
  EXPECT_EQ(regs.u8(CPU_AH), 0);
  EXPECT_EQ(regs.u8(CPU_CH), 0xE0);
  EXPECT_EQ(m(0x597), 0x86);
  put(0x80010, {4});
  // Screen mode 4 is not passed on: CX keeps its value, and AH still returns 0.
  load({.ax = 0x1200, .bx = 0x0010, .cx = 0x1234, .ds = 0x8000});
  vid_bios_lio_a1();
  EXPECT_EQ(regs.u16(CPU_CX), 0x1234);
  EXPECT_EQ(regs.u8(CPU_AH), 0);
}

TEST_F(VidoraBios, LioTableWrittenOnce) {
  // The first byte counts the entries, 11h = 17. They start at F9904h, four bytes apart, with a
  // vector number and the offset of its code from F9900h. The last is at F9904h + 16 * 4 = F9944h,
  // and its offset C8h leads to F99C8h.
  EXPECT_EQ(std::vector<int>(main.begin() + 0xF9900, main.begin() + 0xF990C),
            (std::vector<int>{0x11, 0, 0, 0, 0xA0, 0, 0x48, 0, 0xA1, 0, 0x50, 0}));
  EXPECT_EQ(std::vector<int>(main.begin() + 0xF9944, main.begin() + 0xF9948), (std::vector<int>{0xCE, 0, 0xC8, 0}));
  EXPECT_EQ(std::vector<int>(main.begin() + 0xF99C8, main.begin() + 0xF99D0),
            (std::vector<int>{0xFB, 0x90, 0x0F, 0x3F, 0x00, 0xCE, 0xCF, 0}));
  EXPECT_EQ(std::vector<int>(main.begin() + 0xF9948, main.begin() + 0xF994F),
            (std::vector<int>{0xFB, 0x90, 0x0F, 0x3F, 0x00, 0xA0, 0xCF}));
  // The marker survives a second call, so a table already in place is not written over.
  main[0xF9948] = 0x55;
  vid_write_lio_table();
  EXPECT_EQ(main[0xF9948], 0x55);
}

}  // namespace
}  // namespace vidora_test::vidora_bios_test
