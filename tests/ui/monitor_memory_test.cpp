/*
 * Drives the memory dump window through the messages a user's actions would send and reads the
 * result from its text grid. The fixture gives the machine real memory, maps it and opens the
 * window with the emulation paused, so a change is drawn once the queue is pumped. Tests put known
 * bytes into host memory, pick a region or scroll, and compare whole rows, in which row 1 is the
 * first line of the dump. Where the emulation runs, drawing waits for mon_refresh_pass().
 */
#include "ui/monitor_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/host_blocks.h"
#include "machine/memory_bus.h"
#include "machine/memory_map.h"
#include "platform/gui_dialog.h"
#include "machine/system_ports.h"
#include "sound/sound_stream.h"
#include "ui_fixture.h"
#include "video/crtc2.h"

namespace monitor_memory_test {
namespace {

constexpr int MON_MEMORY = 1;
// Row 0 is not part of the dump, which leaves 25 rows of 16 bytes.
constexpr int ROWS = 26;
// Column where the characters start: 8 for the address, 2 blanks, 47 for sixteen hex pairs with
// their separators, 2 blanks. Sixteen characters and one spare column follow, 76 in all.
constexpr int CHARS = 59;

class MemoryMonitorTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    grid().font = 0;  // first opened in this run: region 0 from its start
    ASSERT_FALSE(emu_alloc_system_memory());
    ASSERT_FALSE(emu_alloc_main_ram(1));
    // The latches and the wave RAM lie inside the system block, so these pointers can be set only
    // after it is allocated.
    io_latches = emu_system_block + SYS_PORT_LATCHES;
    mem_map_init(emu_system_block, emu_main_ram, emu_vram_block, 0, emu_ram_mb, emu_is_marty);
    snd_wave_ram = emu_system_block + SYS_WAVE_RAM;
    // Paused: every scroll and region change draws at once.
    emu_requests = EMU_REQ_PAUSE_USER;
    mon_open(MON_MEMORY);
    window = grid().window;
    pump();
  }
  void TearDown() override {
    // The window goes first, since it reads the memory freed at the end; the pointers into that
    // memory are cleared before it is freed.
    mon_close(MON_MEMORY);
    video_crtc2_block = nullptr;
    snd_wave_ram = nullptr;
    io_latches = nullptr;
    emu_free_memory();
  }
  static TextGrid& grid() { return mon_grid(MON_MEMORY); }
  static std::string row(int r) { return mon_grid_row(grid(), r); }
  void command(int id) {
    gui_send_message(window, WM_COMMAND, static_cast<WParam>(id), 0);
    pump();
  }
  int position() {
    ScrollInfo info;
    gui_get_scroll_info(window, SB_VERT, &info);
    return info.pos;
  }
  void scroll_to(int line) {
    // The line is set as the track position and not packed into wparam, whose high word holds only
    // 16 bits: 0x200000 / 16 = 131072 would not fit.
    gui_set_scroll_track(window, SB_VERT, line);
    gui_send_message(window, WM_VSCROLL, SB_THUMBTRACK, 0);
    pump();
  }

  // An item of the monitor's own menu (185).
  uint32_t item_flags(int id) {
    MenuItemInfo info{};
    EXPECT_TRUE(gui_get_menu_item(gui_get_menu(window), id, &info)) << id;
    return info.flags;
  }
  bool checked_in_window(int id) { return item_flags(id) & MF_CHECKED; }
  bool greyed_in_window(int id) { return item_flags(id) & MF_GRAYED; }

  WindowHandle window = 0;
};

TEST_F(MemoryMonitorTest, ScrollingMovesByLinesPagesThumbAndWheelWithinTheRange) {
  // 65536 lines less the 25 visible ones gives 65511, the first line at which the last row shows
  // the region's end.
  const int max = 0x100000 / 16 - ROWS + 1;
  struct Case {
    int from;
    uint32_t message;
    WParam wparam;
    int to;
  };
  // A page is 16 lines, not the 25 visible, and both ends clamp: 10 up gives 0, max - 10 down
  // gives max. The wheel's turn is the signed high word of wparam: 120 moves one line up, 0xFF88
  // is -120 and moves one down.
  const Case cases[] = {
      {0, WM_VSCROLL, SB_LINEUP, 0},
      {5, WM_VSCROLL, SB_LINEUP, 4},
      {5, WM_VSCROLL, SB_LINEDOWN, 6},
      {max, WM_VSCROLL, SB_LINEDOWN, max},
      {10, WM_VSCROLL, SB_PAGEUP, 0},
      {16, WM_VSCROLL, SB_PAGEUP, 0},
      {20, WM_VSCROLL, SB_PAGEUP, 4},
      {100, WM_VSCROLL, SB_PAGEDOWN, 116},
      {max - 16, WM_VSCROLL, SB_PAGEDOWN, max},
      {max - 10, WM_VSCROLL, SB_PAGEDOWN, max},
      {500, WM_VSCROLL, SB_TOP, 0},
      {500, WM_VSCROLL, SB_ENDSCROLL, 500},
      {7, WM_MOUSEWHEEL, 120u << 16, 6},
      {0, WM_MOUSEWHEEL, 120u << 16, 0},
      {7, WM_MOUSEWHEEL, 0xFF88u << 16, 8},
      {max, WM_MOUSEWHEEL, 0xFF88u << 16, max},
  };
  for (const Case& c : cases) {
    scroll_to(c.from);
    ASSERT_EQ(position(), c.from);
    gui_send_message(window, c.message, c.wparam, 0);
    pump();
    EXPECT_EQ(position(), c.to) << c.from << " " << c.message << " " << c.wparam;
    char address[16];
    std::snprintf(address, sizeof address, "%08X", c.to * 16);
    EXPECT_EQ(row(1).substr(0, 8), address);  // drawn at once while paused
  }
  // The thumb dragged to a line shows it.
  scroll_to(0x1234);
  EXPECT_EQ(row(1).substr(0, 8), "00012340");
  // Row 25 is 24 lines below row 1: 0x1234 + 0x18 = 0x124C, times 16.
  EXPECT_EQ(row(ROWS - 1).substr(0, 8), "000124C0");
}

TEST_F(MemoryMonitorTest, EachRegionShowsItsBytesAtItsAddresses) {
  video_crtc2_block = emu_system_block;  // a machine with the second CRTC
  gui_send_message(window, WM_MON_RESET, 0, 0);
  struct Case {
    int region;
    uint32_t base;
    const char* first_address;
  };
  // Region n belongs to item 40141 + n. Regions 4 and 5 are left to the next test.
  const Case cases[] = {
      {0, 0x00000000, "00000000"}, {1, 0x80000000, "80000000"}, {2, 0x80040000, "80040000"},
      {3, 0x81000000, "81000000"}, {6, 0xC2140000, "C2140000"}, {7, 0, "00000000"},
  };
  for (const Case& c : cases) {
    // The wave RAM is reached through its own pointer and shown with addresses from 0; the other
    // regions are looked up by their address on the bus.
    uint8_t* bytes = c.region == 7 ? snd_wave_ram : mem_host_ptr(c.base);
    ASSERT_GE(c.region == 7 ? 0x10000u : mem_host_span(c.base), 16u) << c.region;
    // The bytes not listed are 0. Both 0x00 and 0x7F have no printable form and show as dots.
    const uint8_t line[16] = {'R', 'y', 't', static_cast<uint8_t>('0' + c.region), 0x00, 0x7F, 0x41};
    std::memcpy(bytes, line, sizeof line);
    command(40141 + c.region);
    std::string n = std::to_string(c.region);
    EXPECT_EQ(row(1), std::string(c.first_address) + "  52 79 74 3" + n +
                          " 00 7F 41 00-00 00 00 00 00 00 00 00  Ryt" + n + "..A......... ")
        << c.region;
    EXPECT_TRUE(checked_in_window(40141 + c.region));
  }
  // The wave RAM's last line is 0000FFF0.
  scroll_to(0x10000 / 16);
  EXPECT_EQ(row(ROWS - 1).substr(0, 8), "0000FFF0");
}

TEST_F(MemoryMonitorTest, HighResolutionRegionsNeedTheSecondCrtcAndAResetLeavesThem) {
  video_crtc2_block = emu_system_block;
  gui_send_message(window, WM_MON_RESET, 0, 0);
  EXPECT_FALSE(greyed_in_window(40145));
  EXPECT_FALSE(greyed_in_window(40146));
  command(40146);
  EXPECT_EQ(row(1).substr(0, 8), "82800000");
  // A reset into a model without it: items greyed and the dump on main RAM.
  video_crtc2_block = nullptr;
  mon_refresh_all();  // from the emulation thread: only posted
  EXPECT_FALSE(greyed_in_window(40145));
  pump();
  EXPECT_TRUE(greyed_in_window(40145));
  EXPECT_TRUE(greyed_in_window(40146));
  EXPECT_TRUE(checked_in_window(40141));
  emu_requests = 0;  // the machine runs on after its reset
  mon_refresh_pass();
  EXPECT_EQ(row(1).substr(0, 8), "00000000");
}

class JapaneseMemoryMonitorTest : public MemoryMonitorTest {
 protected:
  void SetUp() override {
    // The language has to be chosen before the base SetUp() opens the window.
    english = false;
    MemoryMonitorTest::SetUp();
  }
};

TEST_F(JapaneseMemoryMonitorTest, ADoubleByteCharacterAcrossTwoLinesShowsAtTheEndOfTheUpperRow) {
  const uint8_t bytes[] = {'A', 0xB1, 0x88, 0xA0, 0x81, 0x20};  // ASCII, katakana, a pair, a lead without trail
  std::memcpy(emu_main_ram, bytes, sizeof bytes);
  emu_main_ram[15] = 0x88;  // a lead whose trail begins the next line
  emu_main_ram[16] = 0xA0;
  emu_main_ram[17] = 'Z';
  command(40141);
  // 0x20 cannot be a trail, so 0x81 becomes a dot and the blank stands for itself. The pair begun
  // by byte 15 uses the spare column, which makes this row's text 17 columns.
  EXPECT_EQ(row(1).substr(CHARS), "A\xB1\x88\xA0. .........\x88\xA0");
  // Byte 16 was already shown as the trail on the row above, so its place here stays blank.
  EXPECT_EQ(row(2).substr(CHARS, 3), " Z.");
  // A lead byte that is the region's very last byte has no trail: ".".
  command(40147);
  uint8_t* cmos = mem_host_ptr(0xC2140000);
  cmos[0x1FFF] = 0x88;
  scroll_to(0x2000 / 16);
  EXPECT_EQ(row(ROWS - 1).substr(0, 8), "C2141FF0");
  EXPECT_EQ(row(ROWS - 1).substr(CHARS + 15), ". ");
}

TEST_F(MemoryMonitorTest, DraggingTheBorderChangesOnlyTheHeight) {
  // WM_SIZING passes left, top, right and bottom, not a width and height.
  int rect[4] = {100, 50, 100 + 999, 50 + 300};
  EXPECT_EQ(gui_send_message(window, WM_SIZING, 0, reinterpret_cast<LParam>(rect)), TRUE);
  EXPECT_EQ(rect[2], 100 + grid().window_width);
  EXPECT_EQ(rect[3], 350);
  // 76 columns of 6 pixels, a sizing frame of 4 on each side and 17 for the scroll bar: 481.
  EXPECT_EQ(grid().window_width, 76 * 6 + 2 * 4 + 17);
  // The new height: rows rounded up, the scroll range follows.
  gui_send_message(window, WM_SIZE, 0, (76 * 6) | (100 << 16));
  pump();
  // 100 pixels at 12 a row are 8.3 rows; the cut-off one counts too.
  EXPECT_EQ(grid().rows, 9);
  ScrollInfo info;
  gui_get_scroll_info(window, SB_VERT, &info);
  EXPECT_EQ(info.max, 0x100000 / 16 - 9 + 1);
}

TEST_F(MemoryMonitorTest, NoRedrawWhileMovingAndScrollingRedrawsAtOnceOnlyWhilePaused) {
  emu_requests = 0;
  gui_send_message(window, WM_VSCROLL, SB_LINEDOWN, 0);
  pump();
  EXPECT_EQ(row(1).substr(0, 8), "00000000");  // left to the next tick
  mon_refresh_pass();
  EXPECT_EQ(row(1).substr(0, 8), "00000010");
  // While the border is held the position still moves but ticks draw nothing; the line scrolled
  // here appears with the first tick after the release.
  gui_send_message(window, WM_ENTERSIZEMOVE, 0, 0);
  gui_send_message(window, WM_VSCROLL, SB_LINEDOWN, 0);
  for (int i = 0; i < 3; ++i) mon_refresh_pass();
  EXPECT_EQ(row(1).substr(0, 8), "00000010");
  gui_send_message(window, WM_EXITSIZEMOVE, 0, 0);
  mon_refresh_pass();
  EXPECT_EQ(row(1).substr(0, 8), "00000020");
}

TEST_F(MemoryMonitorTest, AStateLoadThatChangesTheRamSizeShowsTheNewRam) {
  ASSERT_EQ(emu_resize_main_ram(2), 0);
  emu_main_ram[0x1FFFF0] = 'N';
  mon_refresh_all();  // the reset before the load
  pump();
  // Past the end of 2 MB, so it clamps to the last line, which it can reach only if the scroll
  // range grew with the RAM.
  scroll_to(0x200000 / 16);
  EXPECT_EQ(row(ROWS - 1).substr(0, 8), "001FFFF0");
  EXPECT_EQ(row(ROWS - 1)[CHARS], 'N');
  // Smaller again: lines past the new end are blank.
  ASSERT_EQ(emu_resize_main_ram(1), 0);
  // No reset is announced this time, so the position still points beyond 1 MB and drawing must
  // cope with lines that have no memory behind them.
  gui_send_message(window, WM_USER, 0, 0);
  EXPECT_EQ(row(ROWS - 1), std::string(76, ' '));
}

}  // namespace
}  // namespace monitor_memory_test
