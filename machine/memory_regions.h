// The handlers that the memory maps put on the memory bus, one family per
// backing store. Each gets the full guest physical address; the map routes
// to a family only the addresses of its region.
#pragma once

#include <cstdint>

// Main RAM, at its own address.
uint8_t* mem_ram_host_ptr(uint32_t address);
uint32_t mem_ram_read(uint32_t address, uint32_t size);
void mem_ram_write8(uint32_t address, uint32_t value);
void mem_ram_write16(uint32_t address, uint32_t value);
void mem_ram_write32(uint32_t address, uint32_t value);

// A latch that may steer a window or a bank was written, `before` its old
// value: each range whose bytes that switches is reported to the map
// (mem_region_switched).
void mem_latch_written(uint32_t port, uint8_t before);
// Port 0xFF83 chose another VRAM page for the planar window at 0xC0000.
void mem_planar_page_switched();

// Page 0xF0000: RAM, with the last 32 KB of the system ROM at 0xF8000 to
// 0xFFFFF unless latch 0x480 bit 1 asks for RAM. Writes go to RAM.
uint8_t* mem_boot_host_ptr(uint32_t address);
uint32_t mem_boot_read(uint32_t address, uint32_t size);

// VRAM, layer view: layer 0 then layer 1, 256 KB each.
uint8_t* mem_vram_layer_host_ptr(uint32_t address);
uint32_t mem_vram_layer_read(uint32_t address, uint32_t size);
void mem_vram_layer0_write8(uint32_t address, uint32_t value);
void mem_vram_layer0_write16(uint32_t address, uint32_t value);
void mem_vram_layer0_write32(uint32_t address, uint32_t value);
void mem_vram_layer1_write8(uint32_t address, uint32_t value);
void mem_vram_layer1_write16(uint32_t address, uint32_t value);
void mem_vram_layer1_write32(uint32_t address, uint32_t value);

// VRAM, single-page view: 4-byte groups alternating between the layers.
uint8_t* mem_vram_single_host_ptr(uint32_t address);
uint32_t mem_vram_single_read(uint32_t address, uint32_t size);
void mem_vram_single_write8(uint32_t address, uint32_t value);
void mem_vram_single_write16(uint32_t address, uint32_t value);
void mem_vram_single_write32(uint32_t address, uint32_t value);

// VRAM writes through the write mask; they change only their own view.
void mem_vram_layer0_masked_write8(uint32_t address, uint32_t value);
void mem_vram_layer0_masked_write16(uint32_t address, uint32_t value);
void mem_vram_layer0_masked_write32(uint32_t address, uint32_t value);
void mem_vram_layer1_masked_write8(uint32_t address, uint32_t value);
void mem_vram_layer1_masked_write16(uint32_t address, uint32_t value);
void mem_vram_layer1_masked_write32(uint32_t address, uint32_t value);
void mem_vram_single_masked_write8(uint32_t address, uint32_t value);
void mem_vram_single_masked_write16(uint32_t address, uint32_t value);
void mem_vram_single_masked_write32(uint32_t address, uint32_t value);

// High-resolution VRAM: the first megabyte of the VRAM block, as two pages
// of 512 KB and as a whole. Writes mark the lines they touch.
uint8_t* mem_hires_page0_host_ptr(uint32_t address);
uint32_t mem_hires_page0_read(uint32_t address, uint32_t size);
void mem_hires_page0_write8(uint32_t address, uint32_t value);
void mem_hires_page0_write16(uint32_t address, uint32_t value);
void mem_hires_page0_write32(uint32_t address, uint32_t value);
uint8_t* mem_hires_page1_host_ptr(uint32_t address);
uint32_t mem_hires_page1_read(uint32_t address, uint32_t size);
void mem_hires_page1_write8(uint32_t address, uint32_t value);
void mem_hires_page1_write16(uint32_t address, uint32_t value);
void mem_hires_page1_write32(uint32_t address, uint32_t value);
uint8_t* mem_hires_host_ptr(uint32_t address);
uint32_t mem_hires_read(uint32_t address, uint32_t size);
void mem_hires_write8(uint32_t address, uint32_t value);
void mem_hires_write16(uint32_t address, uint32_t value);
void mem_hires_write32(uint32_t address, uint32_t value);

uint8_t* mem_sprite_host_ptr(uint32_t address);
uint32_t mem_sprite_read(uint32_t address, uint32_t size);
void mem_sprite_write8(uint32_t address, uint32_t value);
void mem_sprite_write16(uint32_t address, uint32_t value);
void mem_sprite_write32(uint32_t address, uint32_t value);

// One 4 KB bank of wave RAM, chosen by latch 0x4F7; writes store one byte.
uint8_t* mem_wave_host_ptr(uint32_t address);
uint32_t mem_wave_read(uint32_t address, uint32_t size);
void mem_wave_write(uint32_t address, uint32_t value);

// Backup RAM: reads and writes one byte.
uint8_t* mem_cmos_host_ptr(uint32_t address);
uint32_t mem_cmos_read(uint32_t address, uint32_t size);
void mem_cmos_write(uint32_t address, uint32_t value);

// ROM images: read only.
uint8_t* mem_font_host_ptr(uint32_t address);
uint32_t mem_font_read(uint32_t address, uint32_t size);
uint8_t* mem_f20_host_ptr(uint32_t address);
uint32_t mem_f20_read(uint32_t address, uint32_t size);
uint8_t* mem_dos_host_ptr(uint32_t address);
uint32_t mem_dos_read(uint32_t address, uint32_t size);
uint8_t* mem_dic_host_ptr(uint32_t address);
uint32_t mem_dic_read(uint32_t address, uint32_t size);
uint8_t* mem_sys_host_ptr(uint32_t address);
uint32_t mem_sys_read(uint32_t address, uint32_t size);
uint8_t* mem_marty_rom_host_ptr(uint32_t address);
uint32_t mem_marty_rom_read(uint32_t address, uint32_t size);

// The IC memory card's writes (its reads are icm_mem_read itself).
void mem_icm_write8(uint32_t address, uint32_t value);
void mem_icm_write16(uint32_t address, uint32_t value);
void mem_icm_write32(uint32_t address, uint32_t value);

// Page 0xC0000: the FM-R compatible display window (planar VRAM, text VRAM,
// font ROM, the ports 0xFF80 to 0xFFFF), or RAM when latch 0x404 bit 7 says.
uint32_t mem_window_c0000_read(uint32_t address, uint32_t size);
void mem_window_c0000_write8(uint32_t address, uint32_t value);
void mem_window_c0000_write16(uint32_t address, uint32_t value);
void mem_window_c0000_write32(uint32_t address, uint32_t value);

// Page 0xD0000: RAM, or with latch 0x480 bit 0 a bank of the dictionary ROM
// and the first 8 KB of backup RAM.
uint32_t mem_window_d0000_read(uint32_t address, uint32_t size);
void mem_window_d0000_write8(uint32_t address, uint32_t value);
void mem_window_d0000_write16(uint32_t address, uint32_t value);
void mem_window_d0000_write32(uint32_t address, uint32_t value);
