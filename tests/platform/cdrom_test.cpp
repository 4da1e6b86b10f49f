#include "platform/cdrom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/cd_images.h"
#include "support/open_descriptors.h"
#include "support/temp_folder.h"

namespace cdrom_test {
namespace {

using namespace cd_images;

class CdDiscTest : public testing::Test {
 protected:
  void SetUp() override {
    write_all(dir_);
    host_set_program_folder(dir_.with_slash());
    cd_drive_forget_all();
    cd_notice_hook = [](const std::string& text) { notices().push_back(text); };
    notices().clear();
  }
  void TearDown() override {
    cd_notice_hook = nullptr;
    cd_fail_read(0);
    cd_drive_forget_all();
    host_set_program_folder(std::string());
  }
  static std::vector<std::string>& notices() {
    static std::vector<std::string> list;
    return list;
  }
  std::shared_ptr<CdDisc> open(const std::string& name) {
    std::string error;
    auto disc = cd_disc_open(dir_.file(name), &error);
    EXPECT_TRUE(disc) << error;
    return disc;
  }
  void set_host_ini(const std::string& text) {
    write_file(dir_.file("host.ini"), text);
    // A new modification time even within the file system's resolution.
    static int step = 0;
    std::filesystem::last_write_time(dir_.file("host.ini"), std::filesystem::file_time_type::clock::now() +
                                                               std::chrono::seconds(++step));
  }

  TempFolder dir_;
};

// Each image kind gives the same data sectors, its tracks and lead-out.
TEST_F(CdDiscTest, EveryImageKindReadsTheSameDisc) {
  std::vector<uint8_t> iso = iso_bytes();
  for (const char* name : {"disc.iso", "disc.cue", "disc.toc"}) {
    SCOPED_TRACE(name);
    auto disc = open(name);
    ASSERT_TRUE(disc);
    bool sheet = std::string(name) != "disc.iso";
    ASSERT_EQ(disc->tracks().size(), sheet ? 2u : 1u);
    EXPECT_FALSE(disc->tracks()[0].audio);
    EXPECT_EQ(disc->tracks()[0].start, 0);
    EXPECT_EQ(disc->leadout(), sheet ? DATA_SECTORS + AUDIO_SECTORS : DATA_SECTORS);
    uint8_t sector[SECTOR];
    for (int lba : {0, 16, DATA_SECTORS - 1}) {
      ASSERT_TRUE(disc->read_cooked(lba, sector));
      EXPECT_EQ(0, std::memcmp(sector, &iso[static_cast<size_t>(lba) * SECTOR], SECTOR)) << lba;
    }
    uint8_t raw[RAW];
    ASSERT_TRUE(disc->read_raw(17, raw));
    const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x17, 1};
    EXPECT_EQ(0, std::memcmp(raw, header, 16));
    EXPECT_EQ(0, std::memcmp(raw + 16, &iso[17 * SECTOR], SECTOR));
    EXPECT_FALSE(disc->read_cooked(disc->leadout(), sector));
    if (sheet) {
      EXPECT_TRUE(disc->tracks()[1].audio);
      EXPECT_EQ(disc->tracks()[1].start, DATA_SECTORS);
      EXPECT_FALSE(disc->read_cooked(DATA_SECTORS, sector));  // audio has no cooked form
      int16_t samples[588 * 2];
      ASSERT_TRUE(disc->read_audio(DATA_SECTORS + 3, samples));
      EXPECT_EQ(samples[0], audio_left(3 * 588));
      EXPECT_EQ(samples[2 * 587 + 1], audio_right(3 * 588 + 587));
      EXPECT_FALSE(disc->read_audio(0, samples));
    }
  }
}

TEST_F(CdDiscTest, InjectedFailureHitsTheNthReadOnly) {
  auto disc = open("disc.iso");
  uint8_t sector[SECTOR];
  cd_fail_read(2);
  EXPECT_TRUE(disc->read_cooked(1, sector));
  EXPECT_FALSE(disc->read_cooked(1, sector));
  EXPECT_TRUE(disc->read_cooked(1, sector));
}

// Bad input: a clear reason, no disc, no crash.
TEST_F(CdDiscTest, BadImagesAreRefusedWithAReason) {
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("short.bin"), std::vector<uint8_t>(bin.begin(), bin.begin() + 30 * RAW + 1000));
  write_file(dir_.file("half.bin"), std::vector<uint8_t>(bin.begin(), bin.begin() + 10 * RAW));
  std::filesystem::create_directory(dir_ / "sub");
  struct Case {
    const char* name;
    std::string text;  // the sheet or image
    const char* reason;
  } cases[] = {
      {"missing.cue", cue_text("nothing.bin"), "missing"},
      {"absolute.cue", cue_text(dir_.file("disc.bin")), "outside"},
      {"sub/up.cue", cue_text("../disc.bin"), "outside"},
      {"backslash.cue", cue_text("\\etc\\disc.bin"), "outside"},
      {"past.cue", cue_text("half.bin"), ""},
      {"truncated.cue", cue_text("short.bin"), "cut short"},
      {"empty.cue", "", "no tracks"},
      {"empty.iso", "", "2048"},
      {"odd.iso", std::string(3000, 'x'), "2048"},
      {"garbage.cue", "FILE \"disc.bin\" BINARY\n\x01\x02 TRACK zz\nINDEX 99:99:99\n", ""},
      {"garbage.toc", "TRACK TRACK {{{ DATAFILE \"disc.bin\" 77\n", ""},
      {"missing.toc", "CD_ROM\nTRACK AUDIO\nFILE \"gone.bin\" 0 00:01:00\n", "missing"},
      {"past.toc", "CD_ROM\nTRACK AUDIO\nFILE \"disc.bin\" 0 09:00:00\n", ""},
  };
  // A refused sheet leaves none of its files open, and a disc already open
  // on one of them keeps its own descriptor.
  auto held = open("disc.toc");
  int before = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file(c.name), c.text);
    std::string error;
    EXPECT_FALSE(cd_disc_open(dir_.file(c.name), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(open_descriptors(), before);
  std::vector<uint8_t> sector(2048);
  EXPECT_TRUE(held->read_cooked(16, sector.data()));
  std::string error;
  EXPECT_FALSE(cd_disc_open(dir_.file("nowhere.iso"), &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(CdDiscTest, SheetMayNameFilesBelowItsFolder) {
  std::filesystem::create_directory(dir_ / "tracks");
  std::filesystem::copy_file(dir_.file("disc.bin"), dir_.file("tracks/disc.bin"));
  write_file(dir_.file("below.cue"), cue_text("tracks/../tracks/disc.bin"));
  EXPECT_TRUE(open("below.cue"));
}

TEST_F(CdDiscTest, HostIniMapsLettersAndAChangeIsARemovalAndAnArrival) {
  set_host_ini("[CD-ROM drives]\nQ = disc.iso\nr = disc.cue\nS = broken.cue\n");
  EXPECT_EQ(cd_drive_list(), (std::vector<int>{16, 17, 18}));
  EXPECT_FALSE(cd_drive_mapped(0));
  auto changes = cd_drive_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].index == 16 && changes[0].arrived);
  EXPECT_TRUE(changes[1].index == 17 && changes[1].arrived);
  EXPECT_EQ(notices().size(), 1u);  // S cannot be read
  EXPECT_FALSE(cd_drive_disc(18));
  EXPECT_TRUE(cd_drive_changes().empty());

  set_host_ini("[CD-ROM drives]\nQ = disc.toc\nR = disc.cue\n");
  changes = cd_drive_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].index == 16 && !changes[0].arrived);
  EXPECT_TRUE(changes[1].index == 16 && changes[1].arrived);
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 2u);

  cd_drive_eject(17);
  changes = cd_drive_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].index == 17 && !changes[0].arrived);
  EXPECT_FALSE(cd_drive_disc(17));
  cd_drive_recheck(17);
  EXPECT_TRUE(cd_drive_disc(17));
}

TEST_F(CdDiscTest, InsertionHoldsUntilHostIniChanges) {
  set_host_ini("[CD-ROM drives]\nQ = disc.iso\n");
  cd_drive_insert(16, "disc.cue");
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 2u);
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 2u);
  set_host_ini("[CD-ROM drives]\nQ = disc.iso\n");
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 1u);
}

}  // namespace
}  // namespace cdrom_test
