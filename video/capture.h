// Screen capture: the picture of the render surface saved as a 24-bit BMP
// file (under a chosen name or as a numbered sequence, at full or half
// size) or placed on the clipboard as a device-independent bitmap. GUI
// thread; the render-busy flag keeps the renderer off the surface meanwhile.
#pragma once

#include <cstdint>
#include <string>

// Base name of the numbered sequence (empty: none active) and the number
// of its following file.
extern std::string video_capture_base;
extern int32_t video_capture_counter;

// Ends the numbered sequence.
void video_capture_reset();
// numbered false: asks for a file name; true: the following file of the
// sequence (asking for its base name first when none is active).
void video_capture_bmp(bool numbered, bool half);
void video_copy_to_clipboard(bool half);
// The Save dialog; true with the chosen name in buffer.
bool video_capture_choose_file(std::string* buffer);
// Halves a bottom-up 24-bit picture in place: each output pixel is the
// average of a 2 x 2 block; an odd last column or line is dropped.
void video_capture_shrink(uint8_t* pixels, int32_t& width, int32_t& height);
// The 40-byte info header of a bottom-up picture of the render surface's
// size with that bit count.
void video_capture_header(uint8_t* header, int32_t bits);
