#include "video/sprite.h"

void sprite_init(uint8_t*, uint8_t*) {}
void sprite_reset() {}
