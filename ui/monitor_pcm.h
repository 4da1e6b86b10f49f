// The PCM monitor: the RF5C68's channels and wave-RAM banks.
#pragma once

#include "ui/monitor.h"
#include "ui/textgrid.h"

extern const MonitorWindow mon_pcm_window;
void mon_pcm_fill(TextGrid& grid);
void mon_pcm_handler(int command);
LResult mon_pcm_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
