/*
 * Reads figures on processes from /proc, with paths resolved against one shared directory handle.
 * A stat line is parsed out of the file's whole text, and folder listings are cut down to their
 * numeric names. Kernel tick counts become seconds here. A failed open shows as empty text, false
 * or an empty list, so a process that has just ended needs no special handling.
 */
#include "proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int proc_folder() {
  // Opened at the first call and kept open for the life of the process; later calls share it.
  static const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

}  // namespace

std::string proc_text(const std::string& path) {
  std::string text;
  int fd = openat(proc_folder(), path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}

// "pid (name) state ppid ..." where the name may hold blanks and
// parentheses, so the fields are counted from its last ')'.
bool proc_stat(const std::string& path, ProcessStat& stat) {
  std::string line = proc_text(path);
  size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return false;
  int parent = 0, group = 0, session = 0, tty = 0, tty_group = 0;
  unsigned long minor = 0, child_minor = 0, major = 0, child_major = 0, user = 0, system = 0;
  long child_user = 0, child_system = 0, priority = 0, nice = 0, threads = 0, alarm = 0;
  // Takes 20 fields, from the state to the start. On a shorter match the function returns false,
  // but state, flags and start may already be overwritten.
  int fields = std::sscanf(line.c_str() + close_paren + 1,
                           " %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %ld %ld %llu", &stat.state,
                           &parent, &group, &session, &tty, &tty_group, &stat.flags, &minor, &child_minor, &major,
                           &child_major, &user, &system, &child_user, &child_system, &priority, &nice, &threads,
                           &alarm, &stat.start);
  if (fields != 20) return false;
  static const double TICK = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  stat.parent = parent;
  // At 100 ticks a second, 150 user and 100 system ticks give 2.5 s.
  stat.cpu = static_cast<double>(user + system) * TICK;
  return true;
}

std::vector<pid_t> proc_numbered(const std::string& folder) {
  std::vector<pid_t> ids;
  int fd = openat(proc_folder(), folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ids;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return ids;
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  // Closes fd too, which dir took over.
  closedir(dir);
  return ids;
}

// The starts are counted on the clock that goes on through a suspend.
double proc_seconds_since(unsigned long long start) {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  static const double TICK = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  // At 100 ticks a second, a start of 5000 seen 80 s after the boot gives 30 s.
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(start) * TICK;
}
