// Floppy image files: the loaders of every kind, the header writer, the
// rebuild after a FORMAT, new images and the refusal of malformed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/whw/disk/fdd_image.h"
#include "support/d88_images.h"
#include "tests/whw/disk/image_builders.h"

namespace fdd_image_test {
namespace {

// Tests build an image in memory, write it into the fixture's folder and mount it in drive 0, then
// compare the drive's tables and the file's bytes with what the builder put in.
class FddImage : public DiskTest {
 protected:
  // Both overrides are set through free functions and so outlive the test object. Clearing them
  // here covers a test that an ASSERT ended early; otherwise the next test would still see
  // unwritable files or failing replacements.
  void TearDown() override {
    host_file_set_writable_test(nullptr);
    host_file_fail_replace(false);
    DiskTest::TearDown();
  }
  FloppyDrive& d() { return drive(0); }
  std::string path(const std::string& name = "image.wfd") { return folder.file(name); }
  // Writes the file before mounting it, so a name used twice in a test gets the new bytes. The
  // result is the loader's own, which lets the refusal tests use this too.
  bool open(const std::vector<uint8_t>& bytes, const std::string& name = "image.wfd") {
    write_file(path(name), bytes);
    return fdd_open_image(d(), path(name));
  }
  // The bytes of a slot's copy as the medium holds them.
  std::vector<uint8_t> stored(uint32_t track, uint32_t slot, uint8_t copy = 0) {
    const SectorEntry& e = d().sectors[track][slot];
    std::vector<uint8_t> bytes(fdd_data_length(e.n));
    // Copies lie back to back behind the first one, each a full sector long: copy 2 of a 1024-byte
    // sector starts 2048 bytes after the entry's position.
    fdd_read_data(d(), e.position + uint64_t{copy} * bytes.size(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
  // A special records its length in bytes, so unlike a sector's it is not worked out from N.
  std::vector<uint8_t> stored_special(uint32_t track, uint32_t slot, uint8_t copy = 0) {
    const SpecialEntry& s = d().specials[track][slot];
    std::vector<uint8_t> bytes(s.length);
    fdd_read_data(d(), s.position + uint64_t{copy} * s.length, bytes.data(), s.length);
    return bytes;
  }
  // The header the drive's tables give.
  std::vector<uint8_t> header() {
    std::vector<uint8_t> bytes(1 << 20);
    // The writer gets the size of the buffer as its limit and returns the bytes it used; a result
    // of 0 means the header did not fit, and the vector then comes back empty.
    bytes.resize(fdd_write_header(d(), bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
  }
  // Counts tracks that hold at least one sector; a track with only specials does not count.
  uint32_t occupied_tracks() {
    uint32_t n = 0;
    for (uint32_t t = 0; t < FDD_TRACKS; ++t) n += fdd_sector_count(d(), t) ? 1 : 0;
    return n;
  }
};

ImgSector sec(uint8_t c, uint8_t h, uint8_t r, uint8_t n) { return ImgSector{c, h, r, n}; }

TEST_F(FddImage, WfdRevision0) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 3, 2);
  tracks[0].sectors[1].density = 0;
  tracks[0].sectors[1].status = 0xB0;
  tracks[0].sectors[1].st1 = 0x20;
  tracks[0].sectors[1].media_class = 0x10;
  tracks[7] = img_track(7, 2, 3);
  tracks[162] = img_track(162, 1, 7);
  ASSERT_TRUE(open(img_wfd_r0(tracks, "MY DISK", true)));
  EXPECT_STREQ(d().label, "MY DISK");
  EXPECT_EQ(d().write_protect, 1);
  EXPECT_EQ(d().image_kind, FDD_IMAGE_WFD);
  EXPECT_EQ(d().wfd_revision, 0u);
  EXPECT_EQ(d().path, path());
  EXPECT_EQ(fdd_sector_count(d(), 0), 3u);
  EXPECT_EQ(fdd_sector_count(d(), 7), 2u);
  EXPECT_EQ(fdd_sector_count(d(), 162), 1u);
  EXPECT_EQ(fdd_sector_count(d(), 163), 0u);
  EXPECT_EQ(occupied_tracks(), 3u);
  const SectorEntry& e = d().sectors[0][1];
  EXPECT_EQ(e.r, 2);
  EXPECT_EQ(e.density, 0);
  EXPECT_EQ(e.status, 0xB0);
  EXPECT_EQ(e.st1, 0x20);
  EXPECT_EQ(e.media_class, 0x10);
  // Sector data start right behind the fixed header of 68112 bytes and follow in track order
  // without gaps. Track 0 takes three sectors of 512 bytes, track 7 two of 1024, so track 162
  // starts 3584 bytes into the data.
  EXPECT_EQ(d().sectors[0][0].position, 68112u);
  EXPECT_EQ(d().sectors[7][0].position, 68112u + 3 * 512);
  EXPECT_EQ(d().sectors[162][0].position, 68112u + 3 * 512 + 2 * 1024);
  EXPECT_EQ(stored(7, 1), img_pattern(3, 1, 2, 1024));
  EXPECT_EQ(stored(162, 0), img_pattern(81, 0, 1, 8192));
}

TEST_F(FddImage, WfdRevision1CopiesSpecialsClassesAndDataStart) {
  ImgTracks tracks;
  tracks[0].sectors = {sec(0, 0, 1, 3), sec(0, 0, 2, 3), sec(0, 0, 3, 2)};
  tracks[0].sectors[1].copies = 2;
  tracks[0].sectors[2].media_class = 0x30;
  tracks[0].specials = {ImgSpecial{6, 0, 0, 2, 3, 100}};
  tracks[0].specials[0].status = 0xE0;
  tracks[0].specials[0].copies = 1;
  tracks[3] = img_track(3, 20, 1);
  tracks[3].sectors[19].density = 0;  // the last record's density counts: FM
  // The last argument puts a gap of 40 bytes before the data, so a loader that assumes the data
  // follow the track blocks directly would read the wrong bytes.
  std::vector<uint8_t> image = img_wfd_r1(tracks, "R1", false, 40);
  ASSERT_TRUE(open(image));
  EXPECT_EQ(d().wfd_revision, 1u);
  EXPECT_EQ(d().image_kind, FDD_IMAGE_WFD);
  EXPECT_STREQ(d().label, "R1");
  // Revision 1 states where its data start, as a little-endian 16-bit value at offset 272; every
  // position below is counted from it.
  uint32_t start = image[272] | image[273] << 8;
  const SectorEntry* t0 = d().sectors[0];
  EXPECT_EQ(t0[0].position, start);
  EXPECT_EQ(t0[1].position, start + 1024);
  EXPECT_EQ(t0[1].copies, 2);
  // Three lengths for copies = 2.
  EXPECT_EQ(t0[2].position, start + 1024 + 3 * 1024);
  EXPECT_EQ(stored(0, 1, 2), img_pattern(0, 0, 2, 1024, 2));
  // Class 0 is derived from the largest N, the count and the density.
  EXPECT_EQ(t0[0].media_class, fdd_media_class(3, 3, true));
  EXPECT_EQ(t0[2].media_class, 0x30);
  EXPECT_EQ(d().sectors[3][0].media_class, 0x90);
  const SpecialEntry& s = d().specials[0][0];
  EXPECT_EQ(s.command, 6);
  EXPECT_EQ(s.length, 100u);
  EXPECT_EQ(s.copies, 1);
  EXPECT_EQ(s.status, 0xE0);
  // A track's specials come after all its sectors: here 1024 bytes, then three times 1024 for the
  // copied sector, then 512.
  EXPECT_EQ(s.position, start + 1024 + 3 * 1024 + 512);
  // The builder numbers a special's patterns from 2, so copy 1 carries pattern 3 and cannot be
  // mistaken for a copy of the sector with the same ID.
  EXPECT_EQ(stored_special(0, 0, 1), img_pattern(0, 0, 2, 100, 3));
  // The special of 100 bytes has one further copy and so takes 200 bytes before the next track's
  // data.
  EXPECT_EQ(d().sectors[3][0].position, start + 1024 + 3 * 1024 + 512 + 200);
  EXPECT_EQ(stored(3, 19), img_pattern(1, 1, 20, 256));
  EXPECT_EQ(d().specials[0][1].command, FDD_EMPTY);
}

// A raw image has no header, so its size alone must give the geometry. The tracks count both
// heads: 160 tracks are 80 cylinders.
struct RawCase {
  uint32_t size;
  uint8_t n;
  uint32_t tracks, sectors;
  bool fm;
  uint8_t media_class;
};
// Size is tracks times sectors times sector length: 154 * 8 * 1024 = 1261568. The FM entry is
// smaller than its neighbour because track 0 holds 26 sectors of 128 bytes instead of 256: 1025024
// - 3328 = 1021696.
constexpr RawCase RAW_CASES[] = {
    {655360, 2, 160, 8, false, 0x10},   {737280, 2, 160, 9, false, 0x10},   {1021696, 1, 154, 26, true, 0x90},
    {1025024, 1, 154, 26, false, 0x90}, {1228800, 2, 160, 15, false, 0x90}, {1261568, 3, 154, 8, false, 0x90},
    {1419264, 3, 154, 9, false, 0x90},  {1474560, 2, 160, 18, false, 0x30},
};

TEST_F(FddImage, RawSizesAndFdi) {
  for (const RawCase& c : RAW_CASES) {
    SCOPED_TRACE(c.size);
    for (uint32_t start : {0u, 4096u}) {
      if (start && c.size != 655360) continue;  // FDI once: 659,456 bytes
      std::vector<uint8_t> image = img_raw(c.tracks, c.sectors, c.n, c.fm, start);
      ASSERT_EQ(image.size(), c.size + start);
      ASSERT_TRUE(open(image, "raw.img"));
      EXPECT_STREQ(d().label, "NORMAL FDIMAGE");
      EXPECT_EQ(d().image_kind, FDD_IMAGE_RAW);
      EXPECT_EQ(d().write_protect, 0);
      EXPECT_EQ(occupied_tracks(), c.tracks);
      EXPECT_EQ(fdd_sector_count(d(), 1), c.sectors);
      EXPECT_EQ(fdd_sector_count(d(), c.tracks), 0u);
      const SectorEntry& first = d().sectors[0][0];
      EXPECT_EQ(first.position, start);
      // Only track 0 of the FM layout differs, with N = 0 and density 0; its media class is still
      // that of the whole disk.
      EXPECT_EQ(first.n, c.fm ? 0 : c.n);
      EXPECT_EQ(first.density, c.fm ? 0 : 1);
      EXPECT_EQ(first.media_class, c.media_class);
      // The track number is cylinder * 2 + head. Track 159 is cylinder 79, head 1, and the head
      // shows up as bit 2 of ST0, which gives 4.
      uint32_t last = c.tracks - 1;
      const SectorEntry& e = d().sectors[last][c.sectors - 1];
      EXPECT_EQ(e.c, last / 2);
      EXPECT_EQ(e.h, last & 1);
      EXPECT_EQ(e.r, c.sectors);
      EXPECT_EQ(e.n, c.n);
      EXPECT_EQ(e.st0, (last & 1) << 2);
      EXPECT_EQ(e.media_class, c.media_class);
      // The last sector must end exactly at the end of the file. That checks the lengths of all
      // tracks before it, the short FM track included.
      EXPECT_EQ(e.position + fdd_data_length(c.n), c.size + start);
      EXPECT_EQ(stored(last, c.sectors - 1), img_pattern(e.c, e.h, e.r, fdd_data_length(c.n)));
      EXPECT_EQ(stored(1, 0), img_pattern(0, 1, 1, fdd_data_length(c.n)));
    }
  }
}

TEST_F(FddImage, D88) {
  ImgTracks tracks;
  tracks[0].sectors = {sec(0, 0, 1, 0), sec(0, 0, 2, 0)};
  tracks[0].sectors[0].density = 0;
  tracks[0].sectors[1].density = 0;
  tracks[5] = img_track(5, 3, 1);
  tracks[5].sectors[2].deleted = 1;
  tracks[5].sectors[1].status = 0xB0;
  std::vector<uint8_t> image = img_d88(tracks, "GAME DISK", true);
  ASSERT_TRUE(open(image, "disk.d88"));
  EXPECT_STREQ(d().label, "GAME DISK");
  EXPECT_EQ(d().write_protect, 1);
  EXPECT_EQ(d().image_kind, FDD_IMAGE_D88);
  EXPECT_EQ(fdd_sector_count(d(), 0), 2u);
  EXPECT_EQ(fdd_sector_count(d(), 5), 3u);
  EXPECT_EQ(occupied_tracks(), 2u);
  EXPECT_EQ(d().sectors[0][0].density, 0);
  EXPECT_EQ(d().sectors[0][0].media_class, fdd_media_class(0, 2, false));
  // The first track follows the 2B0h bytes of the disk header, and each sector has a 16-byte
  // header of its own; a position points past that, at the data.
  EXPECT_EQ(d().sectors[0][0].position, 0x2B0u + 16);
  EXPECT_EQ(d().sectors[5][0].density, 1);
  EXPECT_EQ(d().sectors[5][0].st0, 4);
  EXPECT_EQ(d().sectors[5][1].status, 0xB0);
  EXPECT_EQ(d().sectors[5][2].deleted, 1);
  EXPECT_EQ(stored(5, 2), img_pattern(2, 1, 3, 256));
  // The protect byte must be 0x10 exactly.
  image[0x1A] = 0x01;
  ASSERT_TRUE(open(image, "disk.d88"));
  EXPECT_EQ(d().write_protect, 0);
  // The first reserved byte of a sector header: a drive class a FORMAT
  // recorded there, with its mark in the four bytes after it, is the
  // sector's class; another value, or a class without the mark (another
  // program's bytes), is none, and the layout gives the class.
  uint32_t track5 = le_get32(&image[0x20 + 5 * 4]);
  const uint8_t classes[3] = {0x90, 0x07, 0x90};
  const bool marked[3] = {true, true, false};
  for (uint32_t i = 0; i < 3; ++i) {
    // Each sector takes 16 bytes of header and 256 of data, so the third header lies 544 bytes
    // into the track.
    uint32_t header = track5 + i * (16 + 256);
    image[header + 9] = classes[i];
    if (marked[i]) std::memcpy(&image[header + 10], "RYTC", 4);
  }
  ASSERT_TRUE(open(image, "disk.d88"));
  EXPECT_EQ(d().sectors[5][0].media_class, 0x90);
  EXPECT_EQ(d().sectors[5][1].media_class, fdd_media_class(1, 3, true));
  EXPECT_EQ(d().sectors[5][2].media_class, fdd_media_class(1, 3, true));
}

TEST_F(FddImage, AFileThatCannotBeWrittenLoadsProtected) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  std::vector<uint8_t> image = img_wfd_r0(tracks);
  // The hook reports every path as unwritable, which stands in for a read-only file without
  // touching its permissions. The image itself is not marked protected, so the protection seen
  // below comes from the file.
  host_file_set_writable_test([](const std::string&) { return false; });
  ASSERT_TRUE(open(image));
  EXPECT_EQ(d().write_protect, 1);
  std::vector<uint8_t> bytes(1024, 0x55);
  // 68112 is the first sector's data. The write must report failure and also leave the file alone,
  // which the comparison after it checks.
  EXPECT_FALSE(fdd_write_data(d(), 68112, bytes.data(), 1024));
  EXPECT_EQ(read_file(path()), std::string(image.begin(), image.end()));
}

// Bad images: each is refused with a line naming it, leaves the drive
// empty and the file as it was.
struct BadCase {
  const char* what;
  std::vector<uint8_t> bytes;
};

// Each case damages one thing in an otherwise good image, so that a refusal can be traced to it.
// Track 2 carries a special because a later case needs one to damage.
std::vector<BadCase> bad_cases() {
  std::vector<BadCase> cases;
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  tracks[2].sectors = {sec(1, 0, 1, 2)};
  tracks[2].specials = {ImgSpecial{6, 1, 0, 1, 2, 300}};
  std::vector<uint8_t> r0 = img_wfd_r0(tracks);
  std::vector<uint8_t> r1 = img_wfd_r1(tracks);
  std::vector<uint8_t> d88 = img_d88(tracks);
  // Takes its vector by value, so the good image stays whole for the next case.
  auto cut = [](std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
  };
  // The sizes end on either side of a boundary: 68111 is one byte short of the full header, and
  // 68112 + 2047 one byte short of the second 1024-byte sector's end.
  for (size_t size : {0, 1, 287, 288, 68111, 68112 + 2047}) cases.push_back({"r0 cut", cut(r0, size)});
  // The table at 288 holds a 4-byte offset for each track, so track 0's block is found at 288 and
  // track 2's at 288 + 8. Two bytes are enough for the small offsets here.
  uint32_t block0 = r1[288] | r1[289] << 8;
  // A track block is a 16-byte head followed by 16-byte records. Cutting at 15 ends inside the
  // head, cutting at 20 inside the first sector's record.
  for (size_t size : {300, 959, static_cast<int>(block0) + 15, static_cast<int>(block0) + 20}) cases.push_back({"r1 cut", cut(r1, size)});
  cases.push_back({"r1 data cut", cut(r1, r1.size() - 1)});
  std::vector<uint8_t> wrong = r0;
  wrong[13] = '2';
  cases.push_back({"signature R2", wrong});
  wrong = r1;
  wrong[14] = 1;
  cases.push_back({"signature without its NUL", wrong});
  std::vector<uint8_t> count = r1;
  // The block's head begins with the number of sectors, and the number of specials follows two
  // bytes later. The next case therefore changes the field at block0 + 2.
  img_put16(count, block0, 257);
  cases.push_back({"257 sectors", count});
  count = r1;
  img_put16(count, block0 + 2, 257);
  cases.push_back({"257 specials", count});
  std::vector<uint8_t> special = r1;
  uint32_t block2 = special[288 + 8] | special[289 + 8] << 8;
  // Past the block's 16-byte head and track 2's only sector record lies the special's record. The
  // 32-bit field at its offset 10 becomes 10000000h, far more than the file could hold.
  img_put32(special, block2 + 16 + 16 + 10, 0x10000000);
  cases.push_back({"special past the end", special});
  // Files that cannot be D88 images, the container's own table of them.
  for (const D88Refused& refused : d88_refused_images()) cases.push_back({refused.what, refused.bytes});
  // A raw image is known by its exact size, so one byte fewer or more than 1474560 matches no
  // layout and must not be rounded to one.
  for (int delta : {-1, 1}) cases.push_back({"raw one off", std::vector<uint8_t>(1474560 + delta, 0)});
  return cases;
}

TEST_F(FddImage, MalformedImagesAreRefused) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.what);
    // A good image first, so a refusal must empty the drive.
    ImgTracks good;
    good[9] = img_track(9, 1, 2);
    ASSERT_TRUE(open(img_wfd_r0(good), "good.wfd"));
    // Cleared after the good image is mounted, so the single line expected below can only come
    // from the refusal.
    kvr_host_clear_log();
    EXPECT_FALSE(open(c.bytes, "bad.img"));
    EXPECT_FALSE(fdd_has_medium(d()));
    EXPECT_EQ(occupied_tracks(), 0u);
    EXPECT_EQ(d().specials[2][0].command, FDD_EMPTY);
    EXPECT_TRUE(d().path.empty());
    std::vector<std::string> lines = log_of("message");
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests that the line
    // begins with the file's path.
    EXPECT_EQ(lines[0].rfind(path("bad.img") + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(read_file(path("bad.img")), std::string(c.bytes.begin(), c.bytes.end()));
  }
  kvr_host_clear_log();
  EXPECT_FALSE(fdd_open_image(d(), path("missing.wfd")));
  EXPECT_EQ(log_of("message"), std::vector<std::string>{path("missing.wfd") + ": cannot be opened"});
}

// A file that cannot be a D88 image is refused with the reason the
// container gives; a D88 image with bytes behind its disk, or whose last
// sector the file cuts short, mounts (its tracks as the walk finds them).
TEST_F(FddImage, AD88ImageIsRefusedOnlyWhereItsHeaderContradictsTheFile) {
  for (const D88Refused& refused : d88_refused_images()) {
    SCOPED_TRACE(refused.what);
    kvr_host_clear_log();
    EXPECT_FALSE(open(refused.bytes, "bad.d88"));
    // Comparing the whole log also proves that a refusal writes one line and no more.
    EXPECT_EQ(log_of("message"), std::vector<std::string>{path("bad.d88") + ": " + d88_fault_text(refused.fault)});
  }
  for (const D88OddImage& image : d88_odd_images()) {
    SCOPED_TRACE(image.what);
    EXPECT_TRUE(open(image.bytes, "odd.d88"));
  }
}

TEST_F(FddImage, HeaderRoundTripsForBothRevisions) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 3, 2);
  tracks[0].sectors[2].density = 0;
  tracks[0].sectors[2].status = 0xA0;
  tracks[0].sectors[2].st2 = 0x20;
  tracks[1] = img_track(1, 2, 3);
  tracks[1].sectors[0].copies = 1;
  tracks[1].sectors[1].media_class = 0x90;
  tracks[1].specials = {ImgSpecial{2, 0, 1, 1, 3, 64}};
  tracks[1].specials[0].copies = 2;
  tracks[1].specials[0].st0 = 0x44;
  tracks[163] = img_track(163, 1, 1);
  for (int revision : {0, 1}) {
    SCOPED_TRACE(revision);
    if (revision == 0) {
      tracks[1].sectors[0].copies = 0;
      tracks[1].specials.clear();
      tracks.erase(163);
    }
    std::vector<uint8_t> image = revision ? img_wfd_r1(tracks, "ROUND", true) : img_wfd_r0(tracks, "ROUND", true);
    ASSERT_TRUE(open(image));
    // The second mount overwrites the drive's tables, so the first state is copied before it.
    auto before = std::make_unique<FloppyDrive>(d());
    std::vector<uint8_t> written = header();
    // No gap was asked for, so in revision 1 the header ends exactly where the data start; in
    // revision 0 its length is fixed.
    ASSERT_EQ(written.size(), revision ? image[272] | image[273] << 8 : 68112u);
    // With one byte too little room the writer must return 0. The buffer is copied only after this
    // call, so anything the call spoiled in it would show in the second mount.
    EXPECT_EQ(fdd_write_header(d(), written.data(), static_cast<uint32_t>(written.size() - 1)), 0u);
    std::vector<uint8_t> again = written;
    // The written header goes in front of the original data. Positions are part of the tables, so
    // the comparison below also fails if the header sends a sector elsewhere.
    again.insert(again.end(), image.begin() + static_cast<long>(written.size()), image.end());
    ASSERT_TRUE(open(again, "again.wfd"));
    EXPECT_EQ(std::memcmp(before->sectors, d().sectors, sizeof d().sectors), 0);
    EXPECT_EQ(std::memcmp(before->specials, d().specials, sizeof d().specials), 0);
    EXPECT_STREQ(d().label, "ROUND");
    EXPECT_EQ(d().write_protect, 1);
    EXPECT_EQ(d().wfd_revision, static_cast<uint32_t>(revision));
  }
}

// Gives IDs that differ only in R. The order of rs is kept and becomes the order of the sectors on
// the formatted track.
std::vector<SectorId> ids_of(uint8_t c, uint8_t h, std::vector<uint8_t> rs, uint8_t n) {
  std::vector<SectorId> ids;
  for (uint8_t r : rs) ids.push_back({c, h, r, n});
  return ids;
}

TEST_F(FddImage, FormatOnRevision0GivesTheImageOfTheNewLayout) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rs;
    uint8_t n;
  };
  const Case cases[] = {
      {"the same layout", {1, 2, 3}, 3},
      {"the same layout, new order", {3, 1, 2}, 3},
      {"more sectors", {1, 2, 3, 4, 5}, 2},
      {"other N", {1, 2, 3}, 2},
      {"none", {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImgTracks tracks;
    tracks[0] = img_track(0, 2, 2);
    tracks[3] = img_track(3, 3, 3);
    tracks[4] = img_track(4, 1, 1);
    // Each case mounts a fresh image, since the FORMAT before it rewrote the file and the tables.
    ASSERT_TRUE(open(img_wfd_r0(tracks)));
    // Cylinder 1 and head 1 select track 3, which lies between tracks 0 and 4, so a change of its
    // size has to move the data behind it.
    d().cylinder = 1;
    d().head = 1;
    std::vector<SectorId> ids = ids_of(1, 1, c.rs, c.n);
    ASSERT_EQ(fdd_format_track(d(), ids.data(), static_cast<uint32_t>(ids.size()), c.n, 0xE5, true, 0x90),
              FddFormat::DONE);
    ImgTracks expected_tracks = tracks;
    expected_tracks[3].sectors.clear();
    for (const SectorId& id : ids) {
      ImgSector s{id.c, id.h, id.r, id.n};
      s.st0 = 4;
      s.media_class = 0x90;
      expected_tracks[3].sectors.push_back(s);
    }
    std::vector<uint8_t> expected = img_wfd_r0(expected_tracks);
    // The new layout's data are the fill byte, whatever the old one was.
    size_t track3 = 68112 + 2 * 512;
    // The old track 3 takes three sectors of 1024 bytes after track 0's two of 512; from here on
    // the old file holds track 4.
    size_t old_tail = track3 + 3 * 1024;
    std::vector<uint8_t> old = img_wfd_r0(tracks);
    // The builder supplies the right header, but it fills sectors with its pattern. Its data are
    // cut off where track 3 begins and replaced by fill bytes and the old tail. With five sectors
    // of 512 bytes, 2560 bytes replace 3072 and track 4 moves forward by 512.
    expected.resize(track3);
    for (const SectorId& id : ids) expected.insert(expected.end(), fdd_data_length(id.n), 0xE5);
    expected.insert(expected.end(), old.begin() + static_cast<long>(old_tail), old.end());
    std::string file = read_file(path());
    EXPECT_EQ(file, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(fdd_sector_count(d(), 3), ids.size());
    EXPECT_TRUE(fdd_has_medium(d()));
  }
}

TEST_F(FddImage, FormatOnRevision1KeepsEveryOtherSectorAndSpecial) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  tracks[0].sectors[1].copies = 2;
  tracks[0].specials = {ImgSpecial{6, 0, 0, 1, 3, 50}};
  tracks[2] = img_track(2, 3, 2);
  tracks[2].specials = {ImgSpecial{1, 1, 0, 1, 2, 40}};
  tracks[5] = img_track(5, 2, 1);
  tracks[5].sectors[0].copies = 1;
  tracks[5].specials = {ImgSpecial{2, 2, 1, 1, 1, 30}};
  tracks[5].specials[0].copies = 1;
  std::vector<uint8_t> image = img_wfd_r1(tracks, "R1", false, 16);
  // Four bytes that belong to no sector, to show whether the rewrite drops what it cannot assign.
  image.insert(image.end(), {'T', 'A', 'I', 'L'});
  ASSERT_TRUE(open(image));
  d().cylinder = 1;
  d().head = 0;
  std::vector<SectorId> ids = ids_of(1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
  // The class is given as 0, so it is derived from the new layout: N = 1, nine sectors, FM.
  ASSERT_EQ(fdd_format_track(d(), ids.data(), 9, 1, 0x4E, false, 0), FddFormat::DONE);
  EXPECT_EQ(fdd_sector_count(d(), 2), 9u);
  EXPECT_EQ(d().sectors[2][0].density, 0);
  EXPECT_EQ(d().sectors[2][0].media_class, fdd_media_class(1, 9, false));
  EXPECT_EQ(stored(2, 8), std::vector<uint8_t>(256, 0x4E));
  // The FORMAT replaces the whole track, so the special recorded on it goes too.
  EXPECT_EQ(d().specials[2][0].command, FDD_EMPTY);
  // Every other sector and special reads as before, copies and all.
  EXPECT_EQ(stored(0, 0), img_pattern(0, 0, 1, 1024));
  for (uint8_t copy = 0; copy < 3; ++copy) EXPECT_EQ(stored(0, 1, copy), img_pattern(0, 0, 2, 1024, copy));
  EXPECT_EQ(d().sectors[0][1].copies, 2);
  EXPECT_EQ(stored_special(0, 0), img_pattern(0, 0, 1, 50, 2));
  EXPECT_EQ(stored(5, 0, 1), img_pattern(2, 1, 1, 256, 1));
  EXPECT_EQ(stored(5, 1), img_pattern(2, 1, 2, 256));
  EXPECT_EQ(stored_special(5, 0, 1), img_pattern(2, 1, 1, 30, 3));
  EXPECT_EQ(d().specials[5][0].command, 2);
  EXPECT_EQ(d().specials[5][0].copies, 1);
  // What lay behind the data is carried along.
  std::string file = read_file(path());
  EXPECT_EQ(file.substr(file.size() - 5), "\x01" "TAIL");  // the last special's last byte (H), then the tail
  // Nine 256-byte sectors for three of 512, one special of 40 and the gap
  // gone, the track's block 80 bytes longer.
  EXPECT_EQ(file.size(), image.size() + 9 * 256 - 3 * 512 - 40 - 16 + 80);
}

TEST_F(FddImage, AFailedFormatLeavesTheImageAndTheTables) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  tracks[162] = img_track(162, 1, 3);
  std::vector<uint8_t> image = img_wfd_r0(tracks);
  ASSERT_TRUE(open(image));
  // The tables are compared byte for byte after each case, so a FORMAT that changes them before it
  // has succeeded is caught.
  auto before = std::make_unique<FloppyDrive>(d());
  std::vector<SectorId> ids = ids_of(0, 0, {1, 2, 3}, 2);
  // Revision 0 has room for 26 sectors on a track, so 27 is the smallest number it cannot hold.
  std::vector<SectorId> many(27, SectorId{0, 0, 1, 0});
  struct Case {
    const char* what;
    uint8_t cylinder, head;
    const std::vector<SectorId>* ids;
    bool rename_fails;
    FddFormat result;
  };
  const Case cases[] = {
      {"rename refused", 0, 0, &ids, true, FddFormat::FAILED},
      {"27 sectors on revision 0", 0, 0, &many, false, FddFormat::NOT_HELD},
      {"track 163 on revision 0", 81, 1, &ids, false, FddFormat::NOT_HELD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d().cylinder = c.cylinder;
    d().head = c.head;
    // Makes the last step fail, when the rewritten image should take the place of the old one. It
    // is switched off again before the checks, so the next case runs normally.
    host_file_fail_replace(c.rename_fails);
    EXPECT_EQ(fdd_format_track(d(), c.ids->data(), static_cast<uint32_t>(c.ids->size()), 2, 0xE5, true, 0), c.result);
    host_file_fail_replace(false);
    EXPECT_EQ(read_file(path()), std::string(image.begin(), image.end()));
    EXPECT_EQ(std::memcmp(before->sectors, d().sectors, sizeof d().sectors), 0);
    EXPECT_TRUE(fdd_has_medium(d()));
    // The folder holds the image and nothing else; a temporary file left behind would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no temporary file left
  }
}

// An image is its drive's while mounted: the other drive (by its name or
// through a link) and any other opener are refused with a message that
// says why; a FORMAT that writes the image anew keeps it held, and the
// drive's writes after it land in the new file.
TEST_F(FddImage, AMountedImageIsHeldByItsDriveAlone) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  ASSERT_TRUE(open(img_wfd_r0(tracks)));
  std::filesystem::create_symlink("image.wfd", folder / "link.wfd");
  // Both names lead to one file, so the check must compare files and not paths. The message still
  // shows the name the caller gave.
  for (const std::string& again : {path(), path("link.wfd")}) {
    kvr_host_clear_log();
    EXPECT_FALSE(fdd_open_image(drive(1), again));
    EXPECT_EQ(log_of("message"), std::vector<std::string>{again + ": is already in drive 0"});
    EXPECT_FALSE(fdd_has_medium(drive(1)));
  }
  bool writable = false, busy = false;
  EXPECT_EQ(host_file_open_image(path(), &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  // Nor does a new image take its name while it is mounted.
  std::string before = read_file(path());
  // A new image may replace an older file of the same name, but not one that is mounted; the call
  // fails before it changes a byte.
  EXPECT_FALSE(fdd_new_image(path()));
  EXPECT_EQ(read_file(path()), before);
  d().cylinder = 0;
  d().head = 1;
  std::vector<SectorId> ids = ids_of(0, 1, {1, 2}, 2);
  // This FORMAT puts a new file under the old name. The hold has to pass to that file, or another
  // opener could take it while the drive is still using it.
  ASSERT_EQ(fdd_format_track(d(), ids.data(), 2, 2, 0xE5, true, 0), FddFormat::DONE);
  EXPECT_EQ(host_file_open_image(path(), &writable, &busy), HOST_FILE_NONE);
  EXPECT_TRUE(busy);
  std::vector<uint8_t> bytes(512, 0x6B);
  // Writes the second sector of the formatted track. Finding 6Bh there and E5h in its neighbour,
  // read by name, proves that the drive writes to the new file and not to the replaced one.
  ASSERT_TRUE(fdd_write_data(d(), d().sectors[1][1].position, bytes.data(), 512));
  std::string file = read_file(path());
  EXPECT_EQ(file.substr(d().sectors[1][1].position, 512), std::string(512, '\x6B'));
  EXPECT_EQ(file.substr(d().sectors[1][0].position, 512), std::string(512, '\xE5'));
  fdd_close(d());
  int other = host_file_open_image(path(), &writable, &busy);
  ASSERT_NE(other, HOST_FILE_NONE);
  kvr_host_clear_log();
  // The holder is now an opener outside the drives, so the message names no drive and the reason
  // differs from the one above.
  EXPECT_FALSE(fdd_open_image(drive(1), path()));
  EXPECT_EQ(log_of("message"), std::vector<std::string>{path() + ": is in use by another program"});
  host_file_close(other);
  EXPECT_TRUE(fdd_open_image(drive(1), path()));
}

// An image protected in its header is mounted shared: another opener that
// only reads it gets it beside the drive, a writer does not. An image the
// drive may write it holds alone, and it is refused while another opener
// shares the file.
TEST_F(FddImage, AProtectedImageIsSharedAndAWritableOneHeldAlone) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  bool writable = false, busy = false;
  // The final true asks for a shared, read-only open; without it the call below asks for sole use.
  auto shared = [&](const std::string& name) { return host_file_open_image(path(name), &writable, &busy, true); };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool protect;
  };
  const Case cases[] = {
      {"p.wfd", img_wfd_r0(tracks, "P", true), true},
      {"p.d88", img_d88(tracks, "P", true), true},
      {"w.wfd", img_wfd_r0(tracks), false},
      {"w.d88", img_d88(tracks, "W"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open(c.bytes, c.name));
    EXPECT_EQ(d().write_protect, c.protect ? 1 : 0);
    int other = shared(c.name);
    EXPECT_EQ(other != HOST_FILE_NONE, c.protect);
    // Sole use is refused in every case while the image is mounted, since even a protected image
    // is held against writers.
    EXPECT_EQ(host_file_open_image(path(c.name), &writable, &busy), HOST_FILE_NONE);
    EXPECT_TRUE(busy);
    host_file_close(other);
    fdd_close(d());
    // Mounted beside one that shares the file.
    other = shared(c.name);
    ASSERT_NE(other, HOST_FILE_NONE);
    kvr_host_clear_log();
    // The same pair in reverse order: the drive can join a sharing opener only if the image is
    // protected and so needs no sole use.
    EXPECT_EQ(fdd_open_image(d(), path(c.name)), c.protect);
    // A successful mount must log nothing, so the expected list is empty for protected images.
    EXPECT_EQ(log_of("message"),
              c.protect ? std::vector<std::string>{} : std::vector<std::string>{path(c.name) + ": is in use by another program"});
    EXPECT_EQ(fdd_has_medium(d()), c.protect);
    host_file_close(other);
    fdd_close(d());
  }
}

// A D88 track whose headers claim more sectors than it stores, formatted
// with that many: the new track goes behind the image, and the following
// track keeps its bytes and its sectors.
TEST_F(FddImage, AFormatOfAnOverstatedD88TrackLeavesTheNextOne) {
  const D88OddImage odd = d88_odd_images()[1];
  // The image is picked by its index, so this stops the test if the table is reordered and another
  // image takes that place.
  ASSERT_STREQ(odd.what, "an overstated count");
  ASSERT_TRUE(open(odd.bytes, "odd.d88"));
  d().cylinder = 0;
  d().head = 0;
  std::vector<SectorId> ids = ids_of(0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
  ASSERT_EQ(fdd_format_track(d(), ids.data(), 9, 3, 0x4E, true, 0), FddFormat::DONE);
  std::string file = read_file(path("odd.d88"));
  // The track table starts at 20h with four bytes for each track, so this is where track 1 starts
  // in the image.
  uint32_t next = le_get32(&odd.bytes[0x20 + 4]);
  ASSERT_GT(file.size(), odd.bytes.size());
  // Covers everything from track 1 to the old end of the file. Had the nine sectors been written
  // over the old track, they would have run into these bytes.
  EXPECT_EQ(file.substr(next, odd.bytes.size() - next), std::string(odd.bytes.begin() + next, odd.bytes.end()));
  EXPECT_EQ(fdd_sector_count(d(), 0), 9u);
  EXPECT_EQ(stored(0, 8), std::vector<uint8_t>(1024, 0x4E));
  EXPECT_EQ(fdd_sector_count(d(), 1), 8u);
  EXPECT_EQ(stored(1, 0)[5], d88_odd_byte(1, 9, 5));
}

// A FORMAT of an image reached through a symbolic link formats the file
// the link names, whether it writes in place (D88) or writes the image
// anew (WFD); the link stays.
TEST_F(FddImage, AFormatThroughALinkFormatsTheFileItNames) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 2, 3);
  std::filesystem::create_directory(folder / "real");
  for (const char* name : {"image.d88", "image.wfd"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = std::string(name) == "image.d88" ? img_d88(tracks) : img_wfd_r0(tracks);
    write_file(folder / "real" / name, bytes);
    // The target is relative and is resolved from the link's own folder, so it reaches the file in
    // real.
    std::filesystem::create_symlink(std::string("real/") + name, folder / name);
    ASSERT_TRUE(fdd_open_image(d(), path(name)));
    d().cylinder = 0;
    d().head = 0;
    std::vector<SectorId> ids = ids_of(0, 0, {1, 2}, 3);
    ASSERT_EQ(fdd_format_track(d(), ids.data(), 2, 3, 0x4E, true, 0), FddFormat::DONE);
    // Putting the new file under the link's name would turn the link into a plain file and leave
    // the one in real unformatted; this line and the next rule out both.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / name));
    // A full sector of 4Eh can only come from the FORMAT, as the builder fills sectors with its
    // pattern.
    EXPECT_NE(read_file(folder / "real" / name).find(std::string(1024, '\x4E')), std::string::npos);
    EXPECT_EQ(stored(0, 1), std::vector<uint8_t>(1024, 0x4E));
    fdd_close(d());
  }
}

TEST_F(FddImage, NewImageIsAnEmptyRevision0) {
  std::string file = path("new.wfd");
  // The name is already taken by a file that is no image and is not mounted; it must be replaced
  // completely.
  write_file(file, "an older file");
  ASSERT_TRUE(fdd_new_image(file));
  std::vector<uint8_t> expected = img_wfd_r0({}, "New FD Image");
  EXPECT_EQ(read_file(file), std::string(expected.begin(), expected.end()));
  ASSERT_TRUE(fdd_open_image(d(), file));
  EXPECT_EQ(occupied_tracks(), 0u);
  // Even a slot without a sector has a defined ST0 in a new image, here 44h.
  EXPECT_EQ(d().sectors[5][0].st0, 0x44);
  // The parent folder does not exist, so no file can be created and the call reports failure.
  EXPECT_FALSE(fdd_new_image(folder.file("no/such/folder.wfd")));
}

}  // namespace
}  // namespace fdd_image_test
