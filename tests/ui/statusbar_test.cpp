#include "ui/statusbar.h"

#include <gtest/gtest.h>

#include "app/emu_loop.h"
#include "platform/gui_statusbar.h"
#include "platform/host.h"
#include "support/headless_log.h"
#include "ui_fixture.h"

namespace statusbar_test {
namespace {

class StatusbarTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The client of the standard surface, unzoomed (a test zooms).
    ui_set_base_size(640, 508);
    ui_client_width = 640;
    ui_client_height = 508;
    settings.StatusBar = 1;
    ui_statusbar_show();
    pump();
  }
};

TEST_F(StatusbarTest, PartEdgesAtWidth640) {
  EXPECT_EQ(gui_statusbar_parts(ui_statusbar_window()), (std::vector<int>{508, 576, -1}));
  settings.StatusAppearance |= 0x08;
  ui_statusbar_request_layout();
  ui_statusbar_update();
  EXPECT_EQ(gui_statusbar_parts(ui_statusbar_window()), (std::vector<int>{260, 400, 540, 576, -1}));
  EXPECT_EQ(ui_status_part_of(STATUS_PART_CD), 3);
  EXPECT_EQ(ui_status_part_of(STATUS_PART_ICM), 4);
}

// The floppies' names turned on: the new parts begin blank, so the lamps
// the compact parts drew (508 to 576) are not left where the second drive's
// name part (400 to 540) now lies.
TEST_F(StatusbarTest, NewPartsLeaveNoOldLampsBehind) {
  auto unlit = [] {
    int size[2];
    std::vector<ColorRef> pixels;
    gdi_bitmap_pixels(gdi_window_bitmap(ui_statusbar_window()), size, &pixels);
    int n = 0;
    for (int y = 0; y < size[1]; ++y) {
      for (int x = 508; x < 540 && x < size[0]; ++x) n += pixels[static_cast<size_t>(y) * size[0] + x] == gdi_rgb(96, 96, 96);
    }
    return n;
  };
  ui_statusbar_update();
  pump();
  ASSERT_GT(unlit(), 0) << "the compact parts drew no lamp there";
  settings.StatusAppearance |= 0x08;
  ui_statusbar_request_layout();
  ui_statusbar_update();
  pump();
  EXPECT_EQ(unlit(), 0);
}

// Shown before the window had its width, the parts follow once it has.
TEST_F(StatusbarTest, PartsFollowTheWindowsWidth) {
  ui_statusbar_hide();
  ui_client_width = 0;
  ui_statusbar_show();
  EXPECT_EQ(gui_statusbar_parts(ui_statusbar_window()), (std::vector<int>{-132, -64, -1}));
  ui_client_width = 640;
  ui_apply_window_frame();
  ui_statusbar_update();
  EXPECT_EQ(gui_statusbar_parts(ui_statusbar_window()), (std::vector<int>{508, 576, -1}));
}

TEST_F(StatusbarTest, ShowingGrowsTheWindowAndHidingShrinksIt) {
  int rect[4];
  gui_get_window_rect(app_main_window, rect);
  EXPECT_EQ(rect[3], 529 + GUI_STATUSBAR_HEIGHT);
  ui_statusbar_hide();
  ui_statusbar_hide();
  gui_get_window_rect(app_main_window, rect);
  EXPECT_EQ(rect[3], 529);
}

// A zoom widens the window: the bar's surface widens with it, so the parts
// at the right edge (the lamps) lie on what the window shows.
TEST_F(StatusbarTest, TheBarFollowsTheWindowToANewWidth) {
  ui_set_base_size(640, 508);
  ui_apply_window_zoom(1, true);
  ui_statusbar_update();
  pump();
  int window[4], surface[2];
  gui_get_window_rect(app_main_window, window);
  ASSERT_TRUE(gdi_bitmap_pixels(gdi_window_bitmap(ui_statusbar_window()), surface, nullptr));
  EXPECT_EQ(surface[0], window[2]);
  int lamps[4];
  ASSERT_TRUE(gui_statusbar_part_rect(ui_statusbar_window(), 1, lamps));
  EXPECT_LE(lamps[2], surface[0]);
}

TEST_F(StatusbarTest, LampsBlinkOncePerUpdate) {
  struct Step {
    std::function<void()> act;
    int pos;
    int32_t shown;
  };
  const Step steps[] = {
      // A floppy drive without a disk that the guest reads blinks once.
      {[] { ui_lamp_access(0, true); }, 0, LAMP_ACCESS},
      {[] {}, 0, LAMP_OFF},  // the access byte is still on, but no new access
      {[] { ui_lamp_access(0, false); }, 0, LAMP_OFF},
      // With media: two accesses within one update give one blink.
      {[] {
         ui_lamp_media(1, true);
         ui_lamp_access(1, true);
         ui_lamp_access(1, false);
         ui_lamp_access(1, true);
       },
       1, LAMP_ACCESS},
      {[] {}, 1, LAMP_MEDIA},
      // The CD's pending mark stays until the CD code clears it.
      {[] {
         ui_lamp_media(STATUS_PART_CD, true);
         ui_lamp_cd(true);
       },
       STATUS_PART_CD, LAMP_CD_PENDING},
      {[] {}, STATUS_PART_CD, LAMP_CD_PENDING},
      {[] { ui_lamp_cd(false); }, STATUS_PART_CD, LAMP_MEDIA},
  };
  HeadlessLog log;
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].act();
    ui_statusbar_update();
    EXPECT_EQ(ui_lamp_shown(steps[i].pos), steps[i].shown) << "step " << i;
  }
  // Each change is a line of the log: the position, then the lamp's state.
  log.stop();
  EXPECT_EQ(log.lines("lamp"), (std::vector<std::string>{"0\t2", "0\t0", "1\t2", "1\t1", "4\t3", "4\t1"}));
}

TEST_F(StatusbarTest, TheMeterFallsByTwoAndRisesAtOnce) {
  settings.StatusAppearance |= 0x20;
  int16_t loud[64] = {};
  for (int16_t& sample : loud) sample = -30000;
  int16_t silent[64] = {};
  ui_sound_level(loud, sizeof loud);
  ui_statusbar_update();
  EXPECT_EQ(ui_meter_shown(), 10);
  std::vector<int32_t> shown;
  for (int i = 0; i < 5; ++i) {
    ui_sound_level(silent, sizeof silent);
    ui_statusbar_update();
    shown.push_back(ui_meter_shown());
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{8, 6, 4, 2, 0}));
  ui_sound_level(loud, sizeof loud);
  ui_statusbar_update();
  EXPECT_EQ(ui_meter_shown(), 10);
  // Only every eighth frame's left sample counts, halving a running value.
  int16_t block[64] = {};
  block[0] = 8000;
  block[16] = 16000;
  ui_sound_level(block, sizeof block);  // (0 + 8000) / 2 = 4000, then (4000 + 16000) / 2 = 10000
  ui_statusbar_update();
  ui_statusbar_update();
  ui_statusbar_update();
  EXPECT_EQ(ui_meter_shown(), 5);
}

TEST_F(StatusbarTest, MessageTimersDoNotRestart) {
  host_use_virtual_clock(0);
  ui_status_message("first", 2000);
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "first");
  host_advance_clock(1000);
  pump();
  ui_status_message("second", 4000);
  host_advance_clock(999);
  pump();
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "second");
  host_advance_clock(20);
  pump();
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "");  // the first timer cleared it
  ui_status_message("kept", 0);
  host_advance_clock(10000);
  pump();
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "kept");
  // A message without a time outlasts the timer of the one it replaced.
  ui_status_message("timed", 3000);
  ui_status_message("lasting", 0);
  host_advance_clock(10000);
  pump();
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "lasting");
}

// A message shown while a dialog held the machine (an image refused on
// insertion) outlives the end of that pause; the pause text itself goes.
TEST_F(StatusbarTest, TheEndOfAPauseLeavesATimedMessageItsTime) {
  host_use_virtual_clock(0);
  emu_requests = 0;
  emu_set_pause(true);
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "Paused");
  ui_status_message("refused", 4000);
  emu_set_pause(false);
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "refused");
  host_advance_clock(4000);
  pump();
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "");
  emu_set_pause(true);
  emu_set_pause(false);
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "");
}

// A failure of the user's act shows as the status text; while the bar is
// hidden a box tells it too (its own text where it has one).
TEST_F(StatusbarTest, AFailureIsToldInABoxOnlyWhileTheBarIsHidden) {
  HeadlessLog log;
  ui_status_failure("Not a disk image file: /x/a.d88", 4000);
  pump();
  EXPECT_EQ(gui_statusbar_text(ui_statusbar_window(), 0), "Not a disk image file: /x/a.d88");
  ui_statusbar_hide();
  ui_status_failure("Not a disk image file: /x/b.d88", 4000);
  ui_status_failure("Can't find component", 4000, "Can't find component\n/x/s.ryt\nIt is not a state file.");
  pump();
  log.stop();
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\tNot a disk image file: /x/b.d88\\n\\nCan't "
                                                      "find component\\n/x/s.ryt\\nIt is not a state file."});
  EXPECT_EQ(log.lines("status").back(), "Can't find component");
}

TEST_F(StatusbarTest, TitleFormats) {
  struct Case {
    int32_t look;
    bool bar;
    bool paused;
    const char* title;
  };
  const Case cases[] = {
      {0x03, true, false, "RYT - 55FPS : 91%   "},
      {0x01, true, false, "RYT - 55FPS   "},
      {0x02, true, false, "RYT - 91%   "},
      {0x00, true, false, "RYT "},
      {0x03, true, true, "RYT "},
      {0x04, false, false, "RYT [0]game.d88   [ICM]card.img"},
      {0x04, true, false, "RYT "},
  };
  ui_set_media_name(0, "/images/game.d88");
  ui_set_media_name(2, "C:\\cards\\card.img");
  for (const Case& c : cases) {
    settings.StatusAppearance = c.look;
    settings.StatusBar = c.bar;
    emu_requests = c.paused ? EMU_REQ_PAUSE_USER : 0;
    ui_set_paused(false);
    ui_set_speed(55, 55);  // 55 of 60 vsyncs: 91 %
    ui_update_title();
    EXPECT_EQ(gui_get_window_text(app_main_window), c.title) << c.look << c.bar << c.paused;
    ui_set_speed(-1, 0);
  }
  EXPECT_EQ(text(40021), "game.d88");
  EXPECT_FALSE(greyed(40021));
  // Emptied (an eject, a state load), an item reads as the menu's own
  // template has it.
  struct Empty {
    int pos, item;
    const char* text;
  };
  const Empty emptied[] = {{0, 40021, "No Disk"}, {1, 40022, "No Disk"}, {2, 40023, "No Card"}};
  for (const Empty& e : emptied) {
    ui_set_media_name(e.pos, "/images/x.img");
    ui_set_media_name(e.pos, "");
    EXPECT_EQ(text(e.item), e.text) << e.pos;
    EXPECT_TRUE(greyed(e.item)) << e.pos;
  }
}

TEST_F(StatusbarTest, DrawingBlitsTilesAndStrips) {
  settings.StatusAppearance = 0x10;  // compact, first-style meter
  ui_statusbar_request_layout();
  ui_statusbar_update();
  pump();
  ui_lamp_media(0, true);
  ui_lamp_media(STATUS_PART_HD, true);
  ui_lamp_access(STATUS_PART_HD, true);
  int16_t loud[64];
  for (int16_t& sample : loud) sample = 16000;  // 8000, then 12000: level 6, strip 3
  ui_sound_level(loud, sizeof loud);
  gdi_clear_records();
  ui_statusbar_update();
  pump();
  std::vector<std::pair<int, int>> lamps, strips;  // (x, source x), (y, source y)
  for (const GdiRecord& r : gdi_records()) {
    if (r.kind != GdiRecord::BIT_BLT) continue;
    if (r.width == 16) lamps.push_back({r.x, r.sx});
    if (r.width == 60) strips.push_back({r.y, r.sy});
  }
  // Part 1 starts at 508: drive 0 (media, tile 1), drive 1 (none), hard disk (access), CD (none).
  // (Each changed lamp asks for its part: two changes, two drawings.)
  ASSERT_GE(lamps.size(), 4u);
  lamps.resize(4);
  EXPECT_EQ(lamps, (std::vector<std::pair<int, int>>{{508, 16}, {524, 0}, {540, 32}, {556, 0}}));
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].second, 3 * 4);
  EXPECT_EQ(strips[0].first, GUI_STATUSBAR_HEIGHT - 4);
}

}  // namespace
}  // namespace statusbar_test
