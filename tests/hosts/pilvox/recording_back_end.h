// A back end for com.2 that records what the port asks of it and delivers
// bytes from a thread of its own, as a COM port back end does.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/pdx/serial/serial_link.h"
#include "tests/support/change_signal.h"

class PilvoxHost;

class RecordingBackEnd final : public SerialBackEnd {
 public:
  // Calls are logged on the host as "backend" lines when a host is given.
  explicit RecordingBackEnd(PilvoxHost* host = nullptr) : host_(host) {}

  void PDX_CALL destroy(uint32_t) override {}
  void PDX_CALL connect(SerialLine* line, uint32_t flag) override;
  bool PDX_CALL send(uint8_t byte) override;
  void PDX_CALL on_received() override { received_notes_++; }
  void PDX_CALL set_rts(bool on) override { note(std::string("rts ") + (on ? "1" : "0")); }
  void PDX_CALL set_dtr(bool on) override { note(std::string("dtr ") + (on ? "1" : "0")); }
  void PDX_CALL set_flow(bool on) override { note(std::string("flow ") + (on ? "1" : "0")); }
  void PDX_CALL set_break(bool on) override { note(std::string("break ") + (on ? "1" : "0")); }
  void PDX_CALL on_data_write() override {}
  void PDX_CALL on_status_read() override {}
  void PDX_CALL on_data_read() override {}
  SerialTiming* PDX_CALL timing() override { return timing_present_ ? &timing_ : nullptr; }

  ~RecordingBackEnd() { finish(); }

  // Bytes through SerialLine.receive from a thread of its own; a refused
  // byte is offered again until taken. start_delivery returns at once;
  // finish waits for the thread and returns the refusals it met; deliver
  // does both.
  void start_delivery(std::vector<uint8_t> bytes);
  int finish();
  int deliver(const std::vector<uint8_t>& bytes) {
    start_delivery(bytes);
    return finish();
  }
  size_t delivered() const { return delivered_.load(); }
  // The offers refused so far in this delivery.
  int refusals() const { return refusals_.load(); }
  // Wakes a wait on delivered() at each byte taken.
  ChangeSignal& delivery() { return delivery_; }
  // tx_done for each byte sent, at once (the default) or when asked.
  void set_auto_tx_done(bool on) { auto_tx_done_ = on; }
  void complete_tx();

  void set_tx_buffer(bool on) { timing_.tx_buffer = on; }
  void set_timing_present(bool present) { timing_present_ = present; }
  SerialLine* line() const { return line_; }
  std::vector<uint8_t> sent() const;
  std::vector<std::string> calls() const;
  int received_notes() const { return received_notes_; }

 private:
  void note(const std::string& text);

  PilvoxHost* host_;
  SerialLine* line_ = nullptr;
  SerialTiming timing_{};
  bool timing_present_ = true;
  bool auto_tx_done_ = true;
  mutable std::mutex lock_;
  std::vector<uint8_t> sent_;
  std::vector<std::string> calls_;
  std::atomic<int> received_notes_{0};
  std::thread worker_;
  std::atomic<int> refusals_{0};
  std::atomic<size_t> delivered_{0};
  ChangeSignal delivery_;
};
