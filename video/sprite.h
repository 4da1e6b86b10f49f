// The sprite controller.
#pragma once

#include <cstdint>

void sprite_init(uint8_t* sprite_vram, uint8_t* sprite_ram);
void sprite_reset();
// True while the controller draws sprite lists.
bool sprite_enabled();
// Called at every vertical retrace, after the frame decision.
void sprite_on_vsync();

// State-file chunks: none yet (interim).
inline int sprite_save_state() { return 0; }
inline int sprite_load_state() { return 0; }
