// The CPU monitor: the active core's registers.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_cpu_window;
void mon_cpu_fill(TextGrid& grid);
void mon_cpu_handler(int command);
LResult mon_cpu_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
