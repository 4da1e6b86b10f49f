// What the test runner sees of the work of the tests it runs: every thread
// of every process they started, whatever process group or session it put
// itself in. The runner is their subreaper, so a process whose parent has
// gone stays below it and is still seen, and ended with the rest; where it
// cannot be (under the emulator), the mark the runner's child leaves in the
// environment of all it starts finds such an orphan.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The processes below this one but those there when the meter was made
// (what the runner was started beside, such as the X server it runs in,
// and what they start).
class WorkMeter {
 public:
  // Makes this process the subreaper of what it starts.
  WorkMeter();

  // Over the span since the last look: the CPU seconds of the busiest
  // thread, and the seconds the most awake thread spent running or ready to
  // run (waiting for a core). Threads that work side by side count once,
  // however many they are: a test working in three threads on three cores
  // is no nearer to a limit than one working in one.
  struct Span {
    double cpu = 0;
    double awake = 0;
  };
  Span look();

  // What the runner's child puts in its environment ("NAME=value", made in
  // the runner), for the meter to know the processes started below it by.
  static std::string mark();

  // The processes counted but EXCEPT that still run, neither ended nor
  // being ended (a kill takes the kernel a moment), each as "process N
  // (its command line)".
  std::vector<std::string> running(pid_t except);

  // Kills every process counted but EXCEPT; returns once none of them runs
  // (or after some seconds with one that cannot be ended, which is then
  // named on stderr). Without an exception it reaps those that became this
  // one's and returns once they are reaped too.
  void end_all(pid_t except = 0);

 private:
  struct ThreadTimes {
    double run = 0;   // on a core
    double wait = 0;  // ready, waiting for a core
  };
  // Processes by id and start time, so that an id given anew is another.
  using Key = std::pair<pid_t, unsigned long long>;
  std::set<Key> ours_;
  std::set<Key> others_;
  std::map<pid_t, ThreadTimes> threads_;
  std::set<Key> marked_;
  std::chrono::steady_clock::time_point looked_;
  std::set<Key> find();
  bool runs_for_this(pid_t pid, const Key& key);
};

// The verdict on a test's work against a limit: hung once its busiest
// thread has used the limit in CPU seconds since the test last said it went
// forward (a loop), or once the limit has passed in wall time since then
// while no thread of it kept awake most of the time (a deadlock, or a wait
// on what never comes, beside whatever idles on a timer). A test whose work
// is merely slow, however small its share of a core (a busy machine, a
// niced test, the emulator), keeps a thread running or ready to run.
class HangWatch {
 public:
  HangWatch();
  // The test said it went forward: its counts start afresh.
  void progressed();
  // Takes the work's last span into the counts.
  void add(const WorkMeter::Span& span);
  // Empty while the work goes on within the limit, else why it is hung.
  std::string hung(std::chrono::seconds limit) const;

 private:
  std::chrono::steady_clock::time_point progressed_at_;
  double cpu_ = 0;
  double awake_ = 0;
};
