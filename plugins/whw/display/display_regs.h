// The CRTC registers (70h-7Ah), the two mode flip-flops (68h, 6Ah), the mode
// status ports (9A0h, 9A8h), the VSYNC interrupt and the host tick that
// paces VSYNC and the frames.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

class StateWriter;
class StateReader;

// ModeFlags indices.
constexpr int MODE_REDRAW_PAGE0 = 0;
constexpr int MODE_REDRAW_PAGE1 = 1;
constexpr int MODE_GRAPHICS_ON = 2;
constexpr int MODE_ODD_LINE_COPY = 3;  // a 200-line display repeats each line
constexpr int MODE_480_LINES = 4;
constexpr int MODE_DIGITAL = 5;
constexpr int MODE_256_COLOURS = 6;
constexpr int MODE_FLAG_COUNT = 7;

// CRTC register indices (port 70h + 2n).
constexpr int CRTC_SMOOTH_SCROLL = 3;  // lines of smooth scroll, 0 = none
constexpr int CRTC_SCROLL_FIRST = 4;   // minus the first scrolled row
constexpr int CRTC_SCROLL_ROWS = 5;    // scrolled rows - 1

constexpr uint8_t VSYNC_STATUS_ON = 0x20;
constexpr uint8_t HBLANK_STATUS_ON = 0x40;
constexpr uint8_t GDC_CLOCK_BOTH_5MHZ = 0x11;
constexpr uint8_t FF1_ATTRIBUTE_GRAPHICS = 0x01;  // attribute bit 4 is simple graphics

// Text side: switch, geometry, cursor, blink, CRTC registers, font.
struct CrtState {
  uint32_t text_changed;
  uint32_t text_on;
  uint8_t columns;  // 80 or 40
  uint8_t rows;     // 20, 25 or 30
  uint32_t cursor_on;
  uint32_t cursor_blink;
  uint32_t cursor_phase;  // 1 = drawn
  uint16_t cursor_lines;  // top line << 8 | bottom line
  uint8_t cursor_count;
  uint8_t cursor_rate;
  uint16_t cursor_addr;  // byte offset of the cursor cell
  uint8_t blink_count;
  uint32_t blink_phase;
  uint8_t crtc[6];  // ports 70h, 72h, 74h, 76h, 78h, 7Ah
  uint8_t font_select;
};

struct DisplayRegs {
  uint32_t mode_flags[MODE_FLAG_COUNT];
  uint32_t display_enable;
  uint32_t hblank_reads;
  uint32_t vsync_irq_armed;
  uint8_t ff1_readback;
  uint8_t ff2_readback;
  uint32_t mode_locked;
  uint8_t vsync_status;
  uint8_t hblank_status;
  uint8_t mode_status;
  uint32_t memsw_write_enable;
  uint8_t gdc_clock;
  uint32_t tick_count;
};

extern CrtState crt;
extern DisplayRegs vid_regs;

// Register defaults of a host reset.
void display_regs_reset();

// Port handlers.
void WHW_CALL vid_mode_ff1_write(uint8_t v);  // OUT 68h
void WHW_CALL vid_mode_ff2_write(uint8_t v);  // OUT 6Ah
uint8_t WHW_CALL vid_mode_ff1_read();         // IN 68h
uint8_t WHW_CALL vid_mode_ff2_read();         // IN 6Ah
uint8_t WHW_CALL vid_read_6e();               // IN 6Eh
void WHW_CALL vid_mode_status_index(uint8_t v);  // OUT 9A0h
uint8_t WHW_CALL vid_mode_status_read();         // IN 9A0h
uint8_t WHW_CALL vid_read_9a8();                 // IN 9A8h
void WHW_CALL vid_write_9a8(uint8_t v);          // OUT 9A8h
void WHW_CALL vid_vsync_arm(uint8_t v);          // OUT 64h
// OUT 70h + 2n: CRTC register n.
template <int N>
void WHW_CALL vid_crtc_write(uint8_t v) {
  crt.crtc[N] = v;
  crt.text_changed = 1;
}
// Both graphics pages are redrawn from VRAM at the next frame.
void vid_request_redraw();
// The host tick: two make one video frame.
void WHW_CALL vid_tick();
// The hblank bit of a status read, shared by both GDCs.
uint8_t vid_hblank_status();

void crt_save(StateWriter& out);
void crt_load(StateReader& in);
void mode_flags_save(StateWriter& out);
void mode_flags_load(StateReader& in);
