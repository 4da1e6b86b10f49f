#include "machine/io_bus.h"

uint32_t io_cycles_per_us;
