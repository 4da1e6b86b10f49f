#include "work_meter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A thread awake (running or ready to run) for less than this share of the
// span since the test last went forward is waiting: a test that works keeps
// one thread awake all the time, however small its share of a core, while
// a timer's thread in an idle program (its few % of work, and its wait for
// a core on a loaded machine) stays well below.
constexpr double AWAKE_SHARE = 0.75;

std::string read_small(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

// All of a file of /proc, however long.
std::string read_whole(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The kernel's mark of a process on its way out (PF_EXITING).
constexpr unsigned PROCESS_EXITING = 0x4;

struct ProcessStat {
  char state = 0;
  pid_t parent = 0;
  unsigned long long start = 0;
  double cpu = 0;
  unsigned flags = 0;
};

// /proc/.../stat: "pid (name) state ppid ..." where the name may hold blanks
// and parentheses, so the fields are counted from its last ')'.
bool read_stat(const std::string& path, ProcessStat& stat) {
  std::string line = read_small(path);
  size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return false;
  int parent = 0, group = 0, session = 0, tty = 0, tty_group = 0;
  unsigned long minor = 0, child_minor = 0, major = 0, child_major = 0, user = 0, system = 0;
  long child_user = 0, child_system = 0, priority = 0, nice = 0, threads = 0, alarm = 0;
  int fields = std::sscanf(line.c_str() + close_paren + 1,
                           " %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %ld %ld %llu", &stat.state,
                           &parent, &group, &session, &tty, &tty_group, &stat.flags, &minor, &child_minor, &major,
                           &child_major, &user, &system, &child_user, &child_system, &priority, &nice, &threads,
                           &alarm, &stat.start);
  if (fields != 20) return false;
  static const double TICK = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  stat.parent = parent;
  stat.cpu = static_cast<double>(user + system) * TICK;
  return true;
}

// Whether the process is being ended: on its way out, or with a kill
// waiting for it (a signal pending for its first thread or its whole
// group, as /proc/PID/status gives them in hex).
bool being_ended(const std::string& folder, const ProcessStat& stat) {
  if (stat.flags & PROCESS_EXITING) return true;
  constexpr unsigned long long KILL_PENDING = 1ULL << (SIGKILL - 1);
  std::string status = "\n" + read_whole(folder + "/status");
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
  std::string line = read_whole(folder + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  if (line.size() > SHOWN) line = line.substr(0, SHOWN) + "...";
  return line;
}

std::vector<pid_t> numbered_entries(const std::string& folder) {
  std::vector<pid_t> ids;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return ids;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(dir);
  return ids;
}

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

WorkMeter::WorkMeter() : looked_(std::chrono::steady_clock::now()) {
  // Not to be had under the emulator, which refuses the call: there the
  // mark in the environment finds orphans (runs_for_this).
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  others_ = find();
}

std::string WorkMeter::mark() { return "TEST_RUN_OF_RYT_RUNNER=" + std::to_string(getpid()); }

// Whether the process carries this runner's mark in its environment, as
// every program started below the runner's child does unless it made its
// environment anew. A process not yet marked is looked at again: one forked
// below the child takes the mark once it starts a program.
bool WorkMeter::runs_for_this(pid_t pid, const Key& key) {
  if (marked_.count(key)) return true;
  std::string environment = read_whole("/proc/" + std::to_string(pid) + "/environ");
  bool marked = ('\0' + environment).find('\0' + mark() + '\0') != std::string::npos;
  if (marked) marked_.insert(key);
  return marked;
}

// The processes below this one, but the others and what they started.
std::set<WorkMeter::Key> WorkMeter::find() {
  const pid_t self = getpid();
  std::map<pid_t, ProcessStat> all;
  for (pid_t pid : numbered_entries("/proc")) {
    ProcessStat stat;
    if (read_stat("/proc/" + std::to_string(pid) + "/stat", stat)) all[pid] = stat;
  }
  std::set<Key> found;
  for (const auto& [pid, stat] : all) {
    // Up the parents to this process, unless one on the way is another's.
    bool below = false;
    pid_t at = pid;
    for (int depth = 0; depth < 64 && at > 1; ++depth) {
      auto it = all.find(at);
      if (it == all.end()) break;
      Key key{at, it->second.start};
      if (others_.count(key)) break;
      if (ours_.count(key) || it->second.parent == self) {
        below = true;
        break;
      }
      // An orphan whose parent went: handed to this process where it is
      // the subreaper, else to the first process, where only what it took
      // from the runner's child tells it is the tests'.
      if (it->second.parent == 1) {
        below = runs_for_this(at, key);
        break;
      }
      at = it->second.parent;
    }
    if (below) found.insert({pid, stat.start});
  }
  return found;
}

WorkMeter::Span WorkMeter::look() {
  auto now = std::chrono::steady_clock::now();
  double wall = seconds_between(looked_, now);
  looked_ = now;
  ours_ = find();
  Span span;
  std::map<pid_t, ThreadTimes> threads;
  for (const Key& process : ours_) {
    std::string folder = "/proc/" + std::to_string(process.first) + "/task/";
    for (pid_t tid : numbered_entries(folder)) {
      ThreadTimes times;
      unsigned long long run_ns = 0, wait_ns = 0;
      ProcessStat stat;
      if (!read_stat(folder + std::to_string(tid) + "/stat", stat)) continue;
      if (std::sscanf(read_small(folder + std::to_string(tid) + "/schedstat").c_str(), "%llu %llu", &run_ns,
                      &wait_ns) == 2) {
        times.run = static_cast<double>(run_ns) / 1e9;
        times.wait = static_cast<double>(wait_ns) / 1e9;
      } else {
        times.run = stat.cpu;
      }
      // The scheduler adds a wait for a core to a thread's times only once
      // the thread gets one: a thread ready to run at the look (as a niced
      // one on a busy core is all the time) is taken as awake over the span.
      bool ready = stat.state == 'R';
      ThreadTimes before;
      if (auto it = threads_.find(tid); it != threads_.end() && it->second.run <= times.run) before = it->second;
      span.cpu = std::max(span.cpu, times.run - before.run);
      span.awake = std::max(span.awake, ready ? wall : times.run - before.run + std::max(0.0, times.wait - before.wait));
      threads[tid] = times;
    }
  }
  threads_ = std::move(threads);
  span.cpu = std::min(span.cpu, wall);
  span.awake = std::min(span.awake, wall);
  return span;
}

std::vector<std::string> WorkMeter::running(pid_t except) {
  ours_ = find();
  std::vector<std::string> left;
  for (const Key& process : ours_) {
    std::string folder = "/proc/" + std::to_string(process.first);
    ProcessStat stat;
    if (process.first == except || !read_stat(folder + "/stat", stat) || stat.start != process.second ||
        stat.state == 'Z' || stat.state == 'X' || being_ended(folder, stat)) {
      continue;
    }
    left.push_back("process " + std::to_string(process.first) + " (" + command_line(folder) + ")");
  }
  return left;
}

void WorkMeter::end_all(pid_t except) {
  auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    // With an exception (the runner's child, which lives on) the runner's
    // own loop reaps, so that the child's end is not taken here.
    while (except == 0 && waitpid(-1, &status, WNOHANG) > 0) {
    }
    ours_ = find();
    std::vector<pid_t> alive;
    bool unreaped = false;
    for (const Key& process : ours_) {
      if (process.first == except) continue;
      ProcessStat stat;
      if (read_stat("/proc/" + std::to_string(process.first) + "/stat", stat) && stat.state != 'Z' &&
          stat.state != 'X') {
        alive.push_back(process.first);
      } else {
        unreaped = except == 0;
      }
    }
    if (alive.empty() && !unreaped) return;
    if (std::chrono::steady_clock::now() >= given_up) {
      for (pid_t pid : alive) std::fprintf(stderr, "test runner: process %d could not be ended\n", static_cast<int>(pid));
      return;
    }
    for (pid_t pid : alive) kill(pid, SIGKILL);
    // Their ends, and their children's handing over to this process, take
    // the kernel a moment.
    timespec moment{0, 10 * 1000000L};
    nanosleep(&moment, nullptr);
  }
}

HangWatch::HangWatch() { progressed(); }

void HangWatch::progressed() {
  progressed_at_ = std::chrono::steady_clock::now();
  cpu_ = awake_ = 0;
}

void HangWatch::add(const WorkMeter::Span& span) {
  cpu_ += span.cpu;
  awake_ += span.awake;
}

std::string HangWatch::hung(std::chrono::seconds limit) const {
  double seconds = static_cast<double>(limit.count());
  double wall = seconds_between(progressed_at_, std::chrono::steady_clock::now());
  std::string told = std::to_string(limit.count()) + " s";
  if (cpu_ >= seconds) return told + " of CPU time with no progress";
  if (wall >= seconds && awake_ < AWAKE_SHARE * wall) return "no progress for " + told + ", and no thread kept at work";
  return "";
}
