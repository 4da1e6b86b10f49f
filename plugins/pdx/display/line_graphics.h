// The line-graphics services that gr. answers itself on the software
// interrupts A0h-AFh: screen set-up, view, colours and palette, clearing,
// points, lines and boxes, circles and arcs, get and put of screen blocks
// and characters. Each takes its parameter block at DS:BX and keeps its
// settings in the caller's data segment at 0620h; all drawing goes through
// the graphics BIOS core.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/graphics_bios.h"

// What the services ask of gr. beyond the BIOS core's site.
class LineGraphicsSite : public GraphicsBiosSite {
 public:
  // The host's font (component 1Ah), null when there is none.
  virtual const uint8_t* font() = 0;

 protected:
  ~LineGraphicsSite() = default;
};

class LineGraphics {
 public:
  LineGraphics(GraphicsBios* core, LineGraphicsSite* site) : core_(core), site_(site) {}

  void attach(SystemBus* bus);
  // The BIOS graphics defaults: origin 0, height 200.
  void reset_defaults();

  int32_t origin() const { return origin_; }
  int32_t height() const { return height_; }

 private:
  static uint32_t PDX_CALL vector(void* self, BiosRegs* regs);
  uint32_t call(BiosRegs* regs, uint32_t vector);

  void screen(uint8_t mode, uint8_t display_switch, uint8_t page, uint8_t display);
  void colour(uint8_t background, uint8_t foreground, uint8_t palette_mode);
  void palette(uint32_t number, uint32_t colour);
  void view(uint32_t block);
  void fill_view(uint8_t colour);
  void set_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void draw_setup(uint32_t colour, uint16_t style);
  void line(uint32_t block);
  bool circle(uint32_t block);
  bool get(uint32_t block);
  bool put(uint32_t block);
  void put_character(uint32_t block);
  uint8_t colour_or(uint8_t value, uint8_t fallback);

  uint8_t byte(uint32_t address);
  uint16_t word(uint32_t address);
  int32_t signed_word(uint32_t address) { return static_cast<int16_t>(word(address)); }
  void set_byte(uint32_t address, uint8_t value);
  void set_word(uint32_t address, uint16_t value);

  GraphicsBios* core_;
  LineGraphicsSite* site_;
  int32_t origin_ = 0;
  int32_t height_ = 200;
  uint32_t work_ = 0;  // the caller's work area
  uint8_t ah_ = 0;     // AH at the call
  // One handler object per vector, so that a call knows its service.
  struct VectorEntry {
    LineGraphics* owner;
    uint32_t vector;
  };
  VectorEntry entries_[16] = {};
};
