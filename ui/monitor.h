// The debug monitor windows: their table and open state, the refresh thread
// that ticks them every 20 ms, their font and the update-interval popup.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/gui_menu.h"

struct TextGrid;

// Monitor n: 0 CPU, 1 memory, 2 YM2612, 3 PCM, 4 CRTC, 5 sprite, 6 scheduler.
constexpr int MON_COUNT = 7;
// The commands a monitor's handler takes.
constexpr int MON_OPEN = 0;
constexpr int MON_CLOSE = 1;
constexpr int MON_TICK = 2;
constexpr int MON_RESET = 3;
constexpr uint32_t MON_REFRESH_MS = 20;
// Posted to a monitor window: the machine was reset.
constexpr uint32_t WM_MON_RESET = WM_USER + 1;
// Menu templates: the memory monitor's bar, the update-interval popup.
constexpr int MON_MENU_REGION = 185;
constexpr int MON_MENU_INTERVAL = 186;
constexpr int MON_ICON = 109;

extern uint8_t mon_open_flags[8];
extern uint8_t mon_hidden_flags[8];
extern std::atomic<int32_t> mon_open_count;  // -1 ends the refresh thread

void mon_register_menus();
void mon_init();
void mon_shutdown();
void mon_open(int n);
void mon_close(int n);
bool mon_is_open(int n);
// Closes the open monitors for full screen (true) and opens them again after.
void mon_hide_all(bool hide);
// The machine was reset (emulation thread): each open monitor hears of it.
void mon_refresh_all();
FontHandle mon_font();
MenuHandle mon_interval_menu(int32_t interval);

// One pass of the refresh thread: ticks the open monitors unless the machine
// is paused or the main window minimised.
void mon_refresh_pass();
// How many passes the refresh thread has made.
uint32_t mon_refresh_passes();
// The script's `monitor dump N`: after the refresh thread's next pass, logs
// the grid, a line a row: "grid<TAB>N<TAB>ROW<TAB>TEXT" (trailing blanks cut).
void mon_script_dump(int n);
// The grid of monitor n and one of its rows as written (Shift-JIS bytes).
TextGrid& mon_grid(int n);
std::string mon_grid_row(const TextGrid& grid, int row);

// What a monitor window is; the framework opens, ticks and closes it.
struct MonitorWindow {
  int n;
  const char* title;
  const char* class_name;
  int columns, rows;
  uint32_t style;
  int menu_id;
  TextGrid* grid;
  void (*fill)(TextGrid& grid);
  WindowProc proc;
  void (*handler)(int command);
};
// The steps of opening: the grid set up, the window made (with menu_id's
// menu), sized, shown without activation and told to draw itself.
void mon_window_open(const MonitorWindow& monitor);
void mon_window_create(const MonitorWindow& monitor);
void mon_window_close(const MonitorWindow& monitor);
void mon_window_tick(const MonitorWindow& monitor);
// Fills, draws and restarts the countdown (the window's own first drawing).
void mon_window_redraw(const MonitorWindow& monitor);
// What the handler of a monitor without needs of its own does.
void mon_window_handle(const MonitorWindow& monitor, int command);
// WM_CLOSE, WM_USER and WM_MON_RESET; the rest goes to the grid.
LResult mon_window_proc(const MonitorWindow& monitor, WindowHandle window, uint32_t message, WParam wparam,
                        LParam lparam);
// textgrid_put of a printf-formatted text.
void mon_put(TextGrid& grid, int column, int row, const char* format, ...) __attribute__((format(printf, 4, 5)));
// "YES" or " NO".
const char* mon_yes_no(bool flag);
