/*
 * Runs the debug monitors from one table of descriptors, each with a handler that takes open,
 * close, tick and reset commands. A background thread sleeps while the open count is 0; above 0 it
 * makes a pass, ticks the handlers of the open monitors and rests 20 ms, and a negative count ends
 * it. The app lock covers ticking, closing and copying a grid's text, while the Refresh mutex
 * covers the pass counter and the wake-ups. Closing takes the mutex inside the app lock, so no
 * code here asks for the app lock while it holds the mutex.
 */
#include "ui/monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "machine/board.h"
#include "platform/text.h"
#include "ui/menu.h"
#include "ui/monitor_cpu.h"
#include "ui/monitor_crtc.h"
#include "ui/monitor_memory.h"
#include "ui/monitor_pcm.h"
#include "ui/monitor_scheduler.h"
#include "ui/monitor_sprite.h"
#include "ui/monitor_ym2612.h"
#include "ui/textgrid.h"

uint8_t mon_open_flags[8];
uint8_t mon_hidden_flags[8];
std::atomic<int32_t> mon_open_count;

namespace {

// The index is the monitor number used by the flags, the menu and the script, so each entry must
// stand at the position its own n gives; WM_CLOSE passes that n back to mon_close.
const MonitorWindow* const MonitorHandlers[MON_COUNT] = {
    &mon_cpu_window, &mon_memory_window, &mon_ym2612_window, &mon_pcm_window,
    &mon_crtc_window, &mon_sprite_window, &mon_scheduler_window,
};

// The level 0 row is the popup itself, which mon_interval_menu fetches as sub-menu 0; the rows of
// level 1 are its items.
constexpr MenuTemplateRow INTERVAL_MENU[] = {
    {0, 0, "Speed", MF_POPUP},
    {1, 40149, "&0 Update interval: High", 0},
    {1, 40150, "&1 Middle", 0},
    {1, 40151, "&2 Low", 0},
};

constexpr uint32_t SCRIPT_DUMP_WAIT_MS = 30000;

struct Refresh {
  std::mutex mutex;  // guards the sleep and wake of the thread, and passes
  std::condition_variable cv;
  std::thread thread;
  bool running = false;
  bool ended = false;
  uint32_t passes = 0;  // refresh passes made, ticked or not
  FontHandle font = 0;
  MenuHandle interval_menu = 0;
};

// Allocated once and never freed, so a thread that mon_shutdown had to detach can still use the
// mutex and the condition variable while the program's static objects are destroyed.
Refresh& refresh() {
  static Refresh* r = new Refresh;
  return *r;
}

// The count changes under the mutex so that the change cannot fall between the refresh thread's
// test of it and its going to sleep, which would lose the wake-up. All waiters are notified
// because the refresh thread, a script dump and mon_shutdown share one condition variable.
void set_open_count(int32_t value) {
  Refresh& r = refresh();
  std::lock_guard<std::mutex> lock(r.mutex);
  mon_open_count = value;
  r.cv.notify_all();
}

// Asleep while no monitor is open; one pass every 20 ms while one is.
void refresh_loop() {
  Refresh& r = refresh();
  std::unique_lock<std::mutex> lock(r.mutex);
  for (;;) {
    r.cv.wait(lock, [] { return mon_open_count.load() != 0; });
    if (mon_open_count.load() < 0) break;
    // The pass takes the app lock, and mon_close takes this mutex while holding that lock; keeping
    // the mutex here could leave both threads waiting for each other.
    lock.unlock();
    mon_refresh_pass();
    lock.lock();
    // Only a negative count cuts this rest short. Opening a monitor or counting a pass also
    // notifies, but the predicate sends the thread back to sleep for what is left of the 20 ms.
    r.cv.wait_for(lock, std::chrono::milliseconds(MON_REFRESH_MS), [] { return mon_open_count.load() < 0; });
  }
  r.ended = true;
  r.cv.notify_all();
}

}  // namespace

void mon_register_menus() {
  gui_register_menu(gui_module_main(), MON_MENU_INTERVAL, INTERVAL_MENU);
  mon_memory_register_menu();
}

// Made on first use and kept until mon_shutdown, so the language in force at that first call
// decides the character set and face name for all later callers.
FontHandle mon_font() {
  Refresh& r = refresh();
  if (!r.font) {
    bool english = app_ui_english != 0;
    r.font = gdi_create_font(FontParams{-TEXTGRID_CELL_HEIGHT, 0, english ? ANSI_CHARSET : SHIFTJIS_CHARSET,
                                        english ? "MS Gothic" : "ＭＳゴシック"});
  }
  return r.font;
}

// One popup is loaded and reused, so the marks are set anew from the caller's interval on each
// call. An interval other than 1, 5 or 10 leaves all three items unchecked.
MenuHandle mon_interval_menu(int32_t interval) {
  Refresh& r = refresh();
  if (!r.interval_menu) r.interval_menu = gui_load_menu(gui_module_main(), MON_MENU_INTERVAL);
  MenuHandle popup = gui_get_sub_menu(r.interval_menu, 0);
  gui_check_menu_item(popup, MON_CMD_INTERVAL_HIGH, interval == 1);
  gui_check_menu_item(popup, MON_CMD_INTERVAL_MIDDLE, interval == 5);
  gui_check_menu_item(popup, MON_CMD_INTERVAL_LOW, interval == 10);
  return popup;
}

void mon_init() {
  Refresh& r = refresh();
  // The flags and the count start at 0 with the program; a monitor that a
  // command opened while start-up was still dispatching stays open.
  mon_font();
  mon_interval_menu(1);
  r.ended = false;
  r.thread = std::thread(refresh_loop);
  r.running = true;
  gui_set_monitor_dump_handler(mon_script_dump);
}

void mon_shutdown() {
  Refresh& r = refresh();
  gui_set_monitor_dump_handler(nullptr);
  set_open_count(-1);
  if (r.running) {
    std::unique_lock<std::mutex> lock(r.mutex);
    // The wait is bounded because a pass may be blocked, for instance on the app lock; after one
    // second without the ended flag the thread is detached below.
    bool ended = r.cv.wait_for(lock, std::chrono::milliseconds(1000), [&] { return r.ended; });
    lock.unlock();
    // A thread stuck inside a pass is left behind rather than waited for.
    if (ended) {
      r.thread.join();
    } else {
      r.thread.detach();
    }
    r.running = false;
  }
  // The handlers are called directly rather than through mon_close, so the count stays at -1 and
  // the menu's check marks are left alone.
  for (int n = 0; n < MON_COUNT; ++n) {
    if (mon_open_flags[n]) MonitorHandlers[n]->handler(MON_CLOSE);
  }
  for (uint8_t& flag : mon_open_flags) flag = 0;
  if (r.interval_menu) gui_destroy_menu(r.interval_menu);
  r.interval_menu = 0;
  if (r.font) gdi_delete_font(r.font);
  r.font = 0;
}

void mon_open(int n) {
  if (n < 0 || n >= MON_COUNT || mon_open_flags[n]) return;
  // The handler builds the grid and window before the flag is set, since a tick goes only to
  // flagged monitors and must not reach a half-made one. The notification below wakes the sleeping
  // refresh thread and a script dump waiting for this monitor.
  MonitorHandlers[n]->handler(MON_OPEN);
  {
    Refresh& r = refresh();
    std::lock_guard<std::mutex> lock(r.mutex);
    mon_open_count += 1;
    mon_open_flags[n] = 1;
    r.cv.notify_all();
  }
  menu_check_monitor(n, true);
}

void mon_close(int n) {
  if (n < 0 || n >= MON_COUNT || !mon_open_flags[n]) return;
  // A pass holds the same lock while it ticks, so the grid is not torn down in the middle of a
  // drawing, and the cleared flag keeps later passes away from it.
  app_enter_lock();
  mon_open_flags[n] = 0;
  MonitorHandlers[n]->handler(MON_CLOSE);
  set_open_count(mon_open_count.load() - 1);
  // The thread sleeps by itself once the count is 0.
  if (mon_open_count.load() == 0) gui_set_focus(app_main_window);
  app_leave_lock();
  menu_check_monitor(n, false);
}

bool mon_is_open(int n) { return n >= 0 && n < MON_COUNT && mon_open_flags[n] != 0; }

void mon_hide_all(bool hide) {
  for (int n = 0; n < 8; ++n) {
    if (hide) {
      // The flag is saved before mon_close clears it. The loop covers all eight flags; mon_close
      // and mon_open ignore number 7, which has no monitor.
      mon_hidden_flags[n] = mon_open_flags[n];
      mon_close(n);
    } else if (mon_hidden_flags[n]) {
      mon_open(n);
      mon_hidden_flags[n] = 0;
    }
  }
}

void mon_refresh_all() {
  // Handlers change menus and scroll bars: the windows' own thread runs them.
  app_enter_lock();
  for (int n = 0; n < MON_COUNT; ++n) {
    if (mon_open_flags[n]) gui_post_message(MonitorHandlers[n]->grid->window, WM_MON_RESET, 0, 0);
  }
  app_leave_lock();
}

void mon_refresh_pass() {
  // While the machine is paused or the window minimised nothing is ticked, yet the pass is still
  // counted below, so a script dump waiting for passes also gets its answer during a pause.
  if (!(emu_requests.load() & EMU_REQ_PAUSE) && !app_minimized) {
    app_enter_lock();
    for (int n = 0; n < MON_COUNT; ++n) {
      if (mon_open_flags[n]) MonitorHandlers[n]->handler(MON_TICK);
    }
    app_leave_lock();
  }
  Refresh& r = refresh();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.passes;
  r.cv.notify_all();
}

uint32_t mon_refresh_passes() {
  Refresh& r = refresh();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.passes;
}

TextGrid& mon_grid(int n) { return *MonitorHandlers[n]->grid; }

std::string mon_grid_row(const TextGrid& grid, int row) {
  if (!grid.front || row < 0 || row >= grid.rows) return std::string();
  return std::string(reinterpret_cast<const char*>(grid.front) + row * grid.columns, grid.columns);
}

void mon_script_dump(int n) {
  Refresh& r = refresh();
  std::string tag = std::to_string(n);
  if (n >= MON_COUNT) {
    gui_log_fields("script", {"monitor dump " + tag + ": no such monitor"});
    return;
  }
  {
    // A monitor the script opened a line before may still be opening.
    std::unique_lock<std::mutex> lock(r.mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SCRIPT_DUMP_WAIT_MS);
    r.cv.wait_until(lock, deadline, [&] { return mon_open_flags[n] != 0; });
    // A pass under way now may have read the machine before the request:
    // the dump waits for one begun after it.
    uint32_t start = r.passes;
    // The first pass counted after start may be one already under way, so only the second is sure
    // to have begun later. With start at 7 the wait ends at 9; the unsigned difference also holds
    // when the counter wraps. Both waits share one deadline, 30 seconds in total.
    r.cv.wait_until(lock, deadline, [&] { return r.passes - start >= 2; });
  }
  std::vector<std::string> rows;
  app_enter_lock();
  bool open = mon_open_flags[n] != 0;
  const TextGrid& grid = mon_grid(n);
  // The rows are copied under the lock and logged after its release, so writing the log does not
  // hold up the refresh thread.
  for (int row = 0; open && row < grid.rows; ++row) rows.push_back(mon_grid_row(grid, row));
  app_leave_lock();
  if (!open) {
    gui_log_fields("script", {"monitor dump " + tag + ": not open"});
    return;
  }
  for (size_t row = 0; row < rows.size(); ++row) {
    std::string text = rows[row];
    // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // text is erased and an empty field is logged.
    text.erase(text.find_last_not_of(' ') + 1);
    gui_log_fields("grid", {tag, std::to_string(row), text_cp932_to_utf8_lossy(text)});
  }
}

// ---------------------------------------------------------------------------
// A monitor window's life.

void mon_window_open(const MonitorWindow& monitor) {
  textgrid_init(*monitor.grid, monitor.columns, monitor.rows, true, monitor.style, monitor.menu_id != 0);
  mon_window_create(monitor);
}

void mon_window_create(const MonitorWindow& monitor) {
  TextGrid& grid = *monitor.grid;
  gui_register_class(WindowClass{monitor.class_name, monitor.proc, 0, MON_ICON, monitor.menu_id});
  grid.window = gui_create_window(monitor.class_name, monitor.title, monitor.style, grid.x, grid.y, grid.window_width,
                                  grid.window_height, app_main_window);
  // The window handle is already stored in the grid when WM_SIZE is sent, as the memory monitor
  // sets its scroll range through it while handling that message.
  if (!grid.window) return;
  // The size the window is made with reaches it as its first WM_SIZE.
  gui_send_message(grid.window, WM_SIZE, 0,
                   static_cast<LParam>((grid.client_width & 0xFFFF) | (grid.client_height & 0xFFFF) << 16));
  gui_show_window(grid.window, SW_SHOWNOACTIVATE);
  // Posted, so the first drawing comes from the message loop; it does not depend on ticks and
  // therefore also happens while the machine is paused.
  gui_post_message(grid.window, WM_USER, 0, 0);
}

void mon_window_close(const MonitorWindow& monitor) {
  TextGrid& grid = *monitor.grid;
  textgrid_destroy(grid);
  gui_destroy_window(grid.window);
  grid.window = 0;
  gui_unregister_class(monitor.class_name);
}

void mon_window_tick(const MonitorWindow& monitor) {
  TextGrid& grid = *monitor.grid;
  // An interval of 5 draws on every fifth tick: the countdown runs 4, 3, 2, 1, 0 and is then set
  // back to 5, giving roughly 100 ms between drawings. A countdown set to 0 from outside drops to
  // -1 and draws on the next tick.
  if (--grid.countdown > 0) return;
  mon_window_redraw(monitor);
}

void mon_window_redraw(const MonitorWindow& monitor) {
  TextGrid& grid = *monitor.grid;
  grid.countdown = grid.interval;
  monitor.fill(grid);
  textgrid_present(grid);
}

void mon_window_handle(const MonitorWindow& monitor, int command) {
  switch (command) {
    case MON_OPEN: mon_window_open(monitor); break;
    case MON_CLOSE: mon_window_close(monitor); break;
    case MON_TICK: mon_window_tick(monitor); break;
    default: break;
  }
}

LResult mon_window_proc(const MonitorWindow& monitor, WindowHandle window, uint32_t message, WParam wparam,
                        LParam lparam) {
  switch (message) {
    case WM_CLOSE: mon_close(monitor.n); return 0;
    case WM_USER:
      // The refresh thread may be drawing this grid.
      app_enter_lock();
      mon_window_redraw(monitor);
      app_leave_lock();
      return 0;
    case WM_MON_RESET: monitor.handler(MON_RESET); return 0;
    default: return textgrid_wndproc(*monitor.grid, window, message, wparam, lparam);
  }
}

void mon_put(TextGrid& grid, int column, int row, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so a text cut at the buffer's end
  // is limited to the 1023 characters really stored; an error or an empty text writes nothing.
  if (length > 0) textgrid_put(grid, column, row, std::string_view(text, std::min<size_t>(length, sizeof text - 1)));
}

const char* mon_yes_no(bool flag) { return flag ? "YES" : " NO"; }
