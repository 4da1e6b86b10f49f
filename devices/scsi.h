// The SCSI controller with up to five hard disks (IDs 0-4), each a raw image
// of 512-byte blocks. The guest walks the bus phases through ports 0xC30
// (data) and 0xC32 (control and status); data moves over DMA channel 1 in
// one block per command; completion raises IRQ 8.
#pragma once

#include <cstdint>
#include <string>

#include "machine/io_bus.h"
#include "platform/file.h"

constexpr int SCSI_UNIT_COUNT = 5;
constexpr uint32_t SCSI_BUFFER_SIZE = 131072;
constexpr uint32_t SCSI_BLOCK_SIZE = 512;

// Bus phases as the status port shows them.
constexpr int32_t SCSI_PHASE_FREE = 0x00;
constexpr int32_t SCSI_PHASE_DATA_OUT = 0x80;
constexpr int32_t SCSI_PHASE_COMMAND = 0x90;
constexpr int32_t SCSI_PHASE_MESSAGE_OUT = 0xB0;
constexpr int32_t SCSI_PHASE_DATA_IN = 0xC0;
constexpr int32_t SCSI_PHASE_STATUS = 0xD0;
constexpr int32_t SCSI_PHASE_MESSAGE_IN = 0xF0;
constexpr int32_t SCSI_PHASE_UNSUPPORTED = 0x10;

constexpr int32_t SCSI_DIRECTION_NONE = 0;
constexpr int32_t SCSI_DIRECTION_OUT = 1;  // to the disk
constexpr int32_t SCSI_DIRECTION_IN = 2;   // to the guest

// Status bytes of the status phase.
constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;

struct ScsiState {
  int32_t data_register;
  int32_t phase;
  int32_t target;  // 0-6; -1 when the last selection found no ID bit
  uint8_t selecting;
  uint8_t unit_flags[2];
  uint8_t interrupt_enable;
  uint8_t attention;
  uint8_t dma_enable;
  uint8_t interrupt_flag;
  int32_t command_received;
  uint8_t command[16];
  int32_t command_length;
  int32_t direction;
  int32_t data_length;
  uint8_t status_byte;
  uint8_t buffer[SCSI_BUFFER_SIZE];
};

// A unit's image, held open and locked from the reset that opened it to
// the next: every access goes through the one descriptor.
struct ScsiUnit {
  std::string path;  // the image the reset opened; empty: no disk
  int64_t blocks;
  int file = HOST_FILE_NONE;
};

extern ScsiState scsi_state;
extern ScsiUnit scsi_units[SCSI_UNIT_COUNT];

void scsi_init();
void scsi_reset();
// True while a data phase waits for DMA channel 1.
bool scsi_dma_pending();
// Carries out the waiting data phase through DMA channel 1 at once.
void scsi_dma_transfer();

extern const PortMapReadEntry SCSI_PORT_READS[];
extern const PortMapWriteEntry SCSI_PORT_WRITES[];

uint32_t scsi_read_data(uint32_t port, uint32_t size);
void scsi_write_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t scsi_read_status(uint32_t port, uint32_t size);
void scsi_write_control(uint32_t port, uint32_t value, uint32_t size);

void scsi_phase_event(int32_t argument);

// The settings page's image choice for a unit: the path taken into the
// settings copy, or "" when nothing was chosen.
std::string scsi_ui_open_image(int unit, const std::string (&other_paths)[SCSI_UNIT_COUNT]);
std::string scsi_ui_create_image();

// Chunks "SCSI" and "MEDIAHD0" to "MEDIAHD4".
constexpr uint32_t SCSI_STATE_SIZE = 131128;
int scsi_save_state();
int scsi_load_state();
