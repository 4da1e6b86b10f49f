/*
 * Dispatches menu commands and compares what they leave behind: settings, requests to the
 * emulation, and the checks, greying and texts of the items. The first tests need only the
 * fixture's main window; those on DisplayMenuTest also bring up a headless display, so that full
 * screen and size commands really make surfaces. Settings and menu are separate state: a test that
 * writes settings directly calls a sync function before it reads the items. Display failures are
 * injected beforehand and then read back from the debug log.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "app/emu_loop.h"
#include "machine/system_block.h"
#include "platform/display.h"
#include "platform/host.h"
#include "support/temp_folder.h"
#include "devices/mouse.h"
#include "devices/keyboard.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "settings_driver.h"
#include "ui_fixture.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/video.h"

namespace menu_test {
namespace {

using MenuTest = UiTest;

// The two templates are walked side by side, so an item added to, moved in or dropped from one
// language alone shows up as a differing id, flag or level at that index. Texts differ by design
// and are only sampled through the table.
TEST_F(MenuTest, BothTemplatesHoldTheSameItemsWithTheirTexts) {
  struct Case {
    int id;
    const char* english;
    const char* japanese;
  };
  const Case cases[] = {
      {40001, "&Reset", "リセット(&R)"},
      {40091, "&D DEBUG+Reset", "&D DEBUG+リセット"},
      {40013, "Capture &CD", "CDをキャプチャ(&C)"},
      {40096, "Res&tore state...", "ステート復元(&L)..."},
      {40011, "E&xit", "電源切断(&X)"},
      {40022, "No Disk", "No Disk"},
      {40077, "&Customize...", "&C ユーザ設定..."},
      {40124, "&2nd style vol. LED", "2代目音量メータ(&2)"},
      {40029, "&2 16MHz(NORMAL)", "&2 16MHz(標準)"},
      {40063, "&1 Full frame", "&1 全フレーム描画"},
      {40016, "&Turbo", "全体高速(&T)"},
      {40115, "to file(&half size)....", "縮小してファイルへ(&H)..."},
      {40114, "&9 Enable all", "&9 全解除"},
      {40139, "&5 Sprite", "&5 スプライトコントローラ"},
      {40003, "&About...", "Rytについて(&A)..."},
  };
  std::vector<MenuItemInfo> english = gui_menu_items(gui_load_menu(gui_module_main(), MENU_ENGLISH));
  std::vector<MenuItemInfo> japanese = gui_menu_items(gui_load_menu(gui_module_main(), MENU_JAPANESE));
  // Fatal, because the loop below indexes the Japanese list with the English list's length.
  ASSERT_EQ(english.size(), japanese.size());
  int separators = 0;
  std::set<int> ids;
  for (size_t i = 0; i < english.size(); ++i) {
    EXPECT_EQ(english[i].id, japanese[i].id) << i;
    EXPECT_EQ(english[i].flags, japanese[i].flags) << i;
    EXPECT_EQ(english[i].level, japanese[i].level) << i;
    if (english[i].flags & MF_SEPARATOR) ++separators;
    // Entries with id 0 are no commands and may repeat. For the others insert().second is false on
    // a repeated id, so two items sharing one command fail here.
    if (english[i].id) { EXPECT_TRUE(ids.insert(english[i].id).second) << english[i].id; }
  }
  EXPECT_EQ(separators, 17);
  // Every command but the scheduler monitor (40140) has its item.
  const std::pair<int, int> commands[] = {{40001, 40016}, {40019, 40023}, {40027, 40039}, {40041, 40042},
                                          {40054, 40118}, {40120, 40121}, {40123, 40139}};
  size_t count = 0;
  for (auto [first, last] : commands) {
    for (int id = first; id <= last; ++id) {
      // Of these ids only 40002 lies inside a range above. The ranges then add up to 15 + 5 + 13 +
      // 2 + 65 + 2 + 17 = 119 commands.
      if (id == 40002 || id == 40017 || id == 40018 || id == 40119) continue;
      EXPECT_TRUE(ids.count(id)) << id;
      ++count;
    }
  }
  // Each listed command was looked up in the set above, so equal sizes also prove the reverse: the
  // menu holds no id outside the list. A new item needs its id in the ranges, or this fails.
  EXPECT_EQ(ids.size(), count);
  for (const Case& c : cases) {
    auto text_of = [&](const std::vector<MenuItemInfo>& items) {
      for (const MenuItemInfo& item : items) {
        if (item.id == c.id) return item.text;
      }
      // A missing item yields an empty text, which matches no expected text in the table and so
      // fails with the id.
      return std::string();
    };
    EXPECT_EQ(text_of(english), c.english) << c.id;
    EXPECT_EQ(text_of(japanese), c.japanese) << c.id;
  }
  // The top level, in order.
  std::vector<std::string> bar;
  for (const MenuItemInfo& item : japanese) {
    if (item.level == 0) bar.push_back(item.text);
  }
  EXPECT_EQ(bar, (std::vector<std::string>{"ファイル(&F)", "ドライブ&0", "ドライブ&1", "表示(&V)", "設定(&S)", "ツール(&T)",
                                           "ヘルプ(&H)"}));
}

// Each case is a sequence of commands run from the default settings, with a check of the state
// after the last one. Sequences of two or more show how commands act on each other, such as a
// toggle undone or one choice replacing another.
TEST_F(MenuTest, CommandsChangeSettingsRequestsAndChecks) {
  struct Case {
    std::vector<int> commands;
    std::function<void()> check;
  };
  const Case cases[] = {
      {{40092},
       [] {
         EXPECT_EQ(emu_requests.load(), EMU_REQ_PAUSE_USER);
         EXPECT_TRUE(checked(40092));
       }},
      {{40092, 40092},
       [] {
         EXPECT_EQ(emu_requests.load(), 0u);
         EXPECT_FALSE(checked(40092));
       }},
      {{40097, 40100},
       [] {
         // 0x3B is 0x3F with bit 2 clear. Items 40098 to 40103 follow bits 0 to 5, checked where
         // the bit is set, so 40100 is unchecked. 40097 and 40104 on either side act on the whole
         // mask and carry no check here.
         EXPECT_EQ(settings.fm_mute_mask, 0x3B);
         for (int id = 40097; id <= 40104; ++id) EXPECT_EQ(checked(id), id != 40097 && id != 40100 && id != 40104) << id;
       }},
      {{40105, 40106, 40114}, [] { EXPECT_EQ(settings.pcm_mute_mask, 0); }},
      {{40105, 40113},
       [] {
         // The same pattern with eight bits: 40106 follows bit 0 and 40113 bit 7, the one that is
         // clear in 0x7F.
         EXPECT_EQ(settings.pcm_mute_mask, 0x7F);
         EXPECT_FALSE(checked(40113));
         EXPECT_TRUE(checked(40106));
       }},
      {{40124, 40123},
       [] {
         // Bits 4 and 5 exclude each other: 40124 stands for 0x20 and 40123 for 0x10, and choosing
         // the second takes the first away.
         EXPECT_EQ(settings.StatusAppearance & 0x30, 0x10);
         EXPECT_TRUE(checked(40123));
         EXPECT_FALSE(checked(40124));
       }},
      {{40123, 40123}, [] { EXPECT_EQ(settings.StatusAppearance & 0x30, 0); }},
      {{40125}, [] { EXPECT_TRUE(checked(40125)); }},
      {{40117, 40118, 40120},
       [] {
         // 40117 and 40118 toggle bits 0 and 1, both set by default, and 40120 toggles bit 2: 0x03
         // becomes 0x02, then 0x00, then 0x04.
         EXPECT_EQ(settings.StatusAppearance & 0x07, 0x04);  // from the default 0x03
         EXPECT_TRUE(checked(40120));
         EXPECT_FALSE(checked(40117));
       }},
      {{40001}, [] { EXPECT_EQ(emu_requests.load(), EMU_REQ_RESET); }},
      {{40083}, [] { EXPECT_EQ(emu_requests.load(), EMU_REQ_RESET); }},
      {{40031},
       [] {
         EXPECT_EQ(settings.Clock, 2400);
         EXPECT_TRUE(checked(40031));
         EXPECT_FALSE(checked(40029));
       }},
      {{40066},
       [] {
         EXPECT_EQ(settings.FrameRate, 4);
         EXPECT_TRUE(checked(40066));
       }},
      {{40130},
       [] {
         EXPECT_EQ(settings.Brightness, 4);
         EXPECT_TRUE(checked(40130));
         EXPECT_FALSE(checked(40126));
       }},
      {{40070}, [] { EXPECT_TRUE(settings.pad_ports_swapped); }},
      {{40093}, [] { EXPECT_TRUE(settings.hide_layer0 && checked(40093)); }},
      {{40092, 40094},
       [] {
         EXPECT_TRUE(settings.hide_layer1);
         EXPECT_EQ(emu_requests.load(), EMU_REQ_PAUSE_USER | EMU_REQ_REDRAW);  // redrawn while paused
       }},
      {{40015},
       [] {
         EXPECT_EQ(settings.FullSpeed, 1);
         EXPECT_EQ(emu_speed_mode, 1);
         EXPECT_TRUE(checked(40015));
       }},
      {{40011},
       [] {
         EXPECT_TRUE(app_quit);
         GuiMessage message;
         EXPECT_TRUE(gui_peek_message(&message, false));
         EXPECT_EQ(message.message, WM_QUIT);
       }},
      {{40002, 40140, 40141}, [] { EXPECT_EQ(emu_requests.load(), 0u); }},  // unlisted ids do nothing
  };
  // The state is shared by all cases, so each starts by putting it back. The sync comes after the
  // defaults and before the commands; without it the items would still carry the checks of the
  // previous case.
  for (const Case& c : cases) {
    cfg_set_defaults();
    emu_requests = 0;
    app_quit = false;
    emu_speed_mode = 0;
    menu_sync_all();
    for (int id : c.commands) menu_dispatch_command(id);
    SCOPED_TRACE(c.commands.front());
    c.check();
  }
}

// The commands that open a dialog run it inside the modal pause: the
// emulation stands still while the dialog or the sheet is open, and runs
// on after it.
TEST_F(MenuTest, DialogsAndTheSheetRunWhileTheEmulationIsPaused) {
  app_first_boot = false;
  for (int id : {MENU_CMD_PROPERTY, MENU_CMD_ABOUT, MENU_CMD_SIZE_CUSTOMIZE}) {
    emu_requests = 0;
    bool paused = false;
    // The driver is called while the dialog is open, which is the only moment the pause can be
    // seen. Since paused starts as false, a command that opens no dialog fails as well.
    gui_set_dialog_driver([&](WindowHandle) { paused = (emu_requests.load() & EMU_REQ_PAUSE_SYSTEM) != 0; });
    menu_dispatch_command(id);
    gui_set_dialog_driver(nullptr);
    EXPECT_TRUE(paused) << id;
    EXPECT_EQ(emu_requests.load() & EMU_REQ_PAUSE, 0u) << id;
  }
}

// OK on the sheet hands what it changed to the running machine, not only
// to the settings: the CPU clock to the scheduler and the port bus, the
// keyboard's poll interval to the keyboard, both to the menu's checks.
TEST_F(MenuTest, TheSheetsOkReachesTheRunningMachine) {
  app_first_boot = false;
  // Each starting value differs from the one the sheet is to set, so no expectation below can hold
  // by itself: clock 1600 to 2400, frame rate 0 to 3, NicolaInterval 2 to 7, poll interval 20 to
  // 70.
  emu_set_cpu_clock(1600);
  kbd_poll_interval = 20;
  settings.NicolaInterval = 2;
  settings.FrameRate = 0;
  menu_sync_all();
  // The script is queued before the command, because the dispatch returns only after the sheet has
  // closed. The slider takes an absolute value, the spins add to the current one: 0 + 3 and 2 + 5.
  drive({act("tab 1"), act("slider 1117 2400"), act("tab 2"), act("spin 1061 +3"), act("tab 5"),
         act("spin 1211 +5"), act("ok")});
  menu_dispatch_command(MENU_CMD_PROPERTY);
  gui_set_dialog_driver(nullptr);
  // The clock setting counts in units of 10 kHz: 2400 x 10000 = 24000000 cycles a second, 24000 a
  // millisecond and 24 a microsecond. All three must change together, or the devices would run on
  // different clocks.
  EXPECT_EQ(sched_cycles_per_second, 24000000);
  EXPECT_EQ(sched_cycles_per_ms, 24000);
  EXPECT_EQ(io_cycles_per_us, 24u);
  EXPECT_TRUE(checked(40031));
  EXPECT_FALSE(checked(40029));
  EXPECT_EQ(settings.FrameRate, 3);
  EXPECT_TRUE(checked(MENU_CMD_FRAME_RATE + 3));
  EXPECT_EQ(settings.NicolaInterval, 7);
  // The poll interval is ten times the setting: 7 x 10 = 70, as 2 stood for 20 before.
  EXPECT_EQ(kbd_poll_interval, 70);
}

TEST_F(MenuTest, ATemporaryTurboStaysOutOfTheStoredMode) {
  emu_speed_mode = 0;
  settings.FullSpeed = -1;  // the speed key is held
  menu_set_speed_mode(2);
  // With -1 in FullSpeed, mode 2 shows its check but leaves emu_speed_mode as it was. Mode 1 below
  // is stored.
  EXPECT_EQ(emu_speed_mode, 0);
  EXPECT_TRUE(checked(40016));
  menu_set_speed_mode(1);
  EXPECT_EQ(emu_speed_mode, 1);
}

TEST_F(MenuTest, AClockOfNoItemChecksNone) {
  // 1600 comes first so that there is a check to take away; 1700 alone would pass even if the old
  // check were left standing.
  menu_check_cpu_clock(1600);
  EXPECT_TRUE(checked(40029));
  menu_check_cpu_clock(1700);
  for (int id = 40027; id <= 40039; ++id) EXPECT_FALSE(checked(id)) << id;
}

// CustomSizeW and CustomSizeH are indexed from 0, while the surface size numbers the custom sizes
// from 1: index 3 is size 4 and item 40076. A size is greyed when the screen is smaller in either
// direction; an equal screen still takes it, and 1023 is one pixel too narrow.
TEST_F(MenuTest, CustomSizesAreRewrittenAndGreyedByTheScreen) {
  struct Case {
    int screen_w, screen_h;
    bool greyed;
  };
  const Case cases[] = {{1024, 768, false}, {800, 600, true}, {1023, 768, true}};
  settings.CustomSizeW[3] = 1024;
  settings.CustomSizeH[3] = 768;
  for (const Case& c : cases) {
    app_screen_width = c.screen_w;
    app_screen_height = c.screen_h;
    menu_sync_custom_sizes();
    EXPECT_EQ(greyed(40076), c.greyed) << c.screen_w;
  }
  EXPECT_EQ(text(40076), "&4 1024 x 768");
  int32_t size[2];
  ui_get_surface_size(4, size);
  EXPECT_EQ(size[0], 1024);
  // An unchanged text is not written again: no further bar redraw.
  uint32_t redraws = gui_menu_bar_redraws(app_main_window);
  menu_sync_custom_sizes();
  EXPECT_EQ(gui_menu_bar_redraws(app_main_window), redraws);
}

TEST_F(MenuTest, WithoutStretchingZoomAndBlitterStayGreyed) {
  // 0 comes first, so the second round also shows that greyed items come back. The settings ask
  // for the blitter and the zoom in both rounds; without stretching their items lose the check as
  // well.
  for (uint8_t stretch : {0, 1}) {
    dd_can_stretch = stretch;
    settings.VideoBlitter = 1;
    settings.WindowZoom = 2;
    menu_sync_all();
    for (int id : {40041, 40042, 40057, 40059, 40061}) EXPECT_EQ(greyed(id), stretch == 0) << id;
    EXPECT_EQ(checked(40042), stretch == 1);
    EXPECT_EQ(checked(40059), stretch == 1);
  }
}

TEST_F(MenuTest, SyncAllFollowsTheSettings) {
  settings.Clock = 3300;
  settings.FrameRate = 0;
  settings.SurfaceSize = 3;
  settings.FullSpeed = 2;
  settings.StatusBar = 1;
  // 0x2B is 0x20 + 0x08 + 0x02 + 0x01: checks for 40124, 40125, 40118 and 40117. Bits 2 and 4 are
  // clear, which leaves 40120 and 40123 unchecked.
  settings.StatusAppearance = 0x2B;
  settings.Brightness = 7;
  menu_sync_all();
  for (int id : {40033, 40062, 40075, 40016, 40121, 40117, 40118, 40125, 40124, 40133}) {
    EXPECT_TRUE(checked(id)) << id;
  }
  for (int id : {40120, 40123}) EXPECT_FALSE(checked(id)) << id;
  EXPECT_EQ(text(40013), "Capture &CD");
  // The full-screen system key beside its item, as a shortcut; none without one.
  EXPECT_EQ(text(MENU_CMD_FULLSCREEN), "&Fullscreen\tF11");
  // Without a key the tab goes too, not only the key's name.
  settings.SystemKey[1] = 0;
  menu_sync_all();
  EXPECT_EQ(text(MENU_CMD_FULLSCREEN), "&Fullscreen");
}

}  // namespace

namespace {

// Adds a working display to the UI fixture: a headless 1024 x 768 desktop in 32 bits, with the
// renderer on a VRAM of its own. The display must be configured before dd_init(), which returns
// false on success.
class DisplayMenuTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    host_set_screen_size(1024, 768);
    host_cpu_features[0] = 1;
    DisplayHeadlessConfig config;
    config.desktop = DisplayMode{1024, 768, 32, 60};
    config.desktop_format = display_format_for_depth(32);
    display_headless_configure(config);
    video_init(vram_.data(), 640, 480);
    ASSERT_FALSE(dd_init());
  }
  void TearDown() override {
    // The surfaces are released while the headless display still exists; only then is its
    // configuration reset.
    dd_shutdown();
    display_headless_reset();
  }
  // video_init() gets a bare pointer into this buffer, so it is never resized and outlives
  // TearDown().
  std::vector<uint8_t> vram_ = std::vector<uint8_t>(VRAM_BLOCK_SIZE);
};

TEST_F(DisplayMenuTest, InAndOutAgain) {
  gui_set_window_pos(app_main_window, 30, 40);
  // A size that fits no picture, so the way back has to work it out anew instead of restoring it.
  // The place is kept.
  gui_set_window_size(app_main_window, 100, 100);
  menu_dispatch_command(MENU_CMD_FULLSCREEN);
  EXPECT_TRUE(ui_fullscreen);
  int rect[4];
  EXPECT_TRUE(checked(MENU_CMD_FULLSCREEN));
  EXPECT_TRUE(greyed(40134));  // no monitors in full screen
  // The exact value, not a masked bit: the redraw is asked for and no pause is left over from the
  // switch.
  EXPECT_EQ(emu_requests.load(), EMU_REQ_REDRAW);
  EXPECT_TRUE(mouse_is_captured());
  menu_dispatch_command(MENU_CMD_FULLSCREEN);
  EXPECT_FALSE(ui_fullscreen);
  EXPECT_FALSE(mouse_is_captured());  // back in the window the mouse is free
  EXPECT_FALSE(checked(MENU_CMD_FULLSCREEN));
  EXPECT_FALSE(greyed(40134));
  EXPECT_FALSE(app_quit);
  gui_get_window_rect(app_main_window, rect);
  // 640 + 2 x 3 for the frame gives 646; 480 + 2 x 3 + 23 for the caption + 20 for the menu bar
  // gives 529.
  EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{30, 40, 646, 529}));
}

// The emulation thread may draw a frame before the pause takes hold: one
// drawn while a command makes the surfaces anew keeps off them, and never
// takes away those the command is making.
TEST_F(DisplayMenuTest, AFrameDrawnWhileACommandMakesTheSurfacesLeavesThemAlone) {
  DisplayHeadlessConfig config;
  config.desktop = DisplayMode{1024, 768, 32, 60};
  config.desktop_format = display_format_for_depth(32);
  int frames = 0;
  config.on_create_primary = [&] {
    // Once for each surface the command makes, not for any the frame would.
    if (frames++ % 2 != 0) return;
    video_full_redraw = 1;
    // The separate thread plays the emulation thread. Joining it puts the whole frame inside the
    // making of the surface, so the overlap happens on each run; a frame that waited for the
    // command to finish would hang here.
    std::thread([] { video_render_frame(); }).join();
  };
  display_headless_configure(config);
  for (int command : {MENU_CMD_FULLSCREEN, MENU_CMD_FULLSCREEN, MENU_CMD_SIZE + 1, MENU_CMD_SIZE}) {
    SCOPED_TRACE(command);
    frames = 0;
    menu_dispatch_command(command);
    // Shows that the hook was reached, without which the checks below would prove nothing.
    EXPECT_GT(frames, 0);
    EXPECT_FALSE(app_quit);
    EXPECT_EQ(read_file(folder_ / "debug.log"), "");
  }
  EXPECT_FALSE(ui_fullscreen);
}

// x2.0 from (100, 80) on the 1024 x 768 screen is scaled down to fit with
// the status bar. Hiding the bar gives the picture its room; showing it
// again, and the way back from full screen, fit the picture with the bar:
// each time the whole window, bar and all, lies on the screen where it was.
TEST_F(DisplayMenuTest, TheStatusBarAndTheWayBackFromFullScreenFitTheScaledWindowAgain) {
  constexpr int FRAME_W = 2 * 3, FRAME_H = 2 * 3 + 23 + 20, STATUS_BAR = 22;
  settings.StatusBar = 1;
  ui_statusbar_show();
  gui_set_window_pos(app_main_window, 100, 80);
  settings.WindowPosX = 100;
  settings.WindowPosY = 80;
  struct Step {
    const char* what;
    int command;
    bool bar;
  };
  const Step steps[] = {
      {"x2.0", MENU_CMD_ZOOM + 4, true},        {"bar hidden", MENU_CMD_STATUSBAR, false},
      {"bar shown", MENU_CMD_STATUSBAR, true},  {"full screen", MENU_CMD_FULLSCREEN, true},
      {"back", MENU_CMD_FULLSCREEN, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    menu_dispatch_command(step.command);
    // There is no window frame to measure in full screen; the next step checks the way back.
    if (ui_fullscreen) continue;
    // 1280 x 960 scaled to the height below the place.
    const int height = 768 - 80 - FRAME_H - (step.bar ? STATUS_BAR : 0);
    // With the bar 768 - 80 - 49 - 22 = 617 high and 1280 x 617 / 960 = 822 wide, rounded down;
    // without it 639 high and 852 wide. The outer height stays 688 either way.
    EXPECT_EQ(ui_client_height, height);
    EXPECT_EQ(ui_client_width, 1280 * height / 960);
    int rect[4];
    ASSERT_TRUE(gui_get_window_rect(app_main_window, rect));
    EXPECT_EQ(std::vector<int>(rect, rect + 4),
              (std::vector<int>{100, 80, ui_client_width + FRAME_W, 768 - 80}));
    EXPECT_EQ(ui_statusbar_shown(), step.bar);
  }
}

TEST_F(DisplayMenuTest, AFailureOnTheWayInReturnsToTheWindow) {
  // The fault is set while still in the window, so the switch itself fails and the program carries
  // on there with a single notice.
  display_headless_set_faults(DisplayFaults{DISPLAY_FAIL_SET_MODE});
  menu_dispatch_command(MENU_CMD_FULLSCREEN);
  EXPECT_FALSE(ui_fullscreen);
  EXPECT_FALSE(app_quit);
  EXPECT_EQ(read_file(folder_ / "debug.log"), "00001: Notice: Cannot change screen mode.\n");
}

TEST_F(DisplayMenuTest, AFailureOnTheWayBackEndsTheProgram) {
  menu_dispatch_command(MENU_CMD_FULLSCREEN);
  ASSERT_TRUE(ui_fullscreen);
  // Set only after full screen was reached, so the way in succeeds. With both steps failing on the
  // way back there is no window to return to, and the program quits.
  display_headless_set_faults(DisplayFaults{DISPLAY_FAIL_SET_MODE | DISPLAY_FAIL_COOPERATIVE});
  menu_dispatch_command(MENU_CMD_FULLSCREEN);
  EXPECT_TRUE(app_quit);
  EXPECT_NE(read_file(folder_ / "debug.log").find("Notice: Cannot change screen mode.\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(DisplayMenuTest, ASmallerDesktopFallsBackToTheStandardSurface) {
  settings.CustomSizeW[3] = 1024;
  settings.CustomSizeH[3] = 768;
  menu_sync_custom_sizes();
  menu_dispatch_command(40076);
  ASSERT_EQ(settings.SurfaceSize, 4);
  EXPECT_TRUE(checked(40076));
  // The surface's own size; the window shows it scaled down to the 1024 x
  // 768 desktop.
  EXPECT_EQ(app_base_width, 1024);
  // The desktop is exactly as wide as the surface, but the frame, caption and menu bar need room
  // too, so the picture is scaled below 1024.
  EXPECT_LT(ui_client_width, 1024);
  // WM_DISPLAYCHANGE carries the colour depth in wparam and the new size in lparam, width in the
  // low word and height in the high word. At 800 x 600 the 1024 x 768 surface no longer fits, so
  // size 0 and its item 40072 take over.
  gui_send_message(app_main_window, WM_DISPLAYCHANGE, 16, 600 << 16 | 800);
  EXPECT_EQ(settings.SurfaceSize, 0);
  EXPECT_TRUE(checked(40072));
  EXPECT_FALSE(checked(40076));
  EXPECT_EQ(ui_client_width, 640);
  EXPECT_EQ(ui_client_height, 480);
  EXPECT_EQ(app_screen_width, 800);
}

}  // namespace
}  // namespace menu_test
