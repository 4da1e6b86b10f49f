#include "devices/pad.h"

void pad_init() {}
void pad_reset() {}
void pad_shutdown() {}
void pad_poll_joysticks() {}
void pad_autofire_tick() {}

namespace {

constexpr uint32_t PAD_OUT_COM1 = 0x10;
constexpr uint32_t PAD_OUT_COM2 = 0x20;
constexpr uint8_t PAD_ABSENT = 0xFF;

}  // namespace

uint8_t pad_com[2];
// Interim until the pads are modelled: both ports answer as an absent device.
uint8_t pad_read_port1() { return PAD_ABSENT; }
uint8_t pad_read_port2() { return PAD_ABSENT; }

void pad_write_output(uint32_t value) {
  pad_com[0] = (value & PAD_OUT_COM1) ? 1 : 0;
  pad_com[1] = (value & PAD_OUT_COM2) ? 1 : 0;
}
