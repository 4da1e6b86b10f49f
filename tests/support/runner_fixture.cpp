// Tests of a known outcome for the test runner's own checks (see the
// TestRunner tests in tests/CMakeLists.txt): one leaves state behind that
// fails the next among others (and so fails it in the runner too), one
// always fails, one crashes, one blocks for ever, one loops for ever, one
// waits for a child that loops for ever, one is slow but busy, and one ends
// its process badly on the way out.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

int leftover = 0;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

[[noreturn]] void spin() {
  for (volatile unsigned n = 0;; n = n + 1) {
  }
}

}  // namespace

TEST(Leftover, Leaves) { leftover = 1; }
TEST(Leftover, FailsAfterLeaves) { EXPECT_EQ(leftover, 0); }
TEST(Fails, Always) { EXPECT_EQ(1, 2); }
TEST(Crash, Aborts) { std::abort(); }
TEST(Crash, Follows) {}
TEST(Hang, Forever) {
  for (;;) pause();
}
TEST(Loop, Forever) { spin(); }
TEST(LoopingChild, Forever) {
  pid_t child = fork();
  if (child == 0) spin();
  int status = 0;
  waitpid(child, &status, 0);
}
// The runner's case gives a limit of 3 s. Three busy processes of another
// group share this test's core, as other work on a busy machine does: its
// 2 s of CPU time then take more than the limit in wall time.
TEST(Slow, ButBusy) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int core = 0;
  while (!CPU_ISSET(core, &allowed)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  pid_t parent = getpid();
  std::vector<pid_t> others;
  for (int i = 0; i < 3; ++i) {
    pid_t other = fork();
    if (other == 0) {
      setpgid(0, 0);
      // Ends with the test, even where the runner kills the test's group.
      while (getppid() == parent) {
      }
      _exit(0);
    }
    others.push_back(other);
  }
  auto start = std::chrono::steady_clock::now();
  double begun = thread_seconds();
  while (thread_seconds() - begun < 2.0) {
  }
  auto took = std::chrono::steady_clock::now() - start;
  for (pid_t other : others) {
    kill(other, SIGKILL);
    int status = 0;
    waitpid(other, &status, 0);
  }
  EXPECT_GT(took, std::chrono::seconds(3)) << "the case shows nothing unless the test outlasts the limit";
}
TEST(BadExit, OnTheWayOut) { std::atexit([] { _exit(3); }); }
TEST(Skip, Skipped) { GTEST_SKIP(); }
