#include "support/hands.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "support/command_output.h"
#include "support/file_watch.h"
#include "support/proc_files.h"
#include "support/wait_until.h"
#include "support/work_meter.h"
#include "support/x_client.h"

namespace {

// Whether a program's threads were at work over a span, by the rule the
// test runner judges a test's waits by (ThreadSpans, AWAKE_SHARE): at work
// when one of them was awake (on a core, ready for one, or on its disk)
// most of the span. An idle program's event loop and timers stay below
// that on a loaded machine; a program at work keeps a thread at it all the
// time, however small its share of a core. A program the kernel does not
// show is idle.
class ProgramWork {
 public:
  explicit ProgramWork(pid_t pid) : pid_(pid), spans_(WorkClock::now()) {}

  // The span begins.
  void begin() { spans_.next(threads(), WorkClock::now()); }

  // Whether no thread was at work over the span since begin().
  bool idle() {
    WorkSpan span = spans_.next(threads(), WorkClock::now());
    return span.awake < AWAKE_SHARE * span.wall;
  }

 private:
  std::vector<ThreadLook> threads() const {
    std::vector<ThreadLook> looks;
    if (pid_ <= 0) return looks;
    const std::string folder = std::to_string(pid_) + "/task/";
    for (pid_t id : proc_numbered(folder)) {
      // The thread that looks runs as it looks: where the hands are in the
      // program they watch (a test of the hands), it is none of its work.
      if (id == gettid()) continue;
      const std::string path = folder + std::to_string(id);
      ProcessStat stat;
      if (!proc_stat(path + "/stat", stat)) continue;
      ThreadLook thread{id, stat.state, stat.cpu, 0};
      unsigned long long run_ns = 0, wait_ns = 0;
      if (std::sscanf(proc_text(path + "/schedstat").c_str(), "%llu %llu", &run_ns, &wait_ns) == 2) {
        thread.run = static_cast<double>(run_ns) / 1e9;
        thread.wait = static_cast<double>(wait_ns) / 1e9;
      }
      looks.push_back(thread);
    }
    return looks;
  }

  pid_t pid_;
  ThreadSpans spans_;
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
  return act_until_answered(
      window, act, [&](std::chrono::seconds limit) { return file_holds(file, holds, limit); },
      std::chrono::steady_clock::now() + LIMIT, [this] { return stop_.load(); });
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

bool act_until_answered(const std::string& window, const std::function<void()>& act,
                        const std::function<bool(std::chrono::seconds)>& answered,
                        std::chrono::steady_clock::time_point given_up, const std::function<bool()>& stopped) {
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::seconds>(given_up - std::chrono::steady_clock::now()),
                    std::chrono::seconds(0));
  };
  std::vector<std::string> pid = x_property(window, "_NET_WM_PID");
  ProgramWork work(pid.size() == 1 ? static_cast<pid_t>(std::stol(pid[0])) : 0);
  while (!stopped() && left().count() > 0 && x_program_caught_up(window, stopped, left())) {
    // An act taken late has had its answer meanwhile.
    if (answered(std::chrono::seconds(0))) return true;
    act();
    do {
      work.begin();
      if (answered(std::min(Hands::MISSED_AFTER, left()))) return true;
    } while (!stopped() && !work.idle() && left().count() > 0);
  }
  return false;
}
