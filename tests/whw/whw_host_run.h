// Runs the whw-host driver as a program of its own, under the 32-bit runner
// where this machine needs one, and collects what it printed.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

struct WhwHostRun {
  int status = -1;
  std::string output;
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// args are quoted one by one; script is written to script_path first.
inline WhwHostRun run_whw_host(const std::string& args, const std::string& script_path, const std::string& script,
                               const std::string& env = "") {
  std::ofstream(script_path) << script;
  std::string emulator = RYT_EMULATOR;
  std::string command = "env RYT_BACKEND=headless " + env + " " + (emulator.empty() ? "" : emulator + " ") +
                        shell_quote(WHW_HOST) + " --script " + shell_quote(script_path) + " " + args + " 2>&1";
  WhwHostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
