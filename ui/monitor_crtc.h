// The CRTC monitor: the CRTC registers and the layers' set-up.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_crtc_window;
void mon_crtc_fill(TextGrid& grid);
void mon_crtc_handler(int command);
LResult mon_crtc_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
