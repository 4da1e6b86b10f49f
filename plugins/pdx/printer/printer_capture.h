// What prn.2 prints to: the capture the host publishes at MachineTable[0x51].
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

constexpr uint32_t MT_PRINTER_CAPTURE = 0x51;

struct PrinterCapture {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual void PDX_CALL put_byte(uint8_t byte) = 0;
};
