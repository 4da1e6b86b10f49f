#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "platform/cdrom.h"
#include "platform/gui_dialog.h"
#include "platform/input.h"
#include "support/cdrom_bench.h"
#include "support/file_watch.h"
#include "support/headless_log.h"
#include "ui/about.h"
#include "ui/settings_ids.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "ui_fixture.h"

namespace main_window_test {
namespace {

using MainWindowTest = UiTest;

int outer_height(int client) { return client + 2 * 3 + 23 + 20; }

TEST_F(MainWindowTest, ZoomSizesTheWindowFromTheBaseSize) {
  ui_set_base_size(640, 508);
  ui_apply_window_zoom(1, true);
  EXPECT_EQ(ui_client_width, 800);
  EXPECT_EQ(ui_client_height, 635);
  EXPECT_EQ(settings.WindowZoom, 1);
  int rect[4];
  gui_get_window_rect(app_main_window, rect);
  EXPECT_EQ(rect[2], 806);
  EXPECT_EQ(rect[3], outer_height(635));

  // Without storing, x1 whatever the index says.
  ui_apply_window_zoom(3, false);
  EXPECT_EQ(ui_client_width, 640);
  EXPECT_EQ(ui_client_height, 508);
  EXPECT_EQ(settings.WindowZoom, 1);

  // A window far to the left comes back to the screen's edge. The zoom
  // takes the window's place as it is now (a move not yet in the settings).
  gui_set_window_pos(app_main_window, -700, 0);
  settings.WindowPosX = -700;
  ui_apply_window_zoom(0, true);  // no change of size: nothing happens
  EXPECT_EQ(settings.WindowPosX, -700);
  ui_apply_window_zoom(4, true);
  EXPECT_EQ(settings.WindowPosX, 0);

  // One grown past the screen's bottom or right edge comes back onto it,
  // with its status bar; the settings keep the place chosen.
  settings.StatusBar = 1;
  ui_statusbar_show();
  ui_set_base_size(600, 400);
  gui_set_window_pos(app_main_window, 500, 300);
  settings.WindowPosX = 0;  // the move's message not handled yet
  settings.WindowPosY = 0;
  ui_apply_window_zoom(0, true);
  ui_apply_window_zoom(4, true);
  gui_get_window_rect(app_main_window, rect);
  EXPECT_EQ(rect[0] + rect[2], app_screen_width);
  EXPECT_EQ(rect[1] + rect[3], app_screen_height);
  EXPECT_EQ(settings.WindowPosX, 500);
  EXPECT_EQ(settings.WindowPosY, 300);
}

TEST_F(MainWindowTest, AnEightBitDesktopEndsTheProgram) {
  pump();
  gui_send_message(app_main_window, WM_DISPLAYCHANGE, 8, 600 << 16 | 800);
  EXPECT_TRUE(app_quit);
  GuiMessage message;
  ASSERT_TRUE(gui_peek_message(&message, false));
  EXPECT_EQ(message.message, WM_QUIT);
}

TEST_F(MainWindowTest, DroppedFilesGoToTheDrives) {
  TempFolder folder;
  // A path far longer than Windows' 260 characters still mounts.
  std::filesystem::path deep = folder.path();
  for (int i = 0; i < 4; ++i) deep /= std::string(100, static_cast<char>('p' + i));
  std::filesystem::create_directories(deep);
  auto image = [&](const std::string& name) {
    std::string path = name.find('/') == std::string::npos ? folder.file(name) : name;
    std::filesystem::resize_file((write_file(path, std::string()), path), 1474560);
    return path;
  };
  std::string a = image("a.img"), b = image("b.img"), c = image("c.img"), long_path = image((deep / "l.img").string());
  struct Case {
    std::vector<std::string> paths;
    int x;
    std::string drive0, drive1;
  };
  const Case cases[] = {
      {{a, b, c}, 10, a, b},
      {{a}, 320, "", a},
      {{a}, 319, a, ""},
      {{b, c}, 600, b, c},
      {{long_path}, 0, long_path, ""},
  };
  for (const Case& test : cases) {
    fdc_eject(0);
    fdc_eject(1);
    uintptr_t drop = gui_drop_files(app_main_window, test.paths, test.x, 5);
    ASSERT_NE(drop, 0u);
    pump();
    EXPECT_EQ(fdc_drives[0].path, test.drive0) << test.paths.size() << " at " << test.x;
    EXPECT_EQ(fdc_drives[1].path, test.drive1) << test.paths.size() << " at " << test.x;
    EXPECT_EQ(gui_drag_query_count(drop), 0u);  // the drop was let go
  }
}

// Closing the main window while a modal loop runs ends it, and every loop
// below it, as cancelled: the sheet puts the settings back, the system pause
// ends, and the quit message waits for the program's own loop. The script
// acts in the dialogs and dumps the top one; then the window is closed.
TEST_F(MainWindowTest, ClosingTheWindowEndsEveryModalLoopAsCancelled) {
  struct Case {
    const char* what;
    int command;
    const char* script;
    int top;  // the dialog dumped last
  };
  const Case cases[] = {
      {"the About box", MENU_CMD_ABOUT, "", ABOUT_ENGLISH},
      {"the sheet", MENU_CMD_PROPERTY, "dialog tab 1\ndialog slider 1117 15000\n", DLG_PAGE_CPU + 1},
      // The sheet, its key map and the key capture over it.
      {"the key capture", MENU_CMD_PROPERTY,
       "dialog tab 1\ndialog slider 1117 15000\ndialog tab 5\ndialog click 1208\ndialog dblclick 1191 30\n",
       DLG_KEY_CAPTURE + 1},
  };
  for (const Case& c : cases) {
    SetUp();
    app_first_boot = false;
    // Were the close to leave them open, the last lines would end the loops later.
    HeadlessLog log(std::string(c.script) +
                    "dialog dump\nafter 20000 dialog ok\nafter 20000 dialog ok\nafter 20000 dialog ok\n");
    std::thread closer([&] {
      std::string dumped = "\ncontrol\t" + std::to_string(c.top) + "\t";
      FileWatch written(log.path());
      wait_until([&] { return ("\n" + read_file(log.path())).find(dumped) != std::string::npos; }, written,
                 std::chrono::seconds(30));
      gui_post_message(app_main_window, WM_CLOSE, 0, 0);
    });
    menu_dispatch_command(c.command);
    closer.join();
    EXPECT_TRUE(app_quit) << c.what;
    EXPECT_FALSE(gui_is_window(app_main_window)) << c.what;
    EXPECT_EQ(gui_top_dialog(), 0u) << c.what;
    EXPECT_EQ(settings.Clock, 1600) << c.what;
    EXPECT_EQ(emu_requests.load() & EMU_REQ_PAUSE_SYSTEM, 0u) << c.what;
    bool quit = false;
    for (GuiMessage message; !quit && gui_peek_message(&message, true);) quit = message.message == WM_QUIT;
    EXPECT_TRUE(quit) << c.what;
    log.stop();
    std::vector<std::string> ends;
    for (const std::string& line : log.lines("dialog")) {
      if (line.rfind("end\t", 0) == 0) ends.push_back(line);
    }
    EXPECT_FALSE(ends.empty()) << c.what;
    for (const std::string& end : ends) {
      EXPECT_TRUE(end.ends_with("\t0") || end.ends_with("\t2")) << c.what << ": " << end;
    }
  }
}

// A command waits while a state file is written, and meanwhile still runs
// what other threads ask of the GUI thread: a box asked during the save
// cannot hold the command up for ever.
TEST_F(MainWindowTest, ACommandWaitsForTheBusyBitAndServesBlockingCalls) {
  gui_init();
  emu_requests = EMU_REQ_BUSY;
  bool served = false;
  std::thread other([&] {
    gui_call_blocking([&] { served = true; });
    emu_request_clear(EMU_REQ_BUSY);
  });
  gui_send_message(app_main_window, WM_COMMAND, MENU_CMD_PORT_SWAP, 0);
  other.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(settings.pad_ports_swapped);
  gui_shutdown();
}

TEST_F(MainWindowTest, AltOpensTheMenuUnlessIgnored) {
  constexpr WParam VK_MENU = 0x12;
  struct Case {
    uint8_t ignore;
    WParam key;
    uint32_t loops;
  };
  const Case cases[] = {{0, VK_MENU, 1}, {1, VK_MENU, 0}, {0, 0x73 /* F4 */, 0}};
  for (const Case& c : cases) {
    settings.IgnoreALTMenu = c.ignore;
    uint32_t before = gui_menu_loops(app_main_window);
    gui_send_message(app_main_window, WM_SYSKEYDOWN, c.key, 0);
    gui_send_message(app_main_window, WM_SYSKEYUP, c.key, 0);
    EXPECT_EQ(gui_menu_loops(app_main_window) - before, c.loops) << c.ignore << " " << c.key;
    EXPECT_TRUE(gui_is_window(app_main_window));
  }
}

// Keys pressed at the keyboard: Alt let go opens the menu only when no
// other key went down while it was held (Alt+F4 drops no menu down).
TEST_F(MainWindowTest, AltHeldForAnotherKeyOpensNoMenu) {
  constexpr uint8_t LEFT_ALT = 0x38, RIGHT_ALT = 0xB8, F4 = 0x3E, TAB = 0x0F;
  struct Case {
    uint8_t alt;
    std::vector<uint8_t> others;
    uint32_t loops;
  };
  const Case cases[] = {{LEFT_ALT, {F4}, 0}, {LEFT_ALT, {}, 1}, {RIGHT_ALT, {TAB, F4}, 0}, {RIGHT_ALT, {}, 1}};
  for (const Case& c : cases) {
    uint32_t before = gui_menu_loops(app_main_window);
    input_host_key(c.alt, true, false);
    for (uint8_t key : c.others) {
      input_host_key(key, true, false);
      input_host_key(key, false, false);
    }
    input_host_key(c.alt, false, false);
    pump();
    EXPECT_EQ(gui_menu_loops(app_main_window) - before, c.loops) << int(c.alt) << " with " << c.others.size();
    EXPECT_TRUE(gui_is_window(app_main_window));
  }
}

TEST_F(MainWindowTest, TheMenuLoopPausesWithPauseOnMenu) {
  for (uint8_t pause : {0, 1}) {
    settings.PauseOnMenu = pause;
    gui_send_message(app_main_window, WM_ENTERMENULOOP, 0, 0);
    EXPECT_EQ((emu_requests.load() & EMU_REQ_PAUSE_SYSTEM) != 0, pause == 1);
    EXPECT_TRUE(app_in_menu_loop);
    EXPECT_FALSE(app_window_active);
    gui_send_message(app_main_window, WM_EXITMENULOOP, 0, 0);
    EXPECT_EQ(emu_requests.load(), 0u);
    EXPECT_FALSE(app_in_menu_loop);
    EXPECT_TRUE(app_window_active);
  }
}

TEST_F(MainWindowTest, MessageAnswers) {
  struct Case {
    uint32_t message;
    WParam wparam;
    LResult result;
  };
  const Case cases[] = {
      {WM_DEVICECHANGE, 0x8000, 1},
      {WM_DEVICECHANGE, 0x0007, 1},
      {WM_POWERBROADCAST, 10, 1},
      {WM_DRAWITEM, 1234, 1},
      {WM_KEYDOWN, 0x10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui_send_message(app_main_window, c.message, c.wparam, 0), c.result) << c.message;
  }
}

TEST_F(MainWindowTest, SuspendPausesAndResumeContinues) {
  gui_send_message(app_main_window, WM_POWERBROADCAST, 4, 0);
  EXPECT_EQ(emu_requests.load(), EMU_REQ_PAUSE_SYSTEM);
  gui_send_message(app_main_window, WM_POWERBROADCAST, 7, 0);
  EXPECT_EQ(emu_requests.load(), 0u);
}

TEST_F(MainWindowTest, SizeTracksMinimisingUnlessPaused) {
  gui_send_message(app_main_window, WM_SIZE, 1, 0);
  EXPECT_TRUE(app_minimized);
  emu_requests = EMU_REQ_PAUSE_SYSTEM;
  gui_send_message(app_main_window, WM_SIZE, 0, 480 << 16 | 640);
  EXPECT_TRUE(app_minimized);
  emu_requests = 0;
  gui_send_message(app_main_window, WM_SIZE, 0, 480 << 16 | 640);
  EXPECT_FALSE(app_minimized);
}

// The main window with its status bar over a CD drive whose image the test
// changes.
class MainWindowCdTest : public CdromBench {
 protected:
  void SetUp() override {
    CdromBench::SetUp();
    gui_reset_for_test();  // no main window or class of an earlier test
    ui_register_resources();
    gui_register_class(WindowClass{MAIN_WINDOW_CLASS, ui_main_wndproc, 0, 0, MENU_ENGLISH});
    app_ui_english = 1;
    ui_client_width = 640;
    ui_client_height = 480;
    app_main_window = gui_create_window(MAIN_WINDOW_CLASS, "RYT", 0, 0, 0, 646, 529, 0);
    app_main_menu = gui_get_menu(app_main_window);
    settings.StatusBar = 1;
    ui_statusbar_init();
    ui_statusbar_show();
  }
  void TearDown() override {
    CdromBench::TearDown();
    gui_destroy_window(app_main_window);
    app_main_window = 0;
  }
  static void pump() {
    GuiMessage message;
    while (gui_peek_message(&message, true)) gui_dispatch_message(message);
  }
  static std::string cd_item_text() {
    MenuItemInfo info{};
    gui_get_menu_item(app_main_menu, MENU_CMD_CD_NOTIFY, &info);
    return info.text;
  }
};

TEST_F(MainWindowCdTest, AnotherDiscIsReadAfterTheNoticeAndTheLampFollowsTheDisc) {
  start("disc.iso");
  ui_statusbar_update();
  EXPECT_EQ(ui_lamp_shown(STATUS_PART_CD), LAMP_MEDIA);
  EXPECT_EQ(cd_item_text(), "Notify &CD change");
  read(3);
  // Another image in the drive: the host tells the main window.
  write_file(dir_.file("host.ini"), "[CD-ROM drives]\nQ = disc.cue\n");
  std::filesystem::last_write_time(dir_.file("host.ini"),
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  settle();
  settle();
  pump();
  settle();
  uint32_t before = reads();
  read(5);
  EXPECT_EQ(reads() - before, 1u);

  cdrom_menu_eject();
  ui_statusbar_update();
  EXPECT_EQ(ui_lamp_shown(STATUS_PART_CD), LAMP_OFF);
  EXPECT_EQ(cd_item_text(), "Capture &CD");
}

}  // namespace
}  // namespace main_window_test
