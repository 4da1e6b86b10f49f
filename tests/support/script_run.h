// A headless run of a folder's ryt driven by a script, as a test that saves
// and loads states through the menu's commands makes it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

// Runs folder's ryt headless with args and the script (written to
// folder/NAME.txt), its log in folder/NAME.log; the run must end well. The
// log's path.
inline std::filesystem::path run_script(const TempFolder& folder, const std::string& name, const std::string& script,
                                        const std::vector<std::string>& args = {}) {
  write_file(folder / (name + ".txt"), script);
  const std::filesystem::path log = folder / (name + ".log");
  ProgramResult result = run_ryt(folder.path().string(), args,
                                 {"RYT_BACKEND=headless", "LANG=C", "RYT_HEADLESS_LOG=" + log.string(),
                                  "RYT_HEADLESS_SCRIPT=" + folder.file(name + ".txt")},
                                 180000);
  EXPECT_EQ(result.exit_status, 0) << name << ": " << result.stderr_text << read_file(log);
  return log;
}
