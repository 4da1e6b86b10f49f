/*
 * Prints the scheduler's clock rates and the due value of each event slot into a grid. The handler
 * and the window procedure forward to the shared monitor code with the descriptor, which carries
 * the grid and the fill function.
 */
#include "ui/monitor_scheduler.h"

#include "machine/scheduler.h"

namespace {

TextGrid grid;

}  // namespace

const MonitorWindow mon_scheduler_window = {
    6, "SCHEDULER", "RYT_MON_SCHEDULE", 48, 25, WS_CAPTION | WS_SYSMENU, 0, &grid, mon_scheduler_fill,
    mon_scheduler_wndproc, mon_scheduler_handler};

void mon_scheduler_fill(TextGrid& g) {
  mon_put(g, 0, 0, "CYCLES PER SEC %8d  PER MSEC %8d", sched_cycles_per_second, sched_cycles_per_ms);
  // The machine core counts none of these four: they stay 0.
  mon_put(g, 0, 1, "SEC PER CYCLE %8d  MSEC %8d", 0, 0);
  mon_put(g, 0, 2, "ELAPSED CYCLE %8d  TO RUN %8d", 0, 0);
  // Slot n goes to row 3 + n, below the three clock lines.
  for (int n = 0; n < SCHED_SLOT_COUNT; ++n) mon_put(g, 0, 3 + n, "NO%2d %8d", n, sched_slot(n).due);
}

void mon_scheduler_handler(int command) { mon_window_handle(mon_scheduler_window, command); }

LResult mon_scheduler_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return mon_window_proc(mon_scheduler_window, window, message, wparam, lparam);
}
