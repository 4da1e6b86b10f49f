// Until the sprite controller is modelled it stays disabled.
#include "video/sprite.h"

void sprite_init(uint8_t*, uint8_t*) {}
void sprite_reset() {}
bool sprite_enabled() { return false; }
void sprite_on_vsync() {}
