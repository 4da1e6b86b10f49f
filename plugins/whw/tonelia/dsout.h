// The board's sound output: one looping 16-bit stereo buffer of the sound
// device, fed with the software chip's frames as emulated time passes.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

// Opens the default device at rate with a buffer of two halves of
// buffer_ms / 2 each; false leaves it closed.
bool dsout_open(WhwWindow owner, uint32_t rate, uint32_t buffer_ms);
void dsout_close();
// Playback (again) from the device's write cursor; nothing while closed.
void dsout_restart();
// Renders the chip's next frames into the buffer; nothing while closed.
void dsout_render(uint32_t frames);
