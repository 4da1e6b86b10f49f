#include "machine/kanji_rom.h"

void krom_init(uint8_t*, uint8_t*) {}
void krom_reset() {}
