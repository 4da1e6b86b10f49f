// The character grid of a monitor window: what the monitor wrote last (the
// front buffer), what its bitmap shows (the back buffer), and the bitmap,
// into which only the changed cells are drawn. A grid outlives its window,
// so a monitor opened again keeps its place, size and update interval.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui.h"

constexpr int TEXTGRID_CELL_WIDTH = 6;
constexpr int TEXTGRID_CELL_HEIGHT = 12;
constexpr ColorRef TEXTGRID_BACKGROUND = gdi_rgb(240, 240, 240);
constexpr int32_t TEXTGRID_HOLD_OFF = 100000;  // countdown until the window's first own drawing

// The update interval's popup commands: every 1, 5 or 10 ticks.
constexpr int MON_CMD_INTERVAL_HIGH = 40149;
constexpr int MON_CMD_INTERVAL_MIDDLE = 40150;
constexpr int MON_CMD_INTERVAL_LOW = 40151;

struct TextGrid {
  std::vector<uint8_t> buffers;  // front buffer, then the back buffer right behind it
  uint8_t* front = nullptr;
  uint8_t* back = nullptr;
  int32_t interval = 1;
  std::atomic<int32_t> countdown{0};
  int window_width = 0, window_height = 0;
  int client_width = 0, client_height = 0;
  int columns = 0, rows = 0;
  int cell_width = TEXTGRID_CELL_WIDTH, cell_height = TEXTGRID_CELL_HEIGHT;
  int x = 0, y = 0;
  WindowHandle window = 0;
  FontHandle font = 0;  // set once the grid was set up in this run
  BitmapHandle bitmap = 0;
  // A repaint asked of the window and not yet done: one is enough however
  // often the grid is drawn meanwhile.
  std::atomic<bool> paint_posted{false};
};

// Clears window, buffers and bitmap; true when the grid was set up before in
// this run (size, place and interval kept), else sizes it for columns x rows
// cells (in_cells) or pixels, and places it as the next monitor window by
// the outer size of a window of that style (with a menu bar when `menu`).
bool textgrid_init(TextGrid& grid, int columns, int rows, bool in_cells, uint32_t style, bool menu);
// Frees buffers and bitmap and keeps the window's place for the next opening.
void textgrid_destroy(TextGrid& grid);
// A new client size: cells rounded up, both buffers blank, a plain bitmap.
void textgrid_resize(TextGrid& grid, int client_width, int client_height);
// Writes text from (column, row) on; a line feed goes to the start column of
// the following row; the first byte beyond the last column or row ends it.
void textgrid_put(TextGrid& grid, int column, int row, std::string_view text);
// Draws the changed runs; the number of characters drawn.
int textgrid_draw_changes(TextGrid& grid, DcHandle dc);
// Draws the changes into the bitmap and, when any, asks the window to show it.
void textgrid_present(TextGrid& grid);
// What every monitor window does with the messages it leaves to the grid.
LResult textgrid_wndproc(TextGrid& grid, WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
