#include "platform/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/ends_in_time.h"
#include "support/failing_writes.h"
#include "support/killed_mid_write.h"
#include "support/live_process.h"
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
  int fifo = -1;
  ASSERT_TRUE(ends_in_time("the open of a FIFO for shared reading and writing",
                           [&] { fifo = host_file_open(folder.file("fifo"), HostFileOpen::SharedReadWrite); },
                           folder.path()));
  EXPECT_EQ(fifo, HOST_FILE_NONE);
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

// An image held by a drive: open for writing (locked exclusively) when
// the user may write it, else for reading (locked shared); no other
// opener, here or in another program, gets it for writing while it is
// held, nor a writer's file at all, and the refusal says it is held.
TEST(HostFileImage, AMountedImageIsHeldUntilItsDriveLetsGo) {
  TempFolder folder;
  std::string path = folder.file("disk.img");
  write_file(path, "image");
  bool writable = false, busy = true;
  int writer = host_file_open_image(path, &writable, &busy);
  ASSERT_NE(writer, HOST_FILE_NONE);
  EXPECT_TRUE(writable);
  EXPECT_FALSE(busy);
  EXPECT_TRUE(host_file_is(writer, path));
  EXPECT_FALSE(host_file_is(writer, folder.file("missing.img")));
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  EXPECT_EQ(host_file_open(path, HostFileOpen::ExistingRead), HOST_FILE_NONE);
  host_file_set_writable_test([](const std::string&) { return false; });
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  host_file_close(writer);
  // Readers share it; a writer waits for the last of them.
  int reader = host_file_open_image(path, &writable, &busy);
  ASSERT_NE(reader, HOST_FILE_NONE);
  EXPECT_FALSE(writable);
  int second = host_file_open_image(path, &writable, &busy);
  EXPECT_NE(second, HOST_FILE_NONE);
  host_file_set_writable_test(nullptr);
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  // Nor does a save replace it under its holders.
  auto save = [&] { return host_file_write_replacing(path, [](int fd) { return host_file_write(fd, "saved", 5) == 5; }); };
  EXPECT_FALSE(save());
  host_file_close(reader);
  host_file_close(second);
  writer = host_file_open_image(path, &writable, &busy);
  EXPECT_NE(writer, HOST_FILE_NONE);
  EXPECT_FALSE(save());
  EXPECT_EQ(read_file(path), "image");
  host_file_close(writer);
  EXPECT_TRUE(save());
  EXPECT_EQ(read_file(path), "saved");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  busy = true;
  EXPECT_EQ(host_file_open_image(folder.file("missing.img"), &writable, &busy), HOST_FILE_NONE);
  EXPECT_FALSE(busy);
}

// A rewrite of a held image: the holder's descriptor is the new file's,
// still held (no other opener gets in), and through a link the link stays.
// A failed rewrite leaves the file and the descriptor as they were.
TEST(HostFileImage, ARewriteKeepsTheImageHeld) {
  TempFolder folder;
  write_file(folder / "real.img", "old image");
  std::filesystem::create_symlink("real.img", folder / "disk.img");
  std::string path = folder.file("disk.img");
  bool writable = false, busy = false;
  int fd = host_file_open_image(path, &writable, &busy);
  ASSERT_NE(fd, HOST_FILE_NONE);
  int kept = fd;
  host_file_fail_replace(true);
  EXPECT_FALSE(host_file_rewrite(path, &fd, [](int next) { return host_file_write(next, "lost", 4) == 4; }));
  host_file_fail_replace(false);
  EXPECT_EQ(fd, kept);
  EXPECT_FALSE(host_file_rewrite(path, &fd, [](int) { return false; }));
  EXPECT_EQ(fd, kept);
  EXPECT_EQ(read_file(folder / "real.img"), "old image");
  ASSERT_TRUE(host_file_rewrite(path, &fd, [](int next) { return host_file_write(next, "new image", 9) == 9; }));
  EXPECT_TRUE(host_file_is(fd, path));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "disk.img"));
  EXPECT_EQ(read_file(folder / "real.img"), "new image");
  EXPECT_EQ(host_file_open_image(path, &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  // What the holder writes now is the file's.
  EXPECT_TRUE(host_file_write_at(fd, 0, "NEW", 3));
  EXPECT_EQ(read_file(folder / "real.img"), "NEW image");
  char bytes[9] = {};
  EXPECT_TRUE(host_file_read_at(fd, 0, bytes, 9));
  EXPECT_EQ(std::string(bytes, 9), "NEW image");
  EXPECT_FALSE(host_file_read_at(fd, 5, bytes, 9));
  host_file_close(fd);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

// Writes in place, all or none: the host refusing one of them (a full
// disk) puts back what the others changed and cuts off what they added.
TEST(HostFileWriteAll, AllOrNone) {
  TempFolder folder;
  std::string path = folder.file("image.bin");
  write_file(path, "0123456789");
  int fd = host_file_open(path, HostFileOpen::ExistingReadWrite);
  ASSERT_NE(fd, HOST_FILE_NONE);
  auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
  const std::vector<HostFileWrite> writes = {{2, bytes("ab")}, {8, bytes("CDEFGH")}, {0, bytes("Z")}};
  {
    FileSizeLimit full(12);  // the second write gets two bytes past the end in, then no more
    EXPECT_FALSE(host_file_write_all(fd, writes));
  }
  EXPECT_EQ(read_file(path), "0123456789");
  EXPECT_TRUE(host_file_write_all(fd, writes));
  EXPECT_EQ(read_file(path), "Z1ab4567CDEFGH");
  host_file_close(fd);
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

// A save through a symbolic link (a chain of them, relative or absolute,
// or one whose file is not there yet) replaces the file the link names: the
// link stays and names the new file, which keeps the old one's permissions.
TEST(HostFileReplace, ASaveThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
    std::string file;                                         // the file the first link names
    bool file_exists;
  };
  const Case cases[] = {
      {"a file", {}, "save.bin", true},
      {"a relative link", {{"save.bin", "real/image.bin"}}, "real/image.bin", true},
      {"an absolute link", {{"save.bin", "ABS/real/image.bin"}}, "real/image.bin", true},
      {"a chain", {{"save.bin", "step.bin"}, {"step.bin", "real/image.bin"}}, "real/image.bin", true},
      {"a link whose file is missing", {{"save.bin", "real/new.bin"}}, "real/new.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    for (const auto& [name, target] : c.links) {
      std::string held = target.rfind("ABS/", 0) == 0 ? folder.file(target.substr(4)) : target;
      std::filesystem::create_symlink(held, folder / name);
    }
    if (c.file_exists) {
      write_file(folder / c.file, "old");
      std::filesystem::permissions(folder / c.file, std::filesystem::perms(0640));
    }
    for (const char* content : {"new", "newer"}) {
      ASSERT_TRUE(host_file_write_replacing(folder.file("save.bin"), [&](int fd) {
        return host_file_write(fd, content, std::strlen(content)) == static_cast<int64_t>(std::strlen(content));
      }));
      EXPECT_EQ(read_file(folder / c.file), content);
    }
    for (const auto& [name, target] : c.links) {
      ASSERT_TRUE(std::filesystem::is_symlink(folder / name)) << name;
      EXPECT_EQ(std::filesystem::read_symlink(folder / name).filename(), std::filesystem::path(target).filename());
    }
    if (c.file_exists) {
      EXPECT_EQ(std::filesystem::status(folder / c.file).permissions(), std::filesystem::perms(0640));
    }
    // Nothing but the links and the file: no temporary is left.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) entries += !entry.is_directory();
    EXPECT_EQ(entries, c.links.empty() ? 1 : c.links.size() + 1);
  }
}

// The next save of a file removes the temporaries its earlier saves left
// when their process was killed, through a link too; it keeps those of a
// live process or that another opener holds, links, and other files.
TEST(HostFileLeftovers, TheNextSaveRemovesWhatKilledSavesOfTheFileLeft) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_symlink("real/image.bin", folder / "save.bin");
  std::string file = folder.file("real/image.bin");
  write_file(file, "old");
  auto killed_save = [&] {
    EXPECT_TRUE(killed_mid_write(1000, [&] {
      host_file_write_replacing(folder.file("save.bin"), [](int fd) {
        std::string bytes(2000, 'x');
        return host_file_write(fd, bytes.data(), bytes.size()) == 2000;
      });
    }));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "real"))
      if (entry.path().filename() != "image.bin") left.push_back(entry.path().string());
    return left;
  };
  // The second killed save has removed the first one's temporary.
  std::vector<std::string> first = killed_save();
  std::vector<std::string> killed = killed_save();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_NE(first, killed);
  std::string gone = killed[0].substr(killed[0].rfind('.', killed[0].rfind('.') - 1) + 1);  // its "PID.N"
  std::string dead_pid = gone.substr(0, gone.find('.'));
  const std::string own_pid = std::to_string(::getpid());
  // Another process that lives on while the save runs: its temporary, held
  // by nobody, is a save still under way.
  LiveProcess other;
  ASSERT_GT(other.pid, 0);
  const std::string live_pid = std::to_string(other.pid);
  // Names that stay, beside the file.
  const std::vector<std::string> kept = {"image.bin.tmp." + own_pid + ".77",  "image.bin.tmp." + dead_pid + ".88",
                                         "image.bin.tmp." + live_pid + ".5", "other.bin.tmp." + dead_pid + ".0",
                                         "image.bin.tmp.x.0",                 "image.bin.tmp." + dead_pid,
                                         "image.bin.tmp." + dead_pid + ".99"};
  for (size_t i = 0; i + 1 < kept.size(); ++i) write_file(folder / "real" / kept[i], "keep");
  std::filesystem::create_symlink("image.bin", folder / "real" / kept.back());
  int holder = host_file_open(folder.file("real/" + kept[1]), HostFileOpen::ExistingReadWrite);
  ASSERT_NE(holder, HOST_FILE_NONE);
  ASSERT_TRUE(host_file_write_replacing(folder.file("save.bin"), [](int fd) { return host_file_write(fd, "new", 3) == 3; }));
  host_file_close(holder);
  EXPECT_EQ(read_file(file), "new");
  for (const std::string& path : killed) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder / "real" / name))) << name;
  // A folder's files by name alike: only the owned ones.
  write_file(folder / ("a.ini.tmp." + dead_pid + ".1"), "");
  write_file(folder / ("b.ini.tmp." + dead_pid + ".1"), "");
  host_folder_remove_leftovers(folder.with_slash(), [](const std::string& name) { return name == "a.ini"; });
  EXPECT_FALSE(std::filesystem::exists(folder / ("a.ini.tmp." + dead_pid + ".1")));
  EXPECT_TRUE(std::filesystem::exists(folder / ("b.ini.tmp." + dead_pid + ".1")));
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
  int fifo = -1;
  ASSERT_TRUE(ends_in_time("the open of a FIFO for reading",
                           [&] { fifo = host_file_open(folder.file("fifo"), HostFileOpen::RegularRead); }, folder.path()));
  EXPECT_EQ(fifo, HOST_FILE_NONE);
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
