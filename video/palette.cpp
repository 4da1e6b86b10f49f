// Until the palettes are modelled, writes are dropped and every register
// reads as 0.
#include "video/palette.h"

void palette_select(uint32_t, uint32_t, uint32_t) {}
uint32_t palette_read_index(uint32_t, uint32_t) { return 0; }
void palette_write_blue(uint32_t, uint32_t, uint32_t) {}
uint32_t palette_read_blue(uint32_t, uint32_t) { return 0; }
void palette_write_red(uint32_t, uint32_t, uint32_t) {}
uint32_t palette_read_red(uint32_t, uint32_t) { return 0; }
void palette_write_green(uint32_t, uint32_t, uint32_t) {}
uint32_t palette_read_green(uint32_t, uint32_t) { return 0; }
