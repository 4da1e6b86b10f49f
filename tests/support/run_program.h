// Runs the ryt program as a separate process, the way a person would start
// it, under the 32-bit runner when this machine needs one.
#pragma once

#include <source_location>
#include <string>
#include <vector>

// A started program. One that nobody waited for is killed and reaped when
// its run goes (a test that failed half-way leaves nothing running behind
// it), and a run once waited for never signals again: its process id may
// already be another process's.
struct ProgramRun {
  int pid = -1;
  std::string stderr_file;
  mutable bool ended = false;  // reaped by wait_ryt

  ProgramRun() = default;
  ProgramRun(ProgramRun&& other) noexcept;
  ProgramRun& operator=(ProgramRun&& other) noexcept;
  ~ProgramRun();
};

struct ProgramResult {
  int exit_status = -1;  // -1: killed or did not end in time
  std::string stderr_text;
};

// Copies the ryt binary into folder (as folder/ryt) so that folder is its
// program folder.
void install_ryt(const std::string& folder);
// The same with ROM files of filler bytes (the machine starts and runs on
// without a picture) and ryt.ini holding ini.
void install_ryt_with_filler_roms(const std::string& folder, const std::string& ini);

// Starts folder/ryt with args and the extra environment entries ("NAME=value").
// It inherits the test program's resource limits (a FileSizeLimit in force,
// say), never its handling of the signal such a limit raises.
ProgramRun start_ryt(const std::string& folder, const std::vector<std::string>& args,
                     const std::vector<std::string>& env);
// Waits for the program to end, for timeout_ms of wall time at most (a
// limit sized for the slowest machine), and kills it if it has not: the
// wait then says so, as a wait_until that gives up does.
ProgramResult wait_ryt(const ProgramRun& run, int timeout_ms,
                       std::source_location where = std::source_location::current());
ProgramResult run_ryt(const std::string& folder, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, int timeout_ms,
                      std::source_location where = std::source_location::current());
void signal_ryt(const ProgramRun& run, int signal_number);

// What a run of the program in the virtual X server needs: the SDL backend,
// the log (folder/headless.log) and script (folder/script.txt), and the
// language.
std::vector<std::string> sdl_run_env(const std::string& folder, const std::string& lang);
