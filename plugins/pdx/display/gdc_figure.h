// The figure engine of the graphic display controller: dots, lines, arcs,
// rectangles, graphic characters and word writes from the FIGS parameters,
// moving the execution position through the four planes and plotting
// through a callback.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

// The execution position: 16 x word address + dot address.
constexpr uint32_t GDC_POSITION_MASK = 0x3FFFFF;

// Drawing modes (WDAT's low two bits).
enum GdcDrawMode : uint8_t { GDC_REPLACE = 0, GDC_COMPLEMENT = 1, GDC_RESET = 2, GDC_SET = 3 };

// Where a position lands: the plane, the byte in its page, the dot mask.
struct GdcDot {
  uint32_t plane;
  uint32_t byte;
  uint8_t mask;
};
GdcDot gdc_dot(uint32_t position);

// The figure parameters as FIGS left them.
struct GdcFigure {
  uint8_t p[11];
  uint8_t type() const { return p[0]; }
  uint8_t dir() const { return p[0] & 7; }
  uint32_t dc() const { return le_get16(p + 1) & 0x3FFFu; }
  int32_t d() const { return signed14(p[3], p[4]); }
  int32_t d2() const { return signed14(p[5], p[6]); }
  int32_t d1() const { return signed14(p[7], p[8]); }
  static int32_t signed14(uint8_t low, uint8_t high) {
    int32_t value = (low | high << 8) & 0x3FFF;
    return value & 0x2000 ? value - 0x4000 : value;
  }
};

// Plots the dot at a position with the drawing mode.
class GdcPlotter {
 public:
  virtual void plot(uint32_t position) = 0;

 protected:
  ~GdcPlotter() = default;
};

// Draws the figure from the position with the line pattern (bit i plots
// dot i of 16) and the graphic-character rows (parameter RAM bytes 8-15);
// returns the position after it.
uint32_t gdc_draw(const GdcFigure& figure, uint32_t position, uint16_t pattern, const uint8_t* character_rows,
                  GdcPlotter* plotter);

// The word move of WDAT in a direction.
int32_t gdc_word_step(uint32_t dir);
