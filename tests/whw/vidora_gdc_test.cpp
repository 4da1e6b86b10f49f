// The GDC pair, the mode flip-flops, the mode status and the host tick.
#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_gdc_test {
namespace {

// Calls the GDC and mode port functions directly, with no CPU between, and checks the registers
// they leave behind. It adds no state to VidoraCore, but several tests count ticks or status reads
// from the reset, which leaves VSYNC on, its interrupt armed and the next tick an even one. An
// extra call before such a count shifts the expected values.
class VidoraGdc : public VidoraCore {};

// Both ports share one HBLANK toggle: reading them in turn, the master at even places sees bit 6
// set (44h) and the slave at odd places sees it clear (84h). An added status read before the loop
// would swap them.
TEST_F(VidoraGdc, StatusShowsVsyncHblankFifoAndDrawing) {
  EXPECT_EQ(gdc_master_status(), 0x24);  // inside VSYNC after reset, FIFO empty
  EXPECT_EQ(gdc_slave_status(), 0xA4);   // bit 7 always
  vid_tick();                            // even tick: VSYNC ends
  std::vector<uint8_t> reads;
  for (int i = 0; i < 803; ++i) reads.push_back(i % 2 ? gdc_slave_status() : gdc_master_status());
  EXPECT_EQ(reads[0], 0x44);
  EXPECT_EQ(reads[1], 0x84);
  EXPECT_EQ(reads[800], 0x44);  // the counter's old value 800 still toggles
  EXPECT_EQ(reads[801], 0x84);
  EXPECT_EQ(reads[802], 0x04);

  gdc_slave_command(0x6C);  // VECTE
  // Bit 3, drawing, is timed in status reads and not in ticks: VECTE makes 20 reads report it and
  // the 21st finds it clear.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(gdc_slave_status() & 0x08, 0x08) << i;
  EXPECT_EQ(gdc_slave_status() & 0x08, 0);

  // The count starts at zero because this test has sent the master no command yet; the VECTE above
  // went to the slave.
  for (int i = 0; i < 511; ++i) gdc_master_command(0x00);
  EXPECT_EQ(gdc_master_status() & 0x06, 0x04);
  gdc_master_command(0x00);  // the 512th: FIFO full, not empty
  EXPECT_EQ(gdc_master_status() & 0x06, 0x02);
  gdc_master_command(0x00);  // the 513th starts the log again
  EXPECT_EQ(gdc_text.log_count, 1u);
  EXPECT_EQ(gdc_master_status() & 0x06, 0x04);
}

// The parameters form the word address 1234h, low byte first, and cursor_addr holds the byte
// address, twice that: 2468h. The read-back gives five bytes with the high one cut from 12h to
// 02h, then FFh once they are used up. Status bit 0 is set while bytes wait.
TEST_F(VidoraGdc, CursorWriteAndReadBack) {
  gdc_master_command(0x49);
  gdc_master_param(0x34);
  gdc_master_param(0x12);
  EXPECT_EQ(crt.cursor_addr, 0x2468);
  gdc_master_command(0xE0);
  EXPECT_EQ(gdc_master_status() & 0x01, 0x01);
  std::vector<int> bytes;
  for (int i = 0; i < 6; ++i) bytes.push_back(gdc_master_read());
  EXPECT_EQ(bytes, (std::vector<int>{0x34, 0x02, 0, 0, 0, 0xFF}));
  EXPECT_EQ(gdc_master_status() & 0x01, 0);
  gdc_slave_command(0xE0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gdc_slave_read(), 0);
  EXPECT_EQ(gdc_slave_read(), 0xFF);
}

// The low four bits of a 7xh command are the first byte to fill: 7Ah starts at 10. Values 1 to 5
// land in bytes 10 to 14, and from then on the index stays at 15, so the later ones overwrite each
// other and 20 remains.
TEST_F(VidoraGdc, ParameterRamFillsOnwardAndKeepsTheLast) {
  gdc_master_command(0x7A);
  for (int v = 1; v <= 20; ++v) gdc_master_param(static_cast<uint8_t>(v));
  EXPECT_EQ(std::vector<int>(gdc_text.pram + 10, gdc_text.pram + 16), (std::vector<int>{1, 2, 3, 4, 5, 20}));
  EXPECT_EQ(gdc_text.pram[9], 0);
  gdc_slave_command(0x7C);
  for (int v = 1; v <= 6; ++v) gdc_slave_param(static_cast<uint8_t>(v));
  EXPECT_EQ(std::vector<int>(gdc_gfx.pram + 12, gdc_gfx.pram + 16), (std::vector<int>{1, 2, 3, 6}));
  EXPECT_EQ(gdc_gfx.params[GP_TEXTW + 7], 6);  // bytes 8-15 are also TEXTW
}

TEST_F(VidoraGdc, CsrformSetsRowsAndCursor) {
  struct Case {
    uint8_t p1;
    bool lines_480;
    uint8_t rows;
  };
  const Case cases[] = {
      {0x07, false, 25}, {0x09, false, 20}, {0x0F, false, 25}, {0x0F, true, 30},
      {0x12, false, 25}, {0x13, false, 20}, {0x17, false, 20}, {0x05, false, 99},
  };
  for (const Case& c : cases) {
    // 99 is a marker no setting gives, so the last case shows a value that leaves the rows alone.
    // 0Fh means 16 lines a row: 400 / 16 = 25 rows, or 480 / 16 = 30. Other values are not a plain
    // division, as 12h still gives 25.
    crt.rows = 99;
    vid_regs.mode_flags[MODE_480_LINES] = c.lines_480;
    gdc_master_command(0x4B);
    gdc_master_param(c.p1);
    EXPECT_EQ(crt.rows, c.rows) << int(c.p1);
  }
  // A new command starts the parameters at the first again. The cursor's bottom line is the third
  // one's upper five bits: 6Bh >> 3 = 13, while 05h >> 3 = 0 is too low and becomes 15.
  gdc_master_command(0x4B);
  gdc_master_param(0x87);
  gdc_master_param(0x23);  // bit 5: no blink; top line 3
  gdc_master_param(0x6B);  // bottom line 13
  EXPECT_EQ(crt.cursor_on, 1u);
  EXPECT_EQ(crt.cursor_blink, 0u);
  EXPECT_EQ(crt.cursor_lines, 0x030D);
  gdc_master_command(0x4B);
  gdc_master_param(0x07);
  gdc_master_param(0x00);
  gdc_master_param(0x05);  // below 8: line 15
  EXPECT_EQ(crt.cursor_blink, 1u);
  EXPECT_EQ(crt.cursor_lines & 0xFF, 15);
}

TEST_F(VidoraGdc, GraphicsParametersRequestRedrawsByCommand) {
  struct Case {
    uint8_t command;
    bool redraw;
  };
  const Case cases[] = {{0x00, true}, {0x0E, true},  {0x46, false}, {0x47, true}, {0x49, false},
                        {0x4B, true}, {0x4C, false}, {0x70, true},  {0x21, false}};
  for (const Case& c : cases) {
    gdc_slave_command(c.command);
    // Cleared after the command byte, so that what is seen is the parameter's effect alone.
    vid_regs.mode_flags[MODE_REDRAW_PAGE0] = vid_regs.mode_flags[MODE_REDRAW_PAGE1] = 0;
    gdc_slave_param(0x55);
    EXPECT_EQ(vid_regs.mode_flags[MODE_REDRAW_PAGE0] && vid_regs.mode_flags[MODE_REDRAW_PAGE1], c.redraw)
        << int(c.command);
  }
  // Left by the loop's last command, 21h, whose low two bits are the mode. The pitch of 55h
  // checked below likewise comes from the loop's 47h case.
  EXPECT_EQ(gdc_gfx.wdat_mode, 1);
  gdc_slave_command(0x0E);
  for (int i = 0; i < 10; ++i) gdc_slave_param(static_cast<uint8_t>(0x10 + i));
  EXPECT_EQ(gdc_gfx.params[GP_SYNC + 7], 0x17);
  EXPECT_EQ(gdc_gfx.params[GP_PITCH], 0x55);  // the ninth went nowhere
}

// Bit 0 of the written value is the new state and the other bits pick the flag, so 07h unlocks,
// 06h locks, and 21h and 20h switch 256 colours on and off. A locked write is dropped, not kept
// for later.
TEST_F(VidoraGdc, ModeChangesWaitForTheUnlock) {
  vid_mode_ff2_write(0x21);
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 0u);
  vid_mode_ff2_write(0x07);
  vid_mode_ff2_write(0x21);
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 1u);
  EXPECT_EQ(vid_regs.mode_flags[MODE_GRAPHICS_ON], 1u);
  EXPECT_EQ(vid_regs.mode_flags[MODE_DIGITAL], 0u);
  vid_mode_ff2_write(0x06);
  vid_mode_ff2_write(0x20);
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 1u);
}

TEST_F(VidoraGdc, ModeStatusByIndexAndClock) {
  struct Case {
    uint8_t clock;
    uint8_t index;
    uint8_t status;
  };
  vid_mode_ff1_write(0x08);  // odd lines copied
  vid_mode_ff2_write(0x01);  // analog
  const Case cases[] = {
      {0x00, 1, 0x00}, {0x11, 1, 0x02}, {0x00, 2, 0x00}, {0x00, 4, 0x01}, {0x11, 9, 0x03},
      {0x01, 9, 0x00}, {0x00, 10, 0x00}, {0x00, 13, 0x00}, {0x00, 3, 0xFF},
  };
  for (const Case& c : cases) {
    // 82h/83h set the low digit of gdc_clock and 84h/85h the high one, so clock 11h is written as
    // 83h, 85h. Neither these nor 69h below need the unlock.
    vid_mode_ff2_write(0x82 | (c.clock & 1));
    vid_mode_ff2_write(0x84 | (c.clock >> 4));
    EXPECT_EQ(vid_regs.gdc_clock, c.clock);
    vid_mode_status_index(c.index);
    EXPECT_EQ(vid_mode_status_read(), c.status) << int(c.index) << " clock " << int(c.clock);
  }
  vid_mode_ff2_write(0x69);
  vid_mode_status_index(13);
  EXPECT_EQ(vid_mode_status_read(), 1);
  EXPECT_EQ(vid_read_9a8(), 1);
}

// The first tick after the reset is even, so six ticks hold three odd ones, yet one interrupt
// comes: raising it disarms it until vid_vsync_arm is called again.
TEST_F(VidoraGdc, VsyncRaisesMasterLine2OnOddTicksWhileArmed) {
  for (int i = 0; i < 6; ++i) vid_tick();
  EXPECT_EQ(recorded.irqs, std::vector<uint32_t>{2});
  vid_vsync_arm(0);
  vid_tick();  // even
  EXPECT_EQ(recorded.irqs.size(), 1u);
  vid_tick();  // odd
  EXPECT_EQ(recorded.irqs, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(vid_regs.vsync_status, VSYNC_STATUS_ON);
}

TEST_F(VidoraGdc, FrameSkipTwoDrawsOneFrameInFour) {
  gui_register_class(WindowClass{"VidoraGdcWindow", plain_proc, 0, 0, 0});
  vid_host.main_window = gui_create_window("VidoraGdcWindow", "", 0, 0, 0, 640, 400, 0);
  // A setting of 2 draws every fourth frame, not every second: 32 ticks are 16 frames, and 16 / 4
  // = 4 blits. The drawing thread is off here, so the blits are recorded by the time the loop
  // ends.
  vid_settings.frameskip = 2;
  gdi_clear_records();
  for (int i = 0; i < 32; ++i) vid_tick();  // 16 frames
  int blits = 0;
  for (const GdiRecord& r : gdi_records()) blits += r.kind == GdiRecord::BIT_BLT;
  EXPECT_EQ(blits, 4);
  gui_destroy_window(vid_host.main_window);
}

}  // namespace
}  // namespace vidora_test::vidora_gdc_test
