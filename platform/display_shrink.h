// A picture shown smaller than it is: each shown pixel is the average of
// the part of the picture it covers, every source pixel weighed by how much
// of it lies there. No row or column of the picture is lost: a line one
// pixel thick stays there, a little fainter, where dropping whole rows and
// columns would break text apart. Along an axis the picture is not made
// smaller on, each shown pixel takes its nearest source pixel, as a stretch
// does.
#pragma once

#include <cstdint>

#include "platform/display.h"

// Showing `from` on `to` makes the picture smaller along either axis.
bool display_shrinks(const DisplayRect& from, const DisplayRect& to);

// Shows `from` of the picture (pixels, pitch and format) on `to`, writing
// only the part of `to` inside `clip`: shown pixel (x, y) lands at
// out + (y - out_top) * out_pitch + (x - out_left) * bytes, in the
// picture's format, each of its channels averaged apart (a 24 or 32-bit
// pixel's bytes; a 16-bit pixel's channels by the format's masks, its
// other bits 0).
void display_shrink_copy(const uint8_t* pixels, int pitch, const DisplayPixelFormat& format, const DisplayRect& from,
                         const DisplayRect& to, const DisplayRect& clip, uint8_t* out, int out_pitch, int out_left,
                         int out_top);
