// The clock chip: a data port (0x70) and a control port (0x80) through which
// the guest reads the host's local date and time one decimal digit at a time.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

// Chunk "RTC": six fields, 24 bytes, little-endian.
constexpr uint32_t RTC_STATE_SIZE = 24;

int rtc_init();
void rtc_reset();
int rtc_save_state();
int rtc_load_state();

// The clock chip's rows of the static port lists (port 0x80 has no read).
extern const PortMapReadEntry RTC_PORT_READS[];
extern const PortMapWriteEntry RTC_PORT_WRITES[];

void rtc_write_control(uint32_t port, uint32_t value, uint32_t size);
void rtc_write_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t rtc_read_data(uint32_t port, uint32_t size);
