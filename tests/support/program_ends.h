// The programs a test has started and not yet waited for (ryt, a shell
// command beside it), and their ends as a wait of the test sees them: a
// wait on what a program does gives up as soon as the program has ended,
// saying how it ended, instead of waiting out its limit.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/readable_by.h"

namespace program_ends_detail {
inline std::mutex mutex;
inline std::map<pid_t, std::string> running;  // by process id: the program's name
}  // namespace program_ends_detail

// A program the test started; `name` as a failure names it.
inline void program_started(pid_t pid, const std::string& name) {
  std::lock_guard<std::mutex> lock(program_ends_detail::mutex);
  program_ends_detail::running[pid] = name;
}

// Called before the program is reaped: its id may then be another's.
inline void program_reaped(pid_t pid) {
  std::lock_guard<std::mutex> lock(program_ends_detail::mutex);
  program_ends_detail::running.erase(pid);
}

// The ends of the programs under way when a wait begins. Each is watched
// through a descriptor of its own, which stays that program's whoever
// reaps it meanwhile.
class ProgramEnds {
 public:
  ProgramEnds() {
    std::lock_guard<std::mutex> lock(program_ends_detail::mutex);
    for (const auto& [pid, name] : program_ends_detail::running) {
      int fd = pidfd_open(pid, 0);
      if (fd >= 0) programs_.push_back({fd, name + " (process " + std::to_string(pid) + ")", false});
    }
  }
  ~ProgramEnds() {
    for (const Program& program : programs_) close(program.fd);
  }
  ProgramEnds(const ProgramEnds&) = delete;
  ProgramEnds& operator=(const ProgramEnds&) = delete;

  // Sleeps until fd has something to read (true), or until the deadline
  // or the end of one of the programs not yet told by ended() (false).
  bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) const {
    std::vector<pollfd> fds = {{fd, POLLIN, 0}};
    for (const Program& program : programs_)
      if (!program.told) fds.push_back({program.fd, POLLIN, 0});
    return any_readable_by(fds, deadline) && fds[0].revents != 0;
  }

  // How the first of them that has ended ended, as "ryt (process 12)
  // ended with exit status 1"; empty while all of them run. A program's
  // end is told once.
  std::string ended() {
    for (Program& program : programs_) {
      pollfd end{program.fd, POLLIN, 0};
      if (program.told || poll(&end, 1, 0) <= 0) continue;
      siginfo_t info{};
      if (waitid(P_PIDFD, static_cast<id_t>(program.fd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0)
        continue;
      program.told = true;
      if (info.si_pid == 0) return program.name + " ended, and the test has taken its status";
      if (info.si_code == CLD_EXITED) return program.name + " ended with exit status " + std::to_string(info.si_status);
      return program.name + " was killed by signal " + std::to_string(info.si_status) + " (" +
             strsignal(info.si_status) + ")";
    }
    return "";
  }

 private:
  struct Program {
    int fd;
    std::string name;
    bool told = false;
  };
  std::vector<Program> programs_;
};
