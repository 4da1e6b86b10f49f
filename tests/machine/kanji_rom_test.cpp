#include "machine/kanji_rom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/io_bus.h"
#include "machine/state.h"
#include "support/temp_state_file.h"

namespace kanji_rom_test {
namespace {

constexpr uint32_t CODE_FIRST = 0xFF94, CODE_SECOND = 0xFF95, GLYPH_LEFT = 0xFF96, GLYPH_RIGHT = 0xFF97;
constexpr uint32_t USER_OFFSET = 0x800;  // in the backup RAM
constexpr uint32_t BACKUP_SIZE = 0x2000 + 0x100;  // with a margin that must stay as it is

class KanjiRomTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every pattern starts with its own number, so a row-0 read shows where
    // it came from.
    font.resize(KROM_FONT_SIZE);
    for (uint32_t i = 0; i < font.size(); ++i) {
      uint32_t pattern = i / KROM_PATTERN_SIZE;
      uint32_t j = i % KROM_PATTERN_SIZE;
      font[i] = static_cast<uint8_t>(j == 0 ? pattern : j == 1 ? pattern >> 8 : pattern * 3 + j);
    }
    backup.assign(BACKUP_SIZE, 0);
    for (uint32_t i = USER_OFFSET; i < BACKUP_SIZE; ++i) backup[i] = static_cast<uint8_t>(i * 5);
    original_font = font;
    original_backup = backup;
    io_map_init(nullptr, nullptr);
    io_map_apply_lists(KROM_PORT_READS, KROM_PORT_WRITES);
    krom_init(font.data(), backup.data() + USER_OFFSET);
  }

  static void out(uint32_t port, uint32_t value, uint32_t size = 1) { io_out(port, size, value); }
  static uint32_t in(uint32_t port, uint32_t size = 1) {
    uint32_t value = io_in(port, size);
    return size == 4 ? value : value & ((1u << (size * 8)) - 1);
  }
  static void select(uint32_t code) {
    out(CODE_FIRST, code >> 8);
    out(CODE_SECOND, code & 0xFF);
  }
  // One pattern read as 16 word reads of 0xFF96.
  static std::vector<uint8_t> read_words(int rows = 16) {
    std::vector<uint8_t> bytes;
    for (int row = 0; row < rows; ++row) {
      uint32_t value = in(GLYPH_LEFT, 2);
      bytes.push_back(static_cast<uint8_t>(value));
      bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
  }
  // The same through byte pairs: 0xFF96 (left, stays) then 0xFF97 (right, moves on).
  static std::vector<uint8_t> read_pairs() {
    std::vector<uint8_t> bytes;
    for (int row = 0; row < 16; ++row) {
      bytes.push_back(static_cast<uint8_t>(in(GLYPH_LEFT)));
      bytes.push_back(static_cast<uint8_t>(in(GLYPH_RIGHT)));
    }
    return bytes;
  }
  std::vector<uint8_t> font_pattern(uint32_t offset) const {
    return {font.begin() + offset, font.begin() + offset + KROM_PATTERN_SIZE};
  }
  uint8_t* user(uint32_t offset) { return backup.data() + USER_OFFSET + offset; }
  std::vector<uint8_t> user_pattern(uint32_t offset) {
    return {user(offset), user(offset) + KROM_PATTERN_SIZE};
  }

  std::vector<uint8_t> font, backup, original_font, original_backup;
};

struct RomCase {
  uint32_t code;
  uint32_t offset;  // of the pattern in the font ROM
};
const RomCase kRomCases[] = {
    {0x3021, 0x08020},  // index 25, base 0x8000
    {0x2121, 0x00420},  // index 17, base 0
    {0x2420, 0x01000},
    {0x0000, 0x04000},  // index 0
    {0x4E7F, 0x1FBE0},  // index 39
    {0x5040, 0x24000},  // index 42
    {0x7F7F, 0x3BFE0},  // index 63
    {0x7F5F, 0x3FFE0},  // index 62: the last pattern of the image
    {0x7580, 0x3D400},  // just past the first user range
    {0x761F, 0x3DBE0},  // just before the second
};

TEST_F(KanjiRomTest, LocateTable) {
  for (const RomCase& c : kRomCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(krom_locate(c.code), font.data() + c.offset);
    EXPECT_EQ(krom_state.writable, 0);
    select(c.code);
    EXPECT_EQ(read_words(), font_pattern(c.offset));
    select(c.code);
    EXPECT_EQ(read_pairs(), font_pattern(c.offset));
  }
}

struct UserCase {
  uint32_t code;
  uint32_t offset;  // in the user-defined RAM
};
const UserCase kUserCases[] = {{0x7520, 0}, {0x7521, 32}, {0x757F, 0xBE0}, {0x7620, 0xC00}, {0x767F, 0x17E0}};

TEST_F(KanjiRomTest, UserCodesLocateInTheBackupRam) {
  for (const UserCase& c : kUserCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(krom_locate(c.code), user(c.offset));
    EXPECT_EQ(krom_state.writable, 1);
    select(c.code);
    EXPECT_EQ(read_words(), user_pattern(c.offset));
  }
}

TEST_F(KanjiRomTest, CodePorts) {
  EXPECT_EQ(krom_state.code, KROM_CODE_RESET);
  EXPECT_EQ(in(CODE_FIRST), 0x80u);
  // A word write carries the byte for 0xFF94 low and takes it as it stands.
  out(CODE_FIRST, 0x2130, 2);
  EXPECT_EQ(krom_state.code, 0x2130u);
  // A byte write to 0xFF94 keeps the row; 0xFF95 starts the pattern over.
  select(0x3021);
  read_words(3);
  out(CODE_FIRST, 0x30);
  EXPECT_EQ(krom_state.offset, 6u);
  out(CODE_SECOND, 0x21);
  EXPECT_EQ(krom_state.offset, 0u);
  read_words(3);
  out(CODE_FIRST, 0x2130, 2);
  EXPECT_EQ(krom_state.offset, 0u);
  // A byte read peeks without moving.
  select(0x3021);
  EXPECT_EQ(in(GLYPH_LEFT), font[0x8020]);
  EXPECT_EQ(in(GLYPH_LEFT), font[0x8020]);
}

TEST_F(KanjiRomTest, ReadsPastThePatternStayInIt) {
  select(0x7F5F);
  std::vector<uint8_t> rows = read_words(20);
  std::vector<uint8_t> pattern = font_pattern(0x3FFE0);
  EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 32), pattern);
  EXPECT_EQ(std::vector<uint8_t>(rows.begin() + 32, rows.end()), std::vector<uint8_t>(pattern.begin(), pattern.begin() + 8));
  // 0xFF97 moves on too, from an odd row offset left by a write.
  select(0x767F);
  out(GLYPH_RIGHT, 0xAB);
  for (int i = 0; i < 15; ++i) in(GLYPH_RIGHT);
  EXPECT_EQ(krom_state.offset, 31u);
  EXPECT_EQ(in(GLYPH_LEFT, 2), static_cast<uint32_t>(*user(0x17E0 + 31) | (*user(0x17E0) << 8)));
}

TEST_F(KanjiRomTest, WordWritesFillTheTwoColumns) {
  select(0x7521);
  for (uint32_t row = 0; row < 17; ++row) out(GLYPH_LEFT, ((0xB0 + row) << 8) | (0xA0 + row), 2);
  std::vector<uint8_t> expected = original_backup;
  for (uint32_t row = 0; row < 16; ++row) {
    expected[USER_OFFSET + 32 + row] = static_cast<uint8_t>(0xA0 + row);
    expected[USER_OFFSET + 48 + row] = static_cast<uint8_t>(0xB0 + row);
  }
  EXPECT_EQ(backup, expected);  // the 17th write was ignored
}

TEST_F(KanjiRomTest, BytePairWritesFillTheTwoColumns) {
  select(0x7620);
  for (uint32_t row = 0; row < 16; ++row) {
    out(GLYPH_LEFT, 0x10 + row);
    out(GLYPH_RIGHT, 0x20 + row);
  }
  out(GLYPH_LEFT, 0xEE);
  out(GLYPH_RIGHT, 0xEE);
  std::vector<uint8_t> expected = original_backup;
  for (uint32_t row = 0; row < 16; ++row) {
    expected[USER_OFFSET + 0xC00 + row] = static_cast<uint8_t>(0x10 + row);
    expected[USER_OFFSET + 0xC10 + row] = static_cast<uint8_t>(0x20 + row);
  }
  EXPECT_EQ(backup, expected);
}

TEST_F(KanjiRomTest, WritesThatAreIgnored) {
  struct Case {
    const char* name;
    uint32_t code;
    int word_reads;  // before the writes
  };
  const Case cases[] = {
      {"font ROM code", 0x3021, 0},
      {"pattern read in full", 0x7521, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.code);
    read_words(c.word_reads);
    out(GLYPH_LEFT, 0x1234, 2);
    out(GLYPH_LEFT, 0x56);
    out(GLYPH_RIGHT, 0x78);
    EXPECT_EQ(font, original_font);
    EXPECT_EQ(backup, original_backup);
  }
  // A new code opens the pattern again.
  select(0x7521);
  out(GLYPH_LEFT, 0x56);
  EXPECT_EQ(*user(32), 0x56);
}

TEST_F(KanjiRomTest, WritesLandOnlyInsideTheirPattern) {
  // Reads moved the row past the left column while the pattern stays open:
  // the right-column byte would fall into the next pattern.
  struct Case {
    const char* name;
    uint32_t port;
    uint32_t size;
  };
  const Case cases[] = {{"right byte", GLYPH_RIGHT, 1}, {"word", GLYPH_LEFT, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backup = original_backup;
    select(0x767F);
    read_words(10);
    out(GLYPH_LEFT, 0x77);  // lands at the row
    out(c.port, 0x9999, c.size);
    out(GLYPH_LEFT, 0x88);  // the last write closed the pattern
    std::vector<uint8_t> expected = original_backup;
    expected[USER_OFFSET + 0x17E0 + 20] = 0x77;
    if (c.size == 2) expected[USER_OFFSET + 0x17E0 + 20] = 0x99;  // the word's low byte, at the row
    EXPECT_EQ(backup, expected);
  }
}

TEST_F(KanjiRomTest, ChunkRoundTrip) {
  select(0x3021);
  read_words(3);
  TempStateFile file;
  ASSERT_EQ(file.save(krom_save_state), STATE_OK);
  krom_reset();
  ASSERT_EQ(file.load(krom_load_state), STATE_OK);
  EXPECT_EQ(krom_state.code, 0x3021u);
  EXPECT_EQ(krom_state.offset, 6u);
  EXPECT_EQ(in(GLYPH_LEFT, 2), static_cast<uint32_t>(font[0x8020 + 6] | (font[0x8020 + 7] << 8)));
}

TEST_F(KanjiRomTest, CraftedChunkIsClamped) {
  StateWriter w;
  w.u32(0xFFFFFFF0);  // offset
  w.u32(0xABCD7521);  // code
  TempStateFile file;
  ASSERT_EQ(file.write_chunk("KROM", w.data()), STATE_OK);
  ASSERT_EQ(file.load(krom_load_state), STATE_OK);
  EXPECT_EQ(krom_state.code, 0x7521u);
  EXPECT_EQ(krom_state.offset, 31u);
  EXPECT_EQ(in(GLYPH_LEFT), *user(32 + 31));
  // The restored pattern is open, but a write past its end is dropped and
  // closes it.
  out(GLYPH_RIGHT, 0x42);
  out(GLYPH_LEFT, 0x43);
  EXPECT_EQ(backup, original_backup);
}

}  // namespace
}  // namespace kanji_rom_test
