// Real floppy drives: the track tables of both kinds, the device host.ini
// maps a letter to, and BIOS transfers that land at the sector's byte
// position or fail honestly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/whw/disk/fdd_real.h"
#include "tests/whw/disk/image_builders.h"

namespace fdd_real_test {
namespace {

// Mounts a drive on a host device instead of an image, with a plain file in the fixture's folder
// standing for the device. SetUp writes a host.ini that maps A to that file and C to a path that
// does not exist, and leaves B unmapped; the tests then transfer through the BIOS code or through
// the controller's ports. Mounting succeeds even when the device cannot be reached, so a failure
// shows only at the transfer, in AH and in the status registers.
class FddReal : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    write_file(folder.file("host.ini"), "[Floppy drives]\r\nA = floppy.img\r\nC = /nowhere/fd0\r\n");
    disk.settings[0].image_mode = 0;
    disk.settings[0].drive_letter = "A";
    disk.settings[0].drive_kind = 1;
    disk.settings[0].real_write_protect = 0;
  }
  // The floppy in drive A: 1.44 MB patterned as its sectors.
  std::vector<uint8_t> insert_floppy(size_t keep = SIZE_MAX) {
    std::vector<uint8_t> bytes = img_raw(160, 18, 2, false);
    // The whole floppy is 160 × 18 × 512 = 1,474,560 bytes. A smaller keep cuts it short, and the
    // default SIZE_MAX leaves it whole.
    bytes.resize(std::min(keep, bytes.size()));
    write_file(folder.file("floppy.img"), bytes);
    return bytes;
  }
  // A BIOS data command on drive 0 of class 30h: cylinder 1, head 1, R 1.
  bool transfer(uint8_t ah, uint16_t bytes) {
    CpuRegisterBlock& b = disk.regs_copy;
    b.set_u8(CPU_AH, ah);
    b.set_u8(CPU_AL, 0x30);
    b.set_u16(CPU_BX, bytes);
    b.set_u8(CPU_CL, 1);
    // CH holds N, and N 2 means 512 bytes a sector, so a count of 1,024 in BX runs from R 1 into R
    // 2.
    b.set_u8(CPU_CH, 2);
    b.set_u8(CPU_DL, 1);
    b.set_u8(CPU_DH, 1);
    b.set_u16(CPU_ES, 0x2000);
    // The segment base is set by hand along with ES and has to agree with it: 0x2000 × 16 =
    // 0x20000, where the tests place and look for the data.
    b.set_u32(CPU_ES_BASE, 0x20000);
    b.set_u16(CPU_BP, 0);
    return fdd_execute(drive(0));
  }
  uint8_t ah() { return disk.regs_copy.u8(CPU_AH); }
};

TEST_F(FddReal, TablesOfBothKinds) {
  struct Case {
    uint8_t kind;
    uint32_t tracks, sectors, length;
    uint8_t n, media_class;
  };
  for (const Case& c : {Case{0, 154, 8, 1024, 3, 0x90}, Case{1, 160, 18, 512, 2, 0x30}}) {
    SCOPED_TRACE(c.kind);
    fdd_real_open(drive(1), c.kind, 1);
    EXPECT_TRUE(fdd_has_medium(drive(1)));
    EXPECT_EQ(drive(1).write_protect, 1);
    EXPECT_EQ(drive(1).image_kind, FDD_IMAGE_NONE);
    for (uint32_t t : {0u, 1u, c.tracks - 1}) {
      ASSERT_EQ(fdd_sector_count(drive(1), t), c.sectors) << t;
      for (uint32_t s = 0; s < c.sectors; ++s) {
        const SectorEntry& e = drive(1).sectors[t][s];
        EXPECT_EQ(std::vector<uint8_t>({e.c, e.h, e.r, e.n, e.density, e.deleted, e.status, e.st0, e.st1, e.st2,
                                        e.media_class}),
                  std::vector<uint8_t>({static_cast<uint8_t>(t / 2), static_cast<uint8_t>(t & 1),
                                        static_cast<uint8_t>(s + 1), c.n, 1, 0, 0,
                                        static_cast<uint8_t>((t & 1) << 2), 0, 0, c.media_class}));
        // Positions run on without gaps through both heads. For kind 1, track 159 and slot 17 give
        // (159 × 18 + 17) × 512 = 1,474,048, the start of the floppy's last 512 bytes.
        EXPECT_EQ(e.position, (t * c.sectors + s) * c.length);
      }
    }
    EXPECT_EQ(fdd_sector_count(drive(1), c.tracks), 0u);
    // Track 163 lies past both layouts, whose last tracks are 153 and 159.
    EXPECT_EQ(fdd_sector_count(drive(1), 163), 0u);
  }
  fdd_close(drive(1));
}

TEST_F(FddReal, ReadsAndWritesLandAtTheSectorsPosition) {
  std::vector<uint8_t> bytes = insert_floppy();
  ASSERT_TRUE(fdd_open_image(drive(0), "A"));
  EXPECT_EQ(drive(0).path, "A");
  EXPECT_EQ(drive(0).sectors[3][0].position, 27648u);  // C/H/R 1/1/1: (3 × 18) × 512
  ASSERT_TRUE(transfer(0x56, 1024));
  EXPECT_EQ(ah(), 0);
  EXPECT_EQ(memory(0x20000, 1024), std::vector<uint8_t>(bytes.begin() + 27648, bytes.begin() + 27648 + 1024));
  fill_memory(0x20000, 512, 0x5A);
  ASSERT_TRUE(transfer(0x55, 512));
  std::string after = read_file(folder.file("floppy.img"));
  ASSERT_EQ(after.size(), bytes.size());
  // Comparing the whole file also catches a write that strays outside bytes 27,648 to 28,159. The
  // loop stops at the first difference.
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t expected = i >= 27648 && i < 27648 + 512 ? 0x5A : bytes[i];
    if (static_cast<uint8_t>(after[i]) != expected) FAIL() << "byte " << i;
  }
}

TEST_F(FddReal, FailuresAreReported) {
  struct Case {
    const char* name;
    const char* letter;
    size_t keep;
    uint8_t ah;  // read data, then write data
  };
  // The transfer begins at byte 27,648, so a medium of 20,000 bytes holds nothing of the requested
  // sector.
  const Case cases[] = {
      {"unmapped letter", "B", SIZE_MAX, 0x60},
      {"device missing", "C", SIZE_MAX, 0x60},
      {"short medium", "A", 20000, 0xE0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    insert_floppy(c.keep);
    disk.settings[0].drive_letter = c.letter;
    ASSERT_TRUE(fdd_open_image(drive(0), c.letter));
    fill_memory(0x20000, 512, 0x33);
    EXPECT_FALSE(transfer(0x56, 512));
    EXPECT_EQ(ah(), c.ah);
    EXPECT_NE(fdc().st0 & 0x40, 0);
    EXPECT_FALSE(transfer(0x55, 512));
    EXPECT_EQ(ah(), c.ah);
  }
  // Trying to write through an unmapped letter must not create a file with that letter as its
  // name.
  EXPECT_FALSE(std::filesystem::exists(folder.file("B")));
  EXPECT_EQ(read_file(folder.file("floppy.img")).size(), 20000u);  // nothing grew
}

TEST_F(FddReal, DevicesByLetter) {
  EXPECT_EQ(fdd_real_device(folder.with_slash(), "A"), folder.file("floppy.img"));
  EXPECT_EQ(fdd_real_device(folder.with_slash(), "C"), "/nowhere/fd0");
  EXPECT_EQ(fdd_real_device(folder.with_slash(), "B"), "");
  EXPECT_EQ(fdd_real_device(folder.with_slash(), ""), "");
}

// The controller's own READ DATA on a real drive: a device that does not
// open, or a floppy that ends before the sector, ends the command with the
// controller's error instead of a sector of zeros.
TEST_F(FddReal, ControllerReadFailuresEndWithItsError) {
  // Clears the handlers of interrupts 12h and 13h for each AH value, before the command goes out;
  // the test fetches the result bytes from the port itself.
  for (uint32_t ah = 0; ah < 256; ++ah) {
    kvr_host_block()->set_bios_handler(0x12, ah, nullptr);
    kvr_host_block()->set_bios_handler(0x13, ah, nullptr);
  }
  struct Case {
    const char* letter;
    size_t keep;
    uint8_t st0, st1;
  };
  // The 100-byte floppy ends inside the first sector, which needs 512 bytes. It reports ST1 01h,
  // while the missing device reports ST0 48h and leaves ST1 at 0.
  for (const Case& c : {Case{"C", SIZE_MAX, 0x48, 0x00}, Case{"A", 100, 0x40, 0x01}, Case{"A", SIZE_MAX, 0x00, 0x00}}) {
    SCOPED_TRACE(std::string(c.letter) + " " + std::to_string(c.keep));
    insert_floppy(c.keep);
    disk.settings[0].drive_letter = c.letter;
    ASSERT_TRUE(fdd_open_image(drive(0), ""));
    // The DMA count is one less than the number of bytes: 511 for one 512-byte sector.
    program_dma(2, 0x20000, 511);
    // After the command byte and the head and drive come C 0, H 0, R 1, N 2 and the last sector
    // number, 1. As that equals R, the command covers a single sector.
    for (uint8_t byte : {0x46, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x1B, 0xFF}) kvr_host_out(0x92, byte);
    kvr_host_tick(3);
    std::vector<uint8_t> result;
    // All seven result bytes have to be read before the controller takes the command of the next
    // case.
    for (int i = 0; i < 7; ++i) result.push_back(kvr_host_in(0x92));
    EXPECT_EQ(result[0], c.st0);
    EXPECT_EQ(result[1], c.st1);
  }
}

}  // namespace
}  // namespace fdd_real_test
