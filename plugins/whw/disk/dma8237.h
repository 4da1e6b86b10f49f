// The PC-98's 8237 DMA controller as the floppy side of the disk plug-in
// sees it: a register model without timing. A device moves a whole buffer
// through one call; the channel's address and count walk byte by byte.
#pragma once

#include <cstdint>

#include "plugins/whw/include/memory_page_record.h"

constexpr uint32_t DMA_CHANNELS = 4;

struct Dma8237Channel {
  uint16_t address;  // bits 0-15 of the guest address
  uint16_t count;    // as programmed, then bytes left
  uint8_t bank;      // bits 16-23 of the guest address
  uint32_t masked;
  // The guest programs the byte count minus one; set when the count is
  // programmed, so the first transfer after it turns it into bytes left.
  bool count_programmed;
};

struct Dma8237 {
  Dma8237Channel channels[DMA_CHANNELS];
  uint8_t status;
  uint32_t flip_flop;  // 0: the following access is the low byte
  uint8_t control_439;
  // The host's linear memory services.
  MemRead8Fn read8;
  MemWrite8Fn write8;
};

void i8237_port_write(Dma8237& dma, uint16_t port, uint8_t value);
uint8_t i8237_port_read(Dma8237& dma, uint16_t port);
// The device side of a transfer; true at terminal count.
bool i8237_to_memory(Dma8237& dma, uint32_t channel, const uint8_t* data, uint32_t length);
bool i8237_from_memory(Dma8237& dma, uint32_t channel, uint8_t* data, uint32_t length);
// What the BIOS programs itself before a FORMAT: address, bank and count,
// unmasked.
void i8237_program(Dma8237& dma, uint32_t channel, uint32_t linear, uint16_t count);
void i8237_mask(Dma8237& dma, uint32_t channel, bool masked);
void i8237_reset(Dma8237& dma);
