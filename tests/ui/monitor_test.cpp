#include "ui/monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "machine/scheduler.h"
#include "support/guest_machine.h"
#include "support/wait_until.h"
#include "ui/textgrid.h"
#include "ui_fixture.h"

namespace monitor_test {
namespace {

constexpr int MON_CPU = 0;
constexpr int MON_YM2612 = 2;
constexpr int MON_SCHEDULER = 6;

class MonitorTest : public UiTest {
 protected:
  // The scheduler monitor's first row shows these two; a test changes the
  // first and looks for it there, in a row that held no such number before.
  void SetUp() override {
    UiTest::SetUp();
    sched_cycles_per_second = 16000000;
    sched_cycles_per_ms = 16000;
  }
  void TearDown() override {
    for (int n = 0; n < MON_COUNT; ++n) mon_close(n);
    emu_requests = 0;
    app_minimized = false;
  }
  static TextGrid& grid(int n) { return mon_grid(n); }
  static std::array<int, 4> rect(int n) {
    std::array<int, 4> r{};
    gui_get_window_rect(grid(n).window, r.data());
    return r;
  }
  // The scheduler monitor's first row, as the last drawing wrote it.
  static std::string clock_row() { return mon_grid_row(grid(MON_SCHEDULER), 0); }
};

// A monitor opens beside the main window (646 x 529), never over it: right
// of it, else below it, else left, else above, wholly on the screen; a
// second one 20 pixels further down and right. Where none of those fits,
// it opens over the main window but never over its menu bar.
TEST_F(MonitorTest, MonitorsOpenBesideTheMainWindowOnTheScreen) {
  constexpr int W = 28 * 6 + 2 * 3, H = 17 * 12 + 23 + 2 * 3;  // the CPU monitor's frame round its grid
  struct Case {
    int screen_w, screen_h;
    int main_x, main_y;
    int x, y;  // where the first monitor opens
  };
  const Case cases[] = {
      {1280, 1024, 100, 50, 746, 50},      // right
      {1280, 1024, 500, 50, 500, 579},     // below
      {1280, 1024, 600, 480, 600 - W, 480},  // left
      {800, 1024, 100, 480, 100, 480 - H},   // above
      // Nowhere whole: right, as far as the screen allows, below the
      // main window's menu bar.
      {700, 600, 0, 0, 700 - W, 3 + 23 + 20},
      {700, 700, 0, 100, 700 - W, 100 + 3 + 23 + 20},
  };
  for (const Case& c : cases) {
    for (int n = 0; n < MON_COUNT; ++n) {
      mon_close(n);
      mon_grid(n).font = 0;  // a grid never set up in this run
    }
    app_screen_width = c.screen_w;
    app_screen_height = c.screen_h;
    gui_set_window_pos(app_main_window, c.main_x, c.main_y);
    mon_open(MON_CPU);
    std::array<int, 4> first = rect(MON_CPU);
    EXPECT_EQ(first[0], c.x) << c.main_x << "," << c.main_y;
    EXPECT_EQ(first[1], c.y) << c.main_x << "," << c.main_y;
    // The client holds the grid; the frame and caption lie around it.
    EXPECT_EQ(first[2], W);
    EXPECT_EQ(first[3], H);
    if (&c != &cases[0]) continue;
    mon_open(MON_YM2612);
    std::array<int, 4> second = rect(MON_YM2612);
    EXPECT_EQ(second[0], first[0] + 20);
    EXPECT_EQ(second[1], first[1] + 20);
    EXPECT_TRUE(checked(MENU_CMD_MONITOR + MON_CPU));
    EXPECT_TRUE(checked(MENU_CMD_MONITOR + MON_YM2612));
    EXPECT_EQ(mon_open_count.load(), 2);
  }
}

// Where no place beside the main window takes a monitor whole, it is pulled
// onto the screen by the size it opens with (MEMORY's sizing frame, scroll
// bar and menu bar among it): every monitor, opened alone, lies wholly on
// the screen, its title bar and close box with it.
TEST_F(MonitorTest, EveryMonitorPulledOntoTheScreenLiesWhollyOnIt) {
  constexpr int SCREEN_W = 1100, SCREEN_H = 600;
  for (int n = 0; n < MON_COUNT; ++n) {
    SCOPED_TRACE(n);
    for (int m = 0; m < MON_COUNT; ++m) {
      mon_close(m);
      mon_grid(m).font = 0;  // a grid never set up in this run
    }
    app_screen_width = SCREEN_W;
    app_screen_height = SCREEN_H;
    gui_set_window_pos(app_main_window, 400, 50);
    mon_open(n);
    std::array<int, 4> r = rect(n);
    EXPECT_GE(r[0], 0);
    EXPECT_GE(r[1], 0);
    EXPECT_LE(r[0] + r[2], SCREEN_W);
    EXPECT_LE(r[1] + r[3], SCREEN_H);
  }
}

TEST_F(MonitorTest, ReopeningKeepsPlaceSizeAndIntervalAndDrawsAtOnce) {
  mon_open(MON_CPU);
  WindowHandle window = grid(MON_CPU).window;
  gui_set_window_pos(window, 300, 200);
  gui_send_message(window, WM_COMMAND, MON_CMD_INTERVAL_LOW, 0);
  gui_send_message(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(mon_is_open(MON_CPU));
  EXPECT_FALSE(checked(MENU_CMD_MONITOR + MON_CPU));
  EXPECT_FALSE(gui_is_window(window));
  mon_open(MON_YM2612);  // another monitor in between changes nothing
  mon_open(MON_CPU);
  std::array<int, 4> again = rect(MON_CPU);
  EXPECT_EQ(again[0], 300);
  EXPECT_EQ(again[1], 200);
  EXPECT_EQ(again[2], 28 * 6 + 2 * 3);
  EXPECT_EQ(grid(MON_CPU).interval, 10);
  // Drawn by the window itself, with no tick of the refresh thread.
  gdi_clear_records();
  pump();
  EXPECT_EQ(mon_grid_row(grid(MON_CPU), 0).substr(0, 4), "CORE");
  bool shown = false;
  for (const GdiRecord& r : gdi_records()) shown |= r.kind == GdiRecord::BIT_BLT && r.source == grid(MON_CPU).bitmap;
  EXPECT_TRUE(shown);
}

// A tick's repaint may still wait in the queue when the window closes (the
// refresh thread draws every 20 ms, faster than a loaded GUI thread paints):
// the window opened next still shows each tick.
TEST_F(MonitorTest, AWindowClosedWithARepaintWaitingIsRepaintedWhenOpenedAgain) {
  auto blits_of_grid = [] {
    int blits = 0;
    for (const GdiRecord& r : gdi_records())
      blits += r.kind == GdiRecord::BIT_BLT && r.source == grid(MON_SCHEDULER).bitmap;
    return blits;
  };
  mon_open(MON_SCHEDULER);
  pump();
  sched_cycles_per_second = 7001;
  mon_refresh_pass();  // draws and asks for a repaint, not yet done
  mon_close(MON_SCHEDULER);
  mon_open(MON_SCHEDULER);
  gdi_clear_records();
  pump();
  EXPECT_EQ(blits_of_grid(), 1);
  sched_cycles_per_second = 7002;
  mon_refresh_pass();
  pump();
  EXPECT_EQ(blits_of_grid(), 2);
}

TEST_F(MonitorTest, TheIntervalPopupChecksTheIntervalAndLowRedrawsEveryTenTicks) {
  mon_open(MON_SCHEDULER);
  pump();
  WindowHandle window = grid(MON_SCHEDULER).window;
  struct Case {
    int answer;
    int interval;
  };
  const Case cases[] = {{MON_CMD_INTERVAL_MIDDLE, 5}, {0, 5}, {MON_CMD_INTERVAL_LOW, 10}, {MON_CMD_INTERVAL_HIGH, 1}};
  for (const Case& c : cases) {
    gui_answer_popup(c.answer);
    gui_send_message(window, WM_RBUTTONUP, 0, 5 | 7 << 16);
    EXPECT_EQ(grid(MON_SCHEDULER).interval, c.interval) << c.answer;
    MenuHandle popup = mon_interval_menu(grid(MON_SCHEDULER).interval);
    for (int id = MON_CMD_INTERVAL_HIGH; id <= MON_CMD_INTERVAL_LOW; ++id) {
      MenuItemInfo info{};
      ASSERT_TRUE(gui_get_menu_item(popup, id, &info));
      EXPECT_EQ((info.flags & MF_CHECKED) != 0, id - MON_CMD_INTERVAL_HIGH == (c.interval == 1 ? 0 : c.interval == 5 ? 1 : 2));
    }
  }
  gui_answer_popup(MON_CMD_INTERVAL_LOW);
  gui_send_message(window, WM_RBUTTONUP, 0, 0);
  mon_refresh_pass();  // the redraw the window's first drawing left due
  for (int32_t rate = 1000; rate < 1030; ++rate) {
    sched_cycles_per_second = rate;
    mon_refresh_pass();
    bool redrawn = clock_row().find(std::to_string(rate)) != std::string::npos;
    EXPECT_EQ(redrawn, (rate - 1000) % 10 == 9) << rate;
  }
}

TEST_F(MonitorTest, NoTickWhilePausedOrMinimised) {
  mon_open(MON_SCHEDULER);
  pump();
  struct Case {
    uint32_t requests;
    bool minimized;
    bool ticks;
  };
  const Case cases[] = {
      {EMU_REQ_PAUSE_SYSTEM, false, false},
      {EMU_REQ_PAUSE_USER, false, false},
      {0, true, false},
      {0, false, true},
  };
  int32_t rate = 5000;
  for (const Case& c : cases) {
    emu_requests = c.requests;
    app_minimized = c.minimized;
    sched_cycles_per_second = ++rate;
    mon_refresh_pass();
    EXPECT_EQ(clock_row().find(std::to_string(rate)) != std::string::npos, c.ticks) << c.requests << c.minimized;
  }
}

TEST_F(MonitorTest, FullScreenClosesTheOpenMonitorsAndReopensThemAfter) {
  mon_open(MON_CPU);
  mon_open(MON_SCHEDULER);
  mon_hide_all(true);
  for (int n = 0; n < MON_COUNT; ++n) EXPECT_FALSE(mon_is_open(n)) << n;
  EXPECT_EQ(mon_open_count.load(), 0);
  EXPECT_EQ(gui_get_focus(), app_main_window);
  mon_hide_all(false);
  for (int n = 0; n < MON_COUNT; ++n) EXPECT_EQ(mon_is_open(n), n == MON_CPU || n == MON_SCHEDULER) << n;
  EXPECT_TRUE(gui_is_window(grid(MON_SCHEDULER).window));
  mon_hide_all(false);  // nothing is remembered twice
  EXPECT_EQ(mon_open_count.load(), 2);
}

TEST_F(MonitorTest, TheRefreshThreadSleepsWhileNoMonitorIsOpen) {
  mon_init();
  auto passes_after = [](int ms) {
    uint32_t before = mon_refresh_passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return mon_refresh_passes() - before;
  };
  auto a_pass_comes = [] {
    uint32_t before = mon_refresh_passes();
    // The count's own wake is the refresh thread's, inside the monitors.
    return wait_until([&] { return mon_refresh_passes() != before; }, std::chrono::seconds(120),
                      std::chrono::milliseconds(10));
  };
  EXPECT_EQ(passes_after(120), 0u);
  mon_open(MON_CPU);
  EXPECT_TRUE(a_pass_comes());
  gui_set_focus(grid(MON_CPU).window);
  mon_close(MON_CPU);
  EXPECT_EQ(gui_get_focus(), app_main_window);
  // A pass on its way when the monitor closed may still end, however late;
  // a thread that went on would make about ten.
  EXPECT_LE(passes_after(200), 1u);
  mon_open(MON_CPU);
  EXPECT_TRUE(a_pass_comes());
  FontHandle font = mon_font();
  mon_shutdown();
  EXPECT_FALSE(mon_is_open(MON_CPU));
  EXPECT_EQ(passes_after(100), 0u);
  FontParams params;
  EXPECT_FALSE(gdi_font_params(font, &params));  // the font went with them
}

}  // namespace

namespace {

// The grid rows a run logged for monitor n, by row.
std::map<int, std::string> grid_rows(const std::vector<std::string>& lines, int n, size_t dump) {
  std::map<int, std::string> rows;
  size_t seen = 0;
  for (const std::string& line : lines) {
    size_t tab = line.find('\t'), second = line.find('\t', tab + 1);
    if (std::stoi(line.substr(0, tab)) != n) continue;
    int row = std::stoi(line.substr(tab + 1, second - tab - 1));
    if (row == 0) ++seen;
    if (seen == dump + 1) rows[row] = line.substr(second + 1);
  }
  return rows;
}

TEST(MonitorRun, AScriptOpensEveryMonitorAndDumpsTheirGrids) {
  TempFolder folder;
  install_guest_machine(folder, "halt_rom.bin");
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  // The monitors opened, the guest halted, then paused.
  std::string script;
  for (int id = MENU_CMD_MONITOR; id <= MENU_CMD_MONITOR + 6; ++id) script += "command " + std::to_string(id) + "\n";
  script += "wait halt\n";
  for (int n = 0; n < MON_COUNT; ++n) script += "monitor dump " + std::to_string(n) + "\n";
  script += "command 40092\nmonitor dump 0\nclose\n";
  write_file(folder / "script.txt", script);
  ProgramResult result = run_ryt(folder.path().string(), {},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                  "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")},
                                 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(folder / "log.txt");
  std::vector<std::string> lines = log_lines(folder / "log.txt", "grid");
  EXPECT_EQ(log.find("script\t"), std::string::npos) << log;
  for (int n = 0; n < MON_COUNT; ++n) EXPECT_FALSE(grid_rows(lines, n, 0).empty()) << n << "\n" << log;
  std::map<int, std::string> cpu = grid_rows(lines, 0, 0);
  EXPECT_EQ(cpu[1].substr(0, 12), "EIP 00000100") << log;  // the halt instruction's own address
  EXPECT_EQ(cpu[14].substr(20), "HALT YES") << log;
  std::map<int, std::string> scheduler = grid_rows(lines, 6, 0);
  ASSERT_EQ(scheduler[16].substr(0, 4), "NO13") << log;
  EXPECT_GT(std::stoi(scheduler[16].substr(4)), 0) << log;  // VSYNC armed
  // Paused, the thread still wakes: the later dump answers too.
  EXPECT_EQ(grid_rows(lines, 0, 1)[14].substr(20), "HALT YES") << log;
}

}  // namespace
}  // namespace monitor_test
