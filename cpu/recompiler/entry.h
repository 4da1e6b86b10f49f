// What the hand-written assembly (entry.S) calls of the C++ side, and the
// assembly's own entries that C++ reaches. Internal to the recompiler.
#pragma once

#include <cstdint>

extern "C" {
// The run loop's slice start (the cycle count cleared, an interrupt check
// requested after the first block, the raise target set) and end (the
// read-out published, the microsecond counter brought up to date).
void rec_slice_begin();
void rec_slice_end();
// The run loop's interrupt check: the interrupt controller's service,
// replaceable so that a test machine can stand in for the controller.
extern void (*rec_irq_service)();
// The interrupt entry's delivery, inside the entry's own raise frame;
// returns 1.
int rec_irq_deliver(uint32_t vector);
// The raise: the faulting EIP and flags taken from the thunk (or the
// companion), the exception delivered; returns the physical address of the
// new CS:EIP.
uint32_t rec_raise_deliver(uint32_t vector, uint32_t error_code);
// The abandon: EIP back on the instruction; returns its physical address.
uint32_t rec_abort_locate();
// Entered from C++ with ESP anywhere below the run frame: ECX = vector,
// EDX = error code.
[[noreturn]] void __attribute__((fastcall)) rec_raise_saved(uint32_t vector, uint32_t error_code);
[[noreturn]] void rec_abort_saved();
// Where a raise continues in the run loop: the block's bookkeeping without
// the interrupt check.
void rec_run_resume();

// The direct stack stubs where the memory bus maps no plain RAM: the
// physical address in ECX, the value in EAX, through the accessor.
uint32_t __attribute__((regparm(3))) rec_stack_bus_read_word(uint32_t value, uint32_t segment, uint32_t phys);
uint32_t __attribute__((regparm(3))) rec_stack_bus_read_dword(uint32_t value, uint32_t segment, uint32_t phys);
uint32_t __attribute__((regparm(3))) rec_stack_bus_write_word(uint32_t value, uint32_t segment, uint32_t phys);
uint32_t __attribute__((regparm(3))) rec_stack_bus_write_dword(uint32_t value, uint32_t segment, uint32_t phys);

// True on the thread that is inside rec_run (the emulation thread while
// the recompiler runs); read by the host divide-fault hook.
bool rec_running_here();

// The stack stub templates, copied to the stub page: [routine][variant]
// start and end.
extern const uint8_t* const rec_stub_templates[4][4][2];
}
