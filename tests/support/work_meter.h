// What the test runner sees of the work of the tests it runs: every thread
// of every process they started, whatever process group or session it put
// itself in, wherever its parent went and whatever it made of its
// environment. The runner marks itself, and so everything started below
// it, by its limit on file locks, which the kernel keeps for each process
// and passes to every process forked or started, but no longer enforces:
// the mark is on a process from its fork on, and a program that renews
// its environment or leaves its parent keeps it. The runner is also the
// subreaper of what it starts, where it may be (not under the emulator),
// so that it reaps what its tests leave.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A thread awake (running, ready to run, or waiting on its disk) for less
// than this share of the time looked over is waiting: a test that works
// keeps one thread awake all the time, however small its share of a core,
// while a timer's thread in an idle program (its few % of work, and its
// wait for a core on a loaded machine) stays well below.
constexpr double AWAKE_SHARE = 0.75;

using WorkClock = std::chrono::steady_clock;

// A thread as a look finds it: its state (R running or ready to run, D
// waiting on its disk, S asleep, ...) and its times so far.
struct ThreadLook {
  pid_t id = 0;
  char state = 0;
  double run = 0;   // seconds on a core
  double wait = 0;  // seconds ready, waiting for a core
};

// The span between two looks at the threads: when it began, its length in
// wall time, the CPU seconds of the busiest thread, and the seconds the
// most awake thread spent running or ready to run.
struct WorkSpan {
  WorkClock::time_point from;
  double wall = 0;
  double cpu = 0;
  double awake = 0;
};

// Makes each look at the threads the span since the one before. Threads
// that work side by side count once, however many they are: a test working
// in three threads on three cores is no nearer to a limit than one working
// in one. The scheduler adds a wait for a core to a thread's times only
// once the thread gets one, and the wait of a thread on a crowded core may
// be long: a thread ready to run at the look is taken as awake over the
// span, and so is one waiting on its disk. A thread that was at work at the
// last look and has ended since counts as at work over the span: what it
// did last can no longer be read.
class ThreadSpans {
 public:
  explicit ThreadSpans(WorkClock::time_point start) : looked_(start) {}
  WorkSpan next(const std::vector<ThreadLook>& threads, WorkClock::time_point now);

 private:
  struct Before {
    double run = 0;
    double wait = 0;
    bool awake = false;  // awake most of the last span
  };
  std::map<pid_t, Before> before_;
  WorkClock::time_point looked_;
};

// The runner's mark as the kernel shows it on a process: its limit on file
// locks (as /proc/N/limits gives it), and the runner's start (clock ticks
// after the boot).
struct RunnerMark {
  std::string locks;  // empty where the mark could not be set
  unsigned long long started = 0;

  // Whether a process that started at START carries it, LOCKS giving the
  // process's limit (read only where its start leaves the question open):
  // a process with the mark that started before the runner was left by an
  // earlier runner of the same id, killed but not yet gone when that one
  // ended, and is none of this one's.
  template <class Locks>
  bool on(unsigned long long start, Locks locks_of_process) const {
    return !locks.empty() && start >= started && locks_of_process() == locks;
  }
};

// The processes that carry this one's mark, but itself: what it started
// after it was made, and all they started.
class WorkMeter {
 public:
  // Marks this process, and makes it the subreaper of what it starts.
  WorkMeter();
  // Empty once the mark is set, else why it could not be.
  const std::string& unmarked() const { return unmarked_; }

  // What the threads of the processes did since the last look.
  WorkSpan look();

  // Processes by id and start time, so that an id given anew is another.
  using Key = std::pair<pid_t, unsigned long long>;
  // A process found running: NAMED "process N (its command line)".
  struct Running {
    Key key;
    std::string named;
  };

  // The processes counted but EXCEPT that still run, neither ended nor
  // being ended (a kill takes the kernel a moment).
  std::vector<Running> running(pid_t except);

  // Kills every process counted but EXCEPT; returns once none of them runs,
  // or at GIVEN_UP with one that has not ended, which is then named on
  // stderr. Without an exception it reaps those that are this one's
  // children and returns once they are reaped too (one left unreaped at
  // GIVEN_UP is named as well). FOUND, where given, are
  // those running() has just found: they are killed without a look at all
  // processes first.
  void end_all(pid_t except, std::chrono::steady_clock::time_point given_up, const std::vector<Running>& found = {});

 private:
  struct Process {
    Key key;
    char state;
    unsigned flags;
    pid_t parent;
  };
  std::string unmarked_;
  RunnerMark mark_;
  std::map<Key, bool> carries_mark_;
  ThreadSpans spans_;
  std::vector<Process> find(WorkClock::time_point given_up = WorkClock::time_point::max());
};

// The verdict on a test's work against a limit: hung once its busiest
// thread has used the limit in CPU seconds since the test last said it went
// forward (a loop), or once the limit has passed in wall time since then
// while no thread of it kept awake most of the time looked over (a
// deadlock, or a wait on what never comes, beside whatever idles on a
// timer). A test whose work is merely slow, however small its share of a
// core (a busy machine, a niced test, the emulator), keeps a thread running
// or ready to run; and the runner's own delays (a runner starved of its
// core looks late, and long) weigh on neither side, since only the spans it
// looked over since the test last went forward count, not the time its
// looks take, nor a span begun before, when the test may have waited on
// the runner.
class HangWatch {
 public:
  explicit HangWatch(WorkClock::time_point now) { progressed(now); }
  // The test said it went forward: its counts start afresh.
  void progressed(WorkClock::time_point now);
  // Takes the work's last span into the counts, if it began since the test
  // last went forward. A span in which the test was HELD_UP, its output
  // waiting on the runner to read it, counts as awake all through.
  void add(const WorkSpan& span, bool held_up);
  // Empty while the work goes on within the limit, else why it is hung.
  std::string hung(std::chrono::seconds limit, WorkClock::time_point now) const;

 private:
  WorkClock::time_point progressed_at_;
  double looked_over_ = 0;
  double cpu_ = 0;
  double awake_ = 0;
};
