// The printer port.
#pragma once

void prn_init();
void prn_reset();

// State-file chunks: none yet (interim).
inline int prn_save_state() { return 0; }
inline int prn_load_state() { return 0; }
