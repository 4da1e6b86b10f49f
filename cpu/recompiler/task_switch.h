// Task segments of the recompiler core: locating the one TR names, the
// ring stacks it holds, the task switch of a far JMP or CALL to an
// available 386 task segment, and the return from a nested task. Busy bits
// are neither set nor cleared, and CR0.TS is not set.
#pragma once

#include <cstdint>

// TR = selector, and unless it is 0 the task segment, its limit, its
// layout (386 or 286 by the descriptor's type) and its I/O bitmap are
// located from the GDT entry, the base translated without tests. TR = 0
// locates nothing and leaves the old references.
void rec_locate_task(uint32_t selector);
// ESP (SP in a 286 task segment) and SS of this privilege level from the
// current task segment; the new SS chooses the stack width. The caller
// pushes what the new stack keeps.
void rec_load_inner_stack(uint32_t level);
// The switch to the task segment in the CS slot (the outgoing CS in
// rec_state.scratch): the outgoing task saved with the EIP after the
// instruction, the new one loaded; a CALL links it back and sets NT.
void rec_task_switch(bool call);
// IRET with NT set: the current task saved with next_eip, then back to the
// task of its back link.
void rec_task_return(uint32_t next_eip);
