// The guest stack stubs: every push and pop of the recompiler core goes
// through four small host routines generated at run time on a page of
// their own (readable, writable, executable), outside the code area and
// alive whichever core runs. Each routine has four variants (16-bit SP or
// 32-bit ESP; checked through the page walk, or direct into main RAM) and
// starts with a jump that selects one, so switching the stack width or
// paging rewrites four jumps and never the code that pushes and pops.
//
// Contract: push takes the value in AX (rec_push16) or EAX (rec_push32);
// pop returns it in AX or EAX (the 16-bit pops load 32 bits, of which the
// caller uses AX). ESI is the guest's ESP, as in translated code, and moves
// by the push or pop (SP alone within its upper half for a 16-bit stack).
// ECX is clobbered; every other host register, EBP and EDI included, is
// kept. The checked variants test the SS limit (#SS(0) past it), as every
// paged access tests its segment's, go through the stack helpers
// (memory_helpers.h) and move SP or ESP only after the access worked. The
// direct variants, like every access without paging, test no limit: they
// reach plain RAM where the memory bus maps it, by its bias tables, and go
// through the bus elsewhere; a push onto translated code takes the bus's
// way (its write bias is 0), whose helper drops that code's translations.
#pragma once

#include <cstdint>

#include "cpu/recompiler/state.h"

// Selector bits.
constexpr uint8_t REC_STUB_DIRECT = 0x20;
constexpr uint8_t REC_STUB_STACK32 = 0x40;

// The routines, in the order of their groups on the page.
enum RecStackRoutine : uint32_t { REC_PUSH16 = 0, REC_PUSH32 = 1, REC_POP16 = 2, REC_POP32 = 3 };
constexpr uint32_t REC_STACK_ROUTINES = 4;
// A group: the selecting jump, then the four variants (16-bit checked,
// 16-bit direct, 32-bit checked, 32-bit direct).
constexpr uint32_t REC_STUB_SELECT_BYTES = 0x10;
constexpr uint32_t REC_STUB_VARIANT_BYTES = 0x80;
constexpr uint32_t REC_STUB_GROUP_BYTES = REC_STUB_SELECT_BYTES + 4 * REC_STUB_VARIANT_BYTES;
constexpr uint32_t REC_STUB_PAGE_BYTES = 0x1000;
static_assert(REC_STACK_ROUTINES * REC_STUB_GROUP_BYTES <= REC_STUB_PAGE_BYTES);

// The stub page, mapped once (rec_stub_page_map); null until then.
extern uint8_t* rec_stack_stubs;
// The limit of the stack's window of in-line pushes and pops without paging
// (mem_windows): none while the stack is 32-bit, 0 (no window) while it is
// 16-bit.
extern uint32_t rec_stack_window_limit;
// The entry of a routine: callers always call here.
inline uint8_t* rec_stack_stub(RecStackRoutine routine) { return rec_stack_stubs + routine * REC_STUB_GROUP_BYTES; }

// Maps the stub page; false when the system refuses executable memory.
bool rec_stub_page_map();
// Writes the four groups, every selector on the 16-bit direct variant.
void rec_build_stack_stubs();
// The stack width: 16-bit SP or 32-bit ESP; both empty the stack TLB.
void rec_select_stack16();
void rec_select_stack32();
// Direct variants (paging off) or checked ones (paging on).
void rec_select_stack_direct(bool direct);
// The selector bits in force.
uint8_t rec_stack_selector();

// Pushes and pops for C++ callers. They present the EIP and flags of the
// last thunk as EBP and EDI, so a fault in a checked variant is raised at
// the instruction that was running, and the state block's ESP as ESI.
uint32_t rec_stack_call(RecStackRoutine routine, uint32_t value);
inline void rec_push16(uint32_t value) { rec_stack_call(REC_PUSH16, value); }
inline void rec_push32(uint32_t value) { rec_stack_call(REC_PUSH32, value); }
inline uint32_t rec_pop16() { return rec_stack_call(REC_POP16, 0) & 0xFFFF; }
inline uint32_t rec_pop32() { return rec_stack_call(REC_POP32, 0); }
