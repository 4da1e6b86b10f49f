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
#include <poll.h>
#include <signal.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command_output.h"
#include "proc_files.h"
#include "test_progress.h"
#include "work_meter.h"

namespace {

constexpr int DEFAULT_TIMEOUT_S = 120;
// How long before CTest's limit for the entry (--ryt_ctest_timeout) the
// runner ends the test it runs: 30 s, or a quarter of a short limit.
int ceiling_margin(int ctest_timeout_s) { return std::min(30, ctest_timeout_s / 4); }
// How often the CPU time of a child's group is looked at.
constexpr auto LOOK_EVERY = std::chrono::milliseconds(500);
// The longest the runner spends ending what a test started.
constexpr auto ENDING_TAKES_AT_MOST = std::chrono::seconds(10);
// What CTest puts in the environment of each entry that runs the runner
// (tests/CMakeLists.txt), and so of every process of the entry.
constexpr const char* ENTRY_MARK = "RYT_CTEST_ENTRY=1";

using Clock = std::chrono::steady_clock;

// The moments the runner keeps to within an entry of CTest's: at the
// ceiling it ends the test it runs, and by its last word it has ended what
// the test started, so that its verdict is printed before CTest's own limit
// ends the runner without a word.
struct EntryTime {
  Clock::time_point ceiling = Clock::time_point::max();
  Clock::time_point last_word = Clock::time_point::max();
};

// When CTest started the entry: its limit counts from the entry's first
// process, which may have done much before this program began (started a
// virtual X server, loaded the emulator). That one is the first up the
// parents with ENTRY_MARK, which CTest gave it. Outside CTest, this
// program's own start.
Clock::time_point entry_start(int ctest_timeout_s) {
  pid_t first = getpid();
  const std::string mark = std::string(1, '\0') + ENTRY_MARK + '\0';
  const bool in_entry = ('\0' + proc_text(std::to_string(first) + "/environ")).find(mark) != std::string::npos;
  for (int depth = 0; in_entry && depth < 64; ++depth) {
    ProcessStat stat;
    if (!proc_stat(std::to_string(first) + "/stat", stat) || stat.parent <= 1) break;
    if (('\0' + proc_text(std::to_string(stat.parent) + "/environ")).find(mark) == std::string::npos) break;
    first = stat.parent;
  }
  ProcessStat stat;
  if (!proc_stat(std::to_string(first) + "/stat", stat)) return Clock::now();
  double age = std::clamp(proc_seconds_since(stat.start), 0.0, static_cast<double>(ctest_timeout_s));
  return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(age));
}

// What the runner prints goes out at once: CTest's limit may end it.
void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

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

long file_size(FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// The child's channel to the runner (ProgressListener, test_progress.h);
// -1 outside the runner.
int progress_fd = -1;
// The child's turn with the runner at each test's end (a socket): -1
// outside the runner.
int turn_fd = -1;

void put_progress(const std::string& line) {
  if (progress_fd < 0) return;
  ssize_t ignored = write(progress_fd, line.data(), line.size());
  (void)ignored;
}

// The child's side of a test's end: it tells the runner, which ends what
// the test left running, and goes on once the runner says it has.
void wait_for_runners_turn() {
  if (turn_fd < 0) return;
  char word = 'E';
  while (send(turn_fd, &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  while (recv(turn_fd, &word, 1, 0) < 0 && errno == EINTR) {
  }
}

// In a child: one line per test start ("S name") and end ("E name" and P,
// F or K for passed, failed, skipped), written at once so that they survive
// a crash of the child. After a test's end line the next test waits for
// the runner to have ended what the test left running.
class ProgressListener : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& test) override { put("S ", test, ""); }
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    put("E ", test, result.Skipped() ? " K" : result.Passed() ? " P" : " F");
    wait_for_runners_turn();
  }

 private:
  static void put(const char* kind, const testing::TestInfo& test, const char* verdict) {
    put_progress(std::string(kind) + test.test_suite_name() + "." + test.name() + verdict + "\n");
  }
};

// The last bytes a child printed: a test that prints without end costs the
// runner no more than this.
class OutputTail {
 public:
  static constexpr size_t KEPT = 256 * 1024;
  void add(const char* bytes, size_t n) {
    total_ += n;
    text_.append(bytes, n);
    if (text_.size() > 2 * KEPT) text_.erase(0, text_.size() - KEPT);
  }
  std::string text() const {
    if (total_ <= KEPT) return text_;
    return "[the test's output: its last " + std::to_string(KEPT) + " bytes of " + std::to_string(total_) + "]\n" +
           text_.substr(text_.size() - KEPT);
  }

 private:
  std::string text_;
  unsigned long long total_ = 0;
};

// A wait under way in the child, as its "W" line told it.
struct ChildWait {
  std::chrono::seconds limit{0};
  std::string where;
};

// What the runner knows of the child's progress lines so far.
struct ChildProgress {
  std::string lines;  // the start and end lines, for the verdicts
  std::string last_ended;  // the test of the last end line
  char last_verdict = 0;  // and its verdict (P, F or K)
  std::map<unsigned, ChildWait> waits;
  std::string last_wait;  // where the last wait begun was, and for what
  size_t read_to = 0;
  std::string partial;

  // Takes the lines written since the last look; whether there were any.
  bool take(FILE* file) {
    long size = file_size(file);
    if (size <= static_cast<long>(read_to)) return false;
    std::string text(static_cast<size_t>(size) - read_to, '\0');
    ssize_t got = pread(fileno(file), text.data(), text.size(), static_cast<off_t>(read_to));
    if (got <= 0) return false;
    text.resize(static_cast<size_t>(got));
    read_to += text.size();
    partial += text;
    size_t at = 0;
    for (size_t end; (end = partial.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = partial.substr(at, end - at);
      if (line.empty()) continue;
      if (line[0] == 'S' || line[0] == 'E') {
        lines += line + "\n";
        if (line[0] == 'E' && line.size() > 4) {
          last_ended = line.substr(2, line.size() - 4);
          last_verdict = line.back();
        }
      } else if (line[0] == 'W') {
        unsigned id = 0;
        long limit = 0;
        int skip = 0;
        if (std::sscanf(line.c_str(), "W %u %ld %n", &id, &limit, &skip) >= 2) {
          waits[id] = ChildWait{std::chrono::seconds(limit), line.substr(static_cast<size_t>(skip))};
          last_wait = waits[id].where;
        }
      } else if (line[0] == 'w') {
        unsigned id = 0;
        if (std::sscanf(line.c_str(), "w %u", &id) == 1) waits.erase(id);
      }
    }
    partial.erase(0, at);
    return true;
  }

  // The limit the test is judged by: the runner's own, or a wait's under
  // way and a little more, so that the wait gives up itself and says what
  // it waited for.
  std::chrono::seconds limit(std::chrono::seconds runner) const {
    for (const auto& [id, wait] : waits) runner = std::max(runner, wait.limit + WAIT_GRACE);
    return runner;
  }

  // Where the test was when it was ended.
  std::string place() const {
    if (!waits.empty()) return "; it was waiting at " + waits.rbegin()->second.where;
    if (!last_wait.empty()) return "; its last wait was at " + last_wait;
    return "";
  }

  static constexpr std::chrono::seconds WAIT_GRACE{15};
};

struct ChildRun {
  std::string output;  // what the child printed since its last test ended
  std::string progress;
  std::map<std::string, std::string> left;  // what a test left running, by the test
  std::string reason;  // why the child ended other than by returning
  bool clean = false;  // returned 0 or 1, as GoogleTest does
  bool out_of_time = false;  // the entry's time ran out
};

// Takes what the test printed, as much as a few reads give: a test that
// prints faster than the runner reads keeps it no longer from its checks.
// Returns how much it took.
size_t take_output(int fd, OutputTail& tail, int reads = 16) {
  char buffer[65536];
  size_t taken = 0;
  for (ssize_t n; reads-- > 0 && (n = read(fd, buffer, sizeof buffer)) > 0; taken += static_cast<size_t>(n))
    tail.add(buffer, static_cast<size_t>(n));
  return taken;
}

// Takes the end of the child, killed, waiting for it until GIVEN_UP at most.
bool reap(pid_t child, int& status, Clock::time_point given_up) {
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return true;
    if (done < 0 || Clock::now() >= given_up) return false;
    timespec moment{0, 10 * 1000000L};
    nanosleep(&moment, nullptr);
  }
}

// Runs the tests FILTER names in a forked child whose output the runner
// reads as it comes (keeping its tail, and printing a test's at once when
// it failed). The child leads its own process group, and everything it
// starts carries the runner's mark (work_meter.h): a test that hangs is
// killed with everything it started, in whatever group, and what a test
// leaves running at its end is ended then, before the next test starts,
// and fails it. A test hangs (work_meter.h) by its progress lines (its
// start, and a test's own word, test_progress.h) and by the threads of its
// processes; and the child is ended, whatever it does, at the entry's
// ceiling, before CTest's own limit would end the runner.
ChildRun run_child(const std::string& filter, int timeout_s, const EntryTime& time, WorkMeter& meter) {
  ChildRun run;
  FILE* progress = std::tmpfile();
  int output[2];
  int turn[2];
  if (progress == nullptr || pipe2(output, O_CLOEXEC) != 0) {
    run.reason = "no temporary file or pipe for the test's output";
    if (progress != nullptr) std::fclose(progress);
    return run;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, turn) != 0) {
    run.reason = "no socket for the test's ends";
    std::fclose(progress);
    close(output[0]);
    close(output[1]);
    return run;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    run.reason = std::string("fork failed: ") + std::strerror(errno);
    std::fclose(progress);
    for (int fd : {output[0], output[1], turn[0], turn[1]}) close(fd);
    return run;
  }
  if (child == 0) {
    setpgid(0, 0);
    // A runner killed from outside takes its test with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    close(turn[0]);
    turn_fd = turn[1];
    progress_fd = dup(fileno(progress));
    fcntl(progress_fd, F_SETFD, FD_CLOEXEC);
    std::fclose(progress);
    testing::UnitTest::GetInstance()->listeners().Append(new ProgressListener);
    GTEST_FLAG_SET(filter, filter);
    std::exit(RUN_ALL_TESTS());
  }
  setpgid(child, child);
  close(output[1]);
  close(turn[1]);
  int turn_end = turn[0];
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  // A pipe as large as the system allows: a test that prints much, while
  // the runner is starved of its core and reads late, is held up later.
  fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
  const long room = fcntl(output[0], F_GETPIPE_SZ);
  // The most the runner found in the pipe at once since its last look.
  size_t most_taken = 0;
  OutputTail tail;
  auto take = [&](int reads) { most_taken = std::max(most_taken, take_output(output[0], tail, reads)); };
  ChildProgress told;
  HangWatch watch(Clock::now());
  meter.look();
  auto looked = Clock::now();
  int status = 0;
  bool ended = false;
  while (!ended) {
    pollfd readable[2] = {{output[0], POLLIN, 0}, {turn_end, POLLIN, 0}};
    poll(readable, 2, 100);
    take(16);
    // A test has ended: what it left running is ended, and the test failed,
    // before the child goes on to the next one. Its output is all in by
    // now, and is printed at once if it failed.
    if (readable[1].revents != 0) {
      char word = 0;
      ssize_t got = recv(turn_end, &word, 1, MSG_DONTWAIT);
      if (got == 0) {
        close(turn_end);
        turn_end = -1;
      } else if (got == 1) {
        take(64);
        if (told.take(progress)) watch.progressed(Clock::now());
        std::vector<WorkMeter::Running> left = meter.running(child);
        if (!left.empty()) {
          std::string& named = run.left[told.last_ended];
          for (const WorkMeter::Running& process : left) named += (named.empty() ? "" : ", ") + process.named;
          meter.end_all(child, std::min(Clock::now() + ENDING_TAKES_AT_MOST, time.ceiling), left);
        }
        if (told.last_verdict == 'F' || !left.empty()) print(tail.text());
        tail = OutputTail();
        send(turn_end, &word, 1, MSG_NOSIGNAL);
      }
    }
    // Orphans of the test's processes come to the runner: reaped with it.
    for (pid_t done; (done = waitpid(-1, &status, WNOHANG)) > 0;) {
      if (done == child) {
        ended = true;
        break;
      }
    }
    if (ended) break;
    if (told.take(progress)) watch.progressed(Clock::now());
    auto now = Clock::now();
    // The entry's time ran out: the child's group is killed at once, and
    // the rest of its ending waits until the verdict is out (run_shard), so
    // that a runner starved of its core says it before CTest's limit.
    if (now >= time.ceiling) {
      kill(-child, SIGKILL);
      run.reason = "timed out: the entry's time ran out, before CTest's own limit" + told.place();
      run.out_of_time = true;
      break;
    }
    if (now - looked < LOOK_EVERY) continue;
    looked = now;
    // A test that gave the runner half a pipe's worth since its last read
    // worked, and waited on the runner for the rest (a full pipe may hold
    // less than its size, its pages partly filled): the span is none of its
    // idling.
    WorkSpan span = meter.look();
    int unread = 0;
    if (ioctl(output[0], FIONREAD, &unread) != 0) unread = 0;
    bool held_up = std::max(most_taken, static_cast<size_t>(std::max(unread, 0))) >= static_cast<size_t>(room) / 2;
    most_taken = 0;
    watch.add(span, held_up);
    if (std::string why = watch.hung(told.limit(std::chrono::seconds(timeout_s)), Clock::now()); !why.empty()) {
      kill(-child, SIGKILL);
      reap(child, status, std::min(Clock::now() + ENDING_TAKES_AT_MOST, time.last_word));
      run.reason = "timed out: " + why + told.place();
      break;
    }
  }
  // Whatever the tests left running goes with them.
  if (!run.out_of_time) {
    kill(-child, SIGKILL);
    meter.end_all(0, std::min(Clock::now() + ENDING_TAKES_AT_MOST, time.last_word));
  }
  take_output(output[0], tail);
  close(output[0]);
  if (turn_end >= 0) close(turn_end);
  told.take(progress);
  run.output = tail.text();
  run.progress = told.lines;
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

// A word of a command line, quoted for a shell where it needs it.
std::string shell_word(const std::string& word) {
  bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                       "0123456789_./=:,+-") == std::string::npos;
  return plain ? word : shell_quote(word);
}

// The command line as given, before GoogleTest takes its flags out of it,
// with the emulator that runs the program (--ryt_emulator=PATH) in front:
// the line that runs the shard again as it ran.
std::string command_line(int argc, char** argv) {
  std::string line;
  const std::string emulator_flag = "--ryt_emulator=";
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind(emulator_flag, 0) == 0 && word.size() > emulator_flag.size())
      line = shell_word(word.substr(emulator_flag.size())) + " ";
  }
  for (int i = 0; i < argc; ++i) line += (i ? " " : "") + shell_word(argv[i]);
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
int run_shard(int index, int count, int timeout_s, const EntryTime& time, const std::string& replay) {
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
  WorkMeter meter;
  if (!meter.unmarked().empty()) {
    std::fprintf(stderr, "test runner: cannot mark the processes of its tests: %s\n", meter.unmarked().c_str());
    return 2;
  }
  std::vector<Verdict> verdicts(names.size(), Verdict::NONE);
  std::vector<std::string> reasons(names.size());
  bool out_of_time = false;
  for (;;) {
    std::vector<size_t> waiting;
    for (size_t i = 0; i < names.size(); ++i)
      if (verdicts[i] == Verdict::NONE) waiting.push_back(i);
    if (waiting.empty()) break;
    ChildRun run = run_child(join_names(names, waiting), timeout_s, time, meter);
    std::vector<size_t> ended;
    read_progress(run.progress, names, verdicts, ended);
    for (const auto& [name, left] : run.left) {
      auto it = std::find(names.begin(), names.end(), name);
      if (it == names.end()) continue;
      size_t i = static_cast<size_t>(it - names.begin());
      verdicts[i] = Verdict::FAILED;
      reasons[i] = "left running: " + left;
    }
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
    // Once the entry's time has run out, the tests that have not run yet
    // do not.
    if (run.out_of_time) {
      for (size_t i : waiting) {
        if (verdicts[i] != Verdict::NONE) continue;
        verdicts[i] = Verdict::FAILED;
        reasons[i] = "did not run: the entry's time ran out";
      }
    }
    // The output of the test that was running when the child ended badly
    // (each test that failed on its own had its output printed as it ended).
    if (!run.clean) print(run.output);
    out_of_time |= run.out_of_time;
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
  std::fflush(stdout);
  // Out of time, what the tests started is ended only now, its verdict out,
  // and by the runner's last word at most.
  if (out_of_time) meter.end_all(0, time.last_word);
  return failed.empty() ? 0 : 1;
}

}  // namespace

void test_progress() { put_progress("P\n"); }

namespace {
std::atomic<unsigned> wait_count{0};

// The place in the source, from its folder of tests on.
std::string source_place(const std::source_location& where) {
  std::string file = where.file_name();
  size_t tests = file.rfind("/tests/");
  if (tests != std::string::npos) file.erase(0, tests + 1);
  return file + ":" + std::to_string(where.line());
}
}  // namespace

TestWait::TestWait(std::chrono::seconds limit, std::source_location where, std::string what)
    : limit_(limit), place_(source_place(where)), what_(std::move(what)),
      begun_(std::chrono::steady_clock::now()), id_(++wait_count) {
  put_progress("W " + std::to_string(id_) + " " + std::to_string(limit_.count()) + " " + place_ +
               (what_.empty() ? "" : " for " + what_) + "\n");
}

TestWait::~TestWait() { put_progress("w " + std::to_string(id_) + "\n"); }

void TestWait::gave_up() const {
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun_);
  std::fprintf(stderr, "%s: gave up waiting after %lld s, its limit being %lld s%s\n", place_.c_str(),
               static_cast<long long>(waited.count()), static_cast<long long>(limit_.count()),
               what_.empty() ? "" : (", for " + what_).c_str());
  std::fflush(stderr);
}

int main(int argc, char** argv) {
  std::string replay = command_line(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  int index = -1, count = 0, timeout_s = DEFAULT_TIMEOUT_S, ctest_timeout_s = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::sscanf(argv[i], "--ryt_shard=%d/%d", &index, &count) == 2) continue;
    if (std::sscanf(argv[i], "--ryt_ctest_timeout=%d", &ctest_timeout_s) == 1) continue;
    std::sscanf(argv[i], "--ryt_timeout=%d", &timeout_s);
  }
  if (count == 0) return RUN_ALL_TESTS();
  if (count < 0 || index < 0 || index >= count || timeout_s <= 0) {
    std::fprintf(stderr, "--ryt_shard=I/N needs 0 <= I < N\n");
    return 2;
  }
  // The runner ends the test itself before CTest's limit for the entry
  // would end the runner without a word, and leave what the test started:
  // at the margin before it, and it ends what the test started within half
  // the margin.
  EntryTime time;
  if (ctest_timeout_s > 0) {
    const auto margin = std::chrono::seconds(ceiling_margin(ctest_timeout_s));
    time.ceiling = entry_start(ctest_timeout_s) + std::chrono::seconds(ctest_timeout_s) - margin;
    time.last_word = time.ceiling + margin / 2;
  }
  return run_shard(index, count, timeout_s, time, fix_shuffle_seed(replay));
}
