// The game pads on the pad ports: the keyboard as a pad, host joysticks
// (digital, six-button and analog) with auto fire, and the tablet.
#pragma once

#include <cstdint>

// Released values of the pad bytes (bits active low).
constexpr uint8_t PAD_RELEASED = 0x3F;
constexpr uint8_t PAD_SIX_RELEASED = 0x0F;
constexpr uint8_t PAD_RUN_SELECT_RELEASED = 0xFF;
constexpr uint32_t PAD_STATE_SIZE = 2;

void pad_init();
void pad_reset();
void pad_shutdown();
int pad_save_state();
int pad_load_state();
// Slots 17 and 18: a serial sequence the guest abandoned ends.
void pad_timeout_event(int32_t argument);

// The COM output line of pad port 1 and of pad port 2 (port 0x4D6 bits 4, 5).
extern uint8_t pad_com[2];
// The pad-port value for the pad device kinds (2 to 7).
uint8_t pad_read_port1();
uint8_t pad_read_port2();
// The port 0x4D6 value: TRIG outputs and the COM lines of both ports.
void pad_write_output(uint32_t value);

// GUI thread.
void pad_poll_joysticks();
void pad_acquire(bool active);
void pad_apply_autofire();
// Emulation thread.
void pad_autofire_tick();

// The keyboard's pad bytes per port, driven by the system keys: direction
// and A/B, buttons C-F, and SELECT/RUN from F1-F4; combined after each
// keyboard poll into what a keyboard pad reads.
extern uint8_t pad_kbd_direction[2];
extern uint8_t pad_kbd_six[2];
extern uint8_t pad_kbd_run_select[2];
void pad_keyboard_combine();

// The host joysticks' names for the settings page.
int pad_joystick_count();
