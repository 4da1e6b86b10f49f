#include "devices/scsi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/gui_dialog.h"
#include "support/device_bus.h"
#include "support/headless_log.h"
#include "support/temp_state_file.h"
#include "ui/image_create.h"

namespace scsi_test {
namespace {

constexpr uint32_t DATA = 0xC30, CONTROL = 0xC32, DMA_MASK_PORT = 0xAF;
constexpr uint32_t SELECT = 0x04, DMA_ON = 0x02, IRQ_ON = 0x40;
constexpr uint32_t GUEST = 0x20000;

// Differs between blocks a whole buffer (256 blocks) apart, too.
uint8_t pattern(uint64_t offset) { return static_cast<uint8_t>(offset * 5 + (offset >> 9) * 3 + (offset >> 17) * 11 + 7); }

class ScsiTest : public DeviceBusTest {
 protected:
  void SetUp() override {
    DeviceBusTest::SetUp();
    app_folder = folder_.with_slash();  // the notices the drive logs
    std::vector<uint8_t> disk(1024 * 1024);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = pattern(i);
    write_file(folder_ / "disk.h0", disk);
    for (std::string& path : settings.ImagePath) path.clear();
    settings.ImagePath[0] = folder_.file("disk.h0");
    scsi_init();
  }

  std::vector<uint8_t> disk_bytes() {
    std::string s = read_file(folder_ / "disk.h0");
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  static uint32_t status() { return io_in(CONTROL, 1) & 0xFF; }
  static void select(int id, uint32_t control) {
    io_out(DATA, 1, 1u << id);
    io_out(CONTROL, 1, SELECT | control);
  }
  // The command bytes, with channel 1 masked so the data phase waits.
  static void command(const std::vector<uint8_t>& cdb) {
    io_out(DMA_MASK_PORT, 1, 0x0F);
    for (uint8_t b : cdb) io_out(DATA, 1, b);
  }
  static std::vector<uint8_t> rw10(uint8_t opcode, uint32_t block, uint32_t count) {
    return {opcode, 0, static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16), static_cast<uint8_t>(block >> 8),
            static_cast<uint8_t>(block), 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0};
  }
  // Channel 1 at the guest buffer, then unmasked: the waiting phase moves.
  static void run_dma(uint32_t count = 0xFFFF) {
    dma_state.cur_addr[1] = GUEST;
    dma_state.cur_count[1] = count;
    io_out(DMA_MASK_PORT, 1, 0x0D);
  }
  // Status and message bytes: the end of every command.
  static void finish() {
    EXPECT_EQ(scsi_state.phase, SCSI_PHASE_STATUS);
    EXPECT_EQ(io_in(DATA, 1) & 0xFF, 0u);  // GOOD
    EXPECT_EQ(io_in(DATA, 1) & 0xFF, 0u);  // COMMAND COMPLETE
    EXPECT_EQ(scsi_state.phase, SCSI_PHASE_FREE);
  }

  TempFolder folder_;
};

TEST_F(ScsiTest, SelectionFindsOnlyUnitsWithADisk) {
  struct Case {
    int id;
    int32_t phase;
    uint32_t status;
  };
  const Case cases[] = {{5, 0x00, 0x00}, {6, 0x00, 0x00}, {1, 0x00, 0x00}, {0, 0x90, 0x98}};
  for (const Case& c : cases) {
    scsi_reset();
    select(c.id, 0);
    EXPECT_EQ(scsi_state.target, c.id);
    EXPECT_EQ(scsi_state.phase, c.phase) << c.id;
    EXPECT_EQ(status(), c.status) << c.id;
  }
  // No ID bit at all: the bus answers 0x08 once for a non-zero data byte.
  scsi_reset();
  io_out(DATA, 1, 0x80);
  io_out(CONTROL, 1, SELECT);
  EXPECT_EQ(scsi_state.target, -1);
  io_out(DATA, 1, 0x80);
  EXPECT_EQ(status(), 0x08u);
  EXPECT_EQ(scsi_state.data_register, 0);
  io_out(DATA, 1, 0x80);
  EXPECT_EQ(status(), 0x00u);  // not again within two seconds
  // A reset forgets the answer.
  scsi_reset();
  io_out(DATA, 1, 0x80);
  io_out(CONTROL, 1, SELECT);
  io_out(DATA, 1, 0x80);
  EXPECT_EQ(status(), 0x08u);
}

TEST_F(ScsiTest, InquiryAndReadCapacity) {
  // With DMA enable: a data phase with the reply.
  select(0, DMA_ON);
  command({0x12, 0, 0, 0, 128, 0});
  EXPECT_EQ(scsi_state.phase, SCSI_PHASE_DATA_IN);
  EXPECT_TRUE(scsi_dma_pending());
  run_dma(127);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ram(GUEST + 8)), 48), "RYT     RYT_HD_IMAGEFILE0001FM-TOWNS_EMULATOR   ");
  EXPECT_EQ(ram(GUEST)[4], 0x7C);
  EXPECT_EQ(dma_state.cur_addr[1], GUEST + 128);
  EXPECT_EQ(dma_state.cur_count[1], 0u);
  EXPECT_EQ(dma_state.status & 0x02, 0x02u);
  finish();
  // Without: straight to the status phase.
  select(0, 0);
  command({0x12, 0, 0, 0, 128, 0});
  EXPECT_FALSE(scsi_dma_pending());
  finish();

  // A sparse 40 MB image.
  std::string sparse = folder_.file("big.h1");
  {
    std::ofstream out(sparse, std::ios::binary);
    out.seekp(40 * 1024 * 1024 - 1);
    out.put(0);
  }
  settings.ImagePath[1] = sparse;
  scsi_reset();
  select(1, DMA_ON);
  command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  run_dma(7);
  const uint8_t expected[8] = {0x00, 0x01, 0x3F, 0xFF, 0, 0, 2, 0};  // 81919, 512
  EXPECT_EQ(std::memcmp(ram(GUEST), expected, 8), 0);
  finish();
}

TEST_F(ScsiTest, ReadAndWriteOfManyBlocks) {
  select(0, DMA_ON);
  command(rw10(0x28, 100, 300));
  EXPECT_EQ(scsi_state.data_length, 300 * 512);
  run_dma();
  for (uint32_t i = 0; i < 300 * 512; ++i) ASSERT_EQ(ram(GUEST)[i], pattern(100 * 512 + i)) << i;
  finish();

  for (uint32_t i = 0; i < 300 * 512; ++i) ram(GUEST)[i] = static_cast<uint8_t>(i * 11 + 1);
  select(0, DMA_ON);
  command(rw10(0x2A, 500, 300));
  run_dma();
  finish();
  std::vector<uint8_t> disk = disk_bytes();
  ASSERT_EQ(disk.size(), 1024u * 1024);
  EXPECT_EQ(std::memcmp(disk.data() + 500 * 512, ram(GUEST), 300 * 512), 0);
  EXPECT_EQ(disk[500 * 512 - 1], pattern(500 * 512 - 1));
  EXPECT_EQ(disk[800 * 512], pattern(800 * 512));

  // No blocks: straight to the status phase.
  select(0, DMA_ON);
  command(rw10(0x28, 0, 0));
  EXPECT_FALSE(scsi_dma_pending());
  finish();
}

TEST_F(ScsiTest, BlocksPastTheEnd) {
  std::memset(ram(GUEST), 0x77, 20 * 512);
  select(0, DMA_ON);
  command(rw10(0x28, 2040, 20));
  run_dma();
  EXPECT_EQ(ram(GUEST)[0], pattern(2040 * 512));
  EXPECT_EQ(ram(GUEST)[8 * 512 - 1], pattern(2048 * 512 - 1));
  for (uint32_t i = 8 * 512; i < 20 * 512; ++i) ASSERT_EQ(ram(GUEST)[i], 0) << i;
  finish();

  std::memset(ram(GUEST), 0x66, 20 * 512);
  select(0, DMA_ON);
  command(rw10(0x2A, 2040, 20));
  run_dma();
  finish();
  std::vector<uint8_t> disk = disk_bytes();
  EXPECT_EQ(disk.size(), 1024u * 1024);
  EXPECT_EQ(disk[2040 * 512], 0x66);
  EXPECT_EQ(disk.back(), 0x66);

  // Far past the end: nothing is written and the read is zeros.
  select(0, DMA_ON);
  command(rw10(0x2A, 0x7FFFFFFF, 1));
  run_dma();
  finish();
  EXPECT_EQ(disk_bytes().size(), 1024u * 1024);
}

// A reset takes every unit's image afresh: two images that change units
// both mount, each in its new unit.
TEST_F(ScsiTest, ImagesThatChangeUnitsAtAResetBothMount) {
  write_file(folder_ / "other.h1", std::string(4096, 'o'));
  const std::string disk = folder_.file("disk.h0"), other = folder_.file("other.h1");
  settings.ImagePath[1] = other;
  scsi_reset();
  settings.ImagePath[0] = other;
  settings.ImagePath[1] = disk;
  scsi_reset();
  EXPECT_EQ(scsi_units[0].path, other);
  EXPECT_EQ(scsi_units[0].blocks, 8);
  EXPECT_EQ(scsi_units[1].path, disk);
  EXPECT_EQ(scsi_units[1].blocks, 2048);
  settings.ImagePath[1].clear();
}

TEST_F(ScsiTest, UnsupportedOpcodeEndsWithoutData) {
  select(0, DMA_ON);
  command(rw10(0x28, 0, 1));
  select(0, DMA_ON);
  command({0x03});
  EXPECT_FALSE(scsi_dma_pending());
  finish();
}

TEST_F(ScsiTest, MessageTimeoutFreesTheBus) {
  select(0, 0);
  command({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(io_in(DATA, 1) & 0xFF, 0u);  // status byte
  EXPECT_EQ(scsi_state.phase, SCSI_PHASE_MESSAGE_IN);
  const EventSlot& slot = sched_slot(SCHED_SLOT_SCSI);
  ASSERT_NE(slot.callback, nullptr);
  EXPECT_EQ(slot.argument, SCSI_PHASE_MESSAGE_IN);
  EXPECT_NEAR(static_cast<double>(slot.due) / sched_cycles_per_second, 0.0005, 1e-6);
  scsi_phase_event(slot.argument);
  EXPECT_EQ(scsi_state.phase, SCSI_PHASE_FREE);
  io_out(DATA, 1, 0x42);
  EXPECT_EQ(io_in(DATA, 1) & 0xFF, 0x42u);  // the data register, no message
}

TEST_F(ScsiTest, InterruptsWithInterruptEnable) {
  select(0, IRQ_ON);
  scsi_phase_event(0);
  EXPECT_EQ(status(), 0x9Au);  // command phase, busy, interrupt
  EXPECT_EQ(status(), 0x98u);  // the read cleared the flag
  EXPECT_TRUE(pic_read_slave_status(0, 1) & 0x01);
}

TEST_F(ScsiTest, StateChecksTheDisks) {
  select(0, DMA_ON);
  command(rw10(0x28, 7, 1));
  TempStateFile file;
  ASSERT_EQ(file.save(scsi_save_state), STATE_OK);
  scsi_reset();
  ASSERT_EQ(file.load(scsi_load_state), STATE_OK);
  EXPECT_EQ(scsi_state.phase, SCSI_PHASE_DATA_IN);
  run_dma();
  EXPECT_EQ(ram(GUEST)[0], pattern(7 * 512));

  // Another write time: 5. Another image or none: 6.
  std::filesystem::last_write_time(folder_ / "disk.h0", std::filesystem::last_write_time(folder_ / "disk.h0") + std::chrono::seconds(5));
  EXPECT_EQ(file.load(scsi_load_state), STATE_ERR_HD_CHANGED);
  write_file(folder_ / "other.h0", std::string(4096, 'o'));
  settings.ImagePath[0] = folder_.file("other.h0");
  scsi_reset();
  EXPECT_EQ(file.load(scsi_load_state), STATE_ERR_HD_MISSING);
  settings.ImagePath[0].clear();
  scsi_reset();
  EXPECT_EQ(file.load(scsi_load_state), STATE_ERR_HD_MISSING);
}

TEST_F(ScsiTest, CraftedChunkLoadsSafely) {
  std::vector<uint8_t> chunk(SCSI_STATE_SIZE, 0);
  le_put32(&chunk[4], 0x33);         // no such phase
  le_put32(&chunk[8], 0x7FFFFFFF);   // target
  le_put32(&chunk[20], 0x7FFFFFFF);  // command bytes received
  le_put32(&chunk[40], 0x7FFFFFFF);  // command length
  le_put32(&chunk[44], 2);
  le_put32(&chunk[48], 0x7FFFFFFF);  // data length
  chunk[24] = 0x12;
  TempStateFile file;
  ASSERT_TRUE(file.open_for_writing());
  ASSERT_EQ(state_write_chunk("SCSI", chunk.data(), SCSI_STATE_SIZE, 0), STATE_OK);
  for (int unit = 0; unit < SCSI_UNIT_COUNT; ++unit) {
    std::string name = "MEDIAHD" + std::to_string(unit);
    ASSERT_EQ(state_write_path_chunk(name.c_str(), std::vector<uint8_t>(8, 0), ""), STATE_OK);
  }
  ASSERT_EQ(file.load(scsi_load_state), STATE_OK);
  EXPECT_EQ(scsi_state.phase, SCSI_PHASE_FREE);
  EXPECT_LE(scsi_state.command_received, scsi_state.command_length);
  EXPECT_LE(scsi_state.data_length, static_cast<int32_t>(SCSI_BUFFER_SIZE));
  // Forced into a data phase, the transfer stays within the buffer.
  scsi_state.phase = SCSI_PHASE_DATA_IN;
  std::memset(ram(GUEST + SCSI_BUFFER_SIZE), 0x5A, 16);
  run_dma();
  EXPECT_EQ(ram(GUEST + SCSI_BUFFER_SIZE)[0], 0x5A);
  select(0, DMA_ON);
  io_out(DATA, 1, 0x12);
  ASSERT_EQ(file.save(scsi_save_state), STATE_OK);
}

// The settings page's choice of an image for a unit.
TEST_F(ScsiTest, ImageChoiceForAUnit) {
  std::string disk = folder_.file("disk.h0");
  std::string missing = folder_.file("new.h1");
  HeadlessLog log("answer-file " + disk + "\nanswer-file " + disk + "\nanswer-file " + missing + "\n");
  const std::string others[SCSI_UNIT_COUNT] = {disk, "", "", "", ""};
  EXPECT_EQ(scsi_ui_open_image(0, others), disk);  // its own unit's image
  EXPECT_FALSE(gui_last_file_dialog().ask_replace);  // an image opened is kept
  EXPECT_EQ(scsi_ui_open_image(1, others), "");    // another unit's
  // A new image: the size dialog opens for it; cancelled, nothing is made.
  ui_image_dialogs_register();
  int opened = 0;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    opened = gui_dialog_id(dialog);
    std::string error;
    gui_dialog_act("cancel", &error);
  });
  EXPECT_EQ(scsi_ui_open_image(1, others), "");
  gui_set_dialog_driver(nullptr);
  EXPECT_NE(opened, 0);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(scsi_ui_create_image(), "");           // no answer: cancelled
  EXPECT_TRUE(gui_last_file_dialog().ask_replace);  // a new image over a file that is there: asked first
  log.stop();
  EXPECT_EQ(log.lines("box").size(), 1u);
  EXPECT_EQ(log.lines("filedialog").size(), 4u);
}

}  // namespace
}  // namespace scsi_test
