// The memory monitor: a hex dump of one region of the machine's memory.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_memory_window;
void mon_memory_fill(TextGrid& grid);
void mon_memory_handler(int command);
LResult mon_memory_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

// The region menu (185) as a template of the program's module.
void mon_memory_register_menu();
// Region n (0-7) of the menu: its bytes from line 0, the scroll bar from the start.
void mon_memory_select_region(int n);
void mon_memory_set_scroll(bool from_start);
void mon_memory_check_region();
// The high-resolution regions are there only with the second CRTC.
void mon_memory_check_hires();
void mon_memory_leave_hires();
// A redraw at the refresh thread's next tick, or at once while it ticks none.
void mon_memory_request_redraw();
