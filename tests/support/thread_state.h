// What a test thread may ask of another thread of the process: its id as
// the kernel knows it, and whether it sleeps in the kernel. A race test
// lets one side go while the other holds the point of the race, and waits
// until that side has either passed the point or sleeps there (on a lock
// it must not get): an outcome, never a guess at how long it takes.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

inline long this_thread_kernel_id() { return syscall(SYS_gettid); }

// The state letter of /proc/self/task/<id>/stat is S; false once the
// thread has ended.
inline bool thread_is_asleep(long id) {
  std::string path = "/proc/self/task/" + std::to_string(id) + "/stat";
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char text[512];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return false;
  std::string stat(text, static_cast<size_t>(length));
  size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// Waits until done() holds; false when a minute passes first, which ends a
// run that hangs.
template <typename Done>
bool wait_for(Done done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}
