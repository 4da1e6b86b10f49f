// vcom.2: the COM port back end that connects com.2 to a host serial port.
// Two builds: the threaded one (a writer, a reader and an optional
// modem-status thread) and the polling one (one thread that writes, reads
// and waits 10 ms). Both keep their settings in the blocks "com2" and
// "vcom2ts". Every wait of their threads also wakes on the stop: no thread
// is ever killed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/serial.h"
#include "plugins/pdx/framework/addon_device.h"
#include "plugins/pdx/serial/serial_link.h"

// Line flags of the "com2" block.
constexpr uint16_t VCOM_LINE_DTR = 0x0001;  // DTR follows the DTR mode
constexpr uint16_t VCOM_LINE_RTS = 0x0002;  // RTS follows the RTS mode
constexpr uint16_t VCOM_LINE_CTS_FLOW = 0x0100;
constexpr uint16_t VCOM_LINE_DSR_FLOW = 0x0200;
constexpr uint16_t VCOM_LINE_DSR_SENSITIVITY = 0x1000;
// Bit 0 of the monitor word: status monitoring (stored inverted).
constexpr uint16_t VCOM_MONITOR = 0x0001;

constexpr uint8_t VCOM_PARITY_NONE = 1;
constexpr uint8_t VCOM_PARITY_ODD = 2;
constexpr uint8_t VCOM_PARITY_EVEN = 3;
constexpr uint8_t VCOM_STOP_ONE = 1;
constexpr uint8_t VCOM_STOP_ONE_AND_HALF = 2;
constexpr uint8_t VCOM_STOP_TWO = 3;
constexpr uint8_t VCOM_MODE_DISABLE = 0;
constexpr uint8_t VCOM_MODE_ENABLE = 1;
constexpr uint8_t VCOM_MODE_HANDSHAKE = 2;
constexpr uint32_t VCOM_MAX_WAIT_COUNT = 1000;
constexpr uint32_t VCOM_RING_SIZE = 256;

// The "com2" settings block.
struct VcomSettings {
  uint16_t line_flags;
  uint16_t monitor;
  uint32_t baud;
  uint8_t port;
  uint8_t parity;
  uint8_t data_bits;
  uint8_t stop_bits;
  uint8_t dtr_mode;
  uint8_t rts_mode;
  uint8_t spare[2];
};
static_assert(sizeof(VcomSettings) == 16);

// Port, baud rate, data bits, parity and stop bits, in that order.
void vcom_settings_validate(VcomSettings* settings);
// The line settings a port opens with.
SerialSettings vcom_line_settings(const VcomSettings& settings, bool polling);

extern ClassRecord com_back_end_class;          // threaded
extern ClassRecord com_back_end_polling_class;  // polling

class ComBackEnd final : public AddonDevice<ComBackEnd, SerialBackEnd> {
 public:
  ComBackEnd(MachineTable** table, int32_t index, bool polling);
  ~ComBackEnd();
  static void* create_threaded(MachineTable** table);
  static void* create_polling(MachineTable** table);

  // SerialBackEnd.
  void PDX_CALL destroy(uint32_t flags) override;
  void PDX_CALL connect(SerialLine* line, uint32_t flag) override;
  bool PDX_CALL send(uint8_t byte) override;
  void PDX_CALL on_received() override {}
  void PDX_CALL set_rts(bool on) override;
  void PDX_CALL set_dtr(bool on) override;
  void PDX_CALL set_flow(bool on) override;
  void PDX_CALL set_break(bool on) override;
  void PDX_CALL on_data_write() override {}
  void PDX_CALL on_status_read() override;
  void PDX_CALL on_data_read() override {}
  SerialTiming* PDX_CALL timing() override { return &timing_; }

  // ComponentIface and DeviceIface.
  void* PDX_CALL add_pages(PageSite* site) override;
  bool PDX_CALL on_event(int32_t code) override;
  void PDX_CALL reset() override;
  void PDX_CALL attach() override;
  void PDX_CALL release() override;

  // The settings the pages edit.
  VcomSettings& line_settings() { return settings_; }
  bool polling() const { return polling_; }
  bool monitoring() const { return settings_.monitor & VCOM_MONITOR; }
  bool is_open() const { return port_ != nullptr; }
  bool japanese_ui() const {
    auto* core = table_get<MachineCore>(MT_MACHINE_CORE);
    return core && core->japanese();
  }

 private:
  void load_settings();
  void store_settings();
  bool open();
  void stop_and_close();
  void forget();
  void refresh_modem();
  // Waits up to ms (forever when negative) for the writer's wake or the
  // stop; true when stopping.
  bool wait_stop(int ms, bool for_wake);
  // Each queued byte: tx_done, then out through the port.
  void send_queued();
  void deliver(uint8_t byte);
  void writer_main();
  void reader_main();
  void modem_main();
  void polling_main();

  bool polling_;
  VcomSettings settings_{};
  SerialTiming timing_{};
  SerialLine* line_ = nullptr;
  SerialPort* port_ = nullptr;

  std::mutex ring_lock_;
  uint8_t ring_[VCOM_RING_SIZE] = {};
  uint32_t write_count_ = 0;
  uint32_t read_count_ = 0;

  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool wake_pending_ = false;
  std::thread writer_, reader_, modem_, poller_;
};
