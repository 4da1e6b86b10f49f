/*
 * Drives the first CRTC, the output registers, the status and page ports and the VRAM mask through
 * port writes, and checks the globals they change. A write to a select port chooses the register
 * that the data port then reaches, so the order of the two matters. Changes are passed on to the
 * renderer through flags for layout, full redraw and dirty layers, which the tests clear before
 * the step they look at. The last part saves this state as the chunk "VIDEOHW", checks the offsets
 * of its fields, and loads it back whole, altered and cut short.
 */
#include "video/crtc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/host_blocks.h"
#include "machine/io_bus.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "support/temp_state_file.h"
#include "video/palette.h"
#include "video/video.h"
#include "video/video_ports.h"

namespace crtc_test {
namespace {

// Each group has a select port and a data port of 16 bits, or of 8 for the output registers. The
// high byte of the wide ones has its own address, one above the low byte.
constexpr uint32_t CRTC_SELECT = 0x440, CRTC_DATA = 0x442, CRTC_HIGH = 0x443;
constexpr uint32_t OUT_SELECT = 0x448, OUT_DATA = 0x44A;
constexpr uint32_t MASK_SELECT = 0x458, MASK_LOW = 0x45A, MASK_HIGH = 0x45B;

// The ports of the system and the video lists, a VRAM block, and the video
// state at its reset values.
class CrtcTest : public testing::Test {
 protected:
  // The port map is set up first and the video handlers are then added to it. video_init gets the
  // fixture's own VRAM, which the tests look into directly.
  void SetUp() override {
    io_map_init(latches_.data(), nullptr);
    io_map_apply_lists(VIDEO_PORT_READS, VIDEO_PORT_WRITES);
    video_init(vram_.data(), 640, 480);
    video_set_brightness(0);  // the colour ramps at the start, whatever a test set
    // What a reset keeps, as the program starts with it: the selects, the
    // priority, the retrace and the timing, and the layout's offsets but
    // the horizontal one.
    video_timing_class = 0;
    video_crtc_index = video_out_index = video_priority = video_in_vsync = 0;
    for (int n = 0; n < 2; ++n) {
      video_layer_dst_y[n] = video_layer_top[n] = video_layer_hadj[n] = video_layer_vadj[n] = 0;
      video_layer_vcentre[n] = 0;
    }
    // The start raises redraw flags of its own, which would hide what a test's first write does.
    clear_flags();
  }

  static void clear_flags() {
    video_layout_changed = video_full_redraw = 0;
    vram_layer_dirty[0] = vram_layer_dirty[1] = 0;
  }

  // The word write covers both data bytes, 0x442 and 0x443.
  static void write_reg(uint32_t reg, uint32_t value) {
    io_out(CRTC_SELECT, 1, reg);
    io_out(CRTC_DATA, 2, value);
  }

  static void write_out(uint32_t index, uint32_t value) {
    io_out(OUT_SELECT, 1, index);
    io_out(OUT_DATA, 1, value);
  }

  std::vector<uint8_t> latches_ = std::vector<uint8_t>(IO_PORT_COUNT);
  std::vector<uint8_t> vram_ = std::vector<uint8_t>(VRAM_BLOCK_SIZE);
};

// ---------------------------------------------------------------- CRTC registers

TEST_F(CrtcTest, RegisterWritesSetTheirRedrawFlags) {
  struct Case {
    uint32_t reg;
    bool layout;  // layout changed and full redraw
    bool dirty0, dirty1;
  };
  // Three groups: registers that change the layout, registers that only mark one layer as dirty
  // (17 and 18 for layer 0, 21 and 22 for layer 1), and registers without a flag.
  const Case cases[] = {
      {7, true, false, false},  {9, true, false, false},   {12, true, false, false}, {16, true, false, false},
      {20, true, false, false}, {24, true, false, false},  {17, false, true, false}, {18, false, true, false},
      {21, false, false, true}, {22, false, false, true},  {1, false, false, false}, {8, false, false, false},
      {19, false, false, false}, {25, false, false, false}, {28, false, false, false}, {31, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    clear_flags();
    write_reg(c.reg, 0x1234);
    EXPECT_EQ(video_crtc_regs[c.reg], 0x1234u);
    EXPECT_EQ(video_layout_changed, c.layout);
    EXPECT_EQ(video_full_redraw, c.layout);
    EXPECT_EQ(vram_layer_dirty[0], c.dirty0 ? 1u : 0u);
    EXPECT_EQ(vram_layer_dirty[1], c.dirty1 ? 1u : 0u);
    // The same value again changes nothing.
    clear_flags();
    // The effects hang on a change of value, so a guest that repeats a write causes no redraw.
    write_reg(c.reg, 0x1234);
    EXPECT_EQ(video_layout_changed, 0);
    EXPECT_EQ(vram_layer_dirty[0] | vram_layer_dirty[1], 0u);
  }
}

TEST_F(CrtcTest, RegisterZeroChoosesTimingClassAndFrequency) {
  struct Case {
    uint32_t value;
    int32_t timing_class;
    int32_t hz;
  };
  // A value not in the table of known ones becomes its own class at 60 Hz, as 0x41 does. 0x0140
  // has the low byte of a known value and must still not be taken for 0x40.
  const Case cases[] = {
      {0x40, 3, 55}, {0x60, 4, 60}, {0x72, 1, 60}, {0x86, 1, 60}, {0x74, 2, 60},
      {0x41, 0x41, 60}, {0x0140, 0x0140, 60},  // a non-zero high byte is always its own class
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case starts from the same class. The case 0x40 itself then changes nothing, so its
    // flags are not checked.
    write_reg(0, 0x40);
    clear_flags();
    write_reg(0, c.value);
    EXPECT_EQ(video_timing_class, c.timing_class);
    EXPECT_EQ(video_vsync_hz, c.hz);
    if (c.value != 0x40) {
      EXPECT_TRUE(video_layout_changed && video_full_redraw);
    }
  }
}

TEST_F(CrtcTest, WordWriteRunsTheLowByteEffectFirst) {
  io_out(CRTC_SELECT, 1, CRTC_ZOOM);
  io_out(CRTC_DATA, 2, 0x1234);
  // Each half of a byte is a zoom less one: 0x34 gives 3 + 1 = 4 lines and 4 + 1 = 5 pixels. The
  // timing class is 0 here, so the factors are used as programmed.
  EXPECT_EQ(video_crtc_regs[CRTC_ZOOM], 0x1234u);
  // Low byte 0x34 zoomed layer 0, high byte 0x12 layer 1.
  EXPECT_EQ(video_zoom_v[0], 4);
  EXPECT_EQ(video_zoom_h[0], 5);
  EXPECT_EQ(video_zoom_v[1], 2);
  EXPECT_EQ(video_zoom_h[1], 3);
}

TEST_F(CrtcTest, DwordSelectWritesBothDataBytes) {
  // A dword at the select port runs on into the data port: the low byte 0x04 selects register 4
  // and bits 16-23, 0x41, are its new low byte.
  io_out(CRTC_SELECT, 4, 0x00410004);
  EXPECT_EQ(video_crtc_index, 4);
  EXPECT_EQ(video_crtc_regs[4], 0x41u);
  // 0x25 & 0x1F = 5.
  io_out(CRTC_SELECT, 1, 0x25);
  EXPECT_EQ(video_crtc_index, 5);  // five bits
  io_out(CRTC_HIGH, 1, 0xAB);
  EXPECT_EQ(video_crtc_regs[5], 0xAB00u);
}

TEST_F(CrtcTest, ZoomFollowsTheTimingClass) {
  struct Case {
    uint32_t reg0;
    bool high_byte;
    uint32_t byte;
    int32_t v, h, v_raw, h_raw;
  };
  // The raw factors are the programmed ones, the others those in use. With 0x72 the byte 0x0F is 1
  // line and 16 pixels raw, which becomes 2 lines and 8 pixels.
  const Case cases[] = {
      {0x72, false, 0x11, 4, 1, 2, 2},   // 15 kHz: lines doubled, pixels halved
      {0x74, true, 0x30, 8, 1, 4, 1},    // half of 1 is 0, taken as 1
      {0x72, false, 0x0F, 2, 8, 1, 16},
      {0x60, false, 0x11, 2, 2, 2, 2},   // other classes as programmed
      {0x40, true, 0xF3, 16, 4, 16, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    write_reg(0, c.reg0);
    // Sets both layers to a raw zoom of 1, so that a change to the wrong layer shows.
    write_reg(CRTC_ZOOM, 0);
    clear_flags();
    // The low byte belongs to layer 0 and the high byte to layer 1.
    int n = c.high_byte ? 1 : 0;
    io_out(CRTC_SELECT, 1, CRTC_ZOOM);
    io_out(c.high_byte ? CRTC_HIGH : CRTC_DATA, 1, c.byte);
    EXPECT_EQ(video_zoom_v[n], c.v);
    EXPECT_EQ(video_zoom_h[n], c.h);
    EXPECT_EQ(video_zoom_v_raw[n], c.v_raw);
    EXPECT_EQ(video_zoom_h_raw[n], c.h_raw);
    EXPECT_EQ(video_zoom_v_raw[1 - n], 1);  // the other layer as it was
    EXPECT_TRUE(video_layout_changed && video_full_redraw);
    EXPECT_EQ(vram_layer_dirty[n], 1u);
    EXPECT_EQ(vram_layer_dirty[1 - n], 0u);
  }
}

TEST_F(CrtcTest, SpritePageIsBit15OfFa1) {
  write_reg(CRTC_FA1, 0x1234);
  clear_flags();
  // Only bit 15 changes: 0x1234 | 0x8000 = 0x9234. The address bits below it stay, and layer 1 is
  // marked for redrawing.
  video_set_sprite_page(1);
  EXPECT_EQ(video_crtc_regs[CRTC_FA1], 0x9234u);
  EXPECT_EQ(vram_layer_dirty[1], 1u);
  video_set_sprite_page(0);
  EXPECT_EQ(video_crtc_regs[CRTC_FA1], 0x1234u);
}

// ---------------------------------------------------------------- output registers

TEST_F(CrtcTest, OutputControlSetsPageAndLayerModes) {
  struct Case {
    uint32_t value;
    int32_t page_mode, mode0, mode1;
  };
  // Bit 4 chooses two pages. Then bits 0-1 are layer 0's mode and bits 2-3 layer 1's: 0x17 gives 3
  // and 1. With one page both layers take bits 0-1 and the others are ignored, as 0x0C shows. A
  // mode that does not exist for the page count becomes 0: mode 1 with one page, mode 2 with two.
  const Case cases[] = {
      {0x00, 1, 0, 0}, {0x01, 1, 0, 0}, {0x02, 1, 2, 2}, {0x03, 1, 3, 3}, {0x0C, 1, 0, 0},
      {0x10, 2, 0, 0}, {0x11, 2, 1, 0}, {0x12, 2, 0, 0}, {0x1F, 2, 3, 3}, {0x17, 2, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    clear_flags();
    write_out(0, c.value);
    EXPECT_EQ(video_page_mode, c.page_mode);
    EXPECT_EQ(video_layer_mode[0], c.mode0);
    EXPECT_EQ(video_layer_mode[1], c.mode1);
    EXPECT_TRUE(video_layout_changed && video_full_redraw);
  }
}

TEST_F(CrtcTest, OutputRegisterOneSetsPriorityAndPalette) {
  // Bit 0 is the priority and bits 4-5 the palette: 0x31 gives 1 and 3, 0x20 gives 0 and 2.
  write_out(1, 0x31);
  EXPECT_EQ(video_priority, 1);
  EXPECT_EQ(video_palette_select, 3);
  write_out(1, 0x20);
  EXPECT_EQ(video_priority, 0);
  EXPECT_EQ(video_palette_select, 2);
  // Registers 2 and 3 only set the flags.
  clear_flags();
  write_out(3, 0xFF);
  EXPECT_TRUE(video_layout_changed && video_full_redraw);
  EXPECT_EQ(video_priority, 0);
  // A dword write at 0x448 also writes the data port.
  io_out(OUT_SELECT, 4, 0x00110000);
  // The low byte of 0x00110000 selects register 0, and 0x11 reaches the data port: two pages, with
  // layer 0 in mode 1.
  EXPECT_EQ(video_out_index, 0);
  EXPECT_EQ(video_page_mode, 2);
  EXPECT_EQ(video_layer_mode[0], 1);
}

TEST_F(CrtcTest, DisplayControlShowsLayers) {
  // Bit 2 shows layer 0 and bit 1 layer 1. The shown marks are stored as 0 or 1, not as the bit's
  // value.
  io_out(0xFDA0, 1, 0x04);
  EXPECT_EQ(video_layer_shown[0], 1);
  EXPECT_EQ(video_layer_shown[1], 0);
  EXPECT_EQ(video_full_redraw, 1);
  io_out(0xFDA0, 1, 0x02);
  EXPECT_EQ(video_layer_shown[0], 0);
  EXPECT_EQ(video_layer_shown[1], 1);
}

// ---------------------------------------------------------------- status

TEST_F(CrtcTest, StatusPortsSimulateHorizontalSync) {
  // Outside the retrace the ports answer by counting reads, not by time, so a guest that polls for
  // a change gets one. The CRTC status changes with every read, the other two after every second
  // one.
  std::vector<uint32_t> crtc, sync, ff86;
  for (int i = 0; i < 4; ++i) {
    crtc.push_back(io_in(CRTC_HIGH, 1));
    sync.push_back(io_in(0xFDA0, 1));
    ff86.push_back(io_in(0xFF86, 1));
  }
  EXPECT_EQ(crtc, (std::vector<uint32_t>{0xF0, 0xCA, 0xF0, 0xCA}));
  EXPECT_EQ(sync, (std::vector<uint32_t>{0, 0, 2, 2}));
  EXPECT_EQ(ff86, (std::vector<uint32_t>{0x10, 0x10, 0x90, 0x90}));
  // Both CRTC status ports share one counter; a wide read of 0x442 puts the
  // byte in bits 8-15.
  EXPECT_EQ(io_in(CRTC_DATA, 1), 0xF0u);
  // The read before gave 0xF0 through the other port, so the shared counter has 0xCA next, here in
  // the upper byte.
  EXPECT_EQ(io_in(CRTC_DATA, 2), 0xCA00u);

  // In the vertical retrace the answers are fixed, however often they are read.
  video_in_vsync = 1;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(io_in(CRTC_HIGH, 1), 0x34u);
    EXPECT_EQ(io_in(0xFDA0, 1), 1u);
    EXPECT_EQ(io_in(0xFF86, 1), 0x14u);
  }
}

// ---------------------------------------------------------------- pages and memory control

TEST_F(CrtcTest, PageRegistersAndMemoryControl) {
  // Only bit 4 chooses the page. 0x1F therefore leaves it as it is and marks nothing, and 0xEF,
  // with bit 4 clear, goes back to page 0.
  io_out(0xFF82, 1, 0x10);
  EXPECT_EQ(video_display_page, VIDEO_PAGE_OFFSET);
  EXPECT_EQ(vram_layer_dirty[0], 1u);
  clear_flags();
  io_out(0xFF82, 1, 0x1F);
  EXPECT_EQ(vram_layer_dirty[0], 0u);  // unchanged page
  io_out(0xFF82, 1, 0xEF);
  EXPECT_EQ(video_display_page, 0u);

  // The page the guest accesses is chosen apart from the one displayed, by the same bit.
  io_out(0xFF83, 1, 0x10);
  EXPECT_EQ(video_access_page, VIDEO_PAGE_OFFSET);
  io_out(0xFF83, 1, 0x00);
  EXPECT_EQ(video_access_page, 0u);

  // Bit 7 works inverted: set gives 0, clear gives 1.
  io_out(0x404, 1, 0x80);
  EXPECT_EQ(video_memory_select, 0);
  io_out(0x404, 1, 0x7F);
  EXPECT_EQ(video_memory_select, 1);
}

TEST_F(CrtcTest, VramMaskHalvesReachTheMemoryBus) {
  io_out(MASK_SELECT, 1, 0);
  io_out(MASK_LOW, 1, 0x12);
  io_out(MASK_HIGH, 1, 0x34);
  // With select 0 the two byte writes fill the low half, 0x12 and then 0x34 above it. The high
  // half still has its reset value of all ones. The memory bus keeps its own copy, which has to
  // follow each write.
  EXPECT_EQ(video_vram_mask, 0xFFFF3412u);
  EXPECT_EQ(mem_map.vram_mask, 0xFFFF3412u);
  io_out(MASK_SELECT, 1, 0xFE);  // two bits; any non-zero value: the high half
  // 0xFE & 3 = 2 is what reads back, and being non-zero it addresses the high half.
  EXPECT_EQ(io_in(MASK_SELECT, 1), 2u);
  io_out(MASK_LOW, 2, 0xABCD);
  EXPECT_EQ(video_vram_mask, 0xABCD3412u);
  EXPECT_EQ(mem_map.vram_mask, 0xABCD3412u);
  EXPECT_EQ(io_in(MASK_LOW, 1), 0xCDu);
  EXPECT_EQ(io_in(MASK_LOW, 2), 0xABCDu);
  EXPECT_EQ(io_in(MASK_HIGH, 1), 0xABu);
  io_out(MASK_SELECT, 1, 0);
  EXPECT_EQ(io_in(MASK_LOW, 2), 0x3412u);
}

TEST_F(CrtcTest, VsyncInterruptClearLowersIrq11) {
  pic_reset();
  pic_raise_irq(11);
  ASSERT_EQ(pic_read_slave_status(0x10, 1) & 0x08, 0x08u);
  io_out(0x5CA, 1, 0);
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & 0x08, 0u);
}

// ---------------------------------------------------------------- reset and read-outs

TEST_F(CrtcTest, ResetRestoresPowerOnStateAndKeepsSomeRegisters) {
  // Moves the state away from its reset values first, so that what the reset restores can be told
  // from what was never changed.
  write_reg(0, 0x74);
  write_reg(CRTC_ZOOM, 0x2222);
  write_out(0, 0x03);
  write_out(1, 0x31);
  io_out(0xFDA0, 1, 0x0F);
  io_out(0xFF82, 1, 0x10);
  io_out(0x404, 1, 0x80);
  io_out(MASK_LOW, 2, 0x00F0);
  video_planar_write_mask = 3;
  video_in_vsync = 1;
  io_out(CRTC_SELECT, 1, 9);
  // Marks the first and last byte of the first megabyte and the first byte after it, to find the
  // exact end of the clearing.
  vram_[0] = vram_[0xFFFFF] = 0x55;
  vram_[0x100000] = 0x66;

  video_reset();

  EXPECT_EQ(video_timing_class, 2);  // kept
  EXPECT_EQ(video_crtc_index, 9);    // kept
  EXPECT_EQ(video_out_index, 1);     // kept
  EXPECT_EQ(video_priority, 1);      // kept
  EXPECT_EQ(video_in_vsync, 1);      // kept
  // Register 0 reads 0 after the reset although the timing class worked out from it is kept. The
  // two need not agree until the guest writes register 0 again.
  for (uint32_t reg : video_crtc_regs) EXPECT_EQ(reg, 0u);
  EXPECT_EQ(video_vsync_hz, 60);
  EXPECT_EQ(video_page_mode, 2);
  EXPECT_EQ(video_layer_mode[0], 1);
  EXPECT_EQ(video_layer_mode[1], 1);
  EXPECT_EQ(video_zoom_v[0], 1);
  EXPECT_EQ(video_zoom_h_raw[1], 1);
  EXPECT_EQ(video_palette_select, 0);
  EXPECT_EQ(video_layer_shown[0] | video_layer_shown[1], 0);
  EXPECT_EQ(video_display_page, 0u);
  EXPECT_EQ(video_memory_select, 1);
  EXPECT_EQ(video_vram_mask, 0xFFFFFFFFu);
  EXPECT_EQ(mem_map.vram_mask, 0xFFFFFFFFu);
  EXPECT_EQ(video_planar_write_mask, 15u);
  EXPECT_EQ(vram_layer_pitch[0], 512u);
  EXPECT_EQ(video_layer_width[1], 640);
  EXPECT_EQ(video_layer_lines[0], 480);
  EXPECT_TRUE(video_layout_changed && video_full_redraw);
  EXPECT_EQ(vram_layer_dirty[0] & vram_layer_dirty[1], 1u);
  // Layer 0 is in front after a reset although the priority is kept at 1.
  EXPECT_EQ(video_front_layer, 0);
  EXPECT_EQ(video_back_layer, 1);
  EXPECT_EQ(video_layer_in_front[0], 1);
  // The first megabyte of VRAM is cleared, the rest kept.
  EXPECT_EQ(vram_[0], 0);
  EXPECT_EQ(vram_[0xFFFFF], 0);
  EXPECT_EQ(vram_[0x100000], 0x66);
}

TEST_F(CrtcTest, SecondCrtcBlockFollowsSettingAndModel) {
  EXPECT_FALSE(video_has_crtc2());
  settings.EnableCRTC2 = 1;
  video_reset();
  // The block comes and goes at a reset, not when the setting changes.
  EXPECT_TRUE(video_has_crtc2());
  EXPECT_EQ(video_crtc2_present, 1);
  // A byte set by hand shows that a reset clears a block that is already there.
  video_crtc2_block[100] = 7;
  video_reset();
  EXPECT_EQ(video_crtc2_block[100], 0);  // zeroed
  // The model decides over the setting, which is still 1 here.
  emu_is_marty = 1;
  video_reset();
  EXPECT_FALSE(video_has_crtc2());
  EXPECT_EQ(video_crtc2_present, 0);
  EXPECT_EQ(video_crtc2_active, 0);
}

TEST_F(CrtcTest, LayoutIndexForPointerMapping) {
  struct Case {
    uint32_t control;
    int32_t index;
  };
  // With one page mode 2 gives 0, and modes 3 and 0 give 1. With two pages layer 0 decides: mode 1
  // gives 0, modes 3 and 0 give 5.
  const Case cases[] = {{0x02, 0}, {0x03, 1}, {0x00, 1}, {0x11, 0}, {0x13, 5}, {0x10, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    write_out(0, c.control);
    EXPECT_EQ(video_layout_index(), c.index);
  }
}

TEST_F(CrtcTest, MonitorInfo) {
  write_reg(0, 0x40);
  write_out(0, 0x1D);
  write_out(1, 0x01);
  io_out(0xFDA0, 1, 0x01);
  io_out(0xFF82, 1, 0x10);
  io_out(MASK_LOW, 2, 0x0F0F);
  uint32_t general[8] = {};
  video_monitor_info(0, general);
  // The first number is the frame rate in hundredths, 55 Hz as 5500. The VRAM mask has only its
  // low half changed, as the mask select is 0.
  const uint32_t expected[8] = {5500, 2437, 1, 1, 0xFFFF0F0F, 2, 1, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(general[i], expected[i]) << i;

  write_reg(0, 0x72);
  video_monitor_info(0, general);
  EXPECT_EQ(general[1], 1573u);

  uint32_t layer[6] = {};
  // Number 1 asks for layer 0 and number 2 for layer 1. 0x1D sets mode 1 for layer 0, 16 colours,
  // and mode 3 for layer 1, 32768 colours.
  video_monitor_info(2, layer);  // layer 1: mode 3
  EXPECT_EQ(layer[0], 32768u);
  EXPECT_EQ(layer[1], 640u);
  EXPECT_EQ(layer[3], 512u);
  video_monitor_info(1, layer);  // layer 0: mode 1
  EXPECT_EQ(layer[0], 16u);

  uint32_t host[6] = {};
  video_monitor_info(3, host);
  // The shifts for red, green and blue come first, then the masks, inverted. Green's shift is 6
  // although its field starts at bit 5, as a component is cut to five bits first: 0x60 >> 3, then
  // << 6.
  const uint32_t format565[6] = {11, 6, 0, ~0xF800u, ~0x07E0u, ~0x001Fu};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(host[i], format565[i]) << i;
}

TEST_F(CrtcTest, RegisterDumpGoesToTheDebugLog) {
  TempFolder folder;
  // The log is written to the program's folder, so that is set to the temporary one before the
  // dump.
  app_folder = folder.with_slash();
  write_reg(0, 0x60);
  write_reg(CRTC_LO1, 0xABCD);
  write_out(0, 0x1D);
  io_out(0xFDA0, 1, 0x04);
  video_dump_registers();
  const std::string text = read_file(folder / "debug.log");
  // Sizes are decimal but pitches are hex: 500 is 1280, two bytes for each of 640 pixels, and 200
  // is 512. The registers are listed four to a line, numbered in hex.
  const char* lines[] = {
      "00001: ***** Video emulation condition and registers\n",
      "video card specific : bpp:2 pitch:500\n",
      "     bitmask : R:ffff07ff G:fffff81f B:ffffffe0\n",
      "blitter type : front:0 back:1\n",
      "044a pmode : 1\n",
      "044a ctrl : l0:1 l1:3\n",
      "fda0 layer0 disp : 1\n",
      "fda0 layer1 disp : 0\n",
      "surface: w:640 h:480\n",
      "l1: w:640 h:480 pitch:200 hst:0 vst:0 hadj:0 vadj:0\n",
      "reg : 00:0060 01:0000 02:0000 03:0000\n",
      "reg : 14:0000 15:0000 16:0000 17:0000\n",
      "00021: reg : 1c:0000 1d:0000 1e:0000 1f:0000\n",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_NE(text.find("reg : 18:abcd"), std::string::npos);
}

// ---------------------------------------------------------------- chunk "VIDEOHW"

// A recognisable machine: every saved field away from its reset value.
void program_machine() {
  // The order of the writes matters, as each data write goes to the register selected last. The
  // palette ports in turn write to the palette that output register 1 chose before. Index 7 is
  // selected last so that the saved index differs from 0.
  io_out(CRTC_SELECT, 1, CRTC_ZOOM);
  io_out(CRTC_DATA, 2, 0x2131);
  io_out(CRTC_SELECT, 1, 0);
  io_out(CRTC_DATA, 2, 0x40);
  io_out(CRTC_SELECT, 1, CRTC_LO1);
  io_out(CRTC_DATA, 2, 0xBEEF);
  io_out(OUT_SELECT, 1, 1);
  io_out(OUT_DATA, 1, 0x11);  // priority 1, palette 1 (256 colours)
  // 0xFD90 takes the entry, then 0xFD92 its blue, 0xFD94 its red and 0xFD96 its green.
  io_out(0xFD90, 1, 0x83);
  io_out(0xFD92, 1, 0x40);
  io_out(0xFD94, 1, 0x50);
  io_out(0xFD96, 1, 0x60);
  io_out(OUT_DATA, 1, 0x21);  // palette 2: layer 1
  io_out(0xFD90, 1, 0x05);
  io_out(0xFD96, 1, 0xA0);
  io_out(OUT_SELECT, 1, 0);
  io_out(OUT_DATA, 1, 0x1D);
  io_out(0xFDA0, 1, 0x08);
  io_out(0xFF82, 1, 0x10);
  io_out(0xFF83, 1, 0x10);
  io_out(0x404, 1, 0x80);
  // Chooses the high half, so the full mask becomes 0x5A5AFFFF.
  io_out(MASK_SELECT, 1, 1);
  io_out(MASK_LOW, 2, 0x5A5A);
  io_out(CRTC_SELECT, 1, 7);
  // These are set directly, without a port write.
  video_in_vsync = 1;
  video_planar_write_mask = 6;
  video_planar_read_plane = 2;
  vram_layer_pitch[1] = 1024;
}

// Pins the place of the fields in the record. If a field moved in both saving and loading, the
// round trip below would still pass, but this test would not.
TEST_F(CrtcTest, ChunkLayout) {
  program_machine();
  TempStateFile file;
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  std::vector<uint8_t> data = file.read_record("VIDEOHW", VIDEO_STATE_SIZE);
  ASSERT_EQ(data.size(), VIDEO_STATE_SIZE);
  // The 16-colour palettes take 48 bytes a layer, in planes of 16 for blue, red and green. Layer
  // 1's green thus starts at 48 + 32 = 80.
  EXPECT_EQ(data[80 + 5], 0xA0);               // layer 1 palette, green of entry 5
  // The 256-colour planes follow at 96, 352 and 608, 256 bytes each.
  EXPECT_EQ(data[96 + 0x83], 0x40);            // 256-colour blue
  EXPECT_EQ(data[352 + 0x83], 0x50);           // red
  EXPECT_EQ(data[608 + 0x83], 0x60);           // green
  EXPECT_EQ(data[0], 1);                       // untouched 16-colour component
  EXPECT_EQ(data[864], 1);                     // in VSYNC
  EXPECT_EQ(le32(data, 868), 55u);
  EXPECT_EQ(le32(data, 880), 3u);
  // The 32 registers take four bytes each from 884, so they end where the page mode starts: 884 +
  // 128 = 1012.
  EXPECT_EQ(le32(data, 884 + 4 * CRTC_ZOOM), 0x2131u);
  EXPECT_EQ(le32(data, 884 + 4 * CRTC_LO1), 0xBEEFu);
  EXPECT_EQ(le32(data, 1012), 2u);
  EXPECT_EQ(le32(data, 1016), 1u);
  EXPECT_EQ(le32(data, 1020), 3u);
  // The zoom was programmed as 0x2131. The low byte 0x31 is layer 0 with 4 lines and 2 pixels, the
  // high byte 0x21 layer 1 with 3 lines and 2 pixels.
  EXPECT_EQ(le32(data, 1028), 4u);  // layer 0 vertical zoom
  EXPECT_EQ(le32(data, 1048), 2u);  // layer 1 raw horizontal zoom
  EXPECT_EQ(data[1056], 1);
  EXPECT_EQ(data[1057], 0);
  EXPECT_EQ(le32(data, 1064), 1024u);
  EXPECT_EQ(data[1068], 7);
  EXPECT_EQ(data[1069], 0);
  EXPECT_EQ(data[1070], 2);
  EXPECT_EQ(data[1071], 1);
  EXPECT_EQ(data[1072], 5);
  EXPECT_EQ(le32(data, 1076), 1u);
  EXPECT_EQ(le32(data, 1080), 0x5A5AFFFFu);
  EXPECT_EQ(data[1084], 0);
  // The page is saved as its offset in VRAM, not as a page number.
  EXPECT_EQ(le32(data, 1088), 0x20000u);
  EXPECT_EQ(le32(data, 1092), 0x20000u);
  EXPECT_EQ(le32(data, 1100), 2u);
  EXPECT_EQ(le32(data, 1104), 6u);
  EXPECT_EQ(data[2452], 0);
}

TEST_F(CrtcTest, ChunkRoundTrip) {
  program_machine();
  TempStateFile file;
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  std::vector<uint8_t> saved = file.read_record("VIDEOHW", VIDEO_STATE_SIZE);

  // A reset keeps the index, the retrace and the priority, so these are cleared by hand. Otherwise
  // they would look right after the load without having been loaded.
  video_reset();
  video_crtc_index = 0;
  video_in_vsync = 0;
  video_priority = 0;
  // Makes sure the bus has lost the partial mask, so that finding it again below is the work of
  // the load.
  ASSERT_EQ(mem_map.vram_mask, 0xFFFFFFFFu);
  clear_flags();
  ASSERT_EQ(file.load(video_load_state), 0);

  EXPECT_EQ(video_vsync_hz, 55);
  EXPECT_EQ(video_timing_class, 3);
  EXPECT_EQ(video_crtc_regs[CRTC_LO1], 0xBEEFu);
  EXPECT_EQ(video_zoom_v[0], 4);
  EXPECT_EQ(video_layer_mode[1], 3);
  EXPECT_EQ(video_pal256[0x83][PAL_RED], 0x50);
  EXPECT_EQ(video_pal16[1][5][PAL_GREEN], 0xA0);
  EXPECT_EQ(video_crtc_index, 7);
  EXPECT_EQ(video_priority, 1);
  EXPECT_EQ(video_in_vsync, 1);
  EXPECT_EQ(video_access_page, VIDEO_PAGE_OFFSET);
  EXPECT_EQ(video_planar_read_plane, 2u);
  // The restored partial mask masks VRAM writes again.
  EXPECT_EQ(mem_map.vram_mask, 0x5A5AFFFFu);
  EXPECT_EQ(mem_map.vram_masked, 1);
  EXPECT_TRUE(video_layout_changed && video_full_redraw);
  // The host palette is rebuilt from the raw values: blue 0x40, red 0x50,
  // green 0x60 on a 5-6-5 host.
  EXPECT_EQ(video_host_pal256.w16[0x83], (0x40u >> 3) | (0x60u >> 3) << 6 | (0x50u >> 3) << 11);

  // Saving again gives the same bytes.
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  // Valid fields must come through the checks of the load unchanged, and anything altered on the
  // way would show here.
  EXPECT_EQ(file.read_record("VIDEOHW", VIDEO_STATE_SIZE), saved);
}

TEST_F(CrtcTest, CraftedChunkFieldsTakeResetValues) {
  struct Case {
    const char* field;
    size_t offset;
    uint32_t width;  // 1 or 4
    uint32_t value;
    // A plain function pointer, which a lambda without captures converts to. The field is thus
    // read after the load and not when the table is built.
    uint32_t (*read)();
    uint32_t expected;
  };
  // A field out of its range is replaced by its reset value. Several values lie just past the
  // limit: zoom 33, where 16 doubled gives 32 at most, or mode 4 after 0 to 3. A page must be
  // exactly 0 or 0x20000. A register is the exception: it is cut to 16 bits, so 0xFFFF1234 keeps
  // 0x1234.
  const Case cases[] = {
      {"vsync hz", 868, 4, 0, [] { return uint32_t(video_vsync_hz); }, 60},
      {"vsync hz", 868, 4, 50, [] { return uint32_t(video_vsync_hz); }, 60},
      {"register", 884 + 8, 4, 0xFFFF1234, [] { return video_crtc_regs[2]; }, 0x1234},
      {"page mode", 1012, 4, 3, [] { return uint32_t(video_page_mode); }, 2},
      {"page mode", 1012, 4, 0, [] { return uint32_t(video_page_mode); }, 2},
      {"layer mode", 1020, 4, 4, [] { return uint32_t(video_layer_mode[1]); }, 1},
      {"layer mode", 1016, 4, 0xFFFFFFFF, [] { return uint32_t(video_layer_mode[0]); }, 1},
      {"zoom", 1024, 4, 0, [] { return uint32_t(video_zoom_h[0]); }, 1},
      {"zoom", 1044, 4, 33, [] { return uint32_t(video_zoom_v[1]); }, 1},
      {"raw zoom", 1036, 4, 0x80000000, [] { return uint32_t(video_zoom_v_raw[0]); }, 1},
      {"pitch", 1060, 4, 0x7FFFFFFF, [] { return vram_layer_pitch[0]; }, 512},
      {"crtc index", 1068, 1, 32, [] { return uint32_t(video_crtc_index); }, 0},
      {"out index", 1069, 1, 4, [] { return uint32_t(video_out_index); }, 0},
      {"palette select", 1070, 1, 4, [] { return uint32_t(video_palette_select); }, 0},
      {"mask select", 1076, 4, 9, [] { return video_vram_mask_select; }, 0},
      {"display page", 1088, 4, 0x10000, [] { return video_display_page; }, 0},
      {"access page", 1092, 4, 0x20001, [] { return video_access_page; }, 0},
      {"read plane", 1100, 4, 4, [] { return video_planar_read_plane; }, 0},
      {"write mask", 1104, 4, 16, [] { return video_planar_write_mask; }, 15},
  };
  TempStateFile file;
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  const std::vector<uint8_t> base = file.read_record("VIDEOHW", VIDEO_STATE_SIZE);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    // A fresh copy for each case, so that a single field differs from a valid record.
    std::vector<uint8_t> data = base;
    if (c.width == 1) {
      data[c.offset] = static_cast<uint8_t>(c.value);
    } else {
      put_le32(data, c.offset, c.value);
    }
    ASSERT_EQ(file.write_chunk("VIDEOHW", data), STATE_OK);
    video_reset();
    // A bad field does not make the load fail; the rest of the chunk is still taken.
    ASSERT_EQ(file.load(video_load_state), 0);
    EXPECT_EQ(c.read(), c.expected);
  }
}

TEST_F(CrtcTest, ShortChunkLoadsItsOwnBytes) {
  program_machine();
  TempStateFile file;
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  std::vector<uint8_t> data = file.read_record("VIDEOHW", VIDEO_STATE_SIZE);
  // The page mode takes bytes 1012 to 1015, so it is the last field left.
  data.resize(1016);  // up to the page mode
  ASSERT_EQ(file.write_chunk("VIDEOHW", data), STATE_OK);
  video_reset();
  ASSERT_EQ(file.load(video_load_state), 0);
  EXPECT_EQ(video_vsync_hz, 55);
  EXPECT_EQ(video_page_mode, 2);
  // Fields past the end count as zero and then go through the same checks. Zero is kept where it
  // is valid, as for this mode and the write mask below, and does not become the reset value of 1
  // or 15. A zoom of zero is not valid and turns into 1.
  EXPECT_EQ(video_layer_mode[0], 0);  // zero is a valid mode
  EXPECT_EQ(video_zoom_h[0], 1);      // zero zoom taken as 1
  EXPECT_EQ(video_planar_write_mask, 0u);
}

TEST_F(CrtcTest, SecondCrtcBlockTravelsWithTheChunk) {
  settings.EnableCRTC2 = 1;
  video_reset();
  video_crtc2_block[0] = 0x11;
  // The raw palette is three planes of 256 bytes, so this is its last byte and shows that it is
  // saved up to its end.
  video_crtc2_block[CRTC2_PAL256_RAW + 3 * 256 - 1] = 0x22;  // the last raw green
  TempStateFile file;
  ASSERT_EQ(file.save(video_save_state), STATE_OK);
  std::vector<uint8_t> data = file.read_record("VIDEOHW", VIDEO_STATE_SIZE);
  // This byte tells whether the block is in the record; the block itself follows at 2456.
  EXPECT_EQ(data[2452], 1);
  EXPECT_EQ(data[2456], 0x11);
  EXPECT_EQ(data[2456 + CRTC2_PAL256_RAW + 3 * 256 - 1], 0x22);

  // A machine without the block takes it from the state.
  settings.EnableCRTC2 = 0;
  // The reset drops the block, so the load has to create one before it can fill it.
  video_reset();
  ASSERT_FALSE(video_has_crtc2());
  put_le32(data, 876, 1);  // saved active
  ASSERT_EQ(file.write_chunk("VIDEOHW", data), STATE_OK);
  ASSERT_EQ(file.load(video_load_state), 0);
  ASSERT_TRUE(video_has_crtc2());
  EXPECT_EQ(video_crtc2_present, 1);
  EXPECT_EQ(video_crtc2_block[CRTC2_PAL256_RAW + 3 * 256 - 1], 0x22);

  // A state without it leaves none behind, and nothing is activated.
  data[2452] = 0;
  // The record still says active at offset 876. The load must not act on that without a block, or
  // the display would work on registers that are not there.
  ASSERT_EQ(file.write_chunk("VIDEOHW", data), STATE_OK);
  ASSERT_EQ(file.load(video_load_state), 0);
  EXPECT_FALSE(video_has_crtc2());
  EXPECT_EQ(video_crtc2_present, 0);
  EXPECT_EQ(video_crtc2_active, 0);
}

}  // namespace
}  // namespace crtc_test
