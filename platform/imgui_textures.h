// Inside the platform layer only: the window layer's bitmaps as textures of
// the ImGui renderer, uploaded again whenever their pixels changed. GUI
// thread only.
#pragma once

#include "platform/gdi.h"

struct SDL_Renderer;

// Each renderer has textures of its own: start makes its set and selects
// it, select chooses the renderer the following textures are for, and stop
// drops its textures (with the last renderer, the bitmaps loaded for them).
void imgui_textures_start(SDL_Renderer* renderer);
void imgui_textures_select(SDL_Renderer* renderer);
void imgui_textures_stop(SDL_Renderer* renderer);

// The texture of the selected renderer showing the bitmap now (its size in
// size); nullptr when there is no such bitmap.
void* imgui_bitmap_texture(BitmapHandle bitmap, int size[2]);
// A bitmap a module registered, loaded once; 0 when it has none.
BitmapHandle imgui_module_bitmap(ModuleHandle module, int id);
