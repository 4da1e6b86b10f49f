// Until the CRTC registers are modelled, the ports accept and drop what they
// are given and the status reads as 0.
#include "video/crtc.h"

void crtc_select_register(uint32_t, uint32_t, uint32_t) {}
void crtc_write_low(uint32_t, uint32_t, uint32_t) {}
void crtc_write_high(uint32_t, uint32_t, uint32_t) {}
uint32_t crtc_read_status(uint32_t, uint32_t) { return 0; }
