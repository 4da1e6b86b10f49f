// The whw-host driver: its options, verbs and log, with the probe plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/background_shell.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "support/file_watch.h"
#include "support/wait_until.h"
#include "support/x_client.h"
#include "tests/whw/whw_host_run.h"

namespace whw_host_test {
namespace {

// Folder and file name are joined without a separator, so RYT_WHW_DIR must end in a slash.
const std::string PROBE = std::string(RYT_WHW_DIR) + "probe.whw";

// shown is searched for as one unbroken piece of the log, so a newline inside it also demands that
// those lines follow each other directly.
struct VerbCase {
  const char* script;
  const char* shown;  // a line the log must hold
};

// Each row gets a host of its own, so no row sees state left by another. The last number in the
// key rows is laid out as a Win32 key message's lParam: repeat count 1 in the low word, scan code
// in bits 16 to 23, bit 30 set when the key was already down, bit 31 on release. The second press
// of 1Eh thus gives 401E0001 and the release C01E0001. C8h is 48h plus 80h, which becomes the
// extended bit 24: 1480001.
const VerbCase VERB_CASES[] = {
    {"out 0x123 0x42\n", "message\tgui\tentry probe"},
    {"out 0x123 0x42\n", "port\temu\tout 0123 42\nmessage\temu\tout 42"},
    {"out16 0x125 0x4321\n", "message\temu\tout16 4321"},
    {"in 0x127\n", "port\temu\tin 0127 5C"},
    {"int 81 AH=1 BX=2 CX=3\n", "bios\temu\tINT 81 -> 0200 AX=0005 BX=0002 CX=0003 DX=0000 FLAGS=0000"},
    {"int 81 AH=3\n", "message\temu\tline 3 service\nint\temu\t0B\nbios\temu\tINT 81 -> 0100 AX=0303"},
    {"poke 0x500 0x12 0x34\npeek 0x500 3\n", "peek\temu\t00500: 12 34 00"},
    {"tick 2\n", "irq\temu\tmaster 3 @16666"},
    {"key down 0x1E\nkey down 0x1E\nkey up 0x1E\n",
     "message\temu\tkey 1 41 1E0001\nmessage\temu\tkey 1 41 401E0001\nmessage\temu\tkey 0 41 C01E0001"},
    {"key down 0xC8\n", "message\temu\tkey 1 26 1480001"},
    {"ver probe.whw\n", "status\temu\tver probe.whw 8 PROBE 1"},
    {"config probe.whw\n", "message\tgui\tconfig "},
    {"click Probe\n", "message\tgui\tclick\nstatus\temu\tProbe probe text"},
    {"reset\n", "message\temu\treset\nmessage\temu\tbios init"},
};

TEST(WhwHost, VerbsAndTheirLog) {
  TempFolder folder;
  for (const VerbCase& c : VERB_CASES) {
    SCOPED_TRACE(c.script);
    WhwHostRun run = run_whw_host(PROBE, folder.file("script.txt"), c.script);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
  }
}

TEST(WhwHost, StateSavedAndLoaded) {
  TempFolder folder;
  std::string state = folder.file("s.bin");
  // Save and load run in one host; the 3 in the probe's line matches the ticks before the save.
  WhwHostRun run = run_whw_host(PROBE, folder.file("script.txt"), "tick 3\nsave " + state + "\nload " + state + "\n");
  EXPECT_NE(run.output.find("message\temu\tstate ticks 3"), std::string::npos) << run.output;
}

TEST(WhwHost, BaseFolderIniAndNoBios) {
  TempFolder folder;
  // Without --base the plug-in's folder is the base, and whw-host.ini there
  // is the ini; --base moves both.
  WhwHostRun plain = run_whw_host(PROBE, folder.file("script.txt"), "");
  EXPECT_NE(plain.output.find(std::string("entry probe base ") + RYT_WHW_DIR + " no_bios 0"), std::string::npos)
      << plain.output;
  // Refuse=1 must be in place before the second host starts. The entry line is expected as well as
  // the refusal, so a refused plug-in has still been entered.
  write_file(folder.file("whw-host.ini"), "[probe]\r\nRefuse=1\r\n");
  WhwHostRun moved = run_whw_host("--no-bios --base " + shell_quote(folder.path().string()) + " " + PROBE,
                                  folder.file("script.txt"), "");
  EXPECT_NE(moved.output.find("entry probe base " + folder.with_slash() + " no_bios 1"), std::string::npos)
      << moved.output;
  EXPECT_NE(moved.output.find("load\tgui\trefused probe.whw"), std::string::npos) << moved.output;
}

TEST(WhwHost, PageOptionOpensThePageOnTheGuiThread) {
  TempFolder folder;
  WhwHostRun run = run_whw_host("--page probe.whw " + PROBE, folder.file("script.txt"), "");
  EXPECT_NE(run.output.find("status\tgui\tpage probe.whw 119"), std::string::npos) << run.output;
}

TEST(WhwHost, UnreadableLinesAreReportedAndTheRestRuns) {
  TempFolder folder;
  WhwHostRun run = run_whw_host(PROBE, folder.file("script.txt"), "bogus 1\nint 81 AH=zz\nout 0x123 0x42\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("script line 1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("script line 2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("message\temu\tout 42"), std::string::npos) << run.output;
  // No plug-in is named, which is a usage error (DRIVER_EXIT_USAGE) and not a script error.
  EXPECT_EQ(run_whw_host("", folder.file("script.txt"), "").status, 2);
}

}  // namespace

namespace {

const std::string KEY = std::string(RYT_WHW_DIR) + "key.whw";

// Overlapping matches count too, as the search resumes one character after the last hit: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WhwHost, KeyPluginTypesAnA) {
  TempFolder folder;
  WhwHostRun run = run_whw_host(KEY, folder.file("script.txt"), "key down 0x1E\nkey up 0x1E\ntick 4\nint 18 AH=0\n");
  EXPECT_EQ(run.status, 0) << run.output;
  // One interrupt for the press and one for the release. The closing space keeps longer numbers
  // that start with 1 from counting.
  EXPECT_EQ(count_of(run.output, "irq\temu\tmaster 1 "), 2) << run.output;
  // The newline leaves out lines such as "09 no service".
  EXPECT_EQ(count_of(run.output, "int\temu\t09\n"), 2) << run.output;
  // Scan code 1Eh went in; AX holds the key code 1Dh in its high byte and the character 61h, 'a',
  // in its low one.
  EXPECT_NE(run.output.find("bios\temu\tINT 18 -> 0100 AX=1D61"), std::string::npos) << run.output;
}

TEST(WhwHost, WindowKeyMessagesReachThePlugin) {
  TempFolder folder;
  // 0x100 is WM_KEYDOWN, 0x42 the virtual key B, and the lParam carries scan code 30h with repeat
  // count 1. The key comes in as a window message, not through the key verb, and must end as 'b',
  // 62h, in AX=2D62.
  WhwHostRun run = run_whw_host(KEY, folder.file("script.txt"),
                                "gui post 0x100 0x42 0x00300001\ntick 1\nint 18 AH=1\n");
  EXPECT_NE(run.output.find("bios\temu\tINT 18 -> 0100 AX=2D62 BX=0100"), std::string::npos) << run.output;
}

TEST(WhwHost, KeyPluginWithoutBiosStillAnswersItsPorts) {
  TempFolder folder;
  WhwHostRun run = run_whw_host("--no-bios " + KEY, folder.file("script.txt"),
                                "key down 0x1E\ntick 1\nin 0x41\nint 18 AH=0\n");
  // A service that is missing is logged but is no script error, so the status stays 0.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("int\temu\t09 no service"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("port\temu\tin 0041 1D"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("bios\temu\tINT 18 AH=00 has no service"), std::string::npos) << run.output;
}

// The real backend under a virtual X server: once the host is up, its
// plug-in reset and its BIOS read waiting for a key, xdotool types into the
// host's window (keys typed before the plug-in is there reach no one, as
// keys typed into a machine still starting). Each BIOS read waits for its
// key while the host ticks at the real clock's pace, and takes one of the
// two from the buffer.
TEST(WhwHostSdl, TypedKeysReachTheKeyBuffer) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "needs xdotool (tools/setup installs it)";
  TempFolder folder;
  std::string output = folder.file("output.txt"), status = folder.file("status.txt");
  // env takes the last assignment of a name, so RYT_BACKEND=sdl overrides the headless one before
  // it. The status is written only after the host has ended, so a filled status file also means
  // the log is complete.
  BackgroundShell host("(" +
                       whw_host_command(KEY, folder.file("script.txt"), "int 18 AH=0\nwait\nint 18 AH=0\nwait\n",
                                        "RYT_BACKEND=sdl") +
                       ") >" + shell_quote(output) + "; echo $? >" + shell_quote(status));
  ASSERT_TRUE(host.started());
  FileWatch output_written(output), status_written(status);
  ASSERT_TRUE(wait_until([&] { return read_file(output).find("status\temu\tpending INT 18") != std::string::npos; },
                         output_written))
      << read_file(output);
  std::string window = x_window("^whw-host key[.]whw$", std::chrono::seconds(120));
  ASSERT_FALSE(window.empty()) << read_file(output);
  // --sync waits for the focus to arrive, so the keys are not sent before the window can take
  // them.
  ASSERT_EQ(std::system(("LANG=C LC_ALL=C xdotool windowfocus --sync " + window + " key a key F10 >/dev/null 2>&1").c_str()),
            0);
  ASSERT_TRUE(wait_until([&] { return !read_file(status).empty(); }, status_written)) << read_file(output);
  std::string out = read_file(output);
  EXPECT_EQ(read_file(status), "0\n") << out;
  size_t a = out.find("bios\temu\tINT 18 -> 0100 AX=1D61");
  // F10: key code 6Bh over no character, as SHIFT + F1 reads 8200h.
  size_t f10 = out.find("bios\temu\tINT 18 -> 0100 AX=6B00");
  ASSERT_NE(a, std::string::npos) << out;
  // The order check alone would miss a lost F10: find then gives npos, the largest value, and a <
  // npos holds.
  EXPECT_NE(f10, std::string::npos) << out;
  EXPECT_LT(a, f10) << out;
  EXPECT_EQ(out.find("still pending"), std::string::npos) << out;
}

}  // namespace

}  // namespace whw_host_test
