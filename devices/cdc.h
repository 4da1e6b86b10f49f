// The CD-ROM controller: ports 0x4C0-0x4C8, a command byte with up to eight
// parameters, replies as a queue of 4-byte status records, sector data over
// DMA channel 3, IRQ 9 for command completion and the end of DMA.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

constexpr uint32_t CDC_SECTOR_BUFFER_SIZE = 3000;
// A TOC of 99 tracks (28 + 8 x 99 bytes) with room to spare.
constexpr uint32_t CDC_REPLY_SIZE = 820;
// The reply bytes the state chunk keeps.
constexpr uint32_t CDC_SAVED_REPLY_SIZE = 512;
constexpr uint32_t CDC_PARAMETER_COUNT = 8;
// The furthest HeaderSkip that keeps a 2048-byte copy inside the buffer.
constexpr int32_t CDC_HEADER_SKIP_MAX = 952;

// Master status (port 0x4C0 read) and its flags.
constexpr uint32_t CDC_MASTER_READY = 0x01;
constexpr uint32_t CDC_MASTER_STATUS_READY = 0x02;
constexpr uint32_t CDC_MASTER_DMA_RUNNING = 0x10;
constexpr uint32_t CDC_MASTER_DMA_END = 0x40;
constexpr uint32_t CDC_MASTER_COMMAND_IRQ = 0x80;

// Master control (port 0x4C0 write).
constexpr uint32_t CDC_CONTROL_CLEAR_COMMAND_IRQ = 0x80;
constexpr uint32_t CDC_CONTROL_CLEAR_DMA_END = 0x40;
constexpr uint32_t CDC_CONTROL_RESET = 0x04;
constexpr uint32_t CDC_CONTROL_COMMAND_IRQ_ON = 0x02;
constexpr uint32_t CDC_CONTROL_DMA_END_IRQ_ON = 0x01;

// Command byte: bit 7 the second command set, bit 6 interrupt, bit 5 status.
constexpr uint32_t CDC_CMD_SECOND_SET = 0x80;
constexpr uint32_t CDC_CMD_INTERRUPT = 0x40;
constexpr uint32_t CDC_CMD_STATUS = 0x20;
constexpr uint32_t CDC_CMD_CODE = 0x1F;
constexpr uint32_t CDC_CMD_KEPT = 0x9F;

// Transfer control (port 0x4C6): bit 4 starts the DMA of the sector.
constexpr uint32_t CDC_TRANSFER_START = 0x10;

// Drive flags.
constexpr uint32_t CDC_DRIVE_SET_BY_0X86 = 0x01;
constexpr uint32_t CDC_DRIVE_DATA_READ = 0x02;

constexpr int CDC_IRQ_LINE = 9;
constexpr uint32_t CDC_DMA_CHANNEL = 3;

// Audio states.
constexpr int32_t CD_AUDIO_IDLE = 0;
constexpr int32_t CD_AUDIO_PLAYING = 1;
constexpr int32_t CD_AUDIO_PAUSED = 2;

// The drive's state, kept by the back-end and read and written here.
struct CdDriveState {
  uint8_t usable;
  uint8_t disc_present;
  uint8_t data_read_active;
  uint8_t disc_changed;
  uint8_t repeat;
  int32_t audio_state;
  uint8_t play_start[3];  // minute, second, frame (binary)
  uint8_t play_end[3];
};
extern CdDriveState cd_drive;

// The sector the back-end fills and every DMA copies from.
extern uint8_t cdc_sector_buffer[CDC_SECTOR_BUFFER_SIZE];
// Where a cooked sector's data start in cdc_sector_buffer: HeaderSkip,
// clamped so that a whole sector still fits.
uint32_t cdc_header_skip();

struct CdcState {
  uint32_t read_offset;      // into the reply being handed out
  const uint8_t* reply;      // a constant record or the reply buffer; null: none
  int32_t status_left;
  int32_t param_count;
  uint8_t params[CDC_PARAMETER_COUNT];
  int32_t command;
  int32_t last_command;
  int32_t last_written_command;
  int32_t master_flags;
  int32_t drive_flags;
  int32_t transfer_control;
  int32_t poll_counter;
  uint8_t status_wanted;
  uint8_t interrupt_pending;
  uint8_t command_irq_masked;
  uint8_t dma_end_irq_masked;
  uint8_t read_pos[3];  // minute, second, frame (BCD)
  uint8_t read_end[3];
  // The sector the drive's buffer holds (minute, second, frame, BCD) once
  // a read put one there: a state load reads it again, for a transfer the
  // guest has yet to start.
  uint8_t buffer_pos[3];
  uint8_t buffer_held;
  uint8_t reply_buffer[CDC_REPLY_SIZE];
  int32_t ready_bit;
};
extern CdcState cdc;

int cdc_init();
void cdc_reset();

extern const PortMapReadEntry CDC_PORT_READS[];
extern const PortMapWriteEntry CDC_PORT_WRITES[];

uint32_t cdc_read_master_status(uint32_t port, uint32_t size);
void cdc_write_master_control(uint32_t port, uint32_t value, uint32_t size);
uint32_t cdc_read_status(uint32_t port, uint32_t size);
void cdc_write_command(uint32_t port, uint32_t value, uint32_t size);
void cdc_write_parameter(uint32_t port, uint32_t value, uint32_t size);
uint32_t cdc_read_transfer_control(uint32_t port, uint32_t size);
void cdc_write_transfer_control(uint32_t port, uint32_t value, uint32_t size);

void cdc_command_event(int32_t argument);
void cdc_transfer_event(int32_t argument);

// Queues the play-finished record when no status byte is pending. Any
// thread may call it.
void cdc_post_play_end_status();

// Chunk "CDC".
constexpr uint32_t CDC_STATE_SIZE = 612;
int cdc_save_state();
int cdc_load_state();
