// The translator: one block of guest code, from code_phys (CS:eip), into
// host code at the fill position of the current slot.
#pragma once

#include <cstdint>

// Translates a block into host code written at `at` (the slot's fill
// position; the cache's current_fill names the slot's fill), ends it with
// its exit, advances the fill (rec_block_emitted) and returns `at`.
uint8_t* rec_translate_block(uint8_t* at);

// The translator the run loop calls; a test may put one of its own here.
using RecTranslateEntry = uint8_t* (*)(uint8_t* at);
extern RecTranslateEntry rec_translate_entry;
