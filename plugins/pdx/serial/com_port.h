// com.2: the guest's RS-232C port, an 8251A USART at ports 30h (data) and
// 32h (status, mode and command), a 4096-byte receive ring that the back
// end fills from its own thread, the interrupt request on line 4 and the
// modem inputs of the system port. The BIOS rides on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "plugins/pdx/framework/addon_device.h"
#include "plugins/pdx/serial/com_bios.h"
#include "plugins/pdx/serial/serial_link.h"

// Status bits of the USART.
constexpr uint8_t USART_TX_READY = 0x01;
constexpr uint8_t USART_RX_READY = 0x02;
constexpr uint8_t USART_TX_EMPTY = 0x04;
constexpr uint8_t USART_DSR = 0x80;
// Command bits.
constexpr uint8_t USART_CMD_DTR = 0x02;
constexpr uint8_t USART_CMD_RTS = 0x20;
constexpr uint8_t USART_CMD_INTERNAL_RESET = 0x40;
// Interrupt enable mask bits.
constexpr uint8_t COM_IRQ_RX_READY = 0x01;
constexpr uint8_t COM_IRQ_TX_EMPTY = 0x02;
constexpr uint8_t COM_IRQ_TX_READY = 0x04;
constexpr uint8_t COM_IRQ_MASK_BITS = 0x07;
// Modem inputs, set while the line is active.
constexpr uint8_t MODEM_CI = 0x80;
constexpr uint8_t MODEM_CS = 0x40;
constexpr uint8_t MODEM_CD = 0x20;

constexpr uint32_t COM_RING_SIZE = 4096;
constexpr uint32_t COM_IRQ_LINE = 4;

extern ClassRecord com_port_class;

class ComPort final : public AddonDevice<ComPort, ComPortIface, SerialLine> {
 public:
  ComPort(MachineTable** table, int32_t index);

  // The published interface.
  void PDX_CALL op_1() override {}
  uint8_t PDX_CALL modem_bits() override;
  void PDX_CALL set_irq_mask(uint8_t mask) override;

  // ComponentIface and DeviceIface.
  bool PDX_CALL serialize(HostStream* stream) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;
  void PDX_CALL release() override;

  // SerialLine, from the back end's threads.
  bool PDX_CALL receive(uint8_t byte) override;
  void PDX_CALL tx_done() override;
  void PDX_CALL set_dsr(bool on) override;
  void PDX_CALL set_cts(bool on) override;
  void PDX_CALL set_cd(bool on) override;
  void PDX_CALL set_ci(bool on) override;
  void PDX_CALL update_tx_depth() override;

  // The USART as the guest's ports and the BIOS reach it.
  uint8_t read_status();
  uint8_t read_data();
  void write_data(uint8_t value);
  void write_command(uint8_t value);
  SerialBackEnd* back_end() const { return back_end_; }

 private:
  static uint32_t PDX_CALL range_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL range_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL data_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL status_read(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL data_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL command_write(void* self, uint32_t port, uint32_t width, uint8_t* data);
  static uint32_t PDX_CALL receive_event(void* self);
  static uint32_t PDX_CALL reset_handler(void* self);
  static uint32_t PDX_CALL bios_reset_handler(void* self);

  void bind();
  void power_on_reset();
  void attach_handlers();
  void usart_full_reset();
  void usart_internal_reset();
  void device_reset();
  void update_tx_bits();
  void update_irq();

  // USART
  uint8_t mode_ = 0;
  uint8_t command_ = 0;
  uint8_t phase_ = 0;
  uint8_t sync_[2] = {0, 0};
  std::atomic<uint8_t> status_{0};
  std::atomic<bool> dsr_{false};
  std::mutex tx_lock_;
  int32_t pending_ = 0;
  int32_t depth_ = 1;
  std::mutex ring_lock_;
  uint8_t ring_[COM_RING_SIZE] = {};
  uint32_t write_count_ = 0;
  uint32_t read_count_ = 0;
  uint8_t last_data_ = 0xFF;
  EventRecord receive_event_{0, EVENT_IDLE};
  uint32_t reserved_ = 0xDCDCDCDC;

  uint8_t irq_mask_ = 0;
  uint8_t modem_ = 0;  // under the ring lock
  ComBios bios_{this};

  SystemBus* bus_ = nullptr;
  InterruptController* pic_ = nullptr;
  BiosHooks* hooks_ = nullptr;
  SerialBackEnd* back_end_ = nullptr;
};
