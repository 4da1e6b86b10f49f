#include "devices/windrv.h"

void windrv_init() {}
void windrv_reset() {}
// Interim: the drive stays disabled, so its window reads all ones.
uint32_t windrv_port_read(uint32_t) { return 0xFFFFFFFF; }
void windrv_port_write(uint32_t, uint32_t) {}
