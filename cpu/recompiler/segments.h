// Segments and far transfers of the recompiler core: descriptors, the
// segment-register loads, the code size, far jumps and far transfers
// through code segments and call gates, and the restart point of a
// transfer in progress. Task switches are task_switch.h, interrupt and
// exception delivery delivery.h.
//
// Protection is reduced to what guests rely on, as the interpreter reduces
// it: CPL is the RPL of the CS selector; a protected-mode load takes base
// and limit from the descriptor without testing the selector, the type or
// the privilege, and faults only where an LDT descriptor is not present
// (#NP with the selector: a guest that loads its discardable segments on
// demand relies on it); a far transfer faults where its target is not
// present. Every descriptor is read through the accessor.
#pragma once

#include <cstdint>

#include "cpu/interp/descriptor.h"
#include "cpu/recompiler/memory_helpers.h"

// The descriptor of a selector: the GDT entry, or with TI set the entry of
// the LDT that ldt_desc_host names, its base walked by `walk`: within an
// instruction rec_system_walk, which may raise #PF; outside one (a state
// load) rec_page_translate.
using RecLinearWalk = uint32_t (*)(uint32_t linear);
CpuDescriptor rec_read_descriptor(uint32_t selector, RecLinearWalk walk = rec_system_walk);
CpuDescriptor rec_read_gdt_descriptor(uint32_t selector);
// The access-rights word (descriptor bytes 5 and 6) and the raw 20-bit
// limit.
uint32_t rec_descriptor_high(uint32_t selector);
uint32_t rec_descriptor_limit(uint32_t selector);
// Whether the selector's whole entry lies within its table's limit (the
// GDT's, or that of the LDT's descriptor).
bool rec_selector_in_table(uint32_t selector);

// Loads a segment register (REC_SEG_*): real mode base = selector x 16 with
// the limit kept, V86 mode the same with the limit 0xFFFF, protected mode
// base and limit (scaled by G) from the descriptor, and the top of an
// expand-down data segment (seg_top). A not-present LDT descriptor raises
// #NP with the selector, the register's selector then 0 and its base the
// descriptor's, as the interpreter leaves them.
void rec_load_segment(uint32_t selector, uint32_t index);
// The tops of ES to GS from their descriptors again (a state load).
void rec_locate_segment_tops();
// Loads SS and keeps the stack width in step: 16 bits in real and V86
// mode, the descriptor's B bit in protected mode. Every SS load goes
// through here.
void rec_load_ss(uint32_t selector);
// REC_MODE_FLAT_DATA from the mode, V86 and the bases of DS, ES and SS:
// whatever changes one of them calls it before translated code runs again.
void rec_update_flat_data();
// The stack width: REC_MODE_STACK32 and the stack stubs together.
void rec_set_stack_width(bool stack32);
// Code size of a protected-mode code segment: code_size_state, the size
// bits of mode and default_size, and eip_mask.
void rec_set_code_size(bool size32);

// CS:EIP without privilege handling: real mode (16-bit code, and the first
// jump after protected mode returns to the 16-bit stack), V86 mode
// (16-bit), protected mode (the code size of the descriptor's D bit).
void rec_far_jump(uint32_t selector, uint32_t offset);
// A far JMP or CALL (call set) and the returns: real and V86 mode as a far
// jump; protected mode through the target's descriptor: a code segment, a
// 286 or 386 call gate, or an available 386 task segment (a task switch).
// The old CS selector is kept in rec_state.scratch.
void rec_far_transfer(uint32_t selector, uint32_t offset, bool call);
// Whether a protected-mode far CALL to this selector keeps its return
// address itself (a call gate pushes it with its own width, a task switch
// saves it in the outgoing task): such a CALL pushes nothing first.
bool rec_far_target_keeps_return(uint32_t selector);
// A protected-mode far transfer to the target already in the CS slot: CPL
// from its RPL (the old one kept in prev_cpl), CS base from its descriptor,
// then rec_gate_transfer; resolve false takes the target as a code segment
// whatever it names (the target of a gate or a task segment).
void rec_far_transfer_desc(bool call, bool resolve);
// By the descriptor's type: a 286 or 386 call gate, an available 386 task
// segment (a task switch), or anything else as a code segment.
void rec_gate_transfer(const CpuDescriptor& descriptor, bool call);

// The restart point of a far transfer or a delivery: the registers as the
// instruction found them, and the address of the instruction that follows
// (which a task switch saves as the outgoing EIP). A fault raised before
// the transfer ends puts the registers back (rec_transfer_restore, from
// the raise) and is delivered at the instruction. Begin and end pair up;
// an inner pair inside an outer one keeps the outer point. A task switch
// moves the point into the new task once its registers are in
// (rec_transfer_commit).
void rec_transfer_begin(uint32_t next_eip);
void rec_transfer_end();
void rec_transfer_commit();
void rec_transfer_restore();
bool rec_transfer_active();
uint32_t rec_transfer_next_eip();
