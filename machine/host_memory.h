// The host blocks behind guest memory: the system block (ROM images, port
// latches, sprite RAM, wave RAM, backup RAM), the VRAM block and main RAM;
// the ROM files, the serial ROM record and the backup RAM file cmos.dat.
#pragma once

#include <cstddef>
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

extern uint8_t* emu_system_block;
extern uint8_t* emu_vram_block;
extern uint8_t* emu_main_ram;
extern int32_t emu_ram_mb;
extern int32_t emu_is_marty;
extern uint8_t sys_serial_rom[32];
extern bool sys_serial_rom_from_file;
extern int32_t sys_serial_rom_model;

bool emu_alloc_system_memory();
bool emu_alloc_main_ram(int32_t mb);
// Bytes of the main RAM block, the 8 KB margin included; 0 when there is none.
size_t emu_main_ram_block_size();
int32_t emu_resize_main_ram(int32_t mb);
bool emu_load_roms();
void emu_free_memory();
// Backup RAM size for the current model (8 KB, 32 KB on the MARTY).
uint32_t emu_backup_ram_size();
// cmos.dat in the program folder: read at start-up (a missing file leaves
// the backup RAM as it is), written at exit through a temporary file.
void emu_read_cmos();
bool emu_write_cmos();
