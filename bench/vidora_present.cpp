// The display plug-in's smoothing filter: a 640 × 400 frame scaled into a
// 960 × 600 client bitmap with every line changed, frame after frame. Prints
// "N frames/s" (per second of processor time) and the word size it ran at.
// Built by the 32-bit configure and by the native one (RYT_NATIVE_BENCH).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "plugins/whw/display/present.h"

namespace {

constexpr int DEFAULT_FRAMES = 1000;
constexpr int FRAME_W = 640;
constexpr int FRAME_H = 400;
constexpr int CLIENT_W = 960;
constexpr int CLIENT_H = 600;

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : DEFAULT_FRAMES;
  if (frames <= 0) frames = DEFAULT_FRAMES;
  std::vector<uint32_t> frame(static_cast<size_t>(FRAME_W) * FRAME_H);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  std::vector<uint32_t> client(static_cast<size_t>(CLIENT_W) * CLIENT_H);
  std::vector<uint8_t> changed(FRAME_H, 1);
  std::clock_t start = std::clock();
  uint32_t check = 0;
  for (int i = 0; i < frames; ++i) {
    frame[static_cast<size_t>(i) % frame.size()] ^= 0x010203;
    vid_smooth(frame.data(), FRAME_W, FRAME_H, client.data(), CLIENT_W, CLIENT_H, 0, 0, CLIENT_W, CLIENT_H,
               changed.data());
    check += client[static_cast<size_t>(i) % client.size()];
  }
  double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("%.0f frames/s (%d-bit, %u)\n", frames / seconds, static_cast<int>(sizeof(void*) * 8), check);
  return 0;
}
