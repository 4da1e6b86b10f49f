// The disk plug-in's DISK page in whole host runs: an image chosen through
// the page's open dialog and one dropped on it reach the guest's BIOS 40
// ticks later, a saved state brings them back in a fresh host, and the page
// names them in the ini file when it closes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/temp_folder.h"
#include "tests/whw/disk/image_builders.h"
#include "tests/whw/whw_host_run.h"

namespace {

const std::string DISK = std::string(RYT_WHW_DIR) + "disk.whw";

std::vector<std::string> run_lines(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

// READ DATA of C 0, H 0, R 1 (N 3, 1,024 bytes) into 2000:0000 on drive
// DA, then the first eight bytes read.
std::string read_sector(const char* da) {
  return std::string("poke 0x20000 0xEE 0xEE 0xEE 0xEE 0xEE 0xEE 0xEE 0xEE\nint 1B AH=0x56 AL=") + da +
         " BX=1024 CX=0x0300 DX=0x0001 ES=0x2000 BP=0\ntick 2\npeek 0x20000 8\n";
}

TEST(DiskPageRun, ChosenAndDroppedImagesThroughThePage) {
  TempFolder folder;
  std::string chosen = folder.file("chosen.d88");
  std::string dropped = folder.file("dropped disk.d88");
  write_file(chosen, img_d88({{0, img_track(0, 8, 3)}}, "CHOSEN"));
  ImgTracks other = {{0, img_track(0, 8, 3)}};
  other[0].sectors[0].c = 9;  // told apart by the first byte of R 1
  write_file(dropped, img_d88(other, "DROPPED"));
  std::string ini = folder.file("host.ini");
  std::string state = folder.file("state.bin");
  std::string script = "gui answer-file " + chosen + "\ngui dialog click 1009\ndrop 1010 " + dropped +
                       "\ntick 40\n" + read_sector("0x90") + read_sector("0x91") + "save " + state + "\n";
  WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " --page DISK " + shell_quote(DISK),
                                folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> sectors = {"20000: 00 00 01 00 00 00 01 01", "20000: 09 00 01 00 09 00 01 01"};
  EXPECT_EQ(run_lines(run.output, "peek\temu\t"), sectors) << run.output;
  ProfileFile saved(ini);
  EXPECT_EQ(saved.get_string("DISK", "DISK00", ""), chosen);
  EXPECT_EQ(saved.get_string("DISK", "DISK01", ""), dropped);
  EXPECT_EQ(saved.get_string("DISK", "LASTPATHFDD", ""), folder.with_slash());

  // A fresh host with an empty ini finds both again in the state.
  std::string fresh_ini = folder.file("fresh.ini");
  WhwHostRun again = run_whw_host("--ini " + shell_quote(fresh_ini) + " " + shell_quote(DISK),
                                  folder.file("again.txt"),
                                  "load " + state + "\n" + read_sector("0x90") + read_sector("0x91"));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(run_lines(again.output, "peek\temu\t"), sectors) << again.output;
}

TEST(DiskPageRun, BadLinesAreRefused) {
  TempFolder folder;
  WhwHostRun run = run_whw_host("--page DISK " + shell_quote(DISK), folder.file("script.txt"),
                                "drop 1010\ndrop x " + folder.file("a") + "\ngui dialog click 4242\n");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("script line 1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("script line 2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("script line 3"), std::string::npos) << run.output;
}

}  // namespace
