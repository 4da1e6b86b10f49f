// Files as the program's file object uses them: descriptors for random
// access, opened without sharing (an exclusive lock held while open), and
// the lookup of program files regardless of case, as on the original host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

constexpr int HOST_FILE_NONE = -1;

enum class HostFileOpen {
  ExistingRead,       // read; the file must exist
  AlwaysReadWrite,    // read and write; created when missing, never truncated
  ExistingReadWrite,  // read and write; the file must exist
  CreateReadWrite,    // read and write; created when missing, emptied when not
  RegularRead,        // read, shared; only a regular file (never a FIFO or device)
  SharedReadWrite,    // read and write, shared; only an existing regular file
};

// Opens the file and, unless it is opened for shared reading, takes an
// exclusive lock without waiting; returns the descriptor, or HOST_FILE_NONE
// when the file cannot be opened or another opener holds it.
int host_file_open(const std::string& path, HostFileOpen mode);
void host_file_close(int fd);
// A disk image opened for as long as a drive holds it: for reading and
// writing when the user may write it (host_file_writable), else for reading
// only (*writable tells which), a regular file only, and locked, without
// waiting: exclusively when the drive will write it, shared when it will
// not (a file it cannot write, or a write-protected mount), so that while
// it is mounted no other opener, in this program or another, writes it or
// holds it while it is written, and mounts that only read it share it.
// HOST_FILE_NONE when it cannot be opened; *busy then tells whether another
// opener holds it.
int host_file_open_image(const std::string& path, bool* writable, bool* busy, bool write_protected = false);
// The same for reading only, whether or not the user may write the file:
// held shared, as a write-protected mount.
int host_file_open_image_read(const std::string& path, bool* busy);
// Changes the lock a mounted image is held by: exclusive before its drive
// writes it, shared once it no longer will. False, with *busy telling
// whether another opener shares the file, when the exclusive lock cannot be
// had; the image is then held shared as before.
bool host_file_lock_image(int fd, bool exclusive, bool* busy);
// Whether path names the file open as fd (a link followed).
bool host_file_is(int fd, const std::string& path);
// Creates the file for writing only when no file of that name exists yet,
// and locks it. HOST_FILE_NONE when it cannot, with *exists telling whether
// the name was taken.
int host_file_create_new(const std::string& path, bool* exists);
// Read or write the whole count unless the end of the file or an error comes
// first; the count transferred, -1 on an error before any byte.
int64_t host_file_read(int fd, void* buffer, size_t size);
int64_t host_file_write(int fd, const void* buffer, size_t size);
// The whole size at position, or false (the file's position then is past
// what was done).
bool host_file_read_at(int fd, uint64_t position, void* buffer, size_t size);
bool host_file_write_at(int fd, uint64_t position, const void* buffer, size_t size);
// Bytes to write at a position of a file.
struct HostFileWrite {
  uint64_t position;
  std::vector<uint8_t> bytes;
};
// Writes all of them in order, or none: when one fails, those already
// written get their old bytes back and a file they made longer is cut back
// to its old size, so the file is as it was (only the bytes written are
// written back, which needs no room the file did not have). False then.
bool host_file_write_all(int fd, const std::vector<HostFileWrite>& writes);
// Absolute position from the start; false when the system refuses it.
bool host_file_seek(int fd, int64_t position);
// Size in bytes, -1 on failure.
int64_t host_file_size(int fd);

// A new file beside the file target names (a symbolic link followed to
// the file it names) under a name no file has yet (that file's name +
// ".tmp." + process id + "." + a number), created exclusively, opened for
// reading and writing and locked while it is open, with the permissions of
// the file it is to replace; its path in *temp_path. HOST_FILE_NONE when
// none can be made. A save writes it, syncs it and replaces the target with
// it (host_file_replace), so a user's file of any name is never truncated
// or removed. The temporaries that earlier saves of the same file left
// when their process ended first are removed first.
int host_file_create_temp(const std::string& target, std::string* temp_path);
// Flushes the file's data to the disk; false when the system reports a failure.
bool host_file_sync(int fd);
// Renames from over the file to names in one step (a link at to is followed,
// and stays, naming the new file); false when the system refuses, and then
// both files are as they were.
bool host_file_replace(const std::string& from, const std::string& to);
// Tests make the next replacements fail, as a full or read-only disk would.
void host_file_fail_replace(bool fail);
// The whole save of a file that must never be left half written: write
// fills a new temporary file beside target (as above), which is synced and
// renamed over target. False, with target as it was and no temporary file
// left, when any step fails, and at once when another opener holds target
// (a mounted image): its holder would go on with the replaced file. Then
// *error (when given) is the system's error of the step that failed, or
// none when write answered false without one (a write its caller stopped).
bool host_file_write_replacing(const std::string& target, const std::function<bool(int fd)>& write,
                               std::error_code* error = nullptr);
// The same for a file held open, and locked, as *fd: once the new file has
// replaced it, *fd is the new file's descriptor, locked as before, and the
// old one is closed, so the holder never lets go of the file and nobody
// goes on writing to the replaced one. False with the file and *fd as they
// were.
bool host_file_rewrite(const std::string& target, int* fd, const std::function<bool(int fd)>& write);

// Removes the temporaries (as above) that saves of target left behind when
// their process ended: only those whose process is gone and that nobody
// holds, never a link or a file of another name.
void host_file_remove_leftovers(const std::string& target);
// The same in folder (which ends with '/') for every file whose name owned
// accepts.
void host_folder_remove_leftovers(const std::string& folder, const std::function<bool(const std::string& name)>& owned);
// Whether path is a regular file that holds exactly these bytes: a save
// that would write them again has nothing to do.
bool host_file_holds(const std::string& path, const void* data, size_t size);
// A write past the file-size limit of the process (RLIMIT_FSIZE) fails with
// the system's error "file too large", as any failed write, instead of
// ending the program by its signal. The program calls it once at its start.
void host_file_limit_fails_writes();
// The system's error of the calling thread's last failed file call (none
// when it gave none), for telling the user why a save failed.
std::error_code host_file_last_error();

// Whether the user may write the file. The system's answer, unless a test
// has put its own in (null restores the system's); a superuser may write a
// read-only file, so tests of read-only images answer for themselves.
using HostWritableTest = bool (*)(const std::string& path);
bool host_file_writable(const std::string& path);
void host_file_set_writable_test(HostWritableTest test);

// Absolute position of a buffered stream, beyond 2 GB too.
bool host_stream_seek(std::FILE* stream, uint64_t position);

// The path of name in folder (which ends with '/'): the exact name when it
// exists, else the first entry (in name order) equal to it without regard to
// case, else folder + name.
std::string host_file_find(const std::string& folder, const std::string& name);

// A path built the Windows way, with backslashes between its components
// (a folder, then "Device", a backslash and "font.rom"): each backslash
// becomes '/', and a component that does not exist is matched without
// regard to case in its folder. Opens take paths as given; a plug-in calls
// this on the paths it builds.
std::string host_file_from_windows_path(const std::string& path);

// The file's last-write time as a Windows FILETIME: 100-ns ticks since
// 1 January 1601 (UTC); 0 when the file cannot be looked at.
uint64_t host_file_time(const std::string& path);

// What a folder entry is; a symbolic link is followed, and is Other when
// its target is missing.
enum class HostEntryKind { Regular, Directory, Other };
struct HostFolderEntry {
  std::string name;
  HostEntryKind kind;
  bool symlink;
  uint64_t size;   // regular files
  uint64_t time;   // as host_file_time
};
// The folder's entries ("." and ".." are not among them), in no set order;
// false when the folder cannot be read.
bool host_folder_entries(const std::string& folder, std::vector<HostFolderEntry>* entries);
// The absolute path with every link resolved; "" when it does not exist.
std::string host_canonical_path(const std::string& path);
// Whether path names a folder now (a link is followed).
bool host_is_directory(const std::string& path);
