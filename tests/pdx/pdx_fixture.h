// Paths of the add-ons and a host with one of them loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/hosts/pilvox/pilvox_host.h"
#include "tests/hosts/pilvox/recording_back_end.h"
#include "tests/hosts/pilvox/recording_capture.h"

inline std::string pdx_path(const std::string& name) { return std::string(RYT_PDX_DIR) + name + ".pdx"; }

// A host with the add-on loaded, a recording back end at 54h (unless left
// out) and a recording capture at 51h.
struct LoadedHost {
  explicit LoadedHost(const std::string& addon, bool with_back_end = true, PilvoxHostOptions options = {})
      : back_end(&host), capture(&host), host(options) {
    if (with_back_end) host.publish(0x54, static_cast<SerialBackEnd*>(&back_end));
    host.publish(0x51, static_cast<PrinterCapture*>(&capture));
    loaded = host.load(pdx_path(addon));
  }
  // The host ends first: its shutdown still calls the back end.
  RecordingBackEnd back_end;
  RecordingCapture capture;
  PilvoxHost host;
  bool loaded = false;
};
