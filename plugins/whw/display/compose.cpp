/*
 * Turns graphics and text memory into two layers of one byte per pixel and merges them into a
 * 32-bit frame. compose_reset builds the lookup tables and must run before anything is rendered.
 * compose_render_graphics and compose_render_text then bring the layers up to date from the GDC
 * and CRTC registers, and compose_frame looks up the colours and writes the picture. The stages
 * share layers.line_changed: renderers set a line's flag, compose_lines skips lines without one,
 * and compose_frame clears them all.
 */
#include "plugins/whw/display/compose.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/gdi.h"
#include "plugins/whw/display/cg.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/gdc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/tvram.h"
#include "plugins/whw/display/vidora_host.h"

Layers layers;

namespace {

constexpr uint32_t MAX_LINE_BYTES = FRAME_WIDTH / 8;
// Addresses wrap by masking, so PLANE_SIZE and TEXT_CODE_SIZE must be powers of two.
constexpr uint32_t PLANE_WRAP = PLANE_SIZE - 1;
constexpr uint32_t TEXT_WRAP = TEXT_CODE_SIZE - 1;
constexpr uint32_t TEXT_ROW_BYTES = 160;
constexpr int PARTITIONS = 4;
constexpr uint32_t GFX_SAD_MASK = 0x3FFF;
constexpr uint32_t TEXT_SAD_MASK = 0x1FFF;
constexpr uint32_t LEN_MASK = 0x3FF;
constexpr uint32_t LEN_ZERO_MEANS = 1024;
constexpr uint8_t PARTITION_NO_REPEAT = 0x40;
constexpr int MAX_PLANE_LINES = 400;
constexpr int GLYPH_ROWS = 16;

// Attribute bits.
constexpr uint8_t ATTR_SHOWN = 0x01;
constexpr uint8_t ATTR_BLINK = 0x02;
constexpr uint8_t ATTR_REVERSE = 0x04;
constexpr uint8_t ATTR_UNDERLINE = 0x08;
constexpr uint8_t ATTR_LINE_OR_GRAPHICS = 0x10;
constexpr int ATTR_COLOUR_SHIFT = 5;
constexpr uint8_t VERTICAL_LINE_BITS = 0x08;

// Plane byte → 8 pixel bytes, leftmost pixel first (the most significant bit).
uint64_t plane_expand[PLANE_COUNT][256];
// Text: glyph nibble → 4 pixel bytes (80 columns) or 8 (40 columns).
uint32_t text_expand[TEXT_COLOURS][2][16];
uint64_t text_expand_wide[TEXT_COLOURS][2][16];

// The leftmost pixel goes into the lowest byte, so a memcpy on a little-endian host lays the
// pixels out in order. Byte 81h of plane 2 gives 4 in pixels 0 and 7 and 0 between; OR-ing the
// planes' entries builds the palette index.
void build_tables() {
  for (uint32_t n = 0; n < PLANE_COUNT; ++n) {
    for (uint32_t b = 0; b < 256; ++b) {
      uint64_t pixels = 0;
      for (int i = 0; i < 8; ++i)
        if (b & (0x80 >> i)) pixels |= static_cast<uint64_t>(1u << n) << (8 * i);
      plane_expand[n][b] = pixels;
    }
  }
  for (int colour = 0; colour < TEXT_COLOURS; ++colour) {
    for (int reverse = 0; reverse < 2; ++reverse) {
      for (uint32_t nibble = 0; nibble < 16; ++nibble) {
        uint32_t narrow = 0;
        uint64_t wide = 0;
        for (int i = 0; i < 4; ++i) {
          // Reversal is built into the table: nibble 1010b in colour 7 gives 7, transparent, 7,
          // transparent, and its reversed entry starts with transparent instead.
          bool set = ((nibble & (8 >> i)) != 0) != (reverse != 0);
          uint64_t pixel = set ? static_cast<uint64_t>(colour) : TEXT_TRANSPARENT;
          narrow |= static_cast<uint32_t>(pixel) << (8 * i);
          wide |= (pixel | pixel << 8) << (16 * i);
        }
        text_expand[colour][reverse][nibble] = narrow;
        text_expand_wide[colour][reverse][nibble] = wide;
      }
    }
  }
}

// ---- graphics ----

void render_planes(uint32_t page) {
  uint32_t* flags = vid_regs.mode_flags;
  uint8_t* dirty = &dm.dirty[page * PLANE_SIZE];
  bool full = flags[MODE_REDRAW_PAGE0 + page] != 0;
  if (full) std::memset(dirty, 1, PLANE_SIZE);
  // The layer holds palette indices, so new colours need every line composed again but no plane
  // data converted.
  if (palette.palette_changed) {
    palette_build_gfx_colours(PALETTE_ENTRIES);
    palette.palette_changed = 0;
    compose_mark_all_lines();
  }
  const uint8_t* sync = &gdc_gfx.params[GP_SYNC];
  int lines = le_get16(sync + 6) & LEN_MASK;
  // A line count of 0 or above 400 is taken as 400.
  if (lines < 1 || lines > MAX_PLANE_LINES) lines = MAX_PLANE_LINES;
  lines = std::min(lines, compose_height());
  bool five_mhz = vid_regs.gdc_clock == GDC_CLOCK_BOTH_5MHZ;
  // A sync byte of 26h gives 40, doubled to 80 bytes, or 640 pixels, unless five_mhz is set.
  uint32_t line_bytes = (sync[1] & 0xFEu) + 2;
  if (!five_mhz) line_bytes *= 2;
  uint32_t convert_bytes = std::min(line_bytes, MAX_LINE_BYTES);
  uint8_t pitch = gdc_gfx.params[GP_PITCH];
  // The distance between source lines in bytes: pitch 40 gives 80, and with five_mhz pitch 80
  // gives the same.
  uint32_t step = five_mhz ? (pitch >> 1) * 2u : (pitch & 0x7Fu) * 2;
  uint32_t repeat = gdc_gfx.params[GP_CSRFORM] & 0x1F;
  bool digital = flags[MODE_DIGITAL] != 0;
  const uint8_t* planes = &dm.planes[page * GRAPHICS_PAGE_SIZE];
  uint8_t* frame = layers.gfx[page];
  bool converted = false;
  int out = 0;
  for (int k = 0; k < PARTITIONS && out < lines; ++k) {
    const uint8_t* partition = &gdc_gfx.pram[4 * k];
    // The start address counts 16-bit words, hence the doubling to a byte offset.
    uint32_t offset = (le_get16(partition) & GFX_SAD_MASK) * 2;
    uint32_t count = (le_get16(partition + 2) >> 4) & LEN_MASK;
    if (count == 0) count = LEN_ZERO_MEANS;
    // The number of extra frame lines for each source line: with 1, 200 source lines fill 400.
    uint32_t n = (partition[3] & PARTITION_NO_REPEAT) ? 0 : repeat;
    for (uint32_t source = 0; source < count && out < lines; ++source) {
      for (uint32_t r = 0; r <= n && out < lines; ++r, ++out) {
        uint8_t* line = &frame[out * FRAME_WIDTH];
        // Odd lines of a repeating partition are never converted: they copy the line above or are
        // blanked. They take over its change flag, since a copy changes with its original.
        if (n > 0 && (out & 1)) {
          if (flags[MODE_ODD_LINE_COPY])
            std::memcpy(line, line - FRAME_WIDTH, FRAME_WIDTH);
          else
            std::memset(line, NO_GRAPHICS, FRAME_WIDTH);
          layers.line_changed[out] |= layers.line_changed[out - 1] | (full ? 1 : 0);
          continue;
        }
        for (uint32_t i = 0; i < convert_bytes; ++i) {
          uint32_t at = (offset + i) & PLANE_WRAP;
          // The flag stays set here because repeated lines or another partition may show the same
          // byte again; all flags are cleared together after the loop.
          if (!dirty[at]) continue;
          uint64_t pixels = plane_expand[0][planes[at]] | plane_expand[1][planes[PLANE_SIZE + at]] |
                            plane_expand[2][planes[2 * PLANE_SIZE + at]];
          if (!digital) pixels |= plane_expand[3][planes[3 * PLANE_SIZE + at]];
          std::memcpy(&line[i * 8], &pixels, sizeof pixels);
          layers.line_changed[out] = 1;
          converted = true;
        }
        // Nothing else draws right of the converted width, so blanking it on a full redraw is
        // enough.
        if (convert_bytes < MAX_LINE_BYTES && full) {
          std::memset(&line[convert_bytes * 8], NO_GRAPHICS, FRAME_WIDTH - convert_bytes * 8);
          layers.line_changed[out] = 1;
        }
      }
      offset += step;
    }
  }
  // Lines that the partitions leave over are blanked.
  for (; out < lines; ++out) {
    std::memset(&frame[out * FRAME_WIDTH], NO_GRAPHICS, FRAME_WIDTH);
    if (out > 0) layers.line_changed[out] |= layers.line_changed[out - 1];
  }
  if (converted) std::memset(dirty, 0, PLANE_SIZE);
  flags[MODE_REDRAW_PAGE0 + page] = 0;
}

// 8 KB blocks of the packed VRAM are 12.8 lines each.
void render_256(uint32_t page) {
  uint32_t* flags = vid_regs.mode_flags;
  if (palette.palette_changed) {
    palette_build_gfx_colours(256);
    palette.palette_changed = 0;
    compose_mark_all_lines();
  }
  bool lines_480 = flags[MODE_480_LINES] != 0;
  uint32_t height = static_cast<uint32_t>(compose_height());
  // At 400 lines page 1 begins halfway through the blocks; at 480 lines both pages start at block
  // 0.
  uint32_t first = (page == 1 && !lines_480) ? VRAM256_BLOCKS / 2 : 0;
  bool full = flags[MODE_REDRAW_PAGE0 + page] != 0;
  uint8_t* frame = layers.gfx[page];
  // At 400 lines this is 256000 bytes, so block 31, which starts at 253952, supplies only 2048
  // bytes.
  uint32_t frame_bytes = height * FRAME_WIDTH;
  for (uint32_t b = 0; first + b < VRAM256_BLOCKS; ++b) {
    uint32_t block = first + b;
    uint32_t at = b * VRAM256_BLOCK_SIZE;
    if (at >= frame_bytes) break;
    if (dm.dirty[block] || full) {
      // The last block reaches past the frame's end: only its lines are copied.
      std::memcpy(&frame[at], &dm.vram256[block * VRAM256_BLOCK_SIZE], std::min(VRAM256_BLOCK_SIZE, frame_bytes - at));
      uint32_t from = (b * 64 + 4) / 5, to = std::min(((b + 1) * 64 + 4) / 5, height);
      for (uint32_t y = from; y < to; ++y) layers.line_changed[y] = 1;
    }
    if (at + VRAM256_BLOCK_SIZE >= frame_bytes) break;
  }
  std::memset(dm.dirty, 0, BANK_COUNT * (BANK_SIZE / VRAM256_BLOCK_SIZE));
  flags[MODE_REDRAW_PAGE0 + page] = 0;
}

// ---- text ----

struct CellStyle {
  uint8_t colour;
  bool reverse;
  bool cursor;
};

// Writes 8 pixels, or 16 when wide, from the high nibble to the low. Clear bits are written as
// transparent, so the row's former contents are fully replaced.
void put_row(uint8_t* line, uint32_t x, bool wide, uint8_t bits, const CellStyle& style, bool reverse) {
  if (wide) {
    uint64_t left = text_expand_wide[style.colour][reverse][bits >> 4];
    uint64_t right = text_expand_wide[style.colour][reverse][bits & 15];
    std::memcpy(&line[x], &left, 8);
    std::memcpy(&line[x + 8], &right, 8);
  } else {
    uint32_t left = text_expand[style.colour][reverse][bits >> 4];
    uint32_t right = text_expand[style.colour][reverse][bits & 15];
    std::memcpy(&line[x], &left, 4);
    std::memcpy(&line[x + 4], &right, 4);
  }
}

void fill_dots(uint32_t y, uint32_t x, uint32_t count, uint8_t colour) {
  std::memset(&layers.text[y * FRAME_WIDTH + x], colour, count);
}

// Draws one character row of h lines at line y0, cell by cell from the left, and cuts it off at
// height. Two things pass from a cell to the next: the right half of a double-width character and
// the second half of an underline, so the cells must be drawn in order.
void draw_row(uint32_t row_offset, uint32_t y0, uint32_t h, uint32_t height) {
  const uint8_t* tv = dm.text_vram;
  bool wide = crt.columns == 40;
  uint32_t columns = wide ? 40 : 80;
  uint32_t cell_width = wide ? 16 : 8;
  // A row spans 160 bytes in both widths, so 40-column mode uses every second character position.
  uint32_t cell_step = wide ? 4 : 2;
  // Centres the 16 glyph rows: h = 20 leaves 2 lines free above and below, while h = 8 gives -4
  // and shows glyph rows 4 to 11.
  int m = (static_cast<int>(h) - GLYPH_ROWS) >> 1;
  uint32_t cursor_top = crt.cursor_lines >> 8, cursor_bottom = crt.cursor_lines & 0xFF;
  bool graphics_attribute = vid_regs.ff1_readback & FF1_ATTRIBUTE_GRAPHICS;
  const uint8_t* right_half = nullptr;  // set by a double-width character for the following cell
  int underline_carry = -1;             // colour of the previous cell's underline
  uint32_t underline_y = y0 + h - 1;
  for (uint32_t l = 0; l < columns; ++l) {
    uint32_t offset = (row_offset + l * cell_step) & TEXT_WRAP;
    uint8_t c1 = tv[offset], c2 = tv[(offset + 1) & TEXT_WRAP];
    uint8_t a = tv[TEXT_ATTRIBUTES + offset];
    bool shown = a & ATTR_SHOWN;
    bool blank = !shown || ((a & ATTR_BLINK) && crt.blink_phase);
    bool simple_graphics = shown && (a & ATTR_LINE_OR_GRAPHICS) && graphics_attribute;
    bool vertical_line = shown && (a & ATTR_LINE_OR_GRAPHICS) && !graphics_attribute;
    bool underline = shown && (a & ATTR_UNDERLINE);
    CellStyle style{static_cast<uint8_t>(a >> ATTR_COLOUR_SHIFT), (a & ATTR_REVERSE) != 0,
                    crt.cursor_on && crt.cursor_phase && offset == crt.cursor_addr};
    const uint8_t* glyph = nullptr;
    uint32_t glyph_step = 1;  // 8 × 8 font rows serve two lines
    // The second half of a character replaces this cell's own code, but the cell keeps its own
    // colour and attributes.
    if (right_half) {
      glyph = right_half;
      right_half = nullptr;
    } else if (c2 == 0) {
      if (crt.font_select) {
        glyph = &cg.ank8x16[c1 * 16];
      } else {
        glyph = &cg.ank8x8[c1 * 8];
        glyph_step = 2;
      }
    } else {
      // Codes 10h and 21h in text memory give JIS 3021h, the same shift by 20h as at the CG ports.
      uint32_t code = ((c1 << 8 | c2) + 0x2000) & 0x7F7F;
      glyph = cg_glyph_of(code);
      uint32_t next = (offset + cell_step) & TEXT_WRAP;
      bool same_next = tv[next] == c1 && tv[(next + 1) & TEXT_WRAP] == c2;
      // Rows 09h to 0Bh fit in one cell. The other four rows listed spread over two cells only if
      // the next cell repeats the same code.
      bool single = (c1 >= 0x09 && c1 <= 0x0B) ||
                    ((c1 == 0x0C || c1 == 0x0D || c1 == 0x56 || c1 == 0x57) && !same_next);
      if (!single && l + 1 < columns) right_half = glyph + CG_HALF_SIZE;
    }
    uint32_t x = l * cell_width;
    for (uint32_t n = 0; n < h; ++n) {
      uint32_t y = y0 + n;
      if (y >= height) break;
      int glyph_row = static_cast<int>(n) - m;
      uint8_t bits = 0;
      if (glyph_row >= 0 && glyph_row < GLYPH_ROWS && glyph_row < static_cast<int>(h) - 2 * m) {
        if (simple_graphics) {
          int k = glyph_row / 4;
          // The code is a picture of 2 × 4 blocks: bits 0 to 3 are the left column from the top,
          // bits 4 to 7 the right. 21h fills the top left block and the second right one.
          bits = static_cast<uint8_t>(((c1 >> k) & 1 ? 0xF0 : 0) | ((c1 >> (k + 4)) & 1 ? 0x0F : 0));
        } else if (!blank) {
          bits = glyph[glyph_row / glyph_step];
        }
        if (vertical_line) bits |= VERTICAL_LINE_BITS;
      }
      // The cursor inverts the cell's own reversal, so it stays visible on reversed text.
      bool reverse = style.reverse != (style.cursor && n >= cursor_top && n <= cursor_bottom);
      put_row(&layers.text[y * FRAME_WIDTH], x, wide, bits, style, reverse);
    }
    uint32_t half = cell_width / 2;
    if (underline_y < height) {
      // An underline lies half a cell to the right. Its second half must wait for the next cell,
      // whose own rows would overwrite it, and it keeps the colour of the cell it came from.
      if (underline_carry >= 0) fill_dots(underline_y, x, half, static_cast<uint8_t>(underline_carry));
      if (underline) fill_dots(underline_y, x + half, half, style.colour);
    }
    underline_carry = underline && l + 1 < columns ? style.colour : -1;
  }
  for (uint32_t y = y0; y < std::min(y0 + h, height); ++y) layers.line_changed[y] = 1;
}

// The scrolled rows' lines move up by s; the last s lines of them clear.
void smooth_scroll(uint32_t h, uint32_t height) {
  uint32_t s = crt.crtc[CRTC_SMOOTH_SCROLL];
  // The register holds the first row negated in five bits: 0 is row 0 and 1Fh is row 1.
  uint32_t first_row = (0u - crt.crtc[CRTC_SCROLL_FIRST]) & 0x1F;
  uint32_t row_count = crt.crtc[CRTC_SCROLL_ROWS] + 1u;
  uint32_t top = std::min(first_row * h, height);
  uint32_t end = std::min((first_row + row_count) * h, height);
  if (top >= end) return;
  uint32_t moved_end = end > s ? std::max(end - s, top) : top;
  for (uint32_t y = top; y < moved_end; ++y)
    std::memcpy(&layers.text[y * FRAME_WIDTH], &layers.text[(y + s) * FRAME_WIDTH], FRAME_WIDTH);
  std::memset(&layers.text[moved_end * FRAME_WIDTH], TEXT_TRANSPARENT, (end - moved_end) * FRAME_WIDTH);
  for (uint32_t y = top; y < end; ++y) layers.line_changed[y] = 1;
}

}  // namespace

void compose_reset() {
  build_tables();
  std::memset(layers.gfx, 0, sizeof layers.gfx);
  std::memset(layers.text, TEXT_TRANSPARENT, sizeof layers.text);
  compose_mark_all_lines();
}

void compose_mark_all_lines() { std::memset(layers.line_changed, 1, sizeof layers.line_changed); }

int compose_height() { return vid_regs.mode_flags[MODE_480_LINES] ? FRAME_HEIGHT_480 : FRAME_HEIGHT_400; }

void compose_render_graphics() {
  uint32_t page = dm.display_page & 1;
  uint32_t* flags = vid_regs.mode_flags;
  // The 256-colour path is entered on each call because it checks its own block flags; the plane
  // path runs only after a write, a redraw request or a palette change.
  if (flags[MODE_256_COLOURS]) {
    render_256(page);
  } else if (dm.page_changed[page] || flags[MODE_REDRAW_PAGE0 + page] || palette.palette_changed) {
    dm.page_changed[page] = 0;
    render_planes(page);
  }
}

void compose_render_text() {
  if (!crt.text_on) {
    // The layer stays; the lines it covered are composed again without it.
    if (crt.text_changed) compose_mark_all_lines();
    crt.text_changed = 0;
    return;
  }
  uint32_t height = static_cast<uint32_t>(compose_height());
  uint32_t h = (gdc_text.csrform[0] & 0x1Fu) + 1;
  // The text layer is rebuilt as a whole, so rows that no partition reaches stay transparent.
  std::memset(layers.text, TEXT_TRANSPARENT, height * FRAME_WIDTH);
  for (uint32_t y = 0; y < height; ++y) layers.line_changed[y] = 1;
  uint32_t rows = 0;
  for (int k = 0; k < PARTITIONS && rows < crt.rows; ++k) {
    const uint8_t* partition = &gdc_text.pram[4 * k];
    uint32_t start = (le_get16(partition) & TEXT_SAD_MASK) * 2;
    // The length is in lines: 400 at 16 lines a row gives 25 rows. Unlike in graphics, a length of
    // 0 shows nothing.
    uint32_t rows_in = ((le_get16(partition + 2) >> 4) & LEN_MASK) / h;
    for (uint32_t r = 0; r < rows_in && rows < crt.rows; ++r, ++rows) {
      uint32_t y0 = rows * h;
      if (y0 >= height) break;
      draw_row(start + r * TEXT_ROW_BYTES, y0, h, height);
    }
  }
  // Scrolling moves finished lines, so it must follow the last draw_row.
  if (crt.crtc[CRTC_SMOOTH_SCROLL]) smooth_scroll(h, height);
  crt.text_changed = 0;
  std::memset(dm.text_dirty, 0, sizeof dm.text_dirty);
  dm.text_written = 0;
}

// Collects what compose_lines needs, so that it reads no global state itself. The layers are
// passed as pointers, not copied.
ComposeSource compose_source() {
  return ComposeSource{layers.gfx[dm.display_page & 1], layers.text, layers.line_changed, gfx_colours, text_colours,
                       vid_regs.mode_flags[MODE_GRAPHICS_ON] != 0, crt.text_on != 0, vid_regs.display_enable != 0};
}

// Lines without a change flag are skipped, so bits must still hold the previous frame.
void compose_lines(const ComposeSource& source, uint32_t* bits, int height) {
  bool graphics = source.graphics_on;
  bool text = source.text_on;
  // Blackens the whole frame whatever the flags say. compose_frame clears the flags afterwards, so
  // the picture returns only for lines marked again.
  if (!source.display_enable || (!graphics && !text)) {
    std::memset(bits, 0, static_cast<size_t>(height) * FRAME_WIDTH * sizeof(uint32_t));
    return;
  }
  const uint32_t* gfx_rgb = source.gfx_colours;
  const uint32_t* text_rgb = source.text_colours;
  for (int y = 0; y < height; ++y) {
    if (!source.changed[y]) continue;
    uint32_t* row = &bits[static_cast<size_t>(height - 1 - y) * FRAME_WIDTH];
    const uint8_t* g = &source.gfx[y * FRAME_WIDTH];
    const uint8_t* t = &source.text[y * FRAME_WIDTH];
    if (graphics && text) {
      // Text covers graphics wherever its pixel is not transparent.
      for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = t[x] == TEXT_TRANSPARENT ? gfx_rgb[g[x]] : text_rgb[t[x] & 7];
    } else if (graphics) {
      for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = gfx_rgb[g[x]];
    } else {
      for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = t[x] == TEXT_TRANSPARENT ? 0 : text_rgb[t[x] & 7];
    }
  }
}

void compose_frame(uint32_t* bits, int height) {
  compose_lines(compose_source(), bits, height);
  // Cleared only after composing, so the next frame handles just what changes from here on.
  std::memset(layers.line_changed, 0, sizeof layers.line_changed);
}
