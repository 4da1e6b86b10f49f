// prn.2: the guest's parallel printer port at ports 40h (data), 42h
// (status), 44h (control) and 46h (control bit set/reset), and the printer
// BIOS INT 1Ah AH 10h-12h and 30h. Every byte strobed out goes to the
// capture; the printer is always ready.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/addon_device.h"

constexpr uint32_t MT_PRINTER_PORT = 0x28;
constexpr uint8_t PRINTER_STROBE = 0x80;  // control bit 7

// prn.2 publishes nothing but its destroy.
struct PrinterPortIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
};

extern ClassRecord printer_port_class;

class PrinterPort final : public AddonDevice<PrinterPort, PrinterPortIface> {
 public:
  PrinterPort(MachineTable** table, int32_t index);

  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;

 private:
  static uint32_t PDX_CALL range_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL range_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL port_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL port_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL bios(void* self, BiosRegs* regs);
  static uint32_t PDX_CALL reset_handler(void* self);

  void attach_handlers();
  bool read_port(uint32_t port, uint8_t* value);
  bool write_port(uint32_t port, uint8_t value);
  uint8_t status();
  void write_control(uint8_t value);
  void print(uint8_t byte);

  uint8_t data_ = 0;
  uint8_t control_ = 0;
  SystemBus* bus_ = nullptr;
};
