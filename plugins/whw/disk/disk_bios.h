// The disk BIOS of the disk plug-in: INT 1Bh for every AH, the floppy
// interrupt vectors INT 12h and 13h, the host tick and the BIOS
// initialisation, and the block copies between guest memory and a buffer.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

struct FloppyDrive;

// Through the host's segment services: dwords, then a word, then a byte.
void disk_mem_write_block(uint32_t segment, uint32_t offset, const uint8_t* buffer, uint32_t count);
void disk_mem_read_block(uint8_t* buffer, uint32_t segment, uint32_t offset, uint32_t count);

uint32_t WHW_CALL disk_bios_int1b();
uint32_t WHW_CALL disk_fdc_irq_bios();
void WHW_CALL disk_tick();
void WHW_CALL disk_bios_init();
// Loads the floppy's first sectors as the IPL and points CS:IP at them.
bool fdd_boot(FloppyDrive& d);

// Waits for a floppy command running on the worker thread to end, so no
// drive is touched under it.
void disk_bios_join_worker();
// Ends the call under way without answering it (a reset, a BIOS
// initialisation, a state load): the next INT 1Bh is a new call with the
// guest's registers, never the saved copy of the old one.
void disk_bios_forget_call();
// Tests hold the worker here before it runs its command; null otherwise.
extern void (*disk_bios_worker_gate)();
