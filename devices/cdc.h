// The CD-ROM controller.
#pragma once

void cdc_init();
void cdc_reset();

// State-file chunks: none yet (interim).
inline int cdc_save_state() { return 0; }
inline int cdc_load_state() { return 0; }
