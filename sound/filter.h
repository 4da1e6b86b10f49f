// The output filter over the mixed sound.
#pragma once

#include <cstdint>

// True on failure.
bool filter_init(int32_t rate);
void filter_update();
void filter_free();
// Filters (count + 1) / 2 stereo frames of the int32 block in place.
void filter_apply(int32_t* block, int count);
