// The kernel's files on processes (/proc), as the test runner reads them.
// Every path is taken relative to /proc itself, through a handle on it:
// the emulator answers a program's own /proc/self and /proc/<its id> with
// figures of its own making (no CPU times, a start of its own), and the
// runner reads its own entry too.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessStat {
  char state = 0;
  pid_t parent = 0;
  unsigned flags = 0;
  double cpu = 0;  // seconds in user and system mode
  unsigned long long start = 0;  // clock ticks after the boot
};

// All of a file ("123/status"); empty where it cannot be read.
std::string proc_text(const std::string& path);

// A stat file ("123/stat", "123/task/124/stat").
bool proc_stat(const std::string& path, ProcessStat& stat);

// The numbered entries of a folder ("" for /proc itself, "123/task").
std::vector<pid_t> proc_numbered(const std::string& folder);

// How many seconds ago a start given in clock ticks after the boot was.
double proc_seconds_since(unsigned long long start);
