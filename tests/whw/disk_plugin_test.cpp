// The disk plug-in loaded by the whw-host driver without images, driven
// through its ports only.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tests/whw/whw_host_run.h"

namespace {

const std::string DISK = std::string(RYT_WHW_DIR) + "disk.whw";

// The texts of the log lines that start with prefix, without the prefix.
std::vector<std::string> lines_of(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

// The bytes of a READ DATA of drive 1, head 0, C 0, R 1, N 3, EOT 8.
const char* const READ_DRIVE_1 =
    "out 0x92 0x46\nout 0x92 0x01\nout 0x92 0\nout 0x92 0\nout 0x92 1\nout 0x92 3\nout 0x92 8\n"
    "out 0x92 0x1B\nout 0x92 0xFF\n";
// The disk BIOS's INT 13h and 12h take the controller's result at its
// interrupt into drive 1's result block and hand the controller back to
// the command phase.
const char* const READ_RESULT = "tick 3\npeek 0x56C 8\npeek 0x55E\nin 0x90\n";

TEST(DiskPlugin, PortsWithoutImages) {
  TempFolder folder;
  std::string script =
      // DMA channel 2: address 1234h, count 3FFh, read back.
      "out 0x19 0\nout 0x09 0x34\nout 0x09 0x12\nout 0x0B 0xFF\nout 0x0B 0x03\n"
      "in 0x09\nin 0x09\nin 0x0B\nin 0x0B\n"
      // SPECIFY, force ready, RECALIBRATE drive 0, SENSE INTERRUPT STATUS.
      "out 0x92 0x03\nout 0x92 0xC1\nout 0x92 0x0A\nout 0x94 0x40\n"
      "out 0x92 0x07\nout 0x92 0x00\ntick 3\nout 0x92 0x08\nin 0x92\nin 0x92\n"
      // SEEK drive 1 to 40, SENSE INTERRUPT STATUS.
      "out 0x92 0x0F\nout 0x92 0x01\nout 0x92 40\ntick 3\nout 0x92 0x08\nin 0x92\nin 0x92\n" +
      std::string(READ_DRIVE_1) + READ_RESULT + "out 0xBE 0\n" + READ_DRIVE_1 + READ_RESULT;
  WhwHostRun run = run_whw_host(DISK, folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> in = lines_of(run.output, "port\temu\tin ");
  const std::vector<std::string> expected_in = {
      "0009 34", "0009 12", "000B FF", "000B 03",  // DMA read back
      "0092 20", "0092 00",                        // recalibrated: ST0, PCN
      "0092 69", "0092 28",                        // seek without medium: ST0, PCN 40
      "0090 80", "0090 80",                        // both reads' results taken by the BIOS
  };
  EXPECT_EQ(in, expected_in) << run.output;
  // ST0, PCN (a seek ended), ST2, the drive's cylinder and head, R, N, NCN;
  // then the interrupted unit's bit.
  const std::vector<std::string> block = {"0056C: 69 28 00 00 00 01 03 28", "0055E: 02"};
  std::vector<std::string> expected_peeks = block;
  expected_peeks.insert(expected_peeks.end(), block.begin(), block.end());
  EXPECT_EQ(lines_of(run.output, "peek\temu\t"), expected_peeks) << run.output;
  // Each interrupt on the third tick after its command: 8,333 µs a tick.
  EXPECT_EQ(lines_of(run.output, "irq\temu\t"),
            (std::vector<std::string>{"slave 3 @24999", "slave 3 @49998", "slave 3 @74997", "slave 2 @99996"}))
      << run.output;
}

}  // namespace
