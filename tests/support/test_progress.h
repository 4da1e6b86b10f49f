// A test's word to the runner that runs it (test_main.cpp), on the channel
// its start and end lines go through: the test went forward, or a wait
// begins or ends. Each word restarts the runner's count towards a hang, and
// a wait under way is given its own limit before the runner judges the
// test hung, so that the wait gives up itself and says what it waited for.
// Outside the runner (a plain run of a test program) nothing is said.
#pragma once

#include <chrono>
#include <source_location>
#include <string>

// The test's work went forward (a step of a long computation done).
void test_progress();

// A wait of the test, from its making to its end: the runner is told where
// it waits, for what and with what limit. gave_up() prints, on the test's
// output, where the wait was, what it waited for and how long.
class TestWait {
 public:
  TestWait(std::chrono::seconds limit, std::source_location where, std::string what);
  ~TestWait();
  TestWait(const TestWait&) = delete;
  TestWait& operator=(const TestWait&) = delete;

  void gave_up() const;

 private:
  std::chrono::seconds limit_;
  std::string place_;
  std::string what_;
  std::chrono::steady_clock::time_point begun_;
  unsigned id_;
};
