// What the companion interpreter's handlers share: the dispatch tables, the
// handler contract, operand decoding and access, and the batch controls.
// Internal to the companion.
//
// The handler contract. A handler gets `code`, its opcode byte (for a 0F
// handler the byte after 0F); every byte of its instruction may be read
// from there (the run loop assembles an instruction that runs past its page
// into page_cross_buffer first). It stores in instr_length how far EIP
// moves:
//   - its length counted from its opcode byte (the prefix loop and the 0F
//     escape add their bytes afterwards);
//   - for a taken relative transfer, that length plus the displacement;
//   - 0 when it set rec_state.eip itself, and then it sets REC_MODE_REFETCH
//     (rec_interp_set_eip does both): the prefix bytes are then not added;
//   - when the instruction runs again (HLT, a REP instruction stopped at the
//     budget), minus the prefix bytes (rec_interp_run_again), so that EIP
//     stays on its first prefix.
// rec_state.eip is the EIP of the instruction's first prefix (eip_instr)
// while it runs; prefix_length prefix bytes stand before the opcode byte, so
// the address of the following instruction is eip + prefix_length +
// length. A handler that faults does not return: the raise unwinds the
// batch (rec_interp_raise, or a memory or stack helper).
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/decode_tables.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/string_helpers.h"
#include "cpu/recompiler/system.h"

using RecInterpHandler = void (*)(const uint8_t* code);
// An effective-address routine: code[1] is the ModRM byte. Returns the
// offset (16-bit forms wrap at 64 KB), sets instr_length to the bytes from
// the opcode through the displacement and, unless a segment prefix is in
// force, segment_index to SS for the forms based on BP, EBP or ESP.
using RecInterpEa = uint32_t (*)(const uint8_t* code);

// Rows of group_a and group_b: one row per opcode and operand size, the
// column the ModRM reg field.
enum RecInterpGroupA : uint32_t {
  REC_GROUP_80 = 0,  // 80, 82: r/m8, imm8
  REC_GROUP_81_16,
  REC_GROUP_81_32,
  REC_GROUP_83_16,  // r/m, imm8 sign-extended
  REC_GROUP_83_32,
  REC_GROUP_8E,  // MOV Sreg, r/m16
  REC_GROUP_C0,  // shifts of r/m8 by imm8
  REC_GROUP_A_ROWS
};
enum RecInterpGroupB : uint32_t {
  REC_GROUP_C1_16 = 0,
  REC_GROUP_C1_32,
  REC_GROUP_D0,
  REC_GROUP_D1_16,
  REC_GROUP_D1_32,
  REC_GROUP_D2,
  REC_GROUP_D3_16,
  REC_GROUP_D3_32,
  REC_GROUP_F6,
  REC_GROUP_F7_16,
  REC_GROUP_F7_32,
  REC_GROUP_FE,
  REC_GROUP_FF_16,
  REC_GROUP_FF_32,
  REC_GROUP_0F00,
  REC_GROUP_0F01,
  REC_GROUP_0FBA_16,
  REC_GROUP_0FBA_32,
  REC_GROUP_B_ROWS
};

// REP routine tables: REPNE x 4 + 32-bit addresses x 2 + 32-bit operands.
constexpr uint32_t REC_REP_TABLE_REPNE = 4;
constexpr uint32_t REC_REP_TABLE_ADDR32 = 2;
constexpr uint32_t REC_REP_TABLE_OP32 = 1;
constexpr uint32_t REC_REP_TABLES = 8;

// The companion's dispatch: one static instance, built before the first
// batch and never written after.
struct RecInterpTables {
  RecInterpHandler one_byte[256];
  RecInterpEa modrm_ea[256];   // the 64 register forms share one routine
  uint32_t rm_byte_reg[256];   // by ModRM: byte offset in regs of the rm field's byte register
  uint32_t reg_byte_reg[256];  // the same for the reg field
  uint32_t reg_dword_reg[256];  // by ModRM or SIB: bits 3-5 x 4, the byte offset of that register
  uint32_t sib_scale[256];     // by SIB: 1, 2, 4 or 8; 0 when the index field is 4
  RecInterpHandler two_byte[256];
  RecInterpHandler group_a[REC_GROUP_A_ROWS][8];
  RecInterpHandler group_b[REC_GROUP_B_ROWS][8];
  uint8_t string_opcodes[REC_STRING_OPCODE_COUNT + 1];
  RecInterpHandler rep_handlers[REC_REP_TABLES][REC_STRING_OPCODE_COUNT];
};

extern const RecInterpTables rec_interp_tables;

// The parts of the tables each family fills.
void rec_interp_fill_run_loop(RecInterpTables& t);
void rec_interp_fill_effective_addresses(RecInterpTables& t);
void rec_interp_fill_arithmetic(RecInterpTables& t);
void rec_interp_fill_moves(RecInterpTables& t);
void rec_interp_fill_strings(RecInterpTables& t);
void rec_interp_fill_system(RecInterpTables& t);
void rec_interp_fill_far_transfers(RecInterpTables& t);

// The handlers the run loop owns.
void rec_interp_invalid_opcode(const uint8_t* code);

// In virtual-8086 mode, the I/O permission test of a port (far_transfers.cpp).
void rec_interp_check_port(uint32_t port);

// --- Dispatch helpers --------------------------------------------------------

// The handler of the operand size.
template <RecInterpHandler Size16, RecInterpHandler Size32>
void rec_interp_sized(const uint8_t* code) {
  if (rec_state.mode & REC_MODE_OP32) Size32(code);
  else Size16(code);
}
// A group row's routine by the ModRM reg field (the _sized forms pick the
// row of the operand size).
template <uint32_t Row>
void rec_interp_group_a(const uint8_t* code) {
  rec_interp_tables.group_a[Row][modrm_reg_field[code[1]]](code);
}
template <uint32_t Row16, uint32_t Row32>
void rec_interp_group_a_sized(const uint8_t* code) {
  uint32_t row = (rec_state.mode & REC_MODE_OP32) ? Row32 : Row16;
  rec_interp_tables.group_a[row][modrm_reg_field[code[1]]](code);
}
template <uint32_t Row>
void rec_interp_group_b(const uint8_t* code) {
  rec_interp_tables.group_b[Row][modrm_reg_field[code[1]]](code);
}
template <uint32_t Row16, uint32_t Row32>
void rec_interp_group_b_sized(const uint8_t* code) {
  uint32_t row = (rec_state.mode & REC_MODE_OP32) ? Row32 : Row16;
  rec_interp_tables.group_b[row][modrm_reg_field[code[1]]](code);
}

// --- The instruction in progress -----------------------------------------

constexpr uint32_t REC_VECTOR_BOUND = 5;

inline bool rec_interp_op32() { return rec_state.mode & REC_MODE_OP32; }
inline bool rec_interp_addr32() { return rec_state.mode & REC_MODE_ADDR32; }
inline bool rec_interp_stack32() { return rec_state.mode & REC_MODE_STACK32; }

// Raises an exception at the instruction (EIP on its first prefix; the
// raise ends the prefixes' state too).
[[noreturn]] inline void rec_interp_raise(uint32_t vector, uint32_t error_code = REC_NO_ERROR_CODE) {
  rec_raise(vector, error_code);
}
[[noreturn]] inline void rec_interp_undefined() { rec_interp_raise(REC_VECTOR_INVALID_OPCODE); }

// The handler loaded EIP itself.
inline void rec_interp_set_eip(uint32_t eip) {
  rec_state.eip = eip;
  rec_state.instr_length = 0;
  rec_state.mode |= REC_MODE_REFETCH;
}
// EIP stays on the instruction's first prefix.
inline void rec_interp_run_again() { rec_state.instr_length = -static_cast<int32_t>(rec_state.prefix_length); }
// The address of the byte after an instruction of `length` bytes from its
// opcode.
inline uint32_t rec_interp_next_eip(uint32_t length) { return rec_state.eip + rec_state.prefix_length + length; }

// HLT: the cycles left in the slice go to this batch.
void rec_interp_consume_slice();

// The batch ends after this instruction, or after the following one.
inline void rec_interp_end_batch() { rec_state.batch_left = 0; }
inline void rec_interp_end_batch_after_next() { rec_state.batch_left = 1; }

// --- Immediates and displacements -----------------------------------------

// An immediate of Bits bits (8, 16, 32).
template <unsigned Bits>
inline uint32_t rec_code_sized(const uint8_t* at) {
  if constexpr (Bits == 8) return cpu_code8(at);
  else if constexpr (Bits == 16) return cpu_code16(at);
  else return cpu_code32(at);
}

// --- Widths -----------------------------------------------------------------

template <unsigned Bits>
constexpr uint32_t REC_OPERAND_MASK = Bits == 32 ? 0xFFFFFFFF : (1u << Bits) - 1;

template <unsigned Bits>
inline uint32_t rec_sign_extend(uint32_t value) {
  if constexpr (Bits == 8) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
  else if constexpr (Bits == 16) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
  else return value;
}

// --- Registers ----------------------------------------------------------------

inline uint8_t* rec_interp_byte_regs() { return reinterpret_cast<uint8_t*>(rec_state.regs); }

template <unsigned Bits>
inline uint32_t rec_interp_reg(uint32_t slot) {
  if constexpr (Bits == 16) return rec_state.regs[slot] & 0xFFFF;
  else return rec_state.regs[slot];
}
// A 16-bit write keeps the upper half.
template <unsigned Bits>
inline void rec_interp_set_reg(uint32_t slot, uint32_t value) {
  if constexpr (Bits == 16) rec_state.regs[slot] = (rec_state.regs[slot] & 0xFFFF0000) | (value & 0xFFFF);
  else rec_state.regs[slot] = value;
}

// AL, AX or EAX.
template <unsigned Bits>
inline uint32_t rec_interp_accumulator() {
  return rec_state.regs[REC_REG_EAX] & REC_OPERAND_MASK<Bits>;
}
template <unsigned Bits>
inline void rec_interp_set_accumulator(uint32_t value) {
  if constexpr (Bits == 8) rec_interp_byte_regs()[0] = static_cast<uint8_t>(value);
  else rec_interp_set_reg<Bits>(REC_REG_EAX, value);
}

// The registers a ModRM byte names, by width: its rm field, its reg field.
template <unsigned Bits>
inline uint32_t rec_interp_rm_reg(uint8_t modrm) {
  if constexpr (Bits == 8) return rec_interp_byte_regs()[rec_interp_tables.rm_byte_reg[modrm]];
  else return rec_interp_reg<Bits>(modrm & 7);
}
template <unsigned Bits>
inline void rec_interp_set_rm_reg(uint8_t modrm, uint32_t value) {
  if constexpr (Bits == 8) rec_interp_byte_regs()[rec_interp_tables.rm_byte_reg[modrm]] = static_cast<uint8_t>(value);
  else rec_interp_set_reg<Bits>(modrm & 7, value);
}
template <unsigned Bits>
inline uint32_t rec_interp_reg_reg(uint8_t modrm) {
  if constexpr (Bits == 8) return rec_interp_byte_regs()[rec_interp_tables.reg_byte_reg[modrm]];
  else return rec_interp_reg<Bits>(rec_interp_tables.reg_dword_reg[modrm] / 4);
}
template <unsigned Bits>
inline void rec_interp_set_reg_reg(uint8_t modrm, uint32_t value) {
  if constexpr (Bits == 8) rec_interp_byte_regs()[rec_interp_tables.reg_byte_reg[modrm]] = static_cast<uint8_t>(value);
  else rec_interp_set_reg<Bits>(rec_interp_tables.reg_dword_reg[modrm] / 4, value);
}

// --- Memory -------------------------------------------------------------------

template <unsigned Bits>
inline uint32_t rec_interp_read(uint32_t segment, uint32_t offset) {
  if constexpr (Bits == 8) return rec_read_byte(0, segment, offset);
  else if constexpr (Bits == 16) return rec_read_word(0, segment, offset);
  else return rec_read_dword(0, segment, offset);
}
template <unsigned Bits>
inline void rec_interp_write(uint32_t segment, uint32_t offset, uint32_t value) {
  if constexpr (Bits == 8) rec_write_byte(value, segment, offset);
  else if constexpr (Bits == 16) rec_write_word(value, segment, offset);
  else rec_write_dword(value, segment, offset);
}
// The read of a read-modify-write: the write-back goes to the same bytes
// (rec_write_back) and marks their page.
template <unsigned Bits>
inline uint32_t rec_interp_read_for_update(uint32_t segment, uint32_t offset) {
  if constexpr (Bits == 8) return rec_read_for_update_byte(0, segment, offset);
  else if constexpr (Bits == 16) return rec_read_for_update_word(0, segment, offset);
  else return rec_read_for_update_dword(0, segment, offset);
}
// The same, marking the operand's translation page at once.
template <unsigned Bits>
inline uint32_t rec_interp_read_for_update_inval(uint32_t segment, uint32_t offset) {
  if constexpr (Bits == 8) return rec_read_for_update_inval_byte(0, segment, offset);
  else if constexpr (Bits == 16) return rec_read_for_update_inval_word(0, segment, offset);
  else return rec_read_for_update_inval_dword(0, segment, offset);
}

// --- Operands ---------------------------------------------------------------------

inline bool rec_interp_is_register_form(uint8_t modrm) { return modrm >= 0xC0; }

// The memory operand of the instruction at code.
inline uint32_t rec_interp_ea(const uint8_t* code) { return rec_interp_tables.modrm_ea[code[1]](code); }
// A memory operand where the i386 accepts nothing else (LEA, LES, BOUND and
// the like): a register form is an invalid opcode.
inline uint32_t rec_interp_memory_ea(const uint8_t* code) {
  if (rec_interp_is_register_form(code[1])) rec_interp_undefined();
  return rec_interp_ea(code);
}

// The r/m operand read plainly: the register (length 2) or memory, whose
// offset is kept for rec_interp_rm_write.
template <unsigned Bits>
inline uint32_t rec_interp_rm_read(const uint8_t* code, uint32_t& offset) {
  uint8_t modrm = code[1];
  if (rec_interp_is_register_form(modrm)) {
    rec_state.instr_length = 2;
    offset = 0;
    return rec_interp_rm_reg<Bits>(modrm);
  }
  offset = rec_interp_ea(code);
  return rec_interp_read<Bits>(rec_state.segment_index, offset);
}
// A separate write where rec_interp_rm_read read.
template <unsigned Bits>
inline void rec_interp_rm_write(const uint8_t* code, uint32_t offset, uint32_t value) {
  if (rec_interp_is_register_form(code[1])) rec_interp_set_rm_reg<Bits>(code[1], value);
  else rec_interp_write<Bits>(rec_state.segment_index, offset, value);
}
// A store into the r/m operand without a read (MOV, SETcc).
template <unsigned Bits>
inline void rec_interp_rm_store(const uint8_t* code, uint32_t value) {
  uint8_t modrm = code[1];
  if (rec_interp_is_register_form(modrm)) {
    rec_state.instr_length = 2;
    rec_interp_set_rm_reg<Bits>(modrm, value);
  } else {
    uint32_t offset = rec_interp_ea(code);
    rec_interp_write<Bits>(rec_state.segment_index, offset, value);
  }
}
// The r/m operand read for an update (Inval: its page marked at once) and
// the update's write-back.
template <unsigned Bits, bool Inval = false>
inline uint32_t rec_interp_rm_read_update(const uint8_t* code) {
  uint8_t modrm = code[1];
  if (rec_interp_is_register_form(modrm)) {
    rec_state.instr_length = 2;
    return rec_interp_rm_reg<Bits>(modrm);
  }
  uint32_t offset = rec_interp_ea(code);
  if constexpr (Inval) return rec_interp_read_for_update_inval<Bits>(rec_state.segment_index, offset);
  else return rec_interp_read_for_update<Bits>(rec_state.segment_index, offset);
}
template <unsigned Bits>
inline void rec_interp_rm_write_back(const uint8_t* code, uint32_t value) {
  if (rec_interp_is_register_form(code[1])) rec_interp_set_rm_reg<Bits>(code[1], value);
  else rec_write_back(value);
}

// --- The stack ----------------------------------------------------------------------

// Pushes and pops of the operand width through the stack stubs (SP or ESP by
// the stack width).
template <unsigned Bits>
inline void rec_interp_push(uint32_t value) {
  if constexpr (Bits == 16) rec_push16(value);
  else rec_push32(value);
}
template <unsigned Bits>
inline uint32_t rec_interp_pop() {
  if constexpr (Bits == 16) return rec_pop16();
  else return rec_pop32();
}
// The stack pointer by the stack width, and its update.
inline uint32_t rec_interp_stack_pointer() {
  uint32_t esp = rec_state.regs[REC_REG_ESP];
  return rec_interp_stack32() ? esp : esp & 0xFFFF;
}
inline void rec_interp_set_stack_pointer(uint32_t value) {
  if (rec_interp_stack32()) rec_state.regs[REC_REG_ESP] = value;
  else rec_interp_set_reg<16>(REC_REG_ESP, value);
}
// The offset on the stack `delta` bytes from the stack pointer, wrapped by
// the stack width.
inline uint32_t rec_interp_stack_offset(uint32_t delta) {
  uint32_t offset = rec_state.regs[REC_REG_ESP] + delta;
  return rec_interp_stack32() ? offset : offset & 0xFFFF;
}

// --- Flags -------------------------------------------------------------------------------

constexpr uint32_t REC_FLAGS_ARITHMETIC = 0x8D5;
// Bits 3 and 5, which only a load of the whole flags sets; an instruction
// that writes all the flags clears them.
constexpr uint32_t REC_FLAGS_SPARE = 0x028;

// The condition of Jcc, SETcc and the like, by the low four bits of the
// opcode: O NO B AE E NE BE A S NS P NP L GE LE G.
inline bool rec_interp_condition(uint32_t cc) {
  uint32_t f = rec_state.flag_image;
  bool holds;
  switch (cc >> 1) {
    case 0: holds = f & REC_FLAG_OF; break;
    case 1: holds = f & REC_FLAG_CF; break;
    case 2: holds = f & REC_FLAG_ZF; break;
    case 3: holds = f & (REC_FLAG_CF | REC_FLAG_ZF); break;
    case 4: holds = f & REC_FLAG_SF; break;
    case 5: holds = f & REC_FLAG_PF; break;
    case 6: holds = !(f & REC_FLAG_SF) != !(f & REC_FLAG_OF); break;
    default: holds = (f & REC_FLAG_ZF) || (!(f & REC_FLAG_SF) != !(f & REC_FLAG_OF)); break;
  }
  return holds != static_cast<bool>(cc & 1);
}
