// A whole run of ryt with a system ROM that copies floppy sector 1 to
// sector 2 and reads SCSI block 0, all over DMA, then prints both blocks
// over DMA and powers off (tests/guest/storage_dma.asm). The log's print
// lines must hold both blocks, and the image's sector 2 must equal sector 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guest_machine.h"

namespace storage_e2e_test {
namespace {

std::string block(uint8_t seed, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + seed + (i >> 9) * 7);
  return s;
}

TEST(StorageRun, FloppyAndScsiBlocksReachThePrinter) {
  TempFolder folder;
  install_guest_machine(folder, "storage_dma.bin");
  const std::string floppy = block(3, 1474560);
  const std::string disk = block(101, 1024 * 1024);
  write_file(folder / "disk.img", floppy);
  write_file(folder / "hd.h0", disk);
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n[Harddisk Units]\r\nImagePath0=" + folder.file("hd.h0") + "\r\n");

  ProgramResult result = run_ryt(folder.path().string(), {"-f0", folder.file("disk.img")},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt")}, 120000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::vector<std::string> printed = log_lines(folder / "log.txt", "print");
  ASSERT_EQ(printed.size(), 2u) << read_file(folder / "log.txt");
  EXPECT_EQ(printed[0], hex_bytes(floppy.substr(0, 512)));
  EXPECT_EQ(printed[1], hex_bytes(disk.substr(0, 512)));

  std::string after = read_file(folder / "disk.img");
  ASSERT_EQ(after.size(), floppy.size());
  EXPECT_EQ(after.substr(512, 512), floppy.substr(0, 512));
  EXPECT_EQ(after.substr(1024), floppy.substr(1024));
}

}  // namespace
}  // namespace storage_e2e_test
