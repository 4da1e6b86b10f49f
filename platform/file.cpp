#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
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

int host_file_open_image(const std::string& path, bool* writable, bool* busy, bool write_protected) {
  *busy = false;
  *writable = host_file_writable(path);
  int fd = *writable ? host_file_open(path, HostFileOpen::SharedReadWrite) : HOST_FILE_NONE;
  if (fd == HOST_FILE_NONE) {
    *writable = false;
    return host_file_open_image_read(path, busy);
  }
  if (!host_file_lock_image(fd, !write_protected, busy)) {
    ::close(fd);
    return HOST_FILE_NONE;
  }
  return fd;
}

int host_file_open_image_read(const std::string& path, bool* busy) {
  *busy = false;
  int fd = host_file_open(path, HostFileOpen::RegularRead);
  if (fd == HOST_FILE_NONE) return HOST_FILE_NONE;
  if (!host_file_lock_image(fd, false, busy)) {
    ::close(fd);
    return HOST_FILE_NONE;
  }
  return fd;
}

bool host_file_lock_image(int fd, bool exclusive, bool* busy) {
  auto lock = [fd](int kind) {
    int locked;
    do {
      locked = ::flock(fd, kind | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
  };
  *busy = false;
  if (lock(exclusive ? LOCK_EX : LOCK_SH)) return true;
  *busy = errno == EWOULDBLOCK;
  // A lock that cannot be changed is let go first: the shared one is taken
  // again, which those who share the file cannot keep from it.
  if (exclusive) lock(LOCK_SH);
  return false;
}

bool host_file_is(int fd, const std::string& path) {
  struct stat open_file, named;
  return fd >= 0 && ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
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

namespace {

// Links followed at most this many times, as the system does.
constexpr int LINK_HOPS = 40;

// The file path names: while its last component is a symbolic link, the
// path it holds (taken from the link's folder when relative). A save then
// replaces that file and the link goes on naming it.
std::string linked_file(const std::string& path) {
  std::filesystem::path at = path;
  for (int hop = 0; hop < LINK_HOPS; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(at, error)) break;
    std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at.string();
}

const char TEMP_MARK[] = ".tmp.";

// The name of the file a temporary of this name was to replace, and the
// process that made it: NAME.tmp.PID.N. False for any other name.
bool temporary_of(const std::string& name, std::string* file, long* pid) {
  size_t mark = name.rfind(TEMP_MARK);
  if (mark == std::string::npos || mark == 0) return false;
  std::string rest = name.substr(mark + sizeof TEMP_MARK - 1);
  size_t dot = rest.find('.');
  auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dot == std::string::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) return false;
  *file = name.substr(0, mark);
  *pid = std::stol(rest.substr(0, dot));
  return true;
}

// A temporary whose save ended with its process: the process is gone and
// nobody holds the file (its writer holds it until it is renamed). Links
// and anything but a regular file stay.
void remove_if_left(const std::string& path, long pid) {
  if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

void host_file_remove_leftovers(const std::string& target) {
  std::filesystem::path file = target;
  std::string folder = file.parent_path().string();
  std::string name = file.filename().string();
  host_folder_remove_leftovers(folder.empty() ? "" : folder + "/", [&](const std::string& of) { return of == name; });
}

void host_folder_remove_leftovers(const std::string& folder, const std::function<bool(const std::string& name)>& owned) {
  std::error_code error;
  std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::string name = entry->path().filename().string();
    std::string file;
    long pid = 0;
    if (temporary_of(name, &file, &pid) && owned(file)) remove_if_left(folder + name, pid);
  }
}

int host_file_create_temp(const std::string& target, std::string* temp_path) {
  static std::atomic<unsigned> counter{0};
  std::string file = linked_file(target);
  host_file_remove_leftovers(file);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd;
    do {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return HOST_FILE_NONE;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // new and unique: nobody else holds it
    // The replacement keeps the permissions of the file it replaces.
    struct stat old_file;
    if (::stat(file.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode) &&
        ::fchmod(fd, old_file.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return HOST_FILE_NONE;
    }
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
  return ::rename(from.c_str(), linked_file(to).c_str()) == 0;
}

void host_file_fail_replace(bool fail) { replace_fails = fail; }

namespace {

// Whether another opener, in this program or another, holds the file's lock.
bool held_by_another(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

bool host_file_write_replacing(const std::string& target, const std::function<bool(int fd)>& write,
                               std::error_code* error) {
  std::error_code failure;
  bool ok = false;
  if (held_by_another(target)) {
    failure = std::make_error_code(std::errc::device_or_resource_busy);
  } else {
    std::string temp;
    int fd = host_file_create_temp(target, &temp);
    if (fd == HOST_FILE_NONE) {
      failure = host_file_last_error();
    } else {
      errno = 0;  // a write that stops without a system error leaves none
      // Renamed while still held, so the temporary is never there unlocked.
      ok = write(fd) && host_file_sync(fd) && host_file_replace(temp, target);
      if (!ok) {
        failure = host_file_last_error();
        ::unlink(temp.c_str());
      }
      host_file_close(fd);
    }
  }
  if (error) *error = failure;
  return ok;
}

bool host_file_rewrite(const std::string& target, int* fd, const std::function<bool(int fd)>& write) {
  std::string temp;
  int next = host_file_create_temp(target, &temp);
  if (next == HOST_FILE_NONE) return false;
  // The new file is locked from its making on: when it takes the name, it
  // is already the holder's, and the old one goes only after that.
  if (!write(next) || !host_file_sync(next) || !host_file_replace(temp, target)) {
    ::unlink(temp.c_str());
    host_file_close(next);
    return false;
  }
  host_file_close(*fd);
  *fd = next;
  return true;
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

void host_file_limit_fails_writes() { ::signal(SIGXFSZ, SIG_IGN); }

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

bool host_file_read_at(int fd, uint64_t position, void* buffer, size_t size) {
  return position <= static_cast<uint64_t>(INT64_MAX) && host_file_seek(fd, static_cast<int64_t>(position)) &&
         host_file_read(fd, buffer, size) == static_cast<int64_t>(size);
}

bool host_file_write_at(int fd, uint64_t position, const void* buffer, size_t size) {
  return position <= static_cast<uint64_t>(INT64_MAX) && host_file_seek(fd, static_cast<int64_t>(position)) &&
         host_file_write(fd, buffer, size) == static_cast<int64_t>(size);
}

bool host_file_write_all(int fd, const std::vector<HostFileWrite>& writes) {
  int64_t size = host_file_size(fd);
  if (size < 0) return false;
  std::vector<std::vector<uint8_t>> old(writes.size());
  // Puts back what the first count writes changed.
  auto undo = [&](size_t count) {
    while (count-- > 0) host_file_write_at(fd, writes[count].position, old[count].data(), old[count].size());
    if (host_file_size(fd) > size) {
      int cut;
      do {
        cut = ::ftruncate(fd, static_cast<off_t>(size));
      } while (cut != 0 && errno == EINTR);
    }
    return false;
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    const HostFileWrite& w = writes[i];
    // What the file holds there now (nothing past its end).
    uint64_t end = static_cast<uint64_t>(size);
    old[i].resize(w.position >= end ? 0 : std::min<uint64_t>(w.bytes.size(), end - w.position));
    if (!host_file_read_at(fd, w.position, old[i].data(), old[i].size())) return undo(i);
    if (!host_file_write_at(fd, w.position, w.bytes.data(), w.bytes.size())) return undo(i + 1);
  }
  return true;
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
