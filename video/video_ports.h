// Port handlers of the video state: the video-output registers (0x448,
// 0x44A), display control and sync status (0xFDA0, 0xFF86), the memory
// control (0x404), the FM-R page registers (0xFF82, 0xFF83), the VRAM write
// mask (0x458 to 0x45B) and the VSYNC interrupt clear (0x5CA). The handlers
// of 0x404, 0xFF82 and 0xFF83 run after the system ports latched the byte.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

// The video rows of the static port lists (CRTC, palette and these ports;
// the rest reach them through the system ports).
extern const PortMapReadEntry VIDEO_PORT_READS[];
extern const PortMapWriteEntry VIDEO_PORT_WRITES[];

void video_out_select(uint32_t port, uint32_t value, uint32_t size);
void video_out_write(uint32_t port, uint32_t value, uint32_t size);
void video_write_display_control(uint32_t port, uint32_t value, uint32_t size);
uint32_t video_read_sync_status(uint32_t port, uint32_t size);
uint32_t video_read_ff86(uint32_t port, uint32_t size);
void video_write_memory_control(uint32_t port, uint32_t value, uint32_t size);
void video_write_ff82(uint32_t port, uint32_t value, uint32_t size);
void video_write_ff83(uint32_t port, uint32_t value, uint32_t size);
void video_write_vram_mask_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t video_read_vram_mask_select(uint32_t port, uint32_t size);
void video_write_vram_mask_low(uint32_t port, uint32_t value, uint32_t size);
void video_write_vram_mask_high(uint32_t port, uint32_t value, uint32_t size);
uint32_t video_read_vram_mask_low(uint32_t port, uint32_t size);
uint32_t video_read_vram_mask_high(uint32_t port, uint32_t size);
void video_write_vsync_irq_clear(uint32_t port, uint32_t value, uint32_t size);
