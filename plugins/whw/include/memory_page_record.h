// A 16 KB page of the host's memory map: the host cells that hold its six
// access handlers (null: plain memory). A plug-in that stores a handler
// address into a cell changes how the page answers at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/whw/include/whw_call.h"

using MemRead8Fn = uint8_t(WHW_CALL*)(uint32_t address);
using MemRead16Fn = uint16_t(WHW_CALL*)(uint32_t address);
using MemRead32Fn = uint32_t(WHW_CALL*)(uint32_t address);
using MemWrite8Fn = void(WHW_CALL*)(uint32_t address, uint8_t value);
using MemWrite16Fn = void(WHW_CALL*)(uint32_t address, uint16_t value);
using MemWrite32Fn = void(WHW_CALL*)(uint32_t address, uint32_t value);

struct MemoryPageRecord {
  MemWrite8Fn write8;
  MemWrite16Fn write16;
  MemWrite32Fn write32;
  MemRead8Fn read8;
  MemRead16Fn read16;
  MemRead32Fn read32;
  uint32_t spare;
};
WHW_LAYOUT_ASSERT(offsetof(MemoryPageRecord, write8) == 0x00);
WHW_LAYOUT_ASSERT(offsetof(MemoryPageRecord, write16) == 0x04);
WHW_LAYOUT_ASSERT(offsetof(MemoryPageRecord, write32) == 0x08);
WHW_LAYOUT_ASSERT(offsetof(MemoryPageRecord, read8) == 0x0C);
WHW_LAYOUT_ASSERT(offsetof(MemoryPageRecord, read16) == 0x10);
WHW_LAYOUT_ASSERT(offsetof(MemoryPageRecord, read32) == 0x14);
WHW_LAYOUT_ASSERT(sizeof(MemoryPageRecord) == 28);

constexpr uint32_t MEMORY_PAGE_SIZE = 0x4000;
