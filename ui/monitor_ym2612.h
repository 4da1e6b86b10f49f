// The YM2612 monitor: timers, channels and the register image.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_ym2612_window;
void mon_ym2612_fill(TextGrid& grid);
// One channel's block of lines, from (column, row) on.
void mon_ym2612_channel(TextGrid& grid, const uint8_t* regs, int channel, int column, int row);
void mon_ym2612_handler(int command);
LResult mon_ym2612_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
