// The drive that shows a host folder to the guest.
#pragma once

#include <cstdint>

void windrv_init();
void windrv_reset();
// Default handlers of ports 0x4000 to 0xEFFF; the access size is not passed.
uint32_t windrv_port_read(uint32_t port);
void windrv_port_write(uint32_t value, uint32_t port);

// State-file chunks: none yet (interim).
inline int windrv_save_state() { return 0; }
inline int windrv_load_state() { return 0; }
