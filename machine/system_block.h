// Layout of the host blocks behind guest memory: the system block (ROM
// images, port latches, sprite RAM, wave RAM, backup RAM) and the VRAM block.
#pragma once

#include <cstdint>

// Offsets inside the system block.
constexpr uint32_t SYS_DOS_ROM = 0x000000;
constexpr uint32_t SYS_FONT_ROM = 0x080000;
constexpr uint32_t SYS_SYSTEM_ROM = 0x0C0000;
constexpr uint32_t SYS_DIC_ROM = 0x100000;
constexpr uint32_t SYS_PORT_LATCHES = 0x180000;
constexpr uint32_t SYS_SPRITE_RAM = 0x190000;
constexpr uint32_t SYS_WAVE_RAM = 0x1B0000;
constexpr uint32_t SYS_BACKUP_RAM = 0x1C0000;
constexpr uint32_t SYS_KANJI_USER = 0x1C0800;
constexpr uint32_t SYS_F20_ROM = 0x200000;
constexpr uint32_t SYSTEM_BLOCK_SIZE = 0x282000;
constexpr uint32_t VRAM_BLOCK_SIZE = 0x202000;
constexpr uint32_t VRAM_BLOCK_SIZE_MARTY = 0x502000;
constexpr uint32_t BACKUP_RAM_SIZE = 8 * 1024;
constexpr uint32_t BACKUP_RAM_SIZE_MARTY = 32 * 1024;
