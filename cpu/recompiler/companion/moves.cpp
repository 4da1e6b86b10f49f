// The companion's data movement, stack and near transfers: MOV in all its
// forms, MOVZX and MOVSX, LEA, XCHG, XLAT, the segment-register moves and
// loads, PUSH and POP, PUSHA and POPA, ENTER and LEAVE, BOUND, Jcc, JMP,
// CALL and RET near, LOOP and JCXZ, HLT, the x87 escapes and WAIT, CLD, STD,
// CLI, STI, and the encodings that do nothing the i386 accepts (#UD).
//
// Every taken transfer ends the batch, so that the run loop reaches an
// existing translation as early as possible; a JMP short to the byte after
// itself (EB 00) does not. MOV SS, POP SS and LSS end it after the following
// instruction, as STI does.
//
// Restartable where the i386 is: POP r/m, POP Sreg, ENTER and the far
// pointer loads leave the stack pointer and the registers as they were when
// their store or segment load faults.
#include "cpu/interp/enter_frame.h"
#include "cpu/recompiler/companion/interp.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t SELECTOR_MASK = 0xFFFF;
constexpr uint32_t SEGMENT_REGISTERS = 6;

// --- MOV ----------------------------------------------------------------------

// 88, 89: r/m = reg
template <unsigned Bits>
void mov_rm_reg(const uint8_t* code) {
  rec_interp_rm_store<Bits>(code, rec_interp_reg_reg<Bits>(code[1]));
}

// 8A, 8B: reg = r/m
template <unsigned Bits>
void mov_reg_rm(const uint8_t* code) {
  uint32_t offset;
  rec_interp_set_reg_reg<Bits>(code[1], rec_interp_rm_read<Bits>(code, offset));
}

// A0-A3: the accumulator and a direct offset of the address size.
inline uint32_t moffs(const uint8_t* code) {
  if (rec_interp_addr32()) {
    rec_state.instr_length = 5;
    return cpu_code32(code + 1);
  }
  rec_state.instr_length = 3;
  return cpu_code16(code + 1);
}

template <unsigned Bits>
void mov_acc_moffs(const uint8_t* code) {
  uint32_t offset = moffs(code);
  uint32_t value = rec_interp_read<Bits>(rec_state.segment_index, offset);
  if constexpr (Bits == 8) rec_interp_byte_regs()[0] = static_cast<uint8_t>(value);
  else rec_interp_set_reg<Bits>(REC_REG_EAX, value);
}

template <unsigned Bits>
void mov_moffs_acc(const uint8_t* code) {
  uint32_t offset = moffs(code);
  rec_interp_write<Bits>(rec_state.segment_index, offset, rec_state.regs[REC_REG_EAX]);
}

// B0-B7
void mov_r8_imm(const uint8_t* code) {
  rec_interp_byte_regs()[rec_interp_tables.rm_byte_reg[code[0]]] = code[1];
  rec_state.instr_length = 2;
}

// B8-BF
template <unsigned Bits>
void mov_r_imm(const uint8_t* code) {
  rec_interp_set_reg<Bits>(code[0] & 7, rec_code_sized<Bits>(code + 1));
  rec_state.instr_length = 1 + Bits / 8;
}

// C6, C7: the reg field is not looked at. The immediate follows the address.
template <unsigned Bits>
void mov_rm_imm(const uint8_t* code) {
  uint8_t modrm = code[1];
  if (rec_interp_is_register_form(modrm)) {
    rec_interp_set_rm_reg<Bits>(modrm, rec_code_sized<Bits>(code + 2));
    rec_state.instr_length = 2 + Bits / 8;
    return;
  }
  uint32_t offset = rec_interp_ea(code);
  uint32_t value = rec_code_sized<Bits>(code + rec_state.instr_length);
  rec_state.instr_length += Bits / 8;
  rec_interp_write<Bits>(rec_state.segment_index, offset, value);
}

// 0F B6, B7, BE, BF: a byte or word source into a register of the operand
// size.
template <unsigned Bits, unsigned SourceBits, bool Signed>
void mov_extend(const uint8_t* code) {
  uint32_t offset;
  uint32_t value = rec_interp_rm_read<SourceBits>(code, offset);
  rec_interp_set_reg_reg<Bits>(code[1], Signed ? rec_sign_extend<SourceBits>(value) : value);
}

// 8D: the offset itself, cut to the operand size.
template <unsigned Bits>
void lea(const uint8_t* code) {
  rec_interp_set_reg_reg<Bits>(code[1], rec_interp_memory_ea(code));
}

// --- XCHG, XLAT -------------------------------------------------------------------

// 86, 87: with memory, the operand is read for the update (the
// translations of its bytes dropped at once), the register takes it, and
// the old register value goes back.
template <unsigned Bits>
void xchg_rm_reg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t reg = rec_interp_reg_reg<Bits>(modrm);
  uint32_t other = rec_interp_rm_read_update<Bits, true>(code);
  rec_interp_set_reg_reg<Bits>(modrm, other);
  rec_interp_rm_write_back<Bits>(code, reg);
}

// 90-97: eAX with the register of the low three bits (90 exchanges eAX with
// itself).
template <unsigned Bits>
void xchg_acc(const uint8_t* code) {
  uint32_t slot = code[0] & 7;
  uint32_t value = rec_interp_reg<Bits>(slot);
  rec_interp_set_reg<Bits>(slot, rec_interp_reg<Bits>(REC_REG_EAX));
  rec_interp_set_reg<Bits>(REC_REG_EAX, value);
  rec_state.instr_length = 1;
}

// D7: AL = [BX or EBX + AL] by the address size.
void xlat(const uint8_t*) {
  uint32_t offset = rec_state.regs[REC_REG_EBX] + (rec_state.regs[REC_REG_EAX] & 0xFF);
  if (!rec_interp_addr32()) offset &= 0xFFFF;
  rec_interp_byte_regs()[0] = static_cast<uint8_t>(rec_interp_read<8>(rec_state.segment_index, offset));
  rec_state.instr_length = 1;
}

// --- Segment registers ---------------------------------------------------------

// A segment register of a ModRM reg field; 6 and 7 name none.
inline uint32_t segment_of(uint8_t modrm) {
  uint32_t segment = modrm_reg_field[modrm];
  if (segment >= SEGMENT_REGISTERS) rec_interp_undefined();
  return segment;
}

// Loads a segment register; SS holds interrupts off for one instruction.
inline void load_segment(uint32_t selector, uint32_t segment) {
  if (segment == REC_SEG_SS) {
    rec_load_ss(selector);
    rec_interp_end_batch_after_next();
  } else {
    rec_load_segment(selector, segment);
  }
}

// 8C: to memory a word; to a register zero-extended to the operand size.
void mov_rm_sreg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t selector = rec_state.selectors[segment_of(modrm)] & SELECTOR_MASK;
  if (rec_interp_is_register_form(modrm) && rec_interp_op32()) rec_interp_rm_store<32>(code, selector);
  else rec_interp_rm_store<16>(code, selector);
}

// 8E (group_a row 8E by the reg field): CS cannot be loaded this way.
template <uint32_t Segment>
void mov_sreg_rm(const uint8_t* code) {
  if constexpr (Segment == REC_SEG_CS || Segment >= SEGMENT_REGISTERS) {
    rec_interp_undefined();
  } else {
    uint32_t offset;
    uint32_t selector = rec_interp_rm_read<16>(code, offset);
    load_segment(selector, Segment);
  }
}

template <size_t... Segment>
void fill_mov_sreg(RecInterpHandler (&row)[8], std::index_sequence<Segment...>) {
  ((row[Segment] = mov_sreg_rm<Segment>), ...);
}

// C4 LES, C5 LDS, 0F B2 LSS, 0F B4 LFS, 0F B5 LGS: offset and selector are
// both read, the segment loaded, and only then the register written.
template <uint32_t Segment>
void load_far_pointer(const uint8_t* code) {
  uint32_t offset = rec_interp_memory_ea(code);
  uint32_t segment = rec_state.segment_index;
  uint32_t pointer;
  uint32_t selector;
  if (rec_interp_op32()) {
    pointer = rec_interp_read<32>(segment, offset);
    selector = rec_interp_read<16>(segment, offset + 4);
  } else {
    pointer = rec_interp_read<16>(segment, offset);
    selector = rec_interp_read<16>(segment, offset + 2);
  }
  load_segment(selector, Segment);
  if (rec_interp_op32()) rec_interp_set_reg_reg<32>(code[1], pointer);
  else rec_interp_set_reg_reg<16>(code[1], pointer);
}

// --- The stack --------------------------------------------------------------------

// Stack memory through the SS helpers, for the instructions that write below
// the stack pointer before moving it.
template <unsigned Bits>
inline uint32_t read_stack(uint32_t offset) {
  return rec_interp_read<Bits>(REC_SEG_SS, offset);
}
template <unsigned Bits>
inline void write_stack(uint32_t offset, uint32_t value) {
  rec_interp_write<Bits>(REC_SEG_SS, offset, value);
}
// ESP moved by delta: all of it on a 32-bit stack, SP alone on a 16-bit one.
inline uint32_t moved_esp(uint32_t esp, uint32_t delta) {
  if (rec_interp_stack32()) return esp + delta;
  return (esp & 0xFFFF0000) | ((esp + delta) & 0xFFFF);
}
inline uint32_t stack_mask() { return rec_interp_stack32() ? 0xFFFFFFFF : 0xFFFF; }

inline void push_operand(uint32_t value) {
  if (rec_interp_op32()) rec_push32(value);
  else rec_push16(value);
}
inline uint32_t pop_operand() { return rec_interp_op32() ? rec_pop32() : rec_pop16(); }

// 50-57: the register is read before the push (PUSH SP pushes the value it
// had).
template <unsigned Bits>
void push_reg(const uint8_t* code) {
  rec_interp_push<Bits>(rec_interp_reg<Bits>(code[0] & 7));
  rec_state.instr_length = 1;
}

// 58-5F: POP SP leaves SP at the value read.
template <unsigned Bits>
void pop_reg(const uint8_t* code) {
  uint32_t value = rec_interp_pop<Bits>();
  rec_interp_set_reg<Bits>(code[0] & 7, value);
  rec_state.instr_length = 1;
}

// 68, 6A
void push_imm(const uint8_t* code) {
  if (rec_interp_op32()) {
    rec_push32(cpu_code32(code + 1));
    rec_state.instr_length = 5;
  } else {
    rec_push16(cpu_code16(code + 1));
    rec_state.instr_length = 3;
  }
}
void push_imm8(const uint8_t* code) {
  push_operand(static_cast<uint32_t>(cpu_code8s(code + 1)));
  rec_state.instr_length = 2;
}

// FF /6
template <unsigned Bits>
void push_rm(const uint8_t* code) {
  uint32_t offset;
  rec_interp_push<Bits>(rec_interp_rm_read<Bits>(code, offset));
}

// 8F: the address is decoded after the pop (an ESP base sees the popped
// stack pointer); the store runs with the stack pointer as it was, so a
// store that faults leaves the POP to run again. The reg field is ignored.
void pop_rm(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t esp = rec_state.regs[REC_REG_ESP];
  uint32_t value = pop_operand();
  if (rec_interp_is_register_form(modrm)) {
    if (rec_interp_op32()) rec_interp_set_rm_reg<32>(modrm, value);
    else rec_interp_set_rm_reg<16>(modrm, value);
    rec_state.instr_length = 2;
    return;
  }
  uint32_t offset = rec_interp_ea(code);
  uint32_t popped_esp = rec_state.regs[REC_REG_ESP];
  rec_state.regs[REC_REG_ESP] = esp;
  if (rec_interp_op32()) rec_interp_write<32>(rec_state.segment_index, offset, value);
  else rec_interp_write<16>(rec_state.segment_index, offset, value);
  rec_state.regs[REC_REG_ESP] = popped_esp;
}

// 06 0E 16 1E, 0F A0 0F A8: the selector, zero-extended with a 32-bit
// operand size.
template <uint32_t Segment>
void push_segment(const uint8_t*) {
  push_operand(rec_state.selectors[Segment] & SELECTOR_MASK);
  rec_state.instr_length = 1;
}

// 07 17 1F, 0F A1 0F A9: popped first, but the stack pointer moves only
// after the segment load.
template <uint32_t Segment>
void pop_segment(const uint8_t*) {
  uint32_t esp = rec_state.regs[REC_REG_ESP];
  uint32_t selector = pop_operand() & SELECTOR_MASK;
  uint32_t popped_esp = rec_state.regs[REC_REG_ESP];
  rec_state.regs[REC_REG_ESP] = esp;
  load_segment(selector, Segment);
  rec_state.regs[REC_REG_ESP] = popped_esp;
  rec_state.instr_length = 1;
}

// 60: AX CX DX BX, SP as it was, BP SI DI, written downwards; the stack
// pointer moves once, after the last write.
template <unsigned Bits>
void pusha(const uint8_t*) {
  constexpr uint32_t size = Bits / 8;
  uint32_t esp = rec_state.regs[REC_REG_ESP];
  uint32_t mask = stack_mask();
  for (uint32_t reg = REC_REG_EAX; reg <= REC_REG_EDI; ++reg) {
    write_stack<Bits>((esp - (reg + 1) * size) & mask, rec_state.regs[reg]);
  }
  rec_state.regs[REC_REG_ESP] = moved_esp(esp, 0 - 8 * size);
  rec_state.instr_length = 1;
}

// 61: DI SI BP, a skipped slot, BX DX CX AX, read upwards; the stack pointer
// moves last.
template <unsigned Bits>
void popa(const uint8_t*) {
  constexpr uint32_t size = Bits / 8;
  uint32_t esp = rec_state.regs[REC_REG_ESP];
  uint32_t mask = stack_mask();
  uint32_t values[8];
  for (uint32_t slot = 0; slot < 8; ++slot) values[slot] = read_stack<Bits>((esp + slot * size) & mask);
  for (uint32_t slot = 0; slot < 8; ++slot) {
    uint32_t reg = REC_REG_EDI - slot;
    if (reg != REC_REG_ESP) rec_interp_set_reg<Bits>(reg, values[slot]);
  }
  rec_state.regs[REC_REG_ESP] = moved_esp(esp, 8 * size);
  rec_state.instr_length = 1;
}

// C8 imm16, imm8.
template <unsigned Bits>
void enter(const uint8_t* code) {
  CpuEnterFrame made =
      cpu_enter_frame<Bits>(rec_state.regs[REC_REG_ESP], rec_state.regs[REC_REG_EBP], cpu_code16(code + 1),
                            code[3] & CPU_ENTER_LEVEL_MASK, stack_mask(), read_stack<Bits>, write_stack<Bits>, moved_esp);
  rec_interp_set_reg<Bits>(REC_REG_EBP, made.frame);
  rec_state.regs[REC_REG_ESP] = made.esp;
  rec_state.instr_length = 4;
}

// C9: the stack pointer takes BP or EBP by the stack size, then BP or EBP is
// popped by the operand size. The read comes first, so a fault changes
// nothing.
template <unsigned Bits>
void leave(const uint8_t*) {
  uint32_t esp = rec_state.regs[REC_REG_ESP];
  uint32_t ebp = rec_state.regs[REC_REG_EBP];
  uint32_t frame = rec_interp_stack32() ? ebp : (esp & 0xFFFF0000) | (ebp & 0xFFFF);
  uint32_t saved = read_stack<Bits>(frame & stack_mask());
  rec_state.regs[REC_REG_ESP] = moved_esp(frame, Bits / 8);
  rec_interp_set_reg<Bits>(REC_REG_EBP, saved);
  rec_state.instr_length = 1;
}

// 62: both bounds are read (signed, of the operand size); an index outside
// them raises the bound exception at the instruction.
template <unsigned Bits>
void bound(const uint8_t* code) {
  uint32_t offset = rec_interp_memory_ea(code);
  uint32_t segment = rec_state.segment_index;
  auto lower = static_cast<int32_t>(rec_sign_extend<Bits>(rec_interp_read<Bits>(segment, offset)));
  auto upper = static_cast<int32_t>(rec_sign_extend<Bits>(rec_interp_read<Bits>(segment, offset + Bits / 8)));
  auto index = static_cast<int32_t>(rec_sign_extend<Bits>(rec_interp_reg_reg<Bits>(code[1])));
  if (index < lower || index > upper) rec_interp_raise(REC_VECTOR_BOUND);
}

// --- Near transfers -------------------------------------------------------------------

// A taken relative transfer: its length plus the displacement, and the
// batch ends.
inline void jump_relative(int32_t length) {
  rec_state.instr_length = length;
  rec_interp_end_batch();
}

// 70-7F
template <uint32_t Condition>
void jcc_rel8(const uint8_t* code) {
  if (rec_interp_condition(Condition)) jump_relative(2 + cpu_code8s(code + 1));
  else rec_state.instr_length = 2;
}

// 0F 80-8F (the length counts from the byte after 0F).
template <uint32_t Condition>
void jcc_rel(const uint8_t* code) {
  int32_t length = rec_interp_op32() ? 5 : 3;
  if (!rec_interp_condition(Condition)) {
    rec_state.instr_length = length;
    return;
  }
  jump_relative(length + (rec_interp_op32() ? static_cast<int32_t>(cpu_code32(code + 1)) : cpu_code16s(code + 1)));
}

template <size_t... Condition>
void fill_jcc(RecInterpTables& t, std::index_sequence<Condition...>) {
  ((t.one_byte[0x70 + Condition] = jcc_rel8<Condition>), ...);
  ((t.two_byte[0x80 + Condition] = jcc_rel<Condition>), ...);
}

// EB: a jump to the following byte does not end the batch.
void jmp_rel8(const uint8_t* code) {
  int32_t disp = cpu_code8s(code + 1);
  if (disp == 0) rec_state.instr_length = 2;
  else jump_relative(2 + disp);
}

// E9
void jmp_rel(const uint8_t* code) {
  if (rec_interp_op32()) jump_relative(5 + static_cast<int32_t>(cpu_code32(code + 1)));
  else jump_relative(3 + cpu_code16s(code + 1));
}

// E8: the return address is the byte after the whole instruction.
void call_rel(const uint8_t* code) {
  if (rec_interp_op32()) {
    rec_push32(rec_interp_next_eip(5));
    jump_relative(5 + static_cast<int32_t>(cpu_code32(code + 1)));
  } else {
    rec_push16(rec_interp_next_eip(3) & 0xFFFF);
    jump_relative(3 + cpu_code16s(code + 1));
  }
}

// FF /2, /4: the target is the r/m operand (16-bit targets zero-extended).
template <unsigned Bits, bool Call>
void transfer_rm(const uint8_t* code) {
  uint32_t offset;
  uint32_t target = rec_interp_rm_read<Bits>(code, offset);
  if constexpr (Call) rec_interp_push<Bits>(rec_interp_next_eip(rec_state.instr_length) & REC_OPERAND_MASK<Bits>);
  rec_interp_set_eip(target);
  rec_interp_end_batch();
}

// C3, C2 imm16: the release is added to SP or ESP by the stack size.
template <bool Release>
void ret(const uint8_t* code) {
  uint32_t target = pop_operand();
  if constexpr (Release) rec_state.regs[REC_REG_ESP] = moved_esp(rec_state.regs[REC_REG_ESP], cpu_code16(code + 1));
  rec_interp_set_eip(target);
  rec_interp_end_batch();
}

// E0-E3: the count is CX or ECX by the address size; the target is
// relative to the end of the instruction. No flag changes.
enum LoopKind : uint32_t { LOOPNE, LOOPE, LOOP, JCXZ };

template <uint32_t Kind>
void loop(const uint8_t* code) {
  uint32_t count;
  if (rec_interp_addr32()) {
    if constexpr (Kind != JCXZ) --rec_state.regs[REC_REG_ECX];
    count = rec_state.regs[REC_REG_ECX];
  } else {
    if constexpr (Kind != JCXZ) rec_interp_set_reg<16>(REC_REG_ECX, rec_state.regs[REC_REG_ECX] - 1);
    count = rec_state.regs[REC_REG_ECX] & 0xFFFF;
  }
  bool zf = rec_state.flag_image & REC_FLAG_ZF;
  bool taken;
  if constexpr (Kind == JCXZ) taken = count == 0;
  else if constexpr (Kind == LOOP) taken = count != 0;
  else if constexpr (Kind == LOOPE) taken = count != 0 && zf;
  else taken = count != 0 && !zf;
  if (taken) jump_relative(2 + cpu_code8s(code + 1));
  else rec_state.instr_length = 2;
}

// --- The rest ----------------------------------------------------------------------

// F4: stays on itself with its whole length kept for the interrupt entry,
// and takes the rest of the slice.
void hlt(const uint8_t*) {
  rec_state.halted = rec_state.prefix_length + 1u;
  rec_interp_run_again();
  rec_interp_consume_slice();
  rec_interp_end_batch();
}

// 9B WAIT: no coprocessor to wait for.
void wait(const uint8_t*) { rec_state.instr_length = 1; }

// D8-DF: there is no floating-point unit. A memory form is decoded for its
// length only (nothing is read or tested); DF E0 (FNSTSW AX) reads a status
// word that is not zero, so the usual probe finds none.
constexpr uint8_t FNSTSW_AX_MODRM = 0xE0;
constexpr uint32_t ABSENT_FPU_STATUS = 0x0081;

void fpu_escape(const uint8_t* code) {
  if (code[0] == 0xDF && code[1] == FNSTSW_AX_MODRM) rec_interp_set_reg<16>(REC_REG_EAX, ABSENT_FPU_STATUS);
  if (rec_interp_is_register_form(code[1])) rec_state.instr_length = 2;
  else rec_interp_ea(code);
}

// FC, FD
template <uint32_t Df>
void set_df(const uint8_t*) {
  rec_state.df = Df;
  for (int32_t i = 0; i < 3; ++i) rec_state.string_step[i] = (Df ? -1 : 1) * (1 << i);
  rec_state.instr_length = 1;
}

// FA
void cli(const uint8_t*) {
  rec_state.run_flags &= ~REC_RUN_CHECK_DUE;
  rec_state.instr_length = 1;
}

// FB: interrupts are looked for once the following instruction has run.
void sti(const uint8_t*) {
  rec_state.run_flags |= REC_RUN_IF | REC_RUN_IRQ_CHECK;
  rec_interp_end_batch_after_next();
  rec_state.instr_length = 1;
}

}  // namespace

void rec_interp_fill_moves(RecInterpTables& t) {
  t.one_byte[0x88] = mov_rm_reg<8>;
  t.one_byte[0x89] = rec_interp_sized<mov_rm_reg<16>, mov_rm_reg<32>>;
  t.one_byte[0x8A] = mov_reg_rm<8>;
  t.one_byte[0x8B] = rec_interp_sized<mov_reg_rm<16>, mov_reg_rm<32>>;
  t.one_byte[0xA0] = mov_acc_moffs<8>;
  t.one_byte[0xA1] = rec_interp_sized<mov_acc_moffs<16>, mov_acc_moffs<32>>;
  t.one_byte[0xA2] = mov_moffs_acc<8>;
  t.one_byte[0xA3] = rec_interp_sized<mov_moffs_acc<16>, mov_moffs_acc<32>>;
  for (uint32_t r = 0; r < 8; ++r) {
    t.one_byte[0xB0 + r] = mov_r8_imm;
    t.one_byte[0xB8 + r] = rec_interp_sized<mov_r_imm<16>, mov_r_imm<32>>;
    t.one_byte[0x50 + r] = rec_interp_sized<push_reg<16>, push_reg<32>>;
    t.one_byte[0x58 + r] = rec_interp_sized<pop_reg<16>, pop_reg<32>>;
    t.one_byte[0x90 + r] = rec_interp_sized<xchg_acc<16>, xchg_acc<32>>;
  }
  t.one_byte[0xC6] = mov_rm_imm<8>;
  t.one_byte[0xC7] = rec_interp_sized<mov_rm_imm<16>, mov_rm_imm<32>>;
  t.two_byte[0xB6] = rec_interp_sized<mov_extend<16, 8, false>, mov_extend<32, 8, false>>;
  t.two_byte[0xB7] = rec_interp_sized<mov_extend<16, 16, false>, mov_extend<32, 16, false>>;
  t.two_byte[0xBE] = rec_interp_sized<mov_extend<16, 8, true>, mov_extend<32, 8, true>>;
  t.two_byte[0xBF] = rec_interp_sized<mov_extend<16, 16, true>, mov_extend<32, 16, true>>;
  t.one_byte[0x8D] = rec_interp_sized<lea<16>, lea<32>>;
  t.one_byte[0x86] = xchg_rm_reg<8>;
  t.one_byte[0x87] = rec_interp_sized<xchg_rm_reg<16>, xchg_rm_reg<32>>;
  t.one_byte[0xD7] = xlat;

  t.one_byte[0x8C] = mov_rm_sreg;
  fill_mov_sreg(t.group_a[REC_GROUP_8E], std::make_index_sequence<8>());
  t.one_byte[0x8E] = rec_interp_group_a<REC_GROUP_8E>;
  t.one_byte[0xC4] = load_far_pointer<REC_SEG_ES>;
  t.one_byte[0xC5] = load_far_pointer<REC_SEG_DS>;
  t.two_byte[0xB2] = load_far_pointer<REC_SEG_SS>;
  t.two_byte[0xB4] = load_far_pointer<REC_SEG_FS>;
  t.two_byte[0xB5] = load_far_pointer<REC_SEG_GS>;

  t.one_byte[0x06] = push_segment<REC_SEG_ES>;
  t.one_byte[0x0E] = push_segment<REC_SEG_CS>;
  t.one_byte[0x16] = push_segment<REC_SEG_SS>;
  t.one_byte[0x1E] = push_segment<REC_SEG_DS>;
  t.two_byte[0xA0] = push_segment<REC_SEG_FS>;
  t.two_byte[0xA8] = push_segment<REC_SEG_GS>;
  t.one_byte[0x07] = pop_segment<REC_SEG_ES>;
  t.one_byte[0x17] = pop_segment<REC_SEG_SS>;
  t.one_byte[0x1F] = pop_segment<REC_SEG_DS>;
  t.two_byte[0xA1] = pop_segment<REC_SEG_FS>;
  t.two_byte[0xA9] = pop_segment<REC_SEG_GS>;
  t.one_byte[0x68] = push_imm;
  t.one_byte[0x6A] = push_imm8;
  t.group_b[REC_GROUP_FF_16][6] = push_rm<16>;
  t.group_b[REC_GROUP_FF_32][6] = push_rm<32>;
  t.one_byte[0x8F] = pop_rm;
  t.one_byte[0x60] = rec_interp_sized<pusha<16>, pusha<32>>;
  t.one_byte[0x61] = rec_interp_sized<popa<16>, popa<32>>;
  t.one_byte[0xC8] = rec_interp_sized<enter<16>, enter<32>>;
  t.one_byte[0xC9] = rec_interp_sized<leave<16>, leave<32>>;
  t.one_byte[0x62] = rec_interp_sized<bound<16>, bound<32>>;

  fill_jcc(t, std::make_index_sequence<16>());
  t.one_byte[0xEB] = jmp_rel8;
  t.one_byte[0xE9] = jmp_rel;
  t.one_byte[0xE8] = call_rel;
  t.group_b[REC_GROUP_FF_16][2] = transfer_rm<16, true>;
  t.group_b[REC_GROUP_FF_32][2] = transfer_rm<32, true>;
  t.group_b[REC_GROUP_FF_16][4] = transfer_rm<16, false>;
  t.group_b[REC_GROUP_FF_32][4] = transfer_rm<32, false>;
  t.one_byte[0xC3] = ret<false>;
  t.one_byte[0xC2] = ret<true>;
  t.one_byte[0xE0] = loop<LOOPNE>;
  t.one_byte[0xE1] = loop<LOOPE>;
  t.one_byte[0xE2] = loop<LOOP>;
  t.one_byte[0xE3] = loop<JCXZ>;

  t.one_byte[0xF4] = hlt;
  t.one_byte[0x9B] = wait;
  for (uint32_t op = 0xD8; op <= 0xDF; ++op) t.one_byte[op] = fpu_escape;
  t.one_byte[0xFC] = set_df<0>;
  t.one_byte[0xFD] = set_df<1>;
  t.one_byte[0xFA] = cli;
  t.one_byte[0xFB] = sti;
}
