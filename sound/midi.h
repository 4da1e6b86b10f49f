// The MIDI interface.
#pragma once

void midi_init();
void midi_reset();
void midi_shutdown();
void midi_pump_input();
