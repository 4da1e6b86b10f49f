// The interval timers.
#pragma once

void pit_init();
void pit_reset();
void pit_advance_1ms();
