/*
 * Exercises the CD controller as a guest does, through ports 0x4C0 to 0x4C6, and checks its
 * replies, interrupts, DMA and saved state. send() issues a command with a given number of
 * parameter bytes, and drain() or read_record() takes the reply from the status port. Delayed work
 * waits in two scheduler slots, one for commands and one for transfers, and goes on when fire()
 * runs the slot by hand. Loops over cases call restart() at the start of each round, so drive
 * state, settings and DMA masks have to be set after it.
 */
#include "devices/cdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/cdrom.h"
#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "support/cdc_bench.h"
#include "support/temp_state_file.h"

namespace cdc_test {
namespace {

using Bytes = std::vector<uint8_t>;

class CdcTest : public CdcBench {};

// The number passed to send(), not the length of params, says how many bytes are written, so a row
// with empty params still gets all eight.
struct CommandCase {
  uint8_t command;
  Bytes params;
  Bytes reply;      // what the status port hands out until nothing is left
  bool ready_now;   // master bit 1 right after the command
};

// Commands that answer at once; each gets all 8 parameters so it runs
// inside the port write.
TEST_F(CdcTest, CommandTableReplies) {
  // Replies are made of four-byte records, and bit 5 of these commands asks for them: 0x03 and
  // 0xC1 have it clear and get nothing, while 0xA1 gets a zero record and then one that starts
  // with 0x24.
  const CommandCase cases[] = {
      {0xA1, {}, {0, 0, 0, 0, 0x24, 0, 0, 0}, true},
      {0xA4, {}, {0, 0, 0, 0, 0x11, 0x05, 0, 0}, true},
      {0xA5, {}, {0, 0x01, 0, 0, 0x12, 0x01, 0, 0}, true},
      {0xA6, {}, {0, 0x01, 0, 0, 0x12, 0x01, 0, 0}, true},
      {0xA7, {}, {0, 0x03, 0, 0, 0x13, 0, 0, 0}, true},
      {0x23, {}, {0, 0, 0, 0, 0, 0x04, 0, 0}, true},
      {0x3F, {0}, {0, 0, 0, 0, 0, 0x04, 0, 0}, true},
      {0xA0, {}, {0, 0, 0, 0}, true},
      {0x03, {}, {}, false},  // no status asked
      {0xC1, {}, {}, false},
      {0x20, {}, {0, 0, 0, 0, 0x04, 0, 0, 0}, false},  // a seek reports through slot 7
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << std::hex << int(c.command));
    restart();
    cd_drive.disc_present = 1;
    send(c.command, c.params, 8);
    // Looked at before drain() takes the reply. The seek row still has the bit clear here, because
    // its slot has not fired yet.
    EXPECT_EQ((in(0x4C0) & CDC_MASTER_STATUS_READY) != 0, c.ready_now);
    EXPECT_EQ(drain(), c.reply);
  }
}

// The record's second byte tells the drive's state. The first two rows both run 0xA4, yet the
// paused drive answers 0x01 and the idle one 0x04, so a pause outranks the last command.
TEST_F(CdcTest, StatusRepliesFollowTheDriveAndTheLastCommand) {
  struct Case {
    Bytes before;  // commands run first
    int32_t audio_state;
    uint8_t disc;
    Bytes reply;
  } cases[] = {
      {{0xA4}, CD_AUDIO_IDLE, 1, {0, 0x04, 0, 0}},
      {{0xA4}, CD_AUDIO_PAUSED, 1, {0, 0x01, 0, 0}},
      {{}, CD_AUDIO_IDLE, 0, {0, 0x09, 0, 0}},
      {{0x26}, CD_AUDIO_PLAYING, 1, {0, 0x03, 0, 0}},
  };
  for (const Case& c : cases) {
    restart();
    cd_drive.disc_present = c.disc;
    for (uint8_t command : c.before) {
      send(command, {}, 8);
      drain();
    }
    // Set after the earlier commands, so that none of them can overwrite the state this case
    // needs.
    cd_drive.audio_state = c.audio_state;
    send(0xA0, {}, 8);
    EXPECT_EQ(drain(), c.reply);
  }
}

TEST_F(CdcTest, DiscChangeIsReportedOnce) {
  cd_drive.disc_present = 1;
  cd_drive.disc_changed = 1;
  send(0xA0, {}, 8);
  EXPECT_EQ(drain(), (Bytes{0x21, 0x08, 0, 0, 0, 0, 0, 0}));
  send(0xA0, {}, 8);
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0}));
}

TEST_F(CdcTest, ZeroCommandIsASeekWithStatusAndInterrupt) {
  out(0x4C0, CDC_CONTROL_COMMAND_IRQ_ON);
  send(0x00, {}, 8);
  // Byte 0 has neither the status bit 0x20 nor the interrupt bit 0x40, but the controller takes it
  // as asking for both.
  EXPECT_EQ(cdc.command, 0x40 & CDC_CMD_KEPT);
  EXPECT_TRUE(cdc.status_wanted);
  EXPECT_TRUE(cdc.interrupt_pending);
  EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), 0);
  EXPECT_EQ(due(SCHED_SLOT_CDC_COMMAND), sector_cycles());
  fire(SCHED_SLOT_CDC_COMMAND);
  EXPECT_TRUE(irq9());
  EXPECT_EQ(in(0x4C0) & (CDC_MASTER_STATUS_READY | CDC_MASTER_COMMAND_IRQ),
            CDC_MASTER_STATUS_READY | CDC_MASTER_COMMAND_IRQ);
}

TEST_F(CdcTest, SevenParametersWaitEightRunAtOnce) {
  send(0xA1, {}, 7);
  // The slot's argument says what is due: -1 runs a command still short of parameters, 2 reads a
  // sector, and 0 posts the record that follows.
  EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), -1);
  EXPECT_EQ(due(SCHED_SLOT_CDC_COMMAND), short_cycles());
  EXPECT_EQ(in(0x4C0) & CDC_MASTER_STATUS_READY, 0u);
  fire(SCHED_SLOT_CDC_COMMAND);
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0, 0x24, 0, 0, 0}));
  send(0xA1, {}, 9);  // the ninth byte is dropped, the eighth runs it
  EXPECT_EQ(cdc.param_count, 0);
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0, 0x24, 0, 0, 0}));
}

// An interrupt needs both bit 6 of the command and the control port's enable. 0xE1 is 0xA1 with
// that bit added; 0xC1 shows that an interrupt can come without any status.
TEST_F(CdcTest, InterruptOnlyWhenAskedAndUnmasked) {
  struct Case {
    uint8_t command;
    uint32_t control;
    bool irq;
  } cases[] = {
      {0xE1, CDC_CONTROL_COMMAND_IRQ_ON, true},
      {0xE1, 0, false},
      {0xA1, CDC_CONTROL_COMMAND_IRQ_ON, false},
      {0xC1, CDC_CONTROL_COMMAND_IRQ_ON, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.command));
    restart();
    out(0x4C0, c.control);
    send(c.command, {}, 8);
    // Some rows may finish inside the port write and leave nothing scheduled, so the slot is fired
    // only when armed.
    if (armed(SCHED_SLOT_CDC_COMMAND) != NOT_ARMED) fire(SCHED_SLOT_CDC_COMMAND);
    EXPECT_EQ(irq9(), c.irq);
  }
}

// The end address is inclusive: 00:02:00 to 00:02:00 is one sector, and 00:02:00 to 00:02:02 in
// the next test is three.
TEST_F(CdcTest, ReadWithStartEqualToEndDeliversOneSector) {
  send(0x22, {0x00, 0x02, 0x00, 0x00, 0x02, 0x00}, 8);
  EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), 2);
  EXPECT_EQ(due(SCHED_SLOT_CDC_COMMAND), sector_cycles());
  EXPECT_EQ(in(0x4C0) & CDC_MASTER_STATUS_READY, 0u);
  fire(SCHED_SLOT_CDC_COMMAND);
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0, 0x22, 0, 0, 0}));
  EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), 0);
  fire(SCHED_SLOT_CDC_COMMAND);
  EXPECT_EQ(drain(), (Bytes{0x06, 0, 0, 0}));
  EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), NOT_ARMED);
  EXPECT_EQ(cd_drive.data_read_active, 0);
}

TEST_F(CdcTest, ThreeSectorReadWithDmaAndIrq9) {
  out(0x4C0, CDC_CONTROL_COMMAND_IRQ_ON | CDC_CONTROL_DMA_END_IRQ_ON);
  send(0x62, {0x00, 0x02, 0x00, 0x00, 0x02, 0x02}, 8);
  for (int sector = 0; sector < 3; ++sector) {
    SCOPED_TRACE(sector);
    EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), 2);
    fire(SCHED_SLOT_CDC_COMMAND);
    EXPECT_TRUE(irq9());
    // With the interrupt bit set in 0x62, the first sector's two records arrive separately, each
    // with its own interrupt. The plain 0x22 above hands out both at once. Later sectors have just
    // the 0x22 record.
    if (sector == 0) {
      EXPECT_EQ(read_record(), (Bytes{0, 0, 0, 0}));
      EXPECT_EQ(armed(SCHED_SLOT_CDC_COMMAND), 0);
      EXPECT_EQ(due(SCHED_SLOT_CDC_COMMAND), sector_cycles());
      fire(SCHED_SLOT_CDC_COMMAND);
      EXPECT_TRUE(irq9());
    }
    // The sector is in the buffer: the guest takes it over channel 3.
    fill_sector_buffer(static_cast<uint8_t>(0x40 + sector));
    EXPECT_EQ(read_record(), (Bytes{0x22, 0, 0, 0}));
    // The DMA count is one less than the bytes moved, so 2047 moves a whole 2048-byte sector. The
    // second sector goes to 0x10800.
    program_channel3(0x10000 + 0x800 * static_cast<uint32_t>(sector), 2047);
    out(0x4C6, CDC_TRANSFER_START);
    // The bytes are copied inside the port write and the start bit is already clear, but the guest
    // sees the transfer as running until its slot fires and raises the end interrupt.
    EXPECT_EQ(in(0x4C0) & CDC_MASTER_DMA_RUNNING, CDC_MASTER_DMA_RUNNING);
    EXPECT_EQ(in(0x4C6) & CDC_TRANSFER_START, 0u);
    EXPECT_EQ(0, std::memcmp(guest(0x10000 + 0x800 * static_cast<uint32_t>(sector)), cdc_sector_buffer, 2048));
    EXPECT_EQ(dma_state.cur_addr[3], 0x10000 + 0x800 * static_cast<uint32_t>(sector) + 2048);
    EXPECT_EQ(due(SCHED_SLOT_CDC_TRANSFER), short_cycles());
    fire(SCHED_SLOT_CDC_TRANSFER);
    EXPECT_TRUE(irq9());
    // For channel 3, bit 3 is terminal count, now set, and bit 7 is a pending request, now clear.
    EXPECT_EQ(dma_state.status & 0x88, 0x08u);
    EXPECT_EQ(in(0x4C0) & (CDC_MASTER_DMA_RUNNING | CDC_MASTER_DMA_END), CDC_MASTER_DMA_END);
  }
  fire(SCHED_SLOT_CDC_COMMAND);
  EXPECT_EQ(read_record(), (Bytes{0x06, 0, 0, 0}));
}

TEST_F(CdcTest, ReadPositionStepsInBcd) {
  struct Case {
    Bytes from, to;
  } cases[] = {
      {{0x00, 0x02, 0x74}, {0x00, 0x03, 0x00}},
      {{0x00, 0x59, 0x74}, {0x01, 0x00, 0x00}},
      {{0x00, 0x02, 0x09}, {0x00, 0x02, 0x10}},
      {{0x09, 0x59, 0x74}, {0x10, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    restart();
    // The end lies far away at minute 70, so the read goes on after one sector and read_pos holds
    // the address of the next: 00:59:74 carries through frames and seconds to 01:00:00.
    send(0x22, {c.from[0], c.from[1], c.from[2], 0x70, 0, 0}, 8);
    fire(SCHED_SLOT_CDC_COMMAND);
    drain();
    EXPECT_EQ(Bytes(cdc.read_pos, cdc.read_pos + 3), c.to);
  }
}

TEST_F(CdcTest, UnreadPlayReplyIsDroppedAfter3000Polls) {
  send(0x24, {0x00, 0x02, 0x00, 0x00, 0x03, 0x00}, 8);
  EXPECT_EQ(cdc.status_left, 4);
  for (int poll = 1; poll <= 3001; ++poll) {
    bool ready = in(0x4C0) & CDC_MASTER_STATUS_READY;
    // Ready shows for polls 1 to 1000, hides for 1001 to 2000 and shows again up to 3000. Poll
    // 3001 drops the four bytes, after which the status port reads 0xFF.
    bool expected = poll <= 1000 || (poll > 2000 && poll <= 3000);
    ASSERT_EQ(ready, expected) << poll;
  }
  EXPECT_EQ(cdc.status_left, 0);
  EXPECT_EQ(in(0x4C2), 0xFFu);
}

TEST_F(CdcTest, DmaMovesNothingWhenMaskedOrStopped) {
  for (bool stop : {false, true}) {
    restart();
    program_channel3(0x20000, 2047);
    if (stop)
      dma_state.device_control |= DMA_DEVICE_STOP;
    else
      dma_state.mask |= 1u << 3;
    fill_sector_buffer(0x77);
    out(0x4C6, CDC_TRANSFER_START);
    // The start bit stays set, unlike after a completed transfer, and no end of transfer is
    // scheduled.
    EXPECT_EQ(in(0x4C6) & CDC_TRANSFER_START, CDC_TRANSFER_START);
    EXPECT_NE(*guest(0x20000), 0x77);
    EXPECT_EQ(armed(SCHED_SLOT_CDC_TRANSFER), NOT_ARMED);
  }
}

TEST_F(CdcTest, DmaCopiesFromHeaderSkipKeptInsideTheBuffer) {
  struct Case {
    // The largest usable skip is 952, since 952 + 2048 = 3000; 5000 is cut to that and -3 is
    // raised to 0.
    int32_t skip, used;
  } cases[] = {{16, 16}, {952, 952}, {5000, 952}, {-3, 0}};
  for (const Case& c : cases) {
    restart();
    settings.HeaderSkip = c.skip;
    // The pattern makes a wrong offset visible: the copies from 0, 16 and 952 begin with the bytes
    // 0, 208 and 88.
    for (uint32_t i = 0; i < CDC_SECTOR_BUFFER_SIZE; ++i) cdc_sector_buffer[i] = static_cast<uint8_t>(i * 13);
    program_channel3(0x30000, 2047);
    out(0x4C6, CDC_TRANSFER_START);
    EXPECT_EQ(0, std::memcmp(guest(0x30000), cdc_sector_buffer + c.used, 2048)) << c.skip;
  }
}

TEST_F(CdcTest, StateRoundTripKeepsPendingBytes) {
  cd_drive.disc_present = 1;
  cd_drive.audio_state = CD_AUDIO_PAUSED;
  cd_drive.play_start[1] = 7;
  send(0xA1, {1, 2, 3, 4, 5, 6, 7, 8}, 8);
  EXPECT_EQ(in(0x4C2), 0u);  // the first byte of the reply is taken
  CdcState before = cdc;
  TempStateFile file;
  ASSERT_EQ(file.save(cdc_save_state), STATE_OK);
  // Wipes the controller, so that what is checked below can come only from the file.
  restart();
  cd_drive.disc_present = 1;
  ASSERT_EQ(file.load(cdc_load_state), STATE_OK);
  EXPECT_EQ(cdc.status_left, 7);
  EXPECT_EQ(cd_drive.audio_state, CD_AUDIO_PAUSED);
  EXPECT_EQ(cd_drive.play_start[1], 7);
  EXPECT_EQ(Bytes(cdc.params, cdc.params + 8), Bytes(before.params, before.params + 8));
  EXPECT_EQ(cdc.command, before.command);
  EXPECT_EQ(cdc.last_command, before.last_command);
  EXPECT_EQ(cdc.master_flags, before.master_flags);
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0x24, 0, 0, 0}));
  EXPECT_EQ(file.bytes().size(), 16u + CDC_STATE_SIZE);
}

TEST_F(CdcTest, CraftedChunkIsClamped) {
  // Fields not set below stay 0xFF. Values out of range are pulled into range and the load still
  // succeeds: 99 parameters become 8, and the huge byte count becomes 512, which drain() then
  // confirms.
  Bytes chunk(CDC_STATE_SIZE, 0xFF);
  le_put32(&chunk[8], 7);      // audio state
  le_put32(&chunk[88], 99);    // parameter count
  le_put32(&chunk[92], 0x7FFFFFFF);  // bytes left
  TempStateFile file;
  EXPECT_EQ(file.load_chunk("CDC", chunk, 0, cdc_load_state), STATE_OK);
  EXPECT_EQ(cd_drive.audio_state, CD_AUDIO_PAUSED);
  EXPECT_EQ(cdc.param_count, 8);
  EXPECT_EQ(cdc.status_left, 512);
  EXPECT_EQ(drain().size(), 512u);
  out(0x4C4, 1);  // a full queue drops it
  EXPECT_EQ(cdc.param_count, 8);
}

// The first call finds eight unread bytes and adds nothing, so the guest's pending reply stays
// whole. Once that is drained, the second call posts its record and sets the ready bit.
TEST_F(CdcTest, PlayEndRecordOnlyWhenNothingPending) {
  send(0xA1, {}, 8);
  cdc_post_play_end_status();
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0, 0x24, 0, 0, 0}));
  cdc_post_play_end_status();
  EXPECT_EQ(in(0x4C0) & CDC_MASTER_STATUS_READY, CDC_MASTER_STATUS_READY);
  EXPECT_EQ(drain(), (Bytes{0x07, 0x01, 0, 0}));
}

}  // namespace
}  // namespace cdc_test
