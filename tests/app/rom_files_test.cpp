/*
 * Writes ROM and backup RAM files into a temporary folder, runs the loaders and savers on it, and
 * checks which bytes land where in the emulator's memory blocks and on disk. The fixture points
 * app_folder at the folder in use, and the ROMs are filled with tagged patterns that are looked
 * for again at the expected offsets. The tests share the emulator's globals, so the order matters:
 * emu_is_marty is set first, then emu_alloc_system_memory is called, then the files are loaded.
 */
#include "app/rom_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/host_blocks.h"
#include "app/notices.h"
#include "support/byte_patterns.h"
#include "support/headless_log.h"
#include "support/interface_language.h"
#include "support/temp_folder.h"

namespace rom_files_test {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t KB = 1024;
constexpr uint32_t MB = 1024 * 1024;

// The tag goes to pattern() when a file is written and to holds_pattern() when memory is checked,
// which ties a range of memory to the file it came from.
enum Tag { SYS = 1, FNT, DOS, DIC, F20, SERIAL, EX0, EX1, EX2, EX3 };

struct RomSpec {
  const char* name;
  int tag;
  uint32_t size;
};
// fmt_f20.rom is not in this set because loading succeeds without it; the tests that want it write
// it themselves.
const RomSpec kTownsSet[] = {
    {"fmt_sys.rom", SYS, 256 * KB},
    {"fmt_fnt.rom", FNT, 256 * KB},
    {"fmt_dos.rom", DOS, 512 * KB},
    {"fmt_dic.rom", DIC, 512 * KB},
};
const RomSpec kMartySet[] = {
    {"mar_ex0.rom", EX0, 512 * KB},
    {"mar_ex1.rom", EX1, 512 * KB},
    {"mar_ex2.rom", EX2, 512 * KB},
    {"mar_ex3.rom", EX3, 512 * KB},
};

// Expected in sys_serial_rom when there is no mytowns.rom. Byte 20 is overwritten before
// comparing, as it depends on the system ROM; byte 23 is the 1 expected in sys_serial_rom_model.
const uint8_t kBuiltinSerial[32] = {
    0x04, 0x65, 0x54, 0xA4, 0x95, 0x45, 0x35, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
};

class RomFilesTest : public testing::Test {
 protected:
  // Memory is not allocated here, since its layout depends on emu_is_marty and a test may still
  // change that. Zeroing app_log_seq makes the first line of debug.log start with 00001, which the
  // log tests compare literally.
  void SetUp() override {
    emu_is_marty = 0;
    app_log_seq = 0;
    use_folder("roms");
  }
  void TearDown() override { emu_free_memory(); }

  // Moves dir_ and app_folder together, so the helpers write where the emulator reads. A name not
  // used before gives an empty folder, free of an earlier case's files.
  void use_folder(const std::string& name) {
    dir_ = root_ / name;
    fs::create_directories(dir_);
    app_folder = dir_.string() + "/";
  }

  // The leading :: is needed because this member hides the free helper of the same name.
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) { ::write_file(dir_ / name, bytes); }

  std::vector<uint8_t> rom_bytes(int tag, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = pattern(tag, i);
    return bytes;
  }

  void write_rom(const std::string& name, int tag, uint32_t size) { write_file(name, rom_bytes(tag, size)); }

  // The system ROM, with the word at 0x38000 that selects serial ROM byte 20.
  void write_system_rom(uint32_t mark) {
    std::vector<uint8_t> bytes = rom_bytes(SYS, 256 * KB);
    // Lowest byte first: a mark of 0x00080008 is stored as 08 00 08 00.
    for (int i = 0; i < 4; ++i) bytes[0x38000 + i] = static_cast<uint8_t>(mark >> (8 * i));
    write_file("fmt_sys.rom", bytes);
  }

  // A name that belongs to the other set leaves this one complete, so a test can pass the same
  // missing name to both writers.
  void write_towns_set(const std::string& missing = "") {
    for (const RomSpec& rom : kTownsSet)
      if (missing != rom.name) write_rom(rom.name, rom.tag, rom.size);
  }

  void write_marty_set(const std::string& missing = "") {
    for (const RomSpec& rom : kMartySet)
      if (missing != rom.name) write_rom(rom.name, rom.tag, rom.size);
  }

  std::string read_file(const std::string& name) { return ::read_file(dir_ / name); }

  TempFolder root_;
  fs::path dir_;
};

TEST_F(RomFilesTest, LoadsTheFmTownsSetToItsOffsets) {
  // The allocation returns false on success, the reverse of emu_load_roms.
  ASSERT_FALSE(emu_alloc_system_memory());
  write_towns_set();
  write_rom("fmt_f20.rom", F20, 512 * KB);
  ASSERT_TRUE(emu_load_roms());
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x0C0000, SYS, 256 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x080000, FNT, 256 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x000000, DOS, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x100000, DIC, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x200000, F20, 512 * KB));
  // The dictionary ROM ends at 0x100000 + 0x80000 = 0x180000 and the F20 ROM starts at 0x200000,
  // so this is exactly the gap between them.
  EXPECT_TRUE(filled_with(emu_system_block + 0x180000, 0, 0x80000));  // latches to backup RAM untouched
  EXPECT_TRUE(filled_with(emu_vram_block, 0, VRAM_BLOCK_SIZE));
}

TEST_F(RomFilesTest, EachMissingRequiredFileFails) {
  struct Case {
    int32_t marty;
    const char* missing;
  };
  const Case cases[] = {
      {0, "fmt_sys.rom"}, {0, "fmt_fnt.rom"}, {0, "fmt_dos.rom"}, {0, "fmt_dic.rom"},
      {1, "fmt_sys.rom"}, {1, "mar_ex0.rom"}, {1, "mar_ex1.rom"}, {1, "mar_ex2.rom"}, {1, "mar_ex3.rom"},
  };
  // One allocation serves both kinds of case: a block allocated for the MARTY also takes the FM
  // TOWNS set, but not the other way round.
  emu_is_marty = 1;
  ASSERT_FALSE(emu_alloc_system_memory());
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.missing) + (c.marty ? " on the MARTY" : ""));
    use_folder("set" + std::to_string(folder++));
    // Both sets are written whichever machine is tested, so the named file is the one thing
    // lacking and the failure can be put down to it.
    write_towns_set(c.missing);
    write_marty_set(c.missing);
    emu_is_marty = c.marty;
    EXPECT_FALSE(emu_load_roms());
    // A folder named like the file counts as missing too.
    std::filesystem::create_directory(dir_ / c.missing);
    EXPECT_FALSE(emu_load_roms());
  }
  // The full sets load.
  use_folder("complete");
  write_towns_set();
  write_marty_set();
  for (int32_t marty : {0, 1}) {
    emu_is_marty = marty;
    EXPECT_TRUE(emu_load_roms()) << "marty " << marty;
  }
}

// A short file is named, with its sizes, in debug.log and the status bar
// (no box holds up the start); a longer one is read up to its size without
// a word.
TEST_F(RomFilesTest, FilesFillOnlyTheirLengthAndNothingBeyondTheirSize) {
  ASSERT_FALSE(emu_alloc_system_memory());
  write_towns_set();
  write_rom("fmt_dos.rom", DOS, 1000);
  write_rom("fmt_fnt.rom", FNT, 256 * KB + 4 * KB);  // would run into the system ROM after it
  // Covers the DOS ROM's 512 KB with a value that is not zero, so bytes the loader leaves alone
  // can be told from bytes it clears.
  std::memset(emu_system_block, 0x5A, 512 * KB);
  InterfaceLanguage english(1);
  HeadlessLog log;
  ASSERT_TRUE(emu_load_roms());
  log.stop();
  EXPECT_EQ(log.lines("status"),
            std::vector<std::string>{"fmt_dos.rom is 1000 bytes, shorter than its 524288: only its own length was loaded"});
  EXPECT_TRUE(log.lines("box").empty());
  EXPECT_EQ(::read_file(dir_ / "debug.log"),
            "00001: Notice: fmt_dos.rom is shorter than 524288 bytes; only its own length was loaded.\n");
  EXPECT_TRUE(holds_pattern(emu_system_block, DOS, 1000));
  EXPECT_TRUE(filled_with(emu_system_block + 1000, 0x5A, 512 * KB - 1000));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x080000, FNT, 256 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x0C0000, SYS, 256 * KB));
}

TEST_F(RomFilesTest, MissingF20RomIsFilledWithFF) {
  ASSERT_FALSE(emu_alloc_system_memory());
  write_towns_set();
  ASSERT_TRUE(emu_load_roms());
  EXPECT_TRUE(filled_with(emu_system_block + 0x200000, 0xFF, 512 * KB));
  // The filling must stop at 0x200000 + 0x80000 = 0x280000; the bytes after it keep the zeros of
  // the fresh allocation.
  EXPECT_TRUE(filled_with(emu_system_block + 0x280000, 0, 0x2000));
}

TEST_F(RomFilesTest, SerialRomRecordAndByte20) {
  struct Case {
    const char* name;
    uint32_t mark;          // the word at system ROM offset 0x38000
    uint32_t serial_bytes;  // size of mytowns.rom; 0: missing
  };
  // Byte 20 becomes 0xFB for the whole word 0x00080008 and 0xFF otherwise. The other marks differ
  // from it in the low half, in the high half, in both, or by reversed byte order (0x08000800), so
  // a comparison of half the word would fail.
  const Case cases[] = {
      {"built-in, marked", 0x00080008, 0},
      {"built-in, other", 0x00080009, 0},
      {"built-in, other high half", 0x00090008, 0},
      {"file, marked", 0x00080008, 32},
      {"file, other", 0x00000000, 32},
      {"16-byte file, marked", 0x00080008, 16},
      {"16-byte file, other", 0x08000800, 16},
  };
  ASSERT_FALSE(emu_alloc_system_memory());
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_folder("set" + std::to_string(folder++));
    write_towns_set();
    write_system_rom(c.mark);
    std::vector<uint8_t> record = rom_bytes(SERIAL, 32);
    // Neither 0xFB nor 0xFF, so the check on byte 20 proves that the loader replaces it even when
    // the file supplies one.
    record[20] = 0x12;
    record[23] = 0x57;
    if (c.serial_bytes) write_file("mytowns.rom", std::vector<uint8_t>(record.begin(), record.begin() + c.serial_bytes));
    // Marks the old contents, so a 16-byte file can be seen to leave bytes 16 to 31 alone, apart
    // from byte 20.
    std::memset(sys_serial_rom, 0xA5, sizeof sys_serial_rom);

    ASSERT_TRUE(emu_load_roms());

    uint8_t expected[32];
    if (c.serial_bytes == 0) {
      std::memcpy(expected, kBuiltinSerial, 32);
    } else {
      std::memset(expected, 0xA5, 32);  // beyond a short file: as it was
      std::memcpy(expected, record.data(), c.serial_bytes);
    }
    expected[20] = c.mark == 0x00080008 ? 0xFB : 0xFF;
    EXPECT_EQ(0, std::memcmp(sys_serial_rom, expected, 32));
    EXPECT_EQ(sys_serial_rom_from_file, c.serial_bytes != 0);
    // The model is byte 23 as it stands after loading: 0x57 from a 32-byte file, but the earlier
    // 0xA5 with a 16-byte file, which does not reach that far.
    EXPECT_EQ(sys_serial_rom_model, c.serial_bytes == 0 ? 1 : expected[23]);
  }
}

TEST_F(RomFilesTest, MartyRomsGoToTheVramBlock) {
  emu_is_marty = 1;
  ASSERT_FALSE(emu_alloc_system_memory());
  write_towns_set();
  write_marty_set();
  // The five ROMs fill 0x200000 to 0x480000. The 512 KB after them must be cleared, the bytes from
  // 0x500000 on must not, and the different fill values show where the clearing ends.
  std::memset(emu_vram_block + 0x480000, 0x77, 512 * KB);
  std::memset(emu_vram_block + 0x500000, 0x66, 0x2000);
  std::memset(emu_vram_block, 0x44, 0x200000);
  ASSERT_TRUE(emu_load_roms());
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x200000, DOS, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x280000, EX0, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x300000, EX1, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x380000, EX2, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x400000, EX3, 512 * KB));
  EXPECT_TRUE(filled_with(emu_vram_block + 0x480000, 0, 512 * KB));
  EXPECT_TRUE(filled_with(emu_vram_block + 0x500000, 0x66, 0x2000));
  EXPECT_TRUE(filled_with(emu_vram_block, 0x44, 0x200000));  // video memory is not touched
}

TEST_F(RomFilesTest, MissingMartyRomStopsAfterTheOnesBeforeIt) {
  emu_is_marty = 1;
  ASSERT_FALSE(emu_alloc_system_memory());
  write_towns_set();
  write_marty_set("mar_ex2.rom");
  EXPECT_FALSE(emu_load_roms());
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x280000, EX0, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_vram_block + 0x300000, EX1, 512 * KB));
  // Covers the places of both mar_ex2.rom and mar_ex3.rom. The latter is in the folder, yet its
  // place stays zero, because loading stops at the first missing file.
  EXPECT_TRUE(filled_with(emu_vram_block + 0x380000, 0, 2 * 512 * KB));
  // Retried as an FM TOWNS.
  emu_is_marty = 0;
  // The same memory is used again without a new allocation, and the missing MARTY file no longer
  // matters.
  EXPECT_TRUE(emu_load_roms());
}

TEST_F(RomFilesTest, MartyRomsNeedTheMartyVramBlock) {
  emu_is_marty = 0;
  ASSERT_FALSE(emu_alloc_system_memory());
  write_towns_set();
  write_marty_set();
  // Switched after the allocation, with both sets complete, so the failure comes from the block
  // and not from a file.
  emu_is_marty = 1;
  EXPECT_FALSE(emu_load_roms());
}

TEST_F(RomFilesTest, FileNamesMatchWithoutRegardToCase) {
  ASSERT_FALSE(emu_alloc_system_memory());
  write_system_rom(0);
  fs::rename(dir_ / "fmt_sys.rom", dir_ / "FMT_SYS.ROM");
  write_rom("Fmt_Fnt.Rom", FNT, 256 * KB);
  write_rom("fmt_dos.ROM", DOS, 512 * KB);
  write_rom("FMT_DIC.rom", DIC, 512 * KB);
  // Filled with another tag than F20, so choosing this file over the exact name would fail the
  // check at 0x200000.
  write_rom("FMT_F20.ROM", SERIAL, 512 * KB);
  write_rom("fmt_f20.rom", F20, 512 * KB);  // the exact name wins
  write_file("MYTOWNS.ROM", rom_bytes(SERIAL, 32));
  ASSERT_TRUE(emu_load_roms());
  // 0x38004 is the first byte after the four-byte mark at 0x38000, which write_system_rom put in
  // place of the pattern.
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x0C0000, SYS, 256 * KB, 0x38004));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x080000, FNT, 256 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x000000, DOS, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x100000, DIC, 512 * KB));
  EXPECT_TRUE(holds_pattern(emu_system_block + 0x200000, F20, 512 * KB));
  EXPECT_TRUE(sys_serial_rom_from_file);
  // Stops before byte 20, which the loader sets from the system ROM's mark.
  EXPECT_TRUE(holds_pattern(sys_serial_rom, SERIAL, 20));
}

TEST_F(RomFilesTest, BackupRamRoundTripsThroughCmosDat) {
  for (int32_t marty : {0, 1}) {
    SCOPED_TRACE(marty);
    emu_is_marty = marty;
    use_folder(marty ? "marty" : "towns");
    ASSERT_FALSE(emu_alloc_system_memory());
    const uint32_t size = marty ? 32 * KB : 8 * KB;
    ASSERT_EQ(emu_backup_ram_size(), size);
    uint8_t* backup = emu_system_block + SYS_BACKUP_RAM;
    // The tag differs between the two machines, so the second round cannot pass on bytes left from
    // the first.
    for (uint32_t i = 0; i < size; ++i) backup[i] = pattern(marty + 1, i);
    // A byte just past the backup RAM: the size check on the file shows that it was not saved.
    backup[size] = 0x99;

    ASSERT_TRUE(emu_write_cmos());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // The folder was new, so this also shows that saving leaves no temporary file behind.
    EXPECT_EQ(names, std::vector<std::string>{"cmos.dat"});
    std::string written = read_file("cmos.dat");
    ASSERT_EQ(written.size(), size);
    EXPECT_TRUE(holds_pattern(reinterpret_cast<const uint8_t*>(written.data()), marty + 1, size));

    // A longer file is read only to the backup RAM size.
    written += std::string(16, '\xCC');
    write_file("cmos.dat", std::vector<uint8_t>(written.begin(), written.end()));
    std::memset(backup, 0, size);
    // Set to something other than the file's 0xCC, so reading even one byte too many would show.
    backup[size] = 0x42;
    emu_read_cmos();
    EXPECT_TRUE(holds_pattern(backup, marty + 1, size));
    EXPECT_EQ(backup[size], 0x42);
  }
}

TEST_F(RomFilesTest, MissingCmosDatLeavesBackupRam) {
  ASSERT_FALSE(emu_alloc_system_memory());
  emu_read_cmos();
  EXPECT_TRUE(filled_with(emu_system_block + SYS_BACKUP_RAM, 0, 8 * KB));
  // The first read could not tell untouched memory from cleared memory, as both are zero; this
  // value can.
  std::memset(emu_system_block + SYS_BACKUP_RAM, 0x31, 8 * KB);
  emu_read_cmos();
  EXPECT_TRUE(filled_with(emu_system_block + SYS_BACKUP_RAM, 0x31, 8 * KB));
}

// The new backup RAM goes to a file of its own: a user's cmos.dat.tmp stays.
TEST_F(RomFilesTest, CmosSaveLeavesAUsersTmpFileAlone) {
  ASSERT_FALSE(emu_alloc_system_memory());
  write_file("cmos.dat.tmp", {1, 2, 3});
  std::memset(emu_system_block + SYS_BACKUP_RAM, 0x22, 8 * KB);
  ASSERT_TRUE(emu_write_cmos());
  EXPECT_EQ(read_file("cmos.dat"), std::string(8 * KB, '\x22'));
  EXPECT_EQ(read_file("cmos.dat.tmp"), std::string("\x01\x02\x03"));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  // cmos.dat and the user's cmos.dat.tmp, with nothing else left over from the save.
  EXPECT_EQ(entries, 2);
}

// A backup RAM that cannot be saved is told in a box naming the file and
// why, once a run; a file that holds it already is left as it is.
TEST_F(RomFilesTest, AFailedCmosSaveIsToldOnceAndAFileHoldingItIsLeft) {
  // Which failures were already told is remembered across tests in the process, so a failure told
  // earlier could otherwise silence the one expected here.
  app_notices_reset_for_test();
  InterfaceLanguage english(1);
  ASSERT_FALSE(emu_alloc_system_memory());
  std::memset(emu_system_block + SYS_BACKUP_RAM, 0x5A, 8 * KB);
  ASSERT_TRUE(emu_write_cmos());
  std::string saved = file_identity(dir_ / "cmos.dat");
  ASSERT_TRUE(emu_write_cmos());
  // Saving the same contents again must not replace the file; after one byte changes below, the
  // identity has to differ.
  EXPECT_EQ(file_identity(dir_ / "cmos.dat"), saved);
  emu_system_block[SYS_BACKUP_RAM + 100] = 1;
  ASSERT_TRUE(emu_write_cmos());
  EXPECT_NE(file_identity(dir_ / "cmos.dat"), saved);

  HeadlessLog log;
  fs::remove(dir_ / "cmos.dat");
  fs::create_directory(dir_ / "cmos.dat");  // nothing can replace a folder
  EXPECT_FALSE(emu_write_cmos());
  EXPECT_FALSE(emu_write_cmos());
  // A failed save only queues its notice, so the box appears here. Two failures have been queued
  // by now, or tried to be, and one box with one text must come out.
  app_show_notices();
  log.stop();
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\tThe backup RAM could not be saved.\\n" +
                                                      (dir_ / "cmos.dat").string() + "\\nA folder has that name."});
  app_notices_reset_for_test();
}

TEST_F(RomFilesTest, FailedCmosWriteIsLogged) {
  ASSERT_FALSE(emu_alloc_system_memory());
  fs::create_directory(dir_ / "cmos.dat");  // nothing can replace a folder
  EXPECT_FALSE(emu_write_cmos());
  // The whole log is compared, so the failure must be logged as exactly one line.
  EXPECT_EQ(::read_file(dir_ / "debug.log"), "00001: Notice: Cannot write cmos.dat.\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);  // the folder and debug.log: no temporary left
}

}  // namespace
}  // namespace rom_files_test
