// The full machine reset: the device resets in their fixed order, the RAM
// size, the CPU core, and the scheduler cleared with VSYNC and the 1-ms tick
// armed again. Emulation thread only.
#pragma once

void emu_machine_reset();
