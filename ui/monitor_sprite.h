// The sprite monitor: the sprite controller's registers.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_sprite_window;
void mon_sprite_fill(TextGrid& grid);
void mon_sprite_handler(int command);
LResult mon_sprite_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
