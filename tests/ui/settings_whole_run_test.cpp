// The settings sheet in whole headless runs of the program: the first start
// shows it and writes ryt.ini; a later run that edits and cancels leaves
// ryt.ini as a run that never opened it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/temp_folder.h"
#include "ui/menu.h"

namespace settings_whole_run_test {
namespace {

// The script and the log both lie in the program folder, so each run needs a folder of its own.
// LC_ALL and LC_MESSAGES are emptied because either would take precedence over LANG, and the
// language under test would then depend on the machine running it.
ProgramResult run_with_script(const TempFolder& folder, const std::string& script, const std::string& lang = "C") {
  write_file(folder / "script.txt", script);
  return run_ryt(folder.path().string(), {},
                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("headless.log"),
                  "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt"), "LANG=" + lang, "LC_ALL=", "LC_MESSAGES="},
                 120000);
}

// The first start's OK ends the run with a box, in the interface's
// language, saying that the machine runs from the next start; its Cancel
// ends it without one.
TEST(SettingsWholeRun, FirstStartShowsTheSheetAndWritesTheChoice) {
  struct Case {
    const char* lang;
    bool ok;
    const char* caption;
    const char* box;  // nullptr: none
  };
  const Case cases[] = {
      {"C", true, "Welcome! Please confirm the settings and reboot",
       "RYT window\tThe machine runs from the next start of ryt: a first start only takes the settings."},
      {"C", false, "Welcome! Please confirm the settings and reboot", nullptr},
      {"ja_JP.UTF-8", true, "ようこそ！ まず設定を確認して、再起動してください",
       "Ryt窓\tマシンは次回の起動から動作します（初回の起動では設定のみを行います）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + (c.ok ? " OK" : " Cancel"));
    TempFolder folder;
    install_ryt_with_filler_roms(folder.path().string(), "");
    // The run has to begin without an ini: that makes it a first start, and the ini read at the
    // end can then only be the program's own.
    std::filesystem::remove(folder / "ryt.ini");
    // The dump comes first, as it writes the control lines checked below. The selection of 19 is
    // the edit that OK must keep and Cancel must drop.
    ProgramResult result = run_with_script(folder, std::string("dialog dump\ndialog tab 1\ndialog select 1159 19\n") +
                                                       (c.ok ? "dialog ok\n" : "dialog cancel\n"),
                                           c.lang);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    std::string log = read_file(folder / "headless.log");
    EXPECT_NE(log.find("dialog\topen\t0\t" + std::string(c.caption) + "\n"), std::string::npos) << log;
    if (c.lang == std::string("C")) {
      EXPECT_NE(log.find("control\t111\t-1\tStatic\t1\t0\t-1\tEnjoy!\n"), std::string::npos) << log;
    }
    if (c.box) {
      // The box line must directly follow the sheet's end with result 1, so a box shown earlier or
      // after other output fails.
      EXPECT_NE(log.find("\ndialog\tend\t0\t1\nbox\t" + std::string(c.box) + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("\nbox\t"), std::string::npos) << log;
    }
    std::string ini = read_file(folder / "ryt.ini");
    // Cancel also uses up the first start: firstboot is 0 in every case.
    EXPECT_NE(ini.find("firstboot=0\r\n"), std::string::npos) << ini;
    // Compares two truths: 19 is in the ini exactly when the sheet ended with OK.
    EXPECT_EQ(ini.find("TownsMachineID=19\r\n") != std::string::npos, c.ok) << ini;
  }
}

TEST(SettingsWholeRun, CancelledEditsLeaveTheSameIni) {
  const std::string exit = "command " + std::to_string(MENU_CMD_EXIT) + "\n";
  const std::string start_ini = "[General]\r\nfirstboot=0\r\nTownsMachineID=3\r\n[Screen]\r\nEnableCRTC2=0\r\n";
  std::string ini[2];
  // Run 0 never opens the sheet and gives the ini that run 1 has to match.
  for (int edited = 0; edited < 2; ++edited) {
    TempFolder folder;
    install_ryt_with_filler_roms(folder.path().string(), start_ini);
    std::string script = "command " + std::to_string(MENU_CMD_PAUSE) + "\n";
    if (edited) {
      // Click 1331 opens a second dialog over the sheet; the slider and the OK go to that one, and
      // the final cancel to the sheet.
      script += "command " + std::to_string(MENU_CMD_PROPERTY) +
                "\ndialog select 1159 19\ndialog tab 2\ndialog click 1192\ndialog tab 11\ndialog select 1316 2\n"
                "dialog tab 7\ndialog click 1331\ndialog slider 1319 9\ndialog ok\n"  // a dialog of the page
                "dialog cancel\n";
    }
    ProgramResult result = run_with_script(folder, script + exit);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    if (edited) {
      std::string log = read_file(folder / "headless.log");
      // Both ends must be logged, or the inis would also match when no dialog had opened.
      EXPECT_NE(log.find("dialog\tend\t188\t0\n"), std::string::npos) << log;
      EXPECT_NE(log.find("dialog\tend\t0\t0\n"), std::string::npos) << log;
    }
    ini[edited] = read_file(folder / "ryt.ini");
  }
  // Keeps two empty or reset inis from passing as equal.
  EXPECT_NE(ini[0].find("TownsMachineID=3\r\n"), std::string::npos) << ini[0];
  EXPECT_EQ(ini[1], ini[0]);
}

}  // namespace
}  // namespace settings_whole_run_test
