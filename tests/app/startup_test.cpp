// Whole runs of the ryt program, headless, checked from outside through its
// files, its exit status and the headless log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_watch.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace startup_test {
namespace fs = std::filesystem;

namespace {

// Each test gives the program a fresh folder, puts in it the ROMs, settings and script the case
// needs, runs the program there as a separate process and then reads what it left: exit status,
// stderr, ryt.ini, cmos.dat, debug.log and the headless log. Files must be in place before the
// start, since the start itself is what is tested. Short runs end by themselves or by a script's
// close; the others are started in the background, watched through the log until they have got far
// enough, and ended with SIGTERM.
class RytRun : public ::testing::Test {
 protected:
  void SetUp() override { install_ryt(folder_.path().string()); }

  // Filler of the full sizes, a different byte in each, enough to get past the check for missing
  // files. The system ROM's name is in capitals although the program's messages say fmt_sys.rom,
  // so the runs also depend on the name being found whatever its case.
  void write_roms() {
    write_file(folder_ / "FMT_SYS.ROM", std::string(256 * 1024, '\x11'));
    write_file(folder_ / "fmt_fnt.rom", std::string(256 * 1024, '\x22'));
    write_file(folder_ / "fmt_dos.rom", std::string(512 * 1024, '\x33'));
    write_file(folder_ / "fmt_dic.rom", std::string(512 * 1024, '\x44'));
  }

  // Writes the script into the folder as a side effect, so a second call with a script replaces
  // the first one's. Without a script nothing closes the window from inside. LC_ALL and
  // LC_MESSAGES are emptied because they would override LANG, and an empty value counts as unset.
  std::vector<std::string> env(const std::string& script = "") {
    std::vector<std::string> e = {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + log_path().string(), "LANG=C",
                                  "LC_ALL=", "LC_MESSAGES="};
    if (!script.empty()) {
      write_file(folder_ / "script.txt", script);
      e.push_back("RYT_HEADLESS_SCRIPT=" + (folder_ / "script.txt").string());
    }
    return e;
  }

  fs::path log_path() const { return folder_ / "headless.log"; }
  // Reads the file afresh at each call, so a wait can poll it while the program is still writing.
  std::string log() const { return read_file(log_path()); }

  TempFolder folder_;
};

TEST(RytBinary, IsA32BitX86Program) {
  std::ifstream in(RYT_BINARY, std::ios::binary);
  // Zeroed first, so a file that is missing or too short fails on the magic instead of comparing
  // stray bytes.
  unsigned char header[20] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  // The literal is split because a hex escape takes in all hex digits that follow, and the E of
  // ELF is one.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "\x7f" "ELF");
  EXPECT_EQ(header[4], 1);   // 32-bit class
  EXPECT_EQ(header[18], 3);  // i386
}

TEST_F(RytRun, MissingRomsShowTheBoxAndExitWithStatusOne) {
  ProgramResult result = run_ryt(folder_.path().string(), {}, env(), 60000);
  EXPECT_EQ(result.exit_status, 1) << result.stderr_text;
  // The box and the terminal name every file it lacks and the folder.
  EXPECT_NE(log().find("box\tRYT window\t必要なROMファイルが揃っていません\\nFatal error: Required ROM files are "
                       "missing.\\n\\nfmt_sys.rom\\nfmt_fnt.rom\\nfmt_dos.rom\\nfmt_dic.rom\\n" +
                       folder_.with_slash() + "\n"),
            std::string::npos)
      << log();
  // On stderr the line breaks are real ones, while the log's fields hold them escaped as a
  // backslash and an n.
  EXPECT_NE(result.stderr_text.find("fmt_dic.rom\n" + folder_.with_slash()), std::string::npos) << result.stderr_text;
  EXPECT_FALSE(fs::exists(folder_ / "ryt.ini"));
  EXPECT_FALSE(fs::exists(folder_ / "cmos.dat"));
}

TEST_F(RytRun, FirstStartWritesTheSettingsAndEnds) {
  write_roms();
  ProgramResult result = run_ryt(folder_.path().string(), {}, env(), 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string ini = read_file(folder_ / "ryt.ini");
  // rfind from position 0 can match just at the start, so this checks how the file begins and
  // leaves the version-independent rest to the loop below.
  EXPECT_EQ(ini.rfind("[General]\r\nfirstboot=0\r\nVersion=V0.5L30\r\nAvailableMemory=8\r\n", 0), 0u) << ini;
  for (const char* section : {"[Screen]", "[Keyboard Emulation]", "[CDROM Emulation]", "[Intel 80386 Emulation]",
                              "[Sound Emulation]", "[PAD&MOUSE Port1]", "[PAD&MOUSE Port2]", "[Analog Control]",
                              "[Tablet]", "[RYT System Keys]", "[Harddisk Units]"}) {
    EXPECT_NE(ini.find(std::string(section) + "\r\n"), std::string::npos) << section;
  }
  EXPECT_EQ(fs::file_size(folder_ / "cmos.dat"), 8192u);
  EXPECT_EQ(read_file(folder_ / "debug.log"), "");
}

TEST_F(RytRun, SecondStartRunsUntilTheScriptClosesTheWindow) {
  write_roms();
  write_file(folder_ / "ryt.ini", "[General]\r\nfirstboot=0\r\nWindowWidth=77\r\n");
  std::string cmos(8192, '\0');
  // The values wrap at 256 (byte 37 holds 259 - 256 = 3), and as 7 is odd, 256 neighbouring bytes
  // all differ: cleared or slightly shifted contents would show.
  for (size_t i = 0; i < cmos.size(); ++i) cmos[i] = static_cast<char>(i * 7);
  write_file(folder_ / "cmos.dat", cmos);

  // The menu's lines show that the machine ran until the script went on.
  ProgramResult result = run_ryt(folder_.path().string(), {}, env("wait time 700\nmenu dump\nclose\n"), 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;

  EXPECT_NE(log().find("title\tRYT\n"), std::string::npos) << log();
  EXPECT_NE(log().find("\nmenu\t"), std::string::npos) << log();
  std::string ini = read_file(folder_ / "ryt.ini");
  // Every key is written back, the unchanged ones included.
  EXPECT_NE(ini.find("WindowWidth=77\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[Harddisk Units]\r\n"), std::string::npos) << ini;
  EXPECT_EQ(read_file(folder_ / "cmos.dat"), cmos);
  EXPECT_FALSE(fs::exists(folder_ / "cmos.dat.tmp"));
}

TEST_F(RytRun, TerminationSignalClosesTheWindowAndSaves) {
  write_roms();
  write_file(folder_ / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  // The menu's lines come once the machine has run a while.
  ProgramRun run = start_ryt(folder_.path().string(), {}, env("wait time 200\nmenu dump\n"));
  FileWatch written(log_path());
  // The signal waits for this line, so that it meets a running machine and not a start still under
  // way.
  ASSERT_TRUE(wait_until([&] { return log().find("\nmenu\t") != std::string::npos; }, written, std::chrono::seconds(60)))
      << log();
  signal_ryt(run, SIGTERM);
  ProgramResult result = wait_ryt(run, 120000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(read_file(folder_ / "ryt.ini").find("[Harddisk Units]"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder_ / "cmos.dat"));
}

// A system ROM cut short: the machine runs on (its picture may stay
// black), and the status line names the file and its sizes.
TEST_F(RytRun, ACutSystemRomIsNamedInTheStatusLine) {
  write_roms();
  // Replaces the full-size file just written: 128 * 1024 = 131072 bytes of the 262144 expected.
  write_file(folder_ / "FMT_SYS.ROM", std::string(128 * 1024, '\x11'));
  write_file(folder_ / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  ProgramResult result = run_ryt(folder_.path().string(), {}, env("wait time 100\nclose\n"), 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(log().find("\nstatus\tfmt_sys.rom is 131072 bytes, shorter than its 262144: only its own length was "
                       "loaded\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("\nbox\t"), std::string::npos) << log();
  EXPECT_NE(read_file(folder_ / "debug.log").find("fmt_sys.rom is shorter than 262144 bytes"), std::string::npos);
}

TEST_F(RytRun, SecondInstanceBringsTheFirstForwardAndTouchesNothing) {
  write_roms();
  write_file(folder_ / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  // Both runs get the same desktop name, which is how the second finds the first; the process id
  // keeps it apart from other test processes running at the same time.
  std::string desktop = "RYT_HEADLESS_DESKTOP=test-" + std::to_string(::getpid());
  // The first stays up until the test ends it, however long the second
  // takes (the run's end kills it should a failed assertion end the test
  // first).
  std::vector<std::string> first_env = env();
  first_env.push_back(desktop);
  ProgramRun first = start_ryt(folder_.path().string(), {}, first_env);
  FileWatch written(log_path());
  ASSERT_TRUE(wait_until([&] { return log().find("title\t") != std::string::npos; }, written, std::chrono::seconds(60)))
      << log();
  // Planted after the first run is up, so that its own start cannot overwrite it; a second run
  // that opened the log afresh or added to it would change it.
  write_file(folder_ / "debug.log", "marker\n");

  fs::path second_log = folder_ / "second.log";
  ProgramResult second = run_ryt(folder_.path().string(), {},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + second_log.string(), desktop}, 60000);
  EXPECT_EQ(second.exit_status, 0) << second.stderr_text;
  EXPECT_EQ(read_file(folder_ / "debug.log"), "marker\n");
  EXPECT_EQ(read_file(second_log).find("title\t"), std::string::npos);
  EXPECT_NE(log().find("foreground\t"), std::string::npos) << log();

  signal_ryt(first, SIGTERM);
  EXPECT_EQ(wait_ryt(first, 120000).exit_status, 0);
}

TEST_F(RytRun, UnreadableScriptEndsWithStatusTwo) {
  write_roms();
  ProgramResult result = run_ryt(folder_.path().string(), {}, env("after 10 close\nafter soon post WM_CLOSE\n"), 60000);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.stderr_text.find(":2:"), std::string::npos) << result.stderr_text;
  EXPECT_FALSE(fs::exists(folder_ / "ryt.ini"));
}

}  // namespace
}  // namespace startup_test
