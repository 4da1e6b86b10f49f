/*
 * Shows a chosen memory region as lines of 16 bytes in hex and characters, with a region menu, a
 * scroll bar and a changeable height. The scroll bar holds the current position: scrolling and
 * resizing write it, and each fill reads it back to find the first line. Window messages change
 * the region or position and then ask for a redraw, which the refresh thread makes on its next
 * tick or, when ticks are suspended, the window makes itself. The view keeps the region and scroll
 * state while the window is closed.
 */
#include "ui/monitor_memory.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "machine/board.h"
#include "machine/memory_bus.h"
#include "platform/gui_dialog.h"
#include "sound/sound_stream.h"
#include "video/video.h"

namespace {

TextGrid grid;

struct MonitorRegion {
  int id;
  uint32_t base;
  uint32_t size;  // 0: main RAM, as large as the machine has
};

// The position in this table is the region number: the REGION_ constants index it, and a menu
// command becomes a region by subtracting the first id. The ids must therefore stay consecutive
// and match the menu below.
constexpr MonitorRegion MonitorRegions[] = {
    {40141, 0x00000000, 0},
    {40142, 0x80000000, 0x40000},
    {40143, 0x80040000, 0x40000},
    {40144, 0x81000000, 0x20000},
    {40145, 0x82000000, 0x80000},
    {40146, 0x82800000, 0x80000},
    {40147, 0xC2140000, 0x2000},
    {40148, 0xC2200000, 0x10000},
};
constexpr int REGION_COUNT = 8;
constexpr int REGION_MAIN_RAM = 0;
constexpr int REGION_HIRES_LAYER0 = 4;
constexpr int REGION_HIRES_LAYER1 = 5;
constexpr int REGION_WAVE_RAM = 7;
constexpr uint32_t WAVE_RAM_SIZE = 0x10000;

constexpr MenuTemplateRow REGION_MENU[] = {
    {0, 0, "&Region", MF_POPUP},
    {1, 40141, "&0 00000000- MAIN RAM", 0},
    {1, 40142, "&1 80000000- VRAM LAYER0", 0},
    {1, 40143, "&2 80040000- VRAM LAYER1", 0},
    {1, 40144, "&3 81000000- PATTERN RAM", 0},
    {1, 40145, "&4 82000000- HIGH-RESO LAYER0", 0},
    {1, 40146, "&5 82800000- HIGH-RESO LAYER1", 0},
    {1, 40147, "&6 C2140000- CMOS", 0},
    {1, 40148, "&7 C2200000- WAVE RAM", 0},
};

// The address takes 8 cells and two blanks, so the bytes start at column 10. Sixteen bytes of
// three cells end at 58, the characters start at 59, and their 17 cells fill the width of 76.
constexpr int LINE_BYTES = 16;
constexpr int HEADER_COLUMN = 10;
constexpr int CHARS_COLUMN = 59;
constexpr int PAGE_LINES = 16;

struct MemoryView {
  int region = REGION_MAIN_RAM;
  uint32_t base = 0;
  int lines = 0;
  ScrollInfo scroll;  // kept while the window is closed
  // Set by the window's messages and read by the tick on the refresh thread, hence atomic.
  std::atomic<bool> moving{false};
} view;

// Main RAM is computed at each call because its size can change: 4 MB gives 262144 lines. The 64
// KB of wave RAM give 4096.
int region_lines(int n) {
  uint32_t size = n == REGION_MAIN_RAM ? static_cast<uint32_t>(emu_ram_mb) * 0x100000u : MonitorRegions[n].size;
  return static_cast<int>(size / LINE_BYTES);
}

// The region's host bytes as they lie now, and how many may be read: a host
// block may have moved (a state load changes the RAM size).
const uint8_t* region_bytes(int n, uint32_t* span) {
  // Wave RAM is read through the sound code's pointer instead of the memory bus. A null pointer
  // comes with a span of 0, so the readers below never follow it.
  if (n == REGION_WAVE_RAM) {
    *span = snd_wave_ram ? WAVE_RAM_SIZE : 0;
    return snd_wave_ram;
  }
  *span = mem_host_span(MonitorRegions[n].base);
  return *span ? mem_host_ptr(MonitorRegions[n].base) : nullptr;
}

// The Shift-JIS lead and trail byte ranges. The single bytes 0xA1-0xDF are half-width katakana and
// count as printable only in the Japanese interface.
bool is_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool is_trail_byte(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool is_shown_single(uint8_t c, bool japanese) {
  return (c >= 0x20 && c <= 0x7E) || (japanese && c >= 0xA1 && c <= 0xDF);
}

// The character column of one line: 16 cells and the blank behind them.
// carry_in: the first byte is the trail of a character the line above
// shows; carry_out: this line's last byte is such a lead byte.
std::string line_chars(const uint8_t* bytes, uint32_t span, uint32_t offset, bool last_line, bool japanese,
                       bool carry_in, bool* carry_out) {
  std::string chars(LINE_BYTES + 1, ' ');
  *carry_out = false;
  auto readable = [&](uint32_t at) { return at < span; };
  // With a carried character the first cell stays blank, as its byte was already shown at the end
  // of the line above. Bytes beyond the readable span also stay blank, while unprintable ones
  // become dots.
  for (int i = carry_in ? 1 : 0; i < LINE_BYTES; ++i) {
    if (!readable(offset + i)) continue;
    uint8_t c = bytes[offset + i];
    if (is_shown_single(c, japanese)) {
      chars[i] = static_cast<char>(c);
      continue;
    }
    chars[i] = '.';
    if (!japanese || !is_lead_byte(c)) continue;
    uint32_t next = offset + i + 1;
    // On the region's last line the 16th byte has no partner, since the byte behind it belongs to
    // something else even if it can be read.
    bool next_in_region = i + 1 < LINE_BYTES || !last_line;
    if (!next_in_region || !readable(next) || !is_trail_byte(bytes[next])) continue;
    // A pair: over two cells; the 16th byte's pair takes the blank behind.
    chars[i] = static_cast<char>(c);
    chars[i + 1] = static_cast<char>(bytes[next]);
    if (i + 1 == LINE_BYTES) *carry_out = true;
    // Skips the trail byte, which could otherwise be taken for a character of its own. For 0x82
    // 0xA0 with the lead at i = 15, the pair fills cells 15 and 16 and the next line starts at its
    // second byte.
    ++i;
  }
  return chars;
}

void put_line(TextGrid& g, int row, uint32_t address, const uint8_t* bytes, uint32_t span, uint32_t offset) {
  std::string text(CHARS_COLUMN, ' ');
  char cell[16];
  std::snprintf(cell, sizeof cell, "%08X", address);
  text.replace(0, 8, cell);
  for (int i = 0; i < LINE_BYTES; ++i) {
    // Bytes outside the readable span leave their two cells blank, so the line keeps its layout
    // when only part of a region, or none of it, can be read.
    if (offset + i < span) {
      std::snprintf(cell, sizeof cell, "%02X", bytes[offset + i]);
      text.replace(HEADER_COLUMN + 3 * i, 2, cell);
    }
    if (i == 7) text[HEADER_COLUMN + 3 * i + 2] = '-';
  }
  text.resize(CHARS_COLUMN - 2);
  textgrid_put(g, 0, row, text);
}

void scroll_to(int pos) {
  ScrollInfo info;
  if (!gui_get_scroll_info(grid.window, SB_VERT, &info)) return;
  // Range and page are written back as they were read; only the position changes.
  gui_set_scroll_info(grid.window, SB_VERT, info.min, info.max, info.page, pos);
}

LResult memory_scroll(uint32_t code) {
  ScrollInfo info;
  if (!gui_get_scroll_info(grid.window, SB_VERT, &info)) return 0;
  int pos = info.pos;
  int max = info.max;
  switch (code) {
    case SB_LINEUP: pos = std::max(pos - 1, 0); break;
    case SB_LINEDOWN: pos = std::min(pos + 1, max); break;
    case SB_PAGEUP: pos = pos < PAGE_LINES ? 0 : pos - PAGE_LINES; break;
    // Compared with max - 16 first, so the last page step lands exactly on max: with max 4071, a
    // position of 4060 goes to 4071 and not to 4076.
    case SB_PAGEDOWN: pos = pos > max - PAGE_LINES ? max : pos + PAGE_LINES; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = info.track; break;
    case SB_TOP: pos = 0; break;
    default: break;
  }
  scroll_to(pos);
  mon_memory_request_redraw();
  return 0;
}

}  // namespace

const MonitorWindow mon_memory_window = {
    1, "MEMORY", "RYT_MON_MEM", 76, 26, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VSCROLL, MON_MENU_REGION, &grid,
    mon_memory_fill, mon_memory_wndproc, mon_memory_handler};

void mon_memory_register_menu() { gui_register_menu(gui_module_main(), MON_MENU_REGION, REGION_MENU); }

void mon_memory_fill(TextGrid& g) {
  mon_put(g, HEADER_COLUMN, 0, "+0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F  0123456789ABCDEF");
  int region = view.region;
  int lines = region_lines(region);
  uint32_t span = 0;
  const uint8_t* bytes = region_bytes(region, &span);
  // Wave RAM lines are numbered from 0, the other regions by their address on the bus.
  uint32_t base = region == REGION_WAVE_RAM ? 0 : MonitorRegions[region].base;
  ScrollInfo scroll;
  gui_get_scroll_info(g.window, SB_VERT, &scroll);
  bool japanese = app_ui_english == 0;
  // The top row starts without a carry because the line above it is not on screen, so a trail byte
  // there is judged as a character by itself.
  bool carry = false;
  for (int row = 1; row < g.rows; ++row) {
    int64_t line = static_cast<int64_t>(scroll.pos) + row - 1;
    if (line >= lines) {
      // Rows past the region's end are overwritten with blanks; otherwise text from an earlier
      // region or position would stay there.
      textgrid_put(g, 0, row, std::string(g.columns, ' '));
      carry = false;
      continue;
    }
    uint32_t offset = static_cast<uint32_t>(line) * LINE_BYTES;
    put_line(g, row, base + offset, bytes, span, offset);
    // carry goes in by value and comes back through the pointer, so each row receives the result
    // of the row above before replacing it.
    textgrid_put(g, CHARS_COLUMN, row,
                 line_chars(bytes, span, offset, line + 1 == lines, japanese, carry, &carry));
  }
}

// The region is stored first because setting the scroll range and checking the menu item both read
// it. Nothing is drawn here; the menu command asks for the redraw itself.
void mon_memory_select_region(int n) {
  if (n < 0 || n >= REGION_COUNT) return;
  view.region = n;
  view.base = MonitorRegions[n].base;
  view.lines = region_lines(n);
  mon_memory_set_scroll(true);
  mon_memory_check_region();
}

void mon_memory_set_scroll(bool from_start) {
  view.lines = region_lines(view.region);
  ScrollInfo old;
  gui_get_scroll_info(grid.window, SB_VERT, &old);
  int max = view.lines - grid.rows + 1;
  // The old position is kept while there are still lines below the window, else the view goes to
  // the end. If main RAM shrinks to 262144 lines, a position of 300000 becomes 262119 at 26 rows.
  int pos = from_start ? 0 : old.pos + grid.rows + 1 < view.lines ? old.pos : max;
  gui_set_scroll_info(grid.window, SB_VERT, 0, max, 1, pos);
}

void mon_memory_check_region() {
  MenuHandle menu = gui_get_menu(grid.window);
  for (int n = 0; n < REGION_COUNT; ++n) gui_check_menu_item(menu, MonitorRegions[n].id, n == view.region);
}

// The two high-resolution regions can be chosen only while the second CRTC exists. If one is
// selected when it is gone, the view falls back to the start of main RAM.
void mon_memory_check_hires() {
  MenuHandle menu = gui_get_menu(grid.window);
  bool hires = video_has_crtc2();
  gui_enable_menu_item(menu, MonitorRegions[REGION_HIRES_LAYER0].id, hires);
  gui_enable_menu_item(menu, MonitorRegions[REGION_HIRES_LAYER1].id, hires);
  mon_memory_leave_hires();
}

void mon_memory_leave_hires() {
  if ((view.region == REGION_HIRES_LAYER0 || view.region == REGION_HIRES_LAYER1) && !video_has_crtc2()) {
    mon_memory_select_region(REGION_MAIN_RAM);
  }
}

void mon_memory_request_redraw() {
  // A pass ticks nothing while the machine is paused or the window minimised, so the window must
  // draw itself on a posted WM_USER. Otherwise a countdown of 0 makes the next tick draw.
  if ((emu_requests.load() & EMU_REQ_PAUSE) || app_minimized) {
    gui_post_message(grid.window, WM_USER, 0, 0);
  } else {
    grid.countdown = 0;
  }
}

void mon_memory_handler(int command) {
  switch (command) {
    case MON_OPEN: {
      bool reopened = textgrid_init(grid, mon_memory_window.columns, mon_memory_window.rows, true,
                                    mon_memory_window.style, true);
      mon_window_create(mon_memory_window);
      // The saved scroll state is put back only after the window is made, because the WM_SIZE sent
      // during creation sets the scroll bar anew. The region needs no restoring, as the view still
      // holds it.
      if (reopened) {
        gui_set_scroll_info(grid.window, SB_VERT, view.scroll.min, view.scroll.max, view.scroll.page,
                            view.scroll.pos);
      } else {
        mon_memory_select_region(REGION_MAIN_RAM);
      }
      mon_memory_check_hires();
      mon_memory_check_region();
      view.moving = false;
      break;
    }
    case MON_CLOSE:
      // Read before the window is destroyed, since the scroll bar goes with it.
      gui_get_scroll_info(grid.window, SB_VERT, &view.scroll);
      mon_window_close(mon_memory_window);
      break;
    case MON_TICK:
      // The countdown goes on falling while the window is moved or sized, so the first tick after
      // that draws at once.
      if (--grid.countdown > 0 || view.moving) return;
      mon_window_redraw(mon_memory_window);
      break;
    case MON_RESET:
      // This may switch the region to main RAM, so it comes before the scroll range is worked out
      // for the current region.
      mon_memory_check_hires();
      // Main RAM may have another size now.
      mon_memory_set_scroll(false);
      break;
    default: break;
  }
}

LResult mon_memory_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_SIZE:
      // The grid must take the new size first: the scroll range below is computed from its row
      // count.
      textgrid_wndproc(grid, window, message, wparam, lparam);
      mon_memory_set_scroll(false);
      mon_memory_request_redraw();
      return 0;
    case WM_SIZING: {
      // Only the height may change: the right edge follows the left.
      int* rect = reinterpret_cast<int*>(lparam);
      rect[2] = rect[0] + grid.window_width;
      return TRUE;
    }
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
      view.moving = message == WM_ENTERSIZEMOVE;
      break;
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      // Only the eight region ids are handled here, 40145 for example becoming region 4; other
      // commands go on to the shared window procedure.
      if (id < MonitorRegions[0].id || id >= MonitorRegions[0].id + REGION_COUNT) break;
      mon_memory_select_region(id - MonitorRegions[0].id);
      mon_memory_request_redraw();
      return 0;
    }
    case WM_VSCROLL: memory_scroll(static_cast<uint32_t>(wparam & 0xFFFF)); break;
    case WM_MOUSEWHEEL:
      // The wheel distance is the signed upper half of wparam. Only its sign is used, so each
      // message moves one line, up when positive and down otherwise.
      memory_scroll(static_cast<int16_t>((wparam >> 16) & 0xFFFF) > 0 ? SB_LINEUP : SB_LINEDOWN);
      break;
    default: break;
  }
  return mon_window_proc(mon_memory_window, window, message, wparam, lparam);
}
