// The whole program, headless: a script gives every command of the menu
// and answers the dialogs they open; the log shows what each did.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/failing_writes.h"
#include "support/file_watch.h"
#include "support/run_program.h"
#include "support/script_run.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "ui/menu.h"

namespace whole_run_test {
namespace {

TEST(WholeRun, EveryMenuCommandOnceAndTheRunEndsCleanly) {
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nStatusBar=1\r\n");

  // Both templates carry the same ids; the exit comes last. The settings
  // sheet and the client-size dialog have whole runs of their own.
  std::string script;
  std::set<int> done = {MENU_CMD_PROPERTY, MENU_CMD_SIZE_CUSTOMIZE};
  for (const MenuTextRow& row : menu_rows()) {
    if (row.id == 0 || row.id == MENU_CMD_EXIT || !done.insert(row.id).second) continue;
    script += "command " + std::to_string(row.id) + "\n";
    if (row.id == MENU_CMD_ABOUT) script += "dialog dump\ndialog click 1000\n";
    if (row.id == MENU_CMD_FULLSCREEN) script += "command 40012\n";  // and back
  }
  script += "menu dump\ncommand 40011\n";
  write_file(folder / "script.txt", script);
  std::string log_path = (folder / "headless.log").string();
  ProgramResult result = run_ryt(folder.path().string(), {},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + log_path,
                                  "RYT_HEADLESS_SCRIPT=" + (folder / "script.txt").string(), "LANG=C", "LC_ALL=",
                                  "LC_MESSAGES="},
                                 120000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(log_path);
  const char* const effects[] = {
      "dialog\topen\t107\tAbout RYT\n",
      "control\t107\t1000\tButton\t1\t0\t-1\tOK\n",
      "dialog\tend\t107\t1\n",
      "filedialog\tSave state\t\n",
      "filedialog\tRestore state\t\n",
      "status\tPaused\n",
      "menu\t40039\tchecked\t&C 100MHz\n",    // the last clock chosen
      "menu\t40016\tchecked\t&Turbo\n",      // the last speed
      "menu\t40133\tchecked\t&7 +7\n",       // the last brightness
      "menu\t40104\t-\t&7 Enable all\n",
      "menu\t40098\t-\t&1 Channel1\n",       // muted, then all enabled
      "menu\t40012\t-\t&Fullscreen\\tF11\n",  // in and out again
      "menu\t40070\tchecked\t&Input port swapped\n",
      "menu\t40093\tchecked\t&1 Disable layer0\n",
      "menu\t40092\tchecked\t&Pause\n",
  };
  for (const char* effect : effects) EXPECT_NE(log.find(effect), std::string::npos) << effect << "\n" << log;
  EXPECT_EQ(log.find("script\t"), std::string::npos) << log;  // every dialog line found its dialog
}

// SIGTERM while the settings sheet is open: the sheet ends cancelled, and
// the program saves its settings, key maps and backup RAM, and ends.
TEST(WholeRun, ASignalWhileTheSheetIsOpenCancelsItAndSavesOnTheWayOut) {
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\nTownsMachineID=3\r\n");
  // The last line keeps the sheet open; the dump tells when the edit is done.
  write_file(folder / "script.txt", "command " + std::to_string(MENU_CMD_PROPERTY) +
                                        "\ndialog select 1159 19\ndialog dump\nafter 600000 dialog ok\n");
  std::string log_path = (folder / "headless.log").string();
  ProgramRun run = start_ryt(folder.path().string(), {},
                             {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + log_path,
                              "RYT_HEADLESS_SCRIPT=" + (folder / "script.txt").string(), "LANG=C", "LC_ALL=",
                              "LC_MESSAGES="});
  FileWatch written(log_path);
  ASSERT_TRUE(wait_until([&] { return read_file(log_path).find("\ncontrol\t") != std::string::npos; }, written,
                         std::chrono::seconds(60)));
  signal_ryt(run, SIGTERM);
  ProgramResult result = wait_ryt(run, 120000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("dialog\tend\t0\t0\n"), std::string::npos) << log;
  std::string ini = read_file(folder / "ryt.ini");
  EXPECT_NE(ini.find("Version="), std::string::npos) << ini;  // written by the program
  EXPECT_NE(ini.find("TownsMachineID=3\r\n"), std::string::npos) << ini;
  EXPECT_TRUE(std::filesystem::exists(folder / "cmos.dat"));
  EXPECT_TRUE(std::filesystem::exists(folder / "key.def"));
}

// A program folder no one may write: the key maps saved after the settings
// closed, a state saved there, and at the end the settings and the backup
// RAM each bring up a box that names the file and why; the run ends well.
TEST(WholeRun, SavesIntoAReadOnlyFolderAreToldInBoxesAndTheRunEnds) {
  TempFolder folder, outside;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  ReadOnlyFolder read_only(folder.path());
  if (!read_only.mounted()) GTEST_SKIP() << "mounting a folder read-only is not permitted here";
  std::string state = folder.file("a.ryt");
  // The script and the log outside the folder no one may write.
  std::string log = read_file(run_script(folder, "headless",
                                         "command " + std::to_string(MENU_CMD_PROPERTY) +
                                             "\ndialog click 1291\ndialog ok\nwait log box 1\nanswer-file " + state +
                                             "\ncommand " + std::to_string(MENU_CMD_SAVE_STATE) +
                                             "\nwait log box 2\ncommand " + std::to_string(MENU_CMD_EXIT) + "\n",
                                         {}, {}, &outside));
  const std::string read_only_disk = "\\nThe disk is read-only.";
  const std::string boxes[] = {
      "box\tRYT window\tThe key map could not be saved.\\n" + folder.file("key.def") + read_only_disk +
          "\\n\\nThe key map could not be saved.\\n" + folder.file("key_o.def") + read_only_disk + "\n",
      "box\tRYT window\tCan't open state file\\n" + state + read_only_disk + "\n",
      "box\tRYT window\tThe settings could not be saved.\\n" + folder.file("ryt.ini") + read_only_disk +
          "\\n\\nThe backup RAM could not be saved.\\n" + folder.file("cmos.dat") + read_only_disk + "\n",
  };
  size_t at = 0;
  for (const std::string& box : boxes) {
    at = log.find(box, at);
    EXPECT_NE(at, std::string::npos) << box << "\n" << log;
  }
  EXPECT_EQ(read_file(folder / "ryt.ini"), "[General]\r\nfirstboot=0\r\n");
}

// A first start in a program folder no one may write: the settings cannot
// be kept, so the next start is a first start again. No box says that the
// machine runs from the next start; the box that names what could not be
// saved says that nothing will start until the folder can be written.
TEST(WholeRun, AFirstStartThatCouldSaveNothingSaysSo) {
  TempFolder folder, outside;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=1\r\n");
  ReadOnlyFolder read_only(folder.path());
  if (!read_only.mounted()) GTEST_SKIP() << "mounting a folder read-only is not permitted here";
  std::string log = read_file(run_script(folder, "headless", "", {}, {}, &outside));
  EXPECT_EQ(log.find("runs from the next start"), std::string::npos) << log;
  EXPECT_NE(log.find("The settings could not be saved.\\n" + folder.file("ryt.ini") +
                     "\\nThe disk is read-only.\\n\\nNothing will start until the program folder can be written: a "
                     "first start only takes the settings, and they could not be saved."),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(folder / "ryt.ini"), "[General]\r\nfirstboot=1\r\n");
}

// A file that is no state restored: the status text says that it is no
// state file of this program, and with the status bar hidden (the default)
// a box says so too, naming the file; with the bar shown no box comes.
TEST(WholeRun, RestoringAFileThatIsNoStateSaysSo) {
  for (int bar : {0, 1}) {
    TempFolder folder, outside;
    install_ryt_with_filler_roms(folder.path().string(),
                                 "[General]\r\nfirstboot=0\r\nStatusBar=" + std::to_string(bar) + "\r\n");
    std::string notes = outside.file("notes.txt");
    write_file(notes, "Shopping: rice, miso, tea.\n");
    write_file(outside / "script.txt", "answer-file " + notes + "\ncommand " + std::to_string(MENU_CMD_LOAD_STATE) + "\n");
    std::string log_path = outside.file("headless.log");
    ProgramRun run = start_ryt(folder.path().string(), {},
                               {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + log_path,
                                "RYT_HEADLESS_SCRIPT=" + outside.file("script.txt"), "LANG=C", "LC_ALL=",
                                "LC_MESSAGES="});
    FileWatch written(log_path);
    const std::string status = "status\tCan't find component  It is not a state file of this program.\n";
    EXPECT_TRUE(wait_until([&] { return read_file(log_path).find(status) != std::string::npos; }, written,
                           std::chrono::seconds(60)))
        << read_file(log_path);
    signal_ryt(run, SIGTERM);  // closes the window; what waits to be shown is shown on the way out
    ProgramResult result = wait_ryt(run, 60000);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    std::string log = read_file(log_path);
    size_t box = log.find("box\tRYT window\tCan't find component\\n" + notes +
                          "\\nIt is not a state file of this program.\n");
    EXPECT_EQ(box != std::string::npos, bar == 0) << bar << "\n" << log;
    if (bar) {
      EXPECT_EQ(log.find("box\t"), std::string::npos) << log;
    }
  }
}

// A memory size typed into its box and taken with OK is the one saved.
TEST(WholeRun, ATypedMemorySizeIsSaved) {
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  run_script(folder, "headless",
             "command " + std::to_string(MENU_CMD_PROPERTY) + "\ndialog text 1058 16\ndialog ok\ncommand " +
                 std::to_string(MENU_CMD_EXIT) + "\n");
  EXPECT_NE(read_file(folder / "ryt.ini").find("AvailableMemory=16\r\n"), std::string::npos)
      << read_file(folder / "ryt.ini");
}

}  // namespace
}  // namespace whole_run_test
