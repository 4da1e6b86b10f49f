#include "sound/midi.h"

void midi_init() {}
void midi_reset() {}
void midi_shutdown() {}
void midi_pump_input() {}
