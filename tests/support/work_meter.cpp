#include "work_meter.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "proc_files.h"

namespace {

// The kernel's mark of a process on its way out (PF_EXITING).
constexpr unsigned PROCESS_EXITING = 0x4;

// The runner's mark: a limit on file locks no program sets, made of the
// runner's id so that runners side by side tell their tests apart.
constexpr unsigned long long MARK_BASE = 1000000000ULL;

// The soft limit on file locks of a process, as /proc/N/limits gives it
// ("Max file locks  1000012345  unlimited  locks"); empty where unread.
std::string lock_limit(pid_t pid) {
  const std::string field = "\nMax file locks";
  std::string limits = "\n" + proc_text(std::to_string(pid) + "/limits");
  size_t at = limits.find(field);
  if (at == std::string::npos) return "";
  at = limits.find_first_not_of(' ', at + field.size());
  size_t end = limits.find(' ', at);
  return at == std::string::npos || end == std::string::npos ? "" : limits.substr(at, end - at);
}

// Whether the process is being ended: on its way out, or with a kill
// waiting for it (a signal pending for its first thread or its whole
// group, as /proc/PID/status gives them in hex).
bool being_ended(const std::string& folder, unsigned flags) {
  if (flags & PROCESS_EXITING) return true;
  constexpr unsigned long long KILL_PENDING = 1ULL << (SIGKILL - 1);
  std::string status = "\n" + proc_text(folder + "/status");
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    size_t at = status.find(field);
    if (at != std::string::npos && std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16) & KILL_PENDING)
      return true;
  }
  return false;
}

// The command line a process was started with, its words between blanks.
std::string command_line(const std::string& folder) {
  constexpr size_t SHOWN = 200;
  std::string line = proc_text(folder + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  if (line.size() > SHOWN) line = line.substr(0, SHOWN) + "...";
  return line;
}

double seconds_between(WorkClock::time_point from, WorkClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

WorkMeter::WorkMeter() : spans_(WorkClock::now()) {
  // Not to be had under the emulator, which refuses the call: there the
  // mark alone finds what the tests left.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  rlimit locks{};
  const unsigned long long mark = MARK_BASE + static_cast<unsigned long long>(getpid());
  if (getrlimit(RLIMIT_LOCKS, &locks) != 0) {
    unmarked_ = std::strerror(errno);
    return;
  }
  locks.rlim_cur = static_cast<rlim_t>(mark);
  if (setrlimit(RLIMIT_LOCKS, &locks) != 0) {
    unmarked_ = std::string(std::strerror(errno)) + " (its hard limit on file locks is below " +
                std::to_string(mark) + ")";
    return;
  }
  mark_.locks = std::to_string(mark);
  ProcessStat self;
  if (proc_stat(std::to_string(getpid()) + "/stat", self)) mark_.started = self.start;
}

// The processes with the mark, but this one. Whether a process carries it
// is settled at its fork, and read once. At GIVEN_UP the pass ends with
// those found so far.
std::vector<WorkMeter::Process> WorkMeter::find(WorkClock::time_point given_up) {
  const pid_t self = getpid();
  std::map<Key, bool> carries;
  std::vector<Process> found;
  bool cut = false;
  for (pid_t pid : proc_numbered("")) {
    if ((cut = WorkClock::now() >= given_up)) break;
    ProcessStat stat;
    if (pid == self || !proc_stat(std::to_string(pid) + "/stat", stat)) continue;
    Key key{pid, stat.start};
    auto known = carries_mark_.find(key);
    bool marked = known != carries_mark_.end() ? known->second : mark_.on(stat.start, [&] { return lock_limit(pid); });
    carries[key] = marked;
    if (marked) found.push_back({key, stat.state, stat.flags, stat.parent});
  }
  // A pass cut short forgets none of the processes it did not reach.
  if (cut) carries.insert(carries_mark_.begin(), carries_mark_.end());
  carries_mark_ = std::move(carries);
  return found;
}

WorkSpan ThreadSpans::next(const std::vector<ThreadLook>& threads, WorkClock::time_point now) {
  WorkSpan span;
  span.from = looked_;
  span.wall = seconds_between(looked_, now);
  looked_ = now;
  std::map<pid_t, Before> after;
  for (const ThreadLook& thread : threads) {
    Before was;
    if (auto it = before_.find(thread.id); it != before_.end() && it->second.run <= thread.run) was = it->second;
    bool ready = thread.state == 'R' || thread.state == 'D';
    double ran = thread.run - was.run;
    double awake = std::min(span.wall, ready ? span.wall : ran + std::max(0.0, thread.wait - was.wait));
    span.cpu = std::max(span.cpu, ran);
    span.awake = std::max(span.awake, awake);
    after[thread.id] = {thread.run, thread.wait, awake >= AWAKE_SHARE * span.wall};
  }
  for (const auto& [id, was] : before_) {
    if (was.awake && !after.count(id)) span.awake = span.wall;
  }
  before_ = std::move(after);
  span.cpu = std::min(span.cpu, span.wall);
  return span;
}

WorkSpan WorkMeter::look() {
  auto now = WorkClock::now();
  std::vector<ThreadLook> threads;
  for (const Process& process : find()) {
    std::string folder = std::to_string(process.key.first) + "/task/";
    for (pid_t id : proc_numbered(folder)) {
      const std::string path = folder + std::to_string(id);
      ProcessStat stat;
      if (!proc_stat(path + "/stat", stat)) continue;
      ThreadLook thread{id, stat.state, stat.cpu, 0};
      unsigned long long run_ns = 0, wait_ns = 0;
      if (std::sscanf(proc_text(path + "/schedstat").c_str(), "%llu %llu", &run_ns, &wait_ns) == 2) {
        thread.run = static_cast<double>(run_ns) / 1e9;
        thread.wait = static_cast<double>(wait_ns) / 1e9;
      }
      threads.push_back(thread);
    }
  }
  return spans_.next(threads, now);
}

std::vector<WorkMeter::Running> WorkMeter::running(pid_t except) {
  std::vector<Running> left;
  for (const Process& process : find()) {
    std::string folder = std::to_string(process.key.first);
    if (process.key.first == except || process.state == 'Z' || process.state == 'X' ||
        being_ended(folder, process.flags)) {
      continue;
    }
    left.push_back({process.key, "process " + folder + " (" + command_line(folder) + ")"});
  }
  return left;
}

void WorkMeter::end_all(pid_t except, std::chrono::steady_clock::time_point given_up,
                        const std::vector<Running>& found) {
  const pid_t self = getpid();
  // One pass over all processes finds and kills those with the mark (or
  // those just found are killed); then only those are watched until they
  // have ended, and a last pass makes sure none came after, so that a
  // runner starved of its core does little more than one pass. Each is
  // known by its id and start: an id given anew meanwhile is another
  // process's, neither looked at nor killed.
  std::vector<Key> killed;
  for (const Running& process : found) killed.push_back(process.key);
  std::vector<pid_t> unreaped;  // this one's children, ended, not yet reaped
  for (;;) {
    int status = 0;
    // With an exception (the runner's child, which lives on) the runner's
    // own loop reaps, so that the child's end is not taken here.
    while (except == 0 && waitpid(-1, &status, WNOHANG) > 0) {
    }
    bool left = false;
    for (const Key& key : killed) {
      ProcessStat stat;
      if (!proc_stat(std::to_string(key.first) + "/stat", stat) || stat.start != key.second) continue;
      left |= stat.state != 'Z' && stat.state != 'X';
      left |= except == 0 && stat.state == 'Z' && stat.parent == self;
    }
    if (!left || killed.empty()) {
      killed.clear();
      unreaped.clear();
      for (const Process& process : find(given_up)) {
        if (process.key.first == except) continue;
        if (process.state != 'Z' && process.state != 'X') {
          killed.push_back(process.key);
        } else if (except == 0) {
          // Only this one's own children are its to reap; an orphan's
          // remains are for the process it went to.
          if (process.parent == self) unreaped.push_back(process.key.first);
        }
      }
      if (killed.empty() && unreaped.empty()) return;
    }
    if (std::chrono::steady_clock::now() >= given_up) {
      for (const Key& key : killed)
        std::fprintf(stderr, "test runner: process %d could not be ended\n", static_cast<int>(key.first));
      for (pid_t pid : unreaped)
        std::fprintf(stderr, "test runner: process %d could not be ended: its remains were not taken\n",
                     static_cast<int>(pid));
      return;
    }
    for (const Key& key : killed) {
      ProcessStat stat;
      if (proc_stat(std::to_string(key.first) + "/stat", stat) && stat.start == key.second) kill(key.first, SIGKILL);
    }
    // Their ends, and their children's handing over to this process, take
    // the kernel a moment.
    timespec moment{0, 10 * 1000000L};
    nanosleep(&moment, nullptr);
  }
}

void HangWatch::progressed(WorkClock::time_point now) {
  progressed_at_ = now;
  looked_over_ = cpu_ = awake_ = 0;
}

void HangWatch::add(const WorkSpan& span, bool held_up) {
  if (span.from < progressed_at_) return;
  looked_over_ += span.wall;
  cpu_ += span.cpu;
  awake_ += held_up ? span.wall : span.awake;
}

std::string HangWatch::hung(std::chrono::seconds limit, WorkClock::time_point now) const {
  double seconds = static_cast<double>(limit.count());
  double wall = seconds_between(progressed_at_, now);
  std::string told = std::to_string(limit.count()) + " s";
  if (cpu_ >= seconds) return told + " of CPU time with no progress";
  if (wall >= seconds && looked_over_ >= seconds && awake_ < AWAKE_SHARE * looked_over_)
    return "no progress for " + told + ", and no thread kept at work";
  return "";
}
