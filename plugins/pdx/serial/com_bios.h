// The RS-232C BIOS that com.2 supplies: INT 19h services 00h-06h on a
// receive ring in guest memory, and the receive-interrupt routine that
// fills it.
#pragma once

#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

class ComPort;

class ComBios {
 public:
  explicit ComBios(ComPort* port) : port_(port) {}

  // On the port's attach: the hooks, the vector 0Ch routine, the timer.
  void install(SystemBus* bus, BiosHooks* hooks);
  // The BIOS reset handler and host event -75.
  void clear_countdown() { countdown_ = 0; }

 private:
  static uint32_t PDX_CALL service(void* self, BiosRegs* regs);
  static uint32_t PDX_CALL receive_routine(void* self, BiosRegs* regs);
  static uint32_t PDX_CALL timer_event(void* self);

  void initialise(BiosRegs* regs, uint8_t port_flags);
  void send(BiosRegs* regs);
  void take(BiosRegs* regs);
  uint32_t header() const;
  uint32_t segment_base() const;
  uint16_t next_offset(uint16_t offset) const;
  void start_countdown(uint8_t half_seconds);
  void stop_countdown();

  ComPort* port_;
  SystemBus* bus_ = nullptr;
  uint8_t countdown_ = 0;
  EventRecord timer_{0, EVENT_IDLE};
  uint32_t reserved_ = 0xFFFFFFFF;
};
