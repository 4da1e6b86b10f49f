// The test programs' main. Run plainly it is GoogleTest's own main. Given
// --ryt_shard=I/N it runs every Nth test of the program, starting at the
// Ith, in children forked from the untouched program: first together in one
// child, then each test that failed there alone in a child of its own, whose
// verdict counts. So every verdict is that of the test started from the
// program's fresh global state, as in a process of its own, while most tests
// pay for neither a process nor a fork of their own (the 32-bit programs may
// run under an emulator, where either costs more than most tests do).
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

namespace {

constexpr int DEFAULT_TIMEOUT_S = 120;
// Among others a test that hangs is most likely waiting on another's
// leftovers; it is given up sooner there, since it runs again alone.
constexpr int BATCH_TIMEOUT_S = 45;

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
// (no progress for TIMEOUT_S seconds) is killed with everything it started.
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
  auto last_progress = std::chrono::steady_clock::now();
  long seen = 0;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    long size = file_size(progress);
    auto now = std::chrono::steady_clock::now();
    if (size != seen) {
      seen = size;
      last_progress = now;
    } else if (now - last_progress > std::chrono::seconds(timeout_s)) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      run.reason = "timed out after " + std::to_string(timeout_s) + " s";
      break;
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

// Reads a child's progress lines into VERDICTS; returns how many tests
// started.
size_t read_progress(const std::string& progress, const std::vector<std::string>& names, size_t first,
                     std::vector<Verdict>& verdicts) {
  size_t started = 0;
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
    for (size_t i = first; i < names.size(); ++i) {
      if (names[i] != name) continue;
      if (line[0] == 'S') {
        verdicts[i] = Verdict::STARTED;
        started = std::max(started, i + 1 - first);
      } else {
        verdicts[i] = verdict == 'P' ? Verdict::PASSED : verdict == 'K' ? Verdict::SKIPPED : Verdict::FAILED;
      }
      break;
    }
  }
  return started;
}

std::string join_names(const std::vector<std::string>& names, size_t first) {
  std::string filter;
  for (size_t i = first; i < names.size(); ++i) filter += (filter.empty() ? "" : ":") + names[i];
  return filter;
}

// The tests run together in one child, which costs little; a test that
// fails there, or does not finish, runs again alone in a child forked from
// the fresh program, and that run decides: one test's leftovers never fail
// another.
int run_shard(int index, int count, int timeout_s) {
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
  size_t next = 0;
  while (next < names.size()) {
    size_t first = next;
    ChildRun run = run_child(join_names(names, first), std::min(timeout_s, BATCH_TIMEOUT_S), old_mask);
    size_t started = read_progress(run.progress, names, first, verdicts);
    next = first + std::max<size_t>(started, 1);
    // A child that ended badly between two tests puts the last one in
    // doubt; one that ended badly after its last test (on its way out), all.
    bool between = !run.clean && verdicts[next - 1] != Verdict::STARTED;
    for (size_t i = first; i < next; ++i) {
      bool doubtful = between && (next >= names.size() || i == next - 1);
      if (doubtful || verdicts[i] == Verdict::STARTED || verdicts[i] == Verdict::NONE) verdicts[i] = Verdict::FAILED;
    }
  }

  std::vector<std::string> failed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (verdicts[i] != Verdict::FAILED) continue;
    auto start = std::chrono::steady_clock::now();
    ChildRun run = run_child(names[i], timeout_s, old_mask);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::vector<Verdict> alone(names.size(), Verdict::NONE);
    read_progress(run.progress, names, i, alone);
    if (run.clean && (alone[i] == Verdict::PASSED || alone[i] == Verdict::SKIPPED)) {
      verdicts[i] = alone[i];
      std::printf("[ PASSED ALONE ] %s (failed after other tests in one process)\n", names[i].c_str());
      continue;
    }
    std::printf("%s[  FAILED  ] %s%s%s (%lld ms)\n", run.output.c_str(), names[i].c_str(),
                run.reason.empty() ? "" : ": ", run.reason.c_str(), static_cast<long long>(ms));
    failed.push_back(names[i]);
  }
  size_t skipped = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (verdicts[i] == Verdict::SKIPPED) {
      std::printf("[ SKIPPED ] %s\n", names[i].c_str());
      ++skipped;
    }
  }
  std::printf("%zu tests of shard %d/%d ran: %zu failed, %zu skipped\n", names.size(), index, count, failed.size(),
              skipped);
  for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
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
  return run_shard(index, count, timeout_s);
}
