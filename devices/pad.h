// The game pads on the pad ports.
#pragma once

#include <cstdint>

void pad_init();
void pad_reset();
void pad_shutdown();
void pad_poll_joysticks();
void pad_autofire_tick();

// The COM output line of pad port 1 and of pad port 2 (port 0x4D6 bits 4, 5).
extern uint8_t pad_com[2];
// The pad-port value for the pad device kinds (2 to 7).
uint8_t pad_read_port1();
uint8_t pad_read_port2();
// The port 0x4D6 value: TRIG outputs and the COM lines of both ports.
void pad_write_output(uint32_t value);

// State-file chunks: none yet (interim).
inline int pad_save_state() { return 0; }
inline int pad_load_state() { return 0; }
