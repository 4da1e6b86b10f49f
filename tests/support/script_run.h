// A headless run of a folder's ryt driven by a script, as a test that saves
// and loads states through the menu's commands makes it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

// Runs folder's ryt headless in English with args, the extra environment
// entries ("NAME=value") and the script, written to NAME.txt in `files`
// (folder itself when none is given: a folder no one may write needs
// another), its log in NAME.log beside it; the run must end well. The log's
// path.
inline std::filesystem::path run_script(const TempFolder& folder, const std::string& name, const std::string& script,
                                        const std::vector<std::string>& args = {},
                                        const std::vector<std::string>& env = {}, const TempFolder* files = nullptr) {
  const TempFolder& beside = files ? *files : folder;
  write_file(beside / (name + ".txt"), script);
  const std::filesystem::path log = beside / (name + ".log");
  std::vector<std::string> all_env = {"RYT_BACKEND=headless", "LANG=C", "LC_ALL=", "LC_MESSAGES=",
                                      "RYT_HEADLESS_LOG=" + log.string(),
                                      "RYT_HEADLESS_SCRIPT=" + beside.file(name + ".txt")};
  all_env.insert(all_env.end(), env.begin(), env.end());
  ProgramResult result = run_ryt(folder.path().string(), args, all_env, 180000);
  EXPECT_EQ(result.exit_status, 0) << name << ": " << result.stderr_text << read_file(log);
  return log;
}
