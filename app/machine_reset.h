// The full machine reset: the device resets in their fixed order, the RAM
// size, the CPU core, and the scheduler cleared with VSYNC and the 1-ms tick
// armed again. Emulation thread only.
#pragma once

#include <span>

#include "app/lifecycle.h"

void emu_machine_reset();
// The order it runs; the steps of its own are the three below.
std::span<const LifecycleStep> emu_machine_reset_steps();
void emu_reset_ram_size();      // emu_resize_main_ram (AvailableMemory)
void emu_select_cpu();          // the core of CoreType, and its run entry
void emu_arm_vsync_and_tick();  // slots 13 and 2
