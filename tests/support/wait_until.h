// Waits for what a test needs, not for a fixed time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <source_location>
#include <string>
#include <thread>
#include <type_traits>

#include "support/program_ends.h"
#include "support/test_progress.h"

using WaitDeadline = std::chrono::steady_clock::time_point;

namespace wait_until_detail {

// What a wake tells of itself (a FileWatch names its file), else nothing.
template <class Wake>
std::string what_wakes(const Wake& wake) {
  if constexpr (requires { wake.what(); }) {
    return wake.what();
  } else {
    return "";
  }
}

// Whether the wake also wakes at the end of a program the test started
// (a FileWatch, the X server's watch): a wait on a program's doings.
template <class Wake>
constexpr bool watches_programs = requires(Wake& wake, WaitDeadline deadline, const ProgramEnds& ends) {
  wake(deadline, ends);
};

// How long a wait goes on looking once a program it watches has ended:
// what the program did just before its end may reach the test a little
// after it (an X server takes its windows down once it has seen the
// program's connection close).
constexpr std::chrono::seconds AFTER_THE_END{5};

// The wait gives up, the program it waited on having ended: said after the
// wait's own word, with how the program ended.
inline bool gave_up_at_the_end(const TestWait& wait, const std::string& end) {
  wait.gave_up();
  std::fprintf(stderr, "  the program it waited on is gone: %s\n", end.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace wait_until_detail

// Waits for holds(), sleeping between looks in wake(deadline), which returns
// once what holds() looks at may have changed (a FileWatch, a ChangeSignal)
// or the deadline has come. The limit is wall time from the wait's start,
// sized for the slowest machine the tests run on: nothing a waited-on
// program does while it idles (its CPU time, its frames, its title) moves
// it. A wait that gives up says on the test's output where it waited, for
// what and how long. Only a wake before its deadline leads to a look, so
// that a wake that never comes fails the wait even where what it waits for
// comes by itself meanwhile. A wake on a file or on the X server wakes too
// when a program the test started and has not yet waited for ends: what
// still does not hold a few seconds later (AFTER_THE_END) gives up then,
// saying how that program ended.
template <class Holds, class Wake>
bool wait_until(Holds&& holds, Wake&& wake, std::chrono::seconds limit = std::chrono::seconds(120),
                std::source_location where = std::source_location::current()) {
  if (holds()) return true;
  if (limit.count() <= 0) return false;
  TestWait wait(limit, where, wait_until_detail::what_wakes(wake));
  WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
  constexpr bool on_programs = wait_until_detail::watches_programs<std::remove_cvref_t<Wake>>;
  ProgramEnds ends;
  std::string end;  // how a program it watches ended
  for (;;) {
    if constexpr (on_programs) {
      wake(deadline, ends);
    } else {
      wake(deadline);
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (holds()) return true;
    if constexpr (on_programs) {
      if (end.empty() && !(end = ends.ended()).empty())
        deadline = std::min(deadline, std::chrono::steady_clock::now() + wait_until_detail::AFTER_THE_END);
    }
  }
  if (!end.empty()) return wait_until_detail::gave_up_at_the_end(wait, end);
  wait.gave_up();
  return false;
}

// What no event of the test's own tells of (an X server's windows, a count
// the program keeps behind its own lock) is looked at every `pace`; the
// limit counts as above, and the end of a program the test started ends
// the wait as above.
template <class Holds>
bool wait_until(Holds&& holds, std::chrono::seconds limit, std::chrono::milliseconds pace,
                std::source_location where = std::source_location::current()) {
  if (holds()) return true;
  if (limit.count() <= 0) return false;
  TestWait wait(limit, where, "a look every " + std::to_string(pace.count()) + " ms");
  WaitDeadline deadline = std::chrono::steady_clock::now() + limit;
  ProgramEnds ends;
  std::string end;  // how a program it watches ended
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!end.empty()) return wait_until_detail::gave_up_at_the_end(wait, end);
      wait.gave_up();
      return false;
    }
    if (end.empty() && !(end = ends.ended()).empty())
      deadline = std::min(deadline, std::chrono::steady_clock::now() + wait_until_detail::AFTER_THE_END);
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + pace));
  }
  return true;
}
