// The graphics GDC's figure drawing (VECTE, GCHRD): a line, an arc octant,
// a rectangle or an 8 × 8 character, drawn at once through the host's
// memory services, so that the installed VRAM handlers (plain, GRCG, EGC)
// decide what is stored. Every address stays inside the 32 KB plane window
// the figure starts in: a figure running off its plane wraps around in it
// instead of reaching main memory or another plane.
#include "plugins/whw/display/gdc.h"

#include "platform/bytes.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/vidora_host.h"

namespace {

// VECTW P1 bits.
constexpr uint8_t FIGURE_DIR = 0x07;
constexpr uint8_t FIGURE_LINE = 0x08;
constexpr uint8_t FIGURE_CHARACTER = 0x10;
constexpr uint8_t FIGURE_ARC = 0x20;
constexpr uint8_t FIGURE_RECTANGLE = 0x40;
constexpr uint8_t FIGURE_SLANTED = 0x80;
constexpr uint16_t PARAM_MASK = 0x3FFF;
constexpr uint16_t D1_EXTENT_MASK = 0x3FFE;
constexpr uint16_t EAD_IN_PLANE = 0x3FFF;
constexpr uint32_t WINDOW_MASK = 0x7FFF;

// Plane window by EAD >> 14.
constexpr uint32_t PLANE_BASES[4] = {0xE0000, 0xA8000, 0xB0000, 0xB8000};

// WDAT modes.
constexpr uint8_t WDAT_REPLACE = 0;
constexpr uint8_t WDAT_COMPLEMENT = 1;
constexpr uint8_t WDAT_RESET = 2;

// A dot of +1 moves right and a line of +1 moves down by one pitch.
struct Step {
  int dot;
  int line;
};

// Character steps: per pixel (X, Y), then per row (RX, RY); by SL, DIR.
struct CharacterSteps {
  Step pixel;
  Step row;
};
constexpr CharacterSteps CHARACTER_STEPS[2][8] = {
    {
        {{0, +1}, {+1, 0}},
        {{+1, +1}, {+1, -1}},
        {{+1, 0}, {0, -1}},
        {{+1, -1}, {-1, -1}},
        {{0, -1}, {-1, 0}},
        {{-1, -1}, {-1, +1}},
        {{-1, 0}, {0, +1}},
        {{-1, +1}, {+1, +1}},
    },
    {
        {{0, +1}, {+1, +1}},
        {{+1, +1}, {+1, 0}},
        {{+1, 0}, {+1, -1}},
        {{+1, -1}, {0, -1}},
        {{0, -1}, {-1, -1}},
        {{-1, -1}, {-1, 0}},
        {{-1, 0}, {-1, +1}},
        {{-1, +1}, {0, +1}},
    },
};

// Rectangle side steps by DIR / 2 and side; an odd DIR takes the even one
// below it.
constexpr Step RECTANGLE_STEPS[4][4] = {
    {{0, +1}, {+1, 0}, {0, -1}, {-1, 0}},
    {{+1, 0}, {0, -1}, {-1, 0}, {0, +1}},
    {{0, -1}, {-1, 0}, {0, +1}, {+1, 0}},
    {{-1, 0}, {0, +1}, {+1, 0}, {0, -1}},
};

// Line step signs by DIR.
constexpr int LINE_DOT_SIGN[8] = {+1, +1, +1, +1, -1, -1, -1, -1};
constexpr int LINE_LINE_SIGN[8] = {+1, +1, -1, -1, -1, -1, +1, +1};

// Holds the drawing position as a byte offset plus a bit number. The coordinates x and y belong to
// the starting dot and do not follow the steps; draw_arc works from them, the other figures from
// the moving offset.
class Pen {
 public:
  Pen() {
    const uint8_t* p = gdc_gfx.params;
    uint16_t ead = le_get16(p + GP_CSRW);
    uint8_t dad = p[GP_CSRW + 2] >> 4;
    pattern_ = le_get16(p + GP_TEXTW);
    bytes_per_line_ = vid_regs.gdc_clock == GDC_CLOCK_BOTH_5MHZ ? p[GP_PITCH] : 2u * p[GP_PITCH];
    base_ = PLANE_BASES[ead >> 14];
    // With EAD 4028h, DAD 9 and 80 bytes per line, the base is A8000h, the offset 8051h and the
    // bit 1, while x is 9 and y is 1. The plane bits left in the offset drop out when put masks it
    // to 0051h.
    offset_ = 2u * ead + (dad >= 8 ? 1 : 0);
    bit_ = dad & 7;
    uint32_t words = bytes_per_line_ / 2;
    uint32_t in_plane = ead & EAD_IN_PLANE;
    // A pitch below two words per line leaves every dot on line 0.
    x_ = static_cast<int>((words ? in_plane % words : in_plane) * 16 + dad);
    y_ = static_cast<int>(words ? in_plane / words : 0);
  }

  int x() const { return x_; }
  int y() const { return y_; }

  bool pattern_bit() const { return (pattern_ >> (15 - counter_)) & 1; }
  void advance_pattern() { counter_ = (counter_ + 1) & 15; }

  void dot_step(int sign) {
    if (sign > 0) {
      if (++bit_ > 7) {
        bit_ = 0;
        ++offset_;
      }
    } else if (sign < 0) {
      if (bit_-- == 0) {
        bit_ = 7;
        --offset_;
      }
    }
  }
  // A step upward relies on unsigned wrap-around; WINDOW_MASK later brings the offset back into
  // the plane.
  void line_step(int sign) { offset_ += static_cast<uint32_t>(sign) * bytes_per_line_; }
  void step(Step s) {
    dot_step(s.dot);
    line_step(s.line);
  }

  uint32_t offset() const { return offset_; }
  void set_offset(uint32_t offset) { offset_ = offset; }

  void plot(bool on) { put(offset_, static_cast<uint8_t>(0x80 >> bit_), on); }
  // A dot of the plane by its coordinates, however far outside the plane.
  void plot_at(int px, int py, bool on) {
    // px may be negative: -1 gives byte -1 and bit 7, the dot just before the start of the line.
    uint32_t offset = static_cast<uint32_t>(py) * bytes_per_line_ + static_cast<uint32_t>(px >> 3);
    put(offset, static_cast<uint8_t>(0x80 >> (px & 7)), on);
  }

 private:
  void put(uint32_t offset, uint8_t mask, bool on) {
    uint32_t in_window = offset & WINDOW_MASK;
    uint32_t address = base_ + in_window;
    uint8_t m = on ? mask : 0;
    // With GRCG on, the dot mask itself is written and no read is made here. Otherwise the byte is
    // read, combined and written back; for an off dot m is 0, so replace clears the dot and the
    // other modes leave it unchanged.
    if (grcg.on) {
      vid_host.write8(address, m);
    } else {
      uint8_t old = vid_host.read8(address);
      uint8_t value;
      switch (gdc_gfx.wdat_mode) {
        case WDAT_REPLACE: value = static_cast<uint8_t>((old & ~mask) | m); break;
        case WDAT_COMPLEMENT: value = static_cast<uint8_t>(old ^ m); break;
        case WDAT_RESET: value = static_cast<uint8_t>(old & ~m); break;
        default: value = static_cast<uint8_t>(old | m); break;
      }
      vid_host.write8(address, value);
    }
    // The index leaves out the plane base, so the same offset in any of the four planes marks the
    // same flag.
    dm.dirty[dm.access_page * PLANE_SIZE + in_window] = 1;
  }

  uint16_t pattern_;
  uint32_t counter_ = 0;
  uint32_t bytes_per_line_;
  uint32_t base_;
  uint32_t offset_;
  uint32_t bit_;
  int x_;
  int y_;
};

uint16_t param16(int index) { return le_get16(gdc_gfx.params + GP_VECTW + index); }

// Steps along the longer axis and adds a minor step whenever the error is below minor. With major
// 4 and minor 2 the tested errors are 2, 0, 2, 0, so the minor steps follow the second and fourth
// dots.
void draw_line(Pen& pen, uint8_t dir) {
  uint32_t dc = param16(1) & PARAM_MASK;
  uint32_t d1 = (param16(7) & D1_EXTENT_MASK) >> 1;
  bool dc_is_x = dir == 1 || dir == 2 || dir == 5 || dir == 6;
  uint32_t dx = dc_is_x ? dc : d1;
  uint32_t dy = dc_is_x ? d1 : dc;
  int dot_sign = LINE_DOT_SIGN[dir];
  int line_sign = LINE_LINE_SIGN[dir];
  bool x_major = dy < dx;
  uint32_t major = x_major ? dx : dy;
  uint32_t minor = x_major ? dy : dx;
  int64_t e = major >> 1;
  for (uint32_t i = 0; i < major; ++i) {
    pen.plot(pen.pattern_bit());
    pen.advance_pattern();
    x_major ? pen.dot_step(dot_sign) : pen.line_step(line_sign);
    if (e < static_cast<int64_t>(minor)) {
      x_major ? pen.line_step(line_sign) : pen.dot_step(dot_sign);
      e += major;
    }
    e -= minor;
  }
  // The end dot is plotted outside the loop, so a line of length 0 still draws one dot.
  pen.plot(pen.pattern_bit());
}

void draw_character(Pen& pen, uint8_t dir, bool slanted) {
  const CharacterSteps& steps = CHARACTER_STEPS[slanted ? 1 : 0][dir];
  uint32_t zoom = (gdc_gfx.params[GP_ZOOM] & 0x0F) + 1;
  for (int j = 7; j >= 0; --j) {
    uint8_t bits = gdc_gfx.params[GP_TEXTW + j];
    for (uint32_t zy = 0; zy < zoom; ++zy) {
      // Saving the offset alone is enough: a row takes 8 * zoom equal steps, which bring the bit
      // number back to its starting value.
      uint32_t row_start = pen.offset();
      for (int i = 0; i < 8; ++i)
        for (uint32_t zx = 0; zx < zoom; ++zx) {
          pen.plot((bits >> i) & 1);
          pen.step(steps.pixel);
        }
      pen.set_offset(row_start);
      pen.line_step(steps.row.line);
      pen.dot_step(steps.row.dot);
    }
  }
}

// Walks one octant from the starting dot to the diagonal with an integer error term. The centre is
// placed r away so that the first computed dot is the start itself. With r 3, (i, k) goes through
// (0, 3), (1, 3) and (2, 2).
void draw_arc(Pen& pen, uint8_t dir) {
  int r = (param16(3) & PARAM_MASK) + 1;
  uint32_t skip = param16(9) & PARAM_MASK;
  int cx = pen.x(), cy = pen.y();
  switch (dir) {
    case 0: case 3: cx += r; break;
    case 1: case 6: cy += r; break;
    case 2: case 5: cy -= r; break;
    default: cx -= r; break;
  }
  int i = 0, k = r, e = 3 - 2 * r;
  while (i <= k) {
    int px, py;
    switch (dir) {
      case 0: px = cx - k; py = cy + i; break;
      case 1: px = cx + i; py = cy - k; break;
      case 2: px = cx + i; py = cy + k; break;
      case 3: px = cx - k; py = cy - i; break;
      case 4: px = cx + k; py = cy - i; break;
      case 5: px = cx - i; py = cy + k; break;
      case 6: px = cx - i; py = cy - k; break;
      default: px = cx + k; py = cy + i; break;
    }
    // Skipped dots do not use up the pattern, so its first bit goes to the first dot plotted.
    if (skip) {
      --skip;
    } else {
      pen.plot_at(px, py, pen.pattern_bit());
      pen.advance_pattern();
    }
    if (e >= 0) {
      --k;
      e -= 4 * k;
    }
    ++i;
    e += 4 * i + 2;
  }
}

// Sides 0 and 2 take the first length, 1 and 3 the second. Each side leaves its end corner to the
// next one, so no corner is drawn twice when both lengths are above zero: 3 and 2 give 10 dots.
void draw_rectangle(Pen& pen, uint8_t dir) {
  uint32_t lengths[2] = {static_cast<uint32_t>(param16(3) & PARAM_MASK), static_cast<uint32_t>(param16(5) & PARAM_MASK)};
  const Step* sides = RECTANGLE_STEPS[dir >> 1];
  for (int side = 0; side < 4; ++side)
    for (uint32_t n = 0; n < lengths[side & 1]; ++n) {
      pen.plot(pen.pattern_bit());
      pen.advance_pattern();
      pen.step(sides[side]);
    }
}

}  // namespace

// The first bit found set in this order picks the figure; with none set nothing is drawn. Pen
// reads position, pitch and pattern from params when it is built, so those bytes must be stored
// beforehand.
void gdc_draw() {
  if (!vid_host.read8 || !vid_host.write8) return;
  uint8_t p1 = gdc_gfx.params[GP_VECTW];
  uint8_t dir = p1 & FIGURE_DIR;
  Pen pen;
  if (p1 & FIGURE_LINE)
    draw_line(pen, dir);
  else if (p1 & FIGURE_CHARACTER)
    draw_character(pen, dir, p1 & FIGURE_SLANTED);
  else if (p1 & FIGURE_ARC)
    draw_arc(pen, dir);
  else if (p1 & FIGURE_RECTANGLE)
    draw_rectangle(pen, dir);
}
