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
// narrower widths).
inline HostAbs rec_guest_reg(uint32_t slot) { return host_abs(&rec_state.regs[slot]); }
// The guest register that a ModRM byte's rm or reg field names at a width.
HostAbs rec_rm_register(uint8_t modrm, HostWidth width);
HostAbs rec_reg_register(uint8_t modrm, HostWidth width);

// An immediate of a width at `at`, and a byte immediate sign-extended to
// the width.
uint32_t rec_immediate(const uint8_t* at, HostWidth width);
uint32_t rec_signed_byte(const uint8_t* at, HostWidth width);

// --- Memory operands -------------------------------------------------------------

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
// The write-back of the last read-for-update: call [rmw_write_back].
void rec_emit_write_back(RecTranslation& t);
// The memory operand of the instruction read into EAX (the address
// template, its segment and the read helper), or read for an update.
// Return the bytes from the opcode through the displacement.
uint32_t rec_emit_read(RecTranslation& t, const uint8_t* code, HostWidth width);
uint32_t rec_emit_read_for_update(RecTranslation& t, const uint8_t* code, HostWidth width);

// --- Ends ---------------------------------------------------------------------------

// The EIP advance past the instruction, its prefixes included.
void rec_emit_finish(RecTranslation& t);
// The exit to a successor at EIP target (as computed, before the 16-bit
// mask): `wanted`, or the dynamic exit where a link would not hold (the
// successor may lie in another linear 4 KB page than the block's start, or
// the knob forbids links).
RecExit rec_exit_to(const RecTranslation& t, RecExit wanted, uint32_t target);
// The taken path of a conditional transfer, EBP past the instruction: EBP
// += displacement and the exit to target, charging the block so far.
void rec_emit_taken(RecTranslation& t, int32_t displacement, uint32_t target);

// --- The families --------------------------------------------------------------------

void rec_fill_arithmetic_emitters(RecEmitterTables& t);
void rec_fill_move_emitters(RecEmitterTables& t);
void rec_fill_transfer_emitters(RecEmitterTables& t);

// The companion call for one instruction (every opcode without an emitter
// of its own), ending the block where the instruction may change CS, EIP,
// the mode, paging or IF.
bool rec_emit_companion(RecTranslation& t, const uint8_t* code);
// The invalid opcode: #UD raised at the instruction when it runs.
bool rec_emit_invalid(RecTranslation& t, const uint8_t* code);
// A string instruction behind REP, REPE or REPNE: the helper of its REP
// table row and string opcode column.
bool rec_emit_repeated_string(RecTranslation& t, const uint8_t* code, uint32_t column);
