// The test runner's verdict on a test's work, from its looks at the test's
// threads: a thread at work is never taken for hung, however late, long or
// seldom the runner looks, and a test with no thread at work is.
#include "support/work_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace work_meter_test {
namespace {

WorkClock::time_point at(double seconds) {
  return WorkClock::time_point{} +
         std::chrono::duration_cast<WorkClock::duration>(std::chrono::duration<double>(seconds));
}

// Two looks at a test's threads, at 1 s and 3 s: the second span is 2 s.
struct SpanCase {
  const char* what;
  std::vector<ThreadLook> first;
  std::vector<ThreadLook> second;
  double awake;
  double cpu;
};

const SpanCase SPAN_CASES[] = {
    {"a thread ready to run at the look, its wait for a core not told yet", {{7, 'R', 1.0, 0.0}},
     {{7, 'R', 1.1, 0.2}}, 2.0, 0.1},
    {"a thread waiting on its disk", {{7, 'S', 1.0, 0.0}}, {{7, 'D', 1.1, 0.1}}, 2.0, 0.1},
    {"a thread asleep at the look: what it ran and waited", {{7, 'R', 1.0, 0.0}}, {{7, 'S', 1.5, 0.3}}, 0.8, 0.5},
    {"threads side by side count once", {{7, 'R', 1.0, 0.0}, {8, 'R', 1.0, 0.0}},
     {{7, 'S', 2.2, 0.5}, {8, 'S', 2.0, 0.1}}, 1.7, 1.2},
    {"a thread at work at the last look that has ended", {{7, 'R', 0.5, 0.4}, {8, 'S', 0.1, 0.0}},
     {{8, 'S', 0.1, 0.0}}, 2.0, 0.0},
    {"a thread asleep at the last look that has ended", {{7, 'S', 0.01, 0.0}, {8, 'S', 0.1, 0.0}},
     {{8, 'S', 0.1, 0.0}}, 0.0, 0.0},
};

TEST(ThreadSpans, EachLookMakesTheSpanSinceTheOneBefore) {
  for (const SpanCase& c : SPAN_CASES) {
    SCOPED_TRACE(c.what);
    ThreadSpans spans(at(0));
    spans.next(c.first, at(1));
    WorkSpan span = spans.next(c.second, at(3));
    EXPECT_EQ(span.from, at(1));
    EXPECT_DOUBLE_EQ(span.wall, 2.0);
    EXPECT_NEAR(span.awake, c.awake, 1e-9);
    EXPECT_NEAR(span.cpu, c.cpu, 1e-9);
  }
}

// A test that went forward at 0 s, with a limit of 3 s: the spans the
// runner looked over (from, wall, cpu, awake), and its verdict at NOW;
// HELD_UP where the test's output waited on the runner all through them.
struct WatchCase {
  const char* what;
  std::vector<WorkSpan> spans;
  double now;
  std::string verdict;
  bool held_up = false;
};

WorkSpan span(double from, double wall, double cpu, double awake) { return {at(from), wall, cpu, awake}; }

const std::string IDLE = "no progress for 3 s, and no thread kept at work";
const std::string LOOP = "3 s of CPU time with no progress";

const WatchCase WATCH_CASES[] = {
    {"a thread at work all the time", {span(0, 2, 0.2, 2), span(2, 2, 0.2, 2), span(4, 2, 0.2, 2)}, 6, ""},
    {"no thread at work", {span(0, 1, 0, 0.1), span(1, 1, 0, 0.1), span(2, 1, 0, 0.1)}, 3, IDLE},
    {"a loop", {span(0, 1, 1, 1), span(1, 1, 1, 1), span(2, 1, 1, 1)}, 3, LOOP},
    {"awake for less than three quarters of the time", {span(0, 4, 0, 2.9)}, 4, IDLE},
    {"awake for three quarters of the time", {span(0, 4, 0, 3.1)}, 4, ""},
    {"not yet the limit in wall time", {span(0, 1, 0, 0), span(1, 1, 0, 0)}, 2.5, ""},
    // A runner starved of its core: its look took long after the spans it
    // looked over, and none of that is the test's.
    {"the runner's own looks took long", {span(0, 1, 0, 1), span(1, 1, 0, 1)}, 10, ""},
    {"the runner looked over less than the limit", {span(0, 1, 0, 0)}, 10, ""},
    {"the runner looked late and long", {span(0, 4, 0, 4), span(4, 4, 0, 4)}, 12, ""},
    // The span the progress fell in held the test's wait on the runner's
    // answer at its last test's end.
    {"a span begun before the progress", {span(-2.5, 3, 0, 0.2), span(0.5, 3, 0, 3)}, 3.5, ""},
    // A test that prints more than a starved runner reads waits on it.
    {"no thread at work, the output waiting on the runner", {span(0, 1, 0, 0.1), span(1, 1, 0, 0.1), span(2, 1, 0, 0.1)},
     3, "", true},
    {"a loop, its output waiting on the runner", {span(0, 1, 1, 1), span(1, 1, 1, 1), span(2, 1, 1, 1)}, 3, LOOP, true},
};

TEST(HangWatch, JudgesOnlyTheSpansLookedOverSinceTheTestWentForward) {
  for (const WatchCase& c : WATCH_CASES) {
    SCOPED_TRACE(c.what);
    HangWatch watch(at(0));
    for (const WorkSpan& s : c.spans) watch.add(s, c.held_up);
    EXPECT_EQ(watch.hung(std::chrono::seconds(3), at(c.now)), c.verdict);
  }
}

// A runner marked "1000004242" that started at tick 500, and a process
// that started at START with LOCKS as its limit on file locks.
struct MarkCase {
  const char* what;
  unsigned long long start;
  const char* locks;
  bool carries;
};

const MarkCase MARK_CASES[] = {
    {"a process started after the runner, with its mark", 900, "1000004242", true},
    {"a process started in the runner's tick, with its mark", 500, "1000004242", true},
    {"an earlier runner's leftover, started before it, with its mark", 499, "1000004242", false},
    {"a process started after the runner, with another runner's mark", 900, "1000004243", false},
};

TEST(RunnerMark, IsOnlyOnWhatStartedSinceTheRunnerWithItsLimit) {
  const RunnerMark mark{"1000004242", 500};
  for (const MarkCase& c : MARK_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mark.on(c.start, [&] { return std::string(c.locks); }), c.carries);
  }
  EXPECT_FALSE(RunnerMark{}.on(900, [] { return std::string(); })) << "a runner that could not mark itself";
}

}  // namespace
}  // namespace work_meter_test
