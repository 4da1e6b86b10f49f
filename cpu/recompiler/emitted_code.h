// The shape of translated code: the templates every emitter composes (the
// entry guard, the flag image's capture and load, the EIP advance, helper
// calls, the conditional side exit, the companion call) and the three block
// exits with their run-time rewrites.
//
// Host registers inside a block: EBP the guest EIP of the instruction being
// run (advanced at the end of its template), EDI the flag image (the
// guest's arithmetic flags in host EFLAGS layout), ECX the offset an
// address template computed, DL the segment index handed to a memory
// helper, EAX the operand and scratch; EBX and EDX scratch; ESI the guest's
// ESP, whose place in the state block is stale until the block leaves or
// calls into C++ (the thunks store it, and take it back). Every other
// guest value lives in the state block, addressed absolutely. At a
// block's exit EAX holds the cycles it charges and EDX the physical address
// of the following instruction.
//
// The exits:
//   self-patching  call rec_exit_patch; mov eax, c; ret
//                  the first run rewrites the call into mov edx, P;
//   dynamic        mov eax, c; call rec_exit_dynamic; ret
//                  EDX from EBP on every run; a translated successor is
//                  entered at once where the checks of a linked exit let
//                  it;
//   predicted      mov eax, c; call rec_exit_return; ret; room; the
//                  dynamic exit (a near return, EBX the return's own EIP)
//                  the first run with the successor translated in the same
//                  1 KB page links the room as a chainable exit is linked
//                  and makes the start lea ecx, [ebx + D]; cmp ecx,
//                  ebp; jne to the dynamic exit: the successor is
//                  entered directly while it lies D bytes from the return
//                  (and so in the same page of the same frame); a
//                  successor in another page makes the start jump to the
//                  dynamic exit for good;
//   chainable      mov eax, c; mov edx, 0; call rec_exit_chain; ret; room
//                  the first run with the successor translated in the same
//                  1 KB page links it: the cycles added, a due interrupt
//                  check and the budget tested, then jb T (the target
//                  behind its guard), else xor eax, eax; mov edx, P; ret; a
//                  successor in another 1 KB page makes it mov edx, P; ret
//                  (where the mov edx, 0 stood).
// A rewritten exit is used only within the linear 4 KB page it was linked
// in: the translator emits the dynamic exit wherever the successor may lie
// in another one (only there can another mapping or a 16-bit wrap lead
// elsewhere from the same bytes). A link needs no test of its target: a
// dropped block's entry leaves for the run loop, and a slot is emptied
// only from the run loop, with every block that links into it (links stay
// in their page). A chain stops at the slice budget and at a due
// interrupt check.
#pragma once

#include <cstdint>

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/x86_encoder.h"

enum class RecExit : uint8_t { SELF_PATCHING, DYNAMIC, CHAINABLE, PREDICTED };

// The mode bits a translation is made for: the code size, paging and the
// flat data segments. A block runs only while the mode holds the same (its
// entry guard).
constexpr uint32_t REC_MODE_KEY_BITS = REC_MODE_OP32 | REC_MODE_ADDR32 | REC_MODE_PG | REC_MODE_FLAT_DATA;
inline uint8_t rec_mode_key(uint32_t mode) { return static_cast<uint8_t>(mode & REC_MODE_KEY_BITS); }

// Layout of the emitted forms that run-time code reads or rewrites.
constexpr uint32_t REC_GUARD_BYTES = 15;
constexpr uint32_t REC_GUARD_MASK_AT = 6;  // the mask byte inside the guard
constexpr uint32_t REC_GUARD_KEY_AT = 8;   // the key byte inside the guard
// A block is placed at the first fill position from `fill` on where its
// entry behind the guard, where links and chained jumps land, starts a
// 64-byte cache line, as compilers align the heads of hot loops: the host
// fetches and decodes a loop's first instructions from one line (the flat
// loop of bench/cpu_mips ran about a tenth faster so than with its head 16
// bytes into a line).
constexpr uint32_t REC_ENTRY_ALIGN = 64;
constexpr uint16_t rec_block_place(uint32_t fill) {
  return static_cast<uint16_t>(((fill + REC_GUARD_BYTES + REC_ENTRY_ALIGN - 1) & ~(REC_ENTRY_ALIGN - 1)) -
                               REC_GUARD_BYTES);
}
constexpr uint32_t REC_EXIT_CALL_BYTES = 5;
constexpr uint32_t REC_CHAIN_EXIT_BYTES = 56;  // room for the linked form
constexpr uint32_t REC_CHAIN_CALL_END = 15;    // the byte after the chainable exit's call
constexpr uint32_t REC_CHAIN_CONSTANT_AT = 5;  // where the constant form is written
constexpr uint32_t REC_CHAIN_CYCLES_AT = 1;    // the operand of the exit's mov eax, c
// The predicted exit's start, before its room, and the byte after its
// call. The exit is longer than a chainable one, but a near return's
// template is short enough that both fit the room the translator keeps
// for an instruction and its exit.
constexpr uint32_t REC_GUESS_BYTES = 14;
constexpr uint32_t REC_GUESS_CALL_END = 10;
// Cycles of one guest instruction.
constexpr uint32_t REC_CYCLES_PER_INSTRUCTION = 4;

// --- Templates ---------------------------------------------------------------

// The entry guard: mov al, [mode]; and al, mask; cmp al, key; jne
// rec_guard_fail (the arrival then runs one companion batch). The mask is
// the key bits, less the flat data bit for a block of a mixed page.
void rec_emit_guard(X86Encoder& out, uint8_t key, uint8_t mask = REC_MODE_KEY_BITS);
// Whether a block's guard lets it run in the mode.
inline bool rec_guard_passes(const uint8_t* block, uint32_t mode) {
  return (rec_mode_key(mode) & block[REC_GUARD_MASK_AT]) == block[REC_GUARD_KEY_AT];
}
// The flag image from the host flags after an operation: pushfd; pop edi
// (every arithmetic flag), or lahf; movzx edi, ah (all but OF, which must
// be known clear).
void rec_emit_capture_flags(X86Encoder& out);
void rec_emit_capture_logic_flags(X86Encoder& out);
// The guest flags into the host flags: push edi; popfd; or CF alone: bt
// edi, 0.
void rec_emit_load_flags(X86Encoder& out);
void rec_emit_load_carry(X86Encoder& out);
// lea ebp, [ebp + n]; returns where n lies (class-1 fusion adds to it).
uint8_t* rec_emit_advance(X86Encoder& out, uint32_t n);
// The block's exit, charging `cycles`.
void rec_emit_exit(X86Encoder& out, RecExit exit, uint32_t cycles);
// The call into the companion for one instruction at EBP: EBP and EDI
// stored, rec_interp_one, EBP and EDI reloaded.
void rec_emit_companion_call(X86Encoder& out);
// Raises `vector` (no error code) at the instruction at EBP.
void rec_emit_raise(X86Encoder& out, uint32_t vector);

// --- The run-time side ---------------------------------------------------------

extern "C" {
// Assembly entries (entry.S).
void rec_exit_patch();
void rec_exit_dynamic();
void rec_exit_chain();
void rec_exit_return();
void rec_guard_fail();
void rec_block_dropped();
void rec_interp_one_thunk();
void rec_halt_thunk();

// The successor's physical address for the exits: EIP (masked) in the code
// segment, through the page tables with paging on, where a page that is not
// present raises #PF at the successor.
uint32_t REC_REGPARM rec_successor_phys(uint32_t eip, uint32_t, uint32_t);
// A self-patching exit's first run: the call before after_call becomes mov
// edx, P. Returns P.
uint32_t REC_REGPARM rec_patch_exit(uint32_t eip, uint32_t, uint8_t* after_call);
// A chainable exit's run: links it where it can. Returns the physical
// address of the successor in the high half and in the low half what the
// exit does: 0 returns to the run loop charging the exit's cycles, 1 returns
// charging nothing (the cycles are counted and the slice is over), anything
// else is the host address to go on at.
uint64_t REC_REGPARM rec_chain_exit(uint32_t cycles, uint32_t eip, uint8_t* after_call);
// A predicted exit's run, as rec_chain_exit answers; rec_return_from holds
// the return's own EIP (EBX at the exit).
uint64_t REC_REGPARM rec_return_exit(uint32_t cycles, uint32_t eip, uint8_t* after_call);
extern uint32_t rec_return_from;
// HLT: halted = its whole length, and the rest of the slice is used (the
// block charges `cycles` after it).
uint32_t REC_REGPARM rec_halt(uint32_t cycles, uint32_t, uint32_t length);
}

// The run-time rewrites of the exits, at the exit's first byte (for the
// self-patching exit, its call).
void rec_rewrite_patched(uint8_t* call, uint32_t phys);
void rec_rewrite_constant(uint8_t* exit, uint32_t phys);
void rec_rewrite_linked(uint8_t* exit, uint32_t phys, const uint8_t* target);
// The predicted exit's start: the test of the distance, or the jump to its
// dynamic exit alone.
void rec_rewrite_guess(uint8_t* exit, uint32_t distance);
void rec_rewrite_unguessed(uint8_t* exit);
// A dropped block (at its guard): the guard fails in every mode, and the
// entry behind it, where links land, goes to rec_block_dropped. Nothing
// that runs after the block's first instruction has written lands in the
// five bytes the jump takes there (every return and resume of an
// instruction lies behind the call or the jump it comes back from).
void rec_rewrite_dropped(uint8_t* block);
// A block dropped while it runs: the instruction whose template ends at
// `end` goes on into `stub`, its leave.
void rec_rewrite_leave(uint8_t* end, const uint8_t* stub);
