/*
 * Keeps the text-side and mode register state, applies port writes to it and turns the host tick
 * into vertical sync and drawn frames. Many port writes just set flags, which the renders pick up
 * at the next drawn tick. Two ticks make a frame: the even one ends vertical sync and may draw,
 * the odd one starts it and raises the interrupt if armed. Each save and load pair must keep the
 * same field order and widths.
 */
#include "plugins/whw/display/display_regs.h"

#include <algorithm>
#include <cstring>

#include "platform/state_fields.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/egc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/present.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/display/vidora_setting.h"

CrtState crt;
DisplayRegs vid_regs;

namespace {

constexpr uint32_t HBLANK_TOGGLE_READS = 800;
constexpr uint8_t MODE_STATUS_NONE = 0xFF;
constexpr uint8_t MODE_STATUS_5MHZ = 0x02;
constexpr uint8_t GDC_CLOCK_TEXT = 0x01;
constexpr uint8_t GDC_CLOCK_GRAPHICS = 0x10;
constexpr uint8_t BLINK_RELOAD = 48;
constexpr uint8_t DEFAULT_CRTC[6] = {0, 15, 16, 0, 0, 25};
constexpr uint32_t VSYNC_MASTER_LINE = 2;

// Mode flip-flop 1 values.
constexpr uint8_t FF1_ATTRIBUTE_LINE = 0x00;
constexpr uint8_t FF1_ATTRIBUTE_GRAPHICS_VALUE = 0x01;
constexpr uint8_t FF1_FONT_8X8 = 0x06;
constexpr uint8_t FF1_FONT_8X16 = 0x07;
constexpr uint8_t FF1_ODD_LINES_COPY = 0x08;
constexpr uint8_t FF1_ODD_LINES_BLANK = 0x09;
constexpr uint8_t FF1_MEMSW_LOCK = 0x0C;
constexpr uint8_t FF1_MEMSW_WRITE = 0x0D;
constexpr uint8_t FF1_DISPLAY_OFF = 0x0E;
constexpr uint8_t FF1_DISPLAY_ON = 0x0F;

// Mode flip-flop 2 values.
constexpr uint8_t FF2_DIGITAL = 0x00;
constexpr uint8_t FF2_ANALOG = 0x01;
constexpr uint8_t FF2_EGC_OFF = 0x04;
constexpr uint8_t FF2_EGC_ON = 0x05;
constexpr uint8_t FF2_LOCK = 0x06;
constexpr uint8_t FF2_UNLOCK = 0x07;
constexpr uint8_t FF2_PLANES = 0x20;
constexpr uint8_t FF2_256_COLOURS = 0x21;
constexpr uint8_t FF2_400_LINES = 0x68;
constexpr uint8_t FF2_480_LINES = 0x69;
constexpr uint8_t FF2_TEXT_CLOCK_2_5 = 0x82;
constexpr uint8_t FF2_TEXT_CLOCK_5 = 0x83;
constexpr uint8_t FF2_GRAPHICS_CLOCK_2_5 = 0x84;
constexpr uint8_t FF2_GRAPHICS_CLOCK_5 = 0x85;

// Mode status indices (port 9A0h).
constexpr uint8_t STATUS_GDC_CLOCK_BASE = 1;
constexpr uint8_t STATUS_400_LINES = 2;
constexpr uint8_t STATUS_ANALOG = 4;
constexpr uint8_t STATUS_GDC_5MHZ = 9;
constexpr uint8_t STATUS_256_COLOURS = 10;
constexpr uint8_t STATUS_480_LINES = 13;

// Text is rendered again when its memory was written, when a register, cursor or blink change set
// text_changed, or on every drawn frame while smooth scroll is in use. vid_frame_end comes after
// both renders, so the frame it ends has the new layers.
void draw_frame() {
  compose_render_graphics();
  if (dm.text_written || crt.text_changed || crt.crtc[CRTC_SMOOTH_SCROLL] != 0) compose_render_text();
  vid_frame_end();
}

// Runs on both ticks of a frame, so the counts are in ticks: 48 means a phase change every 24
// frames. A count of 0 wraps to 255 and lasts 256 ticks.
void advance_cursor_and_blink() {
  if (!crt.cursor_on) {
    crt.cursor_phase = 0;
  } else if (crt.cursor_blink) {
    if (--crt.cursor_count == 0) {
      crt.cursor_phase ^= 1;
      crt.cursor_count = crt.cursor_rate;
      crt.text_changed = 1;
    }
  } else {
    crt.cursor_phase = 1;
  }
  if (--crt.blink_count == 0) {
    crt.blink_phase ^= 1;
    crt.blink_count = BLINK_RELOAD;
    crt.text_changed = 1;
  }
}

}  // namespace

// Clears both structures first, so a field not listed here starts at 0. The redraw flags and
// text_changed are set to have both layers rendered at the first drawn frame.
void display_regs_reset() {
  std::memset(&vid_regs, 0, sizeof vid_regs);
  std::memset(&crt, 0, sizeof crt);
  vid_regs.mode_flags[MODE_DIGITAL] = 1;
  vid_regs.mode_flags[MODE_REDRAW_PAGE0] = 1;
  vid_regs.mode_flags[MODE_REDRAW_PAGE1] = 1;
  vid_regs.display_enable = 1;
  vid_regs.vsync_irq_armed = 1;
  vid_regs.mode_locked = 1;
  vid_regs.vsync_status = VSYNC_STATUS_ON;
  vid_regs.mode_status = MODE_STATUS_NONE;
  crt.text_changed = 1;
  crt.text_on = 1;
  crt.columns = 80;
  crt.rows = 25;
  crt.cursor_lines = 0x000E;
  crt.cursor_rate = 48;
  crt.cursor_count = 48;
  crt.blink_count = BLINK_RELOAD;
  std::memcpy(crt.crtc, DEFAULT_CRTC, sizeof crt.crtc);
  crt.font_select = 1;
}

void vid_request_redraw() {
  vid_regs.mode_flags[MODE_REDRAW_PAGE0] = 1;
  vid_regs.mode_flags[MODE_REDRAW_PAGE1] = 1;
}

// Outside vertical sync the bit flips on each read, so a loop waiting for either level soon ends.
// That holds for 801 reads (counts 0 to 800) after the even tick clears the counter; later reads
// give 0 until the next frame.
uint8_t vid_hblank_status() {
  if (vid_regs.vsync_status != 0) {
    vid_regs.hblank_status = 0;
  } else if (vid_regs.hblank_reads++ <= HBLANK_TOGGLE_READS) {
    vid_regs.hblank_status ^= HBLANK_STATUS_ON;
  } else {
    vid_regs.hblank_status = 0;
  }
  return vid_regs.hblank_status;
}

void WHW_CALL vid_mode_ff1_write(uint8_t v) {
  switch (v) {
    case FF1_ATTRIBUTE_LINE:
    case FF1_ATTRIBUTE_GRAPHICS_VALUE:
      vid_regs.ff1_readback = static_cast<uint8_t>((vid_regs.ff1_readback & ~FF1_ATTRIBUTE_GRAPHICS) | v);
      crt.text_changed = 1;
      break;
    case FF1_FONT_8X8:
    case FF1_FONT_8X16:
      crt.font_select = v & 1;
      crt.text_changed = 1;
      break;
    case FF1_ODD_LINES_COPY:
    case FF1_ODD_LINES_BLANK:
      // Here the even value is the on state, so the flag cannot be taken from v & 1 as in the
      // other pairs.
      vid_regs.mode_flags[MODE_ODD_LINE_COPY] = v == FF1_ODD_LINES_COPY ? 1 : 0;
      vid_request_redraw();
      break;
    case FF1_MEMSW_LOCK:
    case FF1_MEMSW_WRITE:
      vid_regs.memsw_write_enable = v & 1;
      break;
    case FF1_DISPLAY_OFF:
    case FF1_DISPLAY_ON:
      vid_regs.display_enable = v & 1;
      // The layers are unchanged and just their composition differs, so marking the lines is
      // enough without a redraw.
      compose_mark_all_lines();
      break;
    default:
      break;
  }
}

void WHW_CALL vid_mode_ff2_write(uint8_t v) {
  uint32_t* flags = vid_regs.mode_flags;
  switch (v) {
    case FF2_DIGITAL:
    case FF2_ANALOG:
      flags[MODE_DIGITAL] = v == FF2_DIGITAL ? 1 : 0;
      palette.palette_changed = 1;
      break;
    case FF2_EGC_OFF:
    case FF2_EGC_ON:
      // The EGC and colour-mode switches need an earlier FF2_UNLOCK; while locked, the write is
      // dropped.
      if (vid_regs.mode_locked) break;
      egc.on = v & 1;
      vid_vram_install_for_mode();
      break;
    case FF2_LOCK:
    case FF2_UNLOCK:
      vid_regs.mode_locked = v == FF2_LOCK ? 1 : 0;
      break;
    case FF2_PLANES:
    case FF2_256_COLOURS:
      if (vid_regs.mode_locked) break;
      flags[MODE_256_COLOURS] = v & 1;
      // Both directions leave digital mode. Entering 256 colours turns graphics on, and going back
      // to planes does not turn them off.
      flags[MODE_DIGITAL] = 0;
      if (v == FF2_256_COLOURS) flags[MODE_GRAPHICS_ON] = 1;
      vid_vram_install_for_mode();
      vid_request_redraw();
      palette.palette_changed = 1;
      break;
    case FF2_400_LINES:
    case FF2_480_LINES:
      if (flags[MODE_480_LINES] != static_cast<uint32_t>(v & 1)) {
        flags[MODE_480_LINES] = v & 1;
        vid_frame_resize(FRAME_WIDTH, flags[MODE_480_LINES] ? FRAME_HEIGHT_480 : FRAME_HEIGHT_400);
        palette_build_text_colours();
      }
      break;
    case FF2_TEXT_CLOCK_2_5:
    case FF2_TEXT_CLOCK_5:
      vid_regs.gdc_clock = static_cast<uint8_t>((vid_regs.gdc_clock & ~GDC_CLOCK_TEXT) | (v & 1));
      break;
    case FF2_GRAPHICS_CLOCK_2_5:
    case FF2_GRAPHICS_CLOCK_5:
      // The graphics clock is bit 4 and the text clock bit 0, so 83h and 85h together give 11h,
      // which is GDC_CLOCK_BOTH_5MHZ.
      vid_regs.gdc_clock = static_cast<uint8_t>((vid_regs.gdc_clock & ~GDC_CLOCK_GRAPHICS) | (v & 1) << 4);
      break;
    default:
      break;
  }
}

uint8_t WHW_CALL vid_mode_ff1_read() { return vid_regs.ff1_readback; }
uint8_t WHW_CALL vid_mode_ff2_read() { return vid_regs.ff2_readback; }
uint8_t WHW_CALL vid_read_6e() { return 1; }

// The answer is worked out here and held, so a mode change after the index write is not seen until
// the index is written again. Bit 1 tells that both clocks run at 5 MHz, bit 0 is the state asked
// for: index 10 in 256-colour mode with both clocks at 5 MHz gives 1 | 2 = 3.
void WHW_CALL vid_mode_status_index(uint8_t v) {
  const uint32_t* flags = vid_regs.mode_flags;
  bool five_mhz = vid_regs.gdc_clock == GDC_CLOCK_BOTH_5MHZ;
  uint8_t base = five_mhz ? MODE_STATUS_5MHZ : 0;
  uint32_t value;
  switch (v) {
    case STATUS_GDC_CLOCK_BASE: value = base; break;
    case STATUS_400_LINES: value = (1 - (flags[MODE_ODD_LINE_COPY] & 1)) | base; break;
    case STATUS_ANALOG: value = (1 - (flags[MODE_DIGITAL] & 1)) | base; break;
    case STATUS_GDC_5MHZ: value = (five_mhz ? 1 : 0) | base; break;
    case STATUS_256_COLOURS: value = (flags[MODE_256_COLOURS] & 1) | base; break;
    case STATUS_480_LINES: value = (flags[MODE_480_LINES] & 1) | base; break;
    default: value = MODE_STATUS_NONE; break;
  }
  vid_regs.mode_status = static_cast<uint8_t>(value);
}

uint8_t WHW_CALL vid_mode_status_read() { return vid_regs.mode_status; }
uint8_t WHW_CALL vid_read_9a8() { return vid_regs.mode_flags[MODE_480_LINES] ? 1 : 0; }
void WHW_CALL vid_write_9a8(uint8_t) {}
void WHW_CALL vid_vsync_arm(uint8_t) { vid_regs.vsync_irq_armed = 1; }

void WHW_CALL vid_tick() {
  vid_present_tick();
  if (vid_regs.tick_count & 1) {
    vid_regs.vsync_status = VSYNC_STATUS_ON;
    if (vid_regs.vsync_irq_armed) {
      // One arm gives one interrupt. It is cleared before the call, so an arm made during the call
      // is kept.
      vid_regs.vsync_irq_armed = 0;
      if (vid_host.raise_master_irq) vid_host.raise_master_irq(VSYNC_MASTER_LINE);
    }
  } else {
    vid_regs.vsync_status = 0;
    vid_regs.hblank_reads = 0;
    // Bit 0 tells the two ticks of a frame apart, so the mask starts at bit 1. Frameskip 0 gives
    // mask 0 and draws every frame; 1 gives 2, every second frame (ticks 0, 4, 8); 2 gives 6,
    // every fourth. The setting must be below 32 for the shift.
    uint32_t skip_mask = ((1u << vid_settings.frameskip) - 1) << 1;
    if ((vid_regs.tick_count & skip_mask) == 0) draw_frame();
  }
  advance_cursor_and_blink();
  ++vid_regs.tick_count;
}

void crt_save(StateWriter& out) {
  out.u32(crt.text_changed);
  out.u32(crt.text_on);
  out.u8(crt.columns);
  out.u8(crt.rows);
  out.u32(crt.cursor_on);
  out.u32(crt.cursor_blink);
  out.u32(crt.cursor_phase);
  out.u16(crt.cursor_lines);
  out.u8(crt.cursor_count);
  out.u8(crt.cursor_rate);
  out.u16(crt.cursor_addr);
  out.u8(crt.blink_count);
  out.u32(crt.blink_phase);
  out.bytes(crt.crtc, sizeof crt.crtc);
  out.u8(crt.font_select);
}

void crt_load(StateReader& in) {
  crt.text_changed = in.u32();
  crt.text_on = in.u32();
  uint8_t columns = in.u8();
  // Geometry is forced to the values CrtState allows: an unknown width becomes 80, an unknown
  // height 25.
  crt.columns = columns == 40 ? 40 : 80;
  uint8_t rows = in.u8();
  crt.rows = (rows == 20 || rows == 30) ? rows : 25;
  crt.cursor_on = in.u32();
  crt.cursor_blink = in.u32();
  crt.cursor_phase = in.u32();
  crt.cursor_lines = in.u16();
  crt.cursor_count = in.u8();
  crt.cursor_rate = in.u8();
  crt.cursor_addr = in.u16() & 0x3FFF;
  crt.blink_count = in.u8();
  crt.blink_phase = in.u32();
  in.bytes(crt.crtc, sizeof crt.crtc);
  crt.font_select = in.u8() & 1;
}

void mode_flags_save(StateWriter& out) {
  for (uint32_t flag : vid_regs.mode_flags) out.u32(flag);
}

void mode_flags_load(StateReader& in) {
  // Flags become exactly 0 or 1, since vid_mode_ff2_write compares the whole 480-line word with a
  // single bit. Frame size and VRAM handlers are not touched here.
  for (uint32_t& flag : vid_regs.mode_flags) flag = in.u32() ? 1 : 0;
}
