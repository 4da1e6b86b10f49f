// Runs the pilvox-run driver as a program of its own, under the 32-bit
// runner where this machine needs one, and reads its headless log.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/temp_folder.h"

struct PilvoxRun {
  int status = -1;
  std::string output;            // stdout and stderr
  std::vector<std::string> log;  // RYT_HEADLESS_LOG lines
};

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline PilvoxRun run_pilvox(const TempFolder& folder, const std::string& args, const std::string& script) {
  std::string script_path = folder.file("script.txt");
  std::string log_path = folder.file("effects.log");
  std::ofstream(script_path) << script;
  std::string emulator = RYT_EMULATOR;
  std::string command = "env RYT_BACKEND=headless RYT_HEADLESS_LOG=" + shell_quoted(log_path) + " " +
                        (emulator.empty() ? "" : emulator + " ") + shell_quoted(PILVOX_RUN) + " " + args + " " +
                        shell_quoted(script_path) + " 2>&1";
  PilvoxRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
