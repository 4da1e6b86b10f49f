// A shell command run beside a test, as a person's hands on a window while
// the test's own thread pumps it or waits for the program. It ends with the
// object, whatever it was doing: left running, it would act on whatever
// window a later test shows on a display of the same number.
#pragma once

#include <string>

class BackgroundShell {
 public:
  explicit BackgroundShell(const std::string& command);
  BackgroundShell(BackgroundShell&& other) noexcept;
  BackgroundShell& operator=(BackgroundShell&&) = delete;
  BackgroundShell(const BackgroundShell&) = delete;
  BackgroundShell& operator=(const BackgroundShell&) = delete;
  // Kills the command and everything it started, and reaps it.
  ~BackgroundShell();

  bool started() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};
