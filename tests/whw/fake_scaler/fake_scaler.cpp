// A stand-in for the outside scaling library: VantroMemoryScreen fills its
// rectangle of the client bitmap with one colour and appends its arguments
// to the file RYT_FAKE_SCALER_LOG names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

constexpr uint32_t FILL = 0x00123456;

extern "C" __attribute__((visibility("default"))) void VantroMemoryScreen(
    const uint8_t* line_changed, uint32_t* client_bits, int client_width, int client_height, int x, int y, int w,
    int h, const uint32_t* frame_bits, int frame_width, int frame_height) {
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col) client_bits[static_cast<size_t>(client_height - 1 - row) * client_width + col] = FILL;
  if (const char* log = std::getenv("RYT_FAKE_SCALER_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%d %d %d %d %d %d %d %d %d %08x\n", client_width, client_height, x, y, w, h, frame_width,
                   frame_height, line_changed[0], frame_bits[0]);
      std::fclose(f);
    }
  }
}
