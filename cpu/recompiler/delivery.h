// Interrupt and exception delivery of the recompiler core: real mode
// through the vector table at physical 0, protected mode through the IDT
// gate of the vector (onto the stack of a more privileged level from the
// task segment), and out of V86 mode onto the ring-0 stack. No limit,
// present, type or privilege test is made on the IDT or its gates.
//
// What is being delivered is kept: a fault raised while an interrupt (INT
// n, INT3, INTO, a hardware request) is delivered is delivered in its turn,
// with the registers as the interrupted instruction found them; a fault
// raised while a fault is delivered has no double fault to go to: the CPU
// shuts down, and the machine resets it at the end of the slice.
#pragma once

#include <cstdint>

// Delivers vector with the return address in rec_state.eip, without or
// with an error code (which real mode never pushes); the new CS:EIP is
// left in rec_state.eip. A V86-mode interrupt whose gate names the null
// selector is refused with #GP(vector x 8 + 2) at the instruction.
void rec_deliver_interrupt(uint32_t vector);
void rec_deliver_interrupt_code(uint32_t vector, uint32_t error_code);
// INT n, INT3 and INTO: the interrupt of the instruction that ends at
// next_eip, which is also its return address.
void rec_int_protected(uint32_t vector, uint32_t next_eip);
// A hardware interrupt, at rec_state.eip.
void rec_external_interrupt(uint32_t vector);
// The raise's delivery of an exception (error code or REC_NO_ERROR_CODE)
// at the faulting instruction, through rec_exception_delivery; or the
// shutdown when a fault was being delivered.
void rec_deliver_raised(uint32_t vector, uint32_t error_code);
// An abandoned instruction delivers nothing further.
void rec_delivery_abandoned();
