// The floppy controller (WD/MB8877 command family) at ports 0x200 to 0x20E
// with its two 3.5-inch drives, each holding a D88 or raw sector image.
// Sector data moves over DMA channel 0; completion raises IRQ 6.
#pragma once

#include <cstdint>
#include <string>

#include "machine/io_bus.h"
#include "platform/d88.h"
#include "platform/file.h"

constexpr int FDC_DRIVE_COUNT = 2;
constexpr uint32_t FDC_BUFFER_SIZE = 65536;

// Status register bits.
constexpr int32_t FDC_STATUS_NOT_READY = 0x80;
constexpr int32_t FDC_STATUS_WRITE_PROTECTED = 0x40;
constexpr int32_t FDC_STATUS_WRITE_FAULT = 0x20;  // the data did not reach the image
constexpr int32_t FDC_STATUS_SEEK_ERROR = 0x10;  // also record not found
constexpr int32_t FDC_STATUS_OUTSIDE = 0x08;     // sector outside a raw image
constexpr int32_t FDC_STATUS_TRACK0 = 0x04;
constexpr int32_t FDC_STATUS_BUSY = 0x01;

struct FdcState {
  int32_t selected_drive;  // 1-4; 0 none. Only drives 1 and 2 exist
  int32_t empty_read_counter;
  int32_t track;
  int32_t sector;
  int32_t data;
  int32_t side;
  int32_t latch_20e;
  int32_t speed;
  int32_t density;
  uint8_t motor;
  uint8_t interrupt_enable;
  int32_t status;
  int32_t last_command;
  uint8_t transfer_busy;
  int32_t transfer_length;
  uint8_t mode_flag;
  uint8_t lamp_on[FDC_DRIVE_COUNT];
  uint8_t write_protect[FDC_DRIVE_COUNT];
  int32_t disk_changed[FDC_DRIVE_COUNT];
};

// A drive's image, held open and locked for as long as it is mounted: every
// access goes through the one descriptor, which a rewrite of the image
// moves to the new file without letting go.
struct FdcDrive {
  std::string path;  // empty: no disk
  int file = HOST_FILE_NONE;
  bool writable = false;  // the file is open for writing
  bool d88;
  uint8_t header[D88_HEADER_SIZE];
  int32_t media_type;
  int32_t sector_size;
  int32_t sectors_per_track;
  int32_t cylinders;
};

extern FdcState fdc_state;
extern FdcDrive fdc_drives[FDC_DRIVE_COUNT];

void fdc_init();
void fdc_reset();

// Media, from the GUI thread while the machine is paused.
// True on failure; the drive is then empty.
bool fdc_mount_image(const std::string& path, int drive, bool write_protected);
void fdc_open_image_dialog(int drive);
void fdc_eject(int drive);
void fdc_toggle_write_protect(int drive);
bool fdc_is_write_protected(int drive);
bool fdc_image_is_d88(const std::string& path);

extern const PortMapReadEntry FDC_PORT_READS[];
extern const PortMapWriteEntry FDC_PORT_WRITES[];

uint32_t fdc_read_status(uint32_t port, uint32_t size);
void fdc_write_command(uint32_t port, uint32_t value, uint32_t size);
uint32_t fdc_read_track(uint32_t port, uint32_t size);
void fdc_write_track(uint32_t port, uint32_t value, uint32_t size);
uint32_t fdc_read_sector(uint32_t port, uint32_t size);
void fdc_write_sector(uint32_t port, uint32_t value, uint32_t size);
uint32_t fdc_read_data(uint32_t port, uint32_t size);
void fdc_write_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t fdc_read_drive_status(uint32_t port, uint32_t size);
void fdc_write_drive_control(uint32_t port, uint32_t value, uint32_t size);
void fdc_write_drive_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t fdc_read_drive_mode(uint32_t port, uint32_t size);
uint32_t fdc_read_latch(uint32_t port, uint32_t size);
void fdc_write_latch(uint32_t port, uint32_t value, uint32_t size);

void fdc_irq_event(int32_t argument);
void fdc_dma_progress();
void fdc_dma_done(uint32_t total);

// Chunks "FDC", "MEDIAFD0" and "MEDIAFD1".
constexpr uint32_t FDC_STATE_SIZE = 84;
constexpr uint32_t MEDIA_PATH_SIZE = 260;
int fdc_save_state();
int fdc_load_state();
