// The tablet: pen position and pressure for the pad ports' tablet protocol;
// without a tablet, the host mouse as a seamless pen.
#pragma once

#include <cstdint>

void tablet_init();
void tablet_shutdown();
bool tablet_present();
// GUI thread: on mouse movement; the menu loop suspends pen input.
void tablet_poll();
void tablet_set_suspended(bool on);
// The pen position in guest coordinates and the button value (0-62
// pressure, 64 out of proximity).
void tablet_get_position(int32_t* x, int32_t* y, int32_t* button);
// The pressure value of a packet's pressure (62: none).
int32_t tablet_pressure_value(int32_t pressure, int32_t min, int32_t max);
