/*
 * Plays the guest of the host folder drive: the tests write command, parameter and window ports
 * and check what the window shows. The fixture builds a program folder whose host.ini names a
 * root, and fills that root with files, links, folders and a FIFO before the drive is started. A
 * normal run enables the window with command 1, puts a "SET" text in it for command 4, scans with
 * command 3 and reads sectors with command 2. The helpers rest on that order, and since the
 * drive's state is global, tests that choose another folder call windrv_reset first.
 */
#include "devices/windrv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/state.h"
#include "platform/host.h"
#include "support/ends_in_time.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "ui/statusbar.h"

namespace windrv_test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t COMMAND = 0x4000, WINDOW = 0x7000;

// i * 13 repeats every 256 bytes, so i >> 11 is added to make the 2048-byte sectors differ. With
// seed 1, byte 0 is 1 and byte 2048 is 2, and a read of the wrong sector shows up.
std::string bytes_of(size_t size, uint8_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + seed + (i >> 11));
  return s;
}

class WindrvTest : public testing::Test {
 protected:
  void SetUp() override {
    host_set_program_folder(program_.with_slash());
    write_file(program_ / "host.ini", "[Host folder drive]\nRoot = root\n");
    root_ = program_.path() / "root";
    fs::create_directories(root_ / "sub");
    fs::create_directories(program_.path() / "outside");
    // One cluster is 16384 bytes: the first file fills exactly one, and the second needs another
    // for its last byte.
    write_file(root_ / "a16k.bin", bytes_of(16384, 1));
    write_file(root_ / "b16k1.bin", bytes_of(16385, 2));
    write_file(root_ / "c.txt", "");
    write_file(root_ / "long file name one.text", bytes_of(10, 3));
    write_file(root_ / "long file name two.text", bytes_of(20, 4));
    write_file(root_ / "日本語.txt", bytes_of(100, 5));
    write_file(program_.path() / "outside" / "secret", "secret");
    fs::create_symlink(program_.path() / "outside" / "secret", root_ / "out.lnk");
    fs::create_symlink(root_ / "a16k.bin", root_ / "in.lnk");
    fs::create_directory_symlink(program_.path() / "outside", root_ / "outdir");
    fs::create_directory_symlink(root_ / "sub", root_ / "indir");
    // Opening a FIFO for reading normally blocks until a writer comes, so a scan that tried to
    // open this entry would hang.
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
    windrv_init();
  }
  void TearDown() override { host_set_program_folder(std::string()); }

  // windrv_port_write takes the value first and the port second, the reverse of this helper.
  static void out(uint32_t port, uint8_t value) { windrv_port_write(value, port); }
  static uint8_t window(uint32_t offset) { return static_cast<uint8_t>(windrv_port_read(WINDOW + offset)); }
  static std::string window_bytes(uint32_t offset, uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) s += static_cast<char>(window(offset + i));
    return s;
  }
  // Command 4 with this text in the buffer; the answer byte.
  static uint8_t set_folder(const std::string& text) {
    out(COMMAND, 1);
    // The loop runs one step past the text to write the closing zero; without it, bytes from an
    // earlier, longer text would follow.
    for (uint32_t i = 0; i <= text.size(); ++i) out(WINDOW + i, i < text.size() ? text[i] : 0);
    out(COMMAND, 4);
    return window(0);
  }
  // The sector number leaves as two bytes, so only its low 16 bits reach the drive. Command 2 goes
  // last because it acts on the three parameters already written.
  static void read_sectors(uint32_t sector, uint8_t count) {
    out(COMMAND + 1, sector & 0xFF);
    out(COMMAND + 2, sector >> 8);
    out(COMMAND + 3, count);
    out(COMMAND, 2);
  }
  // The directory entry of index n (sector 21 on).
  static std::string entry(uint32_t n) {
    // A sector holds 2048 / 32 = 64 entries: entry 70 is in sector 23, at offset 192.
    read_sectors(21 + n * 32 / 2048, 1);
    return window_bytes(n * 32 % 2048, 32);
  }
  static uint16_t u16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
  }
  static uint32_t u32(const std::string& s, size_t at) { return u16(s, at) | u16(s, at + 2) << 16; }
  static uint16_t fat(uint32_t cluster) {
    // The FAT starts at sector 1 with 1024 two-byte entries to a sector, so cluster 1030 is read
    // from sector 2 at offset 12.
    read_sectors(1 + cluster / 1024, 1);
    return static_cast<uint16_t>(window(cluster % 1024 * 2) | window(cluster % 1024 * 2 + 1) << 8);
  }

  TempFolder program_;
  fs::path root_;
};

TEST_F(WindrvTest, OnlyCommandOneEnables) {
  out(COMMAND, 2);
  out(COMMAND, 4);
  EXPECT_EQ(windrv_port_read(WINDOW), 0xFFFFFFFFu);
  out(COMMAND, 1);
  // The text has 13 characters; the length of 14 checks its closing zero too.
  EXPECT_EQ(window_bytes(0, 14), std::string("RYTBIOS V0.12", 14));
  EXPECT_EQ(windrv_port_read(0x6000), 0xFFFFFFFFu);
  EXPECT_EQ(windrv_port_read(0x4000), 0xFFFFFFFFu);
  // Bank 1 shows the buffer's second half.
  out(WINDOW + 0x7FFF, 0x42);
  // Command 6 takes the bank from the first parameter port. Offset 0 of bank 1 is another byte
  // than offset 0 of bank 0, which is why the 'R' survives the write of 0x43.
  out(COMMAND + 1, 1);
  out(COMMAND, 6);
  out(WINDOW, 0x43);
  EXPECT_EQ(window(0), 0x43);
  out(COMMAND + 1, 0);
  out(COMMAND, 6);
  EXPECT_EQ(window(0x7FFF), 0x42);
  EXPECT_EQ(window(0), 'R');
  out(COMMAND, 0);
  EXPECT_EQ(windrv_port_read(WINDOW), 0xFFFFFFFFu);
}

TEST_F(WindrvTest, TheVolumeOfAFolder) {
  // A file that needs more clusters than the FAT has is left out.
  {
    std::ofstream big(root_ / "zz.big", std::ios::binary);
    // Seeking and putting one byte gives 20480 × 16384 + 1 bytes, hence 20481 clusters. The 20
    // sectors from 1 up to the directory at 21 have room for 20480 FAT entries.
    big.seekp(20480LL * 16384);
    big.put('z');
  }
  ASSERT_EQ(set_folder("SET \\"), 0);
  out(COMMAND, 3);
  struct Case {
    const char* name;  // 11 bytes; the Japanese one in CP932
    uint16_t first_cluster;
    uint32_t size;
  };
  // Clusters are handed out in this order from 2 on. The empty file has first cluster 0 and uses
  // none up, and B16K1 takes 3 and 4, so the link after them starts at 5.
  const Case cases[] = {
      {"WINDRV_RYT ", 0, 0},
      {"A16K    BIN", 2, 16384},
      {"B16K1   BIN", 3, 16385},
      {"C       TXT", 0, 0},
      {"IN      LNK", 5, 16384},
      {"LONGFI~1TEX", 6, 10},
      {"LONGFI~2TEX", 7, 20},
      {"\x93\xfa\x96\x7b\x8c\xea  TXT", 8, 100},
  };
  for (uint32_t n = 0; n < std::size(cases); ++n) {
    std::string e = entry(n);
    EXPECT_EQ(e.substr(0, 11), std::string(cases[n].name, 11)) << n;
    // 0x28 is the volume label with the archive bit, 0x20 an ordinary file with it.
    EXPECT_EQ(static_cast<uint8_t>(e[11]), n == 0 ? 0x28 : 0x20) << n;
    EXPECT_EQ(u16(e, 26), cases[n].first_cluster) << n;
    EXPECT_EQ(u32(e, 28), cases[n].size) << n;
  }
  EXPECT_EQ(entry(8)[0], 0);  // nothing more: no link out, FIFO or folder
  // The FAT: media, chains, ends.
  EXPECT_EQ(fat(0), 0xFFF8);
  EXPECT_EQ(fat(1), 0xFFFF);
  EXPECT_EQ(fat(2), 0xFFFF);
  EXPECT_EQ(fat(3), 4);
  EXPECT_EQ(fat(4), 0xFFFF);
  EXPECT_EQ(fat(9), 0);
  // Data: the second cluster of b16k1.bin holds its last byte, then zeros.
  read_sectors(8 * 4 + 9, 2);
  EXPECT_EQ(window(0), static_cast<uint8_t>(bytes_of(16385, 2)[16384]));
  EXPECT_EQ(window(1), 0);
  EXPECT_EQ(window(4095), 0);
  // Cluster c begins at sector 8c + 9: cluster 2 at 25, and three further on is its fourth sector,
  // bytes 6144 to 8191.
  read_sectors(8 * 2 + 9 + 3, 1);
  EXPECT_EQ(window_bytes(0, 2048), bytes_of(16384, 1).substr(3 * 2048, 2048));
  // A cluster no file owns reads as 0xE5 for the request length.
  read_sectors(8 * 9 + 9, 2);
  EXPECT_EQ(window_bytes(0, 4096), std::string(4096, '\xE5'));
  // The longest request fills the buffer and no more.
  read_sectors(8 * 20000 + 9, 255);
  EXPECT_EQ(window(0x7FFF), 0xE5);
  // Directory and FAT are read again to show that the oversized request did not write over them.
  EXPECT_EQ(entry(1).substr(0, 11), "A16K    BIN");
  EXPECT_EQ(fat(3), 4);
  read_sectors(0, 1);
  EXPECT_EQ(window_bytes(0, 2048), std::string(2048, '\0'));
}

TEST_F(WindrvTest, TheFolderStaysInsideTheRoot) {
  struct Case {
    std::string text;
    uint8_t answer;
    std::string folder;  // relative to the root
  };
  // The resolved path decides, not the spelling: a text may climb out and come back in, while a
  // link whose target lies outside is refused.
  const Case cases[] = {
      {"SET \\", 0, ""},
      {"SET   sub", 0, "sub"},
      {"SET C:\\sub\\", 0, "sub"},
      {"SET indir", 0, "sub"},
      {"SET sub\\..\\..\\root\\sub", 0, "sub"},
      {"SET ..\\..", 1, ""},
      {"SET ..", 1, ""},
      {"SET /etc", 1, ""},
      {"SET outdir", 1, ""},
      {"SET ..\\root2", 1, ""},  // a sibling whose name begins with the root's
      {"SET sibling", 1, ""},
      {"SET c.txt", 1, ""},
      {"SET pipe", 1, ""},
      {"SET missing", 1, ""},
      {"NOBLANK", 1, ""},
      {std::string(300, 'x') + " sub", 1, ""},
  };
  fs::create_directories(program_.path() / "root2");
  fs::create_directory_symlink(program_.path() / "root2", root_ / "sibling");
  // host_folder holds the path with links resolved, and the temporary folder may itself lie behind
  // a link.
  std::string root = fs::canonical(root_).string();
  for (const Case& c : cases) {
    windrv_reset();
    EXPECT_EQ(set_folder(c.text), c.answer) << c.text;
    // A refused folder must leave host_folder empty; an accepted one ends in a slash.
    std::string expected = c.answer ? "" : (c.folder.empty() ? root : root + "/" + c.folder) + "/";
    EXPECT_EQ(windrv_state.host_folder, expected) << c.text;
  }
  // A second command 4 fails until reset; the status bar shows the drive.
  windrv_reset();
  EXPECT_EQ(ui_statusbar_stores().indicator_windrv, 0);
  ASSERT_EQ(set_folder("SET sub"), 0);
  EXPECT_EQ(ui_statusbar_stores().indicator_windrv, 1);
  EXPECT_EQ(set_folder("SET \\"), 1);
  // Without a root nothing is shown.
  write_file(program_ / "host.ini", "[Host folder drive]\n");
  windrv_reset();
  EXPECT_EQ(set_folder("SET \\"), 1);
}

TEST_F(WindrvTest, FilesSwappedAfterTheScanReadAsEmpty) {
  ASSERT_EQ(set_folder("SET \\"), 0);
  out(COMMAND, 3);
  fs::remove(root_ / "a16k.bin");
  ASSERT_EQ(mkfifo((root_ / "a16k.bin").c_str(), 0600), 0);
  // The time limit turns a read that blocks on the FIFO into a failure instead of a hung run.
  ASSERT_TRUE(ends_in_time("the read of a file swapped for a FIFO", [] { read_sectors(8 * 2 + 9, 1); }, root_));
  EXPECT_EQ(window_bytes(0, 2048), std::string(2048, '\xE5'));
  fs::remove(root_ / "b16k1.bin");
  fs::create_symlink(program_.path() / "outside" / "secret", root_ / "b16k1.bin");
  read_sectors(8 * 3 + 9, 1);
  EXPECT_EQ(window_bytes(0, 6), std::string(6, '\xE5'));
}

TEST_F(WindrvTest, StateKeepsTheFolderInsideTheRoot) {
  ASSERT_EQ(set_folder("SET sub"), 0);
  out(WINDOW + 100, 0x99);
  TempStateFile file;
  ASSERT_EQ(file.save(windrv_save_state), STATE_OK);
  std::vector<uint8_t> saved = file.bytes();
  // The chunk's data follows a 16-byte header and has the folder at its offset 8, as in the chunks
  // built below. It is stored relative to the root, in the guest's spelling.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(saved.data() + 16 + 8)), "sub\\");
  windrv_reset();
  ASSERT_EQ(file.load(windrv_load_state), STATE_OK);
  EXPECT_EQ(windrv_state.host_folder, fs::canonical(root_ / "sub").string() + "/");
  EXPECT_EQ(window(100), 0x99);

  for (const char* folder : {"/etc", "..\\..\\", "outdir\\"}) {
    std::vector<uint8_t> chunk(268, 0);
    chunk[0] = 1;
    // The closing zero is not copied; the zero-filled vector supplies it.
    std::memcpy(&chunk[8], folder, std::strlen(folder));
    ASSERT_TRUE(file.open_for_writing());
    ASSERT_EQ(state_write_chunk("WINDRV", chunk.data(), 268, 0), STATE_OK);
    std::vector<uint8_t> params(0x3000), buffer(65536);
    ASSERT_EQ(state_write_chunk("WINDRVb1", params.data(), 0x3000, 0), STATE_OK);
    ASSERT_EQ(state_write_chunk("WINDRVb2", buffer.data(), 65536, 0), STATE_OK);
    ASSERT_EQ(file.load(windrv_load_state), STATE_OK);
    EXPECT_TRUE(windrv_state.folder.empty()) << folder;
    EXPECT_TRUE(windrv_state.host_folder.empty()) << folder;
    // With the folder refused, a scan and another save must still work on the empty drive.
    out(COMMAND, 3);
    ASSERT_EQ(file.save(windrv_save_state), STATE_OK);
  }
}

}  // namespace
}  // namespace windrv_test
