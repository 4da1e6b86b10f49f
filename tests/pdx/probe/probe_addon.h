// The probe add-on's published interface: what its devices saw.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

constexpr uint32_t PROBE_ID = 0x70;
constexpr uint32_t PROBE_B_ID = 0x73;
constexpr uint32_t PROBE_PORT = 0x70;
// The probe's settings block and the limit its validation applies.
constexpr const char* PROBE_BLOCK = "probe";
constexpr uint32_t PROBE_SETTING_MAX = 1000;
constexpr int32_t PROBE_EVENT_DELAY = 5000;

struct ProbeIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  // The sequence numbers (one counter for the whole add-on) of the last
  // on_event(4) and on_event(16) this device got.
  virtual uint32_t PDX_CALL power_on_seq() = 0;
  virtual uint32_t PDX_CALL attach_seq() = 0;
  virtual int32_t PDX_CALL last_event() = 0;
  virtual uint32_t PDX_CALL setting() = 0;
  virtual void PDX_CALL set_setting(uint32_t value) = 0;
  virtual EventRecord* PDX_CALL event_record() = 0;
  virtual uint32_t PDX_CALL fired() = 0;
  // The port and width the last range callback got.
  virtual uint32_t PDX_CALL last_port() = 0;
  virtual uint32_t PDX_CALL last_width() = 0;
  virtual void PDX_CALL arm() = 0;
};
