// The graphics BIOS that gr. answers itself: the drawing core every
// service shares (byte combining, colour and two-colour patterns, dots,
// styled lines, boxes, tiled filled boxes, shifted row transfers), the
// INT 18h graphics functions and the BIOS data written at reset. All
// drawing goes byte by byte through the guest's planar windows, so the
// chargers apply as to guest writes.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

constexpr int32_t SCREEN_WIDTH = 640;
constexpr int32_t SCREEN_HEIGHT = 400;
constexpr int32_t SCREEN_BYTES = SCREEN_WIDTH / 8;
constexpr uint32_t QUARTER_WAVE_SIZE = 17;

// Combining operations of the core.
constexpr int32_t COMBINE_XOR = 1;
constexpr int32_t COMBINE_NOT = 5;
constexpr int32_t COMBINE_AND = 6;
constexpr int32_t COMBINE_OR = 7;
constexpr int32_t COMBINE_REPLACE = -1;

// What the BIOS asks of gr.
class GraphicsBiosSite {
 public:
  virtual SystemBus* bus() = 0;
  virtual void set_mode(uint32_t mask, bool on) = 0;
  virtual uint32_t mode_word() = 0;
  virtual uint32_t video_flags() = 0;
  // Line repeat on (every line twice) or off, following the 200-line
  // setting when graph mode is forced.
  virtual void set_line_repeat(bool on) = 0;
  virtual void set_first_area(uint32_t dword) = 0;
  virtual void set_lines(uint32_t lines) = 0;
  virtual void set_default_pitch() = 0;
  virtual void set_display_page(uint32_t page) = 0;
  virtual void set_access_page(uint32_t page) = 0;
  virtual void rebuild_table() = 0;

 protected:
  ~GraphicsBiosSite() = default;
};

class GraphicsBios {
 public:
  explicit GraphicsBios(GraphicsBiosSite* site);

  // The INT 18h hooks (1800h + AH) and the reset handler's writes.
  void attach(BiosHooks* hooks);
  void reset_bytes();
  void reset_words();
  void reset_defaults();
  void build_quarter_wave();
  const int16_t* quarter_wave() const { return quarter_wave_; }

  // ---- the drawing core ----
  void set_origin(int32_t origin) { origin_ = origin; }
  int32_t origin() const { return origin_; }
  void set_plane_mask(uint32_t mask) { plane_mask_ = mask; }
  void set_operation(int32_t operation) { operation_ = operation; }
  void set_style(uint16_t style) { style_ = style; }
  // Plane i's pattern: FFh where bit i of the colour is set.
  void set_colour(uint32_t colour);
  void set_patterns(uint8_t b, uint8_t r, uint8_t g, uint8_t e);
  // Plane i: (s where bit i of fg) OR (NOT s where bit i of bg).
  void set_two_colour(uint8_t source, uint32_t foreground, uint32_t background);
  void dot(int32_t x, int32_t y);
  void line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void box(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // A filled box; tile bytes (3 or 4 a row by the colour mode) or none.
  void fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const uint8_t* tile, uint32_t tile_length);
  void hline(int32_t x1, int32_t x2, int32_t y);
  // One row of n dots at (x, y) from source bytes per plane (null: the
  // plane keeps its pattern); planes by the plane mask.
  void put_row(int32_t x, int32_t y, int32_t n, const uint8_t* const* sources);
  // One row of n dots of a plane into bytes (the last keeps the row's dots).
  void get_row(uint32_t plane, int32_t x, int32_t y, int32_t n, uint8_t* out);
  // The colour bits of a dot, or -1 off the screen.
  int32_t point(int32_t x, int32_t y, bool sixteen);
  bool sixteen_colours() const;

 private:
  static uint32_t PDX_CALL int18(void* self, BiosRegs* regs);
  uint32_t call(BiosRegs* regs);
  void set_screen(uint8_t bh);
  void set_display(uint8_t ch);
  void draw_setup(BiosRegs* regs, uint32_t block, bool colour_fill);
  void pattern_write(BiosRegs* regs, uint32_t block);
  void pattern_read(BiosRegs* regs, uint32_t block);
  void arc(uint32_t block);
  void character(uint32_t block);
  bool visible_steps(int32_t x, int32_t y, int32_t mx, int32_t my, int32_t count, int32_t* first,
                     int32_t* last) const;
  bool on_screen(int32_t x, int32_t y) const;
  void combine(uint32_t address, uint8_t pattern, uint8_t mask);
  void plot_byte(uint32_t offset, uint8_t mask);
  uint8_t read8(uint32_t address);
  uint16_t read16(uint32_t address);

  GraphicsBiosSite* site_;
  int32_t origin_ = 0;
  uint32_t plane_mask_ = 0x0F;
  uint8_t patterns_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  int32_t operation_ = COMBINE_REPLACE;
  uint16_t style_ = 0xFFFF;
  uint8_t int18_mode_ = 0;
  int16_t quarter_wave_[QUARTER_WAVE_SIZE] = {};
};

// The guest addresses of the planes' windows.
extern const uint32_t BIOS_PLANE_BASE[4];
