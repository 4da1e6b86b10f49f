// The interpreter's entries for the interrupt controller (the rest of its
// interface is cpu/interp/cpu.h).
#pragma once

#include <cstdint>

// The hardware interrupt entry: makes the guest enter interrupt vector.
int cpu_irq_entry(uint32_t vector);
// Arms an interrupt check after the current instruction of the running
// slice (a new interrupt mask may have released a pending request).
void cpu_interp_request_irq_check();
