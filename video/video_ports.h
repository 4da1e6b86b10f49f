// Port handlers of the video state: the video-output registers (0x448,
// 0x44A), the memory control (0x404) and the FM-R page registers (0xFF82,
// 0xFF83). The last three run after the system ports latched the byte.
#pragma once

#include <cstdint>

void video_out_select(uint32_t port, uint32_t value, uint32_t size);
void video_out_write(uint32_t port, uint32_t value, uint32_t size);
void video_write_memory_control(uint32_t port, uint32_t value, uint32_t size);
void video_write_ff82(uint32_t port, uint32_t value, uint32_t size);
void video_write_ff83(uint32_t port, uint32_t value, uint32_t size);
