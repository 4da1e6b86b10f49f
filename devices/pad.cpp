#include "devices/pad.h"

void pad_init() {}
void pad_reset() {}
void pad_shutdown() {}
void pad_poll_joysticks() {}
void pad_autofire_tick() {}

namespace {

constexpr uint8_t PAD_RELEASED = 0x3F;   // no direction, no trigger pressed
constexpr uint8_t PAD_COM_ECHO = 0x40;
constexpr uint32_t PAD_OUT_COM1 = 0x10;
constexpr uint32_t PAD_OUT_COM2 = 0x20;

uint8_t released_pad(uint8_t com) { return PAD_RELEASED | (com ? PAD_COM_ECHO : 0); }

}  // namespace

// Until the pads are modelled, both ports answer as a pad with nothing
// pressed, echoing their COM line.
uint8_t pad_com[2];
uint8_t pad_read_port1() { return released_pad(pad_com[0]); }
uint8_t pad_read_port2() { return released_pad(pad_com[1]); }

void pad_write_output(uint32_t value) {
  pad_com[0] = (value & PAD_OUT_COM1) ? 1 : 0;
  pad_com[1] = (value & PAD_OUT_COM2) ? 1 : 0;
}
