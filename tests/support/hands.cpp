#include "support/hands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "support/command_output.h"
#include "support/file_watch.h"
#include "support/wait_until.h"
#include "support/x_client.h"

Hands::Hands(std::function<void(Hands&)> work) : thread_([this, work = std::move(work)] { work(*this); }) {}

Hands::~Hands() {
  stop_ = true;
  // Each wait the hands may be in wakes: the X server's and the file's.
  x_wake_waits();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!watched_.empty()) {
      // Opened for writing and closed, the file tells its watch so; its
      // content stays as it was (one yet to be written is made empty).
      int fd = open(watched_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
  }
  thread_.join();
}

std::string Hands::window(const std::string& pattern) {
  std::string found;
  x_wait_until(
      [&] {
        if (stop_) return true;
        std::vector<std::string> ids = x_shown_windows(pattern);
        if (!ids.empty()) found = ids.front();
        return !found.empty();
      },
      LIMIT);
  return stop_ ? std::string() : found;
}

bool Hands::file_holds(const std::filesystem::path& file, const std::function<bool()>& holds,
                       std::chrono::seconds limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_ = file;
  }
  FileWatch written(file);
  return wait_until([&] { return stop_ || holds(); }, written, limit) && !stop_;
}

bool Hands::caught_up(const std::string& window) {
  return x_program_caught_up(window, [this] { return stop_.load(); }, LIMIT);
}

bool Hands::until(const std::string& window, const std::function<void()>& act, const std::filesystem::path& file,
                  const std::function<bool()>& holds) {
  auto given_up = std::chrono::steady_clock::now() + LIMIT;
  while (std::chrono::steady_clock::now() < given_up && caught_up(window)) {
    act();
    if (file_holds(file, holds, MISSED_AFTER)) return true;
  }
  return false;
}

void Hands::fail(const std::string& window, const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ += (failure_.empty() ? "" : "; ") + what;
  }
  act("windowkill " + window);
}

std::string Hands::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void Hands::act(const std::string& arguments) {
  // Through a pipe, as the other tests run their commands: under qemu's
  // user-mode emulator, std::system called from this thread left the input
  // without effect (the pumped window was gone after it).
  std::string ignored;
  run_command("LANG=C LC_ALL=C xdotool " + arguments + " 2>&1", &ignored);
}
