/*
 * Starts ryt as a child process with its stderr sent to a temporary file, and collects its end. A
 * ProgramRun carries the process id and the file's name from start to wait; the wait reaps the
 * child, reads the file and deletes it. Without a wait, the run's destructor or an assignment over
 * it kills and reaps the child instead. The ended flag keeps a process id from being used again
 * after either path has reaped it.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "support/change_signal.h"
#include "support/program_ends.h"
#include "support/readable_by.h"
#include "support/temp_folder.h"
#include "support/test_progress.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Kills and reaps a run nobody waited for.
void end_run(ProgramRun& run) {
  if (run.pid <= 0 || run.ended) return;
  kill(run.pid, SIGKILL);
  int status = 0;
  program_reaped(run.pid);
  waitpid(run.pid, &status, 0);
  run.ended = true;
  std::error_code error;
  fs::remove(run.stderr_file, error);
}

// Whether the child ends (or is not ours to wait for) by the deadline; it is
// left to be reaped. A process descriptor wakes the wait at the child's end;
// where the kernel has none to give, a thread blocks until the end instead.
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  siginfo_t info{};
  // Only a check: it returns 0 while the child still runs, and WNOWAIT leaves a child that has
  // ended for the caller to reap.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return true;  // not ours
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    bool ended = readable_by(fd, deadline);
    close(fd);
    return ended;
  }
  std::atomic<bool> ended{false};
  ChangeSignal end;
  std::thread waiter([&] {
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ended = true;
    end.notify();
  });
  end(deadline);
  // Read before the kill below, so that an end the kill brings about does not count as in time.
  bool in_time = ended;
  if (!in_time) kill(pid, SIGKILL);  // lets the waiting thread go
  // The thread uses info, ended and end by reference, so it must finish before these locals go.
  waiter.join();
  return in_time;
}

}  // namespace

// The source is left with pid -1, so its destructor does not kill the child that now belongs to
// this run.
ProgramRun::ProgramRun(ProgramRun&& other) noexcept
    : pid(std::exchange(other.pid, -1)), stderr_file(std::move(other.stderr_file)), ended(other.ended) {}

ProgramRun& ProgramRun::operator=(ProgramRun&& other) noexcept {
  if (this != &other) {
    // The run held so far must end before its id is overwritten, or nothing could reap it later.
    // The check above keeps a self-assignment from killing its own child.
    end_run(*this);
    pid = std::exchange(other.pid, -1);
    stderr_file = std::move(other.stderr_file);
    ended = other.ended;
  }
  return *this;
}

ProgramRun::~ProgramRun() { end_run(*this); }

void install_ryt(const std::string& folder) {
  fs::copy_file(RYT_BINARY, fs::path(folder) / "ryt", fs::copy_options::overwrite_existing);
}

void install_ryt_with_filler_roms(const std::string& folder, const std::string& ini) {
  install_ryt(folder);
  write_file(fs::path(folder) / "FMT_SYS.ROM", std::string(256 * 1024, '\x11'));
  write_file(fs::path(folder) / "fmt_fnt.rom", std::string(256 * 1024, '\x22'));
  write_file(fs::path(folder) / "fmt_dos.rom", std::string(512 * 1024, '\x33'));
  write_file(fs::path(folder) / "fmt_dic.rom", std::string(512 * 1024, '\x44'));
  write_file(fs::path(folder) / "ryt.ini", ini);
}

ProgramRun start_ryt(const std::string& folder, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  std::vector<std::string> argv_strings;
  std::string emulator = RYT_EMULATOR;
  // With an emulator set, it becomes argv[0] and ryt's path its first argument.
  if (!emulator.empty()) argv_strings.push_back(emulator);
  argv_strings.push_back(folder + "/ryt");
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("RYT_", 0) == 0) continue;  // only what the test names
    // What the test names replaces what the test program inherited.
    std::string name = entry.substr(0, entry.find('=') + 1);
    // The name keeps its '=', so a given LANG=C drops an inherited LANG=de but not LANGUAGE=de.
    if (std::any_of(env.begin(), env.end(), [&](const std::string& given) { return given.rfind(name, 0) == 0; }))
      continue;
    env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), env.begin(), env.end());

  // These hold pointers into the strings above, so both string lists must be complete by now and
  // outlive the spawn.
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string err_file = "/tmp/ryt-test-stderr-XXXXXX";
  // Creates the file and writes its real name over the X's in err_file.
  int err_fd = mkstemp(err_file.data());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A person's shell starts it with the signal of a file grown past its
  // size limit at its default (the end of the program), whatever the test
  // program does with that signal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Takes argv[0] as a path, without a search of PATH. A failure comes back as the return value,
  // and the run then keeps pid -1.
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(err_fd);
  ProgramRun run;
  if (rc == 0) {
    run.pid = pid;
    run.stderr_file = err_file;
    program_started(pid, "ryt");
  } else {
    fs::remove(err_file);
  }
  return run;
}

ProgramResult wait_ryt(const ProgramRun& run, int timeout_ms, std::source_location where) {
  ProgramResult result;
  // A run that never started, or was waited for already, gives exit status -1 and no text.
  if (run.pid < 0 || run.ended) return result;
  auto limit = std::chrono::milliseconds(timeout_ms);
  // Told in whole seconds, rounded up: for 1500 ms the limit passed here is 2 s, while the wait
  // itself keeps to 1500 ms.
  TestWait wait(std::chrono::ceil<std::chrono::seconds>(limit), where,
                "the end of ryt (process " + std::to_string(run.pid) + ")");
  bool ended = ends_by(run.pid, std::chrono::steady_clock::now() + limit);
  int status = 0;
  program_reaped(run.pid);
  if (ended) {
    pid_t done = waitpid(run.pid, &status, 0);
    // An end by a signal leaves the exit status at -1, as a timeout does.
    if (done == run.pid && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  } else {
    wait.gave_up();
    // ends_by may have killed the child already but has not reaped it, so the id is still this
    // child's.
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  run.ended = true;
  // Read after the reaping, when ryt itself can write nothing more; a run killed at its limit
  // returns its text too.
  std::ifstream in(run.stderr_file);
  result.stderr_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code error;
  fs::remove(run.stderr_file, error);
  return result;
}

ProgramResult run_ryt(const std::string& folder, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, int timeout_ms, std::source_location where) {
  // The temporary run lives until wait_ryt returns; its destructor then finds ended set and does
  // nothing.
  return wait_ryt(start_ryt(folder, args, env), timeout_ms, where);
}

void signal_ryt(const ProgramRun& run, int signal_number) {
  if (run.pid > 0 && !run.ended) kill(run.pid, signal_number);
}

std::vector<std::string> sdl_run_env(const std::string& folder, const std::string& lang) {
  // LC_ALL and LC_MESSAGES are named so that start_ryt drops the inherited ones, which would take
  // precedence over LANG.
  return {"RYT_BACKEND=sdl", "RYT_HEADLESS_LOG=" + folder + "/headless.log", "SDL_AUDIODRIVER=dummy",
          "RYT_HEADLESS_SCRIPT=" + folder + "/script.txt", "LANG=" + lang, "LC_ALL=", "LC_MESSAGES="};
}
