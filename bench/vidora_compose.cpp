// The display plug-in's render and composition of whole frames: all four
// planes of a 640 × 400 page converted, 80 × 25 text cells with attributes
// drawn, and every line composed into the 32-bit frame. Prints "N frames/s"
// (per second of processor time) and the word size it ran at. Built by the
// 32-bit configure and by the native one (RYT_NATIVE_BENCH).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "plugins/whw/display/cg.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/gdc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"

namespace {

constexpr int DEFAULT_FRAMES = 3000;
constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;

// One display partition of 400 lines from address 0 (graphics: no repeat).
void set_partition(void(WHW_CALL* command)(uint8_t), void(WHW_CALL* param)(uint8_t), uint8_t fourth) {
  command(0x70);
  for (uint8_t v : {uint8_t{0}, uint8_t{0}, uint8_t{0}, fourth}) param(v);
}

void set_up() {
  compose_reset();
  gvram_clear();
  grcg_reset();
  display_regs_reset();
  gdc_reset();
  palette_reset();
  for (uint32_t i = 0; i < ANK16_SIZE; ++i) cg.ank8x16[i] = static_cast<uint8_t>(i * 37 + 11);
  set_partition(gdc_master_command, gdc_master_param, 0x19);
  set_partition(gdc_slave_command, gdc_slave_param, 0x59);
  gdc_slave_command(0x0D);  // graphics on
  vid_mode_ff2_write(0x01);  // analog: all four planes shown
  for (uint32_t i = 0; i < sizeof dm.planes; ++i) dm.planes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  for (int row = 0; row < TEXT_ROWS; ++row) {
    for (int column = 0; column < TEXT_COLUMNS; ++column) {
      uint32_t offset = static_cast<uint32_t>(row * 160 + column * 2);
      dm.text_vram[offset] = static_cast<uint8_t>(0x21 + (row * TEXT_COLUMNS + column) % 94);
      dm.text_vram[TEXT_CODE_SIZE + offset] = static_cast<uint8_t>(0x21 | (column % 8) << 5 | (row % 3 == 0 ? 0x04 : 0));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : DEFAULT_FRAMES;
  if (frames <= 0) frames = DEFAULT_FRAMES;
  set_up();
  std::vector<uint32_t> bits(static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT_400);
  std::clock_t start = std::clock();
  uint32_t check = 0;
  for (int i = 0; i < frames; ++i) {
    vid_request_redraw();
    crt.text_changed = 1;
    compose_render_graphics();
    compose_render_text();
    compose_mark_all_lines();
    compose_frame(bits.data(), FRAME_HEIGHT_400);
    check += bits[static_cast<size_t>(i) % bits.size()];
  }
  double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("%.0f frames/s (%d-bit, %u)\n", frames / seconds, static_cast<int>(sizeof(void*) * 8), check);
  return 0;
}
