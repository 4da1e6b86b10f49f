// The test programs' main. Run plainly it is GoogleTest's own main. Given
// --ryt_shard=I/N it runs every Nth test of the program, starting at the
// Ith, together in a child forked from the untouched program, so that a
// crash or a hang ends only the child: the test that was running fails
// with the reason, and the tests that had not run yet go on in a new child.
// A test's verdict is the one it got among the others; nothing runs again
// to be judged alone. GoogleTest's own flags (the filter, --gtest_shuffle
// and its seed) reach the children, so a shard runs in the order a plain
// run with the same flags would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "work_meter.h"

namespace {

constexpr int DEFAULT_TIMEOUT_S = 120;
// How often the CPU time of a child's group is looked at.
constexpr auto LOOK_EVERY = std::chrono::milliseconds(500);

// GoogleTest's filter syntax: positive patterns, then '-' and negative
// ones, each list separated by ':'; '*' and '?' are wildcards.
bool glob_match(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') return glob_match(pattern + 1, text) || (*text != '\0' && glob_match(pattern, text + 1));
  if (*text == '\0') return false;
  return (*pattern == '?' || *pattern == *text) && glob_match(pattern + 1, text + 1);
}

bool any_match(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(':', start);
    if (end == std::string::npos) end = patterns.size();
    if (glob_match(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
    start = end + 1;
  }
  return false;
}

bool filter_selects(const std::string& filter, const std::string& name) {
  size_t dash = filter.find('-');
  std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  if (positive.empty()) positive = "*";
  return any_match(positive, name) && !(!negative.empty() && any_match(negative, name));
}

std::string read_whole(FILE* file) {
  std::string text;
  std::fflush(file);
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

long file_size(FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// In a child: one line per test start ("S name") and end ("E name" and P,
// F or K for passed, failed, skipped), written at once so that they survive
// a crash of the child.
class ProgressListener : public testing::EmptyTestEventListener {
 public:
  explicit ProgressListener(int fd) : fd_(fd) {}
  void OnTestStart(const testing::TestInfo& test) override { put("S ", test, ""); }
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    put("E ", test, result.Skipped() ? " K" : result.Passed() ? " P" : " F");
  }

 private:
  void put(const char* kind, const testing::TestInfo& test, const char* verdict) {
    std::string line = std::string(kind) + test.test_suite_name() + "." + test.name() + verdict + "\n";
    ssize_t ignored = write(fd_, line.data(), line.size());
    (void)ignored;
  }
  int fd_;
};

struct ChildRun {
  std::string output;
  std::string progress;
  std::string reason;  // why the child ended other than by returning
  bool clean = false;  // returned 0 or 1, as GoogleTest does
};

// Runs the tests FILTER names in a forked child whose output goes to a file
// of its own. The child leads its own process group, so a test that hangs
// is killed with everything it started. A test hangs when the group has
// used TIMEOUT_S seconds of CPU time since its last progress line (a loop),
// or next to none for TIMEOUT_S seconds (a deadlock): a test that is merely
// slow, on a busy machine or under an emulator, keeps using CPU time at
// whatever share it gets and runs to its end.
ChildRun run_child(const std::string& filter, int timeout_s, const sigset_t& old_mask) {
  ChildRun run;
  FILE* output = std::tmpfile();
  FILE* progress = std::tmpfile();
  if (output == nullptr || progress == nullptr) {
    run.reason = "no temporary file for the test's output";
    if (output != nullptr) std::fclose(output);
    if (progress != nullptr) std::fclose(progress);
    return run;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    run.reason = std::string("fork failed: ") + std::strerror(errno);
    std::fclose(output);
    std::fclose(progress);
    return run;
  }
  if (child == 0) {
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    dup2(fileno(output), STDOUT_FILENO);
    dup2(fileno(output), STDERR_FILENO);
    std::fclose(output);
    int fd = dup(fileno(progress));
    std::fclose(progress);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    testing::UnitTest::GetInstance()->listeners().Append(new ProgressListener(fd));
    GTEST_FLAG_SET(filter, filter);
    std::exit(RUN_ALL_TESTS());
  }
  setpgid(child, child);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  HangWatch watch(WorkMeter::of_group(child), std::chrono::seconds(timeout_s));
  auto looked = std::chrono::steady_clock::now();
  long seen = 0;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    long size = file_size(progress);
    auto now = std::chrono::steady_clock::now();
    if (size != seen) {
      seen = size;
      watch.progressed();
      looked = now;
    } else if (now - looked >= LOOK_EVERY) {
      looked = now;
      if (std::string why = watch.hung(); !why.empty()) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
        run.reason = "timed out: " + why;
        break;
      }
    }
    // Woken by any child's end (a test's own children too), else every 100 ms.
    timespec wait{0, 100 * 1000000L};
    sigtimedwait(&chld, nullptr, &wait);
  }
  // Whatever the tests left running in their group goes with them.
  kill(-child, SIGKILL);
  run.output = read_whole(output);
  run.progress = read_whole(progress);
  std::fclose(output);
  std::fclose(progress);
  if (!run.reason.empty()) return run;
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)) {
    run.clean = true;
  } else if (WIFEXITED(status)) {
    run.reason = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    run.reason = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                 strsignal(WTERMSIG(status)) + ")";
  }
  return run;
}

enum class Verdict { NONE, STARTED, PASSED, FAILED, SKIPPED };

// Reads a child's progress lines into VERDICTS (indexes into NAMES); the
// tests that ended, in the order they ended, go to ENDED.
void read_progress(const std::string& progress, const std::vector<std::string>& names, std::vector<Verdict>& verdicts,
                   std::vector<size_t>& ended) {
  size_t pos = 0;
  while (pos < progress.size()) {
    size_t end = progress.find('\n', pos);
    if (end == std::string::npos) break;
    std::string line = progress.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 3) continue;
    char verdict = 0;
    std::string name = line.substr(2);
    if (line[0] == 'E') {
      verdict = name.back();
      name.resize(name.size() - 2);
    }
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) continue;
    size_t i = static_cast<size_t>(it - names.begin());
    if (line[0] == 'S') {
      verdicts[i] = Verdict::STARTED;
    } else {
      verdicts[i] = verdict == 'P' ? Verdict::PASSED : verdict == 'K' ? Verdict::SKIPPED : Verdict::FAILED;
      ended.push_back(i);
    }
  }
}

std::string join_names(const std::vector<std::string>& names, const std::vector<size_t>& which) {
  std::string filter;
  for (size_t i : which) filter += (filter.empty() ? "" : ":") + names[i];
  return filter;
}

// The command line as given, before GoogleTest takes its flags out of it,
// quoted for a shell where a word needs it.
std::string command_line(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                         "0123456789_./=:,+-") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      word = quoted + "'";
    }
    line += (i ? " " : "") + word;
  }
  return line;
}

// A shuffle without a seed gets one here, the same for every child, and the
// command line that runs the shard again in the same order says it.
std::string fix_shuffle_seed(std::string line) {
  if (!GTEST_FLAG_GET(shuffle) || GTEST_FLAG_GET(random_seed) != 0) return line;
  int seed = static_cast<int>(time(nullptr) % 99999) + 1;
  GTEST_FLAG_SET(random_seed, seed);
  return line + " --gtest_random_seed=" + std::to_string(seed);
}

// The shard's tests run together in children: a child that crashes or
// hangs fails the test it was running, and a new child goes on with the
// tests that have not run.
int run_shard(int index, int count, int timeout_s, const std::string& replay) {
  std::string filter = GTEST_FLAG_GET(filter);
  std::vector<std::string> names;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  int position = 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(t)->name();
      if (name.find("DISABLED_") != std::string::npos || !filter_selects(filter, name)) continue;
      if (position++ % count == index) names.push_back(name);
    }
  }
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old_mask);

  std::vector<Verdict> verdicts(names.size(), Verdict::NONE);
  std::vector<std::string> reasons(names.size());
  for (;;) {
    std::vector<size_t> waiting;
    for (size_t i = 0; i < names.size(); ++i)
      if (verdicts[i] == Verdict::NONE) waiting.push_back(i);
    if (waiting.empty()) break;
    ChildRun run = run_child(join_names(names, waiting), timeout_s, old_mask);
    std::vector<size_t> ended;
    read_progress(run.progress, names, verdicts, ended);
    bool bad_end = !run.clean;
    for (size_t i : waiting) {
      if (verdicts[i] == Verdict::STARTED) {
        verdicts[i] = Verdict::FAILED;
        reasons[i] = run.reason;
        bad_end = false;  // the test that was running is the one that ended it
      }
    }
    // A child that ended badly between or after its tests: the tests that
    // shared the process with the bad end fail with it.
    if (bad_end) {
      for (size_t i : ended) {
        verdicts[i] = Verdict::FAILED;
        reasons[i] = run.reason + " after the tests of its process";
      }
    }
    // A child that started none of its tests would start none again: they
    // fail.
    bool progressed = false;
    for (size_t i : waiting) progressed |= verdicts[i] != Verdict::NONE;
    if (!progressed) {
      for (size_t i : waiting) {
        verdicts[i] = Verdict::FAILED;
        reasons[i] = run.reason.empty() ? "did not run" : run.reason;
      }
    }
    bool failed_here = false;
    for (size_t i : waiting) failed_here |= verdicts[i] == Verdict::FAILED;
    if (failed_here) std::printf("%s", run.output.c_str());
  }

  std::vector<std::string> failed;
  size_t skipped = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (verdicts[i] == Verdict::SKIPPED) {
      std::printf("[ SKIPPED ] %s\n", names[i].c_str());
      ++skipped;
    }
    if (verdicts[i] != Verdict::FAILED) continue;
    failed.push_back(names[i] + (reasons[i].empty() ? "" : ": " + reasons[i]));
  }
  std::printf("%zu tests of shard %d/%d ran: %zu failed, %zu skipped\n", names.size(), index, count, failed.size(),
              skipped);
  for (const std::string& line : failed) std::printf("[  FAILED  ] %s\n", line.c_str());
  if (!failed.empty()) std::printf("Replay: %s\n", replay.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string replay = command_line(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  int index = -1, count = 0, timeout_s = DEFAULT_TIMEOUT_S;
  for (int i = 1; i < argc; ++i) {
    if (std::sscanf(argv[i], "--ryt_shard=%d/%d", &index, &count) == 2) continue;
    std::sscanf(argv[i], "--ryt_timeout=%d", &timeout_s);
  }
  if (count == 0) return RUN_ALL_TESTS();
  if (count < 0 || index < 0 || index >= count || timeout_s <= 0) {
    std::fprintf(stderr, "--ryt_shard=I/N needs 0 <= I < N\n");
    return 2;
  }
  return run_shard(index, count, timeout_s, fix_shuffle_seed(replay));
}
