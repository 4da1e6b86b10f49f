// The sprite controller.
#pragma once

#include <cstdint>

void sprite_init(uint8_t* sprite_vram, uint8_t* sprite_ram);
void sprite_reset();
