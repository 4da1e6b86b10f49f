#include "ui/image_create.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices/fdc.h"
#include "machine/settings.h"
#include "support/device_bus.h"
#include "support/temp_folder.h"

namespace {

FloppyGeometry geometry(int32_t type) {
  FloppyGeometry g{type, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(ui_fd_image_geometry(&g));
  return g;
}

uint8_t at(const std::string& s, size_t offset) { return static_cast<uint8_t>(s[offset]); }

TEST(ImageCreate, GeometryTable) {
  struct Case {
    int32_t type, bytes, sectors, cylinders, total, fat;
    uint8_t media;
    int32_t root;
  };
  const Case cases[] = {
      {0, 512, 8, 80, 1280, 2, 0xFB, 112},
      {1, 1024, 8, 77, 1232, 2, 0xFE, 192},
      {2, 512, 9, 80, 1440, 3, 0xF9, 112},
      {3, 512, 18, 80, 2880, 9, 0xF0, 224},
  };
  for (const Case& c : cases) {
    FloppyGeometry g = geometry(c.type);
    EXPECT_EQ(g.bytes_per_sector, c.bytes);
    EXPECT_EQ(g.sectors_per_track, c.sectors);
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_EQ(g.total_sectors, c.total);
    EXPECT_EQ(g.sectors_per_fat, c.fat);
    EXPECT_EQ(g.media_byte, c.media);
    EXPECT_EQ(g.root_entries, c.root);
  }
  FloppyGeometry bad{4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ui_fd_image_geometry(&bad));
  bad.type = -1;
  EXPECT_FALSE(ui_fd_image_geometry(&bad));
}

TEST(ImageCreate, FormattedRaw144) {
  TempFolder folder;
  // Over a larger file: exactly the new image remains.
  write_file(folder / "a.img", std::string(2000000, 'x'));
  ASSERT_TRUE(ui_fd_image_write(folder.file("a.img"), 3, false, true));
  std::string image = read_file(folder / "a.img");
  ASSERT_EQ(image.size(), 1474560u);
  const std::vector<std::pair<size_t, uint8_t>> boot = {{0x00, 0x00}, {0x0B, 0x00}, {0x0C, 0x02}, {0x0D, 1}, {0x0E, 1},
                                                        {0x10, 2}, {0x11, 0xE0}, {0x13, 0x40}, {0x14, 0x0B}, {0x15, 0xF0},
                                                        {0x16, 9}, {0x18, 18}, {0x1A, 2}, {0x1FE, 0}, {0x1FF, 0}};
  for (auto [offset, value] : boot) EXPECT_EQ(at(image, offset), value) << std::hex << offset;
  for (size_t sector : {1u, 10u}) {
    EXPECT_EQ(image.substr(sector * 512, 4), std::string("\xF0\xFF\xFF\x00", 4)) << sector;
    EXPECT_EQ(image.substr(sector * 512 + 4, 508), std::string(508, '\0'));
  }
  // The root directory: 14 sectors from track 1, sector 2.
  size_t root = (18 + 1) * 512;
  EXPECT_EQ(image.substr(root, 64), std::string(32, '\0') + '\0' + std::string(31, '\xF6'));
  EXPECT_EQ(at(image, root + 13 * 512 + 32), 0x00);
  EXPECT_EQ(at(image, root + 13 * 512 + 33), 0xF6);
  EXPECT_EQ(at(image, root + 14 * 512), 0xE5);
  EXPECT_EQ(image.substr(36 * 512), std::string(image.size() - 36 * 512, '\xE5'));

  // mtools reads it as an empty FAT volume.
  std::string command = "MTOOLS_SKIP_CHECK=1 mdir -i '" + folder.file("a.img") + "' :: 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char line[256];
  while (fgets(line, sizeof line, pipe)) listing += line;
  EXPECT_EQ(pclose(pipe), 0) << listing;
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
  EXPECT_NE(listing.find("bytes free"), std::string::npos) << listing;
}

TEST(ImageCreate, D88Images) {
  struct Case {
    int32_t type;
    size_t size;
    uint8_t media, n;
    int32_t sectors, sector_size;
  };
  const Case cases[] = {
      {1, 1281968, 0x20, 3, 8, 1024},
      {3, 688 + 160 * 18 * 528, 0x20, 2, 18, 512},
      {0, 688 + 160 * 8 * 528, 0x10, 2, 8, 512},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    ASSERT_TRUE(ui_fd_image_write(folder.file("a.d88"), c.type, true, false));
    std::string image = read_file(folder / "a.d88");
    ASSERT_EQ(image.size(), c.size) << c.type;
    EXPECT_EQ(at(image, 0x1B), c.media);
    EXPECT_EQ(static_cast<uint32_t>(at(image, 0x1C) | at(image, 0x1D) << 8 | at(image, 0x1E) << 16), c.size);
    size_t track_bytes = static_cast<size_t>(c.sectors) * (c.sector_size + 16);
    EXPECT_EQ(at(image, 0x20 + 4) | at(image, 0x21 + 4) << 8, static_cast<int>((688 + track_bytes) & 0xFFFF));
    for (size_t header = 688; header < image.size(); header += c.sector_size + 16) {
      ASSERT_EQ(at(image, header + 3), c.n) << header;
      ASSERT_EQ(at(image, header + 4), c.sectors);
      ASSERT_EQ(at(image, header + 14) | at(image, header + 15) << 8, c.sector_size);
      ASSERT_EQ(at(image, header + 16), 0xE5);
    }
    // The drive takes it as the type it was made as.
    ASSERT_FALSE(fdc_mount_image(folder.file("a.d88"), 0, false));
    EXPECT_EQ(fdc_drives[0].media_type, c.type);
    fdc_eject(0);
  }
}

TEST(ImageCreate, UnformattedRawIsAllEmpty) {
  TempFolder folder;
  const size_t sizes[] = {655360, 1261568, 737280, 1474560};
  for (int32_t type = 0; type < 4; ++type) {
    ASSERT_TRUE(ui_fd_image_write(folder.file("a.img"), type, false, false));
    std::string image = read_file(folder / "a.img");
    EXPECT_EQ(image, std::string(sizes[type], '\xE5')) << type;
    ASSERT_FALSE(fdc_mount_image(folder.file("a.img"), 1, false));
    EXPECT_EQ(fdc_drives[1].media_type, type);
  }
}

TEST(ImageCreate, HardDiskAndCardImages) {
  TempFolder folder;
  write_file(folder / "a.h0", std::string(12 * 1024 * 1024, 'x'));
  std::vector<uint32_t> progress;
  ASSERT_TRUE(ui_hd_image_write(folder.file("a.h0"), 5, [&](uint32_t done, uint32_t total) {
    EXPECT_EQ(total, 10u);
    progress.push_back(done);
  }));
  EXPECT_EQ(read_file(folder / "a.h0"), std::string(10485760, '\0'));
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), 9u);
  EXPECT_FALSE(ui_hd_image_write(folder.file("b.h0"), 0, nullptr));
  EXPECT_FALSE(ui_hd_image_write(folder.file("b.h0"), 4097, nullptr));
  ASSERT_TRUE(ui_icm_image_write(folder.file("c.icm"), 16));
  EXPECT_EQ(read_file(folder / "c.icm"), std::string(16 * 1024 * 1024, '\xFF'));
  EXPECT_FALSE(ui_icm_image_write(folder.file("d.icm"), 12));
  // The dialogs are not built yet: each answers Cancel.
  EXPECT_FALSE(ui_fd_image_create(0, folder.file("e.img"), false));
  EXPECT_FALSE(ui_hd_image_create(0, folder.file("e.h0")));
  EXPECT_EQ(ui_icm_size_choice(), 0u);
}

// A new formatted D88 disk reads back its boot sector through the drive.
class ImageCreateRead : public DeviceBusTest {};

TEST_F(ImageCreateRead, FormattedD88BootSector) {
  TempFolder folder;
  ASSERT_TRUE(ui_fd_image_write(folder.file("a.d88"), 3, true, true));
  settings.FDspeedCompatible = 0;
  fdc_init();
  ASSERT_FALSE(fdc_mount_image(folder.file("a.d88"), 0, false));
  io_out(0x20C, 1, 0x11);  // drive 0, motor on
  io_out(0x208, 1, 0);     // high density, side 0
  dma_state.mode[0] = 0x44;
  dma_state.cur_addr[0] = 0x8000;
  dma_state.mask = 0x0E;
  io_out(0x204, 1, 1);
  io_out(0x200, 1, 0x80);
  ASSERT_EQ(io_in(0x200, 1) & 0xFF, 0x01u);
  while (dma_state.to_move[0]) dma_service_channel0();
  EXPECT_EQ(ram(0x8000)[0x0C], 2);
  EXPECT_EQ(ram(0x8000)[0x11], 0xE0);
  EXPECT_EQ(ram(0x8000)[0x15], 0xF0);
  EXPECT_EQ(ram(0x8000)[0x18], 18);
  fdc_eject(0);
}

}  // namespace
