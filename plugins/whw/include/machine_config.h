// The host's machine configuration as a plug-in reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/whw/include/whw_call.h"

constexpr size_t MACHINE_CONFIG_PATH_SIZE = 260;

struct MachineConfig {
  uint8_t head[2];
  uint8_t no_bios;  // non-zero: the plug-ins install no BIOS services
  uint8_t reserved[0x25];
  WhwWindow main_window;
  char base_directory[MACHINE_CONFIG_PATH_SIZE];  // ends with '/'
};
static_assert(offsetof(MachineConfig, no_bios) == 2);
static_assert(offsetof(MachineConfig, main_window) == 0x28);
static_assert(offsetof(MachineConfig, base_directory) == 0x2C);
static_assert(sizeof(MachineConfig) == 0x130);
