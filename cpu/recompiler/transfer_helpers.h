// The run-time bodies of the instructions that change CS or the flags'
// privilege fields: far CALL, JMP and RETF, INT n, INT3, INTO and IRET,
// PUSHF and POPF. The companion interpreter's handlers and translated code
// call the same bodies, so an instruction behaves alike on every arrival.
//
// The operand size is the instruction's (REC_MODE_OP32 of rec_state.mode);
// next_eip is the address of the following instruction. The transfers
// leave the new EIP in rec_state.eip (past the instruction when nothing is
// transferred) and are restartable: a fault anywhere in them, before a task
// switch has committed, is delivered at the instruction with every
// register as the instruction found it. The flags are rec_state.flag_image
// (the thunks store the live image there and reload it after).
#pragma once

#include <cstdint>

#include "cpu/recompiler/memory_helpers.h"

extern "C" {
// CALL FAR (9A, FF /3) and JMP FAR (EA, FF /5): the far pointer was read
// whole before the call. A CALL pushes CS and the return offset with its
// operand size, except to a call gate or a task segment.
void REC_REGPARM rec_call_far(uint32_t offset, uint32_t selector, uint32_t next_eip);
void REC_REGPARM rec_jmp_far(uint32_t offset, uint32_t selector, uint32_t next_eip);
// RETF (release 0) and RETF imm16: the release is added to the stack
// pointer after the pops; a return to an outer level then pops the outer
// stack pointer and SS.
void REC_REGPARM rec_retf(uint32_t release, uint32_t next_eip);
// INT n and INT3; INTO enters vector 4 when OF is set.
void REC_REGPARM rec_int(uint32_t vector, uint32_t next_eip);
void REC_REGPARM rec_into(uint32_t next_eip);
// IRET and IRETD in every mode: the nested-task return, the return to V86
// mode, #GP(0) in V86 mode below IOPL 3.
void REC_REGPARM rec_iret(uint32_t next_eip);
// PUSHF and POPF; POPF takes IOPL only at CPL 0 and IF only while CPL <=
// IOPL, and re-arms the interrupt check when IF is set.
void REC_REGPARM rec_pushf();
void REC_REGPARM rec_popf();

// The entries emitted code calls (entry.S): EBP and EDI stored, the flag
// image reloaded into EDI afterwards, and for the transfers the new EIP
// into EBP.
void rec_call_far_thunk();
void rec_jmp_far_thunk();
void rec_retf_thunk();
void rec_int_thunk();
void rec_into_thunk();
void rec_iret_thunk();
void rec_pushf_thunk();
void rec_popf_thunk();
}
