// The table the disk plug-in publishes for plug-ins that serve further
// device classes of the disk BIOS (INT 1Bh): a register function, then one
// handler per class (the DA/UA byte's upper nibble).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/whw/include/whw_call.h"

constexpr uint32_t DISK_SERVICE_CLASSES = 16;

// Reads and writes the host's CpuRegisterBlock itself; 0 = success.
using DaHandlerFn = uint32_t(WHW_CALL*)();
// (DA/UA, handler) → 1 when the class's slot took the handler.
using DaRegisterFn = int(WHW_CALL*)(uint8_t da_ua, DaHandlerFn handler);

struct DiskServiceTable {
  DaRegisterFn register_handler;
  DaHandlerFn handlers[DISK_SERVICE_CLASSES];
};
static_assert(offsetof(DiskServiceTable, register_handler) == 0);
static_assert(offsetof(DiskServiceTable, handlers) == 4);
static_assert(sizeof(DiskServiceTable) == 68);
