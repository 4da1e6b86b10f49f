// A wake for waits on a file's content (a log line, a status written at a
// run's end).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/program_ends.h"

// Watches the file's folder, so that the wake comes whether the file is yet
// to be made, written by this process or another, or replaced by a rename.
// Made before the first look: what is written after it is never missed.
class FileWatch {
 public:
  explicit FileWatch(const std::filesystem::path& file) : path_(file.string()), name_(file.filename().string()) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      int error = errno;
      if (fd_ >= 0) close(fd_);
      throw std::system_error(error, std::generic_category(), "cannot watch " + folder.string());
    }
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch() { close(fd_); }

  // What a wait woken by it waits for, as a wait that gives up says.
  std::string what() const { return "a change of " + path_; }

  // Returns once the file has changed since the last wake, or at the
  // deadline, or once one of the programs `ends` watches has ended.
  void operator()(std::chrono::steady_clock::time_point deadline, const ProgramEnds& ends) {
    while (ends.readable_by(fd_, deadline)) {
      if (changed()) return;
    }
  }

 private:
  // Takes every waiting event; whether one was the file's.
  bool changed() {
    bool mine = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
      ssize_t got = read(fd_, events, sizeof events);
      if (got <= 0) return mine;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len && name_ == event->name) mine = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string path_;
  std::string name_;
  int fd_ = -1;
};
