// The hard-disk units: image geometry, offsets, the BIOS commands with
// their ranges, booting, new images and malformed images.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/whw/disk/disk_bios.h"
#include "tests/whw/disk/image_builders.h"

namespace hdd_test {
namespace {

// Exercises hard-disk units from mounting an image through INT 1Bh commands to closing it, and
// checks each result in the registers, in guest memory and in the bytes of the image file. Most
// tests write an image with known contents, mount it and issue commands through one helper, which
// returns 0x200 for success and 0x201 for failure and leaves the detail in AH. A refused request
// must leave both the buffer and the file as they were. The remaining tests cover booting,
// exclusive use of an image file and the creation of new ones.
constexpr uint16_t BUFFER_SEGMENT = 0x2000;
// The linear address of the buffer segment, 0x2000 × 16. The two have to change together, since
// commands are given the segment and the checks use this address.
constexpr uint32_t BUFFER = 0x20000;

class Hdd : public DiskTest {
 protected:
  HardDiskUnit& unit(uint32_t i = 0) { return *disk.hd_units[i]; }
  CpuRegisterBlock& regs() { return kvr_host_regs(); }
  std::string path(const std::string& name = "disk.hdd") { return folder.file(name); }
  // The default name is the same for all image kinds, so the mount has to tell them apart by their
  // contents.
  bool open(const std::vector<uint8_t>& bytes, uint32_t i = 0, const std::string& name = "disk.hdd") {
    write_file(path(name), bytes);
    return hdd_open_image(unit(i), path(name));
  }
  // INT 1Bh on the unit with the host's registers.
  uint32_t call(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint8_t dh, uint8_t dl, uint16_t dx_logical = 0) {
    regs().set_u8(CPU_AH, ah);
    regs().set_u8(CPU_AL, al);
    regs().set_u16(CPU_BX, bx);
    regs().set_u16(CPU_CX, cx);
    // With the upper four bits of AL at zero the address is logical and DX is its high word, so dh
    // and dl are ignored. Otherwise dx_logical is ignored and DH and DL carry head and sector.
    if ((al & 0xF0) == 0x00) {
      regs().set_u16(CPU_DX, dx_logical);
    } else {
      regs().set_u8(CPU_DH, dh);
      regs().set_u8(CPU_DL, dl);
    }
    regs().set_u16(CPU_ES, BUFFER_SEGMENT);
    regs().set_u16(CPU_BP, 0);
    return kvr_host_int(0x1B).code;
  }
  uint8_t ah() { return regs().u8(CPU_AH); }
};

struct GeometryCase {
  HdKind kind;
  HdGeometry g;
  uint32_t header_size;
};

TEST_F(Hdd, GeometryOfEachKind) {
  // The KHD header made here stores only the cylinder count, so its 8 heads, 33 sectors and 256
  // bytes have to come from the mount itself.
  const GeometryCase cases[] = {
      {HdKind::Whd, {20, 4, 17, 512}, 512},
      {HdKind::Hdi, {10, 8, 25, 256}, 4096},
      {HdKind::Khd, {6, 8, 33, 256}, 256},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // A bit that belongs to neither unit is set beforehand. Mounting unit 1 must add bit 1 and
    // keep it, giving 0x42.
    kvr_host_poke(0x55D, 0x40);
    ASSERT_TRUE(open(img_hd(c.kind, c.g), 1));
    EXPECT_EQ(unit(1).header_size, c.header_size);
    EXPECT_EQ(unit(1).cylinders, c.g.cylinders);
    EXPECT_EQ(unit(1).heads, c.g.heads);
    EXPECT_EQ(unit(1).sectors, c.g.sectors);
    EXPECT_EQ(unit(1).sector_size, c.g.sector_size);
    EXPECT_EQ(unit(1).da_ua_byte, 0x81);
    EXPECT_EQ(kvr_host_peek(0x55D), 0x42);
    EXPECT_EQ(unit(1).path, path());
    // The last sector reads back.
    uint8_t last = static_cast<uint8_t>(c.g.sectors - 1);
    EXPECT_EQ(call(0x06, 0x81, c.g.sector_size, c.g.cylinders - 1, c.g.heads - 1, last), 0x200u);
    EXPECT_EQ(memory(BUFFER, c.g.sector_size),
              img_pattern(static_cast<uint8_t>(c.g.cylinders - 1), c.g.heads - 1, last, c.g.sector_size));
  }
}

TEST_F(Hdd, FileOffsets) {
  // A KHD of 1,000 cylinders maps C/H/S 1/0/0 behind one cylinder.
  std::vector<uint8_t> khd = img_hd_header(HdKind::Khd, {1000, 8, 33, 256});
  khd.resize(512);  // a header must read whole: 512 bytes
  ASSERT_TRUE(open(khd));
  // The offset depends on AL in the host's registers, so AL has to be set before each kind of
  // address is tried.
  regs().set_u8(CPU_AL, 0x80);
  EXPECT_EQ(hdd_file_offset(unit(), 1, 0, 0), 256 + 8 * 33 * 256);
  // Worked out, ((2 × 8 + 3) × 33 + 4) = 631 sectors, and 256 + 631 × 256 = 161,792.
  EXPECT_EQ(hdd_file_offset(unit(), 2, 3, 4), 256 + ((2 * 8 + 3) * 33 + 4) * 256);
  // An AL that selects neither addressing used above yields -1 instead of an offset.
  regs().set_u8(CPU_AL, 0x20);
  EXPECT_EQ(hdd_file_offset(unit(), 1, 0, 0), -1);
  // Logical: DX:CX counts sectors.
  ASSERT_TRUE(open(img_hd_header(HdKind::Whd, {100, 8, 32, 512})));
  regs().set_u8(CPU_AL, 0x00);
  regs().set_u16(CPU_DX, 1);
  regs().set_u16(CPU_CX, 0);
  // DX 1 and CX 0 mean sector 65,536, and the C/H/S arguments play no part. This geometry has only
  // 100 × 8 × 32 = 25,600 sectors, so the offset alone does not tell whether a sector exists.
  EXPECT_EQ(hdd_file_offset(unit(), 0, 0, 0), 65536LL * 512 + 512);
}

TEST_F(Hdd, SenseByCylindersAndSectorSize) {
  struct Case {
    uint16_t cylinders, sector_size;
    uint8_t extended, plain;
  };
  // Both forms agree up to 300 cylinders and part at 375, with 5 against 4. At 601 cylinders the
  // answer falls to 0, and 512-byte sectors give 0x0F in both.
  const Case cases[] = {{150, 256, 1, 1}, {225, 256, 2, 2}, {300, 256, 3, 3}, {375, 256, 5, 4},
                        {600, 256, 7, 5}, {601, 256, 0, 0}, {600, 512, 0x0F, 0x0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cylinders);
    ASSERT_TRUE(open(img_hd_header(HdKind::Whd, {c.cylinders, 8, 33, c.sector_size})));
    EXPECT_EQ(call(0x84, 0x80, 0, 0, 0, 0), 0x200u);
    EXPECT_EQ(ah(), c.extended);
    EXPECT_EQ(regs().u16(CPU_BX), c.sector_size);
    // CX returns the highest cylinder number, not the count: 149 for 150 cylinders.
    EXPECT_EQ(regs().u16(CPU_CX), c.cylinders - 1);
    EXPECT_EQ(regs().u8(CPU_DH), 8);
    EXPECT_EQ(regs().u8(CPU_DL), 33);
    // The plain form must leave BX alone, so a marker value goes in and has to come back.
    EXPECT_EQ(call(0x04, 0x80, 0x1234, 0, 0, 0), 0x200u);
    EXPECT_EQ(ah(), c.plain);
    EXPECT_EQ(regs().u16(CPU_BX), 0x1234);
  }
}

TEST_F(Hdd, CommandsOnAnImage) {
  HdGeometry g{4, 2, 4, 256};
  std::vector<uint8_t> image = img_hd(HdKind::Whd, g);
  ASSERT_TRUE(open(image));
  // Verify, recalibrate and 14 succeed; 0, 8 and 15 are unknown.
  for (uint8_t ah : {0x01, 0x07, 0x0E}) {
    EXPECT_EQ(call(ah, 0x80, 0, 0, 0, 0), 0x200u) << int(ah);
    EXPECT_EQ(this->ah(), 0);
  }
  for (uint8_t ah : {0x00, 0x08, 0x0F}) {
    EXPECT_EQ(call(ah, 0x80, 0, 0, 0, 0), 0x201u) << int(ah);
    EXPECT_EQ(this->ah(), 0x40);
  }
  // A write across a track (C1 H0 S3 and C1 H1 S0), then read back.
  fill_memory(BUFFER, 512, 0x5A);
  EXPECT_EQ(call(0x05, 0x80, 512, 1, 0, 3), 0x200u);
  // Sector 11 of the disk, at 512 + 11 × 256 = 3,328. The next track follows directly in the file,
  // so both sectors form one run of 512 bytes.
  size_t at = 512 + ((1 * 2 + 0) * 4 + 3) * 256;
  std::vector<uint8_t> expected = image;
  std::fill_n(expected.begin() + static_cast<long>(at), 512, 0x5A);
  EXPECT_EQ(read_file(path()), std::string(expected.begin(), expected.end()));
  // Clears more than the read transfers, so that bytes written past the 512 requested would be
  // noticed.
  fill_memory(BUFFER, 600, 0);
  EXPECT_EQ(call(0x06, 0x00, 512, 1 * 8 + 3, 0, 0, 0), 0x200u);  // logical block 11
  EXPECT_EQ(memory(BUFFER, 512), std::vector<uint8_t>(512, 0x5A));
  EXPECT_EQ(memory(BUFFER + 512, 4), std::vector<uint8_t>(4, 0));
  // Format writes one track of E5h.
  EXPECT_EQ(call(0x0D, 0x80, 0, 2, 1, 7), 0x200u);
  at = 512 + (2 * 2 + 1) * 4 * 256;
  std::fill_n(expected.begin() + static_cast<long>(at), 4 * 256, 0xE5);
  EXPECT_EQ(read_file(path()), std::string(expected.begin(), expected.end()));
  // Initialize marks the unit in 55Dh.
  kvr_host_poke(0x55D, 0);
  EXPECT_EQ(call(0x03, 0x80, 0, 0, 0, 0), 0x200u);
  EXPECT_EQ(kvr_host_peek(0x55D), 0x01);
  EXPECT_EQ(unit().last_command, 3u);
}

TEST_F(Hdd, RangesPastTheGeometryOrTheFileMoveNothing) {
  HdGeometry g{4, 2, 4, 256};
  std::vector<uint8_t> image = img_hd(HdKind::Whd, g);
  // The full image is 8,704 bytes and the last sector starts at 8,448. After these two steps the
  // file has 8,605 bytes, so 157 of that sector's 256 are present; the mount still accepts it.
  image.resize(image.size() - 100);  // the last sector is cut short
  image.insert(image.end(), 0);      // and the file ends inside it
  ASSERT_TRUE(open(image));
  struct Case {
    const char* what;
    uint8_t ah, al;
    uint16_t bx, cx;
    uint8_t dh, dl;
    uint16_t dx;
  };
  // The write across the end covers a whole sector and the cut one. Not even the first may be
  // written, so the full range has to be checked before data moves.
  const Case cases[] = {
      {"read past the geometry", 0x06, 0x80, 256, 4, 0, 0, 0},
      {"write past the geometry", 0x05, 0x80, 256, 4, 0, 0, 0},
      {"sector number past the geometry", 0x06, 0x80, 256, 3, 1, 4, 0},
      {"read into the cut sector", 0x06, 0x80, 256, 3, 1, 3, 0},
      {"write across the end of the file", 0x05, 0x80, 512, 3, 1, 2, 0},
      {"logical past the end", 0x06, 0x00, 256, 0, 0, 0, 1},
      {"format of a cylinder past the geometry", 0x0D, 0x80, 0, 9, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill_memory(BUFFER, 512, 0x77);
    EXPECT_EQ(call(c.ah, c.al, c.bx, c.cx, c.dh, c.dl, c.dx), 0x201u);
    EXPECT_EQ(ah(), 0x40);
    EXPECT_EQ(memory(BUFFER, 512), std::vector<uint8_t>(512, 0x77));
    EXPECT_EQ(read_file(path()), std::string(image.begin(), image.end()));
  }
  // A read across a track inside both succeeds.
  EXPECT_EQ(call(0x06, 0x80, 512, 3, 0, 3), 0x200u);
  EXPECT_EQ(memory(BUFFER + 256, 256), img_pattern(3, 1, 0, 256));
}

// Without an image the read and the extended sense both fail, but with different codes in AH.
TEST_F(Hdd, NoImage) {
  EXPECT_EQ(call(0x06, 0x80, 256, 0, 0, 0), 0x201u);
  EXPECT_EQ(ah(), 0x96);
  EXPECT_EQ(call(0x84, 0x01, 0, 0, 0, 0), 0x201u);
  EXPECT_EQ(ah(), 0x94);
}

TEST_F(Hdd, BootLoadsTheFirstKilobyte) {
  HdGeometry g{2, 2, 4, 256};
  ASSERT_TRUE(open(img_hd(HdKind::Hdi, g), 1));
  regs().set_u16(CPU_AX, 0x1234);
  ASSERT_TRUE(hdd_boot(unit(1)));
  // The kilobyte goes to 0x1FC00, just below 0x20000, and execution starts at its first byte,
  // 1FC0:0000. AX keeps its value, and the byte at 0x584 records the unit booted from.
  EXPECT_EQ(regs().u16(CPU_CS), 0x1FC0);
  EXPECT_EQ(regs().u32(CPU_CS_BASE), 0x1FC00u);
  EXPECT_EQ(regs().u16(CPU_IP), 0);
  EXPECT_EQ(regs().u16(CPU_AX), 0x1234);
  std::vector<uint8_t> image = img_hd(HdKind::Hdi, g);
  EXPECT_EQ(memory(0x1FC00, 1024), std::vector<uint8_t>(image.begin() + 4096, image.begin() + 4096 + 1024));
  EXPECT_EQ(kvr_host_peek(0x584), 0x81);
  // Less than a kilobyte of data cannot boot.
  ASSERT_TRUE(open(img_hd_header(HdKind::Whd, {2, 2, 1, 256}), 0, "small.hdd"));
  regs().set_u16(CPU_CS, 0x0100);
  EXPECT_FALSE(hdd_boot(unit()));
  EXPECT_EQ(regs().u16(CPU_CS), 0x0100);
}

TEST_F(Hdd, TheLastSectorOfASparse3GbImage) {
  HdGeometry g{6144, 16, 64, 512};  // 3 GB
  std::vector<uint8_t> header = img_hd_header(HdKind::Whd, g);
  // The last sector starts at 3,221,225,472, beyond what a signed 32-bit offset can express, so
  // the seek and the transfers need 64 bits.
  uint64_t last = 512 + 3ULL * 1024 * 1024 * 1024 - 512;
  write_file(path(), header);
  // Extends the file without writing the data, which a file system with sparse files stores as a
  // hole.
  std::filesystem::resize_file(path(), last + 512);
  {
    int fd = host_file_open(path(), HostFileOpen::ExistingReadWrite);
    ASSERT_NE(fd, HOST_FILE_NONE);
    // The pattern takes one byte for the cylinder, and 6143 is 0x17FF, hence 0xFF.
    std::vector<uint8_t> sector = img_pattern(0xFF, 15, 63, 512);
    ASSERT_TRUE(host_file_seek(fd, static_cast<int64_t>(last)));
    ASSERT_EQ(host_file_write(fd, sector.data(), 512), 512);
    host_file_close(fd);
  }
  ASSERT_TRUE(hdd_open_image(unit(), path()));
  EXPECT_EQ(call(0x06, 0x80, 512, 6143, 15, 63), 0x200u);
  EXPECT_EQ(memory(BUFFER, 512), img_pattern(0xFF, 15, 63, 512));
  fill_memory(BUFFER, 512, 0x3C);
  EXPECT_EQ(call(0x05, 0x80, 512, 6143, 15, 63), 0x200u);
  EXPECT_EQ(std::filesystem::file_size(path()), last + 512);
  EXPECT_EQ(call(0x06, 0x80, 512, 6143, 15, 64), 0x201u);
}

TEST_F(Hdd, MalformedImagesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> hdi0 = img_hd(HdKind::Hdi, {2, 2, 2, 256});
  hdi0[0x10] = hdi0[0x11] = 0;
  std::vector<uint8_t> big = img_hd_header(HdKind::Whd, {2, 2, 2, 8193});
  std::vector<uint8_t> no_heads = img_hd(HdKind::Whd, {2, 0, 2, 256});
  std::vector<uint8_t> no_sectors = img_hd_header(HdKind::Hdi, {2, 2, 0, 256});
  std::vector<uint8_t> far = img_hd_header(HdKind::Whd, {2, 2, 2, 256});
  // Puts the start of the data at byte 513 of a file that is 512 bytes long.
  img_put32(far, 0x110, 513);
  const Case cases[] = {
      {"HDI sector size 0", hdi0},  {"sector size 8,193", big}, {"no heads", no_heads},
      {"no sectors", no_sectors},  {"data past the end", far}, {"10-byte KHD", std::vector<uint8_t>(10, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvr_host_poke(0x55D, 0);
    kvr_host_clear_log();
    EXPECT_FALSE(open(c.bytes));
    EXPECT_EQ(unit().file, HOST_FILE_NONE);
    EXPECT_EQ(kvr_host_peek(0x55D), 0);
    // A refusal produces exactly one message, which begins with the path. The unit stays empty,
    // its bit in 0x55D stays clear and the file is not altered.
    ASSERT_EQ(log_of("message").size(), 1u);
    EXPECT_EQ(log_of("message")[0].rfind(path() + ": ", 0), 0u);
    EXPECT_EQ(read_file(path()), std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(call(0x06, 0x80, 256, 0, 0, 0), 0x201u);
  }
}

// A unit holds its image, of each kind, from its mount to its close: the
// other unit and the floppy drives are refused it (by its name or through
// a link), and so is another opener (a lock on its own open file, as
// another program takes it); the unit is refused a file another opener
// holds, or one a floppy drive holds, until it is let go.
TEST_F(Hdd, AnImageIsHeldByItsUnitAlone) {
  const HdGeometry g{2, 8, 33, 256};  // the geometry a KHD has
  // The link's target is relative to its own folder and is made before the image exists; it
  // resolves once the loop has written disk.hdd.
  std::filesystem::create_symlink("disk.hdd", folder / "link.hdd");
  bool writable = false, busy = false;
  for (HdKind kind : {HdKind::Whd, HdKind::Hdi, HdKind::Khd}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ASSERT_TRUE(open(img_hd(kind, g)));
    for (const std::string& again : {path(), path("link.hdd")}) {
      kvr_host_clear_log();
      EXPECT_FALSE(hdd_open_image(unit(1), again));
      EXPECT_FALSE(fdd_open_image(drive(0), again));
      // One message comes from the other hard-disk unit and one from the floppy drive, and both
      // name the unit that holds the file.
      EXPECT_EQ(log_of("message"), std::vector<std::string>(2, again + ": is already in hard disk 0"));
      EXPECT_EQ(unit(1).file, HOST_FILE_NONE);
      EXPECT_FALSE(fdd_has_medium(drive(0)));
    }
    EXPECT_EQ(host_file_open_image(path(), &writable, &busy), HOST_FILE_NONE);
    EXPECT_TRUE(busy);
    // Written through unit 0 while it holds the image and read back below through unit 1, so the
    // data must have reached the file when the first unit let go.
    fill_memory(BUFFER, 256, 0x3C);
    EXPECT_EQ(call(0x05, 0x80, 256, 1, 1, 2), 0x200u);
    // The unit has to release the file before another opener can take it.
    hdd_close(unit());
    int other = host_file_open_image(path(), &writable, &busy);
    ASSERT_NE(other, HOST_FILE_NONE);
    kvr_host_clear_log();
    EXPECT_FALSE(hdd_open_image(unit(), path()));
    EXPECT_EQ(log_of("message"), std::vector<std::string>{path() + ": is in use by another program"});
    host_file_close(other);
    ASSERT_TRUE(hdd_open_image(unit(1), path()));
    fill_memory(BUFFER, 256, 0);
    EXPECT_EQ(call(0x06, 0x81, 256, 1, 1, 2), 0x200u);
    EXPECT_EQ(memory(BUFFER, 256), std::vector<uint8_t>(256, 0x3C));
    hdd_close(unit(1));
  }
  write_file(path("fd.img"), img_raw(160, 18, 2, false));
  ASSERT_TRUE(fdd_open_image(drive(0), path("fd.img")));
  kvr_host_clear_log();
  EXPECT_FALSE(hdd_open_image(unit(), path("fd.img")));
  EXPECT_EQ(log_of("message"), std::vector<std::string>{path("fd.img") + ": is already in drive 0"});
  fdd_close(drive(0));
  // A unit writes its image in place: a file the user may not write is
  // refused, as one that does not open.
  host_file_set_writable_test([](const std::string&) { return false; });
  kvr_host_clear_log();
  EXPECT_FALSE(hdd_open_image(unit(), path()));
  // The hook applies to every later open, so it is removed at once, before the checks.
  host_file_set_writable_test(nullptr);
  EXPECT_EQ(log_of("message"), std::vector<std::string>{path() + ": cannot be opened"});
  EXPECT_EQ(unit().file, HOST_FILE_NONE);
}

TEST_F(Hdd, NewImages) {
  std::vector<uint32_t> progress;
  std::string file = path("new.whd");
  ASSERT_TRUE(hdd_new_image(file, 80, [&](uint32_t done) { progress.push_back(done); }));
  // A cylinder is 8 × 32 × 512 = 131,072 bytes, so 80 MB make 640 cylinders. The callback runs
  // once for each.
  EXPECT_EQ(std::filesystem::file_size(file), 512u + 640u * 131072u);
  ASSERT_EQ(progress.size(), 640u);
  EXPECT_EQ(progress.back(), 640u);
  std::vector<uint8_t> expected = img_hd_header(HdKind::Whd, {640, 8, 32, 512});
  // The builder puts its own label into the header, so the label field is cleared and filled with
  // the one a new image carries.
  std::fill(expected.begin() + 0x10, expected.begin() + 0x110, 0);
  std::memcpy(&expected[0x10], "New HD Image", 12);
  EXPECT_EQ(read_file(file).substr(0, 512), std::string(expected.begin(), expected.end()));
  ASSERT_TRUE(hdd_open_image(unit(), file));
  EXPECT_EQ(unit().cylinders, 640);
  hdd_close(unit());
  // 2,048 MB and more are refused, and nothing is written.
  EXPECT_FALSE(hdd_new_image(path("big.whd"), 2048, nullptr));
  EXPECT_FALSE(std::filesystem::exists(path("big.whd")));
  // A failed write leaves no file behind.
  EXPECT_FALSE(hdd_new_image(folder.file("missing/x.whd"), 1, nullptr));
  // Makes the host refuse the replacing of the target file, a failure that comes after the folder
  // was found usable.
  host_file_fail_replace(true);
  EXPECT_FALSE(hdd_new_image(path("refused.whd"), 1, nullptr));
  host_file_fail_replace(false);
  // Only new.whd may remain, which also rules out temporary files left by the failed attempts.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace hdd_test
