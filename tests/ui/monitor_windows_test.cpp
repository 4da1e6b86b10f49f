// The text of each monitor from a fixed machine state, against its golden
// file (tests/ui/monitor_golden/NAME.txt, rows with their trailing blanks cut).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cpu/interp/cpu.h"
#include "machine/scheduler.h"
#include "sound/pcm.h"
#include "sound/ym2612.h"
#include "ui/monitor_cpu.h"
#include "ui/monitor_crtc.h"
#include "ui/monitor_pcm.h"
#include "ui/monitor_scheduler.h"
#include "ui/monitor_sprite.h"
#include "ui/monitor_ym2612.h"
#include "ui_fixture.h"
#include "video/sprite.h"
#include "video/video.h"

namespace monitor_windows_test {
namespace {

// Puts the emulated machine into fixed states and checks the text its monitor windows make of
// them. A row of GOLDEN_CASES joins a file name, a window and a state function; the parameterised
// test runs that function, lets the window fill a text grid and compares the rows with the golden
// file. The states go straight into globals, since fill is handed nothing but the grid, so the
// state function has to run before it.
void cpu_state() {
  settings.I386Type = 1;
  for (uint32_t i = 0; i < 8; ++i) {
    // The eight values differ and stay within 32 bits, the last being 0x10203040 * 8 = 0x81018200,
    // so two registers shown in swapped places would change the text.
    cpu.gpr[i] = 0x10203040u * (i + 1);
    cpu.seg_selector[i] = i < 6 ? 0x08 * (i + 1) : 0;
    cpu.seg_base[i] = 0x00100000u * (i + 1);
  }
  cpu.eip = 0x0000abcd;
  cpu.cr[0] = 0x80000011;
  cpu.cr[2] = 0x00c0ffee;
  cpu.cr[3] = 0x00123000;
  cpu.gdtr_base = 0x00001000;
  cpu.idtr_base = 0x00002000;
  cpu.ldtr = 0x0028;
  cpu.tr = 0x0030;
  cpu.iopl = 3;
  cpu.cpl = 0;
  cpu.flag_tf = 0;
  cpu.flag_nt = 1;
  cpu.flag_vm = 0;
  cpu.halt_adjust = 1;
  cpu.code_phys = 0x0020abcd;
  cpu_publish_registers();
}

void ym2612_state() {
  uint8_t* r = ym_engine.regs;
  r[0x22] = 0x0B;  // LFO on, frequency 3
  // The timer value is split, with the upper eight bits here and the lower two in the next
  // register: 0x12 << 2 | 3 = 75.
  r[0x24] = 0x12;
  r[0x25] = 0x03;  // timer A 75
  r[0x26] = 0xC8;
  r[0x27] = 0x04;  // only timer A enabled
  // Channel 1: left only, FB 7, AL 2, AMS 3, PMS 5, block 5, F-number 1110.
  r[0xB0] = 0x3A;
  r[0xB4] = 0xB5;
  // The block shares this byte with the top of the F-number: 0x2C holds block 5 and a 4, and 4 <<
  // 8 | 0x56 = 1110.
  r[0xA4] = 0x2C;
  r[0xA0] = 0x56;
  // Its operator 1: DT 1 with the sign bit, ML 1; operator 2 (at +8): DT 2 unsigned.
  r[0x30] = 0x51;
  r[0x40] = 0x7F;
  r[0x50] = 0xDF;
  r[0x60] = 0x0A;
  r[0x70] = 0x05;
  r[0x80] = 0xA7;
  r[0x90] = 0x08;
  r[0x38] = 0x22;
  r[0x3C] = 0x40;  // operator 4: the sign bit without a DT shows no sign
  // Channel 4 (bank 1): both outputs, keyed; channel 6: right only.
  r[256 + 0xB4] = 0xC0;
  r[256 + 0xB6] = 0x40;
  ym_engine.ch[3].op[2].key = 1;
}

void pcm_state() {
  pcm_master_on = true;
  pcm_ch.on[0] = 1;
  pcm_ch.addr[1] = 0x1234 << 11 | 0x7FF;
  pcm_ch.fd[2] = 0x0800;
  pcm_ch.start[3] = 0x12;
  pcm_ch.loop_addr[4] = 0x0ABC << 11;
  pcm_ch.env[5] = 0xFF;
  pcm_ch.pan_right[6] = 0x0F;
  pcm_ch.pan_left[7] = 0xF0;
  pcm_bank_irq_enable[1] = 1;
  pcm_bank_irq_enable[6] = 1;
}

void crtc_state() {
  for (uint32_t i = 0; i < 32; ++i) video_crtc_regs[i] = 0x0101 * i;
  // Has to follow the loop, which gave this register 0x1B1B. The nibbles, lowest first, are 0 to
  // 3, each one less than its zoom.
  video_crtc_regs[27] = 0x3210;  // zooms 1, 2 (layer 0) and 3, 4 (layer 1)
  video_timing_class = VIDEO_TIMING_31K;
  video_vsync_hz = 60;
  video_memory_select = 1;
  video_display_page = 1;
  video_vram_mask = 0x0000FFFF;
  video_page_mode = 2;
  video_priority = 1;
  video_layer_shown[0] = 1;
  video_layer_shown[1] = 0;
  video_layer_mode[0] = 1;
  video_layer_mode[1] = 3;
  video_layer_width[0] = 640;
  video_layer_lines[0] = 480;
  video_layer_width[1] = 320;
  video_layer_lines[1] = 240;
  video_shift_r = 11;
  video_shift_g = 5;
  video_shift_b = 0;
  // The masks are the inverse of the colour fields at the shifts above: ~(0x1F << 11), ~(0x3F <<
  // 5) and ~0x1F.
  video_mask_not_r = 0xFFFF07FF;
  video_mask_not_g = 0xFFFFF81F;
  video_mask_not_b = 0xFFFFFFE0;
}

void sprite_state() {
  sprite_regs.enabled = 1;
  sprite_regs.busy = 0;
  sprite_regs.draw_page = 1;
  sprite_regs.list_start = 1000;
  sprite_regs.h_offset = 0x3FF;
  sprite_regs.v_offset = 0x20;
  sprite_regs.page_select = 0;
}

void scheduler_state() {
  sched_cycles_per_second = 16000000;
  sched_cycles_per_ms = 16000;
  sched_slots[SCHED_SLOT_TICK_1MS] = EventSlot{16000, [](int32_t) {}, 0};
  // A sixtieth of a second at 16000000 cycles per second is 266666.67, cut to a whole number.
  sched_slots[SCHED_SLOT_VSYNC] = EventSlot{266666, [](int32_t) {}, 0};
  sched_slots[SCHED_SLOT_PCM16] = EventSlot{-12, nullptr, 0};
}

struct GoldenCase {
  // Names both the golden file and the gtest case, so it has to be unique and made of letters,
  // digits and underscores.
  const char* name;
  const MonitorWindow* monitor;
  void (*state)();
};

const GoldenCase GOLDEN_CASES[] = {
    {"cpu", &mon_cpu_window, cpu_state},         {"ym2612", &mon_ym2612_window, ym2612_state},
    {"pcm", &mon_pcm_window, pcm_state},         {"crtc", &mon_crtc_window, crtc_state},
    {"sprite", &mon_sprite_window, sprite_state}, {"scheduler", &mon_scheduler_window, scheduler_state},
};

class MonitorGolden : public UiTest, public testing::WithParamInterface<GoldenCase> {};

TEST_P(MonitorGolden, TextMatchesTheGoldenFile) {
  const GoldenCase& c = GetParam();
  c.state();
  TextGrid grid;
  grid.font = mon_font();
  textgrid_resize(grid, c.monitor->columns * 6, c.monitor->rows * 12);
  c.monitor->fill(grid);
  std::string text;
  for (int row = 0; row < grid.rows; ++row) {
    std::string line = mon_grid_row(grid, row);
    // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  // From the source tree, not __FILE__: a compiler cache may make that relative.
  std::filesystem::path golden =
      std::filesystem::path(RYT_TEST_SOURCE_DIR) / "ui" / "monitor_golden" / (std::string(c.name) + ".txt");
  // Binary mode keeps the line ends as they are stored, to match the bare newline added to each
  // row. A file that does not open leaves the expected text empty, so the comparison fails for a
  // grid with rows.
  std::ifstream file(golden, std::ios::binary);
  std::stringstream expected;
  expected << file.rdbuf();
  EXPECT_EQ(text, expected.str()) << golden;
  textgrid_destroy(grid);
}

INSTANTIATE_TEST_SUITE_P(Monitors, MonitorGolden, testing::ValuesIn(GOLDEN_CASES),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace monitor_windows_test
