// The palette ports: entry index (0xFD90) and the blue, red and green
// components of the selected entry (0xFD92, 0xFD94, 0xFD96).
#pragma once

#include <cstdint>

void palette_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_index(uint32_t port, uint32_t size);
void palette_write_blue(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_blue(uint32_t port, uint32_t size);
void palette_write_red(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_red(uint32_t port, uint32_t size);
void palette_write_green(uint32_t port, uint32_t value, uint32_t size);
uint32_t palette_read_green(uint32_t port, uint32_t size);
