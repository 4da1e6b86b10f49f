/*
 * Records what the port sends and asks as bytes and text under lock_, so a test can read both
 * while other threads add to them. Incoming bytes go the other way: worker_ offers them to line_,
 * which connect must have set.
 */
#include "tests/hosts/pilvox/recording_back_end.h"

#include <cstdio>
#include <thread>

#include "tests/hosts/pilvox/pilvox_host.h"

void RecordingBackEnd::note(const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(text);
  }
  if (host_) host_->log_line("backend", text);
}

void RecordingBackEnd::connect(SerialLine* line, uint32_t flag) {
  line_ = line;
  note("connect " + std::to_string(flag));
}

bool RecordingBackEnd::send(uint8_t byte) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back(byte);
  }
  char text[16];
  std::snprintf(text, sizeof text, "send %02X", byte);
  note(text);
  // tx_done runs inside send, before it returns, so lock_ has to be free by now.
  if (auto_tx_done_ && line_) line_->tx_done();
  return true;
}

void RecordingBackEnd::complete_tx() {
  if (line_) line_->tx_done();
}

void RecordingBackEnd::start_delivery(std::vector<uint8_t> bytes) {
  // Joins the earlier worker first, as assigning to a joinable std::thread ends the program.
  // delivered_ is not reset and counts on across deliveries.
  finish();
  refusals_ = 0;
  worker_ = std::thread([this, bytes = std::move(bytes)] {
    for (uint8_t byte : bytes) {
      while (!line_->receive(byte)) {
        ++refusals_;
        std::this_thread::yield();
      }
      ++delivered_;
      delivery_.notify();
    }
  });
}

int RecordingBackEnd::finish() {
  if (worker_.joinable()) worker_.join();
  return refusals_.load();
}

std::vector<uint8_t> RecordingBackEnd::sent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sent_;
}

std::vector<std::string> RecordingBackEnd::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}
