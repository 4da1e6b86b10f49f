// The sound board's settings sheet "Configure...": page 101 "Tonelia" (port,
// interrupt, rate, the real chip, buffer and ADPCM volume) and page 102
// "FM synth" (FM, SSG and rhythm volumes). OK stores every value in the ini
// file at once.
#pragma once

#include "platform/gui.h"
#include "platform/module.h"

// Runs the sheet on the GUI thread; the result of the sheet.
int tonelia_sheet_run(ModuleHandle module, WindowHandle owner);
