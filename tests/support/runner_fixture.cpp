// Tests of a known outcome for the test runner's own checks (see the
// TestRunner tests in tests/CMakeLists.txt): one leaves state behind that
// fails the next among others (and so fails it in the runner too), one
// always fails, one crashes, one hangs and one ends its process badly on
// the way out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace {

int leftover = 0;

}  // namespace

TEST(Leftover, Leaves) { leftover = 1; }
TEST(Leftover, FailsAfterLeaves) { EXPECT_EQ(leftover, 0); }
TEST(Fails, Always) { EXPECT_EQ(1, 2); }
TEST(Crash, Aborts) { std::abort(); }
TEST(Crash, Follows) {}
TEST(Hang, Forever) {
  for (;;) pause();
}
TEST(BadExit, OnTheWayOut) { std::atexit([] { _exit(3); }); }
TEST(Skip, Skipped) { GTEST_SKIP(); }
