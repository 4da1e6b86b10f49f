// Floppy media as track tables: the rotation, the media classes and which
// requests a medium answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/whw/disk/disk_fixture.h"

namespace fdd_test {
namespace {

using Fdd = DiskTest;

// Builds small media sector by sector and asks the floppy code which sector comes next, which
// requests a medium answers and where a sector's data lies. The drive keeps the rotation between
// calls, so the order tests call the same function repeatedly and compare the whole sequence of
// slots and wrap flags. Other tests go past the tables, repeat a sector ID or cut the data file
// short, and expect an empty ID, -1 or zeros.
struct RotationCase {
  const char* name;
  std::vector<uint8_t> rs;      // R of slots 0, 1, ... of track 0
  std::vector<uint32_t> slots;  // slots under the head, one call after the other
  std::vector<bool> wraps;
};

// The next sector is the one with the next R, wherever its slot is: R 1, 4, 2, 5, 3 is visited as
// slots 0, 2, 4, 1, 3. The wrap is reported together with the highest R, not one call later, so
// the second row reports it at FFh although 00h and 01h still follow.
const RotationCase ROTATION_CASES[] = {
    {"interleaved", {1, 4, 2, 5, 3}, {0, 2, 4, 1, 3, 0}, {false, false, false, false, true, false}},
    {"R counts on past FFh", {0xFE, 0xFF, 0x00, 0x01}, {0, 1, 2, 3, 0}, {false, true, false, false, false}},
    {"equal R: lowest slot", {1, 2, 2, 3}, {0, 1, 3, 0}, {false, false, true, false}},
    {"a lone sector", {7}, {0, 0}, {true, true}},
};

TEST_F(Fdd, FollowingIdOrder) {
  for (const RotationCase& c : ROTATION_CASES) {
    SCOPED_TRACE(c.name);
    // Starts from empty tables, or the sectors of the previous case would stay on track 0.
    fdd_init_media(drive(0), &disk.regs_copy, disk.fdc);
    MediaBuilder b = builder(0);
    for (uint8_t r : c.rs) b.sector(0, 0, 0, r, 2);
    drive(0).slot = 0;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      SectorId id;
      uint32_t slot;
      bool wrapped = fdd_following_id(drive(0), &id, &slot);
      EXPECT_EQ(slot, c.slots[i]) << "call " << i;
      EXPECT_EQ(id.r, c.rs[slot]);
      EXPECT_EQ(wrapped, c.wraps[i]) << "call " << i;
    }
  }
}

// Unlike the walk by R, this one ignores the numbers: R 3, 1, 2 come back in the order they were
// laid down, and the wrap is reported with the last slot.
TEST_F(Fdd, ReadIdSlotGoesRoundInSlotOrder) {
  MediaBuilder b = builder(0);
  for (uint8_t r : {3, 1, 2}) b.sector(0, 0, 0, r, 2);
  std::vector<uint8_t> rs;
  std::vector<bool> wraps;
  for (int i = 0; i < 4; ++i) {
    SectorId id;
    wraps.push_back(fdd_read_id_slot(drive(0), &id));
    rs.push_back(id.r);
  }
  EXPECT_EQ(rs, (std::vector<uint8_t>{3, 1, 2, 3}));
  EXPECT_EQ(wraps, (std::vector<bool>{false, false, true, false}));
}

struct ClassCase {
  uint8_t n;
  uint32_t sectors;
  bool mfm;
  uint8_t media_class;
};

// Pairs of rows sit on either side of a limit: with N 2 in MFM, 14 sectors give 0x10 and 15 give
// 0x90. Eighteen such sectors give 0x30, but the same count in FM gives 0x90.
const ClassCase CLASS_CASES[] = {
    {0, 25, true, 0x10}, {0, 26, false, 0x90}, {1, 25, true, 0x10},  {1, 26, true, 0x90},
    {1, 14, false, 0x10}, {1, 15, false, 0x90}, {2, 18, true, 0x30}, {2, 18, false, 0x90},
    {2, 14, true, 0x10}, {2, 15, true, 0x90},  {3, 7, true, 0x10},   {3, 8, true, 0x90},
    {4, 1, true, 0x90},  {7, 1, false, 0x90},
};

TEST_F(Fdd, MediaClassByNCountAndDensity) {
  for (const ClassCase& c : CLASS_CASES)
    EXPECT_EQ(fdd_media_class(c.n, c.sectors, c.mfm), c.media_class)
        << "N " << int(c.n) << " sectors " << c.sectors << " mfm " << c.mfm;
}

TEST_F(Fdd, ClassAndModeMatching) {
  // A drive without a medium matches neither a class nor a mode.
  EXPECT_FALSE(fdd_class_matches(drive(0), 0, 0x90));
  EXPECT_FALSE(fdd_mode_matches(drive(0), 0x90));
  MediaBuilder b = builder(0);
  b.track(0, 2, 3);
  b.mount();
  struct Case {
    uint8_t media;
    std::vector<uint8_t> accepted;
  };
  const Case cases[] = {
      {0x10, {0x10, 0x70}}, {0x70, {0x10, 0x70}}, {0x30, {0x30}}, {0x90, {0x90, 0xB0}}, {0xB0, {0x90, 0xB0}},
      {0x50, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}},
  };
  for (const Case& c : cases) {
    drive(0).sectors[0][0].media_class = c.media;
    std::vector<uint8_t> accepted;
    // Setting the low bit shows that the class is taken from the upper four bits alone.
    for (uint32_t da = 0; da < 0x100; da += 0x10)
      if (fdd_class_matches(drive(0), 0, static_cast<uint8_t>(da | 1))) accepted.push_back(static_cast<uint8_t>(da));
    EXPECT_EQ(accepted, c.accepted) << "media class " << int(c.media);
  }
  // The medium still has class 0x50 from the last case above. For the modes other than 640K only
  // the number of fitting values is compared, not which ones they are.
  for (uint32_t mode : {MODE_1M, MODE_144M, MODE_640K}) {
    fdc().mode = mode;
    std::vector<uint8_t> fitting;
    for (uint32_t da = 0; da < 0x100; da += 0x10)
      if (fdd_mode_matches(drive(0), static_cast<uint8_t>(da))) fitting.push_back(static_cast<uint8_t>(da));
    if (mode == MODE_640K)
      EXPECT_EQ(fitting, (std::vector<uint8_t>{0x70, 0xF0}));
    else
      EXPECT_EQ(fitting.size(), 14u) << "mode " << mode;
  }
}

// The last argument counts the extra copies, so 2 means three stored ones: 1000, 1256 and 1512,
// then 1000 again. The index passed in carries the place from call to call, and stays 0 when there
// is a single copy.
TEST_F(Fdd, CopiesCycleThroughAllStoredCopies) {
  uint8_t index = 0;
  std::vector<uint64_t> positions;
  for (int i = 0; i < 4; ++i) positions.push_back(fdd_next_copy(1000, 256, index, 2));
  EXPECT_EQ(positions, (std::vector<uint64_t>{1000, 1256, 1512, 1000}));
  uint8_t single = 0;
  EXPECT_EQ(fdd_next_copy(1000, 256, single, 0), 1000u);
  EXPECT_EQ(single, 0);
}

TEST_F(Fdd, TracksPastTheTablesHaveNoSectors) {
  MediaBuilder b = builder(0);
  b.track(163, 3, 2);
  EXPECT_EQ(fdd_sector_count(drive(0), 163), 3u);
  EXPECT_EQ(fdd_sector_count(drive(0), 164), 0u);
  // Cylinder 200 is beyond the tables. The lookups must answer with an empty ID or -1 and not
  // index past the end.
  drive(0).cylinder = 200;
  SectorId id;
  uint32_t slot;
  EXPECT_TRUE(fdd_following_id(drive(0), &id, &slot));
  EXPECT_EQ(id.c, FDD_EMPTY);
  EXPECT_EQ(fdd_find_data_offset(drive(0), 200, 0, 1, 2), -1);
  EXPECT_EQ(fdd_slot_of(drive(0), fdd_track(255, 1), 0).c, FDD_EMPTY);
}

TEST_F(Fdd, DuplicateRAndNShareTheFirstOnesData) {
  MediaBuilder b = builder(0);
  uint32_t first = b.sector(0, 0, 0, 1, 2).position;
  b.sector(0, 0, 0, 2, 2);
  // Differs from the first sector only in its C, 5. The search for R 1 and N 2 still gives the
  // first one's position, and N 3 finds nothing.
  b.sector(0, 5, 0, 1, 2);
  EXPECT_EQ(fdd_find_data_offset(drive(0), 0, 0, 1, 2), first);
  EXPECT_EQ(fdd_find_data_offset(drive(0), 0, 0, 1, 3), -1);
}

TEST_F(Fdd, ShortDataFileReadsAsZeros) {
  MediaBuilder b = builder(0);
  b.track(0, 2, 2);
  // The file ends 100 bytes into the second sector, at 612. The other 412 bytes must be zeroed by
  // the read, which the 0xCC filling of the buffer makes visible.
  b.mount(false, 512 + 100);
  std::vector<uint8_t> buffer(512, 0xCC);
  fdd_read_data(drive(0), 512, buffer.data(), 512);
  std::vector<uint8_t> expected = sector_data(0, 0, 2, 100);
  expected.resize(512, 0);
  EXPECT_EQ(buffer, expected);
}

}  // namespace
}  // namespace fdd_test
