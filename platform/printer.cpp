/*
 * Lists printers and sends raw documents to them, either by running the lpstat and lp commands or,
 * headless, by writing numbered files. A job is opened, started, written to, ended and closed; its
 * backend is fixed at open, and both backends write through the same descriptor field, a pipe to
 * lp or a file. One mutex guards the backend choice and the headless settings. It is not
 * recursive, so code holding it must not call real() or printer_names().
 */
#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/gui.h"

extern char** environ;

namespace {

struct Headless {
  std::mutex mutex;
  bool real = false;
  bool chosen = false;  // by a test, else by the GUI backend at first use
  std::vector<std::string> printers;
  std::string folder;
  PrinterHeadlessFaults faults;
  int next_document = 1;
};

Headless& headless() {
  static Headless* h = new Headless;
  return *h;
}

// The first call settles the backend from the GUI unless printer_use_real already did; later calls
// return the same answer until that function changes it.
bool real() {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.chosen) {
    h.real = !gui_is_headless();
    h.chosen = true;
  }
  return h.real;
}

// Starts argv[0] from PATH with a pipe on its standard input (to_child) or
// output (from_child); -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, int* to_child, int* from_child) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other programs started meanwhile; a stray copy of
  // the write end would keep the reader from seeing end of input. The dup2 copy in the child loses
  // the flag and so survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (to_child) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (to_child) {
    // The parent gives up the child's end, started or not. Holding the write end of an output pipe
    // would keep the parent's own read from reaching its end.
    close(fds[0]);
    *to_child = fds[1];
  } else {
    close(fds[1]);
    *from_child = fds[0];
  }
  if (started != 0) {
    close(to_child ? fds[1] : fds[0]);
    return -1;
  }
  return pid;
}

// Reaps the child, so each started pid must come here once. Death by a signal counts as failure,
// just like a non-zero exit status.
bool finished_well(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> lpstat_names() {
  int out = -1;
  pid_t pid = spawn({"lpstat", "-e"}, nullptr, &out);
  if (pid < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    // Output is read to its end before the child is reaped; waiting first could block both sides
    // once the pipe is full.
    ssize_t got = read(out, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(out);
  // Called only to reap the child; names already printed count whatever the exit status.
  finished_well(pid);
  std::vector<std::string> names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(name);
    // For a last line without a newline this goes one past the size, which ends the loop.
    // "A\r\n\nB" yields A and B.
    at = end + 1;
  }
  return names;
}

// Writes all of it; a reader gone away is a failure, not a signal.
bool write_all(int fd, const char* data, size_t size) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked for this thread only, so a write to a closed pipe returns EPIPE while its signal stays
  // pending.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool whole = true;
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      whole = false;
      break;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  if (!whole && errno == EPIPE) {
    timespec none{0, 0};
    // Takes the pending SIGPIPE before the old mask returns, or it would be delivered then. The
    // zero timeout keeps this from hanging when none is pending, as when the process ignores the
    // signal.
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return whole;
}

}  // namespace

// started is true from a successful start until the end of the document. pid is used by the real
// backend only, path and bytes by the headless one only.
struct PrinterJob {
  std::string name;
  bool real = false;
  bool started = false;
  // real: lp and the pipe to it; headless: the document's file and size
  pid_t pid = -1;
  int fd = -1;
  std::string path;
  size_t bytes = 0;
};

std::vector<std::string> printer_names() {
  if (real()) return lpstat_names();
  std::lock_guard<std::mutex> lock(headless().mutex);
  return headless().printers;
}

PrinterJob* printer_open(const std::string& name) {
  bool is_real = real();
  if (!is_real) {
    std::lock_guard<std::mutex> lock(headless().mutex);
    // The lock ends with this block because printer_names() below takes the same mutex.
    if (headless().faults.fail_open) return nullptr;
  }
  bool known = false;
  for (const std::string& printer : printer_names()) known = known || printer == name;
  if (!known || name.empty()) return nullptr;
  auto* job = new PrinterJob;
  job->name = name;
  job->real = is_real;
  return job;
}

bool printer_start_document(PrinterJob* job, const std::string& title) {
  if (job->started) return false;
  if (job->real) {
    job->pid = spawn({"lp", "-d", job->name, "-o", "raw", "-t", title}, &job->fd, nullptr);
    job->started = job->pid >= 0;
    return job->started;
  }
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.faults.fail_start || h.folder.empty()) return false;
  job->path = h.folder + "/doc-" + std::to_string(h.next_document) + ".prn";
  // O_EXCL makes the start fail if the file is already there, so an earlier document is not
  // overwritten. The number advances only after a successful open.
  job->fd = open(job->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (job->fd < 0) return false;
  ++h.next_document;
  job->started = true;
  return true;
}

bool printer_write(PrinterJob* job, const void* data, size_t size) {
  if (!job->started || job->fd < 0) return false;
  if (!job->real) {
    std::lock_guard<std::mutex> lock(headless().mutex);
    if (headless().faults.fail_write) return false;
  }
  if (!write_all(job->fd, static_cast<const char*>(data), size)) return false;
  // Counts only writes that went through whole; the sum becomes the byte field of the spool log
  // line.
  job->bytes += size;
  return true;
}

bool printer_end_page(PrinterJob* job) { return job->started; }

bool printer_end_document(PrinterJob* job) {
  if (!job->started) return false;
  // Cleared before the steps below, so a second end is refused and printer_close does not remove a
  // finished headless file.
  job->started = false;
  // Closing the pipe is what tells lp that the document is complete, so it must come before the
  // wait; the other way round, each would wait for the other.
  bool closed = close(job->fd) == 0;
  job->fd = -1;
  if (job->real) {
    bool taken = finished_well(job->pid);
    job->pid = -1;
    return closed && taken;
  }
  {
    std::lock_guard<std::mutex> lock(headless().mutex);
    if (headless().faults.fail_end) return false;
  }
  gui_log_fields("spool", {job->name, std::to_string(job->bytes)});
  return closed;
}

void printer_close(PrinterJob* job) {
  if (!job) return;
  // pid is positive only while a real document is open, since ending it sets pid back to -1.
  if (job->real && job->pid > 0) {
    // A document not ended is not printed: lp ends before its input does.
    kill(job->pid, SIGTERM);
    if (job->fd >= 0) close(job->fd);
    // The result does not matter here; the wait only keeps the killed child from staying a zombie.
    finished_well(job->pid);
    delete job;
    return;
  }
  if (job->fd >= 0) close(job->fd);
  // Still started means never ended, so the partial headless file is removed; ended documents stay
  // in the folder.
  if (job->started) {
    unlink(job->path.c_str());
  }
  delete job;
}

// ---- backend choice and headless controls ----

void printer_use_real(bool use) {
  // Jobs already open keep the backend they were opened with.
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.real = use;
  h.chosen = true;
}

void printer_headless_set_printers(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().printers = names;
}

void printer_headless_set_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().folder = folder;
}

void printer_headless_set_faults(const PrinterHeadlessFaults& faults) {
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().faults = faults;
}

// Leaves the backend choice as it is. With the count back at 1, a start in a folder that still
// holds doc-1.prn fails until that file is gone.
void printer_headless_reset() {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.printers.clear();
  h.folder.clear();
  h.faults = PrinterHeadlessFaults{};
  h.next_document = 1;
}
