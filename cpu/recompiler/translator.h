// The translator: one block of guest code, from code_phys (CS:eip), into
// host code at the fill position of the current slot.
//
// A block is at most 16 instructions (one with the one-instruction knob),
// never runs past the end of the 1 KB page it starts in (its last
// instruction may cross it), ends at a 16-bit EIP wrap, and stops before an
// instruction whose bytes reach a page that is not present. Each guest
// instruction is handed to an emitter chosen by its opcode from
// RecEmitterTables; an opcode without an emitter of its own runs through
// the companion interpreter for that one instruction (the companion call).
// Every instruction counts 4 cycles.
#pragma once

#include <cstdint>

#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/x86_encoder.h"

constexpr uint32_t REC_MAX_BLOCK = 16;
// The most one guest instruction's template may take; the translator
// asserts it after each instruction.
constexpr uint32_t REC_MAX_TEMPLATE_BYTES = 64;
constexpr uint32_t REC_COMPANION_CALL_BYTES = 29;
// What a block needs left in its slot before it translates one more
// instruction: the template, a companion call for the instruction that an
// interrupt shadow keeps in the block, and the exit.
constexpr uint32_t REC_INSTRUCTION_ROOM = REC_MAX_TEMPLATE_BYTES + REC_COMPANION_CALL_BYTES + REC_CHAIN_EXIT_BYTES;

// The instruction being translated and the block around it, beside the
// state block's translation fields (instr_length, prefix_length,
// segment_index, cur_class, prev_class, block_cycles, code_host_ptr).
struct RecTranslation {
  X86Encoder out;
  uint32_t mode = 0;        // the instruction's mode bits: its sizes, REC_MODE_SEGOVR
  uint32_t eip = 0;         // EIP of its first prefix
  uint8_t rep = 0;          // its F2 or F3 prefix; 0 without
  bool two_byte = false;    // its opcode follows 0F
  uint32_t start_eip = 0;   // the block's first instruction
  uint32_t start_phys = 0;
  // How the block ends when an emitter ends it: its exit, and for a
  // self-patching or chainable exit the EIP it leads to (before the 16-bit
  // mask); `raised`: the template never returns (no exit).
  RecExit exit = RecExit::SELF_PATCHING;
  uint32_t successor = 0;
  bool raised = false;
  // The following instruction must run before an interrupt check (STI, an
  // SS load).
  bool shadow = false;
  // The displacement byte of the last EIP advance (class-1 fusion adds a
  // conditional jump's length to it).
  uint8_t* advance = nullptr;
};

// An emitter: `code` points at the opcode byte (for a two-byte opcode the
// byte after 0F), every byte of the instruction readable from there. It
// writes the template, stores its length from the opcode in instr_length
// (0 when the template sets EIP), may change cur_class, and returns true
// when the block ends after it (t.exit, t.successor, t.raised say how).
using RecEmitter = bool (*)(RecTranslation& t, const uint8_t* code);

// Flag classes (what the following instruction may rely on).
constexpr uint8_t REC_CLASS_NONE = 0;
constexpr uint8_t REC_CLASS_FLAGS = 1;  // host flags = guest flags, the template ends with lea ebp, [ebp + n]
constexpr uint8_t REC_CLASS_AL = 2;     // host AL = guest AL
constexpr uint8_t REC_CLASS_DX = 3;     // an immediate was just stored into DX

// The string opcodes in the order of the REP helpers' columns, and the end
// mark after them.
constexpr uint32_t REC_STRING_OPCODES = 14;

struct RecEmitterTables {
  RecEmitter one_byte[256];
  RecEmitter two_byte[256];
  // Group 1 (80-83), group 3's TEST and groups 4 and 5 (FE, FF) by the
  // ModRM reg field.
  RecEmitter group1[8];
  RecEmitter group45[8];
  // Where the guest register a ModRM byte names lies: the byte register of
  // its rm and reg fields, the word/dword register of its reg field.
  const uint8_t* byte_reg_by_rm[256];
  const uint8_t* byte_reg_by_reg[256];
  const uint32_t* reg_by_reg[256];
  uint8_t string_opcodes[16];
  const void* string_helpers[8][16];
  uint8_t flag_class[256];
};

// The tables, built on first use (they take the companion's undefined
// opcodes from its tables).
const RecEmitterTables& rec_emitter_tables();

// Translates a block into host code written at `at` (the slot's fill
// position; the cache's current_fill names the slot's fill), ends it with
// its exit, advances the fill (rec_block_emitted) and returns `at`.
uint8_t* rec_translate_block(uint8_t* at);

// The translator the run loop calls; a test may put one of its own here.
using RecTranslateEntry = uint8_t* (*)(uint8_t* at);
extern RecTranslateEntry rec_translate_entry;
