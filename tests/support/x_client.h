// The test's own client of the X server a real-window test runs in: what a
// window shows at a place, and a drag of a file onto it, as a file manager
// would make one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How many pixels of the window's rectangle x0 <= x < x1, y0 <= y < y1 are
// of that colour (blue, green, red); -1 when the window cannot be read.
int x_window_pixels(const std::string& window, const uint8_t bgr[3], int x0, int y0, int x1, int y1);

// What the whole window shows: its size, and its pixels as blue, green, red,
// row by row from the top; false when the window cannot be read.
bool x_window_picture(const std::string& window, int* width, int* height, std::vector<uint8_t>* bgr);

// Drags the file over the window to its point (x, y) and drops it there,
// answering the window's request for the file's name; empty when the
// window took the drop and said it had finished, else what went wrong.
std::string x_drop_file(const std::string& window, int x, int y, const std::string& path);
