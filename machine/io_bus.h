// The I/O port bus and the 1 MHz counter.
#pragma once

#include <cstdint>

extern uint32_t io_cycles_per_us;
