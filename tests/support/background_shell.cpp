/*
 * Runs a shell command in the background for as long as its object lives: the constructor forks
 * and announces the child, and the destructor kills its whole process group and reaps it.
 */
#include "support/background_shell.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "support/program_ends.h"

BackgroundShell::BackgroundShell(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own, so that its children go with it.
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    // Set on both sides of the fork, as either process may run first.
    setpgid(pid, pid);
    constexpr size_t SHOWN = 80;
    program_started(pid, "sh -c '" + (command.size() > SHOWN ? command.substr(0, SHOWN) + "..." : command) + "'");
  }
  pid_ = pid;
}

// The source is left with -1, so only one destructor kills the group.
BackgroundShell::BackgroundShell(BackgroundShell&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

BackgroundShell::~BackgroundShell() {
  // Also covers a failed fork; kill with a negated -1 would signal process 1.
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  int status = 0;
  // Reported before the wait, while the pid cannot yet be reused.
  program_reaped(pid_);
  waitpid(pid_, &status, 0);
}
