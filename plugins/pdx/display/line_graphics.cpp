/*
 * Serves the software interrupts A0h to AFh: screen mode, colours, views, lines, image transfers,
 * characters and circles. vector() finds the owning object, and call() derives the work area and
 * the parameter block from DS, clears AH and dispatches by vector number. Mode, colours, palette
 * and view are kept in guest memory from 0620h, while origin_ and height_ live in the object.
 * Drawing goes through core_, whose state must be loaded before each shape. Circles are worked out
 * here as rows of runs, cut by the start and end rays, and drawn with hline().
 */
#include "plugins/pdx/display/line_graphics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "plugins/pdx/display/display_devices.h"

namespace {

constexpr uint32_t FIRST_VECTOR = 0xA0;
constexpr uint32_t LAST_VECTOR = 0xAF;
constexpr uint32_t WORK = 0x0620;
// These are offsets from DS, while work_ already includes WORK, so an address is written as work_
// + WORK_X - WORK. The palette copy, for example, lies at work_ + 6.
enum WorkArea : uint32_t {
  WORK_MODE = 0x0620,
  WORK_PAGE = 0x0621,
  WORK_DISPLAY = 0x0622,
  WORK_FOREGROUND = 0x0623,
  WORK_BACKGROUND = 0x0624,
  WORK_PALETTE = 0x0626,
  WORK_VIEW = 0x062E,
  WORK_DISPLAY_PAGE = 0x0636,
  WORK_ACTIVE_PAGE = 0x0637,
};
constexpr uint8_t LEAVE = 0xFF;
constexpr uint8_t AH_SHORT_BUFFER = 5;
constexpr uint8_t AH_ON_CENTRE = 6;
constexpr uint32_t AREA_FULL = 0x20000000;
constexpr uint32_t AREA_SECOND = 0x20002000;
constexpr uint32_t MODE_16_COLOUR_BIT = 1u << 8;
constexpr uint32_t MODE_GRAPHIC = 1u << 16;
// The same four ports serve both colour modes. With 16 colours they take an entry number and its
// components; with 8 colours each takes a pair of entries, as PAIR_PORT shows.
constexpr uint32_t PORT_PALETTE_NUMBER = 0xA8;
constexpr uint32_t PORT_PALETTE_GREEN = 0xAA;
constexpr uint32_t PORT_PALETTE_RED = 0xAC;
constexpr uint32_t PORT_PALETTE_BLUE = 0xAE;
// The port of each pair of 8-colour entries (n, n + 4).
constexpr uint32_t PAIR_PORT[4] = {0xAE, 0xAA, 0xAC, 0xA8};
// Moves the guest's operation numbers onto the core's: 0 becomes 4, which replaces, 1 to 3 become
// COMBINE_NOT, COMBINE_AND and COMBINE_OR, and 4 becomes 8, which combine() handles as XOR.
constexpr int32_t OPERATION_BIAS = 4;
constexpr uint32_t FONT_ROWS = 16;

// Green, red and blue nibbles of the default colours.
constexpr uint16_t DEFAULT_COLOURS[16] = {0x000, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF,
                                          0x444, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777};

}  // namespace

void LineGraphics::attach(SystemBus* bus) {
  if (!bus) return;
  for (uint32_t v = FIRST_VECTOR; v <= LAST_VECTOR; ++v) {
    VectorEntry& entry = entries_[v - FIRST_VECTOR];
    // The hook's context points into entries_, which gives one static handler both the object and
    // the vector number. The object must therefore stay in place while the hooks are in use.
    entry = {this, v};
    BiosHandler handler{&LineGraphics::vector, &entry};
    bus->hook_vector(v, &handler);
  }
}

void LineGraphics::reset_defaults() {
  origin_ = 0;
  height_ = 200;
}

uint8_t LineGraphics::byte(uint32_t address) { return site_->bus()->read8(address); }
uint16_t LineGraphics::word(uint32_t address) {
  return static_cast<uint16_t>(byte(address) | byte(address + 1) << 8);
}
void LineGraphics::set_byte(uint32_t address, uint8_t value) { site_->bus()->write8(address, value); }
void LineGraphics::set_word(uint32_t address, uint16_t value) {
  set_byte(address, static_cast<uint8_t>(value));
  set_byte(address + 1, static_cast<uint8_t>(value >> 8));
}

uint8_t LineGraphics::colour_or(uint8_t value, uint8_t fallback) { return value == LEAVE ? fallback : value; }

uint32_t PDX_CALL LineGraphics::vector(void* self, BiosRegs* regs) {
  auto* entry = static_cast<VectorEntry*>(self);
  return entry->owner->call(regs, entry->vector);
}

void LineGraphics::draw_setup(uint32_t colour, uint16_t style) {
  // Loads all the core state a shape depends on, since an earlier put() or a tiled fill may have
  // left another operation, plane mask or pattern behind.
  core_->set_origin(origin_);
  core_->set_plane_mask(0x0F);
  core_->set_colour(colour);
  core_->set_operation(COMBINE_REPLACE);
  core_->set_style(style);
}

void LineGraphics::set_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  set_word(work_ + WORK_VIEW - WORK, static_cast<uint16_t>(x1));
  set_word(work_ + WORK_VIEW - WORK + 2, static_cast<uint16_t>(y1));
  set_word(work_ + WORK_VIEW - WORK + 4, static_cast<uint16_t>(x2));
  set_word(work_ + WORK_VIEW - WORK + 6, static_cast<uint16_t>(y2));
}

void LineGraphics::screen(uint8_t mode, uint8_t display_switch, uint8_t page, uint8_t display) {
  // Modes 0 to 3 are stored, and a page or display of FFh then falls back to 0 or 1. Any other
  // mode byte means the stored mode stays, and FFh leaves page and display alone.
  if (mode < 4) {
    site_->set_line_repeat(mode < 2);
    set_byte(work_ + WORK_MODE - WORK, mode);
    if (page == LEAVE) page = 0;
    if (display == LEAVE) display = 1;
  } else {
    mode = byte(work_ + WORK_MODE - WORK);
  }
  if (display_switch != LEAVE) site_->set_mode(MODE_GRAPHIC, !(display_switch & 2));
  if (page != LEAVE) {
    set_byte(work_ + WORK_PAGE - WORK, page);
    // Mode 3 has two pages of 400 lines. Mode 0 has four of 200: bit 0 picks the half through the
    // origin and bit 1 the access page, so page 3 is the lower half of access page 1.
    if (mode == 3 && page < 2) {
      origin_ = 0;
      height_ = 400;
      set_byte(work_ + WORK_ACTIVE_PAGE - WORK, page & 1);
      site_->set_access_page(page & 1);
    } else if (mode == 0 && page < 4) {
      height_ = 200;
      origin_ = page & 1 ? 200 : 0;
      set_byte(work_ + WORK_ACTIVE_PAGE - WORK, (page >> 1) & 1);
      site_->set_access_page((page >> 1) & 1);
    }
  }
  if (display == LEAVE) return;
  set_byte(work_ + WORK_DISPLAY - WORK, display);
  bool sixteen = core_->sixteen_colours();
  // The page bit sits just above the selector and moves with the colour mode: 11h with 8 colours
  // and 21h with 16 both mean m = 1 on display page 1.
  uint32_t m = display & (sixteen ? 0x0F : 0x07);
  if (mode == 3 && m <= 1) {
    set_view(0, 0, 639, 399);
    site_->set_first_area(AREA_FULL);
    site_->set_line_repeat(false);
  } else if (mode == 0 && m <= 2) {
    site_->set_first_area(m == 2 ? AREA_SECOND : AREA_FULL);
    site_->set_line_repeat(true);
    set_view(0, 0, 639, 199);
  } else {
    return;
  }
  // Overrides what the display switch chose above; that choice stands only when the function
  // returned before this point.
  site_->set_mode(MODE_GRAPHIC, m != 0);
  uint32_t page_bit = (display >> (sixteen ? 5 : 4)) & 1;
  site_->set_display_page(page_bit);
  set_byte(work_ + WORK_DISPLAY_PAGE - WORK, static_cast<uint8_t>(page_bit));
  site_->rebuild_table();
}

void LineGraphics::palette(uint32_t number, uint32_t colour) {
  SystemBus* bus = site_->bus();
  if (core_->sixteen_colours()) {
    bus->out8(PORT_PALETTE_NUMBER, static_cast<uint8_t>(number & 0x0F));
    bus->out8(PORT_PALETTE_GREEN, static_cast<uint8_t>((colour >> 8) & 0x0F));
    bus->out8(PORT_PALETTE_RED, static_cast<uint8_t>((colour >> 4) & 0x0F));
    bus->out8(PORT_PALETTE_BLUE, static_cast<uint8_t>(colour & 0x0F));
    return;
  }
  // One port holds two entries, so both halves must be known at each write and the work area keeps
  // a copy. Setting entry 5 to colour 3 stores it, then sends entry 1 in the high nibble and 3 in
  // the low one to port AAh.
  uint32_t entry = number & 7;
  set_byte(work_ + WORK_PALETTE - WORK + entry, static_cast<uint8_t>(colour & 7));
  uint32_t lower = entry & 3;
  uint8_t value = static_cast<uint8_t>(byte(work_ + WORK_PALETTE - WORK + lower) << 4 |
                                       byte(work_ + WORK_PALETTE - WORK + lower + 4));
  bus->out8(PAIR_PORT[lower], value);
}

void LineGraphics::colour(uint8_t background, uint8_t foreground, uint8_t palette_mode) {
  if (background != LEAVE) set_byte(work_ + WORK_BACKGROUND - WORK, background);
  if (foreground != LEAVE) set_byte(work_ + WORK_FOREGROUND - WORK, foreground);
  if (palette_mode > 2) return;
  // The mode bit has to change before the loop, because palette() chooses its port layout by
  // sixteen_colours().
  site_->set_mode(MODE_16_COLOUR_BIT, palette_mode != 0);
  for (uint32_t i = 0; i < 16; ++i) {
    if (palette_mode == 0) palette(i, i & 7);
    if (palette_mode == 1) palette(i, DEFAULT_COLOURS[i & 7]);
    if (palette_mode == 2) palette(i, DEFAULT_COLOURS[i]);
  }
}

void LineGraphics::fill_view(uint8_t colour) {
  uint32_t at = work_ + WORK_VIEW - WORK;
  draw_setup(colour, 0xFFFF);
  core_->fill(signed_word(at), signed_word(at + 2), signed_word(at + 4), signed_word(at + 6), nullptr, 0);
}

// The border goes round the view only where it fits on the screen;
// drawing is clipped to the screen, not to the view.
void LineGraphics::view(uint32_t block) {
  int32_t x1 = signed_word(block), y1 = signed_word(block + 2);
  int32_t x2 = signed_word(block + 4), y2 = signed_word(block + 6);
  set_view(x1, y1, x2, y2);
  uint8_t fill = byte(block + 8), border = byte(block + 9);
  if (fill != LEAVE) fill_view(fill);
  // All four sides need a free dot outside the view, otherwise no border is drawn at all. With a
  // height of 200, y2 may be at most 198, which puts the border on row 199.
  if (border != LEAVE && x1 > 0 && x2 < 639 && y1 > 0 && y2 + 1 < height_) {
    draw_setup(border, 0xFFFF);
    core_->box(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
  }
}

void LineGraphics::line(uint32_t block) {
  int32_t x1 = signed_word(block), y1 = signed_word(block + 2);
  int32_t x2 = signed_word(block + 4), y2 = signed_word(block + 6);
  uint8_t colour = colour_or(byte(block + 8), byte(work_ + WORK_FOREGROUND - WORK));
  uint8_t kind = byte(block + 9), option = byte(block + 10);
  uint16_t style = option == 1 ? word(block + 11) : 0xFFFF;
  switch (kind) {
    case 0:
      draw_setup(colour, style);
      core_->line(x1, y1, x2, y2);
      break;
    case 1:
      draw_setup(colour, style);
      core_->box(x1, y1, x2, y2);
      break;
    case 2:
      if (option == 0 || option == 1) {
        uint8_t fill = option == 0 ? colour : colour_or(byte(block + 11), byte(work_ + WORK_FOREGROUND - WORK));
        draw_setup(fill, 0xFFFF);
        core_->fill(x1, y1, x2, y2, nullptr, 0);
      } else if (option == 2) {
        uint32_t length = byte(block + 13);
        uint32_t address = word(block + 16) * 16u + word(block + 14);
        std::vector<uint8_t> tile(length);
        for (uint32_t i = 0; i < length; ++i) tile[i] = byte(address + i);
        draw_setup(colour, 0xFFFF);
        core_->fill(x1, y1, x2, y2, tile.data(), length);
        // The tiled fill has overwritten the core's patterns, so the colour is loaded again before
        // the outline is drawn over the fill.
        draw_setup(colour, 0xFFFF);
        core_->box(x1, y1, x2, y2);
      }
      break;
    default:
      break;
  }
}

// Get: the size words first, then per row the plane rows B, R, G (and E).
bool LineGraphics::get(uint32_t block) {
  int32_t x1 = signed_word(block), y1 = signed_word(block + 2);
  int32_t x2 = signed_word(block + 4), y2 = signed_word(block + 6);
  uint32_t buffer = word(block + 10) * 16u + word(block + 8);
  uint32_t length = word(block + 12);
  int32_t width = x2 - x1 + 1, rows = y2 - y1 + 1;
  // The size is stored before any check, so the caller finds it in the buffer even when the area
  // is empty or the buffer too short.
  set_word(buffer, static_cast<uint16_t>(width));
  set_word(buffer + 2, static_cast<uint16_t>(rows));
  if (width <= 0 || rows <= 0) return true;
  uint32_t planes = core_->sixteen_colours() ? 4 : 3;
  uint32_t bytes = static_cast<uint32_t>((x2 - x1) >> 3) + 1;
  // The sum is done in 64 bits so that large areas cannot wrap. A 640 by 200 area in 3 planes
  // needs 200 * 80 * 3 + 4 = 48004 bytes.
  if (length < static_cast<uint64_t>(rows) * bytes * planes + 4) return false;
  core_->set_origin(origin_);
  std::vector<uint8_t> row(bytes);
  uint32_t out = buffer + 4;
  for (int32_t y = 0; y < rows; ++y)
    for (uint32_t plane = 0; plane < planes; ++plane) {
      core_->get_row(plane, x1, y1 + y, width, row.data());
      for (uint32_t i = 0; i < bytes; ++i) set_byte(out++, row[i]);
    }
  return true;
}

// Put: the planar image when it is whole and the colour switch is 0, else
// a one-plane image in two colours.
bool LineGraphics::put(uint32_t block) {
  int32_t x = signed_word(block), y = signed_word(block + 2);
  uint32_t buffer = word(block + 6) * 16u + word(block + 4);
  uint32_t length = word(block + 8);
  int32_t width = static_cast<int16_t>(word(buffer)), rows = static_cast<int16_t>(word(buffer + 2));
  if (width <= 0 || rows <= 0) return true;
  uint32_t planes = core_->sixteen_colours() ? 4 : 3;
  uint32_t bytes = static_cast<uint32_t>((width + 7) / 8);
  // A buffer too short for all planes is not yet an error: it is tried as a one-plane image. At 16
  // by 16 dots with 3 planes, 100 bytes or more can be planar, 36 to 99 are drawn in two colours,
  // and fewer fail.
  bool planar = byte(block + 11) == 0 && length >= static_cast<uint64_t>(rows) * bytes * planes + 4;
  if (!planar && length < static_cast<uint64_t>(rows) * bytes + 4) return false;
  core_->set_origin(origin_);
  core_->set_operation(static_cast<int32_t>(byte(block + 10)) + OPERATION_BIAS);
  core_->set_plane_mask(planes == 4 ? 0x0F : 0x07);
  uint8_t foreground = byte(block + 12), background = byte(block + 13);
  std::vector<uint8_t> data(bytes * planes);
  uint32_t in = buffer + 4;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* sources[4] = {nullptr, nullptr, nullptr, nullptr};
    if (planar) {
      for (uint32_t i = 0; i < bytes * planes; ++i) data[i] = byte(in++);
      for (uint32_t plane = 0; plane < planes; ++plane) sources[plane] = &data[plane * bytes];
    } else {
      for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t s = byte(in++);
        for (uint32_t plane = 0; plane < planes; ++plane)
          data[plane * bytes + i] = static_cast<uint8_t>((foreground >> plane & 1 ? s : 0) |
                                                         (background >> plane & 1 ? static_cast<uint8_t>(~s) : 0));
      }
      for (uint32_t plane = 0; plane < planes; ++plane) sources[plane] = &data[plane * bytes];
    }
    core_->put_row(x, y + r, width, sources);
  }
  return true;
}

void LineGraphics::put_character(uint32_t block) {
  const uint8_t* font = site_->font();
  if (!font) return;
  int32_t x = signed_word(block), y = signed_word(block + 2);
  uint32_t code = word(block + 4);
  bool sixteen = core_->sixteen_colours();
  core_->set_origin(origin_);
  core_->set_operation(static_cast<int32_t>(byte(block + 6)) + OPERATION_BIAS);
  core_->set_plane_mask(sixteen ? 0x0F : 0x07);
  uint8_t foreground = byte(block + 8), background = byte(block + 9);
  const uint8_t* left;
  const uint8_t* right = nullptr;
  if (code < 0x100) {
    left = font + code * FONT_ROWS;
  } else {
    uint32_t hi = code >> 8, lo = code & 0xFF;
    // The low byte steps by 1000h and the high byte by 10h, with the right half 800h further on.
    // Code 3021h starts at 21100h and its right half at 21900h. The masks keep the offset below
    // 80000h, so the font must be that large.
    left = font + (lo & 0x7F) * 0x1000 + ((hi - 0x20) & 0x7F) * 0x10;
    if ((code >= 0x2100 && code <= 0x28FF) || code >= 0x2C00) right = left + 0x800;
  }
  for (uint32_t row = 0; row < FONT_ROWS; ++row) {
    uint8_t s[2] = {left[row], right ? right[row] : static_cast<uint8_t>(0)};
    uint8_t data[4][2];
    const uint8_t* sources[4];
    for (uint32_t plane = 0; plane < 4; ++plane) {
      for (int k = 0; k < 2; ++k)
        data[plane][k] = static_cast<uint8_t>((foreground >> plane & 1 ? s[k] : 0) |
                                              (background >> plane & 1 ? static_cast<uint8_t>(~s[k]) : 0));
      sources[plane] = data[plane];
    }
    core_->put_row(x, y + static_cast<int32_t>(row), right ? 16 : 8, sources);
  }
}

uint32_t LineGraphics::call(BiosRegs* regs, uint32_t vector) {
  if (!site_->bus()) return 1;
  ah_ = regs->ah();
  work_ = regs->bases[BIOS_DS] + WORK;
  uint32_t block = regs->bases[BIOS_DS] + regs->word(BIOS_EBX);
  uint32_t answer = 1;
  // AH is saved first because it also carries an argument, which vector A6h uses to pick its
  // fallback colour. Clearing it here makes 0 the answer unless a case sets a code.
  regs->set_ah(0);
  switch (vector) {
    case 0xA0:
      screen(0, 0, 0, 1);
      colour(0, 7, 0);
      break;
    case 0xA1:
      screen(byte(block), byte(block + 1), byte(block + 2), byte(block + 3));
      break;
    case 0xA2:
      view(block);
      break;
    case 0xA3:
      colour(byte(block + 1), byte(block + 3), byte(block + 4));
      break;
    case 0xA4:
      palette(byte(block), core_->sixteen_colours() ? word(block + 1) : byte(block + 1));
      break;
    case 0xA5:
      fill_view(byte(work_ + WORK_BACKGROUND - WORK));
      break;
    case 0xA6: {
      uint8_t fallback = byte(work_ + (ah_ == 1 ? WORK_FOREGROUND : WORK_BACKGROUND) - WORK);
      draw_setup(colour_or(byte(block + 4), fallback), 0xFFFF);
      core_->dot(signed_word(block), signed_word(block + 2));
      break;
    }
    case 0xA7:
      line(block);
      break;
    case 0xA8:
      // Unlike get() and put(), a refused circle reports through AH alone and the handler still
      // answers 1.
      if (!circle(block)) regs->set_ah(AH_ON_CENTRE);
      break;
    case 0xAB:
      if (!get(block)) {
        regs->set_ah(AH_SHORT_BUFFER);
        answer = 0;
      }
      break;
    case 0xAC:
      if (!put(block)) {
        regs->set_ah(AH_SHORT_BUFFER);
        answer = 0;
      }
      break;
    case 0xAD:
      put_character(block);
      break;
    case 0xAF: {
      core_->set_origin(origin_);
      int32_t colour = core_->point(signed_word(block), signed_word(block + 2), core_->sixteen_colours());
      regs->set_al(colour < 0 ? 0xFF : static_cast<uint8_t>(colour));
      break;
    }
    default:
      break;
  }
  return answer;
}

namespace {

// The outline of the quadrant, row by row: on row offset i the dots from
// lo to hi (distances from the centre column) belong to the outline.
struct OutlineRow {
  int32_t lo, hi;
};

// The 64-gon's vertices from (rx, 0) to (0, ry), walked down the rows with
// x moving linearly between neighbours (15 fraction bits, from half a
// step). Two neighbours on one row give the run between them.
std::vector<OutlineRow> outline(int32_t rx, int32_t ry, const int16_t* wave) {
  int32_t vx[QUARTER_WAVE_SIZE], vy[QUARTER_WAVE_SIZE];
  for (uint32_t k = 0; k < QUARTER_WAVE_SIZE; ++k) {
    // Reading the sine table backwards gives the cosine, and the 128 rounds to the nearest dot: rx
    // = 100 at k = 8 gives (100 * 181 + 128) / 256 = 71.
    vx[k] = (rx * wave[QUARTER_WAVE_SIZE - 1 - k] + 128) / 256;
    vy[k] = (ry * wave[k] + 128) / 256;
  }
  std::vector<int32_t> lowest(static_cast<size_t>(ry) + 1, INT32_MAX), highest(static_cast<size_t>(ry) + 1, INT32_MIN);
  auto mark = [&](int32_t row, int32_t x) {
    if (row < 0 || row > ry) return;
    lowest[static_cast<size_t>(row)] = std::min(lowest[static_cast<size_t>(row)], x);
    highest[static_cast<size_t>(row)] = std::max(highest[static_cast<size_t>(row)], x);
  };
  for (uint32_t k = 1; k < QUARTER_WAVE_SIZE; ++k) {
    int32_t x0 = vx[k - 1], y0 = vy[k - 1], x1 = vx[k], y1 = vy[k];
    mark(y0, x0);
    mark(y1, x1);
    // Both vertices are already marked, so a flat edge is complete, and leaving here also avoids a
    // division by zero.
    if (y1 <= y0) continue;
    int64_t step = (static_cast<int64_t>(x1 - x0) * 32768) / (y1 - y0);
    // The half step makes the first row in between stand at one and a half steps. From (100, 0) to
    // (94, 3) the step is -2, so row 1 gets x = 97 and row 2 gets x = 95.
    int64_t accumulator = step / 2;
    for (int32_t row = y0 + 1; row < y1; ++row) {
      accumulator += step;
      mark(row, x0 + static_cast<int32_t>(accumulator / 32768));
    }
  }
  std::vector<OutlineRow> rows(static_cast<size_t>(ry) + 1);
  // Runs in ascending order because each row's hi is widened to the lo of the finished row before
  // it, which closes sideways gaps between rows. With ry = 0 the single row spans 0 to rx.
  for (int32_t i = 0; i <= ry; ++i) {
    int32_t lo = lowest[static_cast<size_t>(i)], hi = highest[static_cast<size_t>(i)];
    if (lo == INT32_MAX) lo = hi = i > 0 ? rows[static_cast<size_t>(i) - 1].lo : rx;
    // Connected to the row before it.
    if (i > 0) hi = std::max(hi, rows[static_cast<size_t>(i) - 1].lo);
    rows[static_cast<size_t>(i)] = {lo, hi};
  }
  return rows;
}

// A ray from the centre followed down the rows of its half: its x offset
// on row i, from half a step, the slope capped for a flat ray.
struct Ray {
  int32_t dx, dy;
  int64_t slope;
  int32_t x(int32_t row) const {
    if (row < 0) return 0;
    // The slope is |dx| / |dy| with 15 fraction bits. For dx = 3 and dy = 1 the offset is 1 on row
    // 0 and 4 on row 1, so run(1) covers 1 to 4 and the ray has no gaps. The sum is 64-bit and
    // capped before it is narrowed.
    int64_t accumulator = std::min<int64_t>(slope / 2 + slope * row, RAY_CAP);
    int32_t offset = static_cast<int32_t>(accumulator >> 15);
    return dx < 0 ? -offset : offset;
  }
  // The run it occupies on a row: from its x on the row before.
  std::pair<int32_t, int32_t> run(int32_t row) const {
    int32_t a = x(row - 1), b = x(row);
    return {std::min(a, b), std::max(a, b)};
  }
  static constexpr int64_t RAY_CAP = 0x40000000;
};

Ray make_ray(int32_t dx, int32_t dy) {
  int64_t slope = dy == 0 ? Ray::RAY_CAP : (static_cast<int64_t>(std::abs(dx)) << 15) / std::abs(dy);
  return {dx, dy, std::min<int64_t>(slope, Ray::RAY_CAP)};
}

// What a row draws: nothing, cut by the first limit, by the second, both
// of these one after the other, or cut by both together.
enum RowCode { ROW_NOTHING = 0, ROW_FIRST = 1, ROW_BOTH = 2, ROW_SECOND = 4, ROW_EACH = 5 };

struct RowCodes {
  int upper, lower, centre;
};

RowCodes row_codes(const Ray& start, const Ray& end, bool flag4) {
  // With y growing downwards, a negative cross product means the end lies less than half a turn
  // counterclockwise from the start. Start (1,0) and end (0,-1), straight up, give -1. For rays on
  // one line flag4 decides.
  int64_t cross = static_cast<int64_t>(end.dy) * start.dx - static_cast<int64_t>(end.dx) * start.dy;
  bool j = cross < 0 || (cross == 0 && flag4);
  int ms = start.dy, me = end.dy;
  // Both rays lie on the centre row. Pointing the same way they enclose the full turn, or with
  // flag4 just their own side of that row. Pointing opposite ways they keep one half: the upper
  // one when the start points right.
  if (ms == 0 && me == 0) {
    bool start_right = start.dx > 0, end_right = end.dx > 0;
    if (start_right && end_right) return flag4 ? RowCodes{0, 0, 4} : RowCodes{2, 2, 5};
    if (!start_right && !end_right) return flag4 ? RowCodes{0, 0, 1} : RowCodes{2, 2, 5};
    if (start_right) return {2, 0, 5};
    return {0, 2, 5};
  }
  if (ms > 0 && me > 0) return j ? RowCodes{0, 2, 2} : RowCodes{2, 5, 5};
  if (ms < 0 && me < 0) return j ? RowCodes{2, 0, 2} : RowCodes{5, 2, 5};
  // A start below and an end above leave the right side, since the arc passes there on its way up;
  // the opposite case leaves the left side.
  if (ms > 0 && me < 0) return {2, 2, 4};
  if (ms < 0 && me > 0) return {2, 2, 1};
  bool other_below = ms > 0 || me > 0;
  if (other_below) return j ? RowCodes{0, 2, 2} : RowCodes{2, 2, 5};
  return j ? RowCodes{2, 0, 2} : RowCodes{2, 2, 5};
}

using Run = std::pair<int32_t, int32_t>;

}  // namespace

// A start or end point on the centre has no direction: AH = 6.
bool LineGraphics::circle(uint32_t block) {
  int32_t cx = signed_word(block), cy = signed_word(block + 2);
  int32_t rx = std::abs(signed_word(block + 4)), ry = std::abs(signed_word(block + 6));
  uint8_t colour = colour_or(byte(block + 8), byte(work_ + WORK_FOREGROUND - WORK));
  uint8_t flags = byte(block + 9);
  int32_t sx = signed_word(block + 10) - cx, sy = signed_word(block + 12) - cy;
  int32_t ex = signed_word(block + 14) - cx, ey = signed_word(block + 16) - cy;
  bool has_start = flags & 1, has_end = flags & 4;
  if ((has_start && sx == 0 && sy == 0) || (has_end && ex == 0 && ey == 0)) return false;
  // A missing end point becomes the ray to the right, so with neither given and flag 10h clear,
  // row_codes() yields the full ellipse.
  if (!has_start) sx = rx, sy = 0;
  if (!has_end) ex = rx, ey = 0;
  draw_setup(colour, 0xFFFF);
  std::vector<OutlineRow> rows = outline(rx, ry, core_->quarter_wave());
  Ray start = make_ray(sx, sy), end = make_ray(ex, ey);
  RowCodes codes = row_codes(start, end, flags & 0x10);
  bool start_radius = flags & 2, end_radius = flags & 8;

  // One half-row: its runs cut as the code says, the radii it holds, the
  // runs left merged when less than two dots apart.
  auto draw_row = [&](int32_t i, int32_t dy, int code, const Ray* first, const Ray* second, bool centre) {
    if (code == ROW_NOTHING) return;
    const OutlineRow& row = rows[static_cast<size_t>(i)];
    std::vector<Run> whole;
    // When the outline reaches the centre column the mirrored halves meet, so they form one run;
    // otherwise the inside stays open between two.
    if (row.lo < 1) whole.push_back({-row.hi, row.hi});
    else whole = {{-row.hi, -row.lo}, {row.lo, row.hi}};
    // The limits: keep x up to the first ray's run, from the second's on.
    int32_t upto = INT32_MAX, from = INT32_MIN;
    // Both rays leave the centre on this row, so the limits come from the two runs together: the
    // rightmost end and the leftmost start.
    if (centre) {
      Run a = start.run(0), b = end.run(0);
      upto = std::max(a.second, b.second);
      from = std::min(a.first, b.first);
    } else {
      if (first) upto = first->run(i).second;
      if (second) from = second->run(i).first;
    }
    std::vector<Run> kept;
    auto clip = [&](int32_t low, int32_t high) {
      for (const Run& r : whole) {
        Run cut{std::max(r.first, low), std::min(r.second, high)};
        if (cut.first <= cut.second) kept.push_back(cut);
      }
    };
    if (code == ROW_FIRST || code == ROW_EACH) clip(INT32_MIN, upto);
    if (code == ROW_SECOND || code == ROW_EACH) clip(from, INT32_MAX);
    if (code == ROW_BOTH) clip(from, upto);
    auto radius = [&](const Ray* ray, bool wanted) {
      if (!ray || !wanted) return;
      Run r = ray->run(i);
      // Cut at the outline's outer edge, so a radius stops at the curve however far away the given
      // point lies.
      Run cut{std::max(r.first, -row.hi), std::min(r.second, row.hi)};
      if (cut.first <= cut.second) kept.push_back(cut);
    };
    if (centre) {
      radius(&start, start_radius);
      radius(&end, end_radius);
    } else {
      radius(first, first == &start ? start_radius : end_radius);
      radius(second, second == &start ? start_radius : end_radius);
    }
    // Merging compares a run with the last one kept, so the runs must be sorted. Runs 3 to 5 and 6
    // to 9 become 3 to 9, while 3 to 5 and 7 to 9 stay apart with column 6 open.
    std::sort(kept.begin(), kept.end());
    std::vector<Run> merged;
    for (const Run& r : kept) {
      if (!merged.empty() && r.first - merged.back().second < 2)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    for (const Run& r : merged) core_->hline(cx + r.first, cx + r.second, cy + dy);
  };
  // A ray limits only the half it points into.
  auto limiting = [](const Ray& ray, bool upper) -> const Ray* {
    // A flat ray has dy = 0 and limits neither half; its radius appears on the centre row alone.
    return (upper ? ray.dy < 0 : ray.dy > 0) ? &ray : nullptr;
  };
  draw_row(0, 0, codes.centre, nullptr, nullptr, true);
  // The arc runs counterclockwise, from right to left above the centre and from left to right
  // below it. Above, the start therefore bounds x on the right and the end on the left; below, the
  // two change places, hence the swapped arguments. Row 0 was drawn separately, so it is not
  // mirrored onto itself.
  for (int32_t i = 1; i <= ry; ++i) {
    draw_row(i, -i, codes.upper, limiting(start, true), limiting(end, true), false);
    draw_row(i, i, codes.lower, limiting(end, false), limiting(start, false), false);
  }
  return true;
}
