// The templates of the system instructions: far CALL, JMP and RETF, INT,
// INT3, INTO and IRET, PUSHF and POPF, ARPL, groups 6 and 7 (0F 00, 0F 01),
// LAR, LSL, CLTS, INVD, WBINVD and the moves with the control, debug and
// test registers. Each loads its operands and calls the run-time body that
// the companion calls too (transfer_helpers.h, system_helpers.h), through
// its thunk, which keeps the flag image in step.
//
// A transfer leaves its new EIP in EBP and ends the block with the dynamic
// exit: CS, the code size, the mode or IF may have changed, and the
// successor with them. So do LMSW and a move to a control register. POPF
// ends the block behind itself, so that the interrupt check comes right
// after it. An operand- or address-size prefix is put into the mode for
// the body, which reads the operand size from there.
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/system_helpers.h"
#include "cpu/recompiler/transfer_helpers.h"

namespace {

constexpr uint8_t CALL_FAR = 0x9A;
constexpr uint8_t RETF_IMM = 0xCA;
constexpr uint8_t INT3 = 0xCC;
constexpr uint32_t INT3_VECTOR = 3;
constexpr uint32_t MOV_FROM_CR = 0x20;
constexpr uint32_t MOV_FROM_DR = 0x21;
constexpr uint32_t MOV_TO_CR = 0x22;
constexpr uint32_t MOV_TO_DR = 0x23;
constexpr uint32_t TABLE_BASE_OFFSET = 2;

inline const void* entry(void (*thunk)()) { return reinterpret_cast<const void*>(thunk); }

// A body called with the instruction's sizes in the mode.
void call_body(RecTranslation& t, void (*thunk)()) {
  rec_emit_instruction_sizes(t);
  t.out.call(entry(thunk));
  rec_emit_default_sizes(t);
}

// The end of a transfer: the body left EIP in EBP.
bool transferred(RecTranslation& t) {
  t.instr_length = 0;
  t.cur_class = REC_CLASS_NONE;
  t.exit = RecExit::DYNAMIC;
  t.finished = nullptr;
  return true;
}

// 9A, EA: the far pointer in the code.
bool far_direct(RecTranslation& t, const uint8_t* code) {
  CpuFarPointer target = cpu_code_far_pointer(code, t.mode & REC_MODE_OP32);
  t.out.mov_imm(EAX, target.offset);
  t.out.mov_imm(EDX, target.selector);
  rec_emit_next_eip(t, ECX, target.length);
  call_body(t, code[0] == CALL_FAR ? rec_call_far_thunk : rec_jmp_far_thunk);
  return transferred(t);
}

// FF /3, /5: offset and selector both read before anything is pushed. A
// register operand has no far pointer: #UD.
template <bool Call>
bool far_indirect(RecTranslation& t, const uint8_t* code) {
  if (rec_is_register_form(code[1])) return rec_emit_invalid(t, code);
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  uint32_t length = rec_emit_address(t, code);
  out.push(ECX);
  rec_emit_read_at(t, width);
  out.pop(ECX);
  out.push(EAX);
  out.alu_imm(HostAlu::ADD, ECX, width, HOST_DWORD);
  rec_emit_read_at(t, HOST_WORD);
  out.mov(EDX, EAX);
  out.pop(EAX);
  rec_emit_next_eip(t, ECX, length);
  call_body(t, Call ? rec_call_far_thunk : rec_jmp_far_thunk);
  return transferred(t);
}

// CA imm16, CB
bool retf(RecTranslation& t, const uint8_t* code) {
  bool release = code[0] == RETF_IMM;
  t.out.mov_imm(EAX, release ? cpu_code16(code + 1) : 0);
  rec_emit_next_eip(t, EDX, release ? 3 : 1);
  call_body(t, rec_retf_thunk);
  return transferred(t);
}

// CC, CD ib
bool interrupt(RecTranslation& t, const uint8_t* code) {
  bool int3 = code[0] == INT3;
  t.out.mov_imm(EAX, int3 ? INT3_VECTOR : code[1]);
  rec_emit_next_eip(t, EDX, int3 ? 1 : 2);
  call_body(t, rec_int_thunk);
  return transferred(t);
}

// CE: EIP moves past it when OF is clear.
bool into(RecTranslation& t, const uint8_t*) {
  rec_emit_next_eip(t, EAX, 1);
  call_body(t, rec_into_thunk);
  return transferred(t);
}

// CF
bool iret(RecTranslation& t, const uint8_t*) {
  rec_emit_next_eip(t, EAX, 1);
  call_body(t, rec_iret_thunk);
  return transferred(t);
}

// 9C
bool pushf(RecTranslation& t, const uint8_t*) {
  call_body(t, rec_pushf_thunk);
  return rec_finish_plain(t, 1);
}

// 9D: the block ends behind it.
bool popf(RecTranslation& t, const uint8_t*) {
  call_body(t, rec_popf_thunk);
  rec_finish_plain(t, 1);
  t.exit = RecExit::SELF_PATCHING;
  t.successor = t.eip + t.prefix_length + 1;
  return true;
}

// 63: #UD in real and V86 mode before anything is read; the destination
// is written back only when its RPL was raised.
bool arpl(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  out.call(entry(rec_arpl_check_thunk));
  RecRm rm = rec_emit_rm_load(t, code, HOST_WORD, RecRead::UPDATE);
  out.movzx(EAX, EAX, HOST_WORD);
  out.mov(EBX, EAX);
  out.movzx(EDX, rec_reg_register(code[1], HOST_WORD), HOST_WORD);
  out.call(entry(rec_arpl_thunk));
  out.alu(HostAlu::CMP, EAX, EBX, HOST_DWORD);
  uint8_t* unchanged = out.jcc_forward(HostCondition::E);
  rec_emit_rm_store_back(t, rm, HOST_WORD);
  out.bind(unchanged);
  return rec_finish_plain(t, rm.length);
}

// A selector operand into EAX (a register's low word or a memory word),
// for a privileged body after the CPL test when `privileged`.
RecRm selector_operand(RecTranslation& t, const uint8_t* code, bool privileged) {
  if (privileged && !rec_is_register_form(code[1])) t.out.call(entry(rec_require_cpl0_thunk));
  RecRm rm = rec_emit_rm_load(t, code, HOST_WORD, RecRead::PLAIN);
  t.out.movzx(EAX, EAX, HOST_WORD);
  return rm;
}

// --- Group 6 -------------------------------------------------------------

// /0 SLDT, /1 STR: a word, also into a register.
template <uint32_t RecompilerState::*Field>
bool store_system_selector(RecTranslation& t, const uint8_t* code) {
  t.out.mov(EBX, host_abs(&(rec_state.*Field)), HOST_DWORD);
  RecRm rm = rec_emit_rm_store_ebx(t, code, HOST_WORD);
  return rec_finish_plain(t, rm.length);
}

// /2 LLDT, /3 LTR, /4 VERR, /5 VERW
template <void (*Thunk)(), bool Privileged>
bool load_system_selector(RecTranslation& t, const uint8_t* code) {
  RecRm rm = selector_operand(t, code, Privileged);
  t.out.call(entry(Thunk));
  return rec_finish_plain(t, rm.length);
}

// --- Group 7 -------------------------------------------------------------

// /0 SGDT, /1 SIDT: the limit word, then all four base bytes whatever the
// operand size.
template <uint32_t RecompilerState::*Limit, uint32_t RecompilerState::*Base>
bool store_table_register(RecTranslation& t, const uint8_t* code) {
  if (rec_is_register_form(code[1])) return rec_emit_invalid(t, code);
  X86Encoder& out = t.out;
  uint32_t length = rec_emit_address(t, code);
  out.push(ECX);
  out.mov(EAX, host_abs(&(rec_state.*Limit)), HOST_DWORD);
  rec_emit_write_at(t, HOST_WORD);
  out.pop(ECX);
  out.alu_imm(HostAlu::ADD, ECX, TABLE_BASE_OFFSET, HOST_DWORD);
  out.mov(EAX, host_abs(&(rec_state.*Base)), HOST_DWORD);
  rec_emit_write_at(t, HOST_DWORD);
  return rec_finish_plain(t, length);
}

// /2 LGDT, /3 LIDT: a 16-bit limit and a 32-bit base whatever the operand
// size, read after the CPL test.
template <void (*Thunk)()>
bool load_table_register(RecTranslation& t, const uint8_t* code) {
  if (rec_is_register_form(code[1])) return rec_emit_invalid(t, code);
  X86Encoder& out = t.out;
  uint32_t length = rec_emit_address(t, code);
  out.push(ECX);
  out.call(entry(rec_require_cpl0_thunk));
  out.pop(ECX);
  out.push(ECX);
  rec_emit_read_at(t, HOST_WORD);
  out.pop(ECX);
  out.push(EAX);
  out.alu_imm(HostAlu::ADD, ECX, TABLE_BASE_OFFSET, HOST_DWORD);
  rec_emit_read_at(t, HOST_DWORD);
  out.mov(EDX, EAX);
  out.pop(EAX);
  out.call(entry(Thunk));
  return rec_finish_plain(t, length);
}

// /4 SMSW: the low word of CR0, also into a register.
bool smsw(RecTranslation& t, const uint8_t* code) {
  t.out.mov(EBX, host_abs(&rec_state.cr[0]), HOST_DWORD);
  RecRm rm = rec_emit_rm_store_ebx(t, code, HOST_WORD);
  return rec_finish_plain(t, rm.length);
}

// /6 LMSW: PE may change; the block ends.
bool lmsw(RecTranslation& t, const uint8_t* code) {
  RecRm rm = selector_operand(t, code, true);
  t.out.call(entry(rec_lmsw_thunk));
  rec_finish_plain(t, rm.length);
  t.exit = RecExit::DYNAMIC;
  return true;
}

// /7 INVLPG: the data TLB forgets the page of the operand's address; it
// advances by its whole length, its register form (no page) too.
bool invlpg(RecTranslation& t, const uint8_t* code) {
  if (rec_is_register_form(code[1])) return rec_finish_plain(t, 2);
  uint32_t length = rec_emit_address(t, code);
  t.out.mov(EAX, ECX);
  t.out.alu(HostAlu::ADD, EAX, host_abs(&rec_state.seg_base[t.segment_index]), HOST_DWORD);
  t.out.call(entry(rec_invlpg_thunk));
  return rec_finish_plain(t, length);
}

// --- LAR, LSL, CLTS, the register moves -------------------------------------

// 0F 02, 0F 03: the destination replaced (16 or 32 bits) only with ZF.
template <void (*Thunk)()>
bool access_query(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, false);
  HostAbs destination = rec_reg_register(code[1], width);
  RecRm rm = selector_operand(t, code, false);
  t.out.mov(EDX, EAX);
  t.out.mov(EAX, destination, HOST_DWORD);
  t.out.call(entry(Thunk));
  t.out.mov(destination, EAX, width);
  return rec_finish_plain(t, rm.length);
}

// 0F 06
bool clts(RecTranslation& t, const uint8_t*) {
  t.out.call(entry(rec_clts_thunk));
  return rec_finish_plain(t, 1);
}

// 0F 08, 0F 09, 9B: nothing to do.
bool nothing(RecTranslation& t, const uint8_t*) { return rec_finish_plain(t, 1); }

// 0F 20, 21, 24: the general register of the rm field takes the system
// register of the reg field; every encoding is the register form.
bool mov_from_system(RecTranslation& t, const uint8_t* code) {
  uint8_t modrm = code[1];
  void (*thunk)() = code[0] == MOV_FROM_CR   ? rec_mov_from_cr_thunk
                    : code[0] == MOV_FROM_DR ? rec_mov_from_dr_thunk
                                             : rec_mov_from_tr_thunk;
  t.out.mov_imm(EAX, modrm_reg_field[modrm]);
  t.out.call(entry(thunk));
  t.out.mov(rec_guest_reg(modrm & 7), EAX, HOST_DWORD);
  return rec_finish_plain(t, 2);
}

// 0F 22, 23, 26; a control register ends the block (the mode and the
// paging may change).
bool mov_to_system(RecTranslation& t, const uint8_t* code) {
  uint8_t modrm = code[1];
  bool control = code[0] == MOV_TO_CR;
  void (*thunk)() = control ? rec_mov_to_cr_thunk : code[0] == MOV_TO_DR ? rec_mov_to_dr_thunk : rec_mov_to_tr_thunk;
  t.out.mov(EAX, rec_guest_reg(modrm & 7), HOST_DWORD);
  t.out.mov_imm(EDX, modrm_reg_field[modrm]);
  t.out.call(entry(thunk));
  rec_finish_plain(t, 2);
  if (!control) return false;
  t.exit = RecExit::DYNAMIC;
  return true;
}

// D8-DF: there is no floating-point unit; each escape only moves EIP past
// itself, and DF E0 (FNSTSW AX) reads a status word that is not zero.
constexpr uint8_t ESCAPE_DF = 0xDF;
constexpr uint8_t FNSTSW_AX_MODRM = 0xE0;
constexpr uint32_t ABSENT_FPU_STATUS = 0x0081;

bool fpu_escape(RecTranslation& t, const uint8_t* code) {
  if (code[0] == ESCAPE_DF && code[1] == FNSTSW_AX_MODRM)
    t.out.mov_imm(rec_guest_reg(REC_REG_EAX), ABSENT_FPU_STATUS, HOST_WORD);
  return rec_finish_plain(t, rec_modrm_length(t, code));
}

// MOV to and from the control, debug and test registers name a general
// register by the r/m field, the other by the reg field; the FPU escapes'
// reg field is part of their opcode.
constexpr RecTraits NO_REG_FIELD = {.reg = REC_NO_REG};

constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0xD8), rec_one_byte(0xDF), fpu_escape, NO_REG_FIELD},
    {rec_one_byte(0x9A), rec_one_byte(0x9A), far_direct, {}},
    {rec_one_byte(0xEA), rec_one_byte(0xEA), far_direct, {}},
    {rec_member(REC_GROUP5, 3), rec_member(REC_GROUP5, 3), far_indirect<true>, {}},
    {rec_member(REC_GROUP5, 5), rec_member(REC_GROUP5, 5), far_indirect<false>, {}},
    {rec_one_byte(0xCA), rec_one_byte(0xCB), retf, {}},
    {rec_one_byte(0xCC), rec_one_byte(0xCD), interrupt, {}},
    {rec_one_byte(0xCE), rec_one_byte(0xCE), into, {}},
    {rec_one_byte(0xCF), rec_one_byte(0xCF), iret, {}},
    {rec_one_byte(0x9C), rec_one_byte(0x9C), pushf, {}},
    {rec_one_byte(0x9D), rec_one_byte(0x9D), popf, {}},
    {rec_one_byte(0x63), rec_one_byte(0x63), arpl, {}},
    {rec_one_byte(0x9B), rec_one_byte(0x9B), nothing, {}},
    {rec_member(REC_GROUP6, 0), rec_member(REC_GROUP6, 0), store_system_selector<&RecompilerState::ldtr>, {}},
    {rec_member(REC_GROUP6, 1), rec_member(REC_GROUP6, 1), store_system_selector<&RecompilerState::tr>, {}},
    {rec_member(REC_GROUP6, 2), rec_member(REC_GROUP6, 2), load_system_selector<rec_lldt_thunk, true>, {}},
    {rec_member(REC_GROUP6, 3), rec_member(REC_GROUP6, 3), load_system_selector<rec_ltr_thunk, true>, {}},
    {rec_member(REC_GROUP6, 4), rec_member(REC_GROUP6, 4), load_system_selector<rec_verr_thunk, false>, {}},
    {rec_member(REC_GROUP6, 5), rec_member(REC_GROUP6, 5), load_system_selector<rec_verw_thunk, false>, {}},
    {rec_member(REC_GROUP6, 6), rec_member(REC_GROUP6, 7), rec_emit_invalid, {}},
    {rec_member(REC_GROUP7, 0), rec_member(REC_GROUP7, 0),
     store_table_register<&RecompilerState::gdtr_limit, &RecompilerState::gdtr_base>, {}},
    {rec_member(REC_GROUP7, 1), rec_member(REC_GROUP7, 1),
     store_table_register<&RecompilerState::idtr_limit, &RecompilerState::idtr_base>, {}},
    {rec_member(REC_GROUP7, 2), rec_member(REC_GROUP7, 2), load_table_register<rec_lgdt_thunk>, {}},
    {rec_member(REC_GROUP7, 3), rec_member(REC_GROUP7, 3), load_table_register<rec_lidt_thunk>, {}},
    {rec_member(REC_GROUP7, 4), rec_member(REC_GROUP7, 4), smsw, {}},
    {rec_member(REC_GROUP7, 5), rec_member(REC_GROUP7, 5), rec_emit_invalid, {}},
    {rec_member(REC_GROUP7, 6), rec_member(REC_GROUP7, 6), lmsw, {}},
    {rec_member(REC_GROUP7, 7), rec_member(REC_GROUP7, 7), invlpg, {}},
    {rec_two_byte(0x02), rec_two_byte(0x02), access_query<rec_lar_thunk>, {}},
    {rec_two_byte(0x03), rec_two_byte(0x03), access_query<rec_lsl_thunk>, {}},
    {rec_two_byte(0x06), rec_two_byte(0x06), clts, {}},
    {rec_two_byte(0x08), rec_two_byte(0x09), nothing, {}},
    {rec_two_byte(0x20), rec_two_byte(0x21), mov_from_system, NO_REG_FIELD},
    {rec_two_byte(0x24), rec_two_byte(0x24), mov_from_system, NO_REG_FIELD},
    // Between them, with the same operands, no register: #UD.
    {rec_two_byte(0x25), rec_two_byte(0x25), rec_emit_invalid, NO_REG_FIELD},
    {rec_two_byte(0x22), rec_two_byte(0x23), mov_to_system, NO_REG_FIELD},
    {rec_two_byte(0x26), rec_two_byte(0x26), mov_to_system, NO_REG_FIELD},
};

}  // namespace

std::span<const RecOpcodeRow> rec_system_rows() { return ROWS; }
