// The scheduler monitor: the clock and the event slots.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_scheduler_window;
void mon_scheduler_fill(TextGrid& grid);
void mon_scheduler_handler(int command);
LResult mon_scheduler_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
