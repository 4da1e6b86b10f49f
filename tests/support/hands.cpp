#include "support/hands.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "support/command_output.h"
#include "support/file_watch.h"
#include "support/wait_until.h"
#include "support/x_client.h"

namespace {

// The work of a program's threads over a span, as the kernel counts it for
// each: its time on a core and its time ready to run, waiting for one.
class ProgramWork {
 public:
  explicit ProgramWork(pid_t pid) : pid_(pid) {}

  void begin() {
    begun_ = std::chrono::steady_clock::now();
    at_begin_ = times();
  }

  // Whether no thread of the program was at work (on a core or waiting for
  // one) for half the span since begin(): an idle program's event loop and
  // timers stay well below that on a loaded machine, a program at work
  // keeps a thread at it all the time, however small its share of a core.
  // A program the kernel does not show is taken as idle.
  bool idle() const {
    double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
    for (const auto& [thread, worked] : times()) {
      auto before = at_begin_.find(thread);
      double since = worked - (before == at_begin_.end() ? 0 : before->second);
      if (since > span / 2) return false;
    }
    return true;
  }

 private:
  // Seconds at work so far, by thread.
  std::map<std::string, double> times() const {
    std::map<std::string, double> worked;
    if (pid_ <= 0) return worked;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      std::ifstream stat(it->path() / "schedstat");
      unsigned long long on_core = 0, waiting = 0;
      if (stat >> on_core >> waiting) worked[it->path().filename()] = static_cast<double>(on_core + waiting) / 1e9;
    }
    return worked;
  }

  pid_t pid_;
  std::chrono::steady_clock::time_point begun_;
  std::map<std::string, double> at_begin_;
};

}  // namespace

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
  std::vector<std::string> pid = x_property(window, "_NET_WM_PID");
  ProgramWork work(pid.size() == 1 ? static_cast<pid_t>(std::stol(pid[0])) : 0);
  while (std::chrono::steady_clock::now() < given_up && caught_up(window)) {
    // An act taken late has had its answer meanwhile.
    if (holds()) return true;
    act();
    do {
      work.begin();
      if (file_holds(file, holds, MISSED_AFTER)) return true;
    } while (!stop_ && !work.idle() && std::chrono::steady_clock::now() < given_up);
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
