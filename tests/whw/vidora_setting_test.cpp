// Section CRT and dialog 101 "CRT SETTING", the dialog driven through the
// stand-in host.
#include <filesystem>

#include "platform/profile.h"
#include "plugins/whw/display/vidora_setting.h"
#include "support/temp_folder.h"
#include "tests/whw/whw_host_run.h"

namespace vidora_setting_test {
namespace {

const std::string VIDORA = std::string(RYT_WHW_DIR) + "Vidora.whw";

// Written against a path with no file yet, then read back through both ProfileFile and
// vid_config_read, so the text on disk and the parsed values are checked separately.
TEST(VidoraSettings, DefaultsAndTheKeysWrittenInOrder) {
  TempFolder folder;
  std::string ini = folder.file("host.ini");
  VidoraSettings s = vid_config_read(ini);  // no file: the defaults
  // Listing the flags as ints puts all nine settings in one comparison, and a failure prints the
  // whole set.
  EXPECT_EQ(std::vector<int>({s.frameskip, s.restore, s.fcentral, s.ffcolor, s.fullscreen, s.smoothing, s.draw_thread,
                              s.vantro_plugin, s.window_scale}),
            std::vector<int>({0, 0, 1, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(s.capture_dir, "");
  s.capture_dir = "C:\\caps\\";
  s.frameskip = 3;
  s.window_scale = 2;
  s.smoothing = false;
  vid_config_write(ini, s);
  ProfileFile file(ini);
  // The key names are compared as an ordered list, so the order in which vid_config_write emits
  // them is part of what must hold.
  EXPECT_EQ(file.keys("CRT"), (std::vector<std::string>{"CAPTUREDIR", "FRAMESKIP", "RESTORE", "FCENTRAL", "FFCOLOR",
                                                        "FULLSCREEN", "SMOOTHING", "DRAWTHREAD", "VANTROPLUGIN",
                                                        "WINSCMODE_640"}));
  std::vector<std::string> values;
  // The fallback "?" is no value the writer emits here, so a key that cannot be read stands out
  // from an empty one.
  for (const std::string& key : file.keys("CRT")) values.push_back(file.get_string("CRT", key, "?"));
  EXPECT_EQ(values, (std::vector<std::string>{"C:\\caps\\", "3", "0", "1", "0", "0", "0", "1", "1", "2"}));
  VidoraSettings again = vid_config_read(ini);
  EXPECT_EQ(again.frameskip, 3);
  EXPECT_EQ(again.window_scale, 2);
  EXPECT_FALSE(again.smoothing);
}

// Each case runs the host once with an ini named after the case, so nothing saved by one case
// reaches the next.
TEST(VidoraSettings, DialogSavesOrCancels) {
  struct Case {
    const char* name;
    std::string gui;
    const char* result;
    std::vector<std::string> values;  // CAPTUREDIR, FRAMESKIP, FULLSCREEN, SMOOTHING, DRAWTHREAD, VANTROPLUGIN, WINSCMODE_640
  };
  TempFolder folder;
  std::filesystem::create_directories(folder / "shots");
  std::string shots = folder.file("shots");
  // In "save" the three clicks after the selections turn FULLSCREEN on and SMOOTHING and
  // VANTROPLUGIN off. A chosen folder gains a backslash unless it already ends in a separator.
  // "cancel" expects the defaults and an empty CAPTUREDIR, not "?", so the keys must be in the ini
  // even then.
  const Case cases[] = {
      {"save", "answer-file " + shots + "\ndialog click 1004\ndialog select 1002 3\ndialog select 1007 5\n"
               "dialog click 1006\ndialog click 1008\ndialog click 1010\ndialog dump\ndialog ok\n",
       "1", {shots + "\\", "3", "1", "0", "1", "0", "5"}},
      {"trailing separator kept", "answer-file " + shots + "/\ndialog click 1004\ndialog ok\n", "1",
       {shots + "/", "0", "0", "1", "1", "1", "0"}},
      {"cancel", "answer-file " + shots + "\ndialog click 1004\ndialog select 1002 2\ndialog click 1009\ndialog cancel\n",
       "2", {"", "0", "0", "1", "1", "1", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ini = folder.file(std::string(c.name) + ".ini");
    write_file(folder.file("gui.txt"), c.gui);
    // The searches below must match lines of this run only; a log left by the case before could
    // satisfy them.
    std::filesystem::remove(folder.file("gui.log"));
    WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " " + shell_quote(VIDORA), folder.file("script.txt"),
                                  "config Vidora.whw\n",
                                  "RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")) +
                                      " RYT_HEADLESS_LOG=" + shell_quote(folder.file("gui.log")));
    std::string log = read_file(folder.file("gui.log"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(log.find("dialog\topen\t101\tCRT SETTING\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("dialog\tend\t101\t") + c.result + "\n"), std::string::npos) << log;
    // The pattern stops after the folder without a newline, so it matches whatever follows the
    // path on that line.
    EXPECT_NE(log.find("filedialog\tSELECT CAPTURE BMP STORE FOLDER\t" + shots), std::string::npos) << log;
    ProfileFile file(ini);
    std::vector<std::string> values;
    for (const char* key : {"CAPTUREDIR", "FRAMESKIP", "FULLSCREEN", "SMOOTHING", "DRAWTHREAD", "VANTROPLUGIN",
                            "WINSCMODE_640"})
      values.push_back(file.get_string("CRT", key, "?"));
    EXPECT_EQ(values, c.values);
    // Picks out the "save" case alone: the trailing separator case also ends with 1, but its
    // FRAMESKIP is 0.
    if (c.result == std::string("1") && c.values[1] == "3") {
      // Ties the combo box index to its label, index 3 to 1/8 and index 5 to 350%, the same
      // numbers that the ini must hold.
      for (const std::string& line : std::vector<std::string>{"control\t101\t1002\tComboBox\t1\t0\t3\t1/8\n",
                                      "control\t101\t1007\tComboBox\t1\t0\t5\t350%\n",
                                      "control\t101\t1003\tEdit\t1\t0\t-1\t" + shots + "\\\\\n",  // the log doubles a backslash
                                      "control\t101\t1006\tButton\t1\t1\t-1\t"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
  }
}

}  // namespace
}  // namespace vidora_setting_test
