#include "platform/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace file_test {
namespace {

struct OpenCase {
  HostFileOpen mode;
  bool opens_missing;      // and creates it empty
  const char* left_after;  // what an existing file holds after the open
};

constexpr OpenCase OPEN_CASES[] = {
    {HostFileOpen::ExistingRead, false, "old"},
    {HostFileOpen::AlwaysReadWrite, true, "old"},
    {HostFileOpen::ExistingReadWrite, false, "old"},
    {HostFileOpen::CreateReadWrite, true, ""},
};

TEST(HostFileOpen, ModesOnMissingAndExistingFiles) {
  for (const OpenCase& c : OPEN_CASES) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TempFolder folder;
    std::string missing = folder.file("missing.bin");
    int fd = host_file_open(missing, c.mode);
    EXPECT_EQ(fd != HOST_FILE_NONE, c.opens_missing);
    EXPECT_EQ(std::filesystem::exists(missing), c.opens_missing);
    host_file_close(fd);

    std::string existing = folder.file("existing.bin");
    write_file(existing, "old");
    fd = host_file_open(existing, c.mode);
    EXPECT_NE(fd, HOST_FILE_NONE);
    host_file_close(fd);
    EXPECT_EQ(read_file(existing), c.left_after);
  }
}

TEST(HostFileOpen, ACreateNewTellsATakenNameFromOtherFailures) {
  TempFolder folder;
  std::string path = folder.file("new.txt");
  bool exists = true;
  int fd = host_file_create_new(path, &exists);
  ASSERT_NE(fd, HOST_FILE_NONE);
  EXPECT_FALSE(exists);
  EXPECT_EQ(host_file_write(fd, "abc", 3), 3);
  host_file_close(fd);
  EXPECT_EQ(host_file_create_new(path, &exists), HOST_FILE_NONE);
  EXPECT_TRUE(exists);
  EXPECT_EQ(read_file(path), "abc");  // left whole
  EXPECT_EQ(host_file_create_new(folder.file("no/such/folder.txt"), &exists), HOST_FILE_NONE);
  EXPECT_FALSE(exists);
}

TEST(HostFileOpen, AHeldFileRefusesEveryOtherOpenerAndStaysWhole) {
  TempFolder folder;
  std::string path = folder.file("held.bin");
  write_file(path, "kept");
  int holder = host_file_open(path, HostFileOpen::ExistingRead);
  ASSERT_NE(holder, HOST_FILE_NONE);
  for (const OpenCase& c : OPEN_CASES) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_EQ(host_file_open(path, c.mode), HOST_FILE_NONE);
  }
  EXPECT_EQ(read_file(path), "kept");
  host_file_close(holder);
  // Closing lets the next opener in.
  int next = host_file_open(path, HostFileOpen::CreateReadWrite);
  EXPECT_NE(next, HOST_FILE_NONE);
  host_file_close(next);
  EXPECT_EQ(read_file(path), "");
}

// Regular-file reading (sample files): opens beside a holder, holds nobody out,
// and still needs the file to exist.
TEST(HostFileOpen, RegularReadingNeitherWaitsForNorHoldsALock) {
  TempFolder folder;
  EXPECT_EQ(host_file_open(folder.file("missing.bin"), HostFileOpen::RegularRead), HOST_FILE_NONE);
  std::string path = folder.file("shared.bin");
  write_file(path, "kept");
  int holder = host_file_open(path, HostFileOpen::ExistingRead);
  ASSERT_NE(holder, HOST_FILE_NONE);
  int reader = host_file_open(path, HostFileOpen::RegularRead);
  ASSERT_NE(reader, HOST_FILE_NONE);
  char bytes[4] = {};
  EXPECT_EQ(host_file_read(reader, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "kept");
  host_file_close(holder);
  int next = host_file_open(path, HostFileOpen::ExistingReadWrite);
  EXPECT_NE(next, HOST_FILE_NONE);
  host_file_close(next);
  host_file_close(reader);
}

// Shared reading and writing (disk images): beside a holder, holding nobody
// out, only on an existing regular file.
TEST(HostFileOpen, SharedReadWriteNeitherWaitsForNorHoldsALock) {
  TempFolder folder;
  EXPECT_EQ(host_file_open(folder.file("missing.bin"), HostFileOpen::SharedReadWrite), HOST_FILE_NONE);
  EXPECT_FALSE(std::filesystem::exists(folder.file("missing.bin")));
  ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(host_file_open(folder.file("fifo"), HostFileOpen::SharedReadWrite), HOST_FILE_NONE);
  std::string path = folder.file("image.bin");
  write_file(path, "abcd");
  int holder = host_file_open(path, HostFileOpen::ExistingRead);
  ASSERT_NE(holder, HOST_FILE_NONE);
  int writer = host_file_open(path, HostFileOpen::SharedReadWrite);
  ASSERT_NE(writer, HOST_FILE_NONE);
  ASSERT_TRUE(host_file_seek(writer, 1));
  EXPECT_EQ(host_file_write(writer, "XY", 2), 2);
  int second = host_file_open(path, HostFileOpen::SharedReadWrite);
  EXPECT_NE(second, HOST_FILE_NONE);
  host_file_close(second);
  host_file_close(holder);
  int locked = host_file_open(path, HostFileOpen::ExistingReadWrite);
  EXPECT_NE(locked, HOST_FILE_NONE);
  host_file_close(locked);
  host_file_close(writer);
  EXPECT_EQ(read_file(path), "aXYd");
}

TEST(HostFileReplace, RenamesOverTheTargetUnlessMadeToFail) {
  TempFolder folder;
  std::string target = folder.file("image.bin");
  write_file(target, "old");
  std::string temp;
  int fd = host_file_create_temp(target, &temp);
  ASSERT_NE(fd, HOST_FILE_NONE);
  EXPECT_EQ(host_file_write(fd, "new", 3), 3);
  host_file_close(fd);
  host_file_fail_replace(true);
  EXPECT_FALSE(host_file_replace(temp, target));
  host_file_fail_replace(false);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(std::filesystem::exists(temp));
  EXPECT_TRUE(host_file_replace(temp, target));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(host_file_replace(folder.file("gone"), target));
  EXPECT_EQ(read_file(target), "new");
}

// A failed save tells why: the system's error of the step that failed, or
// none when the writer itself stopped; the target is left as it was.
TEST(HostFileWriteReplacing, AFailedSaveGivesTheSystemsReason) {
  TempFolder folder;
  write_file(folder / "old.bin", "old");
  struct Case {
    std::string target;
    bool writer_stops;
    bool replace_fails;
    std::errc reason;  // 0: none
  };
  const Case cases[] = {
      {folder.file("gone/new.bin"), false, false, std::errc::no_such_file_or_directory},
      {folder.file("old.bin"), true, false, std::errc{}},
      {folder.file("old.bin"), false, true, std::errc::io_error},
      {folder.file("old.bin"), false, false, std::errc{}},  // saved
  };
  for (const Case& c : cases) {
    std::error_code error = std::make_error_code(std::errc::invalid_argument);
    host_file_fail_replace(c.replace_fails);
    bool saved = host_file_write_replacing(
        c.target, [&](int fd) { return !c.writer_stops && host_file_write(fd, "new", 3) == 3; }, &error);
    host_file_fail_replace(false);
    bool should_save = !c.writer_stops && !c.replace_fails && c.reason == std::errc{};
    EXPECT_EQ(saved, should_save) << c.target;
    EXPECT_EQ(error.value(), static_cast<int>(c.reason)) << c.target;  // errno
    if (!should_save && c.target == folder.file("old.bin")) {
      EXPECT_EQ(read_file(c.target), "old");
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"old.bin"});  // no temporary file left
}

TEST(HostFileHolds, OnlyARegularFileOfExactlyTheBytes) {
  TempFolder folder;
  write_file(folder / "map.def", "abc");
  std::filesystem::create_directory(folder / "dir");
  struct Case {
    const char* name;
    std::string bytes;
    bool holds;
  };
  const Case table[] = {
      {"map.def", "abc", true}, {"map.def", "abd", false}, {"map.def", "ab", false},
      {"map.def", "abcd", false}, {"missing", "", false},  {"dir", "", false},
  };
  for (const Case& c : table)
    EXPECT_EQ(host_file_holds(folder.file(c.name), c.bytes.data(), c.bytes.size()), c.holds) << c.name << c.bytes;
}

TEST(HostFileWritable, TheSystemsAnswerOrTheTests) {
  TempFolder folder;
  std::string path = folder.file("file.bin");
  write_file(path, "x");
  EXPECT_TRUE(host_file_writable(path));
  EXPECT_FALSE(host_file_writable(folder.file("missing/file.bin")));
  host_file_set_writable_test([](const std::string& p) { return p.find("yes") != std::string::npos; });
  EXPECT_FALSE(host_file_writable(path));
  EXPECT_TRUE(host_file_writable(folder.file("yes.bin")));
  host_file_set_writable_test(nullptr);
  EXPECT_TRUE(host_file_writable(path));
}

// Last-write times as FILETIMEs: 100-ns ticks since 1601.
TEST(HostFileTime, CountsFrom1601) {
  TempFolder folder;
  write_file(folder / "a", "x");
  struct Case {
    time_t seconds;
    long nanoseconds;
    uint64_t filetime;
  };
  const Case cases[] = {
      {0, 0, 116444736000000000ULL},
      {1000000000, 123456789, 126444736001234567ULL},
  };
  for (const Case& c : cases) {
    const struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.file("a").c_str(), times, 0), 0);
    EXPECT_EQ(host_file_time(folder.file("a")), c.filetime) << c.seconds;
  }
  EXPECT_EQ(host_file_time(folder.file("missing")), 0u);
}

TEST(HostFolder, EntriesKindsAndCanonicalPaths) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "dir");
  write_file(folder / "file", "12345");
  std::filesystem::create_symlink(folder / "file", folder / "link");
  std::filesystem::create_symlink(folder / "gone", folder / "dangling");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::vector<HostFolderEntry> entries;
  ASSERT_TRUE(host_folder_entries(folder.path().string(), &entries));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  struct Expected {
    const char* name;
    HostEntryKind kind;
    bool symlink;
    uint64_t size;
  };
  const Expected expected[] = {
      {"dangling", HostEntryKind::Other, true, 0}, {"dir", HostEntryKind::Directory, false, 0},
      {"fifo", HostEntryKind::Other, false, 0},    {"file", HostEntryKind::Regular, false, 5},
      {"link", HostEntryKind::Regular, true, 5},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(entries[i].symlink, expected[i].symlink) << expected[i].name;
    if (expected[i].kind != HostEntryKind::Directory) {
      EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
    }
  }
  EXPECT_FALSE(host_folder_entries(folder.file("file"), &entries));
  std::string real = std::filesystem::canonical(folder.path()).string();
  EXPECT_EQ(host_canonical_path(folder.file("dir/../link")), real + "/file");
  EXPECT_EQ(host_canonical_path(folder.file("dangling")), "");
  // Only a regular file opens for shared reading; a FIFO's open does not wait.
  int fd = host_file_open(folder.file("link"), HostFileOpen::RegularRead);
  EXPECT_NE(fd, HOST_FILE_NONE);
  host_file_close(fd);
  EXPECT_EQ(host_file_open(folder.file("fifo"), HostFileOpen::RegularRead), HOST_FILE_NONE);
  EXPECT_EQ(host_file_open(folder.file("dir"), HostFileOpen::RegularRead), HOST_FILE_NONE);
}

}  // namespace

namespace {

struct WindowsPathCase {
  const char* built;  // after the folder
  const char* found;  // after the folder; nullptr: as built with '/'
};

// The folder holds Device/FONT.ROM and Device/font.bmp.
constexpr WindowsPathCase WINDOWS_PATH_CASES[] = {
    {"Device\\font.rom", "Device/FONT.ROM"},
    {"device\\FONT.BMP", "Device/font.bmp"},
    {"DEVICE\\font.bmp", "Device/font.bmp"},
    {"Device/font.bmp", "Device/font.bmp"},
    {"Device\\missing.rom", "Device/missing.rom"},
    {"Missing\\font.rom", "Missing/font.rom"},
    {"font.rom", "font.rom"},
};

}  // namespace

TEST(HostFileWindowsPath, BackslashesAndComponentsOfAnyCase) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "Device");
  write_file(folder.file("Device/FONT.ROM"), "r");
  write_file(folder.file("Device/font.bmp"), "b");
  for (const WindowsPathCase& c : WINDOWS_PATH_CASES) {
    SCOPED_TRACE(c.built);
    EXPECT_EQ(host_file_from_windows_path(folder.with_slash() + c.built), folder.with_slash() + c.found);
  }
}

}  // namespace file_test
