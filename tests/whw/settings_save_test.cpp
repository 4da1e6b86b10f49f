// The plug-ins that keep settings in the host's ini file, each saving them
// through its own road (a dialog's OK, the plug-in's exit): where the file
// cannot be written the host's message line names it, and where it can,
// no such line appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/profile.h"
#include "support/temp_folder.h"
#include "tests/whw/whw_host_run.h"

namespace settings_save_test {
namespace {

TEST(PluginSettings, AnIniThatCannotBeWrittenIsNamed) {
  struct Case {
    const char* plugin;
    const char* script;  // the host's; the key plug-in saves at its exit
    const char* section;
  };
  const Case cases[] = {
      {"key.whw", "", "KEY"},
      {"Vidora.whw", "config Vidora.whw\n", "CRT"},
      {"disk.whw", "config disk.whw\n", "DISK"},
      {"Tonelia+.whw", "config Tonelia+.whw\n", "Tonelia"},
      {"Tonelia.whw", "config Tonelia.whw\n", "Tonelia"},
  };
  for (const Case& c : cases) {
    for (bool writable : {true, false}) {
      SCOPED_TRACE(std::string(c.plugin) + (writable ? ", writable" : ", a folder"));
      TempFolder folder;
      const std::string ini = folder.file("host.ini");
      if (writable) {
        write_file(ini, "[Other]\r\nkept=1\r\n");
      } else {
        std::filesystem::create_directory(ini);  // nothing can replace a folder
      }
      write_file(folder.file("gui.txt"), "dialog ok\n");
      WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " " + shell_quote(std::string(RYT_WHW_DIR) + c.plugin),
                                    folder.file("script.txt"), c.script,
                                    "RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")));
      EXPECT_EQ(run.status, 0) << run.output;
      const bool named = run.output.find("\t" + ini + ": the settings cannot be saved\n") != std::string::npos;
      EXPECT_EQ(named, !writable) << run.output;
      if (writable) {
        EXPECT_FALSE(ProfileFile(ini).keys(c.section).empty());
      }
    }
  }
}

// A plug-in that would write its settings as the file already holds them
// writes nothing: beside an ini file it cannot write (another opener holds
// it) it says nothing at its close, and the file keeps its bytes.
TEST(PluginSettings, SettingsNobodyChangedAreNotWritten) {
  struct Case {
    const char* plugin;
    const char* script;
    const char* answer;  // to the plug-in's dialog
  };
  const Case cases[] = {
      {"key.whw", "", "dialog ok\n"},
      {"Vidora.whw", "config Vidora.whw\n", "dialog ok\n"},
      {"Vidora.whw", "config Vidora.whw\n", "dialog cancel\n"},
      {"disk.whw", "config disk.whw\n", "dialog ok\n"},
      {"Tonelia+.whw", "config Tonelia+.whw\n", "dialog ok\n"},
      {"Tonelia.whw", "config Tonelia.whw\n", "dialog ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + ", " + c.answer);
    TempFolder folder;
    const std::string ini = folder.file("host.ini");
    write_file(ini, "[Other]\r\nkept=1\r\n");
    write_file(folder.file("gui.txt"), c.answer);
    auto run = [&] {
      return run_whw_host("--ini " + shell_quote(ini) + " " + shell_quote(std::string(RYT_WHW_DIR) + c.plugin),
                          folder.file("script.txt"), c.script,
                          "RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")));
    };
    WhwHostRun first = run();  // writes what the plug-in keeps
    EXPECT_EQ(first.status, 0) << first.output;
    const std::string saved = read_file(ini);
    int holder = host_file_open(ini, HostFileOpen::ExistingReadWrite);
    ASSERT_NE(holder, HOST_FILE_NONE);
    WhwHostRun again = run();
    host_file_close(holder);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output.find("cannot be saved"), std::string::npos) << again.output;
    EXPECT_EQ(read_file(ini), saved);
  }
}

}  // namespace
}  // namespace settings_save_test
