// The two layers a drawn VSYNC renders (graphics frames per display page,
// the text layer), the composition of their changed lines with the
// palettes into the 32-bit frame bitmap, and the frame pipeline that shows
// that bitmap in the host window.
#pragma once

#include <cstdint>

constexpr int FRAME_WIDTH = 640;
constexpr int FRAME_HEIGHT_400 = 400;
constexpr int FRAME_HEIGHT_480 = 480;
constexpr int LAYER_LINES = 480;
constexpr uint32_t GFX_FRAME_SIZE = FRAME_WIDTH * LAYER_LINES + 256;
constexpr uint32_t TEXT_LAYER_SIZE = FRAME_WIDTH * LAYER_LINES;
constexpr uint8_t TEXT_TRANSPARENT = 8;

struct Layers {
  uint8_t gfx[2][GFX_FRAME_SIZE];  // colour index per pixel, per display page
  uint8_t text[TEXT_LAYER_SIZE];   // 0-7 text colour, 8 transparent
  uint8_t line_changed[LAYER_LINES];
};

extern Layers layers;

// Expansion tables, cleared layers, every line changed.
void compose_reset();
void compose_mark_all_lines();
// Lines of the frame in force: 480 in 480-line mode, else 400.
int compose_height();

// The renders of a drawn VSYNC.
void compose_render_graphics();
void compose_render_text();
// What a composition reads: the display page's graphics frame, the text
// layer, the lines to compose, the host colours and the mode flags. The
// drawing thread composes from copies of these.
struct ComposeSource {
  const uint8_t* gfx;
  const uint8_t* text;
  const uint8_t* changed;
  const uint32_t* gfx_colours;   // 256
  const uint32_t* text_colours;  // 8
  bool graphics_on;
  bool text_on;
  bool display_enable;
};
// The source the emulation thread's state gives.
ComposeSource compose_source();
// Composes the changed lines into a bottom-up 640-pixel-wide bitmap of
// height lines (0x00RRGGBB).
void compose_lines(const ComposeSource& source, uint32_t* bits, int height);
// As compose_lines from the state in force; clears the lines' changed flags.
void compose_frame(uint32_t* bits, int height);
