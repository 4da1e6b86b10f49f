// The game pads on the pad ports.
#pragma once

void pad_init();
void pad_reset();
void pad_shutdown();
void pad_poll_joysticks();
void pad_autofire_tick();
