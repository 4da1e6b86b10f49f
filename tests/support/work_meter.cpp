#include "work_meter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Work that uses less than this share of one core over the limit's span of
// wall time is waiting, not working: the few looks of a waiting test or an
// idle program's timers stay below it, and a program that works gets more
// than it even on a machine with many times more work than cores.
constexpr double IDLE_SHARE = 0.02;

struct ProcessTimes {
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start = 0;
  double seconds = 0;
};

// /proc/PID/stat: "pid (name) state ppid pgrp ..." where the name may hold
// blanks and parentheses, so the fields are counted from its last ')'.
bool read_times(pid_t pid, ProcessTimes& times) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[1024];
  ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  const char* close_paren = std::strrchr(line, ')');
  if (!close_paren) return false;
  char state = 0;
  int parent = 0, group = 0, session = 0, tty = 0, tty_group = 0;
  unsigned flags = 0;
  unsigned long minor = 0, child_minor = 0, major = 0, child_major = 0, user = 0, system = 0;
  long child_user = 0, child_system = 0, priority = 0, nice = 0, threads = 0, alarm = 0;
  unsigned long long start = 0;
  int fields = std::sscanf(close_paren + 1,
                           " %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %ld %ld %llu", &state,
                           &parent, &group, &session, &tty, &tty_group, &flags, &minor, &child_minor, &major,
                           &child_major, &user, &system, &child_user, &child_system, &priority, &nice, &threads,
                           &alarm, &start);
  if (fields != 20) return false;
  static const double TICK = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  times.parent = parent;
  times.group = group;
  times.start = start;
  times.seconds = static_cast<double>(user + system) * TICK;
  return true;
}

// What this process knows of every process on the machine, kept between
// looks: reading each one's entry costs much under an emulator, and most
// are never the test's, so an entry is read once, when its id first shows,
// and again only while it is one a meter counts. An id that goes is
// forgotten at the next look, so that a new process given it is read anew.
class ProcessTable {
 public:
  static ProcessTable& get() {
    static ProcessTable table;
    return table;
  }

  // Looks again at which processes there are; calls count(pid, times) for
  // each that counts(pid, known) says is measured, with its times read now.
  template <class Counts, class Count>
  void look(Counts&& counts, Count&& count) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<pid_t, ProcessTimes> now;
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* entry = readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      auto known = known_.find(pid);
      ProcessTimes times;
      if (known != known_.end()) {
        now[pid] = known->second;
      } else if (read_times(pid, times)) {
        now[pid] = times;
      }
    }
    closedir(proc);
    known_ = std::move(now);
    for (auto& [pid, times] : known_) {
      if (!counts(pid, known_)) continue;
      if (read_times(pid, times)) count(pid, times);
    }
  }

 private:
  std::mutex mutex_;
  std::map<pid_t, ProcessTimes> known_;
};

double seconds_of(const timespec& time) { return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9; }

}  // namespace

WorkMeter::WorkMeter(pid_t pgid, bool this_process) : pgid_(pgid), this_process_(this_process) {
  own_start_ = own_seconds();
  // What the processes there now have used so far is not the work measured.
  used();
  others_ = 0;
}

WorkMeter WorkMeter::of_group(pid_t pgid) { return WorkMeter(pgid, false); }

WorkMeter WorkMeter::of_this_process() { return WorkMeter(0, true); }

// This process's own use, but the calling thread's. Read through the system
// calls: an emulator that runs the test program shows the program a /proc
// entry of its own making, without times.
double WorkMeter::own_seconds() const {
  if (!this_process_) return 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double all = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  timespec caller{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &caller);
  return all - seconds_of(caller);
}

double WorkMeter::used() {
  pid_t self = getpid();
  std::map<std::pair<pid_t, unsigned long long>, double> now;
  auto counts = [&](pid_t pid, const std::map<pid_t, ProcessTimes>& known) {
    const ProcessTimes& times = known.at(pid);
    if (!this_process_) return times.group == pgid_;
    if (pid == self) return false;
    // A program this process started stays counted once its parent has gone.
    if (seen_.count({pid, times.start})) return true;
    pid_t at = times.parent;
    for (int depth = 0; depth < 64 && at > 1; ++depth) {
      if (at == self) return true;
      auto parent = known.find(at);
      if (parent == known.end()) return false;
      at = parent->second.parent;
    }
    return false;
  };
  auto count = [&](pid_t pid, const ProcessTimes& times) {
    auto key = std::make_pair(pid, times.start);
    auto before = seen_.find(key);
    others_ += times.seconds - (before == seen_.end() ? 0 : before->second);
    now[key] = times.seconds;
  };
  ProcessTable::get().look(counts, count);
  seen_ = std::move(now);
  return others_ + own_seconds() - own_start_;
}

HangWatch::HangWatch(WorkMeter meter, std::chrono::seconds limit) : meter_(std::move(meter)), limit_(limit) {
  progressed();
}

void HangWatch::progressed() {
  used_at_progress_ = used_when_active_ = meter_.used();
  active_at_ = std::chrono::steady_clock::now();
}

std::string HangWatch::hung() {
  double used = meter_.used();
  auto now = std::chrono::steady_clock::now();
  double limit = static_cast<double>(limit_.count());
  if (used - used_when_active_ >= limit * IDLE_SHARE) {
    used_when_active_ = used;
    active_at_ = now;
  }
  std::string seconds = std::to_string(limit_.count()) + " s";
  if (used - used_at_progress_ >= limit) return seconds + " of CPU time with no progress";
  if (now - active_at_ >= limit_) return "no CPU time for " + seconds;
  return "";
}
