#include "cpu/interp/interp.h"

// Interim bodies until the interpreter exists.
int cpu_irq_entry(uint32_t) { return 1; }
void cpu_interp_request_irq_check() {}
