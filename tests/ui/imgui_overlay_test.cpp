// The window as a person meets it, under a virtual X server
// (tests/CMakeLists.txt), driven by real clicks and key presses: the menus
// and dialogs drawn with ImGui over the picture, the status bar, closing
// while a dialog is open, and the monitors in windows of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/background_shell.h"
#include "support/command_output.h"
#include "support/d88_images.h"
#include "support/failing_writes.h"
#include "support/file_watch.h"
#include "support/guest_machine.h"
#include "support/run_program.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "support/x_client.h"
#include "support/x_paste.h"
#include "platform/gui_menu.h"
#include "platform/gui_module.h"
#include "ui/menu.h"
#include "ui/monitor.h"

namespace imgui_overlay_test {
namespace {

// ImGui's dark style: the bar behind the menu titles and the title bar of
// the window that has the focus, as blue, green, red.
constexpr uint8_t MENU_BAR[3] = {36, 36, 36};
constexpr uint8_t ACTIVE_TITLE[3] = {122, 74, 41};
// A title bar is 19 rows high: more rows in the active title's colour are
// two bars, as in the frame in which a window opens over another (the
// focus moves while that frame is drawn).
constexpr int TITLE_BAR_MAX_HEIGHT = 24;
constexpr int MENU_BAR_HEIGHT = 20;
constexpr int ABOUT_WIDTH = 320;  // the English About box's template
// The program's icon and the status bar's unlit lamps, as blue, green, red.
constexpr uint8_t ICON_BLUE[3] = {160, 64, 0};
constexpr uint8_t LAMP_UNLIT[3] = {96, 96, 96};
constexpr int STATUS_BAR_HEIGHT = 22;
// ImGui's dark style: the background of a menu's popup over a black picture,
// and the title of the bar whose menu is open.
constexpr uint8_t POPUP[3] = {20, 20, 20};
constexpr uint8_t OPEN_TITLE[3] = {102, 71, 45};
// The frame of a list or an edit box in a dialog, as blue, green, red.
constexpr uint8_t FRAME[3] = {73, 47, 29};
// A dialog's button, as blue, green, red.
constexpr uint8_t BUTTON[3] = {109, 69, 35};

// A picture of the window: a shot the program wrote, or what the X server
// shows.
struct Bmp {
  std::vector<uint8_t> pixels;  // blue, green, red, row by row from the top
  int width = 0, height = 0;
  // Pixels of that colour in the rectangle x0 <= x < x1, y0 <= y < y1.
  int count(const uint8_t bgr[3], int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) n += is(x, y, bgr) ? 1 : 0;
    }
    return n;
  }
  // The smallest rectangle (left, top, right, bottom, all inside) holding
  // every pixel of that colour in the rectangle x0 <= x < x1, y0 <= y < y1
  // (the whole picture when x1 is 0); false when there is none.
  bool bounds(const uint8_t bgr[3], int box[4], int x0 = 0, int y0 = 0, int x1 = 0, int y1 = 0) const {
    box[0] = width, box[1] = height, box[2] = -1, box[3] = -1;
    if (x1 == 0) x1 = width, y1 = height;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        if (!is(x, y, bgr)) continue;
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y), box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
      }
    }
    return box[2] >= 0;
  }
  // The focused window's title bar, when the shot shows one alone.
  bool focused_title(int box[4]) const { return bounds(ACTIVE_TITLE, box) && box[3] - box[1] < TITLE_BAR_MAX_HEIGHT; }
  bool is(int x, int y, const uint8_t bgr[3]) const {
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(pixels[at + c] - bgr[c]) > 2) return false;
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
  std::string data = read_file(path);
  if (data.size() < 54) return Bmp{};
  Bmp bmp;
  bmp.width = static_cast<int>(le32(data, 18));
  bmp.height = static_cast<int>(le32(data, 22));
  const size_t row = (static_cast<size_t>(bmp.width) * 3 + 3) & ~size_t{3};
  if (data.size() != 54 + row * bmp.height) return Bmp{};
  // The file's rows go from the bottom up.
  for (int y = bmp.height - 1; y >= 0; --y) {
    const char* from = &data[54 + static_cast<size_t>(y) * row];
    bmp.pixels.insert(bmp.pixels.end(), from, from + bmp.width * 3);
  }
  return bmp;
}

// Runs xdotool with the C locale; its output, empty when it failed.
std::string xdotool(const std::string& args) {
  std::string command = "LANG=C LC_ALL=C timeout 60 xdotool " + args + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Waits until the log holds text after its first `from` bytes; where it
// begins, or npos when the run ended or the time ran out first.
size_t wait_for_log(const std::string& log_path, const std::string& text, size_t from = 0, int seconds = 90) {
  FileWatch written(log_path);
  size_t at = std::string::npos;
  wait_until(
      [&] {
        std::string log = read_file(log_path);
        at = log.find(text, std::min(from, log.size()));
        return at != std::string::npos || log.find("\ndisplay\t") != std::string::npos;
      },
      written, std::chrono::seconds(seconds));
  return at;
}

// The time a test's waits share, from the moment it is made: each wait is
// given what is left of it, so that together they fit inside the test's
// CTest entry however long each one takes.
class TestTime {
 public:
  explicit TestTime(int seconds) : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
  // What is left in whole seconds (none once it is over).
  int left() const {
    auto rest = std::chrono::duration_cast<std::chrono::seconds>(end_ - std::chrono::steady_clock::now());
    return std::max(static_cast<int>(rest.count()), 0);
  }
  std::chrono::seconds limit() const { return std::chrono::seconds(left()); }
  // At most `seconds` of what is left.
  int at_most(int seconds) const { return std::min(seconds, left()); }

 private:
  std::chrono::steady_clock::time_point end_;
};

// How long an act may go without what it does, the program busy with it,
// before the act is looked at again: wall time, sized for the slowest host.
constexpr int ACT_SECONDS = 5;

// Gives an act again only once it was missed: what it does is not there,
// the program has taken the act (it has caught up with the X server's
// events since) and a while more has passed without it. A ryt running its
// guest is never idle, so its idling is not waited for.
bool acted(const std::string& window, const std::function<void()>& act, const std::function<bool(int)>& done,
           const TestTime& time) {
  while (time.left() > 0) {
    act();
    if (done(time.at_most(ACT_SECONDS))) return true;
    if (!x_program_caught_up(window, time.limit())) return false;
    if (done(time.at_most(ACT_SECONDS))) return true;
  }
  return false;
}

// An act that opens the main window's menu (a click on a title, Alt), and
// the wait for it to open: the title loses the machine's rates while the
// menu loop runs. The act waits for the rates first (the machine runs, and
// a dialog that has just ended has let the title go), and comes again only
// where it was missed (acted). Whether it opened within the time given.
bool menu_opens_by(const std::string& log_path, const std::function<void()>& act, int seconds = 180) {
  TestTime time(seconds);
  std::string log = read_file(log_path);
  size_t last = log.rfind("\ntitle\t");
  if (wait_for_log(log_path, "FPS", last == std::string::npos ? 0 : last, time.at_most(90)) == std::string::npos) {
    return false;
  }
  size_t from = 0;
  auto opened = [&](int seconds) { return wait_for_log(log_path, "title\tRYT \n", from, seconds) != std::string::npos; };
  return acted(
      x_window("^RYT", std::chrono::seconds(0)),
      [&] {
        from = read_file(log_path).size();
        act();
      },
      opened, time);
}

// A click on the title at x of the bar's menu in a window; whether its menu
// opened.
bool open_menu(const std::string& window, const std::string& log_path, const std::string& x, int seconds = 180) {
  return menu_opens_by(
      log_path, [&] { xdotool("mousemove --window " + window + " " + x + " 10 click 1"); }, seconds);
}

// Alt pressed to whichever window has the keyboard; whether the main
// window's menu dropped.
bool alt_drops_the_menu(const std::string& log_path, int seconds = 180) {
  return menu_opens_by(log_path, [] { xdotool("key alt"); }, seconds);
}

// Escape, pressed as a person presses it (to whichever window has the
// keyboard), closes the open menu: the machine runs again.
bool escape_closes_the_menu(const std::string& log_path, int seconds = 60) {
  std::string log = read_file(log_path);
  size_t last = log.rfind("\ntitle\t");
  xdotool("key Escape");
  return wait_for_log(log_path, "FPS", last == std::string::npos ? 0 : last, seconds) != std::string::npos;
}

// A click on the item at (x, y) of the menu opened first; whether it opened
// within the time given.
bool choose_from_menu(const std::string& window, const std::string& log_path, const std::string& title_x,
                      const std::string& x, const std::string& y, int seconds = 180) {
  if (!open_menu(window, log_path, title_x, seconds)) return false;
  xdotool("mousemove --window " + window + " " + x + " " + y + " click 1");
  return true;
}

// Where the scripts' rounds of dumps end: only a hung run gets there, each
// test ending its run once it has seen what it waits for.
constexpr int SCRIPT_END_MS = 300000;

// What the window shows once it shows what `wanted` looks for, read from
// the X server each time it says a window changed, until it does (an empty
// Bmp when the run ended or the time ran out first: the run's end destroys
// its windows, which wakes the wait). Unlike shots a script asks for, the
// reads cost the program nothing: on a slow host a shot every half second
// takes its drawing thread for as long as the frames themselves.
Bmp shown(const std::string& window, const std::string& log_path, const std::function<bool(const Bmp&)>& wanted,
          int seconds = 150) {
  Bmp bmp;
  bool read = false, ended = false;
  bool seen = x_wait_until(
      [&] {
        bmp = Bmp{};
        read = x_window_picture(window, &bmp.width, &bmp.height, &bmp.pixels);
        if (read && wanted(bmp)) return true;
        ended = read_file(log_path).find("\ndisplay\t") != std::string::npos;
        return ended;
      },
      std::chrono::seconds(seconds));
  if (seen && !ended) return bmp;
  // Whether the window was there, and at what size, tells a slow run from a
  // wrong picture.
  ADD_FAILURE() << "window " << window << (read ? " last showed " + std::to_string(bmp.width) + "x" +
                                                      std::to_string(bmp.height) : std::string(" could not be read"))
                << (ended ? " before the run ended" : "");
  return Bmp{};
}

// SIGTERM closes the window; the run ends well, within the time given.
void close_run(const ProgramRun& run, int seconds = 180) {
  signal_ryt(run, SIGTERM);
  ProgramResult result = wait_ryt(run, seconds * 1000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
}

// The unlit lamps in a shot, where the bar's compact layout puts them for a
// client of that width: their part begins 2 x 2 + 128 pixels left of its
// right edge.
int unlit_lamps(const Bmp& bmp, int client) {
  int left = client - 4 - 128;
  return bmp.count(LAMP_UNLIT, left, bmp.height - STATUS_BAR_HEIGHT, left + 64, bmp.height);
}

// ryt with the status bar shown, running until its window shows the unlit
// lamps of the 640-pixel client.
class ImguiSdlShots : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_SDL_RUN();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
    install_ryt_with_filler_roms(folder_.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");
    write_file(folder_ / "script.txt", "");
    run_ = start_ryt(folder_.path().string(), {}, sdl_run_env(folder_.path().string(), "C"));
    window_ = x_window("^RYT");
    ASSERT_GT(shows([](const Bmp& bmp) { return unlit_lamps(bmp, 640) > 200; }).width, 0)
        << "the window never showed the lamps\n" << read_file(log_path_);
  }
  void TearDown() override {
    if (run_.pid > 0) close_run(run_);
  }
  // What the window shows once it shows what wanted looks for.
  Bmp shows(const std::function<bool(const Bmp&)>& wanted) { return shown(window_, log_path_, wanted); }

  TempFolder folder_;
  std::string log_path_ = (folder_ / "headless.log").string();
  ProgramRun run_;
  std::string window_;
};

// The unlit lamps stand in the status bar's first drawn part from the
// start (the fixture waits for them); a submenu of the bar's menu opens
// when the pointer rests on its item.
TEST_F(ImguiSdlShots, TheLampsShowFromTheStartAndASubmenuOpensOnHover) {
  // View (the fourth title) drops down; the pointer then rests on its
  // second item, "Window size", without a click.
  ASSERT_TRUE(open_menu(window_, log_path_, "185")) << read_file(log_path_);
  xdotool("mousemove --window " + window_ + " 200 57 mousemove --window " + window_ + " 210 58");
  // The submenu's popup right of the item, over the black picture.
  Bmp hovered = shows([](const Bmp& bmp) { return bmp.count(POPUP, 290, 50, 390, 150) > 3000; });
  EXPECT_GT(hovered.width, 0) << "the window never showed the submenu";
}

// View, Window zoom, x1.25, clicked: the window widens to an 800-pixel
// client and the lamps stand at the bar's new right end.
TEST_F(ImguiSdlShots, TheLampsFollowAZoomedWindow) {
  // View drops down; the pointer rests on "Window zoom" until its
  // submenu shows, then clicks x1.25.
  ASSERT_TRUE(open_menu(window_, log_path_, "185")) << read_file(log_path_);
  xdotool("mousemove --window " + window_ + " 200 75 mousemove --window " + window_ + " 210 76");
  Bmp hovered = shows([](const Bmp& bmp) { return bmp.count(POPUP, 290, 68, 390, 168) > 3000; });
  ASSERT_GT(hovered.width, 0) << "the window never showed the submenu";
  xdotool("mousemove --window " + window_ + " 340 94 click 1");
  Bmp zoomed = shows([](const Bmp& bmp) { return bmp.width == 800 && unlit_lamps(bmp, 800) > 200; });
  EXPECT_GT(zoomed.width, 0) << "the zoomed window never showed the lamps";
}

// File, Save state..., clicked: the save dialog has no read-only box, which
// would change nothing; its filter list sits where the box would be.
TEST_F(ImguiSdlShots, TheSaveStateDialogHasNoReadOnlyBox) {
  ASSERT_TRUE(choose_from_menu(window_, log_path_, "25", "50", "133")) << read_file(log_path_);
  // The dialog's file list, over the black picture.
  Bmp open = shows([](const Bmp& bmp) { return bmp.count(FRAME, 100, 140, 540, 330) > 50000; });
  ASSERT_GT(open.width, 0) << "the window never showed the dialog";
  // The row above the buttons: the filter list's frame, not the box's label
  // on the dialog's background.
  EXPECT_GT(open.count(FRAME, 200, 394, 520, 406), 3000);
}

// Help, About... chosen with clicks closes the menus for good: no title of
// the bar is drawn open and no menu drops down, neither behind the box nor
// after it closed, also when an arrow had lit the item before the click.
// The box is closed with its button or with Enter.
TEST_F(ImguiSdlShots, AMenuCommandClosesTheMenusBehindAndAfterItsDialog) {
  struct Case {
    const char* lit;    // keys on the open menu before the click
    const char* close;  // the key that answers the box; nullptr: its button is clicked
  };
  const Case cases[] = {{"", nullptr}, {"key Down", "Return"}};
  // An open title on the bar and a menu's popup below it, above the row `bottom`.
  auto menus = [](const Bmp& bmp, int bottom) {
    return bmp.count(OPEN_TITLE, 0, 0, bmp.width, MENU_BAR_HEIGHT) +
           bmp.count(POPUP, 0, MENU_BAR_HEIGHT + 1, bmp.width, bottom);
  };
  const std::string focus = "windowfocus --sync " + window_ + " ";
  for (const Case& c : cases) {
    size_t from = read_file(log_path_).size();
    ASSERT_TRUE(open_menu(window_, log_path_, "352")) << read_file(log_path_);
    if (*c.lit) xdotool(focus + c.lit);
    xdotool(focus + "mousemove --window " + window_ + " 370 35 click 1");
    size_t opened = wait_for_log(log_path_, "dialog\topen\t107\t", from, 60);
    ASSERT_NE(opened, std::string::npos) << c.lit << "\n" << read_file(log_path_);
    int title[4];
    Bmp box = shows([&](const Bmp& bmp) { return bmp.focused_title(title) && title[2] > title[0] + 300; });
    ASSERT_GT(box.width, 0) << "the window never showed the box";
    EXPECT_LT(menus(box, title[1]), 100) << c.lit << ": a menu open behind the box";
    if (c.close) {
      // Again only where it was missed (acted): a key pressed before the
      // box's first frame reaches no box.
      acted(
          window_, [&] { xdotool(focus + "key " + c.close); },
          [&](int seconds) {
            return wait_for_log(log_path_, "dialog\tend\t107\t", opened, seconds) != std::string::npos;
          },
          TestTime(60));
    } else {
      int button[4];
      ASSERT_TRUE(box.bounds(BUTTON, button)) << "no button in the box";
      xdotool("mousemove --window " + window_ + " " + std::to_string((button[0] + button[2]) / 2) + " " +
              std::to_string((button[1] + button[3]) / 2) + " click 1");
    }
    size_t ended = wait_for_log(log_path_, "dialog\tend\t107\t", opened, 30);
    ASSERT_NE(ended, std::string::npos) << c.lit << "\n" << read_file(log_path_);
    // The window may show the box for a frame after its end.
    Bmp after = shows([](const Bmp& bmp) { return bmp.count(ACTIVE_TITLE, 0, 0, bmp.width, bmp.height) == 0; });
    ASSERT_GT(after.width, 0) << "the window never showed the box gone";
    EXPECT_LT(menus(after, after.height - STATUS_BAR_HEIGHT), 100) << c.lit << ": a menu open after the box closed";
  }
}

// SIGTERM while the About box or the settings sheet is open: the dialog's
// loop ends, and the program saves its settings and ends within seconds.
TEST(ImguiSdl, ASignalWhileTheAboutBoxOrTheSheetIsOpenEndsTheRunAndSaves) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  struct Case {
    int command;
    const char* opened;
  };
  const Case cases[] = {{MENU_CMD_ABOUT, "dialog\topen\t107\tAbout RYT\n"}, {MENU_CMD_PROPERTY, "dialog\topen\t0\tProperty\n"}};
  for (const Case& c : cases) {
    TempFolder folder;
    install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
    write_file(folder / "script.txt", "command " + std::to_string(c.command) + "\n");
    std::string log_path = (folder / "headless.log").string();
    ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
    ASSERT_NE(wait_for_log(log_path, c.opened), std::string::npos) << read_file(log_path);
    auto signalled = std::chrono::steady_clock::now();
    signal_ryt(run, SIGTERM);
    ProgramResult result = wait_ryt(run, 120000);
    auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(result.exit_status, 0) << c.opened << result.stderr_text;
    EXPECT_LE(took.count(), 10) << c.opened;
    EXPECT_NE(read_file(folder / "ryt.ini").find("Version="), std::string::npos) << c.opened;  // written anew
  }
}

// In the key map over the settings sheet, a double click of a person (50 ms
// between the clicks) on a row opens its key capture, and the first key
// pressed in the window reaches the capture: on a host as quick as it can
// be, and on one whose every frame is 300 ms slow.
TEST(ImguiSdl, ADoubleClickOpensAKeyMapEntryAndItsCaptureTakesATypedKey) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  for (const char* slow : {"0", "300"}) {
    SCOPED_TRACE(std::string("frames slow by ") + slow + " ms");
    TempFolder folder;
    install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
    // The sheet on its Keyboard page, the thumb-shift map opened from it
    // once start-up is over (the window handles its messages and the machine
    // runs: a capture opened sooner has no keyboard); then the top dialog
    // dumped every half second.
    std::string script = "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) + "\ndialog tab 5\ndialog click 1208\n";
    for (int at = 2000; at <= SCRIPT_END_MS; at += 500) script += "after " + std::to_string(at) + " dialog dump\n";
    write_file(folder / "script.txt", script);
    std::string log_path = (folder / "headless.log").string();
    std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
    env.push_back(std::string("RYT_SLOW_FRAMES=") + slow);
    ProgramRun run = start_ryt(folder.path().string(), {}, env);
    std::string window = x_window("^RYT");
    size_t opened = wait_for_log(log_path, "dialog\topen\t149\t");
    ASSERT_NE(opened, std::string::npos) << read_file(log_path);
    // The key map's title bar, the focused window's: its client begins below.
    auto title = [](const Bmp& bmp, int box[4]) { return bmp.focused_title(box) && box[2] > box[0] + 300; };
    int box[4] = {0, 0, 0, 0};
    Bmp map = shown(window, log_path, [&](const Bmp& bmp) { return title(bmp, box); });
    ASSERT_GT(map.width, 0) << read_file(log_path);
    // About the fifth row of the list (8 pixels into the client, below the headings).
    std::string row = std::to_string(box[0] + 60) + " " + std::to_string(box[3] + 1 + 8 + 20 + 5 * 18 + 9);
    xdotool("mousemove --window " + window + " " + row + " click --repeat 2 --delay 50 1");
    size_t capture = wait_for_log(log_path, "dialog\topen\t141\t", opened);
    EXPECT_NE(capture, std::string::npos) << "the double click opened no capture\n" << read_file(log_path);
    size_t shown = std::string::npos;
    if (capture != std::string::npos) {
      size_t pressed = read_file(log_path).size();
      xdotool("windowfocus --sync " + window + " key --delay 200 z");
      shown = wait_for_log(log_path, "control\t141\t1075\tStatic\t1\t0\t-1\t0x2c : Z\n", pressed, 60);
    }
    signal_ryt(run, SIGTERM);  // with the capture, the map and the sheet open
    ProgramResult result = wait_ryt(run, 60000);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_NE(shown, std::string::npos) << "the capture never showed the key\n" << read_file(log_path);
  }
}

// The time the waits of a real-window monitor test share: their CTest
// entries' 300 s, less the runner's 30 s before them and the start.
constexpr int MONITOR_TEST_SECONDS = 240;
// A monitor's interval popup: the middle of its second item, "1 Middle",
// and of its third, "2 Low", this far below the popup's top.
constexpr int POPUP_MIDDLE_Y = 8 + 19 + 5;
constexpr int POPUP_LOW_Y = 8 + 2 * 19 + 5;

// The monitor CPU, opened by the script, once it shows its grid's light
// grey background, as a person sees it before acting on it (pressed sooner,
// a drag may begin before the program has heard where the window lies).
// Looked for by name at each look: the first window made for it may show
// and go at once, remade, and only the second is drawn. Empty when it never
// showed within the time given.
constexpr uint8_t GRID[3] = {240, 240, 240};
std::string cpu_monitor_drawn(const TestTime& time) {
  std::string monitor;
  auto drawn = [&] {
    Bmp bmp;
    monitor = x_window("^CPU$", std::chrono::seconds(0));
    return !monitor.empty() && x_window_picture(monitor, &bmp.width, &bmp.height, &bmp.pixels) &&
           bmp.count(GRID, 0, 0, bmp.width, bmp.height) > 28 * 6 * 12;
  };
  return x_wait_until(drawn, time.limit()) ? monitor : std::string();
}

// The pointer onto the window at (x, y) of its own pixels, as a person
// moves it before a click: the click comes once the program has heard the
// move. Whether it has within the time given.
bool pointer_onto(const std::string& window, int x, int y, const TestTime& time) {
  xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
  return x_program_caught_up(window, time.limit());
}

// The popup shown: the one shown window without a name (the display is
// the run's own: every window shown on it is the program's, and only the
// popup has no name); empty while none is.
std::string popup_shown() {
  std::vector<std::string> named = x_shown_windows(".");
  for (const std::string& shown : x_shown_windows("")) {
    if (std::find(named.begin(), named.end(), shown) == named.end()) return shown;
  }
  return "";
}

// The popup a right click where the pointer is opens, once the last one
// has gone from under the pointer. Empty when none showed within the time
// given.
std::string right_click_popup(const TestTime& time) {
  if (!x_wait_until([] { return popup_shown().empty(); }, time.limit())) return "";
  std::string popup;
  xdotool("click 3");
  return x_wait_until([&] { return !(popup = popup_shown()).empty(); }, time.limit()) ? popup : std::string();
}

// The folder's ryt started in the real window, opening the CPU monitor
// from its script.
ProgramRun start_with_cpu_monitor(const TempFolder& folder) {
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_MONITOR) + "\n");
  return start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
}

// A monitor opens in a window of its own beside the main one, at its size:
// the main window's picture holds none of it. Dragging its caption moves
// it, and the title shows the pause between the drag's begin and end. Its
// popup menu opens in a window of its own, whole, and Escape closes it.
TEST(ImguiSdl, AMonitorOpensAsAWindowOfItsOwnAndHearsItsDrag) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TestTime time(MONITOR_TEST_SECONDS);
  TempFolder folder;
  ProgramRun run = start_with_cpu_monitor(folder);
  std::string log_path = (folder / "headless.log").string();
  std::string monitor = cpu_monitor_drawn(time);
  ASSERT_FALSE(monitor.empty()) << read_file(log_path);
  int before[4];
  ASSERT_TRUE(x_geometry(monitor, before)) << read_file(log_path);
  // The grid's 28 x 17 cells of 6 x 12 pixels, whole, below its caption.
  EXPECT_EQ(before[2], 28 * 6);
  EXPECT_GT(before[3], 17 * 12);
  EXPECT_LT(before[3], 17 * 12 + 2 * 23);
  // The main window's picture: none of the grid's light grey background
  // (a few pixels of the menu's white text come near it).
  Bmp main = shown(x_window("^RYT", time.limit()), log_path, [](const Bmp&) { return true; }, time.left());
  ASSERT_GT(main.width, 0) << read_file(log_path);
  EXPECT_LT(main.count(GRID, 0, 0, main.width, main.height), 28 * 6 * 12);
  // The drag: the title shows the pause while the button is held; the
  // window has gone 50 pixels right and 42 down once it ended.
  size_t from = read_file(log_path).size();
  xdotool("mousemove --window " + monitor + " 40 8 mousedown 1");
  size_t paused = wait_for_log(log_path, "title\tRYT \n", from, time.left());
  ASSERT_NE(paused, std::string::npos) << read_file(log_path);
  xdotool("mousemove --window " + monitor + " 90 50 mouseup 1");
  size_t running = wait_for_log(log_path, "title\tRYT - ", paused, time.left());
  ASSERT_NE(running, std::string::npos) << read_file(log_path);
  int after[4] = {0, 0, 0, 0};
  auto dragged = [&] { return x_geometry(monitor, after) && after[0] - before[0] == 50 && after[1] - before[1] == 42; };
  EXPECT_TRUE(x_wait_until(dragged, time.limit())) << after[0] - before[0] << "," << after[1] - before[1] << "\n"
                                                   << read_file(log_path);
  // A right click opens the interval popup in a window of its own at the
  // pointer, tall enough for its three items; the third is "Low". Escape
  // closes it first, choosing nothing; a right click at the same place
  // opens it again.
  auto only_popup = [] { return x_shown_windows("").size() == 3; };
  ASSERT_TRUE(pointer_onto(monitor, 50, 100, time)) << read_file(log_path);
  ASSERT_FALSE(right_click_popup(time).empty()) << read_file(log_path);
  EXPECT_TRUE(only_popup());
  xdotool("windowfocus --sync " + monitor + " key Escape");
  EXPECT_NE(wait_for_log(log_path, "popup\t0\n", running, time.left()), std::string::npos) << read_file(log_path);
  ASSERT_FALSE(right_click_popup(time).empty()) << read_file(log_path);
  EXPECT_TRUE(only_popup());
  ASSERT_TRUE(pointer_onto(monitor, 80, 100 + POPUP_LOW_Y, time)) << read_file(log_path);
  xdotool("click 1");
  EXPECT_NE(wait_for_log(log_path, "popup\t40151\n", running, time.left()), std::string::npos) << read_file(log_path);
  close_run(run, time.left());
}

// Without a window manager a monitor's popup, opened by a right click,
// takes the item the button is let go on, held there or moved there held;
// after Escape has closed it a right click at the same place opens it
// again; and once it has closed the keyboard is where it was before it
// opened, with the main window (Alt drops its menu) or with the monitor.
TEST(ImguiSdl, WithoutAWindowManagerAMonitorsPopupTakesItsClickAndGivesTheKeyboardBack) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TestTime time(MONITOR_TEST_SECONDS);
  TempFolder folder;
  ProgramRun run = start_with_cpu_monitor(folder);
  std::string log_path = (folder / "headless.log").string();
  std::string window = x_window("^RYT", time.limit());
  std::string monitor = cpu_monitor_drawn(time);
  ASSERT_FALSE(monitor.empty()) << read_file(log_path);
  struct Case {
    bool on_monitor;  // the monitor has the keyboard, else the main window
    int pressed_y;    // where on the popup the button goes down; it is let go on "2 Low"
  };
  const Case cases[] = {{false, POPUP_LOW_Y}, {true, POPUP_MIDDLE_Y}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_monitor ? "the monitor has the keyboard" : "the main window has the keyboard");
    const std::string& keyboard = c.on_monitor ? monitor : window;
    // The monitor shows again once the last case's menu has closed.
    ASSERT_EQ(x_window("^CPU$", time.limit()), monitor) << read_file(log_path);
    xdotool("windowfocus --sync " + keyboard);
    size_t from = read_file(log_path).size();
    ASSERT_TRUE(pointer_onto(monitor, 50, 100, time)) << read_file(log_path);
    ASSERT_FALSE(right_click_popup(time).empty()) << read_file(log_path);
    xdotool("key Escape");
    ASSERT_NE(wait_for_log(log_path, "popup\t0\n", from, time.left()), std::string::npos) << read_file(log_path);
    ASSERT_FALSE(right_click_popup(time).empty()) << "the pointer unmoved\n" << read_file(log_path);
    // The button held until the program has drawn the press, as a person
    // holds it.
    ASSERT_TRUE(pointer_onto(monitor, 80, 100 + c.pressed_y, time)) << read_file(log_path);
    xdotool("mousedown 1");
    ASSERT_TRUE(x_program_caught_up(monitor, time.limit())) << read_file(log_path);
    if (c.pressed_y != POPUP_LOW_Y) {
      ASSERT_TRUE(pointer_onto(monitor, 80, 100 + POPUP_LOW_Y, time)) << read_file(log_path);
    }
    xdotool("mouseup 1");
    ASSERT_NE(wait_for_log(log_path, "popup\t40151\n", from, time.left()), std::string::npos)
        << read_file(log_path);
    ASSERT_TRUE(x_wait_until([] { return popup_shown().empty(); }, time.limit())) << read_file(log_path);
    ASSERT_TRUE(x_program_caught_up(window, time.limit())) << read_file(log_path);
    EXPECT_EQ(xdotool("getwindowfocus -f"), keyboard + "\n");
    if (!c.on_monitor) {
      EXPECT_TRUE(alt_drops_the_menu(log_path, time.left())) << read_file(log_path);
      EXPECT_TRUE(escape_closes_the_menu(log_path, time.left())) << read_file(log_path);
    }
  }
  close_run(run, time.left());
}

TEST(ImguiSdl, ClickingHelpAboutOpensTheBoxAtItsCentredRectangle) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  // Help is the last title of the bar (C locale); About its first item,
  // chosen once the first guest frame has given the window its 640-pixel
  // client: the box's centring is judged on it, and while the box is up the
  // machine is paused and no frame comes.
  std::string window = x_window("^RYT");
  ASSERT_NE(wait_for_log(log_path, "\npresent\t"), std::string::npos) << read_file(log_path);
  ASSERT_TRUE(choose_from_menu(window, log_path, "352", "360", "32")) << read_file(log_path);
  size_t opened = wait_for_log(log_path, "dialog\topen\t107\tAbout RYT\n");
  ASSERT_NE(opened, std::string::npos) << read_file(log_path);
  // The window with the box up, once the status bar has drawn its lamps
  // (the program draws them into the bar's bitmap) and the window has the
  // 640-pixel client the first guest frame gives it (it may open wider).
  Bmp bmp = shown(window, log_path, [](const Bmp& shot) {
    return shot.width == 640 && shot.count(ACTIVE_TITLE, 0, 0, shot.width, shot.height) > 0 &&
           shot.count(LAMP_UNLIT, 0, shot.height - STATUS_BAR_HEIGHT, shot.width, shot.height) > 60;
  });
  close_run(run);
  ASSERT_GT(bmp.width, 0) << "the window never showed the box and the lamps\n" << read_file(log_path);
  // The menu bar along the top, past its titles: its colour inside its
  // border (which one renderer draws one pixel wide, another two), and the
  // black picture from the row below it on.
  const uint8_t BLACK[3] = {0, 0, 0};
  const int x = bmp.width - 4;
  for (int y = 2; y < MENU_BAR_HEIGHT - 2; ++y) EXPECT_TRUE(bmp.is(x, y, MENU_BAR)) << y;
  for (int y = 0; y < MENU_BAR_HEIGHT; ++y) EXPECT_FALSE(bmp.is(x, y, BLACK)) << y;
  EXPECT_TRUE(bmp.is(x, MENU_BAR_HEIGHT, BLACK));
  // The box's title bar, below the menu bar; the box, its border included
  // (the title's row out to the black picture), of its width and centred.
  int box[4];
  ASSERT_TRUE(bmp.focused_title(box)) << "no focused window in the picture";
  const int left = box[0], top = box[1], right = box[2], bottom = box[3];
  int outer_left = left, outer_right = right;
  while (outer_left > 0 && !bmp.is(outer_left - 1, (top + bottom) / 2, BLACK)) --outer_left;
  while (outer_right + 1 < bmp.width && !bmp.is(outer_right + 1, (top + bottom) / 2, BLACK)) ++outer_right;
  EXPECT_NEAR(outer_right + 1 - outer_left, ABOUT_WIDTH, 2);
  EXPECT_NEAR(outer_left + outer_right + 1, bmp.width, 2);
  EXPECT_GE(top, MENU_BAR_HEIGHT);
  EXPECT_NEAR(bottom + 1 - top, MENU_BAR_HEIGHT, 2);
  // The icon in the box's top left corner, from the program's bitmap.
  int icon = bmp.count(ICON_BLUE, left + 8, bottom + 9, left + 48, bottom + 49);
  EXPECT_GT(icon, 600);
  EXPECT_EQ(bmp.count(ICON_BLUE, 0, 0, bmp.width, bmp.height), icon);
}

// A floppy named on the command line, with the status bar's parts for the
// drives apart: the image's name stands beside the drive's lamp.
TEST(ImguiSdl, TheStatusBarShowsTheFloppysName) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\nStatusAppearance=8\r\n");
  std::string disk = (folder / "game.hdm").string();
  write_file(disk, std::string(737280, '\0'));
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {"-f0", disk}, sdl_run_env(folder.path().string(), "C"));
  // The name's cells, in the button face's grey, right of the lamp: the
  // drive-0 part begins 2 x 2 + 96 + 2 x 140 pixels left of the 640-pixel
  // client's right edge, and the name 22 pixels into it.
  const uint8_t BUTTON_FACE[3] = {192, 192, 192};
  auto name = [&](const Bmp& bmp) {
    return bmp.count(BUTTON_FACE, 260 + 22, bmp.height - STATUS_BAR_HEIGHT, 400, bmp.height);
  };
  Bmp named = shown(x_window("^RYT"), log_path, [&](const Bmp& bmp) { return bmp.width == 640 && name(bmp) > 100; });
  close_run(run);
  EXPECT_GT(named.width, 0) << "the window never showed the name\n" << read_file(log_path);
}

// Tools, Screenshot, "to clipboard" chosen with clicks: another program
// pastes the picture from the X clipboard, the guest's colour bars at the
// render surface's size, as PNG (xclip, as a person pastes it) and as BMP,
// pixel for pixel what the window showed; "to clipboard(half size)" gives
// them at half the size. The whole picture's BMP is larger than the X
// server's largest request and comes in pieces.
TEST(ImguiSdl, ToClipboardPutsThePictureOnTheXClipboardAsPngAndBmp) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  ASSERT_EQ(std::system("command -v xclip >/dev/null"), 0) << "needs xclip (tools/setup installs it)";
  TempFolder folder;
  install_guest_machine(folder, "still_bars.bin");
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  // The bars below the menu bar, 400 lines of them (the guest's second bar
  // is pure blue), before a menu covers any.
  constexpr int PICTURE_WIDTH = 640, PICTURE_HEIGHT = 480;
  const uint8_t BAR_BLUE[3] = {255, 0, 0};
  Bmp bars = shown(window, log_path, [&](const Bmp& bmp) {
    return bmp.width == PICTURE_WIDTH && bmp.height >= MENU_BAR_HEIGHT + PICTURE_HEIGHT &&
           bmp.count(BAR_BLUE, 40, MENU_BAR_HEIGHT, 80, MENU_BAR_HEIGHT + 400) == 40 * 400;
  });
  ASSERT_GT(bars.width, 0) << read_file(log_path);
  struct Case {
    const char* item_y;  // in the Screenshot submenu, which opens left of Tools
    int scale;
    bool bmp_in_pieces;
  };
  const Case cases[] = {{"54", 1, true}, {"93", 2, false}};
  for (const Case& c : cases) {
    const int width = PICTURE_WIDTH / c.scale, height = PICTURE_HEIGHT / c.scale;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    size_t from = read_file(log_path).size();
    ASSERT_TRUE(open_menu(window, log_path, "300")) << read_file(log_path);
    // The pointer rests on Screenshot until its submenu shows.
    xdotool("mousemove --window " + window + " 310 30 mousemove --window " + window + " 315 31");
    Bmp submenu = shown(window, log_path, [](const Bmp& bmp) { return bmp.count(POPUP, 90, 25, 270, 100) > 8000; });
    ASSERT_GT(submenu.width, 0) << "the window never showed the submenu";
    xdotool("mousemove --window " + window + " 130 " + c.item_y + " click 1");
    ASSERT_NE(wait_for_log(log_path, "clipboard\tdib " + size + "\n", from), std::string::npos) << read_file(log_path);
    std::string out;
    ASSERT_EQ(run_command("timeout 120 xclip -selection clipboard -t image/png -o", &out), 0);
    PastedPicture png;
    ASSERT_TRUE(pasted_picture(std::vector<uint8_t>(out.begin(), out.end()), &png));
    EXPECT_EQ(png.width, width);
    EXPECT_EQ(png.height, height);
    // Each pixel is what the window showed at its place in the whole
    // picture (a bar's colour, also where the half size averages 2 x 2).
    int wrong = 0;
    for (int y = 0; y < png.height && y < height; ++y) {
      for (int x = 0; x < png.width && x < width; ++x) {
        const uint8_t* pixel = &png.bgr[(static_cast<size_t>(y) * png.width + x) * 3];
        if (!bars.is(x * c.scale, MENU_BAR_HEIGHT + y * c.scale, pixel) && wrong++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is not what the window showed";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    XPaste bmp;
    ASSERT_TRUE(x_paste("image/bmp", &bmp));
    EXPECT_EQ(bmp.in_pieces, c.bmp_in_pieces);
    PastedPicture same;
    ASSERT_TRUE(pasted_picture(bmp.bytes, &same));
    EXPECT_EQ(same.width, width);
    EXPECT_EQ(same.height, height);
    EXPECT_TRUE(same.bgr == png.bgr);
  }
  close_run(run);
}

// Alt let go drops the bar's first menu down, as the window's default
// procedure asks when IgnoreALTMenu is off.
TEST(ImguiSdl, AltDropsTheFirstMenuDown) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nPauseOnMenu=0\r\n");
  std::string before = (folder / "before.bmp").string();
  // Once the machine runs and the window has the keyboard, a shot, then Alt
  // pressed and let go; the window then shows the menu.
  write_file(folder / "script.txt",
             "wait time 100\npost WM_ACTIVATE 1\nscreenshot " + before + "\nkey down 0x38\nkey up 0x38\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  // The menu's popup below the first title of the bar.
  auto popup = [](const Bmp& bmp) { return bmp.count(POPUP, 2, MENU_BAR_HEIGHT + 2, 100, MENU_BAR_HEIGHT + 60); };
  size_t taken = wait_for_log(log_path, "screenshot\t" + before + "\n");
  ASSERT_NE(taken, std::string::npos) << read_file(log_path);
  Bmp open = shown(window, log_path, [&](const Bmp& bmp) { return popup(bmp) > 1000; });
  signal_ryt(run, SIGTERM);  // closes the window
  ProgramResult result = wait_ryt(run, 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  Bmp closed = read_bmp(before);
  ASSERT_GT(closed.width, 0) << read_file(log_path);
  // Below the first title of the bar: the picture, then the menu.
  EXPECT_LT(popup(closed), 100);
  EXPECT_GT(open.width, 0) << "the window never showed the menu\n" << read_file(log_path);
}

// ryt without a script line, for the keys and clicks that xdotool gives
// its window; the default settings (PauseOnMenu off).
class ImguiSdlKeys : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_SDL_RUN_WITH_HANDS();
    install_ryt_with_filler_roms(folder_.path().string(), "[General]\r\nfirstboot=0\r\n");
    write_file(folder_ / "script.txt", "");
    run_ = start_ryt(folder_.path().string(), {}, sdl_run_env(folder_.path().string(), "C"));
    window_ = x_window("^RYT");
  }
  void TearDown() override {
    if (run_.pid > 0) close_run(run_);
  }
  // How long an answer of the window is waited for: only a hung run waits
  // so long (under the emulator on two busy cores the program's GUI thread
  // was seen to answer nothing for over a minute).
  static constexpr int ANSWER_SECONDS = 180;
  // Presses the keys (held a while, as a person presses them) once, and
  // waits for the log to show text after its first `from` bytes; where it
  // begins, or npos. Never twice: F11 toggles, and on a busy host its answer
  // may come after a second press would have undone it.
  size_t press_until(const std::string& keys, const std::string& text, size_t from) {
    xdotool("windowfocus --sync " + window_ + " keydown " + keys + " sleep 0.3 keyup " + keys);
    return wait_for_log(log_path_, text, from, ANSWER_SECONDS);
  }
  // Clicks View once the window shows the menu bar (full screen draws it
  // only after Alt: a click before lands on the picture), then, once the
  // window shows View's menu, its Fullscreen; where the text the log then
  // shows after its first `from` bytes begins, or npos. One click each: a
  // second click on View shuts its menu again. Full screen rewrites no
  // title: the bar and the menu are looked for in the window.
  size_t choose_full_screen_until(const std::string& text, size_t from) {
    auto bar = [&] { return x_window_pixels(window_, MENU_BAR, 0, 0, 400, MENU_BAR_HEIGHT) > 400 * MENU_BAR_HEIGHT / 2; };
    auto menu = [&] { return x_window_pixels(window_, POPUP, 180, MENU_BAR_HEIGHT + 4, 240, MENU_BAR_HEIGHT + 36) > 1000; };
    if (!x_wait_until(bar, std::chrono::seconds(ANSWER_SECONDS))) return std::string::npos;
    xdotool("mousemove --window " + window_ + " 185 10 click 1");
    if (!x_wait_until(menu, std::chrono::seconds(ANSWER_SECONDS))) return std::string::npos;
    xdotool("mousemove --window " + window_ + " 200 35 click 1");
    return wait_for_log(log_path_, text, from, ANSWER_SECONDS);
  }

  TempFolder folder_;
  std::string log_path_ = (folder_ / "headless.log").string();
  ProgramRun run_;
  std::string window_;
};

// Alt held for F4, pressed at the keyboard, drops no menu down: the title
// keeps the machine's rates. Alt pressed alone then does, and the title
// loses them while the menu is open.
TEST_F(ImguiSdlKeys, AltWithF4DropsNoMenuButAltAloneDoes) {
  const std::string paused_title = "title\tRYT \n";
  ASSERT_NE(wait_for_log(log_path_, "FPS", 0, ANSWER_SECONDS), std::string::npos) << read_file(log_path_);
  size_t combined = read_file(log_path_).size();
  xdotool("windowfocus --sync " + window_ + " key alt+F4");
  // F11 after it, twice, goes to full screen and back: the keys before it
  // have been handled. A menu they had dropped down would hold the
  // keyboard, and F11 would do nothing.
  size_t full = press_until("F11", "screen\tfull\n", combined);
  size_t back = full == std::string::npos ? full : press_until("F11", "screen\twindow\n", full);
  ASSERT_NE(back, std::string::npos) << read_file(log_path_);
  std::string after_combined = read_file(log_path_);
  xdotool("windowfocus --sync " + window_ + " key alt");
  size_t opened = wait_for_log(log_path_, paused_title, after_combined.size(), ANSWER_SECONDS);
  EXPECT_EQ(after_combined.find(paused_title, combined), std::string::npos) << "Alt+F4 dropped the menu down";
  EXPECT_NE(opened, std::string::npos) << read_file(log_path_);
}

// A single file dropped on the window goes to the drive of the half it was
// dropped on: drive 0 on the left, drive 1 on the right. The test is the
// drag's source, as a file manager would be.
TEST_F(ImguiSdlKeys, ADroppedFileGoesToTheDriveOfTheHalfItLandsOn) {
  ASSERT_FALSE(window_.empty()) << read_file(log_path_);
  ASSERT_NE(wait_for_log(log_path_, "FPS"), std::string::npos) << read_file(log_path_);
  struct Case {
    int x;  // in the 640-pixel client
    const char* file;
    const char* mounted;
  };
  const Case cases[] = {{160, "left.hdm", "media\t0\tleft.hdm\n"}, {480, "right.hdm", "media\t1\tright.hdm\n"}};
  for (const Case& c : cases) {
    std::string disk = (folder_ / c.file).string();
    write_file(disk, std::string(737280, '\0'));
    size_t from = read_file(log_path_).size();
    EXPECT_EQ(x_drop_file(window_, c.x, MENU_BAR_HEIGHT + 200, disk), "") << c.file;
    EXPECT_NE(wait_for_log(log_path_, c.mounted, from, 60), std::string::npos) << c.file << "\n" << read_file(log_path_);
  }
}

// A dropped file its drive cannot take says why in the status bar, and the
// drive stays as it was: an image the other drive already holds, and a
// file that cannot be a D88 image (700 bytes of noise).
TEST_F(ImguiSdlKeys, ADroppedFileTheDriveCannotTakeSaysWhy) {
  ASSERT_FALSE(window_.empty()) << read_file(log_path_);
  ASSERT_NE(wait_for_log(log_path_, "FPS"), std::string::npos) << read_file(log_path_);
  std::string disk = (folder_ / "disk.hdm").string();
  write_file(disk, std::string(737280, '\0'));
  std::string noise = (folder_ / "noise.d88").string();
  write_file(noise, d88_refused_images()[0].bytes);
  struct Case {
    int x;  // in the 640-pixel client
    std::string file;
    std::string said;
  };
  const Case cases[] = {
      {160, disk, "media\t0\tdisk.hdm\n"},
      {480, disk, "status\tThe image is already in drive 0: " + disk + "\n"},
      {480, noise, "status\tNot a D88 image (its disk size is larger than the file): " + noise + "\n"},
  };
  int title[4];
  for (const Case& c : cases) {
    size_t from = read_file(log_path_).size();
    EXPECT_EQ(x_drop_file(window_, c.x, MENU_BAR_HEIGHT + 200, c.file), "") << c.file;
    size_t said = wait_for_log(log_path_, c.said, from, 60);
    ASSERT_NE(said, std::string::npos) << c.said << "\n" << read_file(log_path_);
    if (c.said.rfind("status\t", 0) != 0) continue;
    // With the status bar hidden, a refusal is also told in a box, which
    // the person answers once it shows.
    std::string box = "box\tRYT window\t" + c.said.substr(std::strlen("status\t"));
    ASSERT_NE(wait_for_log(log_path_, box, from, 60), std::string::npos) << box << read_file(log_path_);
    ASSERT_GT(shown(window_, log_path_, [&](const Bmp& bmp) { return bmp.focused_title(title); }).width, 0);
    xdotool("windowfocus --sync " + window_ + " key Return");
    ASSERT_GT(shown(window_, log_path_, [&](const Bmp& bmp) { return !bmp.focused_title(title); }).width, 0);
  }
  // Drive 1 shows no medium all along.
  std::istringstream log(read_file(log_path_));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("media\t1\t", 0) != 0) continue;
    EXPECT_EQ(line, "media\t1\t");
  }
}

// Keys on a dialog, as a person presses them: Enter presses the About box's
// default button, Escape cancels the settings sheet.
TEST_F(ImguiSdlKeys, EnterAndEscapeAnswerTheDialogs) {
  // Opens a dialog from the menu and presses the key, again only where it
  // was missed (a key pressed before its first frame reaches no dialog:
  // acted); whether the dialog ended.
  TestTime time(150);  // its entry's 180 s, less the start
  auto answered = [&](const std::string& title_x, const std::string& item_x, const std::string& opened,
                      const std::string& key, const std::string& ended) {
    size_t from = read_file(log_path_).size();
    if (!choose_from_menu(window_, log_path_, title_x, item_x, "35", time.left())) return false;
    if (wait_for_log(log_path_, opened, from, time.at_most(60)) == std::string::npos) return false;
    return acted(
        window_, [&] { xdotool("windowfocus --sync " + window_ + " key " + key); },
        [&](int seconds) { return wait_for_log(log_path_, ended, from, seconds) != std::string::npos; }, time);
  };
  bool about = answered("352", "370", "dialog\topen\t107\t", "Return", "dialog\tend\t107\t1\n");
  bool sheet = answered("243", "250", "dialog\topen\t0\tProperty", "Escape", "dialog\tend\t0\t0\n");
  EXPECT_TRUE(about) << read_file(log_path_);
  EXPECT_TRUE(sheet) << read_file(log_path_);
}

// A click let go as the pointer moves on (its release and the move come
// together) still chooses the item it was pressed and let go on: Help, then
// About. A busy host may miss the first click: given again only where it
// was missed (acted).
TEST_F(ImguiSdlKeys, AClickLetGoAsThePointerMovesOnChoosesTheItem) {
  TestTime time(150);  // its entry's 180 s, less the start
  ASSERT_NE(wait_for_log(log_path_, "FPS", 0, time.left()), std::string::npos) << read_file(log_path_);
  size_t from = read_file(log_path_).size();
  auto opened = [&](int seconds) {
    return wait_for_log(log_path_, "dialog\topen\t107\t", from, seconds) != std::string::npos;
  };
  auto click = [&] {
    if (!open_menu(window_, log_path_, "352", time.left())) return;
    xdotool("mousemove --window " + window_ + " 370 35 mousedown 1 sleep 0.2 mouseup 1 " + "mousemove --window " +
            window_ + " 370 300");
  };
  EXPECT_TRUE(acted(window_, click, opened, time)) << read_file(log_path_);
}

// The key pairs the guest printed after the log's first `from` bytes (the
// guest prints each byte it reads: tests/guest/key_echo.asm), as (first
// byte, key code); a code whose first byte came before `from` is skipped.
std::vector<std::pair<int, int>> guest_pairs(const std::string& log_path, size_t from) {
  std::vector<int> bytes;
  std::string log = read_file(log_path);
  for (size_t at = log.find("\nprint\t", from); at != std::string::npos; at = log.find("\nprint\t", at + 1)) {
    bytes.push_back(std::stoi(log.substr(at + 7, 2), nullptr, 16));
  }
  std::vector<std::pair<int, int>> pairs;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] < 0x80) continue;
    pairs.emplace_back(bytes[i], bytes[i + 1]);
    ++i;
  }
  return pairs;
}

// The guest hears no key pressed while the About box is open, not even
// its releases; B, held when the box opens, is let go in the guest, which
// then hears A again once the box has closed.
TEST(ImguiSdl, KeysOnAModalDialogNeverReachTheGuest) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_guest_machine(folder, "key_echo.bin");
  std::string keymap(512, '\0');
  for (int c = 1; c < 0x80; ++c) keymap[c] = static_cast<char>(c);  // each key its own code
  write_file(folder / "key.def", keymap);
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  // Keys pressed before the machine has the keyboard are lost: A is typed
  // until the guest shows it.
  size_t typed = std::string::npos;
  for (int tries = 0; tries < 60 && typed == std::string::npos; ++tries) {
    xdotool("windowfocus --sync " + window + " key a");
    typed = wait_for_log(log_path, "print\tB0\nprint\t1E\n", 0, 1);
  }
  ASSERT_NE(typed, std::string::npos) << read_file(log_path);
  xdotool("windowfocus --sync " + window + " keydown b");
  ASSERT_NE(wait_for_log(log_path, "print\tA0\nprint\t30\n", typed), std::string::npos) << read_file(log_path);

  size_t before = read_file(log_path).size();
  ASSERT_TRUE(choose_from_menu(window, log_path, "352", "370", "35")) << read_file(log_path);
  size_t opened = wait_for_log(log_path, "dialog\topen\t107\t", before, 60);
  ASSERT_NE(opened, std::string::npos) << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key c d keyup b key Return");
  size_t ended = wait_for_log(log_path, "dialog\tend\t107\t1\n", opened, 30);
  EXPECT_NE(ended, std::string::npos) << "one Enter did not end the box\n" << read_file(log_path);
  // Once running again the guest hears B let go; then A is typed once more.
  size_t released = wait_for_log(log_path, "print\tB0\nprint\t30\n", opened, 30);
  EXPECT_NE(released, std::string::npos) << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key a");
  EXPECT_NE(wait_for_log(log_path, "print\tB0\nprint\t1E\n", opened, 30), std::string::npos) << read_file(log_path);
  close_run(run);

  // B's repeats may end just after the box opened; nothing else but B let
  // go and A typed came.
  std::vector<std::pair<int, int>> pairs = guest_pairs(log_path, opened);
  while (!pairs.empty() && pairs.front() == std::make_pair(0xF0, 0x30)) pairs.erase(pairs.begin());
  const std::vector<std::pair<int, int>> expected = {{0xB0, 0x30}, {0xA0, 0x1E}, {0xB0, 0x1E}};
  EXPECT_EQ(pairs, expected) << read_file(log_path);
}

// Without its ROM files ryt tells so in a box at the start; one press of
// Enter, however quick, answers it and ends the run.
TEST(ImguiSdl, OneEnterAnswersTheMissingRomsBox) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt(folder.path().string());
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  ASSERT_FALSE(window.empty()) << read_file(log_path);
  // The box's title bar across the middle of the window.
  Bmp box = shown(window, log_path, [](const Bmp& bmp) {
    return bmp.count(ACTIVE_TITLE, bmp.width / 2 - 150, 0, bmp.width / 2 + 150, bmp.height) > 3000;
  });
  ASSERT_GT(box.width, 0) << "the window never showed the box\n" << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key --delay 0 Return");
  ProgramResult result = wait_ryt(run, 120000);
  // Answered, the missing ROM files end the run as a failed start.
  EXPECT_EQ(result.exit_status, 1) << "one Enter did not answer the box\n" << read_file(log_path);
}

// The bar's menus driven from the keyboard once Alt dropped the first one
// down: Right and Left go along the bar (round its end), Down and Up along
// a menu past separators, Right and Enter open a submenu and Left closes
// it, Enter chooses the lit command as a click does, Escape closes the menu
// without choosing.
TEST_F(ImguiSdlKeys, TheArrowsEnterAndEscapeDriveTheMenus) {
  struct Case {
    const char* keys;
    const char* opened;  // the dialog the command opens; nullptr: none
    const char* answer;  // the key that ends that dialog
  };
  const Case cases[] = {
      // View with Fullscreen lit, down past a separator to Window size,
      // opened and closed, Window zoom and back, opened with Enter; up round
      // the end to Customize... past a separator.
      {"Right Right Right Down Right Left Down Up Return Up Return", "dialog\topen\t184\t", "Escape"},
      {"Left Down Return", "dialog\topen\t107\t", "Return"},  // round to Help, About...
      {"Left Down Escape", nullptr, nullptr},
  };
  const std::string open_title = "title\tRYT \n";
  xdotool("mousemove --window " + window_ + " 320 400");  // the pointer lights nothing
  size_t ended = 0;
  for (const Case& c : cases) {
    // The machine runs, its rates in the title, before the menu drops down.
    ASSERT_NE(wait_for_log(log_path_, "FPS", ended), std::string::npos) << read_file(log_path_);
    size_t from = read_file(log_path_).size();
    xdotool("windowfocus --sync " + window_ + " key alt");
    size_t dropped = wait_for_log(log_path_, open_title, from, 60);
    ASSERT_NE(dropped, std::string::npos) << c.keys << "\n" << read_file(log_path_);
    xdotool("windowfocus --sync " + window_ + " key " + c.keys);
    if (c.opened) {
      size_t opened = wait_for_log(log_path_, c.opened, dropped, 30);
      ASSERT_NE(opened, std::string::npos) << c.keys << "\n" << read_file(log_path_);
      // One press answers it: a second, sent while the first waited for a
      // slow frame, would reach whatever comes next.
      xdotool("windowfocus --sync " + window_ + " key " + c.answer);
      ended = wait_for_log(log_path_, "dialog\tend\t", opened, 30);
      ASSERT_NE(ended, std::string::npos) << read_file(log_path_);
    } else {
      // The menu closed: the title shows the rates again.
      EXPECT_NE(wait_for_log(log_path_, "FPS", dropped, 30), std::string::npos) << c.keys << "\n" << read_file(log_path_);
      EXPECT_EQ(read_file(log_path_).find("dialog\topen", from), std::string::npos) << c.keys << "\n" << read_file(log_path_);
    }
  }
}

// View, Fullscreen, clicked: the menu closes with the switch, so the machine
// runs on in full screen and its key F11 brings the window back.
TEST_F(ImguiSdlKeys, FullScreenChosenFromTheMenuComesBackWithItsKey) {
  ASSERT_NE(wait_for_log(log_path_, "FPS"), std::string::npos) << read_file(log_path_);
  size_t full = choose_full_screen_until("screen\tfull\n", 0);
  ASSERT_NE(full, std::string::npos) << read_file(log_path_);
  EXPECT_NE(press_until("F11", "screen\twindow\n", full), std::string::npos) << read_file(log_path_);
}

// In full screen, where the picture is scaled, Alt shows the menu bar: a
// click on View and one on its Fullscreen bring the window back.
TEST_F(ImguiSdlKeys, TheFullScreenMenuTakesClicksWhereItIsDrawn) {
  ASSERT_NE(wait_for_log(log_path_, "FPS", 0, ANSWER_SECONDS), std::string::npos) << read_file(log_path_);
  size_t full = press_until("F11", "screen\tfull\n", 0);
  ASSERT_NE(full, std::string::npos) << read_file(log_path_);
  // Alt shows the bar and lets the pointer go.
  size_t shown = press_until("alt", "cursor\treleased\n", full);
  ASSERT_NE(shown, std::string::npos) << read_file(log_path_);
  EXPECT_NE(choose_full_screen_until("screen\twindow\n", shown), std::string::npos) << read_file(log_path_);
}

// File, Save state..., the name of a folder typed and Enter: the dialog
// shows the folder, and its name box takes the name typed next, even after
// an Enter on the empty name.
TEST_F(ImguiSdlKeys, AFolderTypedInTheFileDialogKeepsTheKeys) {
  std::filesystem::create_directory(folder_ / "states");
  const std::string taking = "imgui\tname box\tSave state\n";
  ASSERT_TRUE(choose_from_menu(window_, log_path_, "25", "50", "133")) << read_file(log_path_);
  size_t first = wait_for_log(log_path_, taking, 0, 60);
  ASSERT_NE(first, std::string::npos) << read_file(log_path_);
  // Enter is held till the name box takes the keys again: the system's
  // repeats of it must not pile up behind slow frames and swallow what is
  // typed next. The keys after it are pressed once each, as a person types.
  xdotool("windowfocus --sync " + window_ + " type --delay 30 '" + (folder_ / "states").string() + "'");
  xdotool("keydown Return");
  size_t again = wait_for_log(log_path_, taking, first + 1, 90);
  xdotool("keyup Return");
  ASSERT_NE(again, std::string::npos) << "the name box took no keys after the folder\n" << read_file(log_path_);
  // Enter on the empty name chooses nothing; the name box keeps the keys.
  xdotool("windowfocus --sync " + window_ + " key Return type --delay 30 new");
  xdotool("key Return");
  const std::string saved = "filedialog\tSave state\t" + (folder_ / "states" / "new.ryt").string() + "\n";
  EXPECT_NE(wait_for_log(log_path_, saved, again, 90), std::string::npos) << read_file(log_path_);
}

// File, Save state..., a typed name of a state that exists: the dialog asks
// before replacing it. No (Enter, the default) keeps the file and the dialog;
// Yes replaces it with the machine's state.
TEST_F(ImguiSdlKeys, SavingOverAStateAsksFirst) {
  const std::string kept = (folder_ / "kept.ryt").string();
  write_file(kept, "an earlier state");
  const std::string asked = "box\tSave state\tkept.ryt already exists.\\nDo you want to replace it?\n";
  ASSERT_TRUE(choose_from_menu(window_, log_path_, "25", "50", "133")) << read_file(log_path_);
  ASSERT_NE(wait_for_log(log_path_, "imgui\tname box\tSave state\n", 0, 60), std::string::npos) << read_file(log_path_);
  // The name without its extension, which the dialog adds; typed again
  // until the question comes (a busy host may miss a key).
  size_t first = std::string::npos;
  for (int tries = 0; tries < 3 && first == std::string::npos; ++tries) {
    xdotool("windowfocus --sync " + window_ + " key ctrl+a type --delay 30 '" + (folder_ / "kept").string() + "'");
    xdotool("key Return");
    first = wait_for_log(log_path_, asked, 0, 60);
  }
  ASSERT_NE(first, std::string::npos) << read_file(log_path_);
  // Enter answers No and then, in the dialog shown again, asks once more.
  size_t second = std::string::npos;
  for (int press = 0; press < 10 && second == std::string::npos; ++press) {
    xdotool("windowfocus --sync " + window_ + " key Return");
    second = wait_for_log(log_path_, asked, first + 1, 5);
  }
  ASSERT_NE(second, std::string::npos) << read_file(log_path_);
  EXPECT_EQ(read_file(kept), "an earlier state");
  // Yes, the first button of the box, which stands centred in the window,
  // once the box stands on the screen.
  int place[4];
  ASSERT_TRUE(x_geometry(window_, place));
  ASSERT_NE(wait_for_log(log_path_, "imgui\tbox shown\tSave state\n", second), std::string::npos) << read_file(log_path_);
  std::string yes = std::to_string(place[2] / 2 - 133) + " " + std::to_string(place[3] / 2 + 28);
  size_t saved = std::string::npos;
  for (int click = 0; click < 10 && saved == std::string::npos; ++click) {
    xdotool("mousemove --window " + window_ + " " + yes + " click 1");
    saved = wait_for_log(log_path_, "status\tSave state completed\n", second, 5);
  }
  EXPECT_NE(saved, std::string::npos) << read_file(log_path_);
  EXPECT_GT(std::filesystem::file_size(kept), 1u << 20);
}

// File, Restore state..., in a run whose media differ from the state's:
// the card the state names, which drive 0 holds when the load begins, goes
// back into the slot once the drive has let it go; the drive, whose image
// is gone, stays empty, and the status bar keeps the word that names the
// missing file instead of "Load state completed".
TEST(ImguiSdl, ARestoredStateNamesTheMissingFloppyAndPutsTheCardBack) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  const std::string home = folder.path().string();
  install_ryt_with_filler_roms(home, "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");
  const std::string x = folder.file("x.img"), y = folder.file("y.img"), state = folder.file("media.ryt");
  for (const std::string& path : {x, y}) write_file(path, std::string(1474560, '\0'));
  // The state, from a run with x in drive 0 and y in the card slot.
  write_file(folder / "script.txt", "wait time 100\nclose\n");
  ProgramResult saved = run_ryt(home, {"-f0", x, "-icm", y},
                                {"RYT_BACKEND=headless", "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt"),
                                 "RYT_HEADLESS_STATE=" + state},
                                120000);
  ASSERT_EQ(saved.exit_status, 0) << saved.stderr_text;
  ASSERT_TRUE(std::filesystem::exists(state));
  std::filesystem::remove(x);
  write_file(folder / "script.txt", "");
  const std::string log_path = folder.file("headless.log");
  ProgramRun run = start_ryt(home, {"-f0", y}, sdl_run_env(home, "C"));
  const std::string window = x_window("^RYT");
  ASSERT_TRUE(choose_from_menu(window, log_path, "25", "50", "151")) << read_file(log_path);
  size_t asked = wait_for_log(log_path, "imgui\tname box\tRestore state\n", 0, 60);
  ASSERT_NE(asked, std::string::npos) << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 '" + state + "'");
  xdotool("windowfocus --sync " + window + " key Return");
  size_t told = wait_for_log(log_path, "status\tThe image file for drive 0 is not there: " + x + "\n", asked, 180);
  // The card went back in the same load, before the word was shown.
  size_t card = told == std::string::npos ? told : wait_for_log(log_path, "media\t2\ty.img\n", asked, 60);
  close_run(run);
  const std::string log = read_file(log_path);
  ASSERT_NE(told, std::string::npos) << log;
  EXPECT_NE(card, std::string::npos) << log;
  EXPECT_EQ(log.find("Load state completed", asked), std::string::npos) << log;
  EXPECT_EQ(log.find("\nbox\t", asked), std::string::npos) << log;  // the bar shows it
}

// A close that comes while a script line waits for the window's thread
// still ends the run: the thread serves the line while the script stops.
TEST(ImguiSdl, ACloseWhileAScriptLineWaitsEndsTheRun) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  // Dumps of the menu one after another, each run on the window's thread,
  // so that one is nearly always waiting.
  std::string script;
  for (int at = 1000; at < 60000; at += 5) script += "after " + std::to_string(at) + " menu dump\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  FileWatch written(log_path);
  wait_until([&] { return read_file(log_path).find("\nmenu\t") != std::string::npos; }, written,
             std::chrono::seconds(60));
  signal_ryt(run, SIGTERM);  // closes the window
  ProgramResult result = wait_ryt(run, 60000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(read_file(log_path).find("\nmenu\t"), std::string::npos);
}

// The file dialog of the window: a typed name of a disk that does not exist
// asks for its kind, and the new disk goes into the drive.
TEST(ImguiSdl, TheFileDialogTakesATypedNameForANewDisk) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string disk = (folder / "new.d88").string();
  // The disk's dialog is waited for once the file dialog has its answer.
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_FD_INSERT) +
                                        "\nwait log filedialog\ndialog click 1186\ndialog ok\ncommand " +
                                        std::to_string(MENU_CMD_EXIT) + "\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  // Typed once the name box takes the keys, as the log says, over what it holds.
  std::string window = x_window("^RYT");
  ASSERT_NE(wait_for_log(log_path, "imgui\tname box\tOpen diskimage\n"), std::string::npos) << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 '" + disk + "'");
  xdotool("key Return");
  ProgramResult result = wait_ryt(run, 150000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text << read_file(log_path);
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("filedialog\tOpen diskimage\t" + disk + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dialog\topen\t157\tCreate an FD Image File\n"), std::string::npos) << log;
  EXPECT_EQ(std::filesystem::file_size(disk), 688u + 160 * 18 * 528);
}

// The Japanese menu bar and status bar: every glyph their texts need is built.
TEST(ImguiSdl, TheJapaneseBarsLackNoGlyph) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");
  // Two frames once the status bar shows a text: the first draws the bars'
  // texts, the second builds their glyphs.
  std::string drawn = "screenshot " + (folder / "bars.bmp").string() + "\n";
  write_file(folder / "script.txt", "wait log status\n" + drawn + drawn + "command " + std::to_string(MENU_CMD_EXIT) + "\n");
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
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string shot = (folder / "sheet.bmp").string();
  // Then a tour of every page and dialog, each drawn by a frame of its own
  // (a shot), whose texts' glyphs the next frame builds.
  const std::vector<std::string> tour = {
      "dialog tab 0", "dialog tab 1", "dialog tab 2", "dialog tab 3", "dialog click 1197", "dialog cancel",
      "dialog tab 4", "dialog click 1273", "dialog cancel", "dialog tab 5", "dialog click 1208", "dialog dblclick 1191 30",
      "dialog click 1077", "dialog ok", "dialog tab 6", "dialog dblclick 1118 2", "dialog click 1077", "dialog tab 7",
      "dialog select 1079 5", "dialog click 1214", "dialog cancel", "dialog select 1079 7", "dialog click 1214",
      "dialog cancel", "dialog click 1331", "dialog cancel", "dialog tab 8", "dialog tab 9", "dialog tab 10",
      "dialog tab 11", "dialog cancel", "command " + std::to_string(MENU_CMD_SIZE_CUSTOMIZE), "dialog cancel"};
  std::string drawn = "screenshot " + (folder / "tour.bmp").string() + "\n";
  std::string script = "command " + std::to_string(MENU_CMD_PAUSE) + "\ncommand " + std::to_string(MENU_CMD_PROPERTY) +
                       "\ndialog tab 6\ndialog dump\nscreenshot " + shot + "\n";
  for (const std::string& line : tour) script += line + "\n" + drawn;
  script += drawn + "command " + std::to_string(MENU_CMD_EXIT) + "\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  ProgramResult result = run_ryt(folder.path().string(), {},
                                 sdl_run_env(folder.path().string(), "ja_JP.UTF-8"), 300000);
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

// Clicks the window at (x, y) in its own pixels.
void click_at(const std::string& window, int x, int y) {
  xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Waits until the window shows the settings sheet's title bar, wide and
// focused, and notes where it is: the sheet's controls lie at fixed places
// from its top left corner.
bool sheet_shown(const std::string& window, const std::string& log_path, int sheet[4]) {
  return shown(window, log_path, [&](const Bmp& bmp) { return bmp.focused_title(sheet) && sheet[2] > sheet[0] + 400; })
             .width > 0;
}

// Waits until the focused title bar is the sheet's again (a window over it
// has gone).
bool sheet_focused_again(const std::string& window, const std::string& log_path, const int sheet[4]) {
  return shown(window, log_path, [&](const Bmp& bmp) {
           int top[4];
           return bmp.focused_title(top) && std::equal(top, top + 4, sheet);
         }).width > 0;
}

// Over the settings sheet, the box of "Restore default settings..." and the
// file dialogs of the HDD page take the focus and the user's clicks and
// keys for as long as they are open: Yes restores the defaults, a typed
// name mounts an image, a click on Cancel closes the dialog; the sheet then
// takes its own OK again.
TEST(ImguiSdl, TheBoxAndTheFileDialogsOverTheSheetTakeClicksAndKeys) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n[Intel 80386 Emulation]\r\nClock=2000\r\n");
  std::string image = (folder / "unit0.h0").string();
  write_file(image, std::string(1 << 20, '\0'));
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) + "\ndialog tab 0\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  // The sheet's title bar, wide and focused: its controls lie at fixed
  // places from its top left corner. Later the sheet has the focus again
  // when the focused title bar is its own again.
  int sheet[4] = {0, 0, 0, 0};
  ASSERT_TRUE(sheet_shown(window, log_path, sheet)) << read_file(log_path);
  auto sheet_title = [&](const Bmp& bmp) {
    int title[4];
    return bmp.focused_title(title) && std::equal(title, title + 4, sheet);
  };
  auto click_sheet = [&](int dx, int dy) { click_at(window, sheet[0] + dx, sheet[1] + dy); };

  // "Restore default settings..." on the General page, then Yes in its box:
  // the buttons below its title, once its title is the focused one.
  size_t from = read_file(log_path).size();
  click_sheet(137, 375);
  size_t asked = wait_for_log(log_path, "box\tRYT window\tAll settings will be set to default. Are you sure?\n", from, 60);
  ASSERT_NE(asked, std::string::npos) << read_file(log_path);
  int buttons[4];
  Bmp box = shown(window, log_path, [&](const Bmp& bmp) {
    int title[4];
    return bmp.focused_title(title) && !std::equal(title, title + 4, sheet) &&
           bmp.bounds(BUTTON, buttons, title[0], title[3] + 1, title[2] + 1, bmp.height);
  });
  ASSERT_GT(box.width, 0) << read_file(log_path);
  click_at(window, buttons[0] + 20, (buttons[1] + buttons[3]) / 2);
  // The sheet has the focus again once the box went.
  ASSERT_GT(shown(window, log_path, sheet_title).width, 0) << read_file(log_path);

  // The HDD page; Mount(0)... and a typed name.
  click_sheet(310, 56);
  from = read_file(log_path).size();
  click_sheet(312, 92);
  size_t typing = wait_for_log(log_path, "imgui\tname box\tOpen HD image\n", from, 60);
  ASSERT_NE(typing, std::string::npos) << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 '" + image + "'");
  xdotool("key Return");
  EXPECT_NE(wait_for_log(log_path, "filedialog\tOpen HD image\t" + image + "\n", typing), std::string::npos)
      << read_file(log_path);

  // "Create a new HD image...", then a click on Cancel, at its place in the
  // dialog below the dialog's focused title bar.
  ASSERT_GT(shown(window, log_path, sheet_title).width, 0) << read_file(log_path);
  from = read_file(log_path).size();
  click_sheet(183, 291);
  size_t created = wait_for_log(log_path, "imgui\tname box\tCreate a new HD image\n", from, 60);
  ASSERT_NE(created, std::string::npos) << read_file(log_path);
  int title[4];
  Bmp dialog = shown(window, log_path, [&](const Bmp& bmp) { return bmp.focused_title(title) && !std::equal(title, title + 4, sheet); });
  ASSERT_GT(dialog.width, 0) << read_file(log_path);
  click_at(window, title[0] + 135, title[1] + 342);
  EXPECT_NE(wait_for_log(log_path, "filedialog\tCreate a new HD image\t\n", created, 30), std::string::npos)
      << read_file(log_path);

  // OK keeps what the sheet holds; the end of the run writes it.
  ASSERT_GT(shown(window, log_path, sheet_title).width, 0) << read_file(log_path);
  click_sheet(306, 421);
  EXPECT_NE(wait_for_log(log_path, "dialog\tend\t0\t1\n", 0, 30), std::string::npos) << read_file(log_path);
  close_run(run);
  std::string ini = read_file(folder / "ryt.ini");
  EXPECT_NE(ini.find("Clock=1600\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ImagePath0=" + image + "\r\n"), std::string::npos) << ini;
}

// A program folder no one may write: on the way out the box that names
// the settings and the backup RAM that could not be saved stays until it is
// answered, in the window after Exit, in a box of its own after the window
// was closed; then the run ends well.
TEST(ImguiSdl, TheBoxOfSavesFailedOnTheWayOutWaitsForItsAnswer) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "Exit");
    TempFolder folder, outside;
    install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
    ReadOnlyFolder read_only(folder.path());
    if (!read_only.mounted()) GTEST_SKIP() << "mounting a folder read-only is not permitted here";
    write_file(outside / "script.txt", "wait time 100\n" + (closed ? std::string("close") : "command " + std::to_string(MENU_CMD_EXIT)) + "\n");
    std::string log_path = outside.file("headless.log");
    std::vector<std::string> env = sdl_run_env(outside.path().string(), "C");
    ProgramRun run = start_ryt(folder.path().string(), {}, env);
    std::string window = x_window("^RYT");
    ASSERT_NE(wait_for_log(log_path, "box\tRYT window\tThe settings could not be saved.\\n" + folder.file("ryt.ini")),
              std::string::npos)
        << read_file(log_path);
    if (closed) {
      window = x_window("^RYT window$");
    } else {
      int title[4];
      ASSERT_GT(shown(window, log_path, [&](const Bmp& bmp) { return bmp.focused_title(title); }).width, 0);
    }
    xdotool("windowfocus --sync " + window + " key Return");
    ProgramResult result = wait_ryt(run, 60000);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text << read_file(log_path);
  }
}

// Typing in the settings sheet: a memory size typed into its box, and
// clicked away from at once, is taken and saved at the end; the HDD page's
// unit fields take no typing.
TEST(ImguiSdl, TheSheetTakesATypedMemorySizeAndTheUnitFieldsNoTyping) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  // The page's controls are listed once the file dialog below has ended.
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) +
                                        "\nwait log filedialog\ndialog dump\n");
  std::string log_path = (folder / "headless.log").string();
  // Slow frames, as on a slow host: what is typed, and the click after it,
  // come within one frame.
  std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
  env.push_back("RYT_SLOW_FRAMES=300");
  ProgramRun run = start_ryt(folder.path().string(), {}, env);
  std::string window = x_window("^RYT");
  int sheet[4] = {0, 0, 0, 0};
  ASSERT_TRUE(sheet_shown(window, log_path, sheet)) << read_file(log_path);
  // A page's control at (x, y) lies 5 right of and 71 below the sheet's
  // title bar's corner.
  auto click_page = [&](int x, int y) { click_at(window, sheet[0] + 5 + x, sheet[1] + 71 + y); };

  click_page(42, 57);  // the memory box, on the General page
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 16");
  click_at(window, sheet[0] + 310, sheet[1] + 56);  // the HDD tab
  click_page(158, 21);  // unit 0's field
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 abc");
  size_t from = read_file(log_path).size();
  click_page(307, 59);  // Mount(1)..., which leaves unit 0's field alone
  ASSERT_NE(wait_for_log(log_path, "imgui\tname box\tOpen HD image\n", from), std::string::npos) << read_file(log_path);
  int title[4];
  ASSERT_GT(shown(window, log_path, [&](const Bmp& bmp) { return bmp.focused_title(title) && !std::equal(title, title + 4, sheet); })
                .width,
            0);
  click_at(window, title[0] + 135, title[1] + 342);  // its Cancel
  EXPECT_NE(wait_for_log(log_path, "control\t134\t1122\tEdit\t1\t0\t-1\tNone\n", from), std::string::npos)
      << read_file(log_path);
  ASSERT_TRUE(sheet_focused_again(window, log_path, sheet));
  click_at(window, sheet[0] + 306, sheet[1] + 421);  // the sheet's OK
  EXPECT_NE(wait_for_log(log_path, "dialog\tend\t0\t1\n", from), std::string::npos) << read_file(log_path);
  signal_ryt(run, SIGTERM);
  ProgramResult result = wait_ryt(run, 180000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  // The field took no keys: no typing reached it to be refused.
  EXPECT_EQ(result.stderr_text.find("1122"), std::string::npos) << result.stderr_text;
  std::string ini = read_file(folder / "ryt.ini");
  EXPECT_NE(ini.find("AvailableMemory=16\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ImagePath0=\r\n"), std::string::npos) << ini;
}

// Tab and Shift+Tab leave the memory box as a click elsewhere does: a size
// out of range typed there is refused at once, with the box that names the
// range, and the sheet has the keys again once the box is answered; a size
// in range is taken.
TEST(ImguiSdl, TabAndShiftTabLeaveTheMemoryBoxAndASizeOutOfRangeIsRefused) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) + "\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  int sheet[4] = {0, 0, 0, 0};
  ASSERT_TRUE(sheet_shown(window, log_path, sheet)) << read_file(log_path);
  size_t from = read_file(log_path).size();
  for (const char* tab : {"Tab", "shift+Tab"}) {
    SCOPED_TRACE(tab);
    click_at(window, sheet[0] + 5 + 42, sheet[1] + 71 + 57);  // the memory box, on the General page
    xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 123");
    xdotool("windowfocus --sync " + window + " key " + std::string(tab));
    size_t refused = wait_for_log(log_path, "box\tRYT window\tType a number from 1 to 96.\n", from);
    ASSERT_NE(refused, std::string::npos) << read_file(log_path);
    from = refused + 1;
    xdotool("windowfocus --sync " + window + " key Return");  // the box's OK
    ASSERT_TRUE(sheet_focused_again(window, log_path, sheet));
  }
  // A size in range is taken, and the box has the keys no more: what is
  // typed after the Tab changes nothing.
  click_at(window, sheet[0] + 5 + 42, sheet[1] + 71 + 57);
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 16");
  xdotool("windowfocus --sync " + window + " key Tab type --delay 30 5");
  click_at(window, sheet[0] + 306, sheet[1] + 421);  // the sheet's OK
  EXPECT_NE(wait_for_log(log_path, "dialog\tend\t0\t1\n", from), std::string::npos) << read_file(log_path);
  close_run(run);
  EXPECT_EQ(read_file(log_path).find("box\t", from), std::string::npos) << read_file(log_path);
  std::string ini = read_file(folder / "ryt.ini");
  EXPECT_NE(ini.find("AvailableMemory=16\r\n"), std::string::npos) << ini;
}

// "Create a new HD image..." as a person does it: a click into the name
// box, which holds "(HD image name)", and a typed name replace that text;
// letters, an empty box, a fraction and 99999 MB as the size each bring up
// the box that names the range, and the dialog stays; a large size then
// written stops at a click on Cancel, with no file left.
TEST(ImguiSdl, ANewHardDiskImageTakesATypedNameRefusesAHugeSizeAndStopsOnCancel) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string disk = folder.file("newdisk.h0");
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) +
                                        "\ndialog tab 10\ndialog click 1121\n");
  std::string log_path = (folder / "headless.log").string();
  // The frames drawn while the image is written are slow, as on a slow host:
  // the write goes on long enough for a click.
  std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
  env.push_back("RYT_SLOW_FRAMES=300");
  ProgramRun run = start_ryt(folder.path().string(), {}, env);
  std::string window = x_window("^RYT");
  // The top window's title bar, once the shot shows one about that wide
  // (its drawn ends differ by a few pixels between renderers; the sheet
  // below is 456 wide).
  int title[4];
  auto top_title = [&](int width) {
    return shown(window, log_path, [&](const Bmp& bmp) {
             return bmp.focused_title(title) && std::abs(title[2] + 1 - title[0] - width) <= 10;
           }).width > 0;
  };

  // The file dialog's name box, below its list, holds the placeholder.
  ASSERT_NE(wait_for_log(log_path, "imgui\tname box\tCreate a new HD image\n"), std::string::npos) << read_file(log_path);
  ASSERT_TRUE(top_title(480)) << read_file(log_path);
  click_at(window, title[0] + 240, title[1] + 294);
  xdotool("windowfocus --sync " + window + " type --delay 30 '" + disk + "'");
  xdotool("key Return");
  size_t asked = wait_for_log(log_path, "filedialog\tCreate a new HD image\t" + disk + "\n");
  ASSERT_NE(asked, std::string::npos) << read_file(log_path);
  ASSERT_NE(wait_for_log(log_path, "dialog\topen\t145\tCreate a HD Image File\n", asked), std::string::npos);

  // The size dialog's client lies below its title bar: the size box at
  // (12, 32), OK at (76, 142), Cancel at (156, 142).
  ASSERT_TRUE(top_title(300)) << read_file(log_path);
  // The keys given after the box's text is selected, then a click on OK.
  auto type_size = [&](const std::string& keys) {
    click_at(window, title[0] + 52, title[3] + 43);
    xdotool("windowfocus --sync " + window + " key ctrl+a " + keys);
    click_at(window, title[0] + 110, title[3] + 155);
  };
  // Letters, an empty box, a fraction and a size too large: each is refused
  // with the box, and the dialog stays.
  size_t refused = asked;
  for (const char* keys : {"type --delay 30 abc", "BackSpace", "type --delay 30 40.5", "type --delay 30 99999"}) {
    SCOPED_TRACE(keys);
    type_size(keys);
    refused = wait_for_log(log_path, "box\tRYT window\tType a number from 10 to 4096.\n", refused + 1);
    ASSERT_NE(refused, std::string::npos) << read_file(log_path);
    EXPECT_FALSE(std::filesystem::exists(disk));
    xdotool("windowfocus --sync " + window + " key Return");  // the box's OK
    ASSERT_TRUE(top_title(300)) << read_file(log_path);
  }
  EXPECT_EQ(read_file(log_path).find("dialog\tend\t145\t"), std::string::npos);

  auto written = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      std::string name = entry.path().filename().string();
      std::error_code error;
      if (name.rfind("newdisk.h0", 0) == 0 && std::filesystem::file_size(entry.path(), error) > 0) return true;
    }
    return false;
  };
  type_size("type --delay 30 4096");
  ASSERT_TRUE(x_wait_until(written, std::chrono::seconds(150))) << read_file(log_path);
  click_at(window, title[0] + 190, title[3] + 155);
  EXPECT_NE(wait_for_log(log_path, "dialog\tend\t145\t2\n", refused), std::string::npos) << read_file(log_path);
  EXPECT_EQ(read_file(log_path).find("dialog\tend\t145\t1\n"), std::string::npos);
  close_run(run);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("newdisk", 0), std::string::npos) << entry.path();
}

// "Create a new HD image..." over an image that is there, as a person
// does it: the image's folder typed, the image clicked in the list, Save.
// The dialog asks first; No brings the file dialog back and leaves the
// image as it was, to its last byte; Save and Yes then go on to the size,
// and the new image takes the old one's place.
TEST(ImguiSdl, ANewHardDiskImageOverAnImageThatIsThereIsAskedFirst) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  // The image alone in a folder of its own: the list shows ".." and it.
  std::filesystem::create_directory(folder / "disks");
  const std::string disk = (folder / "disks" / "test1.h0").string();
  std::string old(1 << 20, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7 + 1);
  write_file(disk, old);
  write_file(folder / "script.txt", "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) + "\ndialog tab 10\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  int sheet[4] = {0, 0, 0, 0};
  ASSERT_TRUE(sheet_shown(window, log_path, sheet)) << read_file(log_path);
  click_at(window, sheet[0] + 183, sheet[1] + 291);  // "Create a new HD image..."
  size_t typing = wait_for_log(log_path, "imgui\tname box\tCreate a new HD image\n", 0, 60);
  ASSERT_NE(typing, std::string::npos) << read_file(log_path);
  // The file dialog's title bar: its name box, its list's second entry
  // and Save lie at fixed places from its top left corner.
  int title[4];
  ASSERT_GT(shown(window, log_path, [&](const Bmp& bmp) { return bmp.focused_title(title) && !std::equal(title, title + 4, sheet); })
                .width,
            0);
  click_at(window, title[0] + 240, title[1] + 294);
  xdotool("windowfocus --sync " + window + " type --delay 30 '" + (folder / "disks").string() + "'");
  xdotool("key Return");
  // In the folder, the name box takes the keys again.
  size_t entered = wait_for_log(log_path, "imgui\tname box\tCreate a new HD image\n", typing + 1, 60);
  ASSERT_NE(entered, std::string::npos) << read_file(log_path);
  // What Save brings: the box that asks, or the dialog's end.
  const std::string answered = "\tCreate a new HD image\t";
  const std::string asked = "box" + answered + "test1.h0 already exists.\\nDo you want to replace it?\n";
  // The image, then Save; again while nothing has come (a busy host may
  // miss a click).
  size_t first = std::string::npos;
  for (int tries = 0; tries < 10 && first == std::string::npos; ++tries) {
    click_at(window, title[0] + 100, title[1] + 74);
    click_at(window, title[0] + 48, title[1] + 342);
    first = wait_for_log(log_path, answered, entered, 10);
  }
  ASSERT_NE(first, std::string::npos) << read_file(log_path);
  ASSERT_EQ(read_file(log_path).find(asked, entered), first - 3) << "not asked\n" << read_file(log_path);
  // The box's buttons take clicks once it stands on the screen.
  const std::string box_shown = "imgui\tbox shown\tCreate a new HD image\n";
  ASSERT_NE(wait_for_log(log_path, box_shown, first), std::string::npos) << read_file(log_path);
  // No, the box's second button (the box stands centred in the window),
  // gives the dialog back, its name box taking the keys again; Save there
  // asks once more.
  int place[4];
  ASSERT_TRUE(x_geometry(window, place));
  size_t back = std::string::npos;
  for (int tries = 0; tries < 10 && back == std::string::npos; ++tries) {
    click_at(window, place[2] / 2 - 45, place[3] / 2 + 28);
    back = wait_for_log(log_path, "imgui\tname box\tCreate a new HD image\n", first, 10);
  }
  ASSERT_NE(back, std::string::npos) << read_file(log_path);
  size_t second = std::string::npos;
  for (int tries = 0; tries < 10 && second == std::string::npos; ++tries) {
    click_at(window, title[0] + 48, title[1] + 342);
    second = wait_for_log(log_path, answered, back, 10);
  }
  ASSERT_NE(second, std::string::npos) << read_file(log_path);
  ASSERT_EQ(read_file(log_path).find(asked, first + 1), second - 3) << "No did not go back\n" << read_file(log_path);
  EXPECT_TRUE(read_file(disk) == old);
  ASSERT_NE(wait_for_log(log_path, box_shown, second), std::string::npos) << read_file(log_path);
  // Yes, the first button: the size dialog opens for the image.
  size_t sized = std::string::npos;
  for (int tries = 0; tries < 10 && sized == std::string::npos; ++tries) {
    click_at(window, place[2] / 2 - 133, place[3] / 2 + 28);
    sized = wait_for_log(log_path, "dialog\topen\t145\tCreate a HD Image File\n", second, 10);
  }
  ASSERT_NE(sized, std::string::npos) << read_file(log_path);
  EXPECT_NE(read_file(log_path).find("filedialog\tCreate a new HD image\t" + disk + "\n", second), std::string::npos);
  // The smallest size typed in the size dialog's box, and OK.
  ASSERT_GT(shown(window, log_path, [&](const Bmp& bmp) {
              return bmp.focused_title(title) && std::abs(title[2] + 1 - title[0] - 300) <= 10;
            }).width,
            0);
  click_at(window, title[0] + 52, title[3] + 43);
  xdotool("windowfocus --sync " + window + " key ctrl+a type --delay 30 10");
  click_at(window, title[0] + 110, title[3] + 155);
  EXPECT_NE(wait_for_log(log_path, "dialog\tend\t145\t1\n", sized), std::string::npos) << read_file(log_path);
  close_run(run);
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size(disk, error), 10u << 20);
  EXPECT_TRUE(read_file(disk).substr(0, 4096) != old.substr(0, 4096));
}

// A fresh program folder: its first start, answered with Enter (the sheet,
// then the box that says the machine runs from the next start), leaves the
// default key maps beside ryt.ini, and at the next start a typed A reaches
// the guest as the machine's A (the guest prints each byte it reads:
// tests/guest/key_echo.asm).
TEST(ImguiSdl, AFreshFolderGetsKeyMapsAtItsFirstStartAndTheGuestHearsTypedKeys) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_guest_machine(folder, "key_echo.bin");
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun first = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT");
  size_t opened = wait_for_log(log_path, "dialog\topen\t0\tWelcome! Please confirm the settings and reboot\n");
  ASSERT_NE(opened, std::string::npos) << read_file(log_path);
  for (int press = 0; press < 10 && wait_for_log(log_path, "dialog\tend\t0\t1\n", opened, 1) == std::string::npos; ++press)
    xdotool("windowfocus --sync " + window + " key Return");
  // Then a box says that the machine runs from the next start; one Enter
  // answers it, once its title bar shows across the window's middle.
  ASSERT_NE(wait_for_log(log_path, "box\tRYT window\tThe machine runs from the next start of ryt", opened),
            std::string::npos)
      << read_file(log_path);
  ASSERT_GT(shown(window, log_path, [](const Bmp& bmp) {
              return bmp.count(ACTIVE_TITLE, bmp.width / 2 - 150, 0, bmp.width / 2 + 150, bmp.height) > 3000;
            }).width,
            0)
      << read_file(log_path);
  xdotool("windowfocus --sync " + window + " key Return");
  ProgramResult result = wait_ryt(first, 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text << read_file(log_path);
  EXPECT_EQ(read_file(folder / "key.def").size(), 512u);
  EXPECT_EQ(read_file(folder / "key_o.def").size(), 512u);
  ASSERT_NE(read_file(folder / "ryt.ini").find("firstboot=0"), std::string::npos);

  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  window = x_window("^RYT");
  // Keys pressed before the machine has the keyboard are lost: A is typed
  // until the guest shows it.
  size_t typed = std::string::npos;
  for (int tries = 0; tries < 60 && typed == std::string::npos; ++tries) {
    xdotool("windowfocus --sync " + window + " key a");
    typed = wait_for_log(log_path, "print\tA0\nprint\t1E\n", 0, 1);
  }
  close_run(run);
  EXPECT_NE(typed, std::string::npos) << read_file(log_path);
}

// ryt in a folder of its own, with filler ROMs and an empty script, started
// with the settings, the language and the extra environment given; its
// window once shown with a name that matches the title.
struct WindowRun {
  WindowRun(const std::string& ini, const std::string& lang, const std::vector<std::string>& extra,
            const std::string& title) {
    install_ryt_with_filler_roms(folder.path().string(), ini);
    write_file(folder / "script.txt", "");
    std::vector<std::string> env = sdl_run_env(folder.path().string(), lang);
    env.insert(env.end(), extra.begin(), extra.end());
    run = start_ryt(folder.path().string(), {}, env);
    window = x_window(title);
  }
  TempFolder folder;
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run;
  std::string window;
};

// The main window's frame and caption round its inside: its rectangle, as
// the settings keep it, begins this far up and left of the inside.
constexpr int FRAME_LEFT = 3;
constexpr int FRAME_TOP = 26;

// The window's inside was last at (x, y): the settings the run wrote keep
// the window's rectangle there, and the folder's next start opens there
// (within the time given).
void expect_kept_place(const TempFolder& folder, int x, int y, const TestTime& time = TestTime(300)) {
  std::string ini = read_file(folder / "ryt.ini");
  EXPECT_NE(ini.find("WindowPosX=" + std::to_string(x - FRAME_LEFT) + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("WindowPosY=" + std::to_string(y - FRAME_TOP) + "\r\n"), std::string::npos) << ini;
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  int again[4] = {0, 0, 0, 0};
  EXPECT_TRUE(x_wait_until([&] { return x_geometry(x_window("^RYT", std::chrono::seconds(0)), again); },
                           time.limit()))
      << read_file(folder / "headless.log");
  close_run(run, time.left());
  EXPECT_EQ(again[0], x);
  EXPECT_EQ(again[1], y);
}

// The items of Tools' Monitor submenu, in order.
constexpr int MONITOR_CPU = 0;
constexpr int MONITOR_MEMORY = 1;
constexpr int MONITOR_YM2612 = 2;

// Tools clicked; once its menu is open, the pointer onto Monitor; once the
// window shows Monitor's submenu (right of Tools' menu), the monitor's item
// in it clicked. A click that shows no monitor is looked at again as
// `acted` does; then the menus are shut with Escape until the machine runs
// again, and opened anew: the item is clicked again only without its check
// mark, since a click on an open monitor's item closes it. With the mark,
// the monitor is open and shows once the menus are shut. The monitor's
// window, empty when it never showed within the time given.
std::string open_monitor(const std::string& window, const std::string& log_path, int item, const std::string& title,
                         const TestTime& time) {
  constexpr int MENU_ITEM_HEIGHT = 19;
  const int item_y = 93 + item * MENU_ITEM_HEIGHT;
  auto submenu = [&] { return x_window_pixels(window, POPUP, 535, 85, 560, 195) > 1000; };
  // The check mark, in the text's white (some 20 pixels), at the right end
  // of the submenu's item, past its name.
  const uint8_t WHITE[3] = {255, 255, 255};
  auto marked = [&] { return x_window_pixels(window, WHITE, 540, item_y - 7, 562, item_y + 7) > 10; };
  auto shut_menus = [&] {
    std::string log = read_file(log_path);
    size_t last = log.rfind("\ntitle\t");
    if (last == std::string::npos || log.find("FPS", last) != std::string::npos) return;
    acted(
        window, [&] { xdotool("windowfocus --sync " + window + " key Escape"); },
        [&](int seconds) { return wait_for_log(log_path, "FPS", last, seconds) != std::string::npos; }, time);
  };
  std::string monitor;
  auto there = [&](int seconds) { return !(monitor = x_window(title, std::chrono::seconds(seconds))).empty(); };
  while (time.left() > 0) {
    if (!open_menu(window, log_path, "289", time.left())) break;
    xdotool("mousemove --window " + window + " 300 93 mousemove --window " + window + " 305 94");
    if (!x_wait_until(submenu, time.limit())) break;
    if (marked()) {
      shut_menus();
      there(time.left());
      break;
    }
    if (!pointer_onto(window, 500, item_y, time)) break;
    xdotool("click 1");
    if (there(time.at_most(ACT_SECONDS))) break;
    if (!x_program_caught_up(window, time.limit()) || there(time.at_most(ACT_SECONDS))) break;
    shut_menus();
  }
  return monitor;
}

// The main window moved by the user keeps its place: a monitor opened
// afterwards lies beside it, on the screen and off its picture, and the
// place is saved at the end and taken again at the next start.
TEST(ImguiSdl, AMovedWindowKeepsItsPlaceAndAMonitorOpensBesideIt) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TestTime time(MONITOR_TEST_SECONDS);
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  std::string window = x_window("^RYT", time.limit());
  ASSERT_NE(wait_for_log(log_path, "FPS", 0, time.left()), std::string::npos) << read_file(log_path);
  // Moved as a person moves it: once it shows on the screen.
  ASSERT_TRUE(x_wait_until([&] { return !x_shown_windows("^RYT").empty(); }, time.limit())) << read_file(log_path);
  xdotool("windowmove --sync " + window + " 300 200");
  std::string monitor = open_monitor(window, log_path, MONITOR_CPU, "^CPU$", time);
  ASSERT_FALSE(monitor.empty()) << read_file(log_path);
  // Places are asked again until they can be told: on a busy host the
  // window found first may not be the one that stays.
  int main[4], beside[4];
  ASSERT_TRUE(x_geometry(window, main));
  ASSERT_TRUE(x_wait_until([&] { return x_geometry(x_window("^CPU$", std::chrono::seconds(0)), beside); }, time.limit()))
      << read_file(log_path);
  EXPECT_EQ(main[0], 300);
  EXPECT_EQ(main[1], 200);
  bool apart = beside[0] >= main[0] + main[2] || beside[0] + beside[2] <= main[0] || beside[1] >= main[1] + main[3] ||
               beside[1] + beside[3] <= main[1];
  EXPECT_TRUE(apart) << beside[0] << "," << beside[1] << " " << beside[2] << "x" << beside[3];
  EXPECT_GE(beside[0], 0);
  EXPECT_GE(beside[1], 0);
  EXPECT_LE(beside[0] + beside[2], 1280);
  EXPECT_LE(beside[1] + beside[3], 1024);
  close_run(run, time.left());
  expect_kept_place(folder, 300, 200, time);
}

// A window manager (openbox) for a test's run under one: running until the
// scope ends.
std::optional<BackgroundShell> window_manager(bool managed) {
  std::optional<BackgroundShell> manager;
  if (!managed) return manager;
  manager.emplace("exec openbox --sm-disable >/dev/null 2>&1");
  EXPECT_TRUE(x_wait_until(x_window_manager_runs, std::chrono::seconds(120)));
  return manager;
}

// Where the window shows its frame's corner, and the inside's place and
// size: a window manager's frame once it has framed the window (the
// inside's place less the frame's left and top), else the frame the
// settings count round the inside.
bool frame_corner(bool managed, const std::string& window, int corner[2], int inside[4]) {
  int frame[4] = {FRAME_LEFT, 0, FRAME_TOP, 0};
  if (managed && (!x_frame_extents(window, frame) || frame[2] == 0)) return false;
  if (!x_geometry(window, inside)) return false;
  corner[0] = inside[0] - frame[0];
  corner[1] = inside[1] - frame[2];
  return true;
}

// The window opens where it was left, to the pixel, under a window manager
// (openbox, whose frame adds a title bar and a border) and without one:
// three starts, the second with a round trip to full screen and back (F11
// twice), each ended with one click on the frame's close box (the manager's
// close where none draws one). Each time the frame's corner lies where the
// settings keep it, and the settings keep it unchanged; the window opens at
// the size its picture gives it (640 x 480 below the menu bar) and keeps it,
// so that its close box stays where it was seen.
TEST(ImguiSdl, TheWindowOpensWhereItWasLeftWithOrWithoutAWindowManager) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "needs openbox (tools/setup installs it)";
  const int kept[2] = {502, 290};
  const std::vector<std::string> one_size = {"640x500"};
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
    std::optional<BackgroundShell> manager = window_manager(managed);
    TempFolder folder;
    install_ryt_with_filler_roms(folder.path().string(),
                                 "[General]\r\nfirstboot=0\r\nWindowPosX=502\r\nWindowPosY=290\r\n");
    write_file(folder / "script.txt", "");
    std::string log_path = (folder / "headless.log").string();
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE(start);
      std::filesystem::remove(log_path);
      // The last start's window has gone, and this start's is watched from
      // its making on.
      ASSERT_TRUE(x_shown_windows("^RYT").empty());
      ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
      std::string window = x_window("^RYT");
      ASSERT_NE(wait_for_log(log_path, "FPS"), std::string::npos) << read_file(log_path);
      int corner[2], inside[4];
      auto placed = [&] { return frame_corner(managed, window, corner, inside); };
      ASSERT_TRUE(x_wait_until(placed, std::chrono::seconds(120)));
      // By then the program has put it where it puts it.
      ASSERT_TRUE(x_program_caught_up(window));
      ASSERT_TRUE(placed());
      EXPECT_EQ(corner[0], kept[0]);
      EXPECT_EQ(corner[1], kept[1]);
      EXPECT_EQ(x_sizes(window), one_size);
      if (start == 1) {
        xdotool("windowfocus --sync " + window + " key F11");
        int screen[4];
        ASSERT_TRUE(x_wait_until([&] { return x_geometry(window, screen) && screen[2] == 1280 && screen[3] == 1024; },
                                 std::chrono::seconds(120)));
        xdotool("windowfocus --sync " + window + " key F11");
        // Back at its size, and in its place: the manager may lay it out
        // elsewhere on the way, and the program then puts it back.
        bool back = x_wait_until(
            [&] {
              return placed() && x_sizes(window).back() == one_size[0] && corner[0] == kept[0] &&
                     corner[1] == kept[1];
            },
            std::chrono::seconds(120));
        EXPECT_TRUE(back) << corner[0] << "," << corner[1];
        ASSERT_TRUE(x_program_caught_up(window));
        ASSERT_TRUE(placed());
        EXPECT_EQ(corner[0], kept[0]);
        EXPECT_EQ(corner[1], kept[1]);
      }
      if (managed) {
        // The close box: the right end of the frame's title bar.
        int frame[4];
        ASSERT_TRUE(x_frame_extents(window, frame));
        xdotool("mousemove " + std::to_string(inside[0] + inside[2] - 8) + " " +
                std::to_string(inside[1] - frame[2] / 2) + " click 1");
      } else {
        ASSERT_TRUE(x_close_window(window));
      }
      ProgramResult result = wait_ryt(run, 180000);
      EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
      std::string ini = read_file(folder / "ryt.ini");
      EXPECT_NE(ini.find("WindowPosX=502\r\n"), std::string::npos) << ini;
      EXPECT_NE(ini.find("WindowPosY=290\r\n"), std::string::npos) << ini;
    }
  }
}

// The settings of a window whose inside lies at (600, 300).
constexpr const char* WINDOW_AT_600_300 = "[General]\r\nfirstboot=0\r\nWindowPosX=597\r\nWindowPosY=274\r\n";

// Moves the window as a person does, to `to` ("X Y"), and waits until the
// program has acted on the move and then shows the dialog whose title bar
// `found` finds (its rectangle in `at`) where it stood before the move: what
// the window then shows, an empty Bmp when it never did.
Bmp moved_with_dialog(const std::string& window, const std::string& log_path, const std::string& to,
                      const std::function<bool(const Bmp&, int*)>& found, const int before[4], int at[4]) {
  xdotool("windowmove --sync " + window + " " + to);
  if (!x_program_caught_up(window)) {
    ADD_FAILURE() << "the program did not act on the move";
    return Bmp{};
  }
  return shown(window, log_path, [&](const Bmp& bmp) { return found(bmp, at) && std::equal(at, at + 4, before); });
}

// A dialog open while the user moves the window keeps its place in the
// window's picture and takes a click there; the window's last place is kept
// at the end of the run, and the next start opens there. The About box goes
// with the window from (600, 300) to (200, 100), the Save-state file dialog
// from there to (400, 250): a dialog left where it was on the screen showed
// at most a sliver at the picture's edge.
TEST(ImguiSdl, ADialogMovesWithTheWindowAndTheWindowsLastPlaceIsKept) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  WindowRun r(WINDOW_AT_600_300, "C", {}, "^RYT");
  const std::string& window = r.window;
  const std::string& log_path = r.log_path;
  struct Case {
    const char* title_x;  // the menu's title on the bar, then its item
    const char* item_x;
    const char* item_y;
    const char* opened;  // the log's line once the dialog takes the input
    int width;           // its title bar's
    const char* to;      // where the window goes
    const char* ended;   // the log's line once its last button, clicked, answered it
  };
  const Case cases[] = {
      {"352", "360", "32", "dialog\topen\t107\tAbout RYT\n", ABOUT_WIDTH, "200 100", "dialog\tend\t107\t1\n"},
      {"25", "50", "133", "imgui\tname box\tSave state\n", 480, "400 250", "filedialog\tSave state\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    size_t from = read_file(log_path).size();
    ASSERT_TRUE(choose_from_menu(window, log_path, c.title_x, c.item_x, c.item_y)) << read_file(log_path);
    ASSERT_NE(wait_for_log(log_path, c.opened, from), std::string::npos) << read_file(log_path);
    // The dialog's title bar, the focused one, whole.
    auto dialog = [&](const Bmp& bmp, int title[4]) {
      return bmp.focused_title(title) && std::abs(title[2] + 1 - title[0] - c.width) <= 4;
    };
    int before[4];
    ASSERT_GT(shown(window, log_path, [&](const Bmp& bmp) { return dialog(bmp, before); }).width, 0)
        << read_file(log_path);
    int after[4];
    Bmp moved = moved_with_dialog(window, log_path, c.to, dialog, before, after);
    ASSERT_GT(moved.width, 0) << "the dialog did not keep its place in the window\n" << read_file(log_path);
    // The last button of the dialog's bottom row: About's OK, the file
    // dialog's Cancel.
    int below[4], row[4];
    ASSERT_TRUE(moved.bounds(BUTTON, below, after[0], after[3] + 1, after[2] + 1, moved.height));
    ASSERT_TRUE(moved.bounds(BUTTON, row, after[0], below[3] - 12, after[2] + 1, below[3] + 1));
    from = read_file(log_path).size();
    click_at(window, row[2] - 8, row[3] - 6);
    ASSERT_NE(wait_for_log(log_path, c.ended, from), std::string::npos) << read_file(log_path);
  }
  close_run(r.run);
  expect_kept_place(r.folder, 400, 250);
}

// Frames slow by this much (ms) stand in for a host under the emulator on
// loaded cores, where showing a frame takes long.
constexpr const char* SLOW_FRAMES = "RYT_SLOW_FRAMES=3000";

// Once the machine runs, Alt drops the bar's first menu down (the title,
// its rates gone, is then `paused`) and the keys choose from the bar; where
// the log shows `opened` after that, or npos.
size_t choose_with_keys(const std::string& window, const std::string& log_path, const std::string& paused,
                        const std::string& keys, const std::string& opened) {
  if (wait_for_log(log_path, "FPS") == std::string::npos) return std::string::npos;
  xdotool("windowfocus --sync " + window + " key alt");
  size_t dropped = wait_for_log(log_path, "title\t" + paused + "\n");
  if (dropped == std::string::npos) return dropped;
  xdotool("windowfocus --sync " + window + " key " + keys);
  return wait_for_log(log_path, opened, dropped);
}

// Gives what a person does last (act), then the window manager's close and
// a click on the menu bar's empty end, as at a window that seems not to
// answer, and waits for the run's end: status 0, within seconds, the window
// drawn at most once more once the close is there (the frame it was
// showing). No frame owed to the input before or after the close holds the
// close back. The count starts at the close: on loaded cores a frame the
// input was owed may be shown before the close comes, as it should.
void close_ends_the_run_at_once(const ProgramRun& run, const std::string& window, const std::function<void()>& act) {
  act();
  ASSERT_TRUE(x_close_window(window));
  int drawn = x_drawings(window);
  auto closed = std::chrono::steady_clock::now();
  xdotool("mousemove --window " + window + " 620 10 click 1");
  // Each drawing is told apart only while the server's word is taken as it
  // comes: the window's are looked for until it has gone.
  int place[4];
  EXPECT_TRUE(x_wait_until([&] { return !x_geometry(window, place); }, std::chrono::seconds(180)));
  ProgramResult result = wait_ryt(run, 180000);
  auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - closed);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_LE(x_drawings(window) - drawn, 1);
  // Under the emulator the program itself runs several times slower.
  EXPECT_LT(took.count(), std::string(RYT_EMULATOR).empty() ? 15 : 90);
}

// The About box opened with the keys, the window moved, the box answered
// and the window manager's close given at once, on slow frames: the close
// ends the run at once, after the answer, and the window's last place is
// written. Answered with Enter and Escape, and with a click on OK, whose
// press and release each are owed a frame of their own.
TEST(ImguiSdl, AnAboutBoxAnsweredAndTheWindowManagersCloseEndTheRunAtOnce) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  struct Case {
    const char* answer;
    bool click;  // OK clicked, else the keys pressed
  };
  const Case cases[] = {{"key Return Escape", false}, {"click 1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    WindowRun r(WINDOW_AT_600_300, "C", {SLOW_FRAMES}, "^RYT");
    const std::string& window = r.window;
    const std::string& log_path = r.log_path;
    // Left goes round to Help with About... lit, Enter chooses it.
    ASSERT_NE(choose_with_keys(window, log_path, "RYT ", "Left Return", "dialog\topen\t107\t"), std::string::npos)
        << read_file(log_path);
    auto box = [](const Bmp& bmp, int title[4]) { return bmp.focused_title(title) && title[2] > title[0] + 300; };
    int before[4];
    ASSERT_GT(shown(window, log_path, [&](const Bmp& bmp) { return box(bmp, before); }).width, 0)
        << read_file(log_path);
    int after[4];
    Bmp moved = moved_with_dialog(window, log_path, "200 100", box, before, after);
    ASSERT_GT(moved.width, 0) << read_file(log_path);
    int ok[4];
    ASSERT_TRUE(moved.bounds(BUTTON, ok, after[0], after[3] + 1, after[2] + 1, moved.height));
    std::string target = c.click ? "mousemove --window " + window + " " + std::to_string((ok[0] + ok[2]) / 2) + " " +
                                       std::to_string((ok[1] + ok[3]) / 2) + " "
                                 : "windowfocus --sync " + window + " ";
    close_ends_the_run_at_once(r.run, window, [&] { xdotool(target + c.answer); });
    std::string log = read_file(log_path);
    EXPECT_NE(log.find("dialog\tend\t107\t1\n"), std::string::npos) << log;
    expect_kept_place(r.folder, 200, 100);
  }
}

// The settings sheet opened with the keys in the Japanese interface, ryt
// started a second time in the same folder (it hands over to this run and
// ends), then the window manager's close, on slow frames: the close ends the
// run at once, the sheet cancelled and the settings written.
TEST(ImguiSdl, ASecondStartWithTheSheetOpenAndTheWindowManagersCloseEndTheRunAtOnce) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  WindowRun r("[General]\r\nfirstboot=0\r\n", "ja_JP.UTF-8", {SLOW_FRAMES}, "^ライト");
  const std::string& window = r.window;
  const std::string& log_path = r.log_path;
  // Four times Right goes to Settings with Property... lit, Enter chooses it.
  size_t opened = choose_with_keys(window, log_path, "ライト ", "Right Right Right Right Return",
                                   "dialog\topen\t0\tRytの動作設定\n");
  ASSERT_NE(opened, std::string::npos) << read_file(log_path);
  // The second start, as a person makes it: no log or script of its own.
  const std::vector<std::string> person = {"RYT_BACKEND=sdl", "SDL_AUDIODRIVER=dummy", "LANG=ja_JP.UTF-8", "LC_ALL=",
                                           "LC_MESSAGES="};
  ProgramResult second = run_ryt(r.folder.path().string(), {}, person, 120000);
  EXPECT_EQ(second.exit_status, 0) << second.stderr_text;
  ASSERT_NE(wait_for_log(log_path, "foreground\tライト", opened), std::string::npos) << read_file(log_path);
  std::filesystem::remove(r.folder / "ryt.ini");
  close_ends_the_run_at_once(r.run, window, [] {});
  EXPECT_NE(read_file(log_path).find("dialog\tend\t0\t0\n", opened), std::string::npos) << read_file(log_path);
  EXPECT_NE(read_file(r.folder / "ryt.ini").find("Version="), std::string::npos);
}

// Ending with six monitors open, on a host whose every frame is slow (each
// window's frame half a second longer): the messages of the shut-down wait
// for no round of the seven windows' frames, so the run ends within seconds
// and saves its settings.
TEST(ImguiSdl, EndingWithSixMonitorsOpenIsPromptOnSlowFrames) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string script = "wait time 100\n";
  for (int n = 0; n < 6; ++n) script += "command " + std::to_string(MENU_CMD_MONITOR + n) + "\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
  env.push_back("RYT_SLOW_FRAMES=500");
  ProgramRun run = start_ryt(folder.path().string(), {}, env);
  // The six monitor windows, each drawn at least once.
  size_t shown = 0;
  x_wait_until([&] {
    shown = x_shown_windows("^(CPU|MEMORY|YM2612|PCM|CRTC|SPRITE)$").size();
    return shown >= 6;
  }, std::chrono::seconds(90));  // with the end's 60 s, within the entry's 180 s
  ASSERT_EQ(shown, 6u) << read_file(log_path);
  std::filesystem::remove(folder / "ryt.ini");
  auto signalled = std::chrono::steady_clock::now();
  signal_ryt(run, SIGTERM);
  ProgramResult result = wait_ryt(run, 60000);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  // Under the emulator the program itself runs several times slower.
  EXPECT_LT(took.count(), std::string(RYT_EMULATOR).empty() ? 5000 : 60000);
  EXPECT_NE(read_file(folder / "ryt.ini").find("Version="), std::string::npos);
}

// With the main window near the screen's right edge, every monitor opens
// on the screen (the real one, 1280 x 1024, not a screen the program
// supposes): each monitor's window, whose top row is its title bar with the
// close box at the right end, lies wholly within the screen's width, its
// title bar within its height.
TEST(ImguiSdl, EveryMonitorOpensOnTheScreenBesideAWindowNearItsRightEdge) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(),
                               "[General]\r\nfirstboot=0\r\nWindowPosX=574\r\nWindowPosY=300\r\n");
  std::string script = "wait time 100\n";
  for (int n = 0; n < MON_COUNT; ++n) script += "command " + std::to_string(MENU_CMD_MONITOR + n) + "\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
  const std::string monitors = "^(CPU|MEMORY|YM2612|PCM|CRTC|SPRITE|SCHEDULER)$";
  size_t shown = 0;
  x_wait_until([&] { return (shown = x_shown_windows(monitors).size()) >= MON_COUNT; }, std::chrono::seconds(120));
  ASSERT_EQ(shown, static_cast<size_t>(MON_COUNT)) << read_file(log_path);
  constexpr int TITLE_BAR = 20;
  for (const std::string& window : x_shown_windows(monitors)) {
    int place[4];
    ASSERT_TRUE(x_geometry(window, place));
    SCOPED_TRACE(std::to_string(place[0]) + "," + std::to_string(place[1]) + " " + std::to_string(place[2]) + "x" +
                 std::to_string(place[3]));
    EXPECT_GE(place[0], 0);
    EXPECT_LE(place[0] + place[2], 1280);
    EXPECT_GE(place[1], 0);
    EXPECT_LE(place[1] + TITLE_BAR, 1024);
  }
  signal_ryt(run, SIGTERM);
  EXPECT_EQ(wait_ryt(run, 60000).exit_status, 0);
}

// On a host whose frames are slow (each 300 ms longer), a person's double
// click (the clicks 80 ms apart) on a row of the key map opens its key
// capture, ten times of ten: the clicks are counted by when they happened.
TEST(ImguiSdl, DoubleClicksOnSlowFramesOpenAKeyMapEntryEveryTime) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  std::string script = "wait time 100\ncommand " + std::to_string(MENU_CMD_PROPERTY) + "\ndialog tab 5\ndialog click 1207\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
  env.push_back("RYT_SLOW_FRAMES=300");
  ProgramRun run = start_ryt(folder.path().string(), {}, env);
  size_t opened = wait_for_log(log_path, "dialog\topen\t149\t");
  ASSERT_NE(opened, std::string::npos) << read_file(log_path);
  std::string window = x_window("^RYT");
  // The focused window's title bar: the key map's, then the capture's. The
  // map lies inside the sheet, whose title bar lies against the menu bar.
  int box[4] = {0, 0, 0, 0};
  auto map = [&](const Bmp& bmp) {
    return bmp.focused_title(box) && box[2] > box[0] + 300 && box[1] > MENU_BAR_HEIGHT + 4;
  };
  ASSERT_GT(shown(window, log_path, map).width, 0) << read_file(log_path);
  // About the fifth row of the list (8 pixels into the client, below the headings).
  std::string row = std::to_string(box[0] + 60) + " " + std::to_string(box[3] + 1 + 8 + 20 + 5 * 18 + 9);
  int captures = 0;
  for (int i = 0; i < 10; ++i) {
    size_t from = read_file(log_path).size();
    xdotool("mousemove --window " + window + " " + row + " click --repeat 2 --delay 80 1");
    size_t capture = wait_for_log(log_path, "dialog\topen\t141\t", from, 30);
    if (capture == std::string::npos) continue;
    ++captures;
    // Its close box, at the right end of its title bar, the focused one
    // once a shot shows the capture.
    int title[4] = {0, 0, 0, 0};
    Bmp open = shown(window, log_path, [&](const Bmp& bmp) { return bmp.focused_title(title) && title[1] != box[1]; });
    ASSERT_GT(open.width, 0) << read_file(log_path);
    click_at(window, title[2] - 11, (title[1] + title[3]) / 2);
    ASSERT_NE(wait_for_log(log_path, "dialog\tend\t141\t", capture, 60), std::string::npos) << read_file(log_path);
  }
  close_run(run);
  EXPECT_EQ(captures, 10);
}

// The settings of a main window (646 x 529) whose inside lies at
// (300, 200): no place beside it takes MEMORY whole, which then opens over
// it, over the part of it where Tools' Monitor submenu drops down.
constexpr const char* WINDOW_UNDER_MEMORY = "[General]\r\nfirstboot=0\r\nWindowPosX=297\r\nWindowPosY=174\r\n";

bool overlapping(const int a[4], const int b[4]) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

// MEMORY's window once it can be told where it lies, within the time given.
bool memory_geometry(int place[4], const TestTime& time) {
  return x_wait_until([&] { return x_geometry(x_window("^MEMORY$", std::chrono::seconds(0)), place); },
                      time.limit());
}

// Without a window manager a monitor stays above the main window, which
// nothing raises: MEMORY, opened over the main window, lies below its menu
// bar; an open menu of the bar shows over MEMORY all the same, and CPU is
// clicked in Tools' Monitor submenu where MEMORY lies under it.
TEST(ImguiSdl, WithoutAWindowManagerTheMenusShowOverAMonitorAndTakeClicks) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TestTime time(MONITOR_TEST_SECONDS);
  WindowRun r(WINDOW_UNDER_MEMORY, "C", {}, "^RYT");
  ASSERT_NE(wait_for_log(r.log_path, "FPS", 0, time.left()), std::string::npos) << read_file(r.log_path);
  ASSERT_FALSE(open_monitor(r.window, r.log_path, MONITOR_MEMORY, "^MEMORY$", time).empty()) << read_file(r.log_path);
  int main[4], memory[4];
  ASSERT_TRUE(x_geometry(r.window, main));
  ASSERT_TRUE(memory_geometry(memory, time)) << read_file(r.log_path);
  EXPECT_TRUE(overlapping(main, memory));
  EXPECT_GE(memory[1], main[1] + MENU_BAR_HEIGHT);
  std::string cpu = open_monitor(r.window, r.log_path, MONITOR_CPU, "^CPU$", time);
  EXPECT_FALSE(cpu.empty()) << read_file(r.log_path);
  close_run(r.run, time.left());
}

// Under a window manager (openbox) MEMORY, opened over the main window,
// belongs to it: it is no modal window, and a click in the main window, which
// the manager raises and gives the focus, leaves MEMORY above it.
TEST(ImguiSdl, UnderAWindowManagerAMonitorStaysAboveTheMainWindowClickedAndIsNotModal) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "needs openbox (tools/setup installs it)";
  TestTime time(MONITOR_TEST_SECONDS);
  BackgroundShell manager("exec openbox --sm-disable >/dev/null 2>&1");
  ASSERT_TRUE(x_wait_until(x_window_manager_runs, time.limit()));
  WindowRun r(WINDOW_UNDER_MEMORY, "C", {}, "^RYT");
  ASSERT_NE(wait_for_log(r.log_path, "FPS", 0, time.left()), std::string::npos) << read_file(r.log_path);
  std::string memory = open_monitor(r.window, r.log_path, MONITOR_MEMORY, "^MEMORY$", time);
  ASSERT_FALSE(memory.empty()) << read_file(r.log_path);
  int main[4], place[4];
  ASSERT_TRUE(x_geometry(r.window, main));
  ASSERT_TRUE(memory_geometry(place, time)) << read_file(r.log_path);
  EXPECT_TRUE(overlapping(main, place));
  std::vector<std::string> states = x_property(memory, "_NET_WM_STATE");
  EXPECT_EQ(std::count(states.begin(), states.end(), "_NET_WM_STATE_MODAL"), 0);
  // The focus goes to MEMORY, clicked in its grid, then to the main window,
  // clicked in its picture away from MEMORY: the manager has done what the
  // click asks of it once the main window has the focus.
  auto active = [](const std::string& window) {
    return [window] {
      std::vector<std::string> now = x_property("", "_NET_ACTIVE_WINDOW");
      return now.size() == 1 && now[0] == window;
    };
  };
  ASSERT_TRUE(pointer_onto(memory, 60, 120, time)) << read_file(r.log_path);
  xdotool("click 1");
  ASSERT_TRUE(x_wait_until(active(memory), time.limit())) << read_file(r.log_path);
  ASSERT_TRUE(pointer_onto(r.window, 100, 300, time)) << read_file(r.log_path);
  xdotool("click 1");
  ASSERT_TRUE(x_wait_until(active(r.window), time.limit())) << read_file(r.log_path);
  std::vector<std::string> stack = x_shown_windows("^(RYT|MEMORY$)");
  auto main_at = std::find(stack.begin(), stack.end(), r.window);
  auto memory_at = std::find(stack.begin(), stack.end(), memory);
  close_run(r.run, time.left());
  ASSERT_NE(main_at, stack.end());
  ASSERT_NE(memory_at, stack.end());
  EXPECT_GT(memory_at - stack.begin(), main_at - stack.begin()) << "MEMORY went behind the main window";
}

// The window, once the program has caught up with the X server, shows the
// menu bar along its inside's top, and the status bar's lamps along its
// bottom while the bar is shown, none there while it is hidden (waited for:
// the picture follows the window's new size); its frame's corner lies at
// (x, y), and the whole frame (the manager's, else the program's own 3
// pixels right and below) on the screen's work area (the whole screen,
// width x height, where no manager names one).
void expect_whole_on_work_area(bool managed, const std::string& window, int x, int y, bool status_bar, int width,
                               int height) {
  int corner[2], inside[4];
  auto bars = [&] {
    if (!frame_corner(managed, window, corner, inside)) return false;
    int lamps = x_window_pixels(window, LAMP_UNLIT, 0, inside[3] - STATUS_BAR_HEIGHT, inside[2], inside[3]);
    return x_window_pixels(window, MENU_BAR, inside[2] - 100, 2, inside[2] - 4, MENU_BAR_HEIGHT - 2) > 100 * 10 &&
           (status_bar ? lamps > 60 : lamps == 0);
  };
  EXPECT_TRUE(x_wait_until(bars, std::chrono::seconds(120)))
      << (status_bar ? "no status bar" : "a status bar") << " or no menu bar";
  ASSERT_TRUE(frame_corner(managed, window, corner, inside));
  int frame[4] = {FRAME_LEFT, FRAME_LEFT, FRAME_TOP, FRAME_LEFT};
  if (managed) {
    ASSERT_TRUE(x_frame_extents(window, frame));
  }
  std::vector<std::string> area = x_property("", "_NET_WORKAREA");
  int work[4] = {0, 0, width, height};
  for (size_t i = 0; i < 4 && area.size() >= 4; ++i) work[i] = std::stoi(area[i]);
  EXPECT_EQ(corner[0], x);
  EXPECT_EQ(corner[1], y);
  EXPECT_GE(corner[0], work[0]);
  EXPECT_GE(corner[1], work[1]);
  EXPECT_LE(inside[0] + inside[2] + frame[1], work[0] + work[2]);
  EXPECT_LE(inside[1] + inside[3] + frame[3], work[1] + work[3]);
}

// The settings the run wrote keep the window's place at (x, y).
void expect_saved_place(const TempFolder& folder, int x, int y) {
  std::string ini = read_file(folder / "ryt.ini");
  EXPECT_NE(ini.find("WindowPosX=" + std::to_string(x) + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("WindowPosY=" + std::to_string(y) + "\r\n"), std::string::npos) << ini;
}

// Alt, once the machine runs (the title shows its rates: a menu that has
// just closed has let the title go), and once the menu loop runs (the
// title loses them) the keys, which walk the bar's menus from File, the
// first.
void from_the_menu_bar(const WindowRun& r, const std::string& keys) {
  std::string log = read_file(r.log_path);
  size_t last = log.rfind("\ntitle\t");
  ASSERT_NE(wait_for_log(r.log_path, "FPS", last == std::string::npos ? 0 : last), std::string::npos)
      << read_file(r.log_path);
  size_t from = read_file(r.log_path).size();
  xdotool("windowfocus --sync " + r.window + " key alt");
  ASSERT_NE(wait_for_log(r.log_path, "title\tRYT \n", from), std::string::npos) << read_file(r.log_path);
  xdotool("windowfocus --sync " + r.window + " key " + keys);
}
constexpr const char* ZOOM_X2 = "Right Right Right Down Down Right Down Down Down Down Return";
constexpr const char* ZOOM_NORMAL = "Right Right Right Down Down Right Return";
constexpr const char* STATUS_BAR_SHOW = "Right Right Right Down Down Down Down Right Return";

// View, Window zoom, x2.0 of 1024 x 768 on the 1280 x 1024 screen, from
// the keyboard, without a window manager and under one (openbox): the
// picture shows scaled down, the window's frame where it was, the whole
// frame with its title, the menu bar and the status bar on the screen's work
// area; the settings keep the place and the zoom step chosen.
TEST(ImguiSdl, AZoomTooLargeForTheScreenShowsScaledDownWhereTheWindowWas) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "needs openbox (tools/setup installs it)";
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
    std::optional<BackgroundShell> manager = window_manager(managed);
    WindowRun r("[General]\r\nfirstboot=0\r\nStatusBar=1\r\nWindowPosX=100\r\nWindowPosY=80\r\n"
                "[Screen]\r\nSurfaceSize=4\r\n",
                "C", {}, "^RYT");
    ASSERT_NE(wait_for_log(r.log_path, "FPS"), std::string::npos) << read_file(r.log_path);
    int corner[2], inside[4];
    ASSERT_TRUE(x_wait_until([&] { return frame_corner(managed, r.window, corner, inside) && inside[2] == 1024; },
                             std::chrono::seconds(120)));
    size_t from = read_file(r.log_path).size();
    xdotool("windowfocus --sync " + r.window + " key alt");
    ASSERT_NE(wait_for_log(r.log_path, "title\tRYT \n", from), std::string::npos) << read_file(r.log_path);
    // View, Window zoom, its fifth item.
    xdotool("windowfocus --sync " + r.window + " key Right Right Right Down Down Right Down Down Down Down Return");
    ASSERT_TRUE(x_wait_until([&] { return frame_corner(managed, r.window, corner, inside) && inside[2] > 1024; },
                             std::chrono::seconds(120)))
        << read_file(r.log_path);
    ASSERT_TRUE(x_program_caught_up(r.window));
    expect_whole_on_work_area(managed, r.window, 100, 80, true, 1280, 1024);
    close_run(r.run);
    expect_saved_place(r.folder, 100, 80);
    std::string ini = read_file(r.folder / "ryt.ini");
    EXPECT_NE(ini.find("WindowZoom=4\r\n"), std::string::npos) << ini;
  }
}

// On a 1024 x 768 screen, x2.0 from (100, 80), shown scaled down with the
// status bar; then F11 twice, to full screen and back; then View,
// Statusbar, Show, which hides the bar, and again, which shows it; all from
// the keyboard, without a window manager and under one (openbox). After
// each the whole frame, with its title, the menu bar and the status bar
// while shown, lies on the work area, its corner at (100, 80).
TEST(ImguiSdl, AScaledWindowStaysWholeOnTheScreenThroughFullScreenAndTheStatusBar) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "needs openbox (tools/setup installs it)";
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
    std::optional<BackgroundShell> manager = window_manager(managed);
    WindowRun r("[General]\r\nfirstboot=0\r\nStatusBar=1\r\nWindowPosX=100\r\nWindowPosY=80\r\n", "C", {},
                "^RYT");
    ASSERT_NE(wait_for_log(r.log_path, "FPS"), std::string::npos) << read_file(r.log_path);
    int corner[2], inside[4];
    ASSERT_TRUE(x_wait_until([&] { return frame_corner(managed, r.window, corner, inside) && inside[2] == 640; },
                             std::chrono::seconds(120)));
    // The first picture, which may come after the first rates: presented
    // later, it would pass for the first step's.
    ASSERT_NE(wait_for_log(r.log_path, "\npresent\t"), std::string::npos) << read_file(r.log_path);
    // What the window does, whether its picture then takes another size
    // (the round trip brings it back as it was), and whether it shows the
    // status bar.
    struct Step {
      const char* what;
      std::function<void()> act;
      bool changes;
      bool status_bar;
    };
    auto key = [&](const char* name, const char* then) {
      size_t from = read_file(r.log_path).size();
      xdotool("windowfocus --sync " + r.window + " key " + name);
      ASSERT_NE(wait_for_log(r.log_path, then, from), std::string::npos) << read_file(r.log_path);
    };
    const Step steps[] = {
        {"x2.0", [&] { from_the_menu_bar(r, ZOOM_X2); }, true, true},
        {"full screen and back", [&] { key("F11", "screen\tfull\n"); key("F11", "screen\twindow\n"); }, false, true},
        {"status bar hidden", [&] { from_the_menu_bar(r, STATUS_BAR_SHOW); }, true, false},
        {"status bar shown", [&] { from_the_menu_bar(r, STATUS_BAR_SHOW); }, true, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      size_t from = read_file(r.log_path).size();
      step.act();
      // Done once the window stands at its place, just round the picture
      // last presented (a new one where the size changes) and its bars: on
      // the way there it passes other sizes and places, each of which
      // differs from where it started.
      auto done = [&] {
        std::string log = read_file(r.log_path);
        size_t at = log.rfind("\npresent\t");
        int picture[2];
        if (at == std::string::npos || (step.changes && at + 1 < from) ||
            std::sscanf(log.c_str() + at, "\npresent\t%dx%d", &picture[0], &picture[1]) != 2) {
          return false;
        }
        return frame_corner(managed, r.window, corner, inside) && corner[0] == 100 && corner[1] == 80 &&
               inside[2] == picture[0] &&
               inside[3] == MENU_BAR_HEIGHT + picture[1] + (step.status_bar ? STATUS_BAR_HEIGHT : 0);
      };
      ASSERT_TRUE(x_wait_until(done, std::chrono::seconds(120))) << read_file(r.log_path);
      ASSERT_TRUE(x_program_caught_up(r.window));
      expect_whole_on_work_area(managed, r.window, 100, 80, step.status_bar, 1024, 768);
    }
    close_run(r.run);
  }
}

// On a 1024 x 768 screen under a window manager (openbox), a window at
// (380, 100) has room right of it, in the manager's frame, for the picture
// at its normal size. Started at x2.0 (measured first with the program's
// own frame, which leaves too little room there, until the manager tells
// its frame), then Normal and x2.0 again from the keyboard: the window
// stays at (380, 100), the x2.0 picture scaled down to the room right of
// it, and (380, 100) is saved.
TEST(ImguiSdl, AZoomedWindowNearTheRightEdgeKeepsItsPlace) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "needs openbox (tools/setup installs it)";
  std::optional<BackgroundShell> manager = window_manager(true);
  WindowRun r("[General]\r\nfirstboot=0\r\nStatusBar=1\r\nWindowPosX=380\r\nWindowPosY=100\r\n"
              "[Screen]\r\nWindowZoom=4\r\n",
              "C", {}, "^RYT");
  ASSERT_NE(wait_for_log(r.log_path, "FPS"), std::string::npos) << read_file(r.log_path);
  struct Step {
    const char* what;
    const char* keys;  // none: the start
    bool zoomed;
  };
  const Step steps[] = {{"x2.0 from the start", nullptr, true}, {"Normal", ZOOM_NORMAL, false}, {"x2.0", ZOOM_X2, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.keys) from_the_menu_bar(r, step.keys);
    // Zoomed, the picture takes the room right of the place, frame and all.
    int corner[2], inside[4], frame[4];
    auto sized = [&] {
      return frame_corner(true, r.window, corner, inside) && x_frame_extents(r.window, frame) &&
             (step.zoomed ? inside[0] + inside[2] + frame[1] == 1024 : inside[2] == 640);
    };
    ASSERT_TRUE(x_wait_until(sized, std::chrono::seconds(120))) << read_file(r.log_path);
    ASSERT_TRUE(x_program_caught_up(r.window));
    expect_whole_on_work_area(true, r.window, 380, 100, true, 1024, 768);
  }
  close_run(r.run);
  expect_saved_place(r.folder, 380, 100);
}

// ImGui's dark style: a hovered item of a menu's popup, as blue, green, red.
constexpr uint8_t HOVERED_ITEM[3] = {204, 124, 57};
// A menu's popup: its items below a border and a padding, each item this
// high with the space below it (its text's middle this far below its top),
// and a separator's line taking this much.
constexpr int POPUP_PADDING = 8;
constexpr int POPUP_ITEM_PITCH = 18;
constexpr int POPUP_ITEM_MIDDLE = 7;
constexpr int POPUP_SEPARATOR_PITCH = 4;
// A row or column this far inside a popup's border lies in its padding.
constexpr int POPUP_INSIDE = 3;
// A submenu's popup lies against its parent's, over its border by at most
// this much.
constexpr int POPUP_OVERLAP = 8;
// How far into a popup the pointer rests on its items, and how wide a band
// round the pointer a hovered item lights.
constexpr int POPUP_POINTER_INSET = 25;
constexpr int HOVERED_HALF_WIDTH = 15;

// A popup of the menu as the window shows it: its left and right border
// columns, its top border row, and the column the pointer goes to.
struct Popup {
  int left = 0, right = 0, top = 0, x = 0;
};

// What the window shows now; an empty Bmp when it cannot be read.
Bmp picture_of(const std::string& window) {
  Bmp bmp;
  if (!x_window_picture(window, &bmp.width, &bmp.height, &bmp.pixels)) return Bmp{};
  return bmp;
}

// The popup whose padding holds the point (x, y) in the picture: its
// borders are the first pixels round the point not of a popup's colour.
bool popup_around(const Bmp& bmp, int x, int y, Popup* popup) {
  if (x < 0 || y < 0 || x >= bmp.width || y >= bmp.height || !bmp.is(x, y, POPUP)) return false;
  popup->left = popup->right = x;
  popup->top = y;
  while (popup->left > 0 && bmp.is(popup->left - 1, y, POPUP)) --popup->left;
  while (popup->right + 1 < bmp.width && bmp.is(popup->right + 1, y, POPUP)) ++popup->right;
  while (popup->top > 0 && bmp.is(x, popup->top - 1, POPUP)) --popup->top;
  --popup->left, ++popup->right, --popup->top;
  return true;
}

// A person's walk over the menus of the main window: each item of a popup
// gets the pointer in its turn (greyed ones and separators are passed),
// and the item under the pointer must light before the next; a popup's
// item opens its popup beside it, whose items are walked in turn.
class MenuWalk {
 public:
  MenuWalk(const std::string& window, const std::set<int>& greyed) : window_(window), greyed_(greyed) {
    menu_register_templates();
    items_ = gui_menu_items(gui_load_menu(gui_module_main(), MENU_ENGLISH));
  }

  // The items of the bar's menu whose title is the `title`-th, in the popup
  // opened below it; false at the first that did not light or open, named
  // in `missed`.
  bool walk_title(int title, const Popup& popup) {
    size_t at = 0;
    for (int seen = -1; at < items_.size(); ++at) {
      if (items_[at].level == 0 && ++seen == title) break;
    }
    return at < items_.size() && walk(at + 1, popup);
  }

  std::string missed;

 private:
  // The items at the level of items_[first] from there on, in the popup.
  bool walk(size_t first, const Popup& popup) {
    const int level = items_[first].level;
    int top = popup.top + POPUP_PADDING;
    for (size_t at = first; at < items_.size() && items_[at].level >= level; ++at) {
      const MenuItemInfo& item = items_[at];
      if (item.level > level) continue;
      if (item.flags & MF_SEPARATOR) {
        top += POPUP_SEPARATOR_PITCH;
        continue;
      }
      bool reached = greyed_.count(item.id) ||
                     (lit(popup.x, top, item.text) && (!(item.flags & MF_POPUP) || open(at, popup, top)));
      if (!reached) return false;
      top += POPUP_ITEM_PITCH;
    }
    return true;
  }

  // The pointer onto the item whose top row is `top`; whether it lit.
  bool lit(int x, int top, const std::string& text) {
    xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(top + POPUP_ITEM_MIDDLE));
    // The row above the item's text, in the band round the pointer.
    auto lights = [&] {
      Bmp bmp = picture_of(window_);
      return bmp.count(HOVERED_ITEM, x - HOVERED_HALF_WIDTH, top - 1, x + HOVERED_HALF_WIDTH + 1, top) ==
             2 * HOVERED_HALF_WIDTH + 1;
    };
    if (x_wait_until(lights, std::chrono::seconds(60))) return true;
    missed = text + " did not light";
    return false;
  }

  // The popup of the lit item items_[at], whose top row is `top`, once it
  // shows against `parent` (right of it, else left), its first item level
  // with the lit one; then its items.
  bool open(size_t at, const Popup& parent, int top) {
    const int border = top - POPUP_PADDING;
    Popup child;
    auto shows = [&] {
      Bmp bmp = picture_of(window_);
      auto beside = [&](int x) { return popup_around(bmp, x, border + POPUP_INSIDE, &child) && child.top == border; };
      if (beside(parent.right + POPUP_INSIDE) && std::abs(child.left - parent.right) <= POPUP_OVERLAP) {
        child.x = child.left + POPUP_POINTER_INSET;
        return true;
      }
      if (beside(parent.left - POPUP_INSIDE) && std::abs(child.right - parent.left) <= POPUP_OVERLAP) {
        child.x = child.right - POPUP_POINTER_INSET;
        return true;
      }
      return false;
    };
    if (!x_wait_until(shows, std::chrono::seconds(60))) {
      missed = items_[at].text + " opened no popup";
      return false;
    }
    return walk(at + 1, child);
  }

  std::string window_;
  std::set<int> greyed_;
  std::vector<MenuItemInfo> items_;
};

// The bar's titles (C locale), where a click opens each; a title's menu
// drops down from less than this far left of that point.
constexpr int MENU_TITLE_X[] = {25, 77, 135, 186, 244, 305, 352};
constexpr int TITLE_TO_POPUP = 30;
constexpr int MENU_TITLE_SETTINGS = 4;

// The items the run's menu dump says are greyed.
std::set<int> greyed_items(const std::string& log_path) {
  std::set<int> greyed;
  std::istringstream log(read_file(log_path));
  for (std::string line; std::getline(log, line);) {
    int id = 0;
    char words[64] = "";
    if (std::sscanf(line.c_str(), "menu\t%d\t%63[^\t]", &id, words) == 2 && std::strstr(words, "greyed")) {
      greyed.insert(id);
    }
  }
  return greyed;
}

// The settings of a main window whose frame's corner lies at (380, 100) on
// a 1024 x 768 screen: no place beside it takes MEMORY or YM2612 whole, and
// they open over it, below its menu bar, where its menus drop down and its
// dialogs stand.
constexpr const char* WINDOW_AT_380_100 =
    "[General]\r\nfirstboot=0\r\nWindowPosX=380\r\nWindowPosY=100\r\n";

// With MEMORY and YM2612 open over the main window, without a window
// manager and under one (openbox), its menus and dialogs lie in reach: the
// box a dropped file opens shows whole and takes a click; each item of each
// menu of the bar and of its submenus lights under the pointer, and Escape
// closes the menu (the keyboard is the main window's); the settings sheet,
// chosen with a click, takes a click on its Cancel. After the box and after
// the sheet the two monitors show again where they were, and at the end
// the keyboard is still the main window's: Alt drops its menu.
TEST(ImguiSdl, MonitorsOverTheWindowLeaveItsMenusAndDialogsInReach) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "needs openbox (tools/setup installs it)";
  TestTime time(840);  // its entry's 900 s, less the runner's 30 s and the start
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
    std::optional<BackgroundShell> manager = window_manager(managed);
    TempFolder folder;
    install_ryt_with_filler_roms(folder.path().string(), WINDOW_AT_380_100);
    write_file(folder / "script.txt", "wait time 100\nmenu dump\n");
    std::string log_path = (folder / "headless.log").string();
    ProgramRun run = start_ryt(folder.path().string(), {}, sdl_run_env(folder.path().string(), "C"));
    std::string window = x_window("^RYT", time.limit());
    ASSERT_NE(wait_for_log(log_path, "\nmenu\t", 0, time.left()), std::string::npos) << read_file(log_path);
    ASSERT_FALSE(open_monitor(window, log_path, MONITOR_MEMORY, "^MEMORY$", time).empty()) << read_file(log_path);
    ASSERT_FALSE(open_monitor(window, log_path, MONITOR_YM2612, "^YM2612$", time).empty()) << read_file(log_path);
    int main[4], places[2][4];
    ASSERT_TRUE(x_geometry(window, main));
    const char* monitors[] = {"^MEMORY$", "^YM2612$"};
    std::string shown_monitor[2];
    for (int m = 0; m < 2; ++m) {
      ASSERT_TRUE(x_wait_until(
          [&] {
            shown_monitor[m] = x_window(monitors[m], std::chrono::seconds(0));
            return x_geometry(shown_monitor[m], places[m]);
          },
          time.limit()))
          << read_file(log_path);
      EXPECT_TRUE(overlapping(main, places[m])) << monitors[m];
    }
    // The monitors opened without taking the keyboard: Alt drops the main
    // window's menu, and Escape closes it.
    ASSERT_TRUE(alt_drops_the_menu(log_path, time.left())) << read_file(log_path);
    ASSERT_TRUE(escape_closes_the_menu(log_path, time.at_most(60))) << read_file(log_path);
    // Both monitors shown where they were.
    auto monitors_back = [&] {
      for (int m = 0; m < 2; ++m) {
        int again[4] = {0, 0, 0, 0};
        EXPECT_TRUE(x_wait_until(
            [&] {
              return x_geometry(x_window(monitors[m], std::chrono::seconds(0)), again) &&
                     std::equal(again, again + 4, places[m]);
            },
            time.limit()))
            << monitors[m] << " at " << again[0] << "," << again[1] << "\n" << read_file(log_path);
      }
    };

    // A file dropped on the window that drive 0 cannot take: the box that
    // says why (opened on no menu's command) shows whole, its title bar
    // centred on the window (within a few pixels: a manager's frame is not
    // the one the program counts), and takes a click on its button.
    std::string noise = (folder / "noise.d88").string();
    write_file(noise, d88_refused_images()[0].bytes);
    size_t from = read_file(log_path).size();
    EXPECT_EQ(x_drop_file(window, 160, MENU_BAR_HEIGHT + 200, noise), "");
    ASSERT_NE(wait_for_log(log_path, "box\tRYT window\tNot a D88 image", from, time.at_most(60)), std::string::npos)
        << read_file(log_path);
    int box_title[4], button[4];
    Bmp box = shown(window, log_path, [&](const Bmp& bmp) {
      return bmp.focused_title(box_title) && std::abs(box_title[0] + box_title[2] + 1 - bmp.width) <= 8 &&
             bmp.bounds(BUTTON, button, box_title[0], box_title[3] + 1, box_title[2] + 1, bmp.height);
    });
    ASSERT_GT(box.width, 0) << read_file(log_path);
    click_at(window, (button[0] + button[2]) / 2, (button[1] + button[3]) / 2);
    monitors_back();

    MenuWalk walk(window, greyed_items(log_path));
    for (int title = 0; title < static_cast<int>(std::size(MENU_TITLE_X)); ++title) {
      SCOPED_TRACE("title " + std::to_string(title));
      const int x = MENU_TITLE_X[title];
      ASSERT_TRUE(open_menu(window, log_path, std::to_string(x), time.left())) << read_file(log_path);
      // Its popup, dropped down below the bar under the title.
      Popup popup;
      ASSERT_TRUE(x_wait_until(
          [&] { return popup_around(picture_of(window), x, MENU_BAR_HEIGHT + POPUP_INSIDE, &popup); },
          time.limit()))
          << read_file(log_path);
      popup.x = popup.left + POPUP_POINTER_INSET;
      EXPECT_TRUE(walk.walk_title(title, popup)) << walk.missed;
      ASSERT_TRUE(escape_closes_the_menu(log_path, time.at_most(60))) << read_file(log_path);
    }

    // Settings, Property..., its first item: the monitors show nowhere from
    // the menu to the sheet (while the command waits for the machine to
    // pause before the sheet opens, say). Their showings are seen where no
    // window manager frames them.
    from = read_file(log_path).size();
    const std::string settings = std::to_string(MENU_TITLE_X[MENU_TITLE_SETTINGS]);
    ASSERT_TRUE(open_menu(window, log_path, settings, time.left())) << read_file(log_path);
    ASSERT_TRUE(x_wait_until([] { return x_shown_windows("^(MEMORY|YM2612)$").empty(); }, time.limit()))
        << read_file(log_path);
    const int showings[2] = {x_showings(shown_monitor[0]), x_showings(shown_monitor[1])};
    xdotool("mousemove --window " + window + " " + settings + " 35 click 1");
    size_t opened = wait_for_log(log_path, "dialog\topen\t0\tProperty\n", from, time.left());
    ASSERT_NE(opened, std::string::npos) << read_file(log_path);
    int sheet[4];
    ASSERT_TRUE(sheet_shown(window, log_path, sheet)) << read_file(log_path);
    for (int m = 0; m < 2; ++m) EXPECT_EQ(x_showings(shown_monitor[m]), showings[m]) << monitors[m];
    // Cancel, the right one of the two buttons at the sheet's bottom, which
    // ends below the title bar's right end.
    int cancel[4];
    Bmp shown_sheet = picture_of(window);
    ASSERT_TRUE(shown_sheet.bounds(BUTTON, cancel, sheet[2] - 60, sheet[3] + 300, sheet[2] + 1, shown_sheet.height));
    click_at(window, cancel[2] - 30, (cancel[1] + cancel[3]) / 2);
    EXPECT_NE(wait_for_log(log_path, "dialog\tend\t0\t0\n", opened, time.at_most(60)), std::string::npos)
        << read_file(log_path);

    // Both monitors back, and Alt drops the menu.
    monitors_back();
    EXPECT_TRUE(alt_drops_the_menu(log_path, time.left())) << read_file(log_path);
    close_run(run, time.left());
  }
}

// The window opens under the pointer, on its menu bar's last title, and
// the pointer then leaves it without crossing the picture: Alt drops the
// first menu down, not the one the pointer was over, and the arrows walk
// the bar from there.
TEST(ImguiSdl, AMenuBarThePointerLeftDropsTheFirstMenuOnAltAndTheArrowsWalkIt) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TestTime time(MONITOR_TEST_SECONDS);
  const int last_title = MENU_TITLE_X[std::size(MENU_TITLE_X) - 1];
  // The window's inside lies at (600, 300).
  xdotool("mousemove " + std::to_string(600 + last_title) + " 310");
  WindowRun r(WINDOW_AT_600_300, "C", {}, "^RYT");
  ASSERT_NE(wait_for_log(r.log_path, "FPS", 0, time.left()), std::string::npos) << read_file(r.log_path);
  ASSERT_TRUE(x_program_caught_up(r.window, time.limit())) << read_file(r.log_path);
  xdotool("mousemove 100 100");
  ASSERT_TRUE(x_program_caught_up(r.window, time.limit())) << read_file(r.log_path);
  // The menu dropped below the title at x: its popup's left border lies
  // below the title, left of x.
  int left = -1;
  auto dropped_at = [&](int x) {
    return [&, x] {
      Popup popup;
      left = popup_around(picture_of(r.window), x, MENU_BAR_HEIGHT + POPUP_INSIDE, &popup) ? popup.left : -1;
      return left >= 0 && left <= x && x - left < TITLE_TO_POPUP;
    };
  };
  ASSERT_TRUE(alt_drops_the_menu(r.log_path, time.left())) << read_file(r.log_path);
  EXPECT_TRUE(x_wait_until(dropped_at(MENU_TITLE_X[0]), time.limit())) << "not the first menu: " << left;
  xdotool("key Right");
  EXPECT_TRUE(x_wait_until(dropped_at(MENU_TITLE_X[1]), time.limit())) << "Right did not walk to the second menu: "
                                                                        << left;
  EXPECT_TRUE(escape_closes_the_menu(r.log_path, time.left())) << read_file(r.log_path);
  close_run(r.run, time.left());
}

// In full screen the About box, chosen from the menu bar Alt shows, stands
// in the middle of the screen.
TEST_F(ImguiSdlKeys, ADialogInFullScreenStandsInTheMiddleOfTheScreen) {
  ASSERT_NE(wait_for_log(log_path_, "FPS", 0, ANSWER_SECONDS), std::string::npos) << read_file(log_path_);
  size_t full = press_until("F11", "screen\tfull\n", 0);
  ASSERT_NE(full, std::string::npos) << read_file(log_path_);
  size_t shown_bar = press_until("alt", "cursor\treleased\n", full);
  ASSERT_NE(shown_bar, std::string::npos) << read_file(log_path_);
  auto bar = [&] { return x_window_pixels(window_, MENU_BAR, 0, 0, 400, MENU_BAR_HEIGHT) > 400 * MENU_BAR_HEIGHT / 2; };
  ASSERT_TRUE(x_wait_until(bar, std::chrono::seconds(ANSWER_SECONDS)));
  // Help, the last title, and About, its first item.
  xdotool("mousemove --window " + window_ + " 352 10 click 1");
  auto menu = [&] { return x_window_pixels(window_, POPUP, 350, MENU_BAR_HEIGHT + 4, 400, MENU_BAR_HEIGHT + 36) > 1000; };
  ASSERT_TRUE(x_wait_until(menu, std::chrono::seconds(ANSWER_SECONDS)));
  xdotool("mousemove --window " + window_ + " 360 32 click 1");
  ASSERT_NE(wait_for_log(log_path_, "dialog\topen\t107\t", shown_bar, ANSWER_SECONDS), std::string::npos)
      << read_file(log_path_);
  // The box: its focused title bar, and below it the box down to the black
  // picture, seen in the screen-sized window.
  const uint8_t BLACK[3] = {0, 0, 0};
  int title[4] = {0, 0, 0, 0};
  Bmp bmp = shown(window_, log_path_, [&](const Bmp& shot) { return shot.width == 1280 && shot.focused_title(title); });
  ASSERT_GT(bmp.width, 0) << read_file(log_path_);
  int column = (title[0] + title[2]) / 2, bottom = title[3];
  while (bottom + 1 < bmp.height && !bmp.is(column, bottom + 1, BLACK)) ++bottom;
  EXPECT_NEAR(title[0] + title[2] + 1, bmp.width, 4);
  EXPECT_NEAR(title[1] + bottom + 1, bmp.height, 4);
}

}  // namespace
}  // namespace imgui_overlay_test
