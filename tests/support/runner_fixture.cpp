// Tests of a known outcome for the test runner's own checks (see the
// TestRunner tests in tests/CMakeLists.txt): one leaves state behind that
// fails the next among others (and so fails it in the runner too), one
// always fails, one crashes, one blocks for ever, one loops for ever, one
// waits for a child that loops for ever, two print for ever, one blocks
// beside a thread that works a little, one waits for a helper of its own
// process group that loops for ever, and one goes forward for ever; some
// are slow but busy, in several threads or in a helper;
// one ends its process badly on the way out; one passes and leaves programs
// running; one's helper prints for ever while it looks at the runner's
// memory; and some wait on an idle ryt for what never comes, or wait for
// what never comes beside a thread that works a little, and give up; one
// waits on an idle ryt's window longer than its entry allows. One counts a
// window's drawings as the real-window tests do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_watch.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/test_progress.h"
#include "support/wait_until.h"
#include "support/x_client.h"

namespace {

int leftover = 0;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

[[noreturn]] void spin() {
  for (volatile unsigned n = 0;;) n = n + 1;
}

// Uses this many seconds of the calling thread's CPU time; on a machine so
// busy that the thread's share of a core is too small for that, it works
// for WORK_AT_MOST of wall time instead, so that its entry's time holds.
constexpr auto WORK_AT_MOST = std::chrono::seconds(10);
void work(double seconds) {
  double begun = thread_seconds();
  auto given_up = std::chrono::steady_clock::now() + WORK_AT_MOST;
  while (thread_seconds() - begun < seconds && std::chrono::steady_clock::now() < given_up) {
  }
}

// A thread that works a little for as long as it lives, as an idle
// program's timer does: 2 ms of work each fifth of a second, 1 % of a core.
class TimerThread {
 public:
  TimerThread() {
    thread_ = std::thread([this] {
      int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
      itimerspec every{{0, 200 * 1000000L}, {0, 200 * 1000000L}};
      timerfd_settime(timer, 0, &every, nullptr);
      uint64_t ticks = 0;
      while (!stop_ && read(timer, &ticks, sizeof ticks) == sizeof ticks) work(0.002);
      close(timer);
    });
  }
  ~TimerThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The processes a test started, by their ids, in the file the runner's
// case names (RYT_FIXTURE_PIDS), for the next test to look for.
void note_started(pid_t pid) {
  const char* file = std::getenv("RYT_FIXTURE_PIDS");
  if (!file) return;
  std::ofstream(file, std::ios::app) << pid << "\n";
}

// A program that sleeps for ever, started as the test's child, or as an
// orphan of it in a session of its own, with the test's environment or one
// made anew; it notes its id itself. An orphan's parent ends as soon as it
// has forked it, so that no look of the runner's is likely to find the
// orphan below the test.
enum class Sleeper { CHILD, ORPHAN, ORPHAN_IN_A_NEW_ENVIRONMENT };
void start_sleeper(Sleeper kind) {
  const bool orphan = kind != Sleeper::CHILD;
  // Taken as started once it runs sleep: its end of the pipe closes then.
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) std::abort();
  pid_t parent = orphan ? fork() : 0;
  if (parent == 0) {
    if (fork() == 0) {
      note_started(getpid());
      if (orphan) setsid();
      char* const new_environment[] = {nullptr};
      char* const words[] = {const_cast<char*>("sleep"), const_cast<char*>("infinity"), nullptr};
      execve("/bin/sleep", words, kind == Sleeper::ORPHAN_IN_A_NEW_ENVIRONMENT ? new_environment : environ);
      _exit(127);
    }
    if (orphan) _exit(0);
  } else {
    int status = 0;
    waitpid(parent, &status, 0);
  }
  close(started[1]);
  char none;
  while (read(started[0], &none, 1) < 0 && errno == EINTR) {
  }
  close(started[0]);
}

// ryt running idle (its ROMs filler bytes), once its log shows its window's
// title: whatever it does from then on, it never writes the line "never".
struct IdleRyt {
  explicit IdleRyt(const std::string& backend) {
    install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
    write_file(folder / "script.txt", "");
    std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
    env.push_back("RYT_BACKEND=" + backend);
    FileWatch written(log);
    run = start_ryt(folder.path().string(), {}, env);
    started = wait_until([&] { return read_file(log).find("\ntitle\t") != std::string::npos; }, written,
                         std::chrono::seconds(90));
  }
  TempFolder folder;
  std::string log = (folder / "headless.log").string();
  ProgramRun run;
  bool started = false;
};

}  // namespace

// Its output goes with it: no later test's failure prints it.
TEST(Leftover, Leaves) {
  leftover = 1;
  std::fputs("Leftover.Leaves has passed\n", stderr);
}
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
TEST(Chatter, Forever) {
  for (unsigned line = 0;; ++line) std::printf("line %u of a test that prints for ever\n", line);
}
// Prints in blocks of 64 KiB for ever, faster than any runner reads: it
// waits on the runner's reading nearly all the time.
TEST(Flood, Forever) {
  std::string block;
  while (block.size() < 65536) block += "a line of a test that floods its output\n";
  while (write(STDOUT_FILENO, block.data(), block.size()) > 0) {
  }
}
// A helper of the test prints without end while the runner takes its
// output in: once the runner has read 64 MiB more, the most memory it has
// held (its peak resident set) has grown by far less.
TEST(ChattyHelper, TheRunnerHoldsOnlyATail) {
  const std::string runner = "/proc/" + std::to_string(getppid()) + "/";
  // A number field of a /proc file of the runner's ("VmHWM:" in kB); -1
  // where it cannot be read.
  auto field = [&](const char* file, const std::string& name) {
    std::ifstream in(runner + file);
    for (std::string word; in >> word;) {
      long long value = -1;
      if (word == name && in >> value) return value;
    }
    return -1LL;
  };
  const long long peak_kb = field("status", "VmHWM:"), read = field("io", "rchar:");
  ASSERT_GT(peak_kb, 0);
  ASSERT_GE(read, 0);
  pid_t helper = fork();
  if (helper == 0) {
    std::string lines;
    for (unsigned line = 0; lines.size() < 65536; ++line) lines += "line " + std::to_string(line) + " of a helper\n";
    for (;;) {
      if (write(STDOUT_FILENO, lines.data(), lines.size()) < 0) _exit(1);
    }
  }
  constexpr long long READ = 64LL << 20;
  bool taken = wait_until([&] { return field("io", "rchar:") - read >= READ; }, std::chrono::seconds(120),
                          std::chrono::milliseconds(50));
  kill(helper, SIGKILL);
  int status = 0;
  waitpid(helper, &status, 0);
  ASSERT_TRUE(taken);
  EXPECT_LT(field("status", "VmHWM:") - peak_kb, 16 * 1024) << "kB more at the peak, for 64 MiB read";
}
TEST(Deadlock, BesideAThreadWorkingAFewPercent) {
  TimerThread timer;
  for (;;) pause();
}
// The helper loops in a process group of its own; an orphan of the test, a
// program in a session of its own, sleeps: both end with the test.
TEST(LoopingHelper, InItsOwnGroup) {
  pid_t helper = fork();
  if (helper == 0) {
    setpgid(0, 0);
    spin();
  }
  note_started(helper);
  start_sleeper(Sleeper::ORPHAN);
  int status = 0;
  waitpid(helper, &status, 0);
}
// Passes, and leaves its child and two orphans of its own running, one in
// an environment made anew: the runner fails it, naming each, and ends them
// before the next test.
TEST(LeavesPrograms, AndPasses) {
  start_sleeper(Sleeper::CHILD);
  start_sleeper(Sleeper::ORPHAN);
  start_sleeper(Sleeper::ORPHAN_IN_A_NEW_ENVIRONMENT);
}
// Run after a test that was killed, or that left programs running: none of
// the processes it noted runs. A child of the test's process that was ended
// stays a zombie (ended, its remains for that process to take).
TEST(Leftovers, NoneLeft) {
  const char* file = std::getenv("RYT_FIXTURE_PIDS");
  ASSERT_NE(file, nullptr);
  std::ifstream in(file);
  std::string pids;
  for (std::string pid; in >> pid;) pids += (pids.empty() ? "" : ",") + pid;
  ASSERT_FALSE(pids.empty()) << "the test before noted no process";
  std::string left;
  if (FILE* ps = popen(("ps -o pid=,stat=,args= -p " + pids).c_str(), "r")) {
    char line[512];
    for (int pid = 0; std::fgets(line, sizeof line, ps);) {
      char state = 0;
      if (std::sscanf(line, "%d %c", &pid, &state) != 2 || state != 'Z') left += line;
    }
    pclose(ps);
  }
  EXPECT_EQ(left, "") << "of " << pids;
}
// Goes forward for ever, saying so every fifth of a second of its work:
// only the entry's own time ends it.
TEST(Progress, Forever) {
  for (;;) {
    work(0.2);
    test_progress();
  }
}
// The runner's cases give a limit of 3 s, and run these on one core beside
// three programs that loop for ever, as other work on a busy machine does:
// each test's work takes more than the limit in wall time.
TEST(Slow, ButBusy) {
  auto start = std::chrono::steady_clock::now();
  work(2.0);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
      << "the case shows nothing unless the test outlasts the limit";
}
// Three threads of 1.5 s each: 4.5 s of CPU time in all.
TEST(Slow, InThreeThreads) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([] { work(1.5); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}
// The work done by a helper in a process group of its own, the test waiting.
TEST(Slow, InAHelpersOwnGroup) {
  auto start = std::chrono::steady_clock::now();
  pid_t helper = fork();
  if (helper == 0) {
    setpgid(0, 0);
    work(1.5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}
// Each kind of wait gives up at its limit, beside a thread that works a
// little as an idle program does, and says where it waited and for what.
TEST(Wait, GivesUpAtItsLimitAndSaysWhatItWaitedFor) {
  TimerThread timer;
  TempFolder folder;
  write_file(folder / "untouched", "");
  FileWatch untouched(folder / "untouched");
  struct Case {
    const char* kind;
    std::function<bool(int&)> wait;  // notes the line it waits on
    std::string what;
  };
  const Case cases[] = {
      {"woken",
       [&](int& line) { line = __LINE__; return wait_until([] { return false; }, untouched, std::chrono::seconds(2)); },
       "a change of " + folder.file("untouched")},
      {"paced",
       [](int& line) { line = __LINE__; return wait_until([] { return false; }, std::chrono::seconds(2), std::chrono::milliseconds(50)); },
       "a look every 50 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    int line = 0;
    bool held = c.wait(line);
    auto took = std::chrono::steady_clock::now() - start;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(held);
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(said.find("runner_fixture.cpp:" + std::to_string(line) + ": gave up waiting after "), std::string::npos)
        << said;
    EXPECT_NE(said.find(" s, its limit being 2 s, for " + c.what + "\n"), std::string::npos) << said;
  }
}
// ryt runs idle, headless: a wait for a line its log never gets fails
// within its limit, naming the log.
TEST(IdleRyt, ALogLineThatNeverComes) {
  IdleRyt ryt("headless");
  ASSERT_TRUE(ryt.started) << read_file(ryt.log);
  FileWatch written(ryt.log);
  EXPECT_TRUE(wait_until([&] { return read_file(ryt.log).find("\nnever\t") != std::string::npos; }, written,
                         std::chrono::seconds(20)));
}
// ryt runs idle in a real window, and the test waits up to limit for a
// picture it never shows.
void wait_for_a_picture_never_shown(std::chrono::seconds limit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  IdleRyt ryt("sdl");
  ASSERT_TRUE(ryt.started) << read_file(ryt.log);
  std::string window = x_window("^RYT");
  ASSERT_FALSE(window.empty());
  const uint8_t MAGENTA[3] = {255, 0, 255};
  EXPECT_TRUE(x_wait_until([&] { return x_window_pixels(window, MAGENTA, 0, 0, 64, 64) > 0; }, limit));
}
// Its wait's limit longer than the entry's time: only the entry's end ends it.
TEST(IdleRyt, AWaitLongerThanItsEntryInARealWindow) { wait_for_a_picture_never_shown(std::chrono::seconds(600)); }
// The wait fails within its limit.
TEST(IdleRyt, APictureThatNeverShows) { wait_for_a_picture_never_shown(std::chrono::seconds(20)); }
TEST(BadExit, OnTheWayOut) { std::atexit([] { _exit(3); }); }
TEST(Skip, Skipped) { GTEST_SKIP(); }

#ifdef RYT_HAVE_X11
// Here, below the other tests: Xlib's names (Always among them) would
// rename them.
#include <X11/Xlib.h>
#endif

// The test's client takes the server's word late, as a test does that looks
// at nothing while a program runs: a window was made and ended meanwhile,
// and the next program's window took its id. Each of that window's drawings
// counts once.
TEST(XWatch, AWindowWithTheIdOfOneThatEndedUnseenCountsEachDrawingOnce) {
#ifdef RYT_HAVE_X11
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  x_drawings("0");  // the watch begins
  Display* first = XOpenDisplay(nullptr);
  ASSERT_NE(first, nullptr);
  Window ended = XCreateSimpleWindow(first, DefaultRootWindow(first), 0, 0, 64, 64, 0, 0, 0);
  XMapWindow(first, ended);
  XSync(first, False);
  XCloseDisplay(first);
  const std::string id = std::to_string(ended);
  int place[4];
  // Gone, as the server's answers tell: they take none of its events.
  ASSERT_TRUE(wait_until([&] { return !x_geometry(id, place); }, std::chrono::seconds(60),
                         std::chrono::milliseconds(50)));
  // The server gives the next client the slot the first one left, and so
  // the same ids.
  Display* next = XOpenDisplay(nullptr);
  ASSERT_NE(next, nullptr);
  Window window = XCreateSimpleWindow(next, DefaultRootWindow(next), 0, 0, 64, 64, 0, 0, 0);
  XMapWindow(next, window);
  XSync(next, False);
  EXPECT_EQ(window, ended);
  int before = x_drawings(id);
  // A look at the window is a round trip: the records of the windows just
  // told of are in place after it.
  EXPECT_TRUE(x_geometry(id, place));
  XFillRectangle(next, window, DefaultGC(next, DefaultScreen(next)), 0, 0, 8, 8);
  XSync(next, False);
  EXPECT_TRUE(x_wait_until([&] { return x_drawings(id) > before; }, std::chrono::seconds(60)));
  EXPECT_EQ(x_drawings(id) - before, 1);
  XCloseDisplay(next);
#else
  GTEST_SKIP() << "built without Xlib";
#endif
}
