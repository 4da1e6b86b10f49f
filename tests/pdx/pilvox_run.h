// Runs the pilvox-run driver as a program of its own, under the 32-bit
// runner where this machine needs one, and reads its headless log.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/temp_folder.h"

struct PilvoxRun {
  int status = -1;
  std::string output;            // stdout and stderr
  std::vector<std::string> log;  // RYT_HEADLESS_LOG lines
};

// gui_script: the headless script of the GUI (file answers, dialog actions);
// backend: the GUI's ("sdl": the real window).
inline PilvoxRun run_pilvox(const TempFolder& folder, const std::string& args, const std::string& script,
                            const std::string& gui_script = "", const std::string& backend = "headless") {
  std::string script_path = folder.file("script.txt");
  std::string log_path = folder.file("effects.log");
  std::ofstream(script_path) << script;
  std::string gui_env;
  if (!gui_script.empty()) {
    std::string gui_path = folder.file("gui-script.txt");
    std::ofstream(gui_path) << gui_script;
    gui_env = "RYT_HEADLESS_SCRIPT=" + shell_quote(gui_path) + " ";
  }
  std::string emulator = RYT_EMULATOR;
  std::string command = "env RYT_BACKEND=" + backend + " " + gui_env + "RYT_HEADLESS_LOG=" + shell_quote(log_path) + " " +
                        (emulator.empty() ? "" : emulator + " ") + shell_quote(PILVOX_RUN) + " " + args + " " +
                        shell_quote(script_path) + " 2>&1";
  PilvoxRun run;
  run.status = run_command(command, &run.output);
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) run.log.push_back(line);
  return run;
}

// The lines appear in the log in this order (others may come between).
inline bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : log)
    if (at < lines.size() && line == lines[at]) ++at;
  return at == lines.size();
}

inline std::string joined(const std::vector<std::string>& log) {
  std::string text;
  for (const std::string& line : log) text += line + "\n";
  return text;
}
