// Raising and abandoning: how a guest exception found by emitted code, a
// run-time helper or the companion interpreter leaves the host code it
// happened in. The host stack is reset to the run frame that rec_run
// recorded (never scanned); the exception is delivered and the run loop
// goes on without an interrupt check. Host frames abandoned this way own no
// destructors, locks or heap memory, and C++ exceptions never cross emitted
// code or the assembly.
//
// Also the composed EFLAGS of the core and the host divide-fault hook.
#pragma once

#include <cstdint>

struct RecompilerState;

// The error code of an exception that has none.
constexpr uint32_t REC_NO_ERROR_CODE = 0xFFFFFFFF;

// Cycles charged in place of the block for a delivered exception and for
// an abandoned instruction.
constexpr uint32_t REC_EXCEPTION_CYCLES = 101;
constexpr uint32_t REC_ABORT_CYCLES = 102;

// Exception vectors.
constexpr uint32_t REC_VECTOR_DIVIDE = 0;
constexpr uint32_t REC_VECTOR_INVALID_OPCODE = 6;
constexpr uint32_t REC_VECTOR_NOT_PRESENT = 11;
constexpr uint32_t REC_VECTOR_STACK_FAULT = 12;
constexpr uint32_t REC_VECTOR_GENERAL_PROTECTION = 13;
constexpr uint32_t REC_VECTOR_PAGE_FAULT = 14;

extern "C" {
// Assembly entries (entry.S), reached by a jump: ECX = vector, EDX = error
// code or REC_NO_ERROR_CODE, EBP = EIP of the faulting instruction, EDI =
// the live flag image. Also where the host divide-fault hook resumes a
// fault in emitted code (vector 0, no error code).
void rec_raise_exception();
// EBP = EIP of the instruction: abandoned, nothing delivered, 102 cycles.
void rec_abort_block();
}

// For C++ helpers: the same with the EIP and flags that the last thunk
// stored (or, while the companion interpreter runs, its eip_instr and
// flag_image).
[[noreturn]] void rec_raise(uint32_t vector, uint32_t error_code);
[[noreturn]] void rec_abort();

// The EIP of the instruction in progress: the companion's, or the one the
// last thunk from emitted code (or the interrupt entry) stored.
uint32_t rec_faulting_eip();

// Where a raised exception is delivered (vector, error code or
// REC_NO_ERROR_CODE), with eip on the faulting instruction and flag_image
// current. A test may put a recorder here.
using RecExceptionDelivery = void (*)(uint32_t vector, uint32_t error_code);
extern RecExceptionDelivery rec_exception_delivery;
void rec_deliver_exception(uint32_t vector, uint32_t error_code);

// EFLAGS composed from the flag image and the state fields, and split into
// them. POPF, a 16-bit IRET and an IRET in V86 mode also re-arm the
// interrupt check when IF is set (a pending interrupt is taken right
// behind them); IRETD outside V86 mode and a task switch do not, as on
// the interpreter: the interrupt waits for the next check.
uint32_t rec_get_eflags();
// The same of a copy of the state block (the monitor's).
uint32_t rec_eflags_of(const RecompilerState& s);
void rec_set_eflags(uint32_t value);
void rec_set_eflags_and_rearm(uint32_t value);

// The host divide-fault hook: a divide fault on the emulation thread while
// the recompiler runs, at an EIP inside the code area, resumes at
// rec_raise_exception with vector 0 and no error code. Installed once.
void rec_install_divide_fault_hook();
