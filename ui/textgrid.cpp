#include "ui/textgrid.h"

#include <algorithm>
#include <string>

#include "app/app.h"
#include "machine/settings.h"
#include "platform/gui_dialog.h"
#include "platform/gui_menu.h"
#include "ui/monitor.h"
#include "ui/statusbar.h"

namespace {

// Shift-JIS lead bytes: this byte and the one behind it are one character.
bool is_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

int ceil_div(int value, int by) { return value <= 0 ? 0 : (value + by - 1) / by; }

void fill_background(BitmapHandle bitmap, int width, int height) {
  DcHandle dc = gdi_create_compatible_dc(0);
  BitmapHandle old = gdi_select_bitmap(dc, bitmap);
  gdi_set_brush_color(dc, TEXTGRID_BACKGROUND);
  gdi_pat_blt(dc, 0, 0, width, height, PATCOPY);
  gdi_select_bitmap(dc, old);
  gdi_delete_dc(dc);
}

// Each further monitor opens this much lower and to the right.
constexpr int MONITOR_CASCADE = 20;

// A monitor opens beside the main window, so that it never covers the
// guest's picture: right of it, else below, else left, else above, the
// first that lies wholly on the screen, `offset` pixels further along; when
// none does, right of it as far as the screen allows, and below its menu
// bar, which stays in reach whatever keeps the monitor above the window.
void place_beside_main_window(TextGrid& grid, int offset) {
  int main[4] = {settings.WindowPosX, settings.WindowPosY, 0, 0};
  if (app_main_window) gui_get_window_rect(app_main_window, main);
  const int w = grid.window_width, h = grid.window_height;
  const int places[4][2] = {
      {main[0] + main[2] + offset, main[1] + offset},
      {main[0] + offset, main[1] + main[3] + offset},
      {main[0] - w - offset, main[1] + offset},
      {main[0] + offset, main[1] - h - offset},
  };
  for (const auto& place : places) {
    if (place[0] >= 0 && place[1] >= 0 && place[0] + w <= app_screen_width && place[1] + h <= app_screen_height) {
      grid.x = place[0];
      grid.y = place[1];
      return;
    }
  }
  const int below_bar = main[1] + gui_system_metric(SM_CYDLGFRAME) + gui_system_metric(SM_CYCAPTION) +
                        gui_system_metric(SM_CYMENU);
  grid.x = std::max(0, std::min(places[0][0], app_screen_width - w));
  grid.y = std::max({0, below_bar, std::min(below_bar + offset, app_screen_height - h)});
}

}  // namespace

bool textgrid_init(TextGrid& grid, int columns, int rows, bool in_cells, uint32_t style, bool menu) {
  grid.window = 0;
  grid.buffers.clear();
  grid.front = grid.back = nullptr;
  grid.bitmap = 0;
  grid.countdown = TEXTGRID_HOLD_OFF;
  if (grid.font != 0 && grid.font == mon_font()) return true;
  grid.interval = 1;
  grid.cell_width = TEXTGRID_CELL_WIDTH;
  grid.cell_height = TEXTGRID_CELL_HEIGHT;
  grid.client_width = in_cells ? columns * TEXTGRID_CELL_WIDTH : columns;
  grid.client_height = in_cells ? rows * TEXTGRID_CELL_HEIGHT : rows;
  // The window's final outer size: a sizing frame is wider than a fixed
  // one, and a scroll bar and a menu bar take their room too.
  bool sizing = style & WS_THICKFRAME;
  grid.window_width = grid.client_width + 2 * gui_system_metric(sizing ? SM_CXFRAME : SM_CXDLGFRAME) +
                      ((style & WS_VSCROLL) ? gui_system_metric(SM_CXVSCROLL) : 0);
  grid.window_height = grid.client_height + gui_system_metric(SM_CYCAPTION) +
                       2 * gui_system_metric(sizing ? SM_CYFRAME : SM_CYDLGFRAME) +
                       (menu ? gui_system_metric(SM_CYMENU) : 0);
  place_beside_main_window(grid, mon_open_count.load() * MONITOR_CASCADE);
  grid.font = mon_font();
  return false;
}

void textgrid_destroy(TextGrid& grid) {
  if (grid.bitmap) gdi_delete_bitmap(grid.bitmap);
  grid.bitmap = 0;
  // A repaint still waiting goes with the window: the window opened next
  // must ask for its own, or it never shows more than it had.
  grid.paint_posted = false;
  grid.buffers.clear();
  grid.buffers.shrink_to_fit();
  grid.front = grid.back = nullptr;
  int rect[4];
  if (gui_get_window_rect(grid.window, rect)) {
    grid.x = rect[0];
    grid.y = rect[1];
  }
}

void textgrid_resize(TextGrid& grid, int client_width, int client_height) {
  grid.columns = ceil_div(client_width, grid.cell_width);
  grid.rows = ceil_div(client_height, grid.cell_height);
  grid.window_width += client_width - grid.client_width;
  grid.window_height += client_height - grid.client_height;
  grid.client_width = client_width;
  grid.client_height = client_height;
  size_t cells = static_cast<size_t>(grid.columns) * grid.rows;
  grid.buffers.assign(2 * cells + 4, ' ');
  grid.front = grid.buffers.data();
  grid.back = grid.buffers.data() + cells;
  if (grid.bitmap) gdi_delete_bitmap(grid.bitmap);
  grid.bitmap = gdi_create_bitmap(client_width, client_height);
  if (grid.bitmap) fill_background(grid.bitmap, client_width, client_height);
}

void textgrid_put(TextGrid& grid, int column, int row, std::string_view text) {
  if (!grid.front || column < 0 || row < 0) return;
  int col = column;
  for (char ch : text) {
    if (ch == '\n') {
      col = column;
      ++row;
      continue;
    }
    if (col >= grid.columns || row >= grid.rows) return;
    grid.front[row * grid.columns + col] = static_cast<uint8_t>(ch);
    ++col;
  }
}

int textgrid_draw_changes(TextGrid& grid, DcHandle dc) {
  if (!grid.front) return 0;
  int drawn = 0;
  const int columns = grid.columns;
  for (int row = 0; row < grid.rows; ++row) {
    uint8_t* front = grid.front + row * columns;
    uint8_t* back = grid.back + row * columns;
    // A lead byte in the last column has no cell for its trail: a single byte.
    auto pair_at = [&](int col) { return is_lead_byte(front[col]) && col + 1 < columns; };
    auto pair_same = [&](int col) { return front[col] == back[col] && front[col + 1] == back[col + 1]; };
    int col = 0;
    while (col < columns) {
      if (pair_at(col) ? pair_same(col) : front[col] == back[col]) {
        col += pair_at(col) ? 2 : 1;
        continue;
      }
      int start = col;
      while (col < columns) {
        if (pair_at(col)) {
          if (pair_same(col)) break;
          back[col] = front[col];
          back[col + 1] = front[col + 1];
          col += 2;
        } else {
          if (front[col] == back[col]) break;
          // The cell behind was the trail of the character overwritten now:
          // mark it changed so that it is drawn again by itself.
          if (is_lead_byte(back[col]) && col + 1 < columns) back[col + 1] = 0;
          back[col] = front[col];
          ++col;
        }
        ++drawn;
      }
      gdi_text_out(dc, start * grid.cell_width, row * grid.cell_height,
                   std::string(reinterpret_cast<const char*>(back + start), col - start));
    }
  }
  return drawn;
}

void textgrid_present(TextGrid& grid) {
  if (!grid.bitmap) return;
  DcHandle dc = gdi_create_compatible_dc(0);
  BitmapHandle old_bitmap = gdi_select_bitmap(dc, grid.bitmap);
  FontHandle old_font = gdi_select_font(dc, grid.font);
  gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
  gdi_set_bk_color(dc, TEXTGRID_BACKGROUND);
  int drawn = textgrid_draw_changes(grid, dc);
  gdi_select_font(dc, old_font);
  gdi_select_bitmap(dc, old_bitmap);
  gdi_delete_dc(dc);
  // Only the window's own thread puts the bitmap on it.
  if (drawn > 0 && !grid.paint_posted.exchange(true) && !gui_post_message(grid.window, WM_PAINT, 0, 0)) {
    grid.paint_posted = false;
  }
}

LResult textgrid_wndproc(TextGrid& grid, WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_SIZE:
      // The refresh thread writes into the buffers under the lock.
      app_enter_lock();
      textgrid_resize(grid, static_cast<int>(lparam & 0xFFFF), static_cast<int>((lparam >> 16) & 0xFFFF));
      app_leave_lock();
      return 0;
    case WM_PAINT: {
      grid.paint_posted = false;
      if (!grid.bitmap) return 0;
      DcHandle dc = gdi_get_dc(window);
      DcHandle source = gdi_create_compatible_dc(dc);
      BitmapHandle old = gdi_select_bitmap(source, grid.bitmap);
      gdi_bit_blt(dc, 0, 0, grid.client_width, grid.client_height, source, 0, 0, SRCCOPY);
      gdi_select_bitmap(source, old);
      gdi_delete_dc(source);
      gdi_release_dc(window, dc);
      return 0;
    }
    case WM_COMMAND:
      switch (wparam & 0xFFFF) {
        case MON_CMD_INTERVAL_HIGH: grid.interval = 1; return 0;
        case MON_CMD_INTERVAL_MIDDLE: grid.interval = 5; return 0;
        case MON_CMD_INTERVAL_LOW: grid.interval = 10; return 0;
        default: break;
      }
      break;
    case WM_RBUTTONUP: {
      // Client point to screen: the frame is even on both sides, the caption above.
      int rect[4] = {0, 0, 0, 0};
      gui_get_window_rect(window, rect);
      int border = (grid.window_width - grid.client_width) / 2;
      int x = rect[0] + border + static_cast<int16_t>(lparam & 0xFFFF);
      int y = rect[1] + grid.window_height - grid.client_height - border + static_cast<int16_t>((lparam >> 16) & 0xFFFF);
      int chosen = gui_track_popup_menu(mon_interval_menu(grid.interval), window, x, y);
      if (chosen != 0) gui_send_message(window, WM_COMMAND, static_cast<WParam>(chosen), 0);
      return 0;
    }
    case WM_ENTERSIZEMOVE: ui_set_paused(true); return 0;
    case WM_EXITSIZEMOVE: ui_set_paused(false); return 0;
    default: break;
  }
  return gui_def_window_proc(window, message, wparam, lparam);
}
