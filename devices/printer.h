// The printer port: bytes the guest prints, one at a time through port
// 0x800 or in blocks over DMA channel 2, collected in a print buffer that
// lives in the machine state. Nothing sends the buffer to a host printer.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

constexpr uint32_t PRN_BUFFER_SIZE = 0x30000;

struct PrinterState {
  int32_t length;  // bytes in the buffer, at most PRN_BUFFER_SIZE
  uint8_t busy;
  uint8_t buffer[PRN_BUFFER_SIZE];
};

extern PrinterState prn_state;

void prn_init();
void prn_reset();

extern const PortMapReadEntry PRN_PORT_READS[];
extern const PortMapWriteEntry PRN_PORT_WRITES[];

uint32_t prn_read_status(uint32_t port, uint32_t size);
void prn_write_data(uint32_t port, uint32_t value, uint32_t size);
uint32_t prn_read_control(uint32_t port, uint32_t size);
void prn_write_control(uint32_t port, uint32_t value, uint32_t size);

// Chunks "PRINTER" and, with bytes in the buffer, "PRINTERb".
int prn_save_state();
int prn_load_state();
