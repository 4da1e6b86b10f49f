#include "machine/state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_state_file.h"

namespace state_test {
namespace {

class StateChunks : public ::testing::Test {
 protected:
  void reopen() { ASSERT_TRUE(file_.reopen_for_reading()); }
  std::string bytes() { return read_file(path_); }
  void write_raw(const std::string& raw) {
    state_close_file();
    write_file(path_, raw);
  }

  TempStateFile file_;
  const std::string path_ = file_.path();
};

TEST_F(StateChunks, WritesHeaderAndDataInTheFileLayout) {
  ASSERT_TRUE(state_open_file(path_, true));
  ASSERT_EQ(state_write_chunk("PIC", "abcd", 4, 0), STATE_OK);
  ASSERT_EQ(state_write_chunk("WINDRVb1", "xy", 2, 1), STATE_OK);  // exactly 8 characters
  ASSERT_EQ(state_write_chunk("EMPTY", nullptr, 0, 2), STATE_OK);
  state_close_file();
  EXPECT_EQ(bytes(), chunk_header("PIC", 0, 4) + "abcd" + chunk_header("WINDRVb1", 1, 2) + "xy" +
                         chunk_header("EMPTY", 2, 0));
}

TEST_F(StateChunks, RefusesWithoutFileOrWithLongNames) {
  char buffer[4];
  EXPECT_EQ(state_write_chunk("PIC", "abcd", 4, 0), STATE_ERR_INTERNAL);
  EXPECT_EQ(state_read_chunk("PIC", buffer, 4, 0), STATE_ERR_INTERNAL);
  ASSERT_TRUE(state_open_file(path_, true));
  EXPECT_EQ(state_write_chunk("TOOLONGNM", "abcd", 4, 0), STATE_ERR_INTERNAL);
  state_close_file();
  EXPECT_EQ(bytes(), "");
}

TEST_F(StateChunks, SavingEmptiesAnOlderFile) {
  write_raw(std::string(1000, 'z'));
  ASSERT_TRUE(state_open_file(path_, true));
  ASSERT_EQ(state_write_chunk("A", "1", 1, 0), STATE_OK);
  state_close_file();
  EXPECT_EQ(bytes(), chunk_header("A", 0, 1) + "1");
}

struct ReadCase {
  const char* name;
  uint32_t capacity;
  uint8_t version;
  int result;
  std::string data;  // the buffer afterwards, which starts as "--------"
};

TEST_F(StateChunks, ReadsByNamePrefixWithCapacityAndVersion) {
  ASSERT_TRUE(state_open_file(path_, true));
  ASSERT_EQ(state_write_chunk("PCM16b", "bbbb", 4, 0), STATE_OK);
  ASSERT_EQ(state_write_chunk("PCM16", "pppppp", 6, 0), STATE_OK);
  ASSERT_EQ(state_write_chunk("PIT", "tt", 2, 1), STATE_OK);
  ASSERT_EQ(state_write_chunk("WINDRVb2", "22222222", 8, 0), STATE_OK);
  reopen();
  const ReadCase cases[] = {
      {"PCM16", 8, 0, STATE_OK, "bbbb----"},  // the longer name written first is found first
      {"PCM16b", 8, 0, STATE_OK, "bbbb----"},
      {"PIT", 8, 1, STATE_OK, "tt------"},
      {"PIT", 8, 0, STATE_ERR_CHUNK_VERSION, "--------"},
      {"WINDRVb2", 8, 0, STATE_OK, "22222222"},
      {"WINDRVb2", 7, 0, STATE_ERR_INTERNAL, "--------"},
      {"WINDRVb1", 8, 0, STATE_ERR_MISSING, "--------"},
      {"SCHEDULE", 8, 0, STATE_ERR_MISSING, "--------"},
  };
  for (const ReadCase& c : cases) {
    char buffer[8];
    std::memset(buffer, '-', sizeof buffer);
    EXPECT_EQ(state_read_chunk(c.name, buffer, c.capacity, c.version), c.result) << c.name;
    EXPECT_EQ(std::string(buffer, 8), c.data) << c.name;
  }
}

// A search ends safely in any file. A length that does not lead to the
// next header, or to the end of the file, is the fault of the chunk it
// belongs to, which the failure then names, not of the chunk searched for.
TEST_F(StateChunks, MalformedFilesEndTheSearchSafely) {
  struct Case {
    const char* what;
    std::string file;
    int result;
    std::string data;
    const char* failed;  // the chunk the failure names
  };
  const Case cases[] = {
      // The data runs past the end of the file: the chunk is broken.
      {"cut short", chunk_header("CMOS", 0, 8) + "abc", STATE_ERR_OPEN, "abc-----", "CMOS"},
      // A length with the top bit set is no negative step back into the file.
      {"huge length", chunk_header("A", 0, 0x80000000u) + chunk_header("CMOS", 0, 1) + "z", STATE_ERR_OPEN,
       "--------", "A"},
      {"length past the end", chunk_header("A", 0, 100) + chunk_header("CMOS", 0, 1) + "z", STATE_ERR_OPEN,
       "--------", "A"},
      {"length short of the next header", chunk_header("A", 0, 2) + "xyz" + chunk_header("CMOS", 0, 1) + "z",
       STATE_ERR_INTERNAL, "--------", "A"},
      {"garbage between chunks", chunk_header("A", 0, 0) + "junkjunkjunkjunk" + chunk_header("CMOS", 0, 1),
       STATE_ERR_INTERNAL, "--------", "A"},
      {"the chunks end with the file", chunk_header("A", 0, 1) + "x", STATE_ERR_MISSING, "--------", "CMOS"},
      {"short header", std::string("!$!CMO"), STATE_ERR_MISSING, "--------", "CMOS"},
      {"empty file", std::string(), STATE_ERR_MISSING, "--------", "CMOS"},
  };
  for (const Case& c : cases) {
    write_raw(c.file);
    ASSERT_TRUE(state_open_file(path_, false));
    char buffer[8];
    std::memset(buffer, '-', sizeof buffer);
    EXPECT_EQ(state_read_chunk("CMOS", buffer, 8, 0), c.result) << c.what;
    EXPECT_EQ(std::string(buffer, 8), c.data) << c.what;
    EXPECT_EQ(state_failed_chunk(), c.failed) << c.what;
  }
}

// A chunk that states of older builds lack: present, it reads as a record;
// missing, it is no failure, and the failure named before stays named; a
// damaged chunk before it fails as any search does.
TEST_F(StateChunks, AnOptionalChunkMayBeMissing) {
  struct Case {
    const char* what;
    std::string file;
    int result;
    std::vector<uint8_t> record;
    const char* failed;
  };
  const Case cases[] = {
      {"present", chunk_header("A", 0, 1) + "x" + chunk_header("OPT", 0, 2) + "ab", STATE_OK, {'a', 'b', 0}, "B"},
      {"missing", chunk_header("A", 0, 1) + "x", STATE_OK, {}, "B"},
      {"behind a damaged length", chunk_header("A", 0, 0) + "x" + chunk_header("OPT", 0, 2) + "ab",
       STATE_ERR_INTERNAL, {}, "A"},
  };
  for (const Case& c : cases) {
    write_raw(c.file);
    ASSERT_TRUE(state_open_file(path_, false));
    state_chunk_failed("B", STATE_ERR_MISSING);  // a failure before
    std::vector<uint8_t> record{9};
    EXPECT_EQ(state_read_optional_record("OPT", 3, 0, &record), c.result) << c.what;
    EXPECT_EQ(record, c.record) << c.what;
    EXPECT_EQ(state_failed_chunk(), c.failed) << c.what;
  }
}

TEST_F(StateChunks, RecordsAreZeroFilledAndFieldsRoundTrip) {
  StateWriter w;
  w.u8(0x12);
  w.u16(0x3456);
  w.u32(0x789ABCDE);
  w.i32(-2);
  w.bytes("xyz", 3);
  w.zeros(2);
  ASSERT_EQ(w.size(), 16u);
  const uint8_t expected[16] = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xFE, 0xFF, 0xFF, 0xFF, 'x', 'y', 'z', 0, 0};
  EXPECT_EQ(std::memcmp(w.data().data(), expected, 16), 0);

  ASSERT_TRUE(state_open_file(path_, true));
  ASSERT_EQ(w.write_chunk("REC", 0), STATE_OK);
  reopen();
  std::vector<uint8_t> record;
  ASSERT_EQ(state_read_record("REC", 24, 0, &record), STATE_OK);
  ASSERT_EQ(record.size(), 24u);
  StateReader r(record);
  EXPECT_EQ(r.u8(), 0x12);
  EXPECT_EQ(r.u16(), 0x3456);
  EXPECT_EQ(r.u32(), 0x789ABCDEu);
  EXPECT_EQ(r.i32(), -2);
  char text[3];
  r.bytes(text, 3);
  EXPECT_EQ(std::string(text, 3), "xyz");
  r.skip(2);
  EXPECT_EQ(r.u32(), 0u);  // the part the chunk did not hold
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_EQ(r.u32(), 0u);  // past the end of the record: zeros too

  EXPECT_EQ(state_read_record("REC", 8, 0, &record), STATE_ERR_INTERNAL);
  EXPECT_TRUE(record.empty());
}

}  // namespace
}  // namespace state_test
