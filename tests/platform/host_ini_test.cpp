/*
 * Checks the reading of host.ini from the program folder: values, ordered sections, modification
 * time and path resolution. The fixture points the program folder at a temporary directory, so the
 * file each test writes there is the one the host_ini functions find.
 */
#include "platform/host_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host.h"
#include "support/temp_folder.h"

namespace host_ini_test {
namespace {

class HostIniTest : public testing::Test {
 protected:
  void SetUp() override { host_set_program_folder(dir_.with_slash()); }
  // An empty string gives up the override, so later tests don't look in a deleted folder.
  void TearDown() override { host_set_program_folder(std::string()); }

  TempFolder dir_;
};

TEST_F(HostIniTest, ReadsValuesAndSectionsInFileOrder) {
  // The section holds three live entries but yields two: keys match without regard to case, so the
  // later "r = again" is dropped and R keeps /dev/sr0.
  write_file(dir_.file("host.ini"),
             "[CD-ROM drives]\r\nR = /dev/sr0\r\n; Q = no\r\nQ = discs/game.cue\r\nr = again\r\n"
             "[Host folder drive]\r\nRoot = \"share\"\r\n");
  EXPECT_EQ(host_ini_get("host folder drive", "ROOT"), "share");
  EXPECT_EQ(host_ini_get("Host folder drive", "Missing"), "");
  auto drives = host_ini_section("CD-ROM drives");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].key, "R");
  EXPECT_EQ(drives[0].value, "/dev/sr0");
  EXPECT_EQ(drives[1].key, "Q");
  EXPECT_EQ(drives[1].value, "discs/game.cue");
  EXPECT_TRUE(host_ini_section("Nothing").empty());
}

TEST_F(HostIniTest, MissingFileReadsEmptyAndHasNoTime) {
  EXPECT_EQ(host_ini_get("Host folder drive", "Root"), "");
  EXPECT_TRUE(host_ini_section("CD-ROM drives").empty());
  EXPECT_EQ(host_ini_mtime(), -1);
  write_file(dir_.file("host.ini"), "[A]\nB=1\n");
  EXPECT_GE(host_ini_mtime(), 0);
}

TEST_F(HostIniTest, PathsAreRelativeToTheProgramFolderUnlessAbsolute) {
  EXPECT_EQ(host_ini_resolve("discs/game.cue"), dir_.with_slash() + "discs/game.cue");
  EXPECT_EQ(host_ini_resolve("/dev/sr0"), "/dev/sr0");
  EXPECT_EQ(host_ini_resolve(""), "");
}

TEST_F(HostIniTest, ChangedFileIsReadAgainWithANewTime) {
  std::string path = dir_.file("host.ini");
  write_file(path, "[A]\nB=1\n");
  // Backdating by ten seconds makes the rewrite's time differ even where file times are coarse.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                             std::chrono::seconds(10));
  int64_t before = host_ini_mtime();
  write_file(path, "[A]\nB=2\n");
  EXPECT_NE(host_ini_mtime(), before);
  EXPECT_EQ(host_ini_get("A", "B"), "2");
}

}  // namespace
}  // namespace host_ini_test
