// Segments, far transfers and interrupt delivery of the recompiler core.
#pragma once

#include <cstdint>

// Enters interrupt or exception vector: the flags, CS and EIP (the return
// address is the EIP in rec_state.eip) are pushed and CS:EIP loaded from the
// vector's entry; the _code form also pushes an error code. Both leave the
// new EIP in rec_state.eip.
void rec_deliver_interrupt(uint32_t vector);
void rec_deliver_interrupt_code(uint32_t vector, uint32_t error_code);
