/*
 * Draws one figure by walking a dot position through video memory and handing the dots to the
 * caller's plotter. gdc_draw wraps the start position in a Pen, picks a routine by the upper bits
 * of the type byte and returns where the Pen stopped. The routines share step tables indexed by a
 * direction from 0 to 7, while planes and drawing modes are left to the plotter.
 */
#include "plugins/pdx/display/gdc_figure.h"

namespace {

// Position units: 1 = one dot right, 640 = one line down (40 words of 16 dots).
constexpr int32_t MAJOR_STEP[8] = {640, 1, 1, -640, -640, -1, -1, 640};
constexpr int32_t DIAGONAL_STEP[8] = {641, 641, -639, -639, -641, -641, 639, 639};
constexpr int32_t MOVE_STEP[8] = {640, 641, 1, -639, -640, -641, -1, 639};
constexpr int32_t WORD_STEP[8] = {640, 656, 16, -624, -640, -656, -16, 624};

constexpr uint8_t TYPE_LINE = 0x08;
constexpr uint8_t TYPE_CHARACTER = 0x10;
constexpr uint8_t TYPE_ARC = 0x20;
constexpr uint8_t TYPE_RECTANGLE = 0x40;
constexpr uint8_t TYPE_SLANTED = 0x90;
constexpr uint8_t TYPE_MASK = 0xF8;
constexpr int32_t SIDE_SKIPPED = 0x2000;
constexpr uint32_t CHARACTER_ROW_LAST = 7;

class Pen {
 public:
  Pen(uint32_t position, uint16_t pattern, GdcPlotter* plotter)
      : position_(position), pattern_(pattern), plotter_(plotter) {}
  // A negative step wraps as an unsigned sum and the mask brings it back into 22 bits: step -1
  // from position 0 gives 0x3FFFFF.
  void move(int32_t step) { position_ = (position_ + static_cast<uint32_t>(step)) & GDC_POSITION_MASK; }
  void plot() { plotter_->plot(position_); }
  void plot_if(uint32_t i) {
    if (pattern_ >> (i & 15) & 1) plot();
  }
  uint32_t position() const { return position_; }

 private:
  uint32_t position_;
  uint16_t pattern_;
  GdcPlotter* plotter_;
};

// Makes dc moves and up to dc + 1 dots. Direction 1 with dc 5, d -1, d1 4 and d2 -6 runs d through
// -1, 3, -3, 1, -5: right, diagonal, right, diagonal, right, so 5 dots across and 2 down.
void line(const GdcFigure& f, Pen* pen) {
  int32_t d = f.d();
  uint32_t dc = f.dc();
  for (uint32_t i = 0; i < dc; ++i) {
    pen->plot_if(i);
    if (d < 0) {
      d += f.d1();
      pen->move(MAJOR_STEP[f.dir()]);
    } else {
      d += f.d2();
      pen->move(DIAGONAL_STEP[f.dir()]);
    }
  }
  pen->plot_if(dc);
}

// A negative error takes the diagonal here, the reverse of line(), and both increments shrink at
// each step, which bends the path.
void arc(const GdcFigure& f, Pen* pen) {
  int32_t d = f.d(), d1 = f.d1(), d2 = f.d2();
  uint32_t dc = f.dc();
  for (uint32_t i = 0; i < dc; ++i) {
    pen->plot_if(i);
    if (d < 0) {
      d += d2;
      pen->move(DIAGONAL_STEP[f.dir()]);
      d2 -= 4;
    } else {
      d += d1;
      pen->move(MAJOR_STEP[f.dir()]);
      d2 -= 2;
    }
    d1 -= 2;
  }
  pen->plot_if(dc);
}

void rectangle(const GdcFigure& f, Pen* pen) {
  uint32_t dir = f.dir();
  int32_t sides[2] = {f.d(), f.d2()};
  // The opposite of a direction: its low three bits as a signed value, plus 4.
  int32_t signed_dir = dir >= 4 ? static_cast<int32_t>(dir) - 8 : static_cast<int32_t>(dir);
  const uint32_t dirs[4] = {dir, (dir + 2) & 7, static_cast<uint32_t>(signed_dir + 4) & 7, (dir - 2) & 7};
  uint32_t count = 0;
  for (int side = 0; side < 4; ++side) {
    int32_t length = sides[side & 1];
    if (length <= 0 || (length & SIDE_SKIPPED)) continue;
    // A side leaves its end dot to the next side, so the corner between them is plotted once;
    // count runs on across sides to keep the pattern unbroken.
    for (int32_t i = 0; i < length; ++i) {
      pen->plot_if(count++);
      pen->move(MOVE_STEP[dirs[side]]);
    }
  }
}

// Rows alternate forward and back; a width below 1 leaves the final dot.
void character(const GdcFigure& f, const uint8_t* rows, bool slanted, Pen* pen) {
  uint32_t dir = f.dir();
  uint32_t back = (dir + 4) & 7;
  int32_t width = f.d() - 1;
  if (width < 0) width = 0;
  // Odd rows walk back from the last bit reached: with d 8 the forward row uses bits 0 to 7, this
  // one 7 down to 0.
  uint32_t start = static_cast<uint32_t>(f.p[3] - 1);
  uint32_t next_row = slanted ? (dir + 1) & 7 : (dir + 2) & 7;
  auto plot_bit = [pen](uint8_t row, uint32_t bit) {
    if (row >> (bit & 7) & 1) pen->plot();
  };
  uint32_t rows_left = f.dc();
  for (uint32_t r = 0; rows_left > 0; ++r, --rows_left) {
    uint8_t row = rows[CHARACTER_ROW_LAST - (r & 7)];
    if ((r & 1) == 0) {
      for (int32_t i = 0; i < width; ++i) {
        plot_bit(row, static_cast<uint32_t>(i));
        pen->move(MOVE_STEP[dir]);
      }
      plot_bit(row, static_cast<uint32_t>(width));
    } else {
      for (int32_t i = 0; i < width; ++i) {
        plot_bit(row, start - static_cast<uint32_t>(i));
        pen->move(MOVE_STEP[back]);
      }
      plot_bit(row, start - static_cast<uint32_t>(width));
    }
    pen->move(MOVE_STEP[next_row]);
  }
}

}  // namespace

// The first quarter of the position range is plane 3, the second plane 0. Position 0x40283 gives
// plane 0, byte 80, mask 0x10.
GdcDot gdc_dot(uint32_t position) {
  return {((position >> 18) - 1) & 3, (position >> 3) & 0x7FFF, static_cast<uint8_t>(0x80 >> (position & 7))};
}

int32_t gdc_word_step(uint32_t dir) { return WORD_STEP[dir & 7]; }

uint32_t gdc_draw(const GdcFigure& figure, uint32_t position, uint16_t pattern, const uint8_t* character_rows,
                  GdcPlotter* plotter) {
  Pen pen(position & GDC_POSITION_MASK, pattern, plotter);
  uint8_t type = figure.type();
  // Below 0x08 one dot is plotted whatever the pattern; a type such as 0x18 matches no branch and
  // plots nothing.
  if (type < TYPE_LINE)
    pen.plot();
  else if ((type & TYPE_MASK) == TYPE_LINE)
    line(figure, &pen);
  else if ((type & TYPE_MASK) == TYPE_ARC)
    arc(figure, &pen);
  else if ((type & TYPE_MASK) == TYPE_RECTANGLE)
    rectangle(figure, &pen);
  else if ((type & TYPE_MASK) == TYPE_CHARACTER || (type & TYPE_MASK) == TYPE_SLANTED)
    character(figure, character_rows, (type & TYPE_MASK) == TYPE_SLANTED, &pen);
  return pen.position();
}
