// The two hard-disk units of the disk plug-in (DA/UA 80h and 81h, also
// reached as 00h and 01h), served through the disk BIOS only. Each unit
// works on one image file: WHD (the host family's own), HDI or KHD.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"
#include "plugins/whw/include/cpu_register_block.h"

constexpr uint32_t HDD_UNITS = 2;
// New images are refused from this size on: their bytes must stay below 2 GB.
constexpr uint32_t HDD_NEW_IMAGE_LIMIT_MB = 2048;

struct HardDiskUnit {
  std::string path;
  int file;              // HOST_FILE_NONE: no image
  uint32_t header_size;  // file offset of sector 0
  uint8_t da_ua_byte;    // 80h OR index
  uint16_t cylinders;
  uint8_t heads;
  uint8_t sectors;       // per track
  uint16_t sector_size;
  uint32_t index;
  uint32_t last_command;  // low nibble of the last AH
  CpuRegisterBlock* regs;
};

// Opens an image and takes its geometry; a malformed one is refused with a
// message and leaves the unit empty.
bool hdd_open_image(HardDiskUnit& unit, const std::string& path);
void hdd_close(HardDiskUnit& unit);
// The file offset of a sector (counted from 0), by the DA class in the
// registers: logical (00h) from DX:CX, else from the cylinder, head and
// sector given; -1 for another class.
int64_t hdd_file_offset(const HardDiskUnit& unit, uint32_t cylinder, uint8_t head, uint8_t sector);
// INT 1Bh on this unit with the host's registers; true on success.
bool hdd_bios_io(HardDiskUnit& unit);
// Loads the first 1,024 bytes to 1FC0:0000 and points CS:IP at them.
bool hdd_boot(HardDiskUnit& unit);
// A WHD image of megabytes (8 heads, 32 sectors of 512 bytes: 128 KB per
// cylinder) at path, replacing any file there; progress gets the cylinders
// written after each. False when refused or not written.
bool hdd_new_image(const std::string& path, uint32_t megabytes, const std::function<void(uint32_t)>& progress);
