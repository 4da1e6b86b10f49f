// The two hard-disk units of the disk plug-in.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "plugins/whw/include/cpu_register_block.h"

constexpr uint32_t HDD_UNITS = 2;

struct HardDiskUnit {
  std::string path;
  int file;  // HOST_FILE_NONE: no image
  uint32_t index;
  CpuRegisterBlock* regs;
};

bool hdd_open_image(HardDiskUnit& unit, const std::string& path);
void hdd_close(HardDiskUnit& unit);
