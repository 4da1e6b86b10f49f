// The run-time bodies of the system instructions: groups 0F 00 and 0F 01,
// LAR and LSL, ARPL, CLTS, the moves with the control, debug and test
// registers, and the I/O permission test of IN and OUT in V86 mode. The
// companion interpreter's handlers and translated code call the same
// bodies; memory operands are read and written by the caller.
//
// LLDT, LTR, LGDT, LIDT, LMSW, CLTS and the moves with control and debug
// registers raise #GP(0) at CPL > 0 before touching anything (a caller with
// a memory operand tests rec_require_cpl0 before reading it). ZF results
// go into rec_state.flag_image.
#pragma once

#include <cstdint>

#include "cpu/recompiler/memory_helpers.h"

// The control registers that exist: CR0-CR4.
constexpr uint32_t REC_CONTROL_REGISTERS = 5;

extern "C" {
void REC_REGPARM rec_require_cpl0();
// LLDT: the LDT's descriptor is the GDT entry of the selector, untested.
void REC_REGPARM rec_lldt(uint32_t selector);
// LTR: the task segment located (a null selector locates nothing).
void REC_REGPARM rec_ltr(uint32_t selector);
// VERR and VERW: ZF when the segment may be read or written at this
// privilege level.
void REC_REGPARM rec_verr(uint32_t selector);
void REC_REGPARM rec_verw(uint32_t selector);
// LGDT and LIDT: a 16-bit limit and a 32-bit base, whatever the operand
// size; the table located through the page tables as they stand.
void REC_REGPARM rec_lgdt(uint32_t limit, uint32_t base);
void REC_REGPARM rec_lidt(uint32_t limit, uint32_t base);
// LMSW: the low word of CR0, PE included (it can be cleared).
void REC_REGPARM rec_lmsw(uint32_t word);
// LAR and LSL: the access rights shifted left by 8 (masked to 0x00FFFF00)
// or the byte limit of the selector, with ZF, when the selector is in its
// table, of an accepted type and visible at this privilege level; else
// the destination unchanged and ZF clear.
uint32_t REC_REGPARM rec_lar(uint32_t destination, uint32_t selector);
uint32_t REC_REGPARM rec_lsl(uint32_t destination, uint32_t selector);
// ARPL: the destination selector with its RPL raised to the source's, and
// ZF when it was raised. #UD in real and V86 mode (rec_arpl_check, which a
// caller with a memory operand tests before reading it).
void REC_REGPARM rec_arpl_check();
uint32_t REC_REGPARM rec_arpl(uint32_t destination, uint32_t source);
void REC_REGPARM rec_clts();
// MOV to and from CRn (#UD for CR5-CR7, before the privilege test), DRn
// and TRn. A write to a control register re-derives the mode, the stack
// stubs' paging variant, the page directory and the descriptor tables.
uint32_t REC_REGPARM rec_mov_from_cr(uint32_t n);
void REC_REGPARM rec_mov_to_cr(uint32_t value, uint32_t n);
uint32_t REC_REGPARM rec_mov_from_dr(uint32_t n);
void REC_REGPARM rec_mov_to_dr(uint32_t value, uint32_t n);
uint32_t REC_REGPARM rec_mov_from_tr(uint32_t n);
void REC_REGPARM rec_mov_to_tr(uint32_t value, uint32_t n);
// IN, OUT, INS and OUTS in V86 mode: #GP(0) when the port's bit in the I/O
// permission bitmap is set or lies beyond the task segment's limit (only
// the first port's bit counts). Nothing is tested outside V86 mode.
void REC_REGPARM rec_check_port(uint32_t port);

// The entries emitted code calls (entry.S): EBP and EDI stored, the flag
// image reloaded into EDI afterwards.
void rec_require_cpl0_thunk();
void rec_lldt_thunk();
void rec_ltr_thunk();
void rec_verr_thunk();
void rec_verw_thunk();
void rec_lgdt_thunk();
void rec_lidt_thunk();
void rec_lmsw_thunk();
void rec_lar_thunk();
void rec_lsl_thunk();
void rec_arpl_check_thunk();
void rec_arpl_thunk();
void rec_clts_thunk();
void rec_mov_from_cr_thunk();
void rec_mov_to_cr_thunk();
void rec_mov_from_dr_thunk();
void rec_mov_to_dr_thunk();
void rec_mov_from_tr_thunk();
void rec_mov_to_tr_thunk();
void rec_check_port_thunk();
}
