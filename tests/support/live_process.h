// A child process that lives until the test lets it go.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A child process that waits until it is killed, as it goes. The child
// shares what the test had open when it started.
struct LiveProcess {
  LiveProcess() : pid(::fork()) {
    if (pid == 0)
      for (;;) ::pause();
  }
  ~LiveProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  const pid_t pid;
};
