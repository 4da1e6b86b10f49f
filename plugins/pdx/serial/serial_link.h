// The two sides of an RS-232C link: SerialLine is the port (com.2), which
// its back end calls from the back end's own threads; SerialBackEnd is
// what the host publishes at MachineTable[0x54 + instance].
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

constexpr uint32_t MT_SERIAL_BACK_END = 0x54;

struct SerialLine {
  virtual bool PDX_CALL receive(uint8_t byte) = 0;
  virtual void PDX_CALL tx_done() = 0;
  virtual void PDX_CALL set_dsr(bool on) = 0;
  virtual void PDX_CALL set_cts(bool on) = 0;
  virtual void PDX_CALL set_cd(bool on) = 0;
  virtual void PDX_CALL set_ci(bool on) = 0;
  virtual void PDX_CALL update_tx_depth() = 0;
};

// The back end's timing block ("vcom2ts").
struct SerialTiming {
  uint32_t wait_count;
  uint8_t wait_on_status;
  uint8_t tx_buffer;
  uint8_t spare[2];
};
static_assert(sizeof(SerialTiming) == 8);

struct SerialBackEnd {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual void PDX_CALL connect(SerialLine* line, uint32_t flag) = 0;
  virtual bool PDX_CALL send(uint8_t byte) = 0;
  virtual void PDX_CALL on_received() = 0;
  virtual void PDX_CALL set_rts(bool on) = 0;
  virtual void PDX_CALL set_dtr(bool on) = 0;
  virtual void PDX_CALL set_flow(bool on) = 0;
  virtual void PDX_CALL set_break(bool on) = 0;
  virtual void PDX_CALL on_data_write() = 0;
  virtual void PDX_CALL on_status_read() = 0;
  virtual void PDX_CALL on_data_read() = 0;
  virtual SerialTiming* PDX_CALL timing() = 0;
};

// What com.2 publishes at MachineTable[0x2C + instance]: the modem inputs
// and the interrupt enable mask, for the host's system ports.
constexpr uint32_t MT_COM_PORT = 0x2C;

struct ComPortIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual void PDX_CALL op_1() = 0;
  virtual uint8_t PDX_CALL modem_bits() = 0;
  virtual void PDX_CALL set_irq_mask(uint8_t mask) = 0;
};
