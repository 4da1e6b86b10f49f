// The sprite renderer: at the start of each list it clears the drawing page
// from its first two lines, then, batch by batch as the controller's
// scheduler events ask, walks the attribute table in sprite RAM and draws
// each 16 x 16 sprite into the page with its colour mode, orientation,
// halving, offsets, transparency and clipping.
#pragma once

#include <cstdint>

// Bit 31 of sprite_render_batch's result: the list is finished.
constexpr uint32_t SPRITE_LIST_FINISHED = 0x80000000;

// Fills the orientation tables. The page clear is one routine for every
// host, so the features choose nothing.
void sprite_build_tables(const uint8_t* features);
// Clears the page at sprite_page_addr and starts the walk at the latched
// first entry.
void sprite_begin_frame();
// Processes up to `batch` entries; SPRITE_LIST_FINISHED | entries done.
uint32_t sprite_render_batch(int32_t batch);
// Draws one attribute entry (8 bytes in sprite RAM).
void sprite_draw(const uint8_t* entry);
// The walk's position: byte offset in sprite RAM and entries done.
void sprite_get_position(uint32_t* pos, uint32_t* count);
void sprite_set_position(uint32_t pos, uint32_t count);
// Lines 0 and 1 of the page repeated over the remaining lines.
void sprite_clear_page(uint8_t* page);
