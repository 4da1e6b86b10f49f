// The emitters of the ALU operations in their six forms and in group 1,
// TEST, INC and DEC (40-4F, FE, FF /0 /1), NOT, NEG and TEST of group 3,
// the decimal adjustments, XADD and CMPXCHG, and the instructions that set
// flags alone (CMC, CLC, STC, SAHF, LAHF, CLD, STD).
//
// Each runs the same operation on the host, on the guest register in the
// state block or on the operand a memory helper read, and takes the flag
// image from the host flags after it. ADC, SBB, INC and DEC load the carry
// first. A memory destination is read for the update and written back
// through the helper the read chose (which drops the translations of what
// it overwrites); CMP and TEST read plainly. Where the template ends with
// the host flags equal to the guest's (register forms, compares, the forms
// into a register), the instruction is of class 1, so that a conditional
// jump after it neither advances EIP alone nor loads the flags.
//
// AND, OR, XOR and TEST leave AF clear on the host as the companion
// clears it.
#include "cpu/recompiler/emitters.h"

namespace {

constexpr uint8_t GROUP1_BYTE = 0x80;
constexpr uint8_t GROUP1_IMM = 0x81;
constexpr uint8_t GROUP1_BYTE_ALIAS = 0x82;
constexpr uint8_t GROUP1_SIGNED = 0x83;
constexpr uint8_t INC_DEC_BYTE = 0xFE;
constexpr uint8_t GROUP3_BYTE = 0xF6;

constexpr bool reads_carry(HostAlu op) { return op == HostAlu::ADC || op == HostAlu::SBB; }
constexpr bool is_logic(HostAlu op) { return op == HostAlu::OR || op == HostAlu::AND || op == HostAlu::XOR; }

// The carry loaded for ADC and SBB.
inline void load_carry_for(X86Encoder& out, HostAlu op) {
  if (reads_carry(op)) rec_emit_load_carry(out);
}

// The same where nothing has touched the host flags since the previous
// instruction: after one of class 1 they are the guest's already.
inline void load_carry_unless_held(RecTranslation& t, HostAlu op) {
  if (t.prev_class != REC_CLASS_FLAGS) load_carry_for(t.out, op);
}

// The end of an operation on registers that leaves the guest's flags in
// the host's alone (class 1): they are captured when something needs them
// (rec_keeps_pending_flags), or deferred where `recipe` makes them again.
void leave_flags_pending(RecTranslation& t, bool logic = false, RecFlagRecipe recipe = {}) {
  t.flags_pending = true;
  t.pending_logic = logic;
  t.recipe = recipe;
  t.cur_class = REC_CLASS_FLAGS;
}

// The recipe of an operation with an immediate, or of a logical one, into
// a guest register: none for ESP (rec_names_esp), nor for ADC and SBB.
RecFlagRecipe recipe_of(HostAlu op, HostAbs operand, HostWidth width, uint32_t imm, bool has_imm) {
  if (rec_names_esp(operand, width)) return {};
  if (is_logic(op)) return {RecRecipe::LOGIC, operand, width, 0};
  if (!has_imm) return {};
  switch (op) {
    case HostAlu::ADD:
      return {RecRecipe::ADD_IMM, operand, width, imm};
    case HostAlu::SUB:
      return {RecRecipe::SUB_IMM, operand, width, imm};
    case HostAlu::CMP:
      return {RecRecipe::CMP_IMM, operand, width, imm};
    default:
      return {};
  }
}

// The end of an operation on a memory operand read for the update: the
// flags in full (the result in EAX, which LAHF would change), then the
// write-back, whose call changes the host flags.
void write_back_with_flags(RecTranslation& t) {
  rec_emit_capture_flags(t.out);
  rec_emit_write_back(t);
  t.cur_class = REC_CLASS_NONE;
}

// dst op= src on guest registers, through EAX, with the same flags either
// way. Where EAX holds src, or dst is not one EAX may hold (a byte, a
// word, ESP), or for ADC and SBB (which load the carry between): src in
// EAX, the operation into dst's place. Else dst loaded into EAX (unless
// held), the operation from src's place, and EAX stored, so that EAX
// holds the result.
template <HostAlu Op>
void alu_registers(RecTranslation& t, HostAbs dst, HostAbs src, HostWidth width) {
  X86Encoder& out = t.out;
  uint32_t held = t.eax_held;
  uint32_t tracked_src = rec_eax_tracked(src, width);
  uint32_t tracked_dst = rec_eax_tracked(dst, width);
  bool src_held = held && held == tracked_src && held != tracked_dst;
  bool into_eax = !reads_carry(Op) && tracked_dst && !src_held;
  if (!into_eax) {
    if (!src_held) out.mov(EAX, src, width);
    load_carry_unless_held(t, Op);
    out.alu(Op, dst, EAX, width);
    t.eax_holds = tracked_src;
    return;
  }
  if (held != tracked_dst) out.mov(EAX, dst, width);
  out.alu(Op, EAX, src, width);
  if (Op != HostAlu::CMP) out.mov(dst, EAX, width);
  t.eax_holds = tracked_dst;
}

// 00-03 (+8n): r/m op= reg, reg op= r/m.
template <HostAlu Op>
bool alu_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  auto [width, into_reg, modrm, reg] = rec_reg_rm(t, code);
  t.cur_class = REC_CLASS_FLAGS;
  if (rec_is_register_form(modrm)) {
    HostAbs rm = rec_rm_register(modrm, width);
    HostAbs src = into_reg ? rm : reg;
    HostAbs dst = into_reg ? reg : rm;
    alu_registers<Op>(t, dst, src, width);
    leave_flags_pending(t, is_logic(Op), recipe_of(Op, dst, width, 0, false));
    t.instr_length = 2;
  } else {
    if (into_reg || Op == HostAlu::CMP) {
      rec_emit_read(t, code, width);
      load_carry_for(out, Op);
      if (into_reg) out.alu(Op, reg, EAX, width);
      else out.alu(Op, EAX, reg, width);
      rec_emit_capture_flags(out);
    } else {
      rec_emit_read_for_update(t, code, width);
      load_carry_for(out, Op);
      out.alu(Op, EAX, reg, width);
      write_back_with_flags(t);
    }
  }
  rec_emit_finish(t);
  return false;
}

// 04, 05 (+8n): AL or eAX op= imm. CMP AL, imm8 right after an instruction
// that left the guest AL in host AL compares the host register.
template <HostAlu Op>
bool alu_acc_imm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  uint32_t imm = rec_immediate(code + 1, width);
  RecFlagRecipe recipe{};
  if (Op == HostAlu::CMP && width == HOST_BYTE && t.prev_class == REC_CLASS_AL) {
    out.alu_imm(HostAlu::CMP, AL, imm, HOST_BYTE);
  } else {
    load_carry_unless_held(t, Op);
    out.alu_imm(Op, rec_guest_reg(REC_REG_EAX), imm, width);
    recipe = recipe_of(Op, rec_guest_reg(REC_REG_EAX), width, imm, true);
  }
  leave_flags_pending(t, is_logic(Op), recipe);
  return rec_finish_with_flags(t, 1 + width);
}

// 80-83: r/m op= imm (83: a byte sign-extended).
template <HostAlu Op>
bool group1(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  bool byte_form = code[0] == GROUP1_BYTE || code[0] == GROUP1_BYTE_ALIAS;
  HostWidth width = rec_operand_width(t, byte_form);
  uint32_t imm_bytes = code[0] == GROUP1_IMM ? width : 1;
  uint8_t modrm = code[1];
  t.cur_class = REC_CLASS_FLAGS;
  if (rec_is_register_form(modrm)) {
    uint32_t imm = imm_bytes == 1 ? rec_signed_byte(code + 2, width) : rec_immediate(code + 2, width);
    HostAbs operand = rec_rm_register(modrm, width);
    uint32_t tracked = rec_eax_tracked(operand, width);
    if (!reads_carry(Op) && tracked && t.eax_held == tracked) {
      // The operation on EAX, which holds the register, stored back.
      out.alu_imm(Op, EAX, imm, width);
      if (Op != HostAlu::CMP) out.mov(operand, EAX, width);
      t.eax_holds = tracked;
    } else {
      load_carry_unless_held(t, Op);
      out.alu_imm(Op, operand, imm, width);
    }
    leave_flags_pending(t, is_logic(Op), recipe_of(Op, operand, width, imm, true));
    t.instr_length = static_cast<int32_t>(2 + imm_bytes);
  } else {
    uint32_t length = Op == HostAlu::CMP ? rec_emit_read(t, code, width) : rec_emit_read_for_update(t, code, width);
    uint32_t imm = imm_bytes == 1 ? rec_signed_byte(code + length, width) : rec_immediate(code + length, width);
    if (Op == HostAlu::CMP) {
      out.alu_imm(HostAlu::CMP, EAX, imm, width);
      rec_emit_capture_flags(out);
    } else {
      load_carry_for(out, Op);
      out.alu_imm(Op, EAX, imm, width);
      write_back_with_flags(t);
    }
    t.instr_length = static_cast<int32_t>(length + imm_bytes);
  }
  rec_emit_finish(t);
  return false;
}

// 84, 85: r/m AND reg, flags only.
bool test_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  auto [width, into_reg, modrm, reg] = rec_reg_rm(t, code);
  if (rec_is_register_form(modrm)) {
    uint32_t tracked = rec_eax_tracked(reg, width);
    if (!tracked || t.eax_held != tracked) out.mov(EAX, reg, width);
    t.eax_holds = tracked;
    HostAbs rm = rec_rm_register(modrm, width);
    out.test(rm, EAX, width);
    t.instr_length = 2;
    // TEST of a register with itself: the flags of its value.
    bool itself = rm.address == reg.address;
    leave_flags_pending(t, true, itself ? recipe_of(HostAlu::AND, rm, width, 0, false) : RecFlagRecipe{});
  } else {
    rec_emit_read(t, code, width);
    out.test(reg, EAX, width);
    rec_emit_capture_logic_flags(out);
  }
  t.cur_class = REC_CLASS_FLAGS;
  rec_emit_finish(t);
  return false;
}

// A8, A9: AL or eAX AND imm; TEST AL, imm8 after an instruction that left
// the guest AL in host AL tests the host register.
bool test_acc_imm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  uint32_t imm = rec_immediate(code + 1, width);
  RecFlagRecipe recipe{};
  if (width == HOST_BYTE && t.prev_class == REC_CLASS_AL) {
    out.test_imm(AL, imm, HOST_BYTE);
  } else {
    out.test_imm(rec_guest_reg(REC_REG_EAX), imm, width);
    recipe = {RecRecipe::TEST_IMM, rec_guest_reg(REC_REG_EAX), width, imm};
  }
  leave_flags_pending(t, true, recipe);
  return rec_finish_with_flags(t, 1 + width);
}

template <bool Increment>
void inc_dec(X86Encoder& out, HostAbs operand, HostWidth width) {
  if (Increment) out.inc(operand, width);
  else out.dec(operand, width);
}

// 40-4F: INC and DEC of a word or dword register; CF stays. Where the
// next instruction sets CF first, an ADD or SUB of 1 sets the others as
// INC and DEC do, and costs the host less than an INC or DEC in memory.
template <bool Increment>
bool inc_dec_reg(RecTranslation& t, const uint8_t* code) {
  HostAbs operand = rec_guest_reg(code[0] & 7);
  HostWidth width = rec_operand_width(t, false);
  if (t.carry_overwritten) {
    t.out.alu_imm(Increment ? HostAlu::ADD : HostAlu::SUB, operand, 1, width);
  } else {
    if (t.prev_class != REC_CLASS_FLAGS) rec_emit_load_carry(t.out);
    inc_dec<Increment>(t.out, operand, width);
  }
  leave_flags_pending(t);
  return rec_finish_with_flags(t, 1);
}

// FE, FF /0 /1: INC and DEC of r/m.
template <bool Increment>
bool inc_dec_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, code[0] == INC_DEC_BYTE);
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    rec_emit_load_carry(out);
    inc_dec<Increment>(out, rec_rm_register(modrm, width), width);
    rec_emit_capture_flags(out);
    t.instr_length = 2;
    t.cur_class = REC_CLASS_FLAGS;
  } else {
    rec_emit_read_for_update(t, code, width);
    rec_emit_load_carry(out);
    if (Increment) out.inc(EAX, width);
    else out.dec(EAX, width);
    write_back_with_flags(t);
  }
  rec_emit_finish(t);
  return false;
}

// F6, F7 /0 /1: TEST r/m, imm.
bool group3_test(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, code[0] == GROUP3_BYTE);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  t.out.test_imm(EAX, rec_immediate(code + rm.length, width), width);
  rec_emit_capture_logic_flags(t.out);
  return rec_finish_with_flags(t, rm.length + width);
}

// F6, F7 /2 NOT (no flag changes), /3 NEG.
template <HostUnary Op>
bool group3_unary(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, code[0] == GROUP3_BYTE);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE);
  t.out.unary(Op, EAX, width);
  if (Op == HostUnary::NEG) rec_emit_capture_flags(t.out);
  rec_emit_rm_store_back(t, rm, width);
  return rec_finish_plain(t, rm.length);
}

// 27 DAA, 2F DAS (AL), 37 AAA, 3F AAS (AX): the flags loaded, the host's
// adjustment, the flags taken, then those the i386 leaves undefined set as
// the companion sets them: OF clear, and after AAA and AAS SF, ZF and PF
// from the final AL.
template <void (X86Encoder::*Adjust)()>
bool decimal_adjust(RecTranslation& t, const uint8_t*) {
  X86Encoder& out = t.out;
  HostAbs acc = rec_guest_reg(REC_REG_EAX);
  out.mov(EAX, acc, HOST_DWORD);
  rec_emit_load_flags(out);
  (out.*Adjust)();
  rec_emit_capture_flags(out);
  out.mov(acc, EAX, HOST_DWORD);
  if (Adjust == &X86Encoder::aaa || Adjust == &X86Encoder::aas) {
    out.alu_imm(HostAlu::AND, EDI, ~(REC_FLAG_SF | REC_FLAG_ZF | REC_FLAG_PF), HOST_DWORD);
    out.test(EAX, EAX, HOST_BYTE);
    out.pushfd();
    out.pop(EBX);
    out.alu_imm(HostAlu::AND, EBX, REC_FLAG_SF | REC_FLAG_ZF | REC_FLAG_PF, HOST_DWORD);
    out.alu(HostAlu::OR, EDI, EBX, HOST_DWORD);
  }
  out.alu_imm(HostAlu::AND, EDI, ~REC_FLAG_OF, HOST_DWORD);
  return rec_finish_plain(t, 1);
}

// 0F C0, C1: the destination gets the sum, the source register the old
// destination (written first: one register as both ends up the sum).
bool xadd(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  HostAbs source = rec_reg_register(code[1], width);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE);
  out.mov(EDX, source, width);
  out.xadd(EAX, EDX, width);
  rec_emit_capture_flags(out);
  out.mov(source, EDX, width);
  rec_emit_rm_store_back(t, rm, width);
  return rec_finish_plain(t, rm.length);
}

// 0F B0, B1: the flags of accumulator - destination; equal: the
// destination takes the source, else the accumulator the destination
// (memory is then not written). The accumulator is stored first.
bool cmpxchg(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  HostAbs acc = rec_guest_reg(REC_REG_EAX);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE);
  out.mov(ECX, EAX);
  out.mov(EAX, acc, width);
  out.mov(EDX, rec_reg_register(code[1], width), width);
  out.cmpxchg(ECX, EDX, width);
  rec_emit_capture_flags(out);
  out.mov(acc, EAX, width);
  if (rm.is_register) {
    out.mov(rm.reg, ECX, width);
  } else {
    uint8_t* differ = out.jcc_forward(HostCondition::NE);
    out.mov(EAX, ECX);
    rec_emit_write_back(t);
    out.bind(differ);
  }
  return rec_finish_plain(t, rm.length);
}

// F5 CMC, F8 CLC, F9 STC: bit 0 of the image.
template <HostAlu Op, uint32_t Value>
bool carry_flag(RecTranslation& t, const uint8_t*) {
  t.out.alu_imm(Op, EDI, Value, HOST_DWORD);
  return rec_finish_plain(t, 1);
}

// 9E SAHF: the low byte of the image from AH; 9F LAHF: AH from it. SF,
// ZF, AF, PF and CF move; bit 1 reads as 1, bits 3 and 5 as 0.
constexpr uint32_t AH_FLAGS = REC_FLAG_SF | REC_FLAG_ZF | REC_FLAG_AF | REC_FLAG_PF | REC_FLAG_CF;
constexpr uint32_t ALWAYS_ONE = 0x2;
constexpr uint32_t LOW_BYTE = 0xFF;
constexpr uint32_t AH_SLOT_OFFSET = 1;

bool sahf(RecTranslation& t, const uint8_t*) {
  X86Encoder& out = t.out;
  out.movzx(EAX, HostAbs{host_abs(&rec_state.regs[REC_REG_EAX]).address + AH_SLOT_OFFSET}, HOST_BYTE);
  out.alu_imm(HostAlu::AND, EAX, AH_FLAGS, HOST_DWORD);
  out.alu_imm(HostAlu::OR, EAX, ALWAYS_ONE, HOST_DWORD);
  out.alu_imm(HostAlu::AND, EDI, ~LOW_BYTE, HOST_DWORD);
  out.alu(HostAlu::OR, EDI, EAX, HOST_DWORD);
  return rec_finish_plain(t, 1);
}

bool lahf(RecTranslation& t, const uint8_t*) {
  X86Encoder& out = t.out;
  out.mov(EAX, EDI);
  out.alu_imm(HostAlu::AND, AL, AH_FLAGS, HOST_BYTE);
  out.alu_imm(HostAlu::OR, AL, ALWAYS_ONE, HOST_BYTE);
  out.mov(HostAbs{host_abs(&rec_state.regs[REC_REG_EAX]).address + AH_SLOT_OFFSET}, AL, HOST_BYTE);
  return rec_finish_plain(t, 1);
}

// FC CLD, FD STD: DF and the three steps of the string instructions.
template <bool Down>
bool direction(RecTranslation& t, const uint8_t*) {
  X86Encoder& out = t.out;
  out.mov_imm(host_abs(&rec_state.df), Down ? 1 : 0, HOST_DWORD);
  for (uint32_t i = 0; i < 3; ++i) {
    int32_t step = (Down ? -1 : 1) * (1 << i);
    out.mov_imm(host_abs(&rec_state.string_step[i]), static_cast<uint32_t>(step), HOST_DWORD);
  }
  return rec_finish_plain(t, 1);
}

// The six forms of an ALU operation at 00-05 plus eight times its number:
// r/m8, r8; r/m, r; r8, r/m8; r, r/m; AL, imm8; eAX, imm. The forms into a
// register or the accumulator leave the host flags as the guest's
// (class 1); a CMP only reads its operands, and ADC and SBB read CF.
constexpr RecTraits ALU_FORMS[6] = {
    {.lazy_eip = REC_REGISTER_FORM, .reg = REC_BYTE_REG, .rm = REC_BYTE_REG, .sets_carry = REC_REGISTER_FORM,
     .takes_pending = REC_REGISTER_FORM},
    {.lazy_eip = REC_REGISTER_FORM, .sets_carry = REC_REGISTER_FORM, .takes_pending = REC_REGISTER_FORM,
     .keeps_ecx = REC_REGISTER_FORM},
    {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .reg = REC_BYTE_REG, .rm = REC_BYTE_REG,
     .sets_carry = REC_REGISTER_FORM, .takes_pending = REC_REGISTER_FORM},
    {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .sets_carry = REC_REGISTER_FORM,
     .takes_pending = REC_REGISTER_FORM, .keeps_ecx = REC_REGISTER_FORM},
    {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .accumulator = REC_BYTE_REG, .sets_carry = REC_ALL_FORMS,
     .takes_pending = REC_ALL_FORMS},
    {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .accumulator = REC_WIDE_REG, .sets_carry = REC_ALL_FORMS,
     .takes_pending = REC_ALL_FORMS, .keeps_ecx = REC_ALL_FORMS},
};
// Its member of group 1 (80-83, an immediate into r/m).
constexpr RecTraits ALU_GROUP1 = {.lazy_eip = REC_REGISTER_FORM, .sets_carry = REC_REGISTER_FORM,
                                  .takes_pending = REC_REGISTER_FORM, .keeps_ecx = REC_REGISTER_FORM};

// CMP reads its memory operand plainly, so no form of it reads EIP, and
// each form of its opcodes leaves the host flags as the guest's.
template <HostAlu Op>
constexpr RecTraits alu_traits(RecTraits traits, bool group_member) {
  if (Op == HostAlu::CMP) {
    traits.lazy_eip = REC_ALL_FORMS;
    if (!group_member) traits.flag_class = REC_CLASS_FLAGS;
  }
  if (reads_carry(Op)) traits.sets_carry = REC_NO_FORM;
  return traits;
}

constexpr uint32_t ALU_OPERATIONS = 8;
constexpr uint32_t ALU_ROWS_EACH = 7;

template <HostAlu Op>
constexpr void put_alu_rows(std::array<RecOpcodeRow, ALU_OPERATIONS * ALU_ROWS_EACH>& rows) {
  auto number = static_cast<uint8_t>(Op);
  RecEmitter forms[6] = {alu_rm<Op>, alu_rm<Op>, alu_rm<Op>, alu_rm<Op>, alu_acc_imm<Op>, alu_acc_imm<Op>};
  for (uint8_t form = 0; form < 6; ++form) {
    uint16_t opcode = rec_one_byte(static_cast<uint8_t>(number * 8 + form));
    rows[number * ALU_ROWS_EACH + form] = {opcode, opcode, forms[form], alu_traits<Op>(ALU_FORMS[form], false)};
  }
  uint16_t member = rec_member(REC_GROUP1, number);
  rows[number * ALU_ROWS_EACH + 6] = {member, member, group1<Op>, alu_traits<Op>(ALU_GROUP1, true)};
}

constexpr auto ALU_ROWS = [] {
  std::array<RecOpcodeRow, ALU_OPERATIONS * ALU_ROWS_EACH> rows{};
  put_alu_rows<HostAlu::ADD>(rows);
  put_alu_rows<HostAlu::OR>(rows);
  put_alu_rows<HostAlu::ADC>(rows);
  put_alu_rows<HostAlu::SBB>(rows);
  put_alu_rows<HostAlu::AND>(rows);
  put_alu_rows<HostAlu::SUB>(rows);
  put_alu_rows<HostAlu::XOR>(rows);
  put_alu_rows<HostAlu::CMP>(rows);
  return rows;
}();

// INC and DEC of a register write every flag but CF; TEST every flag.
constexpr RecTraits INC_DEC_REG = {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .in_opcode = REC_WIDE_REG,
                                   .keeps_carry = true, .takes_pending = REC_ALL_FORMS, .keeps_ecx = REC_ALL_FORMS};
constexpr RecTraits TEST_RM_BYTE = {.lazy_eip = REC_ALL_FORMS, .reg = REC_BYTE_REG, .rm = REC_BYTE_REG,
                                    .sets_carry = REC_REGISTER_FORM, .takes_pending = REC_REGISTER_FORM};
constexpr RecTraits TEST_RM = {.lazy_eip = REC_ALL_FORMS, .sets_carry = REC_REGISTER_FORM,
                               .takes_pending = REC_REGISTER_FORM, .keeps_ecx = REC_REGISTER_FORM};
constexpr RecTraits TEST_AL = {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .accumulator = REC_BYTE_REG,
                               .sets_carry = REC_ALL_FORMS, .takes_pending = REC_ALL_FORMS};
constexpr RecTraits TEST_EAX = {.flag_class = REC_CLASS_FLAGS, .lazy_eip = REC_ALL_FORMS, .accumulator = REC_WIDE_REG,
                                .sets_carry = REC_ALL_FORMS, .takes_pending = REC_ALL_FORMS,
                                .keeps_ecx = REC_ALL_FORMS};
constexpr RecTraits BYTE_OPERANDS = {.reg = REC_BYTE_REG, .rm = REC_BYTE_REG};

constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0x84), rec_one_byte(0x84), test_rm, TEST_RM_BYTE},
    {rec_one_byte(0x85), rec_one_byte(0x85), test_rm, TEST_RM},
    {rec_one_byte(0xA8), rec_one_byte(0xA8), test_acc_imm, TEST_AL},
    {rec_one_byte(0xA9), rec_one_byte(0xA9), test_acc_imm, TEST_EAX},
    {rec_one_byte(0x40), rec_one_byte(0x47), inc_dec_reg<true>, INC_DEC_REG},
    {rec_one_byte(0x48), rec_one_byte(0x4F), inc_dec_reg<false>, INC_DEC_REG},
    {rec_member(REC_GROUP4, 0), rec_member(REC_GROUP4, 0), inc_dec_rm<true>, {}},
    {rec_member(REC_GROUP4, 1), rec_member(REC_GROUP4, 7), inc_dec_rm<false>, {}},
    {rec_member(REC_GROUP5, 0), rec_member(REC_GROUP5, 0), inc_dec_rm<true>, {}},
    {rec_member(REC_GROUP5, 1), rec_member(REC_GROUP5, 1), inc_dec_rm<false>, {}},
    {rec_member(REC_GROUP3, 0), rec_member(REC_GROUP3, 1), group3_test, {}},
    {rec_member(REC_GROUP3, 2), rec_member(REC_GROUP3, 2), group3_unary<HostUnary::NOT>, {}},
    {rec_member(REC_GROUP3, 3), rec_member(REC_GROUP3, 3), group3_unary<HostUnary::NEG>, {}},
    {rec_one_byte(0x27), rec_one_byte(0x27), decimal_adjust<&X86Encoder::daa>, {}},
    {rec_one_byte(0x2F), rec_one_byte(0x2F), decimal_adjust<&X86Encoder::das>, {}},
    {rec_one_byte(0x37), rec_one_byte(0x37), decimal_adjust<&X86Encoder::aaa>, {}},
    {rec_one_byte(0x3F), rec_one_byte(0x3F), decimal_adjust<&X86Encoder::aas>, {}},
    {rec_two_byte(0xC0), rec_two_byte(0xC0), xadd, BYTE_OPERANDS},
    {rec_two_byte(0xC1), rec_two_byte(0xC1), xadd, {}},
    {rec_two_byte(0xB0), rec_two_byte(0xB0), cmpxchg, BYTE_OPERANDS},
    {rec_two_byte(0xB1), rec_two_byte(0xB1), cmpxchg, {}},
    {rec_one_byte(0xF5), rec_one_byte(0xF5), carry_flag<HostAlu::XOR, REC_FLAG_CF>, {}},
    {rec_one_byte(0xF8), rec_one_byte(0xF8), carry_flag<HostAlu::AND, ~REC_FLAG_CF>, {}},
    {rec_one_byte(0xF9), rec_one_byte(0xF9), carry_flag<HostAlu::OR, REC_FLAG_CF>, {}},
    {rec_one_byte(0x9E), rec_one_byte(0x9E), sahf, {}},
    {rec_one_byte(0x9F), rec_one_byte(0x9F), lahf, {}},
    {rec_one_byte(0xFC), rec_one_byte(0xFC), direction<false>, {}},
    {rec_one_byte(0xFD), rec_one_byte(0xFD), direction<true>, {}},
};

}  // namespace

std::span<const RecOpcodeRow> rec_alu_rows() { return ALU_ROWS; }
std::span<const RecOpcodeRow> rec_arithmetic_rows() { return ROWS; }
