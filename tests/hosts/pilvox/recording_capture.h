// A printer capture that keeps every byte prn.2 prints.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "plugins/pdx/printer/printer_capture.h"

class PilvoxHost;

class RecordingCapture final : public PrinterCapture {
 public:
  explicit RecordingCapture(PilvoxHost* host = nullptr) : host_(host) {}
  // Does nothing, so the object and its bytes stay with whoever created it.
  void PDX_CALL destroy(uint32_t) override {}
  void PDX_CALL put_byte(uint8_t byte) override;
  // Returns a copy made under lock_, which later put_byte calls do not change.
  std::vector<uint8_t> bytes() const;

 private:
  PilvoxHost* host_;
  mutable std::mutex lock_;
  std::vector<uint8_t> bytes_;
};
