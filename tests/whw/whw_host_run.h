// Runs the whw-host driver as a program of its own, under the 32-bit runner
// where this machine needs one, and collects what it printed.
#pragma once

#include <fstream>
#include <string>

#include "support/command_output.h"

struct WhwHostRun {
  int status = -1;
  std::string output;
};

// The shell command that runs it, everything it prints on standard output;
// args are quoted one by one; script is written to script_path first.
inline std::string whw_host_command(const std::string& args, const std::string& script_path,
                                    const std::string& script, const std::string& env = "") {
  std::ofstream(script_path) << script;
  std::string emulator = RYT_EMULATOR;
  return "env RYT_BACKEND=headless " + env + " " + (emulator.empty() ? "" : emulator + " ") + shell_quote(WHW_HOST) +
         " --script " + shell_quote(script_path) + " " + args + " 2>&1";
}

inline WhwHostRun run_whw_host(const std::string& args, const std::string& script_path, const std::string& script,
                               const std::string& env = "") {
  WhwHostRun run;
  run.status = run_command(whw_host_command(args, script_path, script, env), &run.output);
  return run;
}
