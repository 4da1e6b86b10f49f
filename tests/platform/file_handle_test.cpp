/*
 * Exercises FileHandle on real files through its two kinds of access: streams (the file_stream_
 * calls) and handles (file_read, file_write, file_seek, file_size). An object holds one kind at a
 * time, so the latest successful open decides which calls work. Handle opens also keep other
 * handle opens of the same file out until they are closed or replaced. The fixture supplies paths
 * and input files, and the results are checked against known bytes, file sizes or a second
 * FileHandle.
 */
#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace file_handle_test {
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so dir_ is a new folder each time and the tests
// can reuse names such as disk.img.
class FileHandleTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }

  std::string make_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    write_file(path(name), bytes);
    return path(name);
  }

  std::string contents(const std::string& name) const { return read_file(path(name)); }

  TempFolder dir_;
};

// The values wrap at 256 and repeat only every 256 bytes, so data read from a slightly wrong
// offset does not match. Byte 50, for example, is 353 - 256 = 97.
std::vector<uint8_t> counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST_F(FileHandleTest, StreamReadOfShortFileFillsItsLengthAndSucceeds) {
  std::vector<uint8_t> data = counting(100);
  FileHandle file(make_file("short.rom", data));
  ASSERT_TRUE(file.file_open_read());
  // The buffer is larger than the file and filled with 0xEE, so the checks at index 100 and at the
  // end show that nothing past the file's 100 bytes was touched.
  std::vector<uint8_t> buffer(256 * 1024, 0xEE);
  EXPECT_TRUE(file.file_stream_read(buffer.data(), buffer.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  EXPECT_EQ(buffer[100], 0xEE);
  EXPECT_EQ(buffer.back(), 0xEE);
  // Nothing left: no byte read is a failure.
  EXPECT_FALSE(file.file_stream_read(buffer.data(), 1));
}

TEST_F(FileHandleTest, StreamSeekThenRead) {
  std::vector<uint8_t> data = counting(100);
  FileHandle file(make_file("data.bin", data));
  ASSERT_TRUE(file.file_open_read());
  ASSERT_TRUE(file.file_stream_seek(50));
  uint8_t buffer[10] = {};
  ASSERT_TRUE(file.file_stream_read(buffer, sizeof buffer));
  EXPECT_TRUE(std::equal(buffer, buffer + 10, data.begin() + 50));
}

TEST_F(FileHandleTest, StreamWriteTruncatesAndWritesAllBytes) {
  // The old file is longer than the new data: without truncation, 460 old bytes would remain after
  // the 40 written.
  make_file("out.bin", counting(500));
  std::vector<uint8_t> data = counting(40);
  FileHandle file(path("out.bin"));
  ASSERT_TRUE(file.file_open_write());
  EXPECT_TRUE(file.file_stream_write(data.data(), data.size()));
  file.file_close();
  EXPECT_EQ(contents("out.bin"), std::string(data.begin(), data.end()));
}

TEST_F(FileHandleTest, WritesThatDoNotReachTheDiskFail) {
  const uint8_t byte = 1;
  // On Linux /dev/full opens normally but refuses writes as a full disk does. A stream that only
  // buffered the byte would report success here, so the write has to reach the device before it
  // returns.
  FileHandle stream("/dev/full");
  ASSERT_TRUE(stream.file_open_write());
  EXPECT_FALSE(stream.file_stream_write(&byte, 1));
  FileHandle handle("/dev/full");
  ASSERT_TRUE(handle.file_open_existing_rw());
  EXPECT_FALSE(handle.file_write(&byte, 1));
}

TEST_F(FileHandleTest, TextWriteThenAppendKeepsLineFeeds) {
  {
    FileHandle file(path("debug.log"));
    ASSERT_TRUE(file.file_open_text_write());
    ASSERT_TRUE(file.file_stream_write("00001: a\n", 9));
  }
  {
    FileHandle file(path("debug.log"));
    ASSERT_TRUE(file.file_open_text_append());
    ASSERT_TRUE(file.file_stream_write("00002: b\n", 9));
  }
  EXPECT_EQ(contents("debug.log"), "00001: a\n00002: b\n");
  {
    // Opening for text write and writing nothing is enough to empty the log.
    FileHandle file(path("debug.log"));
    ASSERT_TRUE(file.file_open_text_write());
  }
  EXPECT_EQ(contents("debug.log"), "");
}

TEST_F(FileHandleTest, HandleReadSucceedsOnlyForTheFullCount) {
  std::vector<uint8_t> data = counting(1000);
  FileHandle file(make_file("image.bin", data));
  ASSERT_TRUE(file.file_open_existing_read());
  std::vector<uint8_t> buffer(512);
  ASSERT_TRUE(file.file_seek(700));
  EXPECT_FALSE(file.file_read(buffer.data(), 512));  // 300 bytes left
  // The failed read may have moved the position, so the test seeks again before it asks for
  // exactly the 300 bytes that remain.
  ASSERT_TRUE(file.file_seek(700));
  EXPECT_TRUE(file.file_read(buffer.data(), 300));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 300, data.begin() + 700));
  EXPECT_FALSE(file.file_read(buffer.data(), 1));
}

TEST_F(FileHandleTest, WriteSeekAndSize) {
  FileHandle file(path("new.img"));
  ASSERT_TRUE(file.file_open_always_rw());
  EXPECT_EQ(file.file_size(), 0u);
  std::vector<uint8_t> data = counting(1000);
  ASSERT_TRUE(file.file_write(data.data(), data.size()));
  EXPECT_EQ(file.file_size(), 1000u);
  ASSERT_TRUE(file.file_seek(10));
  const uint8_t patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_TRUE(file.file_write(patch, 4));
  // Seeking past the end is allowed, and the write then extends the file: 2000 + 4 = 2004 bytes.
  ASSERT_TRUE(file.file_seek(2000));
  ASSERT_TRUE(file.file_write(patch, 4));
  EXPECT_EQ(file.file_size(), 2004u);
  ASSERT_TRUE(file.file_seek(8));
  uint8_t buffer[8];
  ASSERT_TRUE(file.file_read(buffer, 8));
  // Reading starts at 8, so two original bytes come before the patch at 10 to 13 and two after it.
  const uint8_t expected[8] = {data[8], data[9], 0xDE, 0xAD, 0xBE, 0xEF, data[14], data[15]};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 8));
}

TEST_F(FileHandleTest, OpenModesAndMissingFiles) {
  make_file("old.img", counting(10));
  {
    FileHandle file(path("old.img"));
    ASSERT_TRUE(file.file_open_always_rw());
    EXPECT_EQ(file.file_size(), 10u);  // an existing file is not shortened
  }
  FileHandle missing(path("missing.img"));
  EXPECT_FALSE(missing.file_open_existing_read());
  EXPECT_FALSE(missing.file_open_existing_rw());
  EXPECT_FALSE(missing.file_open_read());
  EXPECT_FALSE(fs::exists(path("missing.img")));
  // Every operation on an object whose opens failed fails harmlessly.
  uint8_t byte = 0;
  EXPECT_FALSE(missing.file_read(&byte, 1));
  EXPECT_FALSE(missing.file_write(&byte, 1));
  EXPECT_FALSE(missing.file_stream_read(&byte, 1));
  EXPECT_FALSE(missing.file_stream_write(&byte, 1));
  EXPECT_FALSE(missing.file_seek(0));
  EXPECT_FALSE(missing.file_stream_seek(0));
  // An empty file has size 0, so failure is reported as all ones instead.
  EXPECT_EQ(missing.file_size(), 0xFFFFFFFFu);
  missing.file_close();
  missing.file_close();
}

using OpenOp = bool (FileHandle::*)();
struct OpenCase {
  const char* name;
  OpenOp op;
};
const OpenCase kHandleOpens[] = {
    {"existing_read", &FileHandle::file_open_existing_read},
    {"always_rw", &FileHandle::file_open_always_rw},
    {"existing_rw", &FileHandle::file_open_existing_rw},
};

// Runs all nine ordered pairs, so even two readers exclude each other. Both objects live in one
// process, so the lock must belong to the open file, not to the process. The refused object must
// still be able to open once the holder closes.
TEST_F(FileHandleTest, UnsharedOpensExcludeEachOther) {
  std::string image = make_file("disk.img", counting(64));
  for (const OpenCase& first : kHandleOpens) {
    for (const OpenCase& second : kHandleOpens) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      FileHandle holder(image);
      FileHandle other(image);
      ASSERT_TRUE((holder.*first.op)());
      EXPECT_FALSE((other.*second.op)());
      holder.file_close();
      EXPECT_TRUE((other.*second.op)());
    }
  }
}

TEST_F(FileHandleTest, ReopeningClosesTheOldFile) {
  std::string image = make_file("disk.img", counting(64));
  FileHandle file(image);
  FileHandle other(image);
  for (const OpenCase& open : kHandleOpens) {
    SCOPED_TRACE(open.name);
    // The old descriptor's lock would make the new open fail if it stayed.
    ASSERT_TRUE(file.file_open_existing_rw());
    EXPECT_TRUE((file.*open.op)());
    // The refusal shows that the reopened file holds a lock of its own, whichever mode replaced
    // the first.
    EXPECT_FALSE(other.file_open_existing_read());
  }
  // A stream open replaces the handle and releases it.
  ASSERT_TRUE(file.file_open_read());
  EXPECT_TRUE(other.file_open_existing_read());
  uint8_t byte;
  EXPECT_FALSE(file.file_read(&byte, 1));
  EXPECT_TRUE(file.file_stream_read(&byte, 1));
  // And a handle open replaces the stream.
  other.file_close();
  // The other object was closed first because its lock would refuse this open.
  ASSERT_TRUE(file.file_open_existing_read());
  EXPECT_FALSE(file.file_stream_read(&byte, 1));
  EXPECT_TRUE(file.file_read(&byte, 1));
}

TEST_F(FileHandleTest, Seek64BeyondFourGigabytes) {
  FileHandle file(path("big.img"));
  ASSERT_TRUE(file.file_open_always_rw());
  const uint8_t mark[4] = {1, 2, 3, 4};
  // The arguments are the low and high 32 bits of the position: 1 * 4294967296 + 16.
  ASSERT_TRUE(file.file_seek64(0x10, 1));  // 4 GB + 16, a sparse file
  ASSERT_TRUE(file.file_write(mark, 4));
  EXPECT_EQ(file.file_size(), 0x14u);  // the low 32 bits
  EXPECT_EQ(fs::file_size(path("big.img")), 0x100000014ull);
  uint8_t back[4] = {};
  ASSERT_TRUE(file.file_seek64(0x10, 1));
  ASSERT_TRUE(file.file_read(back, 4));
  EXPECT_EQ(0, std::memcmp(back, mark, 4));
  // A position whose low half is all ones is an ordinary position.
  ASSERT_TRUE(file.file_seek64(0xFFFFFFFF, 0));
  ASSERT_TRUE(file.file_write(mark, 1));
  ASSERT_TRUE(file.file_seek64(0xFFFFFFFF, 1));
  ASSERT_TRUE(file.file_write(mark + 1, 1));
  // The 32-bit seek takes this as 4294967295, not as -1. The two marks differ, so reading 1 here
  // and 2 at the position with high half 1 shows that the high half counts.
  ASSERT_TRUE(file.file_seek(0xFFFFFFFF));
  ASSERT_TRUE(file.file_read(back, 1));
  EXPECT_EQ(back[0], 1);
  ASSERT_TRUE(file.file_seek64(0xFFFFFFFF, 1));
  ASSERT_TRUE(file.file_read(back, 1));
  EXPECT_EQ(back[0], 2);
  // The high half is signed, so this asks for position -4294967296.
  EXPECT_FALSE(file.file_seek64(0, -1));  // before the start
}

}  // namespace
}  // namespace file_handle_test
