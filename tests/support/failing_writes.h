// Writes that the host really refuses, for the tests of what a device
// reports then: a tiny file system that is full, a folder mounted
// read-only, or a limit on the size of the files this process may write.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

// A tmpfs of a few KB mounted on a fresh folder, filled up but for a few
// pages: writing into a sparse file's holes there fails with "no space".
// Mounting needs the right to mount; without it, mounted() is false.
class FullFileSystem {
 public:
  FullFileSystem() {
    std::filesystem::create_directory(folder_ / "fs");
    mounted_ = ::mount("tmpfs", (folder_ / "fs").c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) return;
    // The rest of the space goes to a filler; what is left cannot hold a sector.
    std::string page(4096, 'x');
    std::ofstream filler(folder_ / "fs" / "filler", std::ios::binary);
    while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
    }
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2((folder_ / "fs").c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // A file of that size on the full file system, all of it a hole.
  std::string sparse_file(const std::string& name, uintmax_t size) const {
    std::filesystem::path path = folder_ / "fs" / name;
    std::ofstream(path, std::ios::binary).flush();
    std::filesystem::resize_file(path, size);
    return path.string();
  }
  std::filesystem::path folder() const { return folder_ / "fs"; }

 private:
  TempFolder folder_;
  bool mounted_ = false;
};

// A folder no one may write into while this lives, the superuser neither:
// the folder mounted on itself read-only (writes fail with "read-only file
// system"). Mounting needs the right to mount; without it, mounted() is
// false.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(folder_.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// While it lives, this process cannot write a regular file at or beyond
// limit bytes (the system answers "file too large"); smaller files, such
// as a log, are written as usual.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal that would end the process becomes the write's error.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered{limit, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};
