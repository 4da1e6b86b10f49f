// A save cut short as kill -9 cuts it: the writer runs in a child process
// that is killed (SIGKILL) at its first write that would make a file reach
// a given size, so whatever the save had made is left as the kill leaves it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Whether write ended by that kill in the child (true), rather than by
// returning or by anything else.
inline bool killed_mid_write(rlim_t limit, const std::function<void()>& write) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The write past the limit would raise SIGXFSZ: the child dies of SIGKILL there.
    struct sigaction kill_now {};
    kill_now.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
    ::sigaction(SIGXFSZ, &kill_now, nullptr);
    rlimit lowered{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    write();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
