// Segments, far transfers and interrupt delivery of the recompiler core.
#pragma once

#include <cstdint>

// Enters interrupt or exception vector: the flags, CS and EIP (the return
// address is the EIP in rec_state.eip) are pushed and CS:EIP loaded from the
// vector's entry; the _code form also pushes an error code. Both leave the
// new EIP in rec_state.eip.
void rec_deliver_interrupt(uint32_t vector);
void rec_deliver_interrupt_code(uint32_t vector, uint32_t error_code);

// Segment-register loads (index REC_SEG_*, never CS): in real mode base =
// selector x 16 with the limit kept, in virtual-8086 mode also the limit
// 0xFFFF. rec_load_ss also keeps the stack width in step (16 bits in both
// modes).
void rec_load_segment(uint32_t selector, uint32_t index);
void rec_load_ss(uint32_t selector);
