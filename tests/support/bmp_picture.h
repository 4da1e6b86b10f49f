// A picture as the program's BMP files hold it: a bottom-up 24-bit BMP read
// into rows from the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A picture: its size, and its pixels as blue, green, red, row by row from
// the top.
struct BgrPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  // Blue, green and red of pixel (x, y), in the low three bytes.
  uint32_t at(int x, int y) const {
    const size_t p = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return bgr.at(p) | bgr.at(p + 1) << 8 | static_cast<uint32_t>(bgr.at(p + 2)) << 16;
  }
};

// Reads a bottom-up 24-bit BMP file; false when the bytes are none, or not
// whole.
inline bool read_bmp_picture(const std::vector<uint8_t>& file, BgrPicture* picture) {
  constexpr size_t HEADERS = 54;
  auto le32 = [&](size_t at) {
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
  };
  if (file.size() < HEADERS || file[0] != 'B' || file[1] != 'M' || le32(10) != HEADERS || le32(2) != file.size() ||
      (file[28] | file[29] << 8) != 24) {
    return false;
  }
  const int width = static_cast<int>(le32(18)), height = static_cast<int>(le32(22));
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  if (width <= 0 || height <= 0 || file.size() != HEADERS + row * height) return false;
  picture->width = width;
  picture->height = height;
  picture->bgr.clear();
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* from = &file[HEADERS + static_cast<size_t>(y) * row];
    picture->bgr.insert(picture->bgr.end(), from, from + static_cast<size_t>(width) * 3);
  }
  return true;
}
