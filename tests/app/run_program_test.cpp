// The tests' waits on a program they started: a wait on what the program
// does ends as soon as the program has ended, and says how it ended,
// instead of waiting out its limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/file_watch.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace run_program_test {
namespace {

// Waits on a line the program never writes to its log, with the limit.
using NeverWritten = std::function<bool(const std::string& log, std::chrono::seconds limit)>;

TEST(ProgramWait, AWaitOnAProgramThatEndsGivesUpAtItsEndSayingHow) {
  struct Case {
    const char* what;
    std::string script;
    bool killed;  // by the test, before the wait
    const char* told;
  };
  const Case cases[] = {
      {"a script it cannot read", "wait never\n", false, "ended with exit status 2"},
      {"a script that closes it", "wait time 100\nclose\n", false, "ended with exit status 0"},
      {"killed", "", true, "was killed by signal 9 (Killed)"},
  };
  auto never = [](const std::string& log) { return read_file(log).find("\nnever\t") != std::string::npos; };
  const std::pair<const char*, NeverWritten> waits[] = {
      {"woken by the log",
       [&](const std::string& log, std::chrono::seconds limit) {
         FileWatch written(log);
         return wait_until([&] { return never(log); }, written, limit);
       }},
      {"looking every 50 ms",
       [&](const std::string& log, std::chrono::seconds limit) {
         return wait_until([&] { return never(log); }, limit, std::chrono::milliseconds(50));
       }},
  };
  constexpr std::chrono::seconds LIMIT(120);
  for (const Case& c : cases) {
    for (const auto& [kind, wait] : waits) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind);
      TempFolder folder;
      install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
      write_file(folder / "script.txt", c.script);
      const std::string log = folder.file("headless.log");
      ProgramRun run = start_ryt(folder.path().string(), {},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + log,
                                  "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")});
      ASSERT_GT(run.pid, 0);
      if (c.killed) {
        signal_ryt(run, SIGKILL);
        // Ended, and left for the wait to find.
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOWAIT), 0);
      }
      testing::internal::CaptureStderr();
      auto begun = std::chrono::steady_clock::now();
      bool held = wait(log, LIMIT);
      auto waited = std::chrono::steady_clock::now() - begun;
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(held);
      EXPECT_LT(waited, LIMIT);
      EXPECT_NE(said.find("the program it waited on is gone: ryt (process " + std::to_string(run.pid) + ") " + c.told),
                std::string::npos)
          << said;
    }
  }
}

}  // namespace
}  // namespace run_program_test
