/*
 * Checks the program's start-up and shut-down from outside: host CPU probing, surface and window
 * sizing, the debug log, the order of device inits, ROM checks and window placement. Tests write
 * ROM and ini files into a temporary folder, point app_folder at it, set the defaults, run
 * app_detect_environment and then app_init, which returns true on failure. Results are read from
 * globals, from files in the folder and, under AppStartup, from the text log of the headless GUI.
 * Settings, machine and GUI are process-wide globals, so the fixtures clear what an earlier run
 * left behind.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "app/settings.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "machine/cpu_facade.h"
#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/pit.h"
#include "machine/scheduler.h"
#include "machine/system_ports.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "sound/sound_stream.h"
#include "support/failing_writes.h"
#include "support/lifecycle_order.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/monitor.h"
#include "ui/statusbar.h"
#include "video/display_geometry.h"
#include "video/sprite.h"
#include "video/video.h"

namespace app_test {
namespace fs = std::filesystem;

namespace {

// Writes the four images whose presence lets app_init succeed. The fill bytes differ per file and
// carry no code; only names and sizes resemble real ROMs.
void write_towns_roms(const fs::path& folder) {
  write_file(folder / "fmt_sys.rom", std::string(256 * 1024, '\x11'));
  write_file(folder / "fmt_fnt.rom", std::string(256 * 1024, '\x22'));
  write_file(folder / "fmt_dos.rom", std::string(512 * 1024, '\x33'));
  write_file(folder / "fmt_dic.rom", std::string(512 * 1024, '\x44'));
}

// --- host CPU feature probes -------------------------------------------------

struct FakeCpu {
  // False stands for a processor without the CPUID instruction; the other fields must then have no
  // effect.
  bool has_cpuid;
  uint32_t vendor_ecx;
  uint32_t leaf1_edx;
  uint32_t ext_edx;
  // False freezes the counter, so that two reads return the same value.
  bool tsc_runs;
};

// The CpuidSource callbacks take no context argument, so the processor under test is passed
// through this pointer. Set it before probing: the callbacks dereference it unchecked, and it must
// point at an object that outlives the probing.
const FakeCpu* fake_cpu;
uint64_t fake_tsc;

bool fake_toggles() { return fake_cpu->has_cpuid; }
// Answers just the leaves 0, 1 and 0x80000001. Leaf 0x80000000 gives zeros, so a probe that first
// asked it for the highest extended leaf would find none, and the 3DNow! cases would fail.
CpuidRegs fake_cpuid(uint32_t leaf) {
  if (leaf == 0) return {1, 0, fake_cpu->vendor_ecx, 0};
  if (leaf == 1) return {0, 0, 0, fake_cpu->leaf1_edx};
  if (leaf == 0x80000001) return {0, 0, 0, fake_cpu->ext_edx};
  return {0, 0, 0, 0};
}
// Moves on by 1000 with each read while the counter runs, and otherwise returns one constant.
// fake_tsc is not reset between cases, so a running counter keeps rising.
uint64_t fake_rdtsc() { return fake_cpu->tsc_runs ? (fake_tsc += 1000) : 0x123456789ull; }
const CpuidSource FAKE_SOURCE = {fake_toggles, fake_cpuid, fake_rdtsc};

// The last four letters of the CPUID vendor string, first letter in the low byte: 0x6E is 'n', the
// top byte 0x6C is 'l'.
constexpr uint32_t INTEL_ECX = 0x6C65746E;  // "ntel"
constexpr uint32_t AMD_ECX = 0x444D4163;    // "cAMD"
constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, TSC = 1u << 4;
// These two are bits of leaf 0x80000001, unlike the four above, which belong to leaf 1. They go
// into ext_edx, not leaf1_edx.
constexpr uint32_t NOW = 1u << 31, NOW_EXT = 1u << 30;

// One processor and the values the six probes must return for it, in the order in which the test
// calls them.
struct ProbeCase {
  const char* name;
  FakeCpu cpu;
  int mmx, sse, sse2, now, now_ext, rdtsc;
};

// The rows vary the conditions a probe depends on. "no cpuid" sets all the feature bits and still
// expects zeros. "amd extended only" has SSE in leaf 1 and NOW_EXT in the extended leaf, so just
// those two probes give 1; its counter runs, but without the TSC bit rdtsc stays 0.
const ProbeCase PROBE_CASES[] = {
    {"no cpuid", {false, AMD_ECX, MMX | SSE | SSE2 | TSC, NOW | NOW_EXT, true}, 0, 0, 0, 0, 0, 0},
    {"intel never has 3dnow", {true, INTEL_ECX, MMX | SSE | SSE2 | TSC, NOW | NOW_EXT, true}, 1, 1, 1, 0, 0, 1},
    {"amd with 3dnow", {true, AMD_ECX, MMX | TSC, NOW | NOW_EXT, true}, 1, 0, 0, 1, 1, 1},
    {"amd extended only", {true, AMD_ECX, SSE, NOW_EXT, true}, 0, 1, 0, 0, 1, 0},
    {"stopped counter", {true, AMD_ECX, TSC, 0, false}, 0, 0, 0, 0, 0, 0},
    {"counter without its bit", {true, AMD_ECX, 0, 0, true}, 0, 0, 0, 0, 0, 0},
};

TEST(AppProbes, FeatureBitsFollowCpuid) {
  for (const ProbeCase& c : PROBE_CASES) {
    fake_cpu = &c.cpu;
    host_set_cpuid_source(&FAKE_SOURCE);
    EXPECT_EQ(host_has_mmx(), c.mmx) << c.name;
    EXPECT_EQ(host_has_sse(), c.sse) << c.name;
    EXPECT_EQ(host_has_sse2(), c.sse2) << c.name;
    EXPECT_EQ(host_has_3dnow(), c.now) << c.name;
    EXPECT_EQ(host_has_3dnow_ext(), c.now_ext) << c.name;
    EXPECT_EQ(host_has_rdtsc(), c.rdtsc) << c.name;
  }
  host_set_cpuid_source(nullptr);
}

TEST(AppProbes, EnvironmentStoresTheSixFeatureBytes) {
  // Static because fake_cpu still points here after the test has returned.
  static const FakeCpu amd = {true, AMD_ECX, MMX | SSE2 | TSC, NOW, true};
  fake_cpu = &amd;
  host_set_cpuid_source(&FAKE_SOURCE);
  cfg_set_defaults();
  app_detect_environment();
  // Same order as in ProbeCase: MMX, SSE, SSE2, 3DNow!, its extension, RDTSC. The zeros are SSE
  // and the extension, whose bits the processor above lacks.
  const uint8_t expected[6] = {1, 0, 1, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(host_cpu_features, host_cpu_features + 6),
            std::vector<uint8_t>(expected, expected + 6));
  host_set_cpuid_source(nullptr);
}

// --- environment -------------------------------------------------------------

TEST(AppEnvironment, SmallScreenFallsBackToTheStandardSurface) {
  // Gives the surface numbers 1 and 4 known sizes, so that the sums below do not depend on sizes
  // set elsewhere.
  ui_set_surface_size(1, 768, 512);
  ui_set_surface_size(4, 1024, 768);
  cfg_set_defaults();
  settings.SurfaceSize = 4;  // 1024 x 768
  settings.WindowZoom = 4;
  // 1024 is wider than this screen's 1000, so surface 4 cannot be used even unzoomed.
  host_set_screen_size(1000, 800);
  app_detect_environment();
  EXPECT_EQ(settings.SurfaceSize, 0);
  EXPECT_EQ(app_base_width, 640);
  // x2.0 of 640 x 480 does not fit either: scaled down to the screen's
  // width less the frame, the zoom step kept.
  EXPECT_EQ(ui_client_width, 1000 - 2 * 3);
  // The height follows the reduced width in the proportion of 1280 x 960: 960 * 994 / 1280 is
  // 745.5, cut to 745.
  EXPECT_EQ(ui_client_height, 960 * (1000 - 2 * 3) / 1280);
  EXPECT_EQ(settings.WindowZoom, 4);

  cfg_set_defaults();
  settings.SurfaceSize = 1;  // 768 x 512
  settings.WindowZoom = 1;
  // Here everything fits, so the choice is kept. Zoom step 1 is x1.25: 768 x 512 becomes 960 x
  // 640.
  host_set_screen_size(1920, 1080);
  app_detect_environment();
  EXPECT_EQ(settings.SurfaceSize, 1);
  EXPECT_EQ(app_base_width, 768);
  EXPECT_EQ(ui_client_width, 960);
  EXPECT_EQ(ui_client_height, 640);
}

TEST(AppEnvironment, MartyFollowsTheModelAndSpeedModeTheSetting) {
  cfg_set_defaults();
  settings.TownsMachineID = 19;
  settings.FullSpeed = 2;
  app_detect_environment();
  EXPECT_EQ(emu_is_marty, 1);
  EXPECT_EQ(emu_speed_mode, 2);
  EXPECT_EQ(emu_requests.load(), 0u);
  EXPECT_EQ(app_host_depth, 16);
}

// A test that starts the program begins without the window and class of
// an earlier start, and leaves no machine behind that points into freed
// blocks.
class AppRun : public ::testing::Test {
 protected:
  // Shuts the GUI down before resetting it, and sets the line counter to 0 so that the next debug
  // line is number 1.
  void SetUp() override {
    gui_shutdown();  // of a run a failed test left going
    gui_reset_for_test();
    app_log_seq = 0;
  }
  // Also runs after tests that never built a machine and after those whose app_shutdown has freed
  // the blocks already, so emu_free_memory must accept having nothing to free.
  void TearDown() override {
    emu_free_memory();
  }
};
using AppDebugLog = AppRun;
using AppPlacement = AppRun;
using AppStartupSettings = AppRun;

// --- debug.log ----------------------------------------------------------------

TEST_F(AppDebugLog, NumbersLinesFromOneAndStartsEmptyEachRun) {
  TempFolder folder;
  app_folder = folder.with_slash();
  write_file(folder.path() / "debug.log", std::string(10, 'x'));
  cfg_set_defaults();
  app_detect_environment();
  // Without ROM files the start-up fails after it emptied the log.
  EXPECT_TRUE(app_init(1));
  app_debug_log("first\n");
  // The percent signs must reach the file unchanged: app_debug_log takes finished text, not a
  // format with arguments.
  app_debug_log("second %d %s\n");
  EXPECT_EQ(read_file(folder.path() / "debug.log"), "00001: first\n00002: second %d %s\n");
}

// The first line goes to a folder that does not exist, yet it uses up number 1. The gap in the
// numbering thus shows that a line is missing.
TEST_F(AppDebugLog, ALostLineStillCounts) {
  app_folder = "/nonexistent-ryt-folder/";
  app_log_seq = 0;
  app_debug_log("lost\n");
  TempFolder folder;
  app_folder = folder.with_slash();
  app_debug_log("kept\n");
  EXPECT_EQ(read_file(folder.path() / "debug.log"), "00002: kept\n");
}

// --- start-up and shut-down orders ---------------------------------------------

class AppStartup : public AppRun {
 protected:
  // The base class goes first because it shuts down and resets the GUI that is started here. The
  // backend and log path are put in the environment before gui_init, and the defaults are set
  // before app_detect_environment works from them. A test that changes a setting which feeds the
  // detection must call it again.
  void SetUp() override {
    AppRun::SetUp();
    log_path_ = folder_.path() / "headless.log";
    setenv("RYT_BACKEND", "headless", 1);
    setenv("RYT_HEADLESS_LOG", log_path_.c_str(), 1);
    gui_init();
    io_latches = nullptr;  // no device of a run before
    app_folder = folder_.with_slash();
    cfg_set_defaults();
    app_detect_environment();
    app_ui_english = 1;
  }
  // The GUI stops before the base class frees the machine's memory.
  void TearDown() override {
    gui_shutdown();
    AppRun::TearDown();
  }

  // A new folder per test, as the fixture is constructed anew each time. The headless log lies in
  // it too, so searches cannot hit lines of another test.
  TempFolder folder_;
  fs::path log_path_;
};

// The device inits, before the display and after it.
std::vector<LifecycleStep> device_inits() {
  // The begin and end iterators come from separate calls, so both functions must return views of
  // the same lasting table, not a fresh container.
  std::vector<LifecycleStep> steps(app_device_inits().begin(), app_device_inits().end());
  steps.insert(steps.end(), app_device_inits_after_display().begin(), app_device_inits_after_display().end());
  return steps;
}

// Each entry names a step, one that must come later, and the reason. New inits may go anywhere
// that keeps these pairs in order; a new dependency needs a new entry.
TEST(AppOrders, DeviceInitsComeAfterWhatTheyBuildOn) {
  expect_lifecycle_order(
      device_inits(),
      {
          {app_init_ports, lifecycle_call<pit_init>,
           "the I/O init builds the port tables anew; the timers add their handlers to them"},
          {lifecycle_call<dma_init>, lifecycle_call<fdc_init>,
           "the DMA init clears every channel; the floppy controller then registers its callbacks and buffer"},
          {lifecycle_call<cdrom_init>, lifecycle_call<cdrom_settle_delay>, "the CD back-end is chosen at its init"},
          {lifecycle_call<cdrom_init>, lifecycle_call<cdrom_stop>, "the CD back-end is chosen at its init"},
          {lifecycle_call<kbd_init>, lifecycle_call<kbd_sync_acquire>, "the keyboard is acquired once it is open"},
          {lifecycle_call<mouse_init>, lifecycle_call<mouse_sync_acquire>, "the mouse is acquired once it is open"},
          {app_apply_brightness, lifecycle_call<video_build_color_tables>,
           "the colour tables are built from the brightness ramps"},
      });
}

// The monitors' thread reads the devices until the monitors shut down, and
// every device may hold a pointer into the host blocks freed last.
TEST(AppOrders, ShutdownStopsTheMonitorsFirstAndFreesTheMemoryLast) {
  std::span<const LifecycleStep> steps = app_shutdown_steps();
  expect_lifecycle_order(steps, {});
  // Stops here on an empty list, since front() and back() of an empty span are undefined.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), lifecycle_call<mon_shutdown>);
  EXPECT_EQ(steps.back(), lifecycle_call<emu_free_memory>);
}

TEST_F(AppStartup, BuildsTheMachineAndSavesTheBackupRamAtTheEnd) {
  write_towns_roms(folder_.path());
  // False means success. An assertion rather than an expectation, because the checks below read
  // the built machine.
  ASSERT_FALSE(app_init(1));
  EXPECT_EQ(emu_requests.load(), 0u);
  EXPECT_EQ(emu_ram_mb, 8);
  EXPECT_NE(app_main_window, 0u);
  EXPECT_NE(io_latches, nullptr);
  EXPECT_EQ(snd_wave_ram, emu_system_block + SYS_WAVE_RAM);  // the last half of the order ran
  EXPECT_NE(read_file(log_path_).find("title\tRYT\n"), std::string::npos);
  app_shutdown();
  EXPECT_EQ(emu_system_block, nullptr);
  // No part of the machine keeps a pointer into the freed blocks.
  EXPECT_EQ(io_latches, nullptr);
  EXPECT_EQ(snd_wave_ram, nullptr);
  EXPECT_EQ(video_vram_base, nullptr);
  EXPECT_EQ(sprite_ram, nullptr);
  EXPECT_EQ(mem_ram_page_ptr(0), nullptr);
  // A completed start-up writes the backup RAM at the end.
  EXPECT_EQ(fs::file_size(folder_.path() / "cmos.dat"), 8192u);
}

// A card whose image refuses the guest's changes to the end: the end of
// the run tells in a box that they are lost, naming the file, also with the
// status bar shown (it goes with the window).
TEST_F(AppStartup, TheEndTellsInABoxThatACardsUnwrittenChangesAreLost) {
  write_towns_roms(folder_.path());
  settings.StatusBar = 1;
  ASSERT_FALSE(app_init(1));
  ASSERT_TRUE(ui_statusbar_shown());
  // The image is twice this size, 512 KB, so the offset lies inside the card. The file limit is
  // half of it, 128 KB, so writing the changed byte at 256 KB back to the host fails.
  const uint32_t far = 0x40000;  // past the limit below
  std::string card = folder_.file("card.icm");
  write_file(card, std::string(2 * far, '\xFF'));
  ASSERT_FALSE(icm_mount_image(card));
  {
    // The limit must still hold during app_shutdown, so that the last attempt to write fails as
    // well; the block ends it before the files are read.
    FileSizeLimit limit(far / 2);
    mem_write_byte(0xC0000000 + far, 0x5A);
    io_out(0x491, 1, 0);  // a write-back the host refuses
    app_shutdown();
  }
  std::string log = read_file(log_path_);
  EXPECT_NE(log.find("box\tRYT window\tThe IC card image cannot be written: the changes to " + card + " are lost\n"),
            std::string::npos)
      << log;
  // The image keeps its old bytes and size: the 0x5A never reached it, and the failed write did
  // not cut it short.
  EXPECT_EQ(read_file(card), std::string(2 * far, '\xFF'));
}

TEST_F(AppStartup, MissingRomsShowTheBoxAndSkipTheDevices) {
  // Two of the four: the box and the terminal name the other two and the
  // folder.
  write_file(folder_.path() / "fmt_sys.rom", std::string(256 * 1024, '\x11'));
  // In capitals on purpose: this file must count as found although the expected names are in lower
  // case, so the box lists only the other two.
  write_file(folder_.path() / "FMT_FNT.ROM", std::string(256 * 1024, '\x22'));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(app_init(1));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(io_latches, nullptr);
  // The headless log writes a line break as a backslash and an n, keeping a box on one line. The
  // terminal gets real breaks, hence the conversion further down.
  std::string text = "必要なROMファイルが揃っていません\\nFatal error: Required ROM files are missing.\\n\\n"
                     "fmt_dos.rom\\nfmt_dic.rom\\n" + app_folder;
  EXPECT_NE(read_file(log_path_).find("box\tRYT window\t" + text + "\n"), std::string::npos) << read_file(log_path_);
  std::string unescaped = text;
  for (size_t at; (at = unescaped.find("\\n")) != std::string::npos;) unescaped.replace(at, 2, "\n");
  EXPECT_NE(printed.find(unescaped), std::string::npos) << printed;
  // Shutting down must also work after a failed start, when no devices were set up.
  app_shutdown();
  // An incomplete start-up never writes the backup RAM.
  EXPECT_FALSE(fs::exists(folder_.path() / "cmos.dat"));
}

TEST_F(AppStartup, MartyWithoutItsRomsStartsAsTowns) {
  write_towns_roms(folder_.path());
  write_file(folder_.path() / "mar_ex0.rom", std::string(512 * 1024, '\x55'));
  settings.TownsMachineID = 19;
  // SetUp already ran the detection with the default model; it has to run again to take up the
  // changed one.
  app_detect_environment();
  ASSERT_FALSE(app_init(1));
  EXPECT_EQ(emu_is_marty, 0);
  // The fallback affects this run alone: the user's chosen model stays in the settings.
  EXPECT_EQ(settings.TownsMachineID, 19);
  app_shutdown();
}

TEST_F(AppStartup, AutorunCountdownShowsSecondsAndEnds) {
  // One timer call takes 10 off, so 1010 becomes 1000 after the first.
  app_autorun_countdown = 1010;
  app_timer_20ms(0, WM_TIMER, 1, 0);
  EXPECT_EQ(app_autorun_countdown.load(), 1000);
  app_timer_20ms(0, WM_TIMER, 1, 0);  // still 1 s: no new text
  app_timer_20ms(0, WM_TIMER, 1, 0);  // 0 s
  // After three calls about 98 more are needed at 10 each; the bound of 200 leaves room and keeps
  // a stuck countdown from hanging the test.
  for (int i = 0; i < 200 && app_autorun_countdown.load() != 0; ++i) app_timer_20ms(0, WM_TIMER, 1, 0);
  EXPECT_EQ(app_autorun_countdown.load(), 0);
  std::string log = read_file(log_path_);
  size_t one = log.find("status\tDisabling CD-Autorun (1 sec. left)\n");
  size_t zero = log.find("status\tDisabling CD-Autorun (0 sec. left)\n");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(zero, std::string::npos);
  // The text is sent only when the number of seconds changes, so this one must not appear twice.
  EXPECT_EQ(log.find("status\tDisabling CD-Autorun (1 sec. left)\n", one + 1), std::string::npos);
  EXPECT_NE(log.find("status\t\n", zero), std::string::npos);
  // The host Shift key is held while the countdown runs and let go at its end.
  size_t down = log.find("hostkey\tshift down\n");
  ASSERT_NE(down, std::string::npos);
  EXPECT_GT(down, one);
  EXPECT_LT(down, zero);
  EXPECT_NE(log.find("hostkey\tshift up\n", zero), std::string::npos);
}

// A saved position and where the window must open. Each axis is judged alone, and one out of reach
// becomes 0: x = -401 gives 0 while y = 10 stays. The limits are inclusive: -400 and 1920 - 32 =
// 1888 are kept across, -23 and 1080 - 32 = 1048 down, and one step further is not.
struct PlacementCase {
  int pos_x, pos_y;
  int x, y;
};

// The saved position is kept unless the window would be out of reach on the
// 1920 x 1080 screen.
const PlacementCase PLACEMENT_CASES[] = {
    {-401, 10, 0, 10}, {-400, 10, -400, 10}, {1888, 1048, 1888, 1048}, {1889, 1049, 0, 0},
    {100, -23, 100, -23}, {100, -24, 100, 0},
};

TEST_F(AppPlacement, KeepsTheSavedPositionWithinReach) {
  for (const PlacementCase& c : PLACEMENT_CASES) {
    TempFolder folder;
    write_towns_roms(folder.path());
    app_folder = folder.with_slash();
    cfg_set_defaults();
    host_set_screen_size(1920, 1080);
    app_detect_environment();
    // Set after cfg_set_defaults, which would overwrite them, and before app_init, which places
    // the window.
    settings.WindowPosX = c.pos_x;
    settings.WindowPosY = c.pos_y;
    ASSERT_FALSE(app_init(1));
    int rect[4];
    ASSERT_TRUE(gui_get_window_rect(app_main_window, rect));
    EXPECT_EQ(rect[0], c.x) << c.pos_x;
    EXPECT_EQ(rect[1], c.y) << c.pos_y;
    // The same for every position, so these two are width and height, not the right and bottom
    // edges.
    EXPECT_EQ(rect[2], 640 + 6);
    EXPECT_EQ(rect[3], 480 + 6 + 20 + 23);
    app_shutdown();
    // app_shutdown leaves the window and its class in place; both must go, the window first,
    // before the next round's app_init creates them again.
    gui_destroy_window(app_main_window);
    gui_unregister_class("Ryt");
  }
}

// Values of ryt.ini at the ends of 32 bits start the machine cleanly, each
// key brought into its range.
TEST_F(AppStartupSettings, ExtremeValuesStartCleanly) {
  struct Case {
    const char* key;  // in [Screen] unless it names [General]'s window position
    const char* value;
    // Null for the custom sizes: a member pointer cannot name an array element, so those rows use
    // index instead.
    int32_t Settings::*field;
    int index;  // of CustomSizeW/H
    int32_t expected;
  };
  // Custom sizes go to the nearer end of their range, 640 to 768 across and 480 to 512 down.
  // Window positions and brightness return to 0 from either extreme.
  const Case cases[] = {
      {"WindowPosX", "2147483647", &Settings::WindowPosX, -1, 0},
      {"WindowPosX", "-2147483648", &Settings::WindowPosX, -1, 0},
      {"WindowPosY", "2147483647", &Settings::WindowPosY, -1, 0},
      {"WindowPosY", "-2147483648", &Settings::WindowPosY, -1, 0},
      {"Brightness", "2147483647", &Settings::Brightness, -1, 0},
      {"Brightness", "-2147483648", &Settings::Brightness, -1, 0},
      {"CustomSizeW1", "0", nullptr, 0, 640},
      {"CustomSizeW1", "-2147483648", nullptr, 0, 640},
      {"CustomSizeW1", "2147483647", nullptr, 0, 768},
      {"CustomSizeH1", "0", nullptr, 0, 480},
      {"CustomSizeH1", "2147483647", nullptr, 0, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    TempFolder folder;
    write_towns_roms(folder.path());
    // Window positions belong to [General], so no [Screen] header may come before them in the
    // file.
    bool window_key = std::string(c.key).rfind("WindowPos", 0) == 0;
    write_file(folder.path() / "ryt.ini", std::string("[General]\r\nfirstboot=0\r\n") +
                                              (window_key ? "" : "[Screen]\r\nSurfaceSize=1\r\n") + c.key + "=" +
                                              c.value + "\r\n");
    app_folder = folder.with_slash();
    host_set_screen_size(1920, 1080);
    ASSERT_FALSE(cfg_load_ini());
    app_detect_environment();
    // The field is tested first because "WindowPosX" contains a 'W' too; among the custom sizes
    // that letter tells width from height.
    int32_t value = c.field ? settings.*c.field
                    : std::string(c.key).find('W') != std::string::npos ? settings.CustomSizeW[c.index]
                                                                        : settings.CustomSizeH[c.index];
    EXPECT_EQ(value, c.expected);
    // An expectation, not an assertion, so that the clean-up below still runs and the next value
    // starts without this window.
    EXPECT_FALSE(app_init(1));
    // A missing log and an empty one both pass; any line in it counts as a complaint about the
    // value.
    EXPECT_FALSE(fs::exists(folder.path() / "debug.log") && !read_file(folder.path() / "debug.log").empty())
        << read_file(folder.path() / "debug.log");
    app_shutdown();
    gui_destroy_window(app_main_window);
    gui_unregister_class("Ryt");
  }
}

}  // namespace
}  // namespace app_test
