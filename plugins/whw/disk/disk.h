// The disk plug-in (disk.whw): floppy drives 0-3 with their uPD765
// controller and 8237 DMA controller, two hard-disk units, the disk BIOS
// and its settings. One static record holds the plug-in and its objects.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "plugins/whw/disk/dma8237.h"
#include "plugins/whw/disk/fdd.h"
#include "plugins/whw/disk/hdd.h"
#include "plugins/whw/disk/upd765.h"
#include "plugins/whw/include/disk_service_table.h"
#include "plugins/whw/include/host_block.h"

constexpr uint32_t DISK_IMAGE_PATHS = 4;  // floppy 0, floppy 1, hard disk 0, hard disk 1
constexpr uint32_t DISK_FDD_SETTINGS = 2;

// A floppy drive's choice between an image file and a real drive.
struct DriveSetting {
  uint32_t image_mode;       // 1: image file, 0: the host drive drive_letter
  std::string drive_letter;
  uint8_t drive_kind;        // 0: 1.23 MB, else 1.44 MB
  uint32_t real_media;
  uint8_t real_write_protect;
};

struct DiskPlugin {
  uint32_t bios_ready;
  std::string image_path[DISK_IMAGE_PATHS];
  HostBlock* host;
  CpuRegisterBlock* cpu_regs;
  CpuRegisterBlock regs_copy;  // the floppy and hard-disk BIOS work on it
  uint32_t is_nt;
  MachineConfig* machine_config;
  std::string ini_path;
  FloppyDrive* drives[FDD_DRIVES];
  HardDiskUnit* hd_units[HDD_UNITS];
  Dma8237* dma;
  Upd765* fdc;
  uint32_t insert_delay[DISK_FDD_SETTINGS];
  uint32_t access_wait[DISK_FDD_SETTINGS];
  uint32_t fd_wait;
  uint32_t bios_busy;
  uint32_t worker_running;
  uint32_t worker_result;
  // Host services.
  Read8SegFn read8_seg;
  Read16SegFn read16_seg;
  Read32SegFn read32_seg;
  Write8SegFn write8_seg;
  Write16SegFn write16_seg;
  Write32SegFn write32_seg;
  RaiseIrqFn raise_slave_irq;
  ShowMessageFn show_message;
  BiosWaitFn bios_wait;
  ActionQueue* action_queue;
  ChargeCpuTimeFn charge_cpu_time;  // null without a scheduler
  DriveSetting settings[DISK_FDD_SETTINGS];
  // Copies of what other plug-ins publish; null until DeviceConect.
  FullscreenTable fullscreen_table;
  FullscreenQuery fullscreen_query;
  SwitchTable memory_switches;
};

extern DiskPlugin disk;
extern DiskServiceTable disk_service_table;

// Builds the plug-in's objects as the loader does.
void disk_static_init();
int WHW_CALL disk_register_da_handler(uint8_t da_ua, DaHandlerFn handler);
void WHW_CALL disk_reset();
void WHW_CALL disk_exit();

// One lock over the drives and the controller: controller commands, BIOS
// commands, the tick and the page's changes of media hold it, so no drive
// closes under a command.
std::recursive_mutex& disk_drive_mutex();
struct DiskDriveLock {
  std::lock_guard<std::recursive_mutex> guard{disk_drive_mutex()};
};
