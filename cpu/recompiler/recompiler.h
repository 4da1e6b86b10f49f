// The recompiler: guest code translated into host code.
#pragma once

#include <cstdint>

void rec_demote_hot_pages();
// The external interrupt entry: leaves a halt and enters interrupt vector.
int rec_irq_entry(uint32_t vector);
