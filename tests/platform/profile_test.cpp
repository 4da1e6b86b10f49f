/*
 * Pins down how ini files are read and rewritten, mostly with tables that pair a file's text with
 * the value or the new text expected. Free functions read or write one key by path, while
 * ProfileFile loads once, takes edits in memory and touches the disk on save. The remaining tests
 * cover what a failed save leaves and reports, file permissions, and writes from two threads to
 * one path. Reads match names without regard to case, and a write that succeeds leaves CR LF line
 * ends throughout.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace profile_test {
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh object and so its own folder. path_ is only a name until put() creates
// the file, and dir_ must be declared before path_, whose initializer uses it.
class ProfileTest : public testing::Test {
 protected:
  void put(const std::string& content) { write_file(path_, content); }
  std::string contents() const { return read_file(path_); }
  // Counts every entry in the folder, so 1 means that the ini stands alone.
  size_t files_in_dir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }

  TempFolder dir_;
  const std::string path_ = dir_.file("test.ini");
};

struct StringCase {
  const char* file;
  const char* section;
  const char* key;
  const char* expected;  // the default is "dflt"
};

// Quotes come off only as a pair at both ends of the value: a lone quote stays, and "a" "b" loses
// just its first and last, leaving a" "b. Blanks inside the pair are kept, those outside it are
// trimmed.
const StringCase string_cases[] = {
    {"[A]\r\nk=v\r\n", "A", "k", "v"},
    {"[A]\nk=v\n", "A", "k", "v"},                        // LF line ends
    {"[A]\nk=v", "A", "k", "v"},                           // no final line end
    {"[Sound]\nRate=1\n", "sOUND", "rATE", "1"},           // case-insensitive names
    {"[A]\nk=1\nk=2\n", "A", "k", "1"},                    // first key wins
    {"[A]\nk=1\n[a]\nk=2\nx=3\n", "A", "k", "1"},          // first section wins
    {"[A]\nk=1\n[a]\nx=3\n", "A", "x", "dflt"},            // ... and only it is searched
    {"  [  A  ]  \n \t k \t=  some value \t\n", "A", "k", "some value"},
    {"[A]\nk=v\n", " A ", " k ", "v"},                     // blanks around the names asked
    {"[A]\nk=\"  quoted  \"\n", "A", "k", "  quoted  "},
    {"[A]\nk=\"\"\n", "A", "k", ""},
    {"[A]\nk=\"\n", "A", "k", "\""},
    {"[A]\nk=\"open\n", "A", "k", "\"open"},
    {"[A]\nk='single'\n", "A", "k", "'single'"},
    {"[A]\nk=\"a\" \"b\"\n", "A", "k", "a\" \"b"},
    {"[A]\n;k=1\nk=2\n", "A", "k", "2"},                   // comment line
    {"[A]\n   ; k=1\n", "A", "k", "dflt"},
    {";[A]\nk=1\n", "A", "k", "dflt"},                     // commented-out section
    {"[A]\nk\nk=2\n", "A", "k", "2"},                      // a line without '=' holds no key
    {"[A]\nk=\n", "A", "k", ""},
    {"[A]\nk=a=b\n", "A", "k", "a=b"},
    {"k=1\n[A]\n", "A", "k", "dflt"},                      // keys before any section
    {"[A]\nk=1\n[B]\n", "B", "k", "dflt"},
    {"[A]\nk=1\n", "C", "k", "dflt"},
    {"[A] trailing text\nk=1\n", "A", "k", "1"},
    {"[A\nk=1\n", "A", "k", "1"},                          // unclosed section name
    {"[A]\r\r\nk=v\r\r\n", "A", "k", "v"},
    {"", "A", "k", "dflt"},
};

TEST_F(ProfileTest, ReadsStrings) {
  for (const StringCase& c : string_cases) {
    put(c.file);
    // PrintToString shows line ends as escapes, so a failing case can be told from its neighbours.
    EXPECT_EQ(profile_get_string(c.section, c.key, "dflt", path_), c.expected)
        << "file: " << testing::PrintToString(std::string(c.file)) << " key " << c.section << "/"
        << c.key;
  }
}

struct IntCase {
  const char* value;
  int expected;  // the default is -99
};

// An optional sign must touch the first digit, and reading stops at the first character that is
// not a digit, so 0x10 gives 0. With no digit at all the default is returned, even for a key that
// is there but empty. Large values wrap at 32 bits and are then taken as signed: 4294967295
// becomes -1, 4294967296 becomes 0.
const IntCase int_cases[] = {
    {"12", 12},
    {"-7", -7},
    {"+5", 5},
    {"42abc", 42},
    {"007", 7},
    {"  8  ", 8},
    {"\"16\"", 16},
    {"0x10", 0},
    {"abc", -99},
    {"", -99},
    {"-", -99},
    {"- 5", -99},
    {"+-5", -99},
    {"4294967295", -1},
    {"2147483648", INT_MIN},
    {"4294967296", 0},
};

TEST_F(ProfileTest, ReadsIntegers) {
  for (const IntCase& c : int_cases) {
    put(std::string("[A]\r\nk=") + c.value + "\r\n");
    EXPECT_EQ(profile_get_int("A", "k", -99, path_), c.expected) << "value: " << c.value;
  }
  put("[A]\r\n");
  EXPECT_EQ(profile_get_int("A", "k", -99, path_), -99);
}

// Reading must not create the file as a side effect.
TEST_F(ProfileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(profile_get_string("A", "k", "dflt", path_), "dflt");
  EXPECT_EQ(profile_get_int("A", "k", 31, path_), 31);
  EXPECT_FALSE(fs::exists(path_));
}

struct WriteCase {
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// The whole file is written anew, so LF input comes out as CR LF even on lines that were not
// edited. With duplicate keys or sections only the first is changed, the same one a read finds. A
// new section is set off by one blank line, which is not added when the file already ends in one
// or is empty.
const WriteCase write_cases[] = {
    {nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
    {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
    // Replaced in place; the file's spelling of the key, every other line kept.
    {"; head\n[A]\nx=1\n  KEY = old \n;note\ny=2\n", "a", "key", "new",
     "; head\r\n[A]\r\nx=1\r\nKEY=new\r\n;note\r\ny=2\r\n"},
    {"[A]\r\nk=\"old\"\r\n", "A", "k", "x", "[A]\r\nk=x\r\n"},
    {"[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\r\nk=3\r\nk=2\r\n"},
    {"[A]\nk=1\n[A]\nk=2\n", "A", "k", "3", "[A]\r\nk=3\r\n[A]\r\nk=2\r\n"},
    {"[A]\n;k=1\n", "A", "k", "2", "[A]\r\n;k=1\r\nk=2\r\n"},
    // A new key goes to the end of its section, above the blank lines.
    {"[A]\nx=1\n\n\n[B]\ny=2\n", "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n\r\n\r\n[B]\r\ny=2\r\n"},
    {"[A]\n[B]\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
    {"[A]\nx=1", "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n"},
    // A new section goes to the end of the file.
    {"[A]\nx=1\n", "B", "k", "v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
    {"[A]\nx=1\n\n", "B", "k", "v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
    {"stray\n", "B", "k", "", "stray\r\n\r\n[B]\r\nk=\r\n"},
    {"[A]\n", " B ", " k ", "v v", "[A]\r\n\r\n[B]\r\nk=v v\r\n"},
};

TEST_F(ProfileTest, WritesInPlaceWithCrLf) {
  for (const WriteCase& c : write_cases) {
    // The previous case's file has to go first, or a row without a "before" text would edit it
    // instead of starting from nothing.
    fs::remove(path_);
    if (c.before) put(c.before);
    EXPECT_TRUE(profile_write_string(c.section, c.key, c.value, path_));
    EXPECT_EQ(contents(), c.after) << "before: "
                                   << testing::PrintToString(std::string(c.before ? c.before : "(none)"));
    EXPECT_EQ(files_in_dir(), 1u);  // no temporary file left behind
  }
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
  ASSERT_TRUE(profile_write_string("Harddisk Units", "ImagePath0", "/tmp/a b/\xE3\x81\x82.h0", path_));
  ASSERT_TRUE(profile_write_string("General", "Clock", "-1600", path_));
  EXPECT_EQ(profile_get_string("harddisk units", "imagepath0", "", path_), "/tmp/a b/\xE3\x81\x82.h0");
  EXPECT_EQ(profile_get_int("GENERAL", "CLOCK", 0, path_), -1600);
}

struct RefusedCase {
  const char* section;
  const char* key;
  const char* value;
};

// Each row would read back as something else: a line break splits the entry, "=" ends the key
// early, a leading ";" makes a comment, a leading "[" a section, and "]" closes the section name
// early. Empty or blank names are refused too.
const RefusedCase refused_cases[] = {
    {"A", "k", "two\nlines"}, {"A", "k", "cr\r"}, {"A", "k=x", "v"}, {"A", "", "v"},
    {"A", "  ", "v"},         {"A", ";k", "v"},   {"A", "[k", "v"},  {"A]", "k", "v"},
    {"", "k", "v"},           {"A\nB", "k", "v"},
};

TEST_F(ProfileTest, RefusesWhatALineCannotHold) {
  put("[A]\nk=1\n");
  for (const RefusedCase& c : refused_cases) {
    EXPECT_FALSE(profile_write_string(c.section, c.key, c.value, path_))
        << testing::PrintToString(std::string(c.section)) << " "
        << testing::PrintToString(std::string(c.key));
    // The LF line ends are the evidence: a rewrite, even one with the same entries, would have
    // turned them into CR LF.
    EXPECT_EQ(contents(), "[A]\nk=1\n");
  }
  // Kept out of the table because its const char* fields would end at the NUL. The explicit length
  // 8 carries the byte into the string.
  EXPECT_FALSE(profile_write_string("A", "k", std::string("nul\0byte", 8), path_));
  EXPECT_EQ(contents(), "[A]\nk=1\n");
}

TEST_F(ProfileTest, FailedWriteKeepsTheOldFile) {
  const std::string before = "[A]\r\nk=" + std::string(4000, 'x') + "\r\n";
  put(before);
  // Files may not grow past 1 KB: the temporary file cannot be completed.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Only the soft limit is lowered, so the old one can be set again without privileges. The file
  // is 4009 bytes, well above the 1024 allowed.
  struct rlimit limit = {1024, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is kept and checked after the limit is lifted, so that a failure message can still
  // be written to a log file.
  bool written = profile_write_string("A", "k2", "v", path_);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_FALSE(written);
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ProfileTest, WriteFailsWhereNoFileCanBe) {
  // A missing folder is not created on the way.
  EXPECT_FALSE(profile_write_string("A", "k", "v", dir_.file("missing/test.ini")));
  EXPECT_FALSE(profile_write_string("A", "k", "v", ""));
  // A path that exists but cannot be read as a file is left alone.
  fs::create_directory(path_);
  EXPECT_FALSE(profile_write_string("A", "k", "v", path_));
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(profile_get_string("A", "k", "dflt", path_), "dflt");
}

// A save that fails tells the system's reason: a folder that is not there,
// a file that may not grow; a file never read is not written and has none.
TEST_F(ProfileTest, AFailedSaveTellsWhy) {
  put("[A]\r\nk=" + std::string(4000, 'x') + "\r\n");
  fs::create_directory(dir_.file("folder.ini"));
  struct Case {
    std::string path;
    bool limited;
    std::errc reason;
  };
  // The third path is a folder: it exists but cannot be loaded, so save refuses before any system
  // call fails and the reason is the zero code.
  const Case cases[] = {
      {dir_.file("missing/test.ini"), false, std::errc::no_such_file_or_directory},
      {path_, true, std::errc::file_too_large},
      {dir_.file("folder.ini"), false, std::errc{}},
  };
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  for (const Case& c : cases) {
    // Loaded before the limit is lowered, so that only the save runs under it.
    ProfileFile file(c.path);
    file.set_string("A", "k2", "v");
    struct rlimit limit = {1024, old_limit.rlim_max};
    if (c.limited) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Starts as an error that no case expects, which shows that save sets the code itself, also to
    // zero.
    std::error_code error = std::make_error_code(std::errc::invalid_argument);
    EXPECT_FALSE(file.save(&error)) << c.path;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(error.value(), static_cast<int>(c.reason)) << c.path;  // errno
  }
}

// Only a value that differs from the one read, or a key or section not
// there yet, changes the file.
TEST_F(ProfileTest, ChangedOnlyByAValueOrKeyNotReadSo) {
  put("[A]\r\nk = 1\r\nm=2\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    bool changed;
  };
  const Case cases[] = {
      {"A", "m", "2", false}, {"a", "M", "2", false}, {"A", "m", "3", true},
      {"A", "k", "1", true},  // rewritten without its blanks
      {"A", "n", "", true},   {"B", "m", "2", true},
  };
  for (const Case& c : cases) {
    // A fresh load per case, and no save, keeps the rows independent of each other.
    ProfileFile file(path_);
    ASSERT_TRUE(file.set_string(c.section, c.key, c.value));
    EXPECT_EQ(file.changed(), c.changed) << c.section << " " << c.key << "=" << c.value;
  }
}

TEST_F(ProfileTest, SaveKeepsPermissions) {
  put("[A]\nk=1\n");
  // Owner-only permissions differ from what a new file usually gets, so a save that replaced the
  // file without copying them would show.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(profile_write_string("A", "k", "2", path_));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileTest, BatchEditsInMemoryAndSavesOnce) {
  put("[Keep]\nkey=1\n");
  ProfileFile file(path_);
  ASSERT_TRUE(file.loaded());
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(file.set_string("S" + std::to_string(i % 7), "K" + std::to_string(i), std::to_string(i * 3)));
  EXPECT_TRUE(file.set_string("keep", "KEY", "2"));
  // K10 went to S3 because 10 % 7 is 3, and its value is 10 * 3.
  EXPECT_EQ(file.get_int("S3", "K10", -1), 30);
  EXPECT_EQ(file.get_string("Keep", "key", ""), "2");
  EXPECT_EQ(contents(), "[Keep]\nkey=1\n");  // nothing written before save

  ASSERT_TRUE(file.save());
  ProfileFile again(path_);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(again.get_int("s" + std::to_string(i % 7), "k" + std::to_string(i), -1), i * 3);
  EXPECT_EQ(again.get_int("Keep", "key", -1), 2);
  // rfind from position 0 that returns 0 means "starts with". Sections and keys stand in the order
  // they were added: S0 receives K0 and then K7, with 7 * 3 = 21.
  EXPECT_EQ(contents().rfind("[Keep]\r\nkey=2\r\n\r\n[S0]\r\nK0=0\r\nK7=21\r\n", 0), 0u);
}

}  // namespace

// Plug-ins sharing one ini write it from their own threads: no write may
// undo another's.
TEST(ProfileWrites, ConcurrentWritesToOnePathAreAllKept) {
  TempFolder folder;
  std::string path = folder.file("shared.ini");
  constexpr int KEYS = 15;
  auto writer = [&](const std::string& section) {
    for (int i = 0; i < KEYS; ++i) profile_write_string(section, "K" + std::to_string(i), "v", path);
  };
  std::thread a(writer, "A");
  std::thread b(writer, "B");
  a.join();
  b.join();
  // The check is on the final file: all 30 keys, 15 in each section, must have survived.
  for (const char* section : {"A", "B"})
    for (int i = 0; i < KEYS; ++i) EXPECT_EQ(profile_get_string(section, "K" + std::to_string(i), "", path), "v");
}

}  // namespace profile_test
