// The keyboard BIOS: INT 18h AH 0-5, INT 09h with its buffer words, the
// work area and conversion tables of the BIOS initialisation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/whw/key_fixture.h"

namespace key_bios_test {
namespace {

// The conversion tables at FD80:0C00, typed from the BIOS documentation.
const char* const CONVERSION_ROWS[8] = {
    "1B313233343536373839302D5E5C0809 71776572747975696F70405B0D617364 6667686A6B6C3B3A5D7A786376626E6D "
    "2C2E2FFF203500000000000000003E00 2D2F3738392A3435362B3132333D302C 2E51FFFFFFFF62636465666768696A6B",
    "1B212223242526272829303D607C0809 51574552545955494F507E7B0D415344 4647484A4B4C2B2A7D5A584356424E4D "
    "3C3E3F5F20A50000000000000000AE00 2D2F3738392A3435362B3132333D302C 2EA1FFFFFFFF82838485868788898A8B",
    "1B313233343536373839302D5E5C0809 51574552545955494F50405B0D415344 4647484A4B4C3B3A5D5A584356424E4D "
    "2C2E2FFF203500000000000000003E00 2D2F3738392A3435362B3132333D302C 2E51FFFFFFFF62636465666768696A6B",
    "1B212223242526272829303D607C0809 71776572747975696F707E7B0D617364 6667686A6B6C2B2A7D7A786376626E6D "
    "3C3E3F5F20A50000000000000000AE00 2D2F3738392A3435362B3132333D302C 2EA1FFFFFFFF82838485868788898A8B",
    "1BC7CCB1B3B4B5D4D5D6DCCECDB00809 C0C3B2BDB6DDC5C6D7BEDEDF0DC1C4BC CAB7B8CFC9D8DAB9D1C2BBBFCBBAD0D3 "
    "C8D9D2DB203500000000000000003E00 2D2F3738392A3435362B3132333D302C 2E51FFFFFFFF62636465666768696A6B",
    "1BC7CCA7A9AAABACADAEA6CECDB00809 C0C3A8BDB6DDC5C6D7BEDEA20DC1C4BC CAB7B8CFC9D8DAB9A3AFBBBFCBBAD0D3 "
    "A4A1A5DB20A500000000000000003E00 2D2F3738392A3435362B3132333D302C 2EA1FFFFFFFF82838485868788898A8B",
    "1BFFFFFFFFF2F3F4F5F6F78C8BF10809 9C9DE4E5EEEFF0E8E98D8AFF0D9E9FE6 E7ECEDEAEB8E8994FF80818283848586 "
    "878897FF20350000000000000000FF00 2D2F98919995E1E2E3E0938F92969A90 9B51FFFFFFFFFFFFFFFFFFFFFFFFFFFF",
    "1BFFFFFFFFFFFFFFFFFFFFFF1E1C0809 11170512141915090F10001B0D011304 0607080A0B0CFFFF1D1A180316020E0D "
    "FFFFFF1F20B50000000000000000FF00 2D2F3738392A3435362B3132333D302C 2EB1FFFFFFFF92939495969798999A9B",
};

// Drops the blanks that group the digits, then turns each pair of hex digits into a byte. A row
// has six groups of 32 digits, so 96 bytes, and the rows follow one another without gaps: state s,
// code c lies at s * 96 + c, which expected_word relies on.
std::vector<uint8_t> conversion_bytes() {
  std::vector<uint8_t> bytes;
  for (const char* row : CONVERSION_ROWS) {
    std::string hex;
    for (const char* p = row; *p; ++p)
      if (*p != ' ') hex += *p;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Loads AH and AL, raises INT 18h and returns the AX it leaves. The BIOS result is dropped here,
// so tests that need to know whether a read is still pending call kvr_host_int themselves.
uint16_t int18(uint8_t ah, uint8_t al = 0) {
  kvr_host_regs().set_u8(CPU_AH, ah);
  kvr_host_regs().set_u8(CPU_AL, al);
  kvr_host_int(0x18);
  return kvr_host_regs().u16(CPU_AX);
}

// A key pressed and released, a tick after each.
void type(uint32_t vk, uint32_t lparam) {
  kvr_host_key(true, vk, lparam);
  kvr_host_tick(1);
  // Bits 30 and 31 mark a key release in a Windows lParam (key was down, key is going up):
  // 001E0001h becomes C01E0001h.
  kvr_host_key(false, vk, lparam | 0xC0000000u);
  kvr_host_tick(1);
}

using KeyBios = KeyPluginTest;

TEST_F(KeyBios, InitialisationFillsTheWorkAreaAndTables) {
  start();
  std::vector<uint8_t> expected = conversion_bytes();
  ASSERT_EQ(expected.size(), 768u);
  // FD80:0C00 is linear FD800h + 0C00h = FE400h. The size is asserted first, so a digit lost from
  // the rows shows up as a wrong count rather than as shifted bytes.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(kvr_host_peek(0xFE400 + static_cast<uint32_t>(i)), expected[i]) << i;
  // Both buffer pointers at the start of the buffer with a count of 0 is the empty state.
  EXPECT_EQ(read_word(0x524), 0x502);
  EXPECT_EQ(read_word(0x526), 0x502);
  EXPECT_EQ(kvr_host_peek(0x528), 0);
  // Offset and segment of the conversion tables, stored as a far pointer.
  EXPECT_EQ(read_word(0x5C6), 0x0C00);
  EXPECT_EQ(read_word(0x5C8), 0xFD80);
}

struct FlagCase {
  const char* flagptr;  // nullptr: no key
  uint8_t shift;
  // Offset of the state's 96-byte row: 0C00h + 60h * row, so 0CC0h is row 2 (CAPS) and 0D80h is
  // row 4 (KANA).
  uint16_t table;
};

// The value is read as hex and just bits 1 and 2 survive: "13" is 13h, which leaves 02h, while
// decimal 13 would leave 04h. Text that is no number counts as 0. With both bits set (06h) the
// KANA row wins over CAPS.
const FlagCase FLAG_CASES[] = {
    {nullptr, 0x00, 0x0C00}, {"00", 0x00, 0x0C00}, {"02", 0x02, 0x0CC0}, {"04", 0x04, 0x0D80},
    {"06", 0x06, 0x0D80},    {"zz", 0x00, 0x0C00}, {"7F", 0x06, 0x0D80}, {"13", 0x02, 0x0CC0},
};

TEST_F(KeyBios, FlagptrBecomesTheShiftState) {
  for (const FlagCase& c : FLAG_CASES) {
    SCOPED_TRACE(c.flagptr ? c.flagptr : "none");
    start(c.flagptr ? std::string("[KEY]\r\nFLAGPTR=") + c.flagptr + "\r\n" : "");
    // The state must agree in three places: the shift byte, the table offset derived from it and
    // the answer of AH 2.
    EXPECT_EQ(kvr_host_peek(0x53A), c.shift);
    EXPECT_EQ(read_word(0x522), c.table);
    EXPECT_EQ(int18(2) & 0xFF, c.shift);
    kvr_host_stop();
  }
}

TEST_F(KeyBios, ExitKeepsCapsAndKana) {
  start();
  type(0xF2, 0x00700001);  // KANA on
  type(0x14, 0x003A0001);  // CAPS on
  kvr_host_stop();
  // Both keys were released before the stop, yet their bits stay set because they toggle: CAPS 02h
  // + KANA 04h = 06h. The profile is read after the stop, since that is when the state is saved.
  EXPECT_EQ(profile_get_string("KEY", "FLAGPTR", "", folder.file("host.ini")), "06");
}

TEST_F(KeyBios, ReadWaitsThenReturnsTheKeyStoredMeanwhile) {
  start();
  kvr_host_key(true, 0x41, 0x001E0001);  // queued, not yet delivered
  kvr_host_regs().set_u8(CPU_AH, 0);
  // No tick comes between the key and this call, so the key has to be delivered while the read
  // itself waits.
  KvrBiosResult result = kvr_host_int(0x18);
  EXPECT_FALSE(result.pending);
  // Key code 1Dh in the high byte, the character "a" (61h) in the low byte.
  EXPECT_EQ(kvr_host_regs().u16(CPU_AX), 0x1D61);
  EXPECT_EQ(kvr_host_peek(0x528), 0);
}

TEST_F(KeyBios, ReadPendingUntilAKeyComes) {
  start();
  kvr_host_regs().set_u8(CPU_AH, 0);
  EXPECT_TRUE(kvr_host_int(0x18).pending);
  kvr_host_key(true, 0x42, 0x00300001);
  kvr_host_tick(1);
  // The tick that delivers the key also completes the read begun above; no second INT 18h is
  // raised.
  EXPECT_FALSE(kvr_host_bios_pending());
  EXPECT_EQ(kvr_host_regs().u16(CPU_AX), 0x2D62);
}

TEST_F(KeyBios, SenseReadAndStatusServices) {
  start();
  EXPECT_EQ(int18(1), 0xFFFF);
  EXPECT_EQ(kvr_host_regs().u8(CPU_BH), 0);
  kvr_host_key(true, 0x41, 0x001E0001);
  kvr_host_tick(1);
  EXPECT_EQ(int18(4, 3), 0x2003);  // AH = byte 52Dh: bit 5 for code 1Dh
  // AH 1 looks at the next word and leaves it in the buffer, AH 5 takes it out. Both report
  // through BH whether there was one, and answer FFFFh when there was none.
  EXPECT_EQ(int18(1), 0x1D61);
  EXPECT_EQ(kvr_host_regs().u8(CPU_BH), 1);
  EXPECT_EQ(kvr_host_peek(0x528), 1);  // sensed, not removed
  EXPECT_EQ(int18(5), 0x1D61);
  EXPECT_EQ(kvr_host_regs().u8(CPU_BH), 1);
  EXPECT_EQ(int18(5), 0xFFFF);
  EXPECT_EQ(kvr_host_regs().u8(CPU_BH), 0);
  kvr_host_key(false, 0x41, 0xC01E0001);
  kvr_host_tick(1);
  EXPECT_EQ(int18(4, 3), 0x0003);
}

TEST_F(KeyBios, InitialiseEmptiesTheBufferAndFreshensIt) {
  start();
  type(0x41, 0x001E0001);
  kvr_host_key(true, 0x42, 0x00300001);
  kvr_host_tick(1);
  int18(3);
  EXPECT_EQ(kvr_host_peek(0x528), 0);
  EXPECT_EQ(read_word(0x524), 0x502);
  EXPECT_EQ(read_word(0x526), 0x502);
  // The key map holds eight codes a byte: 2Dh / 8 = 5, so byte 52Ah + 5. The bit is cleared
  // although B has not been released.
  EXPECT_EQ(kvr_host_peek(0x52A + 5), 0);  // code 2Dh was down
  // Fresh again: one auto-repeat of F1 passes.
  kvr_host_key(true, 0x70, 0x403B0001);
  kvr_host_tick(1);
  // Code 62h with character 0: F1 gives a word without a character.
  EXPECT_EQ(int18(5), 0x6200);
}

TEST_F(KeyBios, SeventeenthKeyIsDropped) {
  start();
  for (int i = 0; i < 17; ++i) type(0x31 + (i % 9), 0x00020001);
  // A full buffer has its tail back at 502h, just like an empty one, so the count is what tells 16
  // words from none.
  EXPECT_EQ(kvr_host_peek(0x528), 16);
  EXPECT_EQ(read_word(0x526), 0x502);  // the tail went round once
  // Words come out in the order typed: the first is 0131h, the sixteenth (i = 15) 0737h. The
  // seventeenth would have been 0838h, and the read after the loop shows that it was not stored.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(int18(5), 0x0100 * (1 + i % 9) | (0x31 + i % 9)) << i;
  EXPECT_EQ(int18(5), 0xFFFF);
}

struct ReadCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> keys;  // typed in order: virtual key, lParam
  uint32_t held;                                    // a key held while the last is typed (0: none)
  uint16_t ax;
};

const ReadCase READ_CASES[] = {
    {"KANA + 1", {{0xF2, 0x00700001}, {0x31, 0x00020001}}, 0, 0x01C7},
    {"SHIFT + F1", {{0x70, 0x003B0001}}, 0x10, 0x8200},
    {"CAPS + A", {{0x14, 0x003A0001}, {0x41, 0x001E0001}}, 0, 0x1D41},
    {"CTRL + A", {{0x41, 0x001E0001}}, 0x11, 0x1D01},
    {"GRPH + 1 has no character", {{0x31, 0x00020001}}, 0x12, 0xFFFF},
};

TEST_F(KeyBios, WordsOfTheCurrentState) {
  for (const ReadCase& c : READ_CASES) {
    SCOPED_TRACE(c.name);
    start();
    // The modifier goes down before the keys are typed and stays down through the read, so it is
    // in force when the word is made.
    if (c.held) {
      kvr_host_key(true, c.held, 0x002A0001);
      kvr_host_tick(1);
    }
    for (auto [vk, lparam] : c.keys) type(vk, lparam);
    EXPECT_EQ(int18(0), c.ax);
    kvr_host_stop();
    // Stopping saves CAPS and KANA to this file. Without the removal, the KANA of the first case
    // would carry over into SHIFT + F1.
    std::filesystem::remove(folder.file("host.ini"));  // the state it kept
  }
}

TEST_F(KeyBios, ShiftKeysSetTheStateAndTable) {
  start();
  kvr_host_key(true, 0x10, 0x002A0001);
  kvr_host_tick(1);
  EXPECT_EQ(kvr_host_peek(0x53A), 0x01);
  // Row 1 of the tables: 0C00h + 60h. Unlike CAPS and KANA, SHIFT holds just while the key is
  // down, so the release below brings back row 0.
  EXPECT_EQ(read_word(0x522), 0x0C60);
  EXPECT_EQ(kvr_host_peek(0x52A + 0x0E), 0x01);  // code 70h held
  kvr_host_key(false, 0x10, 0xC02A0001);
  kvr_host_tick(4);
  EXPECT_EQ(kvr_host_peek(0x53A), 0x00);
  EXPECT_EQ(read_word(0x522), 0x0C00);
  EXPECT_EQ(kvr_host_peek(0x528), 0);  // shift keys store no word
}

TEST_F(KeyBios, StopAndCopyRunTheirStubsAndStoreNoWord) {
  start();
  type(0x13, 0x00450001);  // Pause: STOP
  kvr_host_tick(30);       // and its own release
  type(0x91, 0x00460001);  // Scroll Lock: COPY
  // The whole stub log is compared in order: both stubs are placed first, then STOP calls the one
  // for INT 06h and COPY the one for INT 05h.
  EXPECT_EQ(log_of("stub"), (std::vector<std::string>{"placed 2000 length 3", "placed 2003 length 3",
                                                       "call 2003 int 06", "int 06 has no service",
                                                       "call 2000 int 05", "int 05 has no service"}));
  EXPECT_EQ(kvr_host_peek(0x528), 0);
}

// Buffer words of the listed codes in the eight states, as documented:
// character in the high byte, key code in the low byte; "relative" rows
// add the code itself to each word; -1 is FFFFh.
struct WordRow {
  // Both ends are included in the range.
  int first, last;
  bool relative;
  int words[8];  // normal, shift, caps, caps + shift, kana, kana + shift, grph, ctrl
};

const WordRow WORD_ROWS[] = {
    {0x35, 0x35, false, {0x0035, 0x00A5, 0x0035, 0x00A5, 0x0035, 0x00A5, 0x0035, 0x00B5}},
    {0x3E, 0x3E, false, {0x003E, 0x00AE, 0x003E, 0x00AE, 0x003E, 0x00AE, -1, -1}},
    {0x51, 0x51, false, {0x0051, 0x00A1, 0x0051, 0x00A1, 0x0051, 0x00A1, 0x0051, 0x00B1}},
    {0x52, 0x56, true, {0x00, 0x70, 0x00, 0x70, 0x00, 0x70, -1, 0x80}},
    {0x57, 0x5F, false, {-1, -1, -1, -1, -1, -1, -1, -1}},
    {0x62, 0x6B, true, {0x00, 0x20, 0x00, 0x20, 0x00, 0x20, -1, 0x30}},
    {0x6C, 0x6F, false, {-1, -1, -1, -1, -1, -1, -1, -1}},
};

// Modifiers per state, on the identity map below: virtual key 80h + c
// sends code c, so F0h is SHIFT, F1h CAPS, F2h KANA, F3h GRPH, F4h CTRL.
struct StateKeys {
  // Typed, so pressed and released, before the codes are tried; held stays down throughout them,
  // with 0 for no such key.
  std::vector<uint32_t> toggled;
  uint32_t held;
};
const StateKeys STATE_KEYS[8] = {
    {{}, 0}, {{}, 0xF0}, {{0xF1}, 0}, {{0xF1}, 0xF0}, {{0xF2}, 0}, {{0xF2}, 0xF0}, {{}, 0xF3}, {{}, 0xF4},
};

// Builds the lines TBL80 to TBLF0 with 16 codes each. TBL80 lists 00 to 0F and TBLF0 lists 70 to
// 7F, so virtual key 80h + c gives code c.
std::string identity_ini() {
  std::string ini = "[KEY]\r\n";
  for (int row = 8; row < 16; ++row) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "TBL%X0=", row);
    for (int i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", (row - 8) * 16 + i);
    ini += std::string(line) + "\r\n";
  }
  return ini;
}

// The rows are searched first because the tables cannot answer for those codes: they hold a code
// rather than a character there, or end before it, as a row stops at 5Fh. Code 60h and up would
// read into the next state's row.
uint16_t expected_word(int code, int state, const std::vector<uint8_t>& conversion) {
  for (const WordRow& row : WORD_ROWS) {
    if (code < row.first || code > row.last) continue;
    int word = row.words[state];
    // Tested before the code is added: -1 + 62h would otherwise pass for the word 0061h.
    if (word < 0) return 0xFFFF;
    if (row.relative) word += code;
    // The rows keep the bytes the other way round from AX. F1 with SHIFT: 20h + 62h = 0082h, which
    // becomes AX 8200h, as in READ_CASES.
    return static_cast<uint16_t>((word & 0xFF) << 8 | word >> 8);  // AX: code high, character low
  }
  uint8_t character = conversion[static_cast<size_t>(state * 96 + code)];
  // For example, state 1 and code 1Dh take byte 96 + 29 = 125, which is 41h, so AX is 1D41h. FFh
  // in the table means no character.
  return character == 0xFF ? 0xFFFF : static_cast<uint16_t>(code << 8 | character);
}

TEST_F(KeyBios, BufferWordsInAllEightStates) {
  std::vector<uint8_t> conversion = conversion_bytes();
  std::vector<int> codes = {0x00, 0x01, 0x0D, 0x1D, 0x2C, 0x34, 0x50};
  for (const WordRow& row : WORD_ROWS)
    for (int c = row.first; c <= row.last; ++c) codes.push_back(c);
  for (int state = 0; state < 8; ++state) {
    SCOPED_TRACE(state);
    start(identity_ini());
    for (uint32_t vk : STATE_KEYS[state].toggled) type(vk, 0x01000001);
    if (STATE_KEYS[state].held) {
      kvr_host_key(true, STATE_KEYS[state].held, 0x01000001);
      kvr_host_tick(1);
    }
    for (int code : codes) {
      SCOPED_TRACE(code);
      type(0x80 + static_cast<uint32_t>(code), 0x01000001);
      // AH 5 takes each word out at once, so the 16-word buffer cannot fill up over the list, and
      // a code without a word answers FFFFh instead of leaving a read waiting.
      EXPECT_EQ(int18(5), expected_word(code, state, conversion));
    }
    kvr_host_stop();
  }
}

}  // namespace
}  // namespace key_bios_test
