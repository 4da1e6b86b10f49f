// What the emitters share: the widths and guest operands of an instruction,
// the address template, the memory helpers by width, the end of an
// instruction's template, the taken path of a conditional transfer, and
// the parts of RecEmitterTables each family fills. Internal to the
// translator.
#pragma once

#include <cstdint>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/decode_tables.h"
#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/translator.h"
#include "machine/memory_bus.h"

// --- Widths and operands ------------------------------------------------------

// A byte for an instruction's byte form, else its operand size.
inline HostWidth rec_operand_width(const RecTranslation& t, bool byte_form) {
  if (byte_form) return HOST_BYTE;
  return (t.mode & REC_MODE_OP32) ? HOST_DWORD : HOST_WORD;
}
inline HostWidth rec_address_width(const RecTranslation& t) {
  return (t.mode & REC_MODE_ADDR32) ? HOST_DWORD : HOST_WORD;
}
inline bool rec_is_register_form(uint8_t modrm) { return modrm >= 0xC0; }

// The operands of an instruction in the r/m, reg forms (00-03, 84, 88-8B
// and the like): a byte for an even opcode, into the reg field's register
// for bit 1 of the opcode, and that register.
struct RecRegRm {
  HostWidth width;
  bool into_reg;
  uint8_t modrm;
  HostAbs reg;
};
RecRegRm rec_reg_rm(const RecTranslation& t, const uint8_t* code);

// A general register of the state block (its low byte or word at the
// narrower widths). ESP's place there is current only within an
// instruction that the translator brackets for it (rec_esp_in_state); any
// other use is counted in rec_esp_stale_uses, which tests hold at 0.
extern bool rec_esp_in_state;
extern uint32_t rec_esp_stale_uses;
inline HostAbs rec_guest_reg(uint32_t slot) {
  if (slot == REC_REG_ESP && !rec_esp_in_state) ++rec_esp_stale_uses;
  return host_abs(&rec_state.regs[slot]);
}
// Whether a register operand of a width is ESP (or SP), whose place in
// the state block is not current outside its instruction.
bool rec_names_esp(HostAbs reg, HostWidth width);
// What a template may find in EAX (t.eax_held) and leave there for an
// operand: the place of a guest register's dword, 0 for a narrower operand
// or ESP.
uint32_t rec_eax_tracked(HostAbs reg, HostWidth width);
// The guest register that a ModRM byte's rm or reg field names at a width.
HostAbs rec_rm_register(uint8_t modrm, HostWidth width);
HostAbs rec_reg_register(uint8_t modrm, HostWidth width);

// An immediate of a width at `at`, and a byte immediate sign-extended to
// the width.
uint32_t rec_immediate(const uint8_t* at, HostWidth width);
uint32_t rec_signed_byte(const uint8_t* at, HostWidth width);

// --- Memory operands -------------------------------------------------------------

// The RAM base the block is translated with, as an address displacement
// (32-bit host addresses): the in-line stack and the accesses inside the
// windows (mem_windows) reach RAM at it, and a new base empties the cache.
inline int32_t rec_ram_base_displacement() {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(rec_state.ram_base));
}

// The address template: host code that leaves the operand's offset in ECX
// (EAX is scratch). The forms based on BP, EBP or ESP take SS unless a
// segment prefix is in force (segment_index). Returns the instruction's
// bytes from the opcode through the displacement.
uint32_t rec_emit_address(RecTranslation& t, const uint8_t* code);
// mov dl, the operand's segment.
void rec_emit_segment(RecTranslation& t);
// The memory helpers' entries by width.
const void* rec_read_helper(HostWidth width);
const void* rec_write_helper(HostWidth width);
const void* rec_read_for_update_helper(HostWidth width);
const void* rec_read_for_update_marked_helper(HostWidth width);
// The write-back of the last read-for-update: call [rmw_write_back].
void rec_emit_write_back(RecTranslation& t);
// The memory operand of the instruction read into EAX (the address
// template, its segment and the read helper), or read for an update.
// Return the bytes from the opcode through the displacement.
uint32_t rec_emit_read(RecTranslation& t, const uint8_t* code, HostWidth width);
uint32_t rec_emit_read_for_update(RecTranslation& t, const uint8_t* code, HostWidth width);
// The same for an offset already in ECX.
void rec_emit_read_at(RecTranslation& t, HostWidth width);
void rec_emit_read_for_update_at(RecTranslation& t, HostWidth width);
// EAX written at the offset in ECX.
void rec_emit_write_at(RecTranslation& t, HostWidth width);
// Whether the offset through `segment` is the address itself: DS, ES or SS
// of a block for flat data segments, without paging.
bool rec_offset_is_address(const RecTranslation& t, uint32_t segment);
// The same through a given segment.
void rec_emit_read_in(RecTranslation& t, HostWidth width, uint32_t segment);
void rec_emit_write_in(RecTranslation& t, HostWidth width, uint32_t segment);
// Without paging an access inside the window of its kind (mem_windows) is
// made in line at the RAM base: the test (two compares, no register
// changed) jumps, where the address lies outside, to a cold path, which
// counts an access the tables find on a frame of the window's bias.
struct RecWindowJumps {
  uint8_t* above;
  uint8_t* below;
  void bind(X86Encoder& cold) const {
    cold.bind_far(above);
    cold.bind_far(below);
  }
};
RecWindowJumps rec_emit_window_test(X86Encoder& out, HostReg address, MemWindowKind kind);
void rec_emit_window_miss(X86Encoder& cold, HostReg address, MemWindowKind kind);
// What a memory access may change besides its result: EAX, EBX, ECX, EDX
// (the in-line path uses them all); EBP, EDI and ESI (the guest's ESP) are
// kept.

// How an r/m operand is read: plainly, for an update, or for an update
// whose page is marked at once.
enum class RecRead : uint8_t { PLAIN, UPDATE, UPDATE_MARKED };
// An r/m operand as a template reaches it: a guest register of the state
// block, or memory read through a helper.
struct RecRm {
  bool is_register;
  HostAbs reg;      // the register, for the register form
  uint32_t length;  // the bytes from the opcode through the displacement
};
// The operand's value into EAX (AL, AX); the instruction's length so far
// in instr_length.
RecRm rec_emit_rm_load(RecTranslation& t, const uint8_t* code, HostWidth width, RecRead read);
// EAX back into an operand loaded for an update.
void rec_emit_rm_store_back(RecTranslation& t, const RecRm& rm, HostWidth width);
// EBX (BL, BX) stored into the r/m operand without a read.
RecRm rec_emit_rm_store_ebx(RecTranslation& t, const uint8_t* code, HostWidth width);
// The bytes from the opcode through the displacement of an instruction
// with a ModRM byte, without emitting anything.
uint32_t rec_modrm_length(const RecTranslation& t, const uint8_t* code);

// --- Ends ---------------------------------------------------------------------------

// The EIP advance past the instruction, its prefixes included: into EBP's
// lag where the instruction's template reads no EBP (t.lazy_eip).
void rec_emit_finish(RecTranslation& t);
// EBP brought up to the guest's EIP, for whatever reads it next: a helper
// or companion call, an exit, a fault.
void rec_emit_sync_eip(RecTranslation& t);
// The same, with the flags of the host left as the guest's (class 1): the
// instruction `length` bytes from its opcode. Returns false (the block
// goes on).
bool rec_finish_with_flags(RecTranslation& t, uint32_t length);
// The same for a template that leaves the host flags as nothing in
// particular (class 0).
bool rec_finish_plain(RecTranslation& t, uint32_t length);
// Around a call of a run-time body that reads the operand size from the
// mode: an operand- or address-size prefix of the instruction in force
// before it, the code segment's sizes after it (from default_size, which
// a transfer has set for its new code).
void rec_emit_instruction_sizes(RecTranslation& t);
void rec_emit_default_sizes(RecTranslation& t);
// The address of the byte after the instruction (EBP + its whole length)
// into a register.
void rec_emit_next_eip(RecTranslation& t, HostReg reg, uint32_t length);
// The exit to a successor at EIP target (as computed, before the 16-bit
// mask): `wanted`, or the dynamic exit where a link would not hold (the
// successor may lie in another linear 4 KB page than the block's start, or
// the knob forbids links).
RecExit rec_exit_to(const RecTranslation& t, RecExit wanted, uint32_t target);
// The taken path of a conditional transfer, EBP's lag past the
// instruction: EBP += lag + displacement and the exit to target, charging
// the block so far.
void rec_emit_taken(RecTranslation& t, int32_t displacement, uint32_t target);

// The capture of pending flags (made again first where deferred).
void rec_emit_pending_flags(RecTranslation& t);
// The operation that sets the recipe's flags again in the host's.
void rec_emit_recipe(X86Encoder& out, const RecFlagRecipe& recipe);
// Where a cold path begins (behind the binding of the in-line jumps into
// it): the flags deferred when the path was added, made again and taken
// into EDI, where there are any. It keeps every register but EDI.
void rec_emit_cold_entry(X86Encoder& cold);
// The deferred flags of the cold path being written (none outside one).
extern RecFlagRecipe rec_cold_recipe;

// --- The families ----------------------------------------------------------------

// The companion call for one instruction (the rows of rec_companion_rows),
// ending the block where, in protected mode without paging, it may change
// the base of DS, ES or SS (an SS load with the instruction it shadows).
bool rec_emit_companion(RecTranslation& t, const uint8_t* code);
// An exception (no error code) raised at the instruction when it runs,
// which ends the block; the invalid opcode raises #UD so.
bool rec_emit_raised(RecTranslation& t, uint32_t vector);
bool rec_emit_invalid(RecTranslation& t, const uint8_t* code);
// A string instruction behind REP, REPE or REPNE: the helper of its REP
// table row and string opcode column.
bool rec_emit_repeated_string(RecTranslation& t, const uint8_t* code, uint32_t column);
