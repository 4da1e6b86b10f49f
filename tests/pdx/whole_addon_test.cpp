// The built add-ons as a host meets them: their exports, pilvox-run with
// the recording back end and capture, state carried into a fresh host, and
// two add-ons in two hosts of one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/module.h"
#include "plugins/pdx/serial/serial_link.h"
#include "support/hands.h"
#include "support/sdl_run.h"
#include "tests/pdx/pdx_fixture.h"
#include "tests/pdx/pilvox_run.h"

namespace whole_addon_test {
namespace {

TEST(WholeAddon, EachExportsOnlyInit772) {
  for (const char* name : {"plvxx21", "plvcom2", "plvcom2a", "plvprn", "plvmidi2"}) {
    std::string command = std::string(RYT_NM) + " -D --defined-only " + shell_quote(pdx_path(name));
    std::string listing;
    ASSERT_EQ(run_command(command, &listing), 0);
    std::vector<std::string> symbols;
    std::istringstream lines(listing);
    for (std::string text; std::getline(lines, text);) {
      char type = text.size() > 9 ? text[9] : ' ';
      if (type == 'T' || type == 'D' || type == 'B' || type == 'W' || type == 'R')
        symbols.push_back(text.substr(text.rfind(' ') + 1));
    }
    EXPECT_EQ(symbols, std::vector<std::string>{"INIT772"}) << name;
  }
}

TEST(WholeAddon, ComPortThroughTheBiosRing) {
  TempFolder folder;
  PilvoxRun run = run_pilvox(folder, shell_quote(pdx_path("plvcom2")),
                             "bios 19 00 ES=0x1000 DI=0 DX=0x20\n"
                             "receive OK\\r\\n\n"
                             "run 1\n"
                             "bios 19 04\nbios 19 04\nbios 19 04\nbios 19 04\n"
                             "bios 19 03 AL=0x41\nbios 19 03 AL=0x54\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(in_order(run.log, {"backend\tdtr 1", "backend\trts 1", "backend\tdelivered 4 refused 0", "int\t0C",
                                 "int\t0C", "int\t0C", "int\t0C",
                                 "bios\t1904 -> 1 AX=0000 BX=0000 CX=4F04 DX=0000",
                                 "bios\t1904 -> 1 AX=0000 BX=0000 CX=4B04 DX=0000",
                                 "bios\t1904 -> 1 AX=0000 BX=0000 CX=0D04 DX=0000",
                                 "bios\t1904 -> 1 AX=0000 BX=0000 CX=0A04 DX=0000", "backend\tsend 41",
                                 "backend\tsend 54"}))
      << joined(run.log);
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "int\t0C"), 4);
}

TEST(WholeAddon, PrinterBytesByPortAndByBiosInOrder) {
  TempFolder folder;
  PilvoxRun run = run_pilvox(folder, shell_quote(pdx_path("plvprn")),
                             "out 0x40 0x48\nout 0x44 0x80\nout 0x44 0x00\n"
                             "poke 0x30000 0x69 0x21\n"
                             "bios 1A 30 ES=0x3000 BX=0 CX=2\n"
                             "out 0x40 0x0A\nout 0x46 0x0F\nout 0x46 0x0E\n");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> printed;
  for (const std::string& line : run.log)
    if (line.rfind("capture\t", 0) == 0) printed.push_back(line.substr(8));
  EXPECT_EQ(printed, (std::vector<std::string>{"print 48", "print 69", "print 21", "print 0A"})) << joined(run.log);
  EXPECT_TRUE(in_order(run.log, {"bios\t1A30 -> 1 AX=0000 BX=0002 CX=0000 DX=0000"})) << joined(run.log);
}

TEST(WholeAddon, SavedStateAnswersTheSameInAFreshHost) {
  TempFolder folder;
  std::string state = folder.file("state.bin");
  PilvoxRun first = run_pilvox(folder, shell_quote(pdx_path("plvcom2")),
                               "bios 19 00 ES=0x1000 DI=0 DX=0x20\nsave " + state + "\n");
  ASSERT_EQ(first.status, 0) << first.output;
  // The interrupt mask came back: a received byte raises line 4.
  PilvoxRun loaded = run_pilvox(folder, shell_quote(pdx_path("plvcom2")), "load " + state + "\nreceive x\nrun 1\n");
  EXPECT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_TRUE(in_order(loaded.log, {"state\tload 2C -> 1", "irq\traise 4 @0"})) << joined(loaded.log);
  PilvoxRun fresh = run_pilvox(folder, shell_quote(pdx_path("plvcom2")), "receive x\nrun 1\n");
  EXPECT_FALSE(in_order(fresh.log, {"irq\traise 4 @0"})) << joined(fresh.log);

  std::string printer = folder.file("printer.bin");
  PilvoxRun saved = run_pilvox(folder, shell_quote(pdx_path("plvprn")),
                               "out 0x40 0x21\nout 0x44 0x80\nsave " + printer + "\n");
  ASSERT_EQ(saved.status, 0) << saved.output;
  PilvoxRun restored = run_pilvox(folder, shell_quote(pdx_path("plvprn")), "load " + printer + "\nout 0x44 0x00\n");
  EXPECT_TRUE(in_order(restored.log, {"capture\tprint 21"})) << joined(restored.log);
}

TEST(WholeAddon, DriverVerbsAndSettingsFile) {
  TempFolder folder;
  std::string settings = folder.file("store.bin");
  PilvoxRun run = run_pilvox(folder, "--settings " + shell_quote(settings) + " " + shell_quote(pdx_path("plvprn")),
                             "poke 0x500 0x12 0x34\ndump 0x500 3\npause\nrun 5\nresume\nint 0C\n"
                             "event 4\npage 28\nrunning 1\nexit\nout 0x40 1\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(in_order(run.log, {"dump\t000500: 12 34 00", "run\tpause", "run\tpaused", "run\tresume",
                                 "int\t0C none", "event\t28 4 -> 1", "page\t28 none"}))
      << joined(run.log);
  EXPECT_FALSE(in_order(run.log, {"port\tout 0040 01"})) << joined(run.log);
  EXPECT_TRUE(std::filesystem::exists(settings));
  PilvoxRun bad = run_pilvox(folder, shell_quote(pdx_path("plvprn")), "bogus 1\nout 0x40\nout 0x40 1\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("script line 1"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("script line 2"), std::string::npos) << bad.output;
  EXPECT_TRUE(in_order(bad.log, {"port\tout 0040 01"}));
}

// A device's page on the GUI thread, then the dialog verbs on it; its
// controls are enabled only while the machine does not run. The setting it
// changed is kept in the settings file.
TEST(WholeAddon, PagesAndDialogVerbsThroughTheDriver) {
  TempFolder folder;
  std::string settings = folder.file("store.bin");
  PilvoxRun run = run_pilvox(folder, "--settings " + shell_quote(settings) + " " + shell_quote(pdx_path("probe")),
                             "page 70\ndialog select 1040 2\nrunning 1\npage 70\ndialog select 1040 1\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(in_order(run.log, {"page\tadded", "dialog\tcreate\t160\tProbe", "page\t70 Probe 160", "page\tadded",
                                 "page\t70 Probe 160", "dialog\tfailed control 1040 is disabled"}))
      << joined(run.log);
  PilvoxRun next = run_pilvox(folder, "--settings " + shell_quote(settings) + " " + shell_quote(pdx_path("probe")),
                              "page 70\ndialog dump\n");
  // The combo box shows the stored 20 selected.
  EXPECT_TRUE(in_order(next.log, {"control\t160\t1040\tComboBox\t1\t0\t2\t20"})) << joined(next.log);
}

// A value typed into the Video page's ASync edit is read when the edit
// loses the focus (OK, Tab, or the user leaving it), kept in the settings
// file and shown by the next run; plvxx21 reads it only up to a comma.
TEST(WholeAddon, ATypedAsyncValueSurvivesOkAndARestart) {
  struct Case {
    const char* typed;
    const char* leaving;
    const char* shown;
  };
  const Case cases[] = {
      {"250", "dialog ok", "250"},
      {"0260", "dialog key 9", "260"},
      {"1000", "dialog click 1150", "1000"},
      {"1,000", "dialog leave 1127", "30"},  // 1, below the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempFolder folder;
    std::string settings = "--settings " + shell_quote(folder.file("store.bin")) + " ";
    PilvoxRun typed = run_pilvox(folder, settings + shell_quote(pdx_path("plvxx21")),
                                 std::string("page 17\ndialog text 1127 ") + c.typed + "\n" + c.leaving + "\n");
    ASSERT_EQ(typed.status, 0) << typed.output;
    PilvoxRun next = run_pilvox(folder, settings + shell_quote(pdx_path("plvxx21")), "page 17\ndialog dump\n");
    EXPECT_TRUE(in_order(next.log, {std::string("control\t128\t1127\tEdit\t1\t0\t-1\t") + c.shown})) << joined(next.log);
  }
}

// The same in the real window: the user clicks into the ASync edit, types
// and presses Return, and the page reads the value (it shows it as read:
// 250, not the 0250 typed); the next run shows it from the settings file.
TEST(PilvoxRunSdl, ATypedAsyncValueReachesTheSettingsThroughTheWindow) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  std::string log = folder.file("effects.log");
  std::string settings = "--settings " + shell_quote(folder.file("store.bin")) + " ";
  // The page lies centred in the 640 x 400 window, its ASync edit at
  // (270, 94), once the page is made. A busy host draws seldom and misses
  // a key let go before its next frame: the edit takes the keys once the
  // host has taken the click and come round its loop; ctrl+a is held until
  // it has taken that too, Return until the page shows the value. The
  // hands try again, as a person would, when it has not shown the value a
  // while after.
  Hands hands([&](Hands& hands) {
    auto logged = [&](const std::string& line) { return ("\n" + read_file(log)).find("\n" + line) != std::string::npos; };
    if (!hands.file_holds(log, [&] { return logged("dialog\tcreate\t128\t"); })) return;
    std::string window = hands.window("^pilvox-run$");
    if (window.empty()) return;
    bool held = false;  // Return, from the try before
    auto type = [&] {
      if (held) hands.act("keyup Return");
      hands.act("mousemove --window " + window + " 270 94 click 1");
      hands.caught_up(window);
      hands.act("keydown ctrl+a");
      hands.caught_up(window);
      hands.act("keyup ctrl+a type --delay 30 0250");
      hands.act("keydown Return");
      held = true;
    };
    hands.until(window, type, log, [&] { return logged("dialog\tawait 1127 250\n"); });
    if (held) hands.act("keyup Return");
  });
  PilvoxRun typed = run_pilvox(folder, settings + shell_quote(pdx_path("plvxx21")), "page 17\nawait-text 1127 250\n",
                               "", "sdl");
  ASSERT_EQ(typed.status, 0) << typed.output;
  ASSERT_TRUE(in_order(typed.log, {"dialog\tawait 1127 250"})) << joined(typed.log);
  PilvoxRun next = run_pilvox(folder, settings + shell_quote(pdx_path("plvxx21")), "page 17\ndialog dump\n");
  EXPECT_TRUE(in_order(next.log, {"control\t128\t1127\tEdit\t1\t0\t-1\t250"})) << joined(next.log);
}

TEST(WholeAddon, AGarbledSettingsFileIsRefusedAndTheRunGoesOn) {
  TempFolder folder;
  std::string settings = folder.file("store.bin");
  write_file(settings, "PVXC\xFF\xFF\xFF\x7F garbage");
  PilvoxRun run = run_pilvox(folder, "--settings " + shell_quote(settings) + " " + shell_quote(pdx_path("plvprn")),
                             "out 0x40 1\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("cannot be read"), std::string::npos) << run.output;
}

// The add-on's own back end on headless COM1: the page picks the port, the
// BIOS sends "AT\r" to the far end, and the far end's "OK\r\n" comes back
// through the receive interrupt and AH 04h.
TEST(WholeAddon, ComPortsOwnBackEndOnTheHeadlessPty) {
  // The polling build hands DTR back as DSR, which shows in the status.
  struct Case {
    const char* addon;
    const char* status;
  };
  for (const Case& c : {Case{"plvcom2", "04"}, Case{"plvcom2a", "84"}}) {
    SCOPED_TRACE(c.addon);
    TempFolder folder;
    // Each byte is awaited at the far end: the guest's BIOS waits in
    // emulated time, the back end's thread sends in real time.
    PilvoxRun run = run_pilvox(folder, "--own-back-end " + shell_quote(pdx_path(c.addon)),
                               "page 54\ndialog select 1040 0\nevent 38\n"
                               "bios 19 00 ES=0x1000 DI=0 DX=0x20\n"
                               "bios 19 03 AL=0x41\nfar-expect 1 A\nbios 19 03 AL=0x54\nfar-expect 1 T\n"
                               "bios 19 03 AL=0x0D\nfar-expect 1 \\r\n"
                               "far 1 OK\\r\\n\nfar-drained 1\nrun 1\n"
                               "bios 19 04\nbios 19 04\nbios 19 04\nbios 19 04\nevent -38\n");
    EXPECT_EQ(run.status, 0) << run.output;
    std::string status = c.status;
    EXPECT_TRUE(in_order(run.log, {"serial\tCOM1\tdtr\t1", "serial\tCOM1\trts\t1",
                                   "bios\t1903 -> 1 AX=0041 BX=0000 CX=0000 DX=0000", "serial\tCOM1 far got 41",
                                   "serial\tCOM1 far got 54", "serial\tCOM1 far got 0D", "serial\tCOM1 far drained",
                                   "int\t0C", "bios\t1904 -> 1 AX=0000 BX=0000 CX=4F" + status + " DX=0000",
                                   "bios\t1904 -> 1 AX=0000 BX=0000 CX=4B" + status + " DX=0000",
                                   "bios\t1904 -> 1 AX=0000 BX=0000 CX=0D" + status + " DX=0000",
                                   "bios\t1904 -> 1 AX=0000 BX=0000 CX=0A" + status + " DX=0000",
                                   "serial\tCOM1\tpurge\t1"}))
        << joined(run.log);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "int\t0C"), 4) << joined(run.log);
  }
}

// plvprn's own capture: a kanji line by port and by AH 30h, then both
// saves through the file dialog's answers and Print Raw on a headless
// printer.
TEST(WholeAddon, PrinterCaptureSavesAndPrints) {
  TempFolder folder;
  std::string text = folder.file("out.txt"), raw = folder.file("out.prn");
  std::string script;
  for (int byte : {0x1B, 0x4B, 0x30, 0x21, 0x1B, 0x48}) script += "out 0x40 " + std::to_string(byte) + "\nout 0x44 0x80\nout 0x44 0\n";
  script += "poke 0x30000 0x41 0x0D 0x0A\nbios 1A 30 ES=0x3000 BX=0 CX=3\n";
  script += "printer Laser\nspool " + folder.path().string() + "\npage 51\ndialog select 1203 0\n";
  script += "dialog click 1056\ndialog click 1201\ndialog click 1204\n";
  PilvoxRun run = run_pilvox(folder, "--own-capture " + shell_quote(pdx_path("plvprn")), script,
                             "answer-file " + text + "\nanswer-file " + raw + "\n");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string printed = "\x1B\x4B\x30\x21\x1B\x48\x41\r\n";
  EXPECT_EQ(read_file(text), "\x88\x9F\x41\r\n");
  EXPECT_EQ(read_file(raw), printed);
  EXPECT_EQ(read_file(folder.file("doc-1.prn")), printed);
  EXPECT_TRUE(in_order(run.log, {"filedialog\t\t" + text, "filedialog\t\t" + raw, "spool\tLaser\t9"}))
      << joined(run.log);
}

// plvmidi2: the MPU in UART mode, then RS-MIDI through com.2's port; each
// message is played at the tick after its bytes.
TEST(WholeAddon, MidiFromTheMpuAndRsMidi) {
  TempFolder folder;
  PilvoxRun run = run_pilvox(folder, "--own-back-end " + shell_quote(pdx_path("plvmidi2")),
                             "out 0xE0D2 0x3F\nrun 1\nin 0xE0D0\n"
                             "out 0xE0D0 0x90\nout 0xE0D0 0x3C\nout 0xE0D0 0x40\nrun 1\n"
                             "out 0xE0D0 0x80\nout 0xE0D0 0x3C\nout 0xE0D0 0x00\nrun 1\n"
                             "out 0xE0D0 0xF0\nout 0xE0D0 0x7E\nout 0xE0D0 0x7F\nout 0xE0D0 0x09\n"
                             "out 0xE0D0 0x01\nout 0xE0D0 0xF7\nrun 1\n"
                             "out 0x30 0xC2\nout 0x30 0x05\nrun 1\nout 0x30 0x06\nrun 1\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(in_order(run.log, {"port\tin E0D0 FE", "port\tout E0D0 40", "midi\tout\t90 3C 40", "port\tout E0D0 80",
                                 "port\tout E0D0 00", "midi\tout\t80 3C 00", "port\tout E0D0 F0",
                                 "port\tout E0D0 F7", "midi\tout\tF0 7E 7F 09 01 F7", "port\tout 0030 05",
                                 "midi\tout\tC2 05", "port\tout 0030 06", "midi\tout\tC2 06"}))
      << joined(run.log);
}

// Two hosts in one process, each with its own add-on and com.2; the add-ons
// share the process's one platform library.
TEST(WholeAddon, TwoAddonsInTwoHostsKeepTheirOwnPorts) {
  int modules_before = module_count();
  LoadedHost first("plvcom2");
  LoadedHost second("plvcom2a");
  ASSERT_TRUE(first.loaded && second.loaded);
  EXPECT_EQ(module_count(), modules_before + 2);
  EXPECT_NE(first.host.module(), second.host.module());
  first.back_end.line()->set_dsr(true);
  second.back_end.set_auto_tx_done(false);
  second.host.out(0x30, 1);
  second.host.out(0x30, 2);
  EXPECT_EQ(first.host.in(0x32), 0x85);
  EXPECT_EQ(second.host.in(0x32), 0x00);
  first.back_end.line()->receive(0x61);
  first.host.run_ms(1);
  second.host.run_ms(1);
  EXPECT_EQ(first.host.in(0x30), 0x61);
  EXPECT_EQ(second.host.in(0x30), 0xFF);
  EXPECT_EQ(second.back_end.sent(), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(first.back_end.sent().empty());
}

}  // namespace
}  // namespace whole_addon_test
