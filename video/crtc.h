// The CRTC's port handlers: register select (0x440), data low and high
// (0x442, 0x443) and the status byte.
#pragma once

#include <cstdint>

void crtc_select_register(uint32_t port, uint32_t value, uint32_t size);
void crtc_write_low(uint32_t port, uint32_t value, uint32_t size);
void crtc_write_high(uint32_t port, uint32_t value, uint32_t size);
uint32_t crtc_read_status(uint32_t port, uint32_t size);
