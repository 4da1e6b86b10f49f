#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

int host_file_open(const std::string& path, HostFileOpen mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case HostFileOpen::ExistingRead: flags |= O_RDONLY; break;
    case HostFileOpen::AlwaysReadWrite:
    case HostFileOpen::CreateReadWrite: flags |= O_RDWR | O_CREAT; break;
    case HostFileOpen::ExistingReadWrite: flags |= O_RDWR; break;
    // Without waiting, so a FIFO's open cannot block; refused after.
    case HostFileOpen::RegularRead: flags |= O_RDONLY | O_NONBLOCK; break;
    case HostFileOpen::SharedReadWrite: flags |= O_RDWR | O_NONBLOCK; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return HOST_FILE_NONE;
  if (mode == HostFileOpen::RegularRead || mode == HostFileOpen::SharedReadWrite) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return HOST_FILE_NONE;
    }
    return fd;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  // Emptied only once the lock is ours, never under another opener.
  if (locked != 0 || (mode == HostFileOpen::CreateReadWrite && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return HOST_FILE_NONE;
  }
  return fd;
}

int host_file_create_new(const std::string& path, bool* exists) {
  *exists = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return HOST_FILE_NONE;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return HOST_FILE_NONE;
  }
  return fd;
}

void host_file_close(int fd) {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

int host_file_create_temp(const std::string& target, std::string* temp_path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd;
    do {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return HOST_FILE_NONE;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // new and unique: nobody else holds it
    *temp_path = temp;
    return fd;
  }
  return HOST_FILE_NONE;
}

bool host_file_sync(int fd) { return fd >= 0 && ::fsync(fd) == 0; }

namespace {
std::atomic<bool> replace_fails{false};
std::atomic<HostWritableTest> writable_test{nullptr};
}  // namespace

bool host_file_replace(const std::string& from, const std::string& to) {
  if (replace_fails) {
    errno = EIO;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void host_file_fail_replace(bool fail) { replace_fails = fail; }

bool host_file_write_replacing(const std::string& target, const std::function<bool(int fd)>& write,
                               std::error_code* error) {
  std::string temp;
  int fd = host_file_create_temp(target, &temp);
  if (fd == HOST_FILE_NONE) {
    if (error) *error = host_file_last_error();
    return false;
  }
  errno = 0;  // a write that stops without a system error leaves none
  bool ok = write(fd) && host_file_sync(fd);
  std::error_code failure = ok ? std::error_code() : host_file_last_error();
  host_file_close(fd);
  if (ok && !host_file_replace(temp, target)) {
    failure = host_file_last_error();
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  if (error) *error = failure;
  return ok;
}

bool host_file_holds(const std::string& path, const void* data, size_t size) {
  int fd = host_file_open(path, HostFileOpen::RegularRead);
  if (fd == HOST_FILE_NONE) return false;
  bool same = host_file_size(fd) == static_cast<int64_t>(size);
  if (same) {
    std::vector<uint8_t> held(size);
    same = host_file_read(fd, held.data(), size) == static_cast<int64_t>(size) &&
           std::equal(held.begin(), held.end(), static_cast<const uint8_t*>(data));
  }
  host_file_close(fd);
  return same;
}

std::error_code host_file_last_error() { return std::error_code(errno, std::generic_category()); }

bool host_file_writable(const std::string& path) {
  HostWritableTest test = writable_test;
  if (test) return test(path);
  return ::access(path.c_str(), W_OK) == 0;
}

void host_file_set_writable_test(HostWritableTest test) { writable_test = test; }

namespace {

// Repeats a partial read or write until all is done, the file ends or an
// error comes; an error after some bytes reports those bytes.
template <typename Byte, typename Io>
int64_t transfer_all(int fd, Byte* at, size_t size, Io io) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = io(fd, at + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t host_file_read(int fd, void* buffer, size_t size) {
  return transfer_all(fd, static_cast<uint8_t*>(buffer), size, ::read);
}

int64_t host_file_write(int fd, const void* buffer, size_t size) {
  return transfer_all(fd, static_cast<const uint8_t*>(buffer), size, ::write);
}

bool host_file_seek(int fd, int64_t position) {
  if (fd < 0 || position < 0) return false;
  return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

int64_t host_file_size(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool host_stream_seek(std::FILE* stream, uint64_t position) {
  if (!stream || position > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

// ASCII only: program file names are plain ASCII.
static std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// folder + the first entry (in name order) equal to name without regard to
// case (regular files only when files_only); folder + name when none is.
static std::string any_case_entry(const std::string& folder, const std::string& name, bool files_only) {
  std::string wanted = lower_case(name);
  std::string best;
  std::error_code error;
  std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::string found = entry->path().filename().string();
    std::error_code kind_error;
    if (lower_case(found) != wanted || (files_only && !entry->is_regular_file(kind_error))) continue;
    if (best.empty() || found < best) best = found;
  }
  return folder + (best.empty() ? name : best);
}

std::string host_file_find(const std::string& folder, const std::string& name) {
  std::string exact = folder + name;
  std::error_code error;
  if (std::filesystem::exists(exact, error)) return exact;
  return any_case_entry(folder, name, true);
}

std::string host_file_from_windows_path(const std::string& path) {
  std::string result;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("\\/", start);
    std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::error_code error;
    if (component.empty() || component == "." || component == ".." ||
        std::filesystem::exists(result + component, error)) {
      result += component;
    } else {
      result = any_case_entry(result, component, false);
    }
    if (end == std::string::npos) return result;
    result += '/';
    start = end + 1;
  }
}

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t FILETIME_UNIX_EPOCH_SECONDS = 11644473600ULL;
constexpr uint64_t FILETIME_TICKS_PER_SECOND = 10000000ULL;

uint64_t filetime_of(const struct stat& info) {
  if (info.st_mtim.tv_sec < -static_cast<int64_t>(FILETIME_UNIX_EPOCH_SECONDS)) return 0;
  uint64_t seconds = static_cast<uint64_t>(static_cast<int64_t>(info.st_mtim.tv_sec) + FILETIME_UNIX_EPOCH_SECONDS);
  return seconds * FILETIME_TICKS_PER_SECOND + static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
}
}  // namespace

uint64_t host_file_time(const std::string& path) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return 0;
  return filetime_of(info);
}

bool host_folder_entries(const std::string& folder, std::vector<HostFolderEntry>* entries) {
  entries->clear();
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error), end;
  if (error) return false;
  for (; it != end; it.increment(error)) {
    if (error) return false;
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    std::string full = it->path().string();
    struct stat link_info, info;
    if (::lstat(full.c_str(), &link_info) != 0) continue;
    HostFolderEntry entry{name, HostEntryKind::Other, S_ISLNK(link_info.st_mode), 0, 0};
    if (::stat(full.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode)) entry.kind = HostEntryKind::Regular;
      if (S_ISDIR(info.st_mode)) entry.kind = HostEntryKind::Directory;
      entry.size = static_cast<uint64_t>(info.st_size);
      entry.time = filetime_of(info);
    }
    entries->push_back(entry);
  }
  return true;
}

std::string host_canonical_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? std::string() : canonical.string();
}

bool host_is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
