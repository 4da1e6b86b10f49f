/*
 * Turns the bytes written to two display controllers into screen state. A command byte passes
 * through log_command, which records it and restarts the parameter index; the bytes that follow
 * are routed by last_command, so a command must come before its parameters. The text side passes
 * its results to crt, while the graphics side keeps raw bytes in params for gdc_draw and asks for
 * redraws. Replies wait in read_buf until the read ports fetch them.
 */
#include "plugins/whw/display/gdc.h"

#include <algorithm>
#include <cstring>

#include "platform/state_fields.h"
#include "plugins/whw/display/display_regs.h"

GdcState gdc_text;
GdcState gdc_gfx;

namespace {

// Commands.
constexpr uint8_t CMD_DISPLAY_OFF = 0x0C;
constexpr uint8_t CMD_DISPLAY_OFF_2 = 0x0E;
constexpr uint8_t CMD_DISPLAY_ON = 0x0D;
constexpr uint8_t CMD_DISPLAY_ON_2 = 0x0F;
constexpr uint8_t CMD_START = 0x6B;
constexpr uint8_t CMD_CSRR = 0xE0;
constexpr uint8_t CMD_GCHRD = 0x68;
constexpr uint8_t CMD_VECTE = 0x6C;
constexpr uint8_t CMD_WDAT_MASK = 0xE4;
constexpr uint8_t CMD_WDAT = 0x20;
// 0Eh and 0Fh share their codes with the second display off and on commands: the graphics side
// switches the display when one arrives, then takes its parameters as sync bytes.
constexpr uint8_t CMD_SYNC = 0x0E;
constexpr uint8_t CMD_SYNC_2 = 0x0F;
constexpr uint8_t CMD_ZOOM = 0x46;
constexpr uint8_t CMD_PITCH = 0x47;
constexpr uint8_t CMD_CSRW = 0x49;
constexpr uint8_t CMD_CSRFORM = 0x4B;
constexpr uint8_t CMD_VECTW = 0x4C;
constexpr uint8_t CMD_PRAM = 0x70;  // 70h-7Fh: parameter RAM from index n
constexpr uint8_t CMD_PRAM_MASK = 0xF0;
constexpr uint8_t PRAM_LAST = 15;

// CSRFORM P1 line-count codes and the text rows they give.
struct RowsRow {
  uint8_t lines;
  uint8_t rows;
};
constexpr RowsRow CSRFORM_ROWS[] = {
    {7, 25},
    {9, 20},
    {18, 25},
    {19, 20},
    {23, 20},
};
constexpr uint8_t CSRFORM_LINES_480 = 15;
constexpr uint8_t CSRFORM_CURSOR_ON = 0x80;
constexpr uint8_t CSRFORM_NO_BLINK = 0x20;
constexpr uint16_t EAD_MASK = 0xFFF;

// FULL and EMPTY follow the log position: commands act on arrival, so EMPTY is reported except
// while log_count stands at exactly GDC_LOG_SIZE.
uint8_t status_of(GdcState& g) {
  return static_cast<uint8_t>(vid_regs.vsync_status | vid_hblank_status() |
                              (g.log_count == GDC_LOG_SIZE ? GDC_STATUS_FIFO_FULL : 0) |
                              (g.log_count < GDC_LOG_SIZE ? GDC_STATUS_FIFO_EMPTY : 0) |
                              (g.read_size != 0 ? GDC_STATUS_DATA_READY : 0));
}

uint8_t read_of(GdcState& g) {
  if (g.read_pos >= g.read_size) return 0xFF;
  uint8_t value = g.read_buf[g.read_pos++];
  // Taking the last byte clears both fields, so DATA_READY drops and further reads give 0xFF until
  // another command fills the buffer.
  if (g.read_pos >= g.read_size) g.read_pos = g.read_size = 0;
  return value;
}

void log_command(GdcState& g, uint8_t command) {
  // The wrap waits for the next command, so FULL shows after the 512th one until the 513th is
  // stored at index 0.
  if (g.log_count > GDC_LOG_SIZE - 1) g.log_count = 0;
  g.log[g.log_count++] = command;
  g.last_command = command;
  g.param_count = 0;
  g.read_pos = 0;
}

// Parameter RAM: each parameter fills the following index, the last one
// keeps taking them.
void pram_write(GdcState& g, uint8_t value) {
  uint8_t n = g.last_command & 0x0F;
  g.pram[n] = value;
  // last_command doubles as the write position: after command 78h the first byte goes to pram[8]
  // and last_command becomes 79h. Stopping at 7Fh keeps it within the range the parameter handlers
  // test for.
  if (n < PRAM_LAST) ++g.last_command;
}

void text_csrform(uint8_t value) {
  switch (gdc_text.param_count) {
    case 0: {
      crt.cursor_on = (value & CSRFORM_CURSOR_ON) ? 1 : 0;
      uint8_t lines = value & 0x1F;
      if (lines == CSRFORM_LINES_480) crt.rows = vid_regs.mode_flags[MODE_480_LINES] ? 30 : 25;
      for (const RowsRow& row : CSRFORM_ROWS)
        if (row.lines == lines) crt.rows = row.rows;
      break;
    }
    case 1:
      crt.cursor_blink = (value & CSRFORM_NO_BLINK) ? 0 : 1;
      crt.cursor_lines = static_cast<uint16_t>((value & 0x1F) << 8 | (crt.cursor_lines & 0xFF));
      break;
    case 2: {
      uint8_t bottom = value < 8 ? 15 : (value >> 3) & 0x1F;
      crt.cursor_lines = static_cast<uint16_t>((crt.cursor_lines & 0xFF00) | bottom);
      break;
    }
    default:
      return;
  }
  gdc_text.csrform[gdc_text.param_count] = value;
}

// Stores the n-th parameter of a graphics command into params[first + n]
// while n < count.
bool gfx_store(int first, uint32_t count, uint8_t value) {
  // Dropping surplus bytes protects the next group in params: an unchecked twelfth VECTW byte
  // would land on params[23], the first TEXTW byte.
  if (gdc_gfx.param_count >= count) return false;
  gdc_gfx.params[first + gdc_gfx.param_count] = value;
  return true;
}

void save_common(StateWriter& out, const GdcState& g) {
  out.bytes(g.log, sizeof g.log);
  out.u8(g.last_command);
  out.u32(g.log_count);
  out.u32(g.param_count);
  out.u32(g.read_pos);
  out.u32(g.read_size);
  out.bytes(g.pram, sizeof g.pram);
}

void load_common(StateReader& in, GdcState& g) {
  in.bytes(g.log, sizeof g.log);
  g.last_command = in.u8();
  // 512 is a valid count, since log_command wraps before storing. A larger one would make
  // status_of report neither FULL nor EMPTY.
  g.log_count = std::min(in.u32(), GDC_LOG_SIZE);
  g.param_count = std::min(in.u32(), GDC_READ_SIZE);
  g.read_pos = std::min(in.u32(), GDC_READ_SIZE);
  g.read_size = std::min(in.u32(), GDC_READ_SIZE);
  in.bytes(g.pram, sizeof g.pram);
}

}  // namespace

void gdc_reset() {
  std::memset(&gdc_text, 0, sizeof gdc_text);
  std::memset(&gdc_gfx, 0, sizeof gdc_gfx);
  gdc_text.csrform[0] = 15;
  gdc_text.csrform[2] = 0x7B;
  gdc_gfx.params[GP_CSRFORM] = 1;
  gdc_gfx.params[GP_PITCH] = 40;
  gdc_gfx.params[GP_SYNC + 1] = 39;
}

uint8_t WHW_CALL gdc_master_status() { return status_of(gdc_text); }

uint8_t WHW_CALL gdc_slave_status() {
  uint8_t status = status_of(gdc_gfx) | GDC_STATUS_GRAPHICS;
  // The figure is finished when gdc_draw returns, so DRAWING is imitated by counting status reads:
  // after a draw the next 20 reads show it and the 21st does not.
  if (gdc_gfx.draw_busy) {
    --gdc_gfx.draw_busy;
    status |= GDC_STATUS_DRAWING;
  }
  return status;
}

uint8_t WHW_CALL gdc_master_read() { return read_of(gdc_text); }
uint8_t WHW_CALL gdc_slave_read() { return read_of(gdc_gfx); }

void WHW_CALL gdc_master_command(uint8_t v) {
  log_command(gdc_text, v);
  switch (v) {
    case CMD_DISPLAY_OFF:
    case CMD_DISPLAY_OFF_2:
      crt.text_on = 0;
      crt.text_changed = 1;
      break;
    case CMD_DISPLAY_ON:
    case CMD_DISPLAY_ON_2:
    case CMD_START:
      crt.text_on = 1;
      crt.text_changed = 1;
      break;
    case CMD_CSRR: {
      // cursor_addr counts bytes and the reply counts words: A0h is returned as 50h, 00h and three
      // zeros.
      uint16_t ead = (crt.cursor_addr >> 1) & EAD_MASK;
      uint8_t reply[GDC_READ_SIZE] = {static_cast<uint8_t>(ead), static_cast<uint8_t>(ead >> 8), 0, 0, 0};
      std::memcpy(gdc_text.read_buf, reply, sizeof reply);
      gdc_text.read_size = GDC_READ_SIZE;
      break;
    }
    default:
      break;
  }
}

void WHW_CALL gdc_slave_command(uint8_t v) {
  log_command(gdc_gfx, v);
  switch (v) {
    case CMD_DISPLAY_OFF:
    case CMD_DISPLAY_OFF_2:
      vid_regs.mode_flags[MODE_GRAPHICS_ON] = 0;
      vid_request_redraw();
      break;
    case CMD_DISPLAY_ON:
    case CMD_DISPLAY_ON_2:
    case CMD_START:
      vid_regs.mode_flags[MODE_GRAPHICS_ON] = 1;
      vid_request_redraw();
      break;
    case CMD_CSRR:
      std::memset(gdc_gfx.read_buf, 0, sizeof gdc_gfx.read_buf);
      gdc_gfx.read_size = GDC_READ_SIZE;
      break;
    case CMD_GCHRD:
    case CMD_VECTE:
      gdc_draw();
      gdc_gfx.draw_busy = GDC_DRAW_BUSY_READS;
      break;
    default:
      // The mask ignores bits 3 and 4, so 23h and 3Bh both select mode 3.
      if ((v & CMD_WDAT_MASK) == CMD_WDAT) gdc_gfx.wdat_mode = v & 3;
      break;
  }
}

void WHW_CALL gdc_master_param(uint8_t v) {
  crt.text_changed = 1;
  uint8_t command = gdc_text.last_command;
  if (command == CMD_CSRFORM) {
    text_csrform(v);
  } else if (command == CMD_PITCH) {
    if (gdc_text.param_count == 0) gdc_text.pitch = v;
  } else if (command == CMD_CSRW) {
    if (gdc_text.param_count < 3) gdc_text.csrw[gdc_text.param_count] = v;
    // Waiting for the second byte keeps a half-sent address out of crt. Words become bytes here:
    // 50h, 00h gives A0h.
    if (gdc_text.param_count == 1)
      crt.cursor_addr = static_cast<uint16_t>(2 * (gdc_text.csrw[0] | gdc_text.csrw[1] << 8));
  } else if ((command & CMD_PRAM_MASK) == CMD_PRAM) {
    pram_write(gdc_text, v);
  }
  ++gdc_text.param_count;
}

void WHW_CALL gdc_slave_param(uint8_t v) {
  uint8_t command = gdc_gfx.last_command;
  bool redraw = false;
  if (command <= 0x0D) {
    redraw = true;
  } else if (command == CMD_SYNC || command == CMD_SYNC_2) {
    gfx_store(GP_SYNC, 8, v);
    redraw = true;
  } else if (command == CMD_ZOOM) {
    gfx_store(GP_ZOOM, 1, v);
  } else if (command == CMD_PITCH) {
    gfx_store(GP_PITCH, 1, v);
    redraw = true;
  } else if (command == CMD_CSRW) {
    gfx_store(GP_CSRW, 3, v);
  } else if (command == CMD_CSRFORM) {
    gfx_store(GP_CSRFORM, 3, v);
    redraw = true;
  } else if (command == CMD_VECTW) {
    gfx_store(GP_VECTW, 11, v);
  } else if ((command & CMD_PRAM_MASK) == CMD_PRAM) {
    uint8_t n = command & 0x0F;
    // Parameter RAM 8-15 also feeds gdc_draw: indexes 8 and 9 form the 16-dot pattern and all
    // eight the character rows. n has to be taken before pram_write moves last_command on.
    if (n >= 8) gdc_gfx.params[GP_TEXTW + n - 8] = v;
    pram_write(gdc_gfx, v);
    redraw = true;
  }
  if (redraw) vid_request_redraw();
  ++gdc_gfx.param_count;
}

void gdc_text_save(StateWriter& out) {
  save_common(out, gdc_text);
  out.bytes(gdc_text.csrform, sizeof gdc_text.csrform);
  out.bytes(gdc_text.csrw, sizeof gdc_text.csrw);
  out.u8(gdc_text.pitch);
  out.bytes(gdc_text.read_buf, sizeof gdc_text.read_buf);
}

void gdc_text_load(StateReader& in) {
  load_common(in, gdc_text);
  in.bytes(gdc_text.csrform, sizeof gdc_text.csrform);
  in.bytes(gdc_text.csrw, sizeof gdc_text.csrw);
  gdc_text.pitch = in.u8();
  in.bytes(gdc_text.read_buf, sizeof gdc_text.read_buf);
}

void gdc_gfx_save(StateWriter& out) {
  save_common(out, gdc_gfx);
  out.bytes(gdc_gfx.params, sizeof gdc_gfx.params);
  out.bytes(gdc_gfx.read_buf, sizeof gdc_gfx.read_buf);
  out.u8(gdc_gfx.wdat_mode);
  out.u32(gdc_gfx.draw_busy);
}

void gdc_gfx_load(StateReader& in) {
  load_common(in, gdc_gfx);
  in.bytes(gdc_gfx.params, sizeof gdc_gfx.params);
  in.bytes(gdc_gfx.read_buf, sizeof gdc_gfx.read_buf);
  // The mask here and the limit below hold both values to what gdc_slave_command can set.
  gdc_gfx.wdat_mode = in.u8() & 3;
  gdc_gfx.draw_busy = std::min(in.u32(), GDC_DRAW_BUSY_READS);
}
