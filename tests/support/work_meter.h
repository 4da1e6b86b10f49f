// Tells a hang from slow work by the CPU time the work uses, not by the wall
// clock alone: on a machine busy with other work (or under an emulator) a
// test's processes get a small share of a core and take long, but they keep
// using CPU time; a loop that never ends uses it without end, and a deadlock
// uses next to none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

// The CPU time a set of processes has used since the meter was made. A
// process that ends keeps what it had used when last looked at.
class WorkMeter {
 public:
  // Every process of the process group PGID: a runner's child and whatever
  // it started, even once their parents have gone.
  static WorkMeter of_group(pid_t pgid);
  // This process but the calling thread (which only looks), and the
  // programs it started: the work a wait in a test waits on.
  static WorkMeter of_this_process();

  // CPU seconds used since the meter was made.
  double used();

 private:
  WorkMeter(pid_t pgid, bool this_process);
  double own_seconds() const;

  pid_t pgid_;
  bool this_process_;
  double own_start_ = 0;
  // Each process seen, by its id and start time, with the CPU seconds it had
  // used when last looked at.
  std::map<std::pair<pid_t, unsigned long long>, double> seen_;
  double others_ = 0;
};

// The verdict on work against a limit of LIMIT seconds: hung once it has
// used LIMIT seconds of CPU time since it last progressed (a loop), or next
// to none for LIMIT seconds of wall time (a deadlock, or a wait on what
// never comes).
class HangWatch {
 public:
  HangWatch(WorkMeter meter, std::chrono::seconds limit);

  // The work progressed: its counts start afresh.
  void progressed();
  // Looks at the work: empty while it goes on, else why it is hung.
  std::string hung();

 private:
  WorkMeter meter_;
  std::chrono::seconds limit_;
  double used_at_progress_ = 0;
  double used_when_active_ = 0;
  std::chrono::steady_clock::time_point active_at_;
};
