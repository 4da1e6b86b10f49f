/*
 * Stores each printed byte under lock_, then logs it as two hex digits with the lock released, if
 * a host was given.
 */
#include "tests/hosts/pilvox/recording_capture.h"

#include <cstdio>

#include "tests/hosts/pilvox/pilvox_host.h"

void RecordingCapture::put_byte(uint8_t byte) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bytes_.push_back(byte);
  }
  char text[16];
  std::snprintf(text, sizeof text, "print %02X", byte);
  if (host_) host_->log_line("capture", text);
}

std::vector<uint8_t> RecordingCapture::bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}
