#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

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

// Shared reading (sample files): opens beside a holder, holds nobody out,
// and still needs the file to exist.
TEST(HostFileOpen, SharedReadingNeitherWaitsForNorHoldsALock) {
  TempFolder folder;
  EXPECT_EQ(host_file_open(folder.file("missing.bin"), HostFileOpen::SharedRead), HOST_FILE_NONE);
  std::string path = folder.file("shared.bin");
  write_file(path, "kept");
  int holder = host_file_open(path, HostFileOpen::ExistingRead);
  ASSERT_NE(holder, HOST_FILE_NONE);
  int reader = host_file_open(path, HostFileOpen::SharedRead);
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
