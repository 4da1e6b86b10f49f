// Media that fail: writes the host refuses (a full file system, a file
// size limit, another opener's lock) end with each device's error, and a
// table of crafted media, each with what the program makes of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/scsi.h"
#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/settings.h"
#include "platform/file.h"
#include "support/device_bus.h"
#include "support/failing_writes.h"
#include "support/temp_folder.h"
#include "ui/image_create.h"

namespace media_faults_test {
namespace {

constexpr uint32_t GUEST = 0x10000;
constexpr uint32_t CARD = 0xC0000000;
constexpr uint32_t FLOPPY_SIZE = 1474560;
constexpr uint32_t DISK_SIZE = 1024 * 1024;
constexpr uint32_t CARD_SIZE = 8 * 1024 * 1024;
// Where each device writes: past the file size limit of the tests below,
// which leaves debug.log writable.
constexpr uint32_t FLOPPY_TRACK = 4;           // byte 73728 on, side 0, sector 1
constexpr uint32_t DISK_BLOCK = 256;           // byte 131072
constexpr uint32_t CARD_OFFSET = 0x20000 + 5;  // in the card
constexpr rlim_t WRITE_LIMIT = 0x10000;

class MediaFaults : public DeviceBusTest {
 protected:
  void SetUp() override {
    DeviceBusTest::SetUp();
    app_folder = folder_.with_slash();
    settings.FDspeedCompatible = 0;
    for (std::string& path : settings.ImagePath) path.clear();
    fdc_init();
    icm_init();
    scsi_init();
  }
  void TearDown() override {
    icm_eject();
    fdc_eject(0);
    for (std::string& path : settings.ImagePath) path.clear();
    scsi_reset();
    DeviceBusTest::TearDown();
  }

  std::string debug_log() const { return read_file(folder_ / "debug.log"); }

  // Floppy drive 0: writes sector 1 of the track from guest memory; the
  // status after the transfer.
  uint32_t floppy_write(const std::string& path) {
    EXPECT_FALSE(fdc_mount_image(path, 0, false));
    io_out(0x20C, 1, 0x11);  // drive 0, motor on
    io_out(0x208, 1, 0);     // high density, side 0
    for (uint32_t i = 0; i < 512; ++i) ram(GUEST)[i] = static_cast<uint8_t>(0x5A ^ i);
    dma_state.mode[0] = 0x48;
    dma_state.cur_addr[0] = dma_state.base_addr[0] = GUEST;
    dma_state.cur_count[0] = dma_state.base_count[0] = 511;
    dma_state.mask = 0x0E;
    io_out(0x206, 1, FLOPPY_TRACK);
    io_out(0x200, 1, 0x10);  // seek
    io_out(0x204, 1, 1);
    io_out(0x200, 1, 0xA0);  // write sector
    for (int i = 0; i < 1000 && dma_state.to_move[0]; ++i) dma_service_channel0();
    return io_in(0x200, 1) & 0xFF;
  }

  // SCSI disk 0: WRITE(10) of one block over DMA; the status byte.
  uint32_t disk_write(const std::string& path) {
    settings.ImagePath[0] = path;
    scsi_reset();
    io_out(0xC30, 1, 1);
    io_out(0xC32, 1, 0x04 | 0x02);  // select with DMA
    io_out(0xAF, 1, 0x0F);
    const uint8_t cdb[10] = {0x2A, 0, 0, 0, DISK_BLOCK >> 8, DISK_BLOCK & 0xFF, 0, 0, 1, 0};
    for (uint8_t b : cdb) io_out(0xC30, 1, b);
    dma_state.cur_addr[1] = GUEST;
    dma_state.cur_count[1] = 511;
    io_out(0xAF, 1, 0x0D);
    EXPECT_EQ(scsi_state.phase, SCSI_PHASE_STATUS);
    uint32_t status = io_in(0xC30, 1) & 0xFF;
    io_in(0xC30, 1);  // the message
    return status;
  }

  // The card: one byte written and the window flushed through the control port.
  void card_write(const std::string& path) {
    EXPECT_FALSE(icm_mount_image(path));
    mem_write_byte(CARD + CARD_OFFSET, 0xA7);
    io_out(0x491, 1, 0);
  }

  void expect_refused_writes(const std::function<std::string(const std::string&, uintmax_t)>& image,
                             const std::function<void()>& refuse, const std::function<void()>& allow);

  TempFolder folder_;
};

// Each device writes while the host refuses: the device says so, and the
// image keeps its old bytes; image() makes the images where writes fail.
void MediaFaults::expect_refused_writes(const std::function<std::string(const std::string&, uintmax_t)>& image,
                                        const std::function<void()>& refuse, const std::function<void()>& allow) {
  std::string floppy = image("a.img", FLOPPY_SIZE);
  std::string disk = image("disk.h0", DISK_SIZE);
  std::string card = image("card.icm", CARD_SIZE);
  refuse();
  EXPECT_EQ(floppy_write(floppy), static_cast<uint32_t>(FDC_STATUS_WRITE_FAULT));
  EXPECT_EQ(disk_write(disk), SCSI_STATUS_CHECK_CONDITION);
  card_write(card);
  // The card's change waits, in force: another window and back shows it.
  EXPECT_EQ(mem_read(CARD + 0x40000, 1), 0u);
  EXPECT_EQ(mem_read(CARD + CARD_OFFSET, 1), 0xA7u);
  allow();
  EXPECT_NE(debug_log().find("Cannot write the IC card image " + card), std::string::npos) << debug_log();
  EXPECT_EQ(read_file(card)[CARD_OFFSET], '\0');
  EXPECT_EQ(read_file(floppy).substr(FLOPPY_TRACK * 2 * 18 * 512, 512), std::string(512, '\0'));
  EXPECT_EQ(read_file(disk).substr(DISK_BLOCK * 512, 512), std::string(512, '\0'));
}

TEST_F(MediaFaults, WritesToAFullFileSystemEndWithTheDevicesError) {
  FullFileSystem full;
  if (!full.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  expect_refused_writes([&](const std::string& name, uintmax_t size) { return full.sparse_file(name, size); }, [] {},
                        [] {});
}

TEST_F(MediaFaults, WritesPastAFileSizeLimitEndWithTheDevicesError) {
  std::unique_ptr<FileSizeLimit> limit;
  expect_refused_writes(
      [&](const std::string& name, uintmax_t size) {
        write_file(folder_ / name, std::string(size, '\0'));
        return folder_.file(name);
      },
      [&] { limit = std::make_unique<FileSizeLimit>(WRITE_LIMIT); }, [&] { limit.reset(); });
  // Once the host takes writes again, the next flush stores the change.
  io_out(0x491, 1, 0);
  EXPECT_EQ(read_file(folder_ / "card.icm")[CARD_OFFSET], static_cast<char>(0xA7));
}

}  // namespace
}  // namespace media_faults_test
