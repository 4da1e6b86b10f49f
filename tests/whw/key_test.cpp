// The keyboard plug-in: its registrations, the host key hook and the tick,
// the 8251 ports and the map in section KEY.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "tests/whw/key_fixture.h"

namespace key_test {
namespace {

// Drives the loaded plug-in from outside, through key events, ticks, port reads and software
// interrupts, and compares what comes back with tables. The expected ini rows and keypad codes are
// worked out from one typed table, DEFAULT_MAP, and not from the plug-in's own map. start() loads
// and resets the plug-in, run_keys() turns a script into the codes received, and stopping the host
// is what writes the map to the ini. The host is shared by the whole process, so a test that loops
// over configurations stops it between rows, and a replaced keyboard type has to be put back.
struct MapPair {
  int vk, code;
};

// The default map, typed from the keyboard's documentation.
const MapPair DEFAULT_MAP[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x70}, {0x11, 0x74}, {0x12, 0x73}, {0x13, 0x60},
    {0x14, 0x71}, {0x1B, 0x00}, {0x1C, 0x35}, {0x1D, 0x51}, {0x20, 0x34}, {0x21, 0x37}, {0x22, 0x36},
    {0x23, 0x3F}, {0x24, 0x3E}, {0x25, 0x3B}, {0x26, 0x3A}, {0x27, 0x3C}, {0x28, 0x3D}, {0x2D, 0x38},
    {0x2E, 0x39}, {0x30, 0x0A}, {0x31, 0x01}, {0x32, 0x02}, {0x33, 0x03}, {0x34, 0x04}, {0x35, 0x05},
    {0x36, 0x06}, {0x37, 0x07}, {0x38, 0x08}, {0x39, 0x09}, {0x41, 0x1D}, {0x42, 0x2D}, {0x43, 0x2B},
    {0x44, 0x1F}, {0x45, 0x12}, {0x46, 0x20}, {0x47, 0x21}, {0x48, 0x22}, {0x49, 0x17}, {0x4A, 0x23},
    {0x4B, 0x24}, {0x4C, 0x25}, {0x4D, 0x2F}, {0x4E, 0x2E}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10},
    {0x52, 0x13}, {0x53, 0x1E}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2C}, {0x57, 0x11}, {0x58, 0x2A},
    {0x59, 0x15}, {0x5A, 0x29}, {0x60, 0x4E}, {0x61, 0x4A}, {0x62, 0x4B}, {0x63, 0x4C}, {0x64, 0x46},
    {0x65, 0x47}, {0x66, 0x48}, {0x67, 0x42}, {0x68, 0x43}, {0x69, 0x44}, {0x6A, 0x45}, {0x6B, 0x49},
    {0x6D, 0x40}, {0x6E, 0x50}, {0x6F, 0x41}, {0x70, 0x62}, {0x71, 0x63}, {0x72, 0x64}, {0x73, 0x65},
    {0x74, 0x66}, {0x75, 0x67}, {0x76, 0x68}, {0x77, 0x69}, {0x78, 0x6A}, {0x79, 0x6B}, {0x7A, 0x52},
    {0x7B, 0x53}, {0x91, 0x61}, {0xBA, 0x27}, {0xBB, 0x26}, {0xBC, 0x30}, {0xBD, 0x0B}, {0xBE, 0x31},
    {0xBF, 0x32}, {0xC0, 0x1A}, {0xDB, 0x1B}, {0xDC, 0x0D}, {0xDD, 0x28}, {0xDE, 0x0C}, {0xE2, 0x33},
    {0xF0, 0x71}, {0xF2, 0x72},
};

// Builds the 32 digits of a TBL row, one pair per virtual key in ascending order, with 75h for a
// key the table lacks. Row 1 covers 10h to 1Fh and gives "70747360717575757575750035517575".
std::string default_row(int row) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    int code = 0x75;
    for (const MapPair& p : DEFAULT_MAP)
      if (p.vk == row * 16 + i) code = p.code;
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", code);
    text += pair;
  }
  return text;
}

// The row number is the high digit of the virtual key: row 4 gives "TBL40", holding 40h to 4Fh. It
// must stay within 0 to 15 to print as one digit.
std::string tbl(int row) {
  char name[8];
  std::snprintf(name, sizeof name, "TBL%X0", row);
  return name;
}

using KeyPlugin = KeyPluginTest;

TEST_F(KeyPlugin, InventoryWithBiosAndScheduler) {
  start();
  // The stubs are three bytes each, so the second starts directly after the first.
  EXPECT_EQ(log_of("stub"), (std::vector<std::string>{"placed 2000 length 3", "placed 2003 length 3"}));
  // INT n is an opcode byte followed by the interrupt number, so + 1 reads the number.
  EXPECT_EQ(kvr_host_peek(0xFD800 + 0x2000 + 1), 0x05);  // COPY: INT 05h
  EXPECT_EQ(kvr_host_peek(0xFD800 + 0x2003 + 1), 0x06);  // STOP: INT 06h
  EXPECT_EQ(kvr_host_in(0x43), 0x01);
  // AH 01h to 05h have a service and 06h is the first without one; the six calls leave six lines
  // in the log, the last naming 06h.
  for (int ah = 1; ah <= 6; ++ah) {
    kvr_host_regs().set_u8(CPU_AH, static_cast<uint8_t>(ah));
    kvr_host_regs().set_u8(CPU_AL, 0);
    kvr_host_int(0x18);
  }
  EXPECT_EQ(log_of("bios").back(), "INT 18 AH=06 has no service");
  EXPECT_EQ(log_of("bios").size(), 6u);
  EXPECT_EQ(kvr_host_version("key.whw"), "KEY 02/02/05 ryt");
  EXPECT_EQ(log_of("status").back(), "ver key.whw 17 KEY 02/02/05 ryt");
}

TEST_F(KeyPlugin, InventoryWithoutBiosOrScheduler) {
  // The arguments are no_bios = true and scheduler = false.
  start("", true, false);
  EXPECT_TRUE(log_of("stub").empty());
  kvr_host_regs().set_u8(CPU_AH, 0);
  kvr_host_int(0x18);
  EXPECT_EQ(log_of("bios").back(), "INT 18 AH=00 has no service");
  // The ports still answer and the line still rises; no INT 09h runs.
  EXPECT_EQ(run_keys("d 41 001E0001; t 1"), (std::vector<int>{0x1D}));
  EXPECT_EQ(log_of("int").back(), "09 no service");
  // Pause has no release of its own without a scheduler.
  EXPECT_EQ(run_keys("d 13 00450001; t 40"), (std::vector<int>{0x60}));
  EXPECT_TRUE(log_of("event").empty());
}

// One row: a script for run_keys and the codes it must return, in order. An empty or missing flag
// means an ordinary keyboard.
struct SequenceCase {
  const char* name;
  const char* script;
  std::vector<int> codes;
  bool pc98_keyboard = false;
};

// In the second number of a step, bit 24 marks an extended key, bit 30 a key that was already down
// and bit 31 a release, as in a Windows key message. So 401E0001 is a repeat of A and C01E0001 its
// release. A release normally sends the code with 80h added: 1Dh becomes 9Dh. In the keypad row,
// 24h without bit 24 is taken as 67h, whose code is 42h, and SHIFT (70h) goes out first.
const SequenceCase SEQUENCE_CASES[] = {
    {"held A repeats", "d 41 001E0001; t 1; d 41 401E0001; t 1; d 41 401E0001; t 1; u 41 C01E0001; t 1",
     {0x1D, 0x1D, 0x1D, 0x9D}},
    {"held SHIFT does not", "d 10 002A0001; t 1; d 10 402A0001; t 1; d 10 402A0001; t 1", {0x70}},
    {"SHIFT release waits three ticks", "d 10 002A0001; t 1; u 10 C02A0001; t 3", {0x70}},
    {"SHIFT release after them", "d 10 002A0001; t 1; u 10 C02A0001; t 4", {0x70, 0xF0}},
    {"held F1 does not repeat", "d 41 001E0001; t 1; d 70 003B0001; t 1; d 70 403B0001; t 1", {0x1D, 0x62}},
    {"held 英数 repeats", "d 41 001E0001; t 1; d F0 003A0001; t 1; d F0 403A0001; t 1", {0x1D, 0x71, 0xF1}},
    {"repeat right after a fresh buffer passes once", "d 70 403B0001; t 1; d 70 403B0001; t 1", {0x62}},
    {"CAPS twice", "d F0 003A0001; t 1; u F0 C03A0001; t 1; d F0 003A0001; t 1; u F0 C03A0001; t 1",
     {0x71, 0xF1, 0xF1, 0xF1}},
    {"KANA twice", "d F2 00700001; t 1; u F2 C0700001; t 1; d F2 00700001; t 1; u F2 C0700001; t 1",
     {0x72, 0xF2, 0xF2, 0xF2}},
    {"Pause before its release", "d 13 00450001; t 25", {0x60}},
    {"Pause released 200,000 us later", "d 13 00450001; t 26", {0x60, 0xE0}},
    {"keypad key alone gets SHIFT first", "d 24 00470001; t 2; u 24 C0470001; t 1", {0x70, 0x42, 0xC2}},
    {"extended HOME is no keypad key", "d 24 01470001; t 2", {0x3E}},
    {"keypad key turns a queued SHIFT release into a press",
     "d 10 002A0001; u 10 C02A0001; d 24 00470001; t 3", {0x70, 0x70, 0x42}},
    {"eleven events keep the first ten",
     "d 41 1; d 42 1; d 43 1; d 44 1; d 45 1; d 46 1; d 47 1; d 48 1; d 49 1; d 4A 1; d 4B 1; t 12",
     {0x1D, 0x2D, 0x2B, 0x1F, 0x12, 0x20, 0x21, 0x22, 0x17, 0x23}},
    {"a PC-98 keyboard repeats everything", "d 10 002A0001; t 1; d 10 402A0001; t 1", {0x70, 0x70}, true},
    {"a PC-98 keyboard has no keypad fix", "d 24 00470001; t 2", {0x3E}, true},
};

TEST_F(KeyPlugin, KeySequences) {
  for (const SequenceCase& c : SEQUENCE_CASES) {
    SCOPED_TRACE(c.name);
    // Set before start() so that the plug-in is loaded with this keyboard type already in place.
    if (c.pc98_keyboard) host_set_keyboard_type(7, 0x0D03);
    start("", true);
    EXPECT_EQ(run_keys(c.script), c.codes);
    // Every row gets a newly loaded plug-in, so queued events and repeat state don't leak into the
    // next. The folder is shared, though, so an ini written here is what the next row starts from.
    kvr_host_stop();
    host_use_real_keyboard_type();
  }
}

// Keypad keys without the extended flag: virtual key, the key sent instead.
const MapPair KEYPAD_SUBSTITUTION[] = {
    {0x0C, 0x65}, {0x21, 0x69}, {0x22, 0x63}, {0x23, 0x61}, {0x24, 0x67}, {0x25, 0x64},
    {0x26, 0x68}, {0x27, 0x66}, {0x28, 0x62}, {0x2D, 0x60}, {0x2E, 0x6E},
};

// Looks up one key with the same 75h fallback as default_row.
int default_code(int vk) {
  for (const MapPair& p : DEFAULT_MAP)
    if (p.vk == vk) return p.code;
  return 0x75;
}

TEST_F(KeyPlugin, KeypadSubstitution) {
  start("", true);
  for (const MapPair& p : KEYPAD_SUBSTITUTION) {
    SCOPED_TRACE(p.vk);
    char script[64];
    // The 1 leaves the extended bit clear, which is what makes the key a keypad key. Two ticks are
    // needed because SHIFT and the key are delivered one per tick.
    std::snprintf(script, sizeof script, "d %X 1; t 2; u %X C0000001; t 1", p.vk, p.vk);
    // In this table the second member is a virtual key, not a code, so it goes through the default
    // map: 24h becomes 67h, which gives 42h, and the row expects 70h, 42h, C2h.
    int code = default_code(p.code);
    EXPECT_EQ(run_keys(script), (std::vector<int>{0x70, code, code | 0x80}));
  }
}

TEST_F(KeyPlugin, KeyboardTypeSevenWithAnotherSubtypeIsNoPc98Keyboard) {
  host_set_keyboard_type(7, 0x0D07);
  start("", true);
  // Type 7 alone isn't enough: the repeated SHIFT is dropped here, while subtype 0D03h in
  // SEQUENCE_CASES lets it through as a second 70h.
  EXPECT_EQ(run_keys("d 10 002A0001; t 1; d 10 402A0001; t 1"), (std::vector<int>{0x70}));
  host_use_real_keyboard_type();
}

struct PortStep {
  bool out;
  uint32_t port;
  uint8_t value;  // written, or expected
};

// The steps form one continuous session, so their order matters: a read of 41h uses up the pending
// reply, and later values depend on earlier commands. Status 05h is TxRDY (01h) with TxEMPTY
// (04h); command 41h is the internal reset bit (40h) with TXEN (01h).
const PortStep PORT_STEPS[] = {
    {false, 0x43, 0x01},  // after BIOS init: TxRDY
    {true, 0x43, 0x01},   // TXEN
    {true, 0x41, 0xFF},   // a byte for the keyboard: acknowledged
    {false, 0x43, 0x05},
    {false, 0x41, 0xFA},
    {false, 0x41, 0x00},  // the reply went; the last code again
    {true, 0x43, 0x00},   // TXEN off drops TxEMPTY
    {false, 0x43, 0x01},
    {true, 0x41, 0xFF},   // no acknowledgement without TXEN
    {false, 0x41, 0x00},
    {true, 0x43, 0x01},
    {true, 0x41, 0xFF},
    {true, 0x43, 0x41},   // internal reset drops the reply
    {false, 0x43, 0x01},
    {false, 0x41, 0x00},
    {true, 0x41, 0xFF},   // command is 16h now: no TXEN
    {false, 0x41, 0x00},
};

TEST_F(KeyPlugin, Port8251RepliesAndInternalReset) {
  start("", true);
  for (size_t i = 0; i < std::size(PORT_STEPS); ++i) {
    // The index identifies the step, since the same port and value occur several times.
    SCOPED_TRACE(i);
    const PortStep& s = PORT_STEPS[i];
    if (s.out)
      kvr_host_out(s.port, s.value);
    else
      EXPECT_EQ(kvr_host_in(s.port), s.value);
  }
}

TEST_F(KeyPlugin, RxReadyUntilTheDataIsRead) {
  start("", true);
  kvr_host_key(true, 0x41, 0x001E0001);
  kvr_host_tick(1);
  // 03h is TxRDY (01h) with RxRDY (02h); reading the data port clears only the latter.
  EXPECT_EQ(kvr_host_in(0x43), 0x03);
  EXPECT_EQ(kvr_host_in(0x41), 0x1D);
  EXPECT_EQ(kvr_host_in(0x43), 0x01);
}

TEST_F(KeyPlugin, ExitWritesTheDefaultMapAndFlags) {
  start();
  // The stop has to come before the reads, because the map is written to the ini on exit.
  kvr_host_stop();
  for (int row = 0; row < 16; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(profile_get_string("KEY", tbl(row), "", folder.file("host.ini")), default_row(row));
  }
  EXPECT_EQ(profile_get_string("KEY", "FLAGPTR", "", folder.file("host.ini")), "00");
}

TEST_F(KeyPlugin, TblRowsOfOtherLengthsTakeTheDefaultsAndOthersAreTakenAsTheyCome) {
  std::string identity;  // row 4: each virtual key maps to its own low byte
  for (int i = 0; i < 16; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", 0x40 + i);
    identity += pair;
  }
  // Row 1 is shifted by one digit but still has 32, so it is accepted as it stands. Row 2 has 31
  // and is replaced by the defaults. Row 5 has the right length but starts with two characters
  // that aren't hexadecimal digits.
  start("[KEY]\r\nTBL10=" + default_row(1).substr(1) + "0\r\nTBL20=" + default_row(2).substr(0, 31) +
        "\r\nTBL40=" + identity + "\r\nTBL50=zz" + identity.substr(2) + "\r\n");
  // Stopping writes the parsed map back, so the ini now shows how each row was understood.
  kvr_host_stop();
  std::string ini = folder.file("host.ini");
  EXPECT_EQ(profile_get_string("KEY", "TBL10", "", ini), default_row(1).substr(1) + "0");
  EXPECT_EQ(profile_get_string("KEY", "TBL20", "", ini), default_row(2));
  EXPECT_EQ(profile_get_string("KEY", "TBL40", "", ini), identity);
  // 'z' counts as 67: the pair is 67 × 17 = 473h, written as its low byte.
  EXPECT_EQ(profile_get_string("KEY", "TBL50", "", ini), "73" + identity.substr(2));
}

TEST_F(KeyPlugin, MapFromIniDrivesTheCodes) {
  // Replaces the second pair of row 4, which belongs to virtual key 41h, so A sends 3Ch in place
  // of 1Dh.
  start("[KEY]\r\nTBL40=" + default_row(4).substr(0, 2) + "3C" + default_row(4).substr(4) + "\r\n", true);
  EXPECT_EQ(run_keys("d 41 001E0001; t 1"), (std::vector<int>{0x3C}));
}

TEST_F(KeyPlugin, SeveralPluginsInOneProcessEachDropTheirOwn) {
  start();
  ASSERT_TRUE(kvr_host_load(std::string(RYT_WHW_DIR) + "probe.whw"));
  ASSERT_TRUE(kvr_host_load(std::string(RYT_WHW_DIR) + "probe_b.whw"));
  EXPECT_EQ(module_count(), 3);
  EXPECT_EQ(kvr_host_in(0x43), 0x01);
  ASSERT_TRUE(kvr_host_unload("key.whw"));
  EXPECT_EQ(module_count(), 2);
  // With the keyboard gone its status port reads FFh, while the probes' ports below keep their
  // values.
  EXPECT_EQ(kvr_host_in(0x43), 0xFF);
  kvr_host_regs().set_u8(CPU_AH, 1);
  EXPECT_EQ(kvr_host_int(0x18).code, 0u);
  EXPECT_EQ(kvr_host_in(0x127), 0x5C);
  EXPECT_EQ(kvr_host_in(0x227), 0x5D);
  ASSERT_TRUE(kvr_host_unload("probe.whw"));
  // Unloading the first probe takes away port 127h only; 227h still answers 5Dh.
  EXPECT_EQ(kvr_host_in(0x127), 0xFF);
  EXPECT_EQ(kvr_host_in(0x227), 0x5D);
}

}  // namespace
}  // namespace key_test
