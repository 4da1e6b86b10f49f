// Dialog 101 "CRT SETTING": the display plug-in's options, taken from
// section CRT and written back whole when it closes.
#pragma once

#include "plugins/whw/include/whw_call.h"

// Loads the section, runs the dialog modally over owner and writes the
// section afterwards (unchanged after Cancel). The options in force stay
// until the next DeviceEntry. IDOK, IDCANCEL, or -1 when it cannot be made.
int vid_show_setting(WhwWindow owner);
