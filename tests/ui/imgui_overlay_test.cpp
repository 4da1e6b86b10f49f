// The menus and dialogs drawn with ImGui over the picture, under a virtual
// X server (tests/CMakeLists.txt): clicking Help, then About opens the box as
// a window at its centred rectangle below the menu bar, and the screenshot
// shows both.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "ui/menu.h"

namespace imgui_overlay_test {
namespace {

// ImGui's dark style: the bar behind the menu titles and the title bar of
// the window that has the focus, as blue, green, red.
constexpr uint8_t MENU_BAR[3] = {36, 36, 36};
constexpr uint8_t ACTIVE_TITLE[3] = {122, 74, 41};
constexpr int MENU_BAR_HEIGHT = 20;
constexpr int ABOUT_WIDTH = 320;  // the English About box's template
// The program's icon and the status bar's unlit lamps, as blue, green, red.
constexpr uint8_t ICON_BLUE[3] = {160, 64, 0};
constexpr uint8_t LAMP_UNLIT[3] = {96, 96, 96};
constexpr int STATUS_BAR_HEIGHT = 22;
// ImGui's dark style: the background of a menu's popup over a black picture.
constexpr uint8_t POPUP[3] = {20, 20, 20};

struct Bmp {
  std::string data;
  int width = 0, height = 0;
  // Pixels of that colour in the rectangle x0 <= x < x1, y0 <= y < y1.
  int count(const uint8_t bgr[3], int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) n += is(x, y, bgr) ? 1 : 0;
    }
    return n;
  }
  bool is(int x, int y, const uint8_t bgr[3]) const {
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t at = 54 + static_cast<size_t>(height - 1 - y) * row + static_cast<size_t>(x) * 3;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(static_cast<uint8_t>(data[at + c]) - bgr[c]) > 2) return false;
    }
    return true;
  }
};

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

Bmp read_bmp(const std::string& path) {
  Bmp bmp{read_file(path)};
  if (bmp.data.size() < 54) return Bmp{};
  bmp.width = static_cast<int>(le32(bmp.data, 18));
  bmp.height = static_cast<int>(le32(bmp.data, 22));
  if (bmp.data.size() != 54u + static_cast<size_t>((bmp.width * 3 + 3) & ~3) * bmp.height) return Bmp{};
  return bmp;
}

TEST(ImguiSdl, ClickingHelpAboutOpensTheBoxAtItsCentredRectangle) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (xvfb-run)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");
  // The clicks open the box; the script's dump waits until it is open (from
  // 10 s on, so a slow start leaves the clicks 40 s), and the shot is taken
  // while it is, late enough for the status bar to have drawn its parts on a
  // busy host.
  std::string shot = (folder / "shot.bmp").string();
  write_file(folder / "script.txt", "after 10000 dialog dump\nafter 12000 screenshot " + shot +
                                        "\nafter 12001 dialog click 1000\nafter 12002 command " +
                                        std::to_string(MENU_CMD_EXIT) + "\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {},
                             sdl_run_env(folder.path().string(), "C"));
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "needs xdotool (tools/setup installs it)";
  // Help is the last title of the bar (C locale); About its first item. A
  // busy host may miss a click: tried again until the box opened.
  std::string clicks = "(w=$(LANG=C LC_ALL=C xdotool search --sync --name '^RYT' | head -1); for i in $(seq 12); do "
                       "sleep 2; grep -q 'dialog.open' '" + log_path + "' && break; "
                       "LANG=C LC_ALL=C xdotool mousemove --window $w 352 10 click 1 sleep 1 "
                       "mousemove --window $w 360 32 click 1; done) >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(clicks.c_str()), 0);
  ProgramResult result = wait_ryt(run, 150000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(log_path);
  ASSERT_NE(log.find("dialog\topen\t107\tAbout RYT\n"), std::string::npos) << log;
  ASSERT_NE(log.find("screenshot\t" + shot + "\n"), std::string::npos) << log;

  Bmp bmp = read_bmp(shot);
  ASSERT_GT(bmp.width, 0);
  // The menu bar along the top, past its titles.
  for (int y = 1; y < MENU_BAR_HEIGHT - 1; ++y) EXPECT_TRUE(bmp.is(bmp.width - 4, y, MENU_BAR)) << y;
  EXPECT_FALSE(bmp.is(bmp.width - 4, MENU_BAR_HEIGHT + 2, MENU_BAR));
  // The box's title bar: the box's width, centred, below the menu bar.
  int left = bmp.width, right = -1, top = bmp.height, bottom = -1;
  for (int y = 0; y < bmp.height; ++y) {
    for (int x = 0; x < bmp.width; ++x) {
      if (!bmp.is(x, y, ACTIVE_TITLE)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "no focused window in the shot";
  EXPECT_NEAR(right + 1 - left, ABOUT_WIDTH, 2);
  EXPECT_NEAR(left + right + 1, bmp.width, 2);
  EXPECT_GE(top, MENU_BAR_HEIGHT);
  EXPECT_NEAR(bottom + 1 - top, MENU_BAR_HEIGHT, 2);
  // The icon in the box's top left corner, from the program's bitmap.
  int icon = bmp.count(ICON_BLUE, left + 8, bottom + 9, left + 48, bottom + 49);
  EXPECT_GT(icon, 600);
  EXPECT_EQ(bmp.count(ICON_BLUE, 0, 0, bmp.width, bmp.height), icon);
  // The status bar's lamps, drawn by the program into the bar's bitmap.
  EXPECT_GT(bmp.count(LAMP_UNLIT, 0, bmp.height - STATUS_BAR_HEIGHT, bmp.width, bmp.height), 60);
}

// Alt let go drops the bar's first menu down, as the window's default
// procedure asks when IgnoreALTMenu is off.
TEST(ImguiSdl, AltDropsTheFirstMenuDown) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (xvfb-run)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nPauseOnMenu=0\r\n");
  std::string before = (folder / "before.bmp").string();
  // Late enough for a busy host to have the machine running. A busy host
  // also takes the key and draws the menu late: shots follow every second
  // until one shows it, and then the window is closed.
  std::string script = "after 3000 post WM_ACTIVATE 1\nafter 10000 screenshot " + before +
                       "\nafter 10100 key down 0x38\nafter 10200 key up 0x38\n";
  std::vector<std::string> afters;
  for (int at = 12000; at <= 40000; at += 1000) {
    afters.push_back((folder / ("after" + std::to_string(at) + ".bmp")).string());
    script += "after " + std::to_string(at) + " screenshot " + afters.back() + "\n";
  }
  write_file(folder / "script.txt", script + "after 40500 command " + std::to_string(MENU_CMD_EXIT) + "\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  // The menu's popup below the first title of the bar.
  auto popup = [](const Bmp& bmp) { return bmp.count(POPUP, 2, MENU_BAR_HEIGHT + 2, 100, MENU_BAR_HEIGHT + 60); };
  Bmp open;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (const std::string& after : afters) {
    // Each shot is waited for in the log, or for the run's last line.
    std::string log;
    while (std::chrono::steady_clock::now() < deadline) {
      log = read_file(log_path);
      if (log.find("screenshot\t" + after + "\n") != std::string::npos || log.find("\ndisplay\t") != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    open = read_bmp(after);
    if (open.width == 0 || popup(open) > 1000) break;
  }
  signal_ryt(run, SIGTERM);  // closes the window
  ProgramResult result = wait_ryt(run, 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  Bmp closed = read_bmp(before);
  ASSERT_GT(closed.width, 0) << read_file(log_path);
  ASSERT_GT(open.width, 0) << read_file(log_path);
  // Below the first title of the bar: the picture, then the menu.
  EXPECT_LT(popup(closed), 100);
  EXPECT_GT(popup(open), 1000);
}

// A close that comes while a script line waits for the window's thread
// still ends the run: the thread serves the line while the script stops.
TEST(ImguiSdl, ACloseWhileAScriptLineWaitsEndsTheRun) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (xvfb-run)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  // Dumps of the menu one after another, each run on the window's thread,
  // so that one is nearly always waiting.
  std::string script;
  for (int at = 1000; at < 60000; at += 5) script += "after " + std::to_string(at) + " menu dump\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(log_path).find("\nmenu\t") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  signal_ryt(run, SIGTERM);  // closes the window
  ProgramResult result = wait_ryt(run, 60000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(read_file(log_path).find("\nmenu\t"), std::string::npos);
}

// The file dialog of the window: a typed name of a disk that does not exist
// asks for its kind, and the new disk goes into the drive.
TEST(ImguiSdl, TheFileDialogTakesATypedNameForANewDisk) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (xvfb-run)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string disk = (folder / "new.d88").string();
  // The disk's dialog is waited for from 10 s on: a slow start leaves the
  // typing 40 s.
  write_file(folder / "script.txt", "after 4000 command " + std::to_string(MENU_CMD_FD_INSERT) +
                                        "\nafter 10000 dialog click 1186\nafter 10001 dialog ok\nafter 10002 command " +
                                        std::to_string(MENU_CMD_EXIT) + "\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {},
                             sdl_run_env(folder.path().string(), "C"));
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "needs xdotool (tools/setup installs it)";
  // Typed once the name box takes the keys, as the log says. A busy host
  // draws a frame seldom, and a key let go before the next frame is never
  // seen: the keys are held until the program shows it took them. Each try
  // first selects what the name box holds.
  auto wait_for = [&](const std::string& line, int tenths) {
    return "for t in $(seq " + std::to_string(tenths) + "); do grep -q '^" + line + "' '" + log_path +
           "' && break; sleep 0.1; done; ";
  };
  std::string typed = "filedialog\tOpen diskimage\t";
  std::string typing = "(w=$(LANG=C LC_ALL=C xdotool search --sync --name '^RYT' | head -1); " +
                       wait_for("imgui\tname box\tOpen diskimage$", 600) + "for i in 1 2 3; do "
                       "LANG=C LC_ALL=C xdotool windowfocus --sync $w keydown ctrl+a sleep 0.5 keyup ctrl+a "
                       "type --delay 30 '" + disk + "'; LANG=C LC_ALL=C xdotool keydown Return; " + wait_for(typed, 100) +
                       "LANG=C LC_ALL=C xdotool keyup Return; grep -q '^" + typed + "' '" + log_path +
                       "' && break; done) >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(typing.c_str()), 0);
  ProgramResult result = wait_ryt(run, 150000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("filedialog\tOpen diskimage\t" + disk + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dialog\topen\t157\tCreate an FD Image File\n"), std::string::npos) << log;
  EXPECT_EQ(std::filesystem::file_size(disk), 688u + 160 * 18 * 528);
}

// The Japanese menu bar and status bar: every glyph their texts need is built.
TEST(ImguiSdl, TheJapaneseBarsLackNoGlyph) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (xvfb-run)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");
  write_file(folder / "script.txt", "after 3000 command " + std::to_string(MENU_CMD_EXIT) + "\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramResult result = run_ryt(folder.path().string(), {},
                                 sdl_run_env(folder.path().string(), "ja_JP.UTF-8"), 150000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("status\t"), std::string::npos) << log;
  EXPECT_EQ(log.find("imgui\tno glyph"), std::string::npos) << log;
}

// The Japanese settings sheet on its Systemkeys page: the twelve tabs wrap
// into rows of buttons, the current one in the active tab colour; a tour of
// every page and dialog then finds every glyph of their texts in the font.
TEST(ImguiSdl, TheJapaneseSheetWrapsItsTabsAndLacksNoGlyph) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (xvfb-run)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string shot = (folder / "sheet.bmp").string();
  // Then a tour of every page and dialog, each shown for a while so that a
  // frame draws it. The lines run in the order of their times.
  const std::vector<std::string> tour = {
      "dialog tab 0", "dialog tab 1", "dialog tab 2", "dialog tab 3", "dialog click 1197", "dialog cancel",
      "dialog tab 4", "dialog click 1273", "dialog cancel", "dialog tab 5", "dialog click 1208", "dialog dblclick 1191 30",
      "dialog click 1077", "dialog ok", "dialog tab 6", "dialog dblclick 1118 2", "dialog click 1077", "dialog tab 7",
      "dialog select 1079 5", "dialog click 1214", "dialog cancel", "dialog select 1079 7", "dialog click 1214",
      "dialog cancel", "dialog click 1331", "dialog cancel", "dialog tab 8", "dialog tab 9", "dialog tab 10",
      "dialog tab 11", "dialog cancel", "command " + std::to_string(MENU_CMD_SIZE_CUSTOMIZE), "dialog cancel"};
  std::string script = "command " + std::to_string(MENU_CMD_PAUSE) + "\nafter 1 command " +
                       std::to_string(MENU_CMD_PROPERTY) + "\nafter 2 dialog tab 6\nafter 3 dialog dump\nafter 8000 screenshot " +
                       shot + "\n";
  int at = 8001;
  for (const std::string& line : tour) script += "after " + std::to_string(at += 400) + " " + line + "\n";
  script += "after " + std::to_string(at + 400) + " command " + std::to_string(MENU_CMD_EXIT) + "\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  ProgramResult result = run_ryt(folder.path().string(), {},
                                 sdl_run_env(folder.path().string(), "ja_JP.UTF-8"),
                                 150000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(log_path);
  ASSERT_NE(log.find("dialog\topen\t0\tRytの動作設定\n"), std::string::npos) << log;
  ASSERT_NE(log.find("control\t131\t1118\tSysListView32"), std::string::npos) << log;
  ASSERT_NE(log.find("screenshot\t" + shot + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("imgui\tno glyph"), std::string::npos) << log;
  for (int dialog : {146, 154, 148, 140, 150, 152, 187, 183}) {
    EXPECT_NE(log.find("dialog\topen\t" + std::to_string(dialog) + "\t"), std::string::npos) << dialog << log;
  }
  size_t rows = log.rfind("imgui\ttab rows\t");
  ASSERT_NE(rows, std::string::npos) << log;
  EXPECT_GE(std::stoi(log.substr(rows + 15)), 2) << log;

  Bmp bmp = read_bmp(shot);
  // The current tab: ImGui's active tab colour (0.20, 0.41, 0.68).
  const uint8_t ACTIVE_TAB[3] = {173, 105, 51};
  int found = 0;
  for (int y = 0; y < bmp.height; ++y) {
    for (int x = 0; x < bmp.width; ++x) found += bmp.is(x, y, ACTIVE_TAB);
  }
  EXPECT_GT(found, 200);
}

}  // namespace
}  // namespace imgui_overlay_test
