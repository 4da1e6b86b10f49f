// Text VRAM behind A0000h-A3FFFh: codes, attributes and the copy of the
// memory switches, which belong to the host and are reached through its
// switch table.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

constexpr uint32_t TEXT_VRAM_PAGE = 40;  // A0000h
constexpr uint32_t TEXT_ATTRIBUTES = 0x2000;
constexpr uint32_t MEMORY_SWITCH_AREA = 0x3FE0;
constexpr uint32_t MEMORY_SWITCH_COUNT = 32;

uint8_t WHW_CALL tvram_read8(uint32_t address);
uint16_t WHW_CALL tvram_read16(uint32_t address);
uint32_t WHW_CALL tvram_read32(uint32_t address);
void WHW_CALL tvram_write8(uint32_t address, uint8_t value);
void WHW_CALL tvram_write16(uint32_t address, uint16_t value);
void WHW_CALL tvram_write32(uint32_t address, uint32_t value);

// The BIOS work-area init of text VRAM: spaces in white, then the switches.
void tvram_bios_init();
