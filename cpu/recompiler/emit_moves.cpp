// The emitters of MOV (88-8B, A0-A3, B0-BF, C6, C7, 8C), MOVZX and MOVSX,
// LEA, XCHG, XLAT, CBW and CWD, and PUSH and POP of registers, immediates,
// segment registers and r/m.
//
// Moves go through host EAX: between two guest registers in the state
// block, or between a register and a memory helper. Pushes and pops call
// the stack stubs (which pick SP or ESP and the direct or checked access at
// run time); a PUSH reads its register before the push, so PUSH SP pushes
// the value it had, and POP SP leaves SP at the value read.
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/stack_stubs.h"

namespace {

constexpr uint8_t MOV_MOFFS_STORE = 0x02;  // A2, A3
constexpr uint8_t MOVX_WORD = 0x01;        // B7, BF: from a word
constexpr uint8_t MOVX_SIGNED = 0x08;      // BE, BF
constexpr uint8_t PUSH_IMM8 = 0x6A;
constexpr uint8_t CBW = 0x98;
constexpr uint8_t PUSH_FS = 0xA0;  // after 0F
constexpr uint32_t SEGMENT_REGISTERS = 6;

inline const void* push_stub(HostWidth width) { return rec_stack_stub(width == HOST_DWORD ? REC_PUSH32 : REC_PUSH16); }
inline const void* pop_stub(HostWidth width) { return rec_stack_stub(width == HOST_DWORD ? REC_POP32 : REC_POP16); }

// A pop into a register. The stub moves ESI; for POP SP, ESP's place,
// which the translator filled before the instruction and reloads ESI from
// after it, takes the moved ESP before SP is written, so that on a 32-bit
// stack the step's carry into ESP's upper half stays.
void pop_into(X86Encoder& out, HostAbs reg, HostWidth width) {
  out.call(pop_stub(width));
  if (width == HOST_WORD && rec_names_esp(reg, width)) out.mov(rec_guest_reg(REC_REG_ESP), ESI, HOST_DWORD);
  out.mov(reg, EAX, width);
}

// 88-8B: r/m = reg, reg = r/m.
bool mov_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  auto [width, into_reg, modrm, reg] = rec_reg_rm(t, code);
  // EAX holds the register moved to or from it, where the register is
  // tracked (rec_eax_tracked), but behind a write, whose helper may change
  // EAX.
  uint32_t tracked = rec_eax_tracked(reg, width);
  if (rec_is_register_form(modrm)) {
    HostAbs rm = rec_rm_register(modrm, width);
    HostAbs src = into_reg ? rm : reg;
    uint32_t tracked_src = rec_eax_tracked(src, width);
    if (!tracked_src || t.eax_held != tracked_src) out.mov(EAX, src, width);
    out.mov(into_reg ? reg : rm, EAX, width);
    t.eax_holds = tracked_src;
    t.instr_length = 2;
  } else if (into_reg) {
    rec_emit_read(t, code, width);
    // Without prefixes the following instruction has this one's width.
    if (!tracked || t.prefix_length || !rec_next_stores_held(t, reg)) out.mov(reg, EAX, width);
    t.eax_holds = tracked;
  } else {
    rec_emit_address(t, code);
    if (!tracked || t.eax_held != tracked) out.mov(EAX, reg, width);
    rec_emit_write_at(t, width);
  }
  rec_emit_finish(t);
  return false;
}

// A0-A3: the accumulator and a direct offset of the address size. A0
// leaves the guest AL in host AL (class 2).
bool mov_moffs(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  HostWidth address = rec_address_width(t);
  out.mov_imm(ECX, rec_immediate(code + 1, address));
  if (code[0] & MOV_MOFFS_STORE) {
    out.mov(EAX, rec_guest_reg(REC_REG_EAX), width);
    rec_emit_write_at(t, width);
  } else {
    rec_emit_read_at(t, width);
    out.mov(rec_guest_reg(REC_REG_EAX), EAX, width);
  }
  t.instr_length = static_cast<int32_t>(1 + address);
  rec_emit_finish(t);
  return false;
}

// B0-B7: byte register = imm8.
bool mov_r8_imm(RecTranslation& t, const uint8_t* code) {
  t.out.mov_imm(rec_rm_register(code[0] & 7, HOST_BYTE), code[1], HOST_BYTE);
  t.instr_length = 2;
  rec_emit_finish(t);
  return false;
}

// B8-BF: register = imm of the operand size.
bool mov_r_imm(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, false);
  t.out.mov_imm(rec_guest_reg(code[0] & 7), rec_immediate(code + 1, width), width);
  t.instr_length = static_cast<int32_t>(1 + width);
  rec_emit_finish(t);
  return false;
}

// C6, C7: r/m = imm; the reg field is not looked at.
bool mov_rm_imm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    out.mov_imm(rec_rm_register(modrm, width), rec_immediate(code + 2, width), width);
    t.instr_length = static_cast<int32_t>(2 + width);
  } else {
    uint32_t length = rec_emit_address(t, code);
    out.mov_imm(EAX, rec_immediate(code + length, width));
    rec_emit_write_at(t, width);
    t.instr_length = static_cast<int32_t>(length + width);
  }
  rec_emit_finish(t);
  return false;
}

// 0F B6, B7, BE, BF: reg = r/m8 or r/m16 zero- or sign-extended.
bool movx(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  HostWidth from = (code[0] & MOVX_WORD) ? HOST_WORD : HOST_BYTE;
  bool sign = code[0] & MOVX_SIGNED;
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    HostAbs source = rec_rm_register(modrm, from);
    if (sign) out.movsx(EAX, source, from);
    else out.movzx(EAX, source, from);
    t.instr_length = 2;
  } else {
    rec_emit_read(t, code, from);
    if (sign) out.movsx(EAX, EAX, from);
  }
  out.mov(rec_reg_register(modrm, width), EAX, width);
  rec_emit_finish(t);
  return false;
}

// 50-57. Without prefixes the advance is one inc ebp.
bool push_reg(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  out.mov(EAX, rec_guest_reg(code[0] & 7), width);
  out.call(push_stub(width));
  t.instr_length = 1;
  if (t.prefix_length == 0) {
    out.inc(EBP, HOST_DWORD);
    t.finished = nullptr;
  } else {
    rec_emit_finish(t);
  }
  return false;
}

// 58-5F
bool pop_reg(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, false);
  pop_into(t.out, rec_guest_reg(code[0] & 7), width);
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

// 68, 6A (a byte sign-extended).
bool push_imm(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, false);
  bool byte_imm = code[0] == PUSH_IMM8;
  t.out.mov_imm(EAX, byte_imm ? rec_signed_byte(code + 1, HOST_DWORD) : rec_immediate(code + 1, width));
  t.out.call(push_stub(width));
  t.instr_length = static_cast<int32_t>(1 + (byte_imm ? 1 : width));
  rec_emit_finish(t);
  return false;
}

// FF /6: the operand read, then pushed.
bool push_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    out.mov(EAX, rec_rm_register(modrm, width), width);
    t.instr_length = 2;
  } else {
    rec_emit_read(t, code, width);
  }
  out.call(push_stub(width));
  rec_emit_finish(t);
  return false;
}

// 8D: the offset itself, cut to the operand size. A register operand has
// no offset: #UD.
bool lea(RecTranslation& t, const uint8_t* code) {
  if (rec_is_register_form(code[1])) return rec_emit_invalid(t, code);
  HostWidth width = rec_operand_width(t, false);
  rec_emit_address(t, code);
  t.out.mov(rec_reg_register(code[1], width), ECX, width);
  rec_emit_finish(t);
  return false;
}

// 86, 87: memory is read for the update, the translations of its bytes
// dropped at once; the register takes it and its old value goes back.
bool xchg_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  RecRegRm operands = rec_reg_rm(t, code);
  HostWidth width = operands.width;
  HostAbs reg = operands.reg;
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::UPDATE_MARKED);
  out.mov(EDX, reg, width);
  out.mov(reg, EAX, width);
  out.mov(EAX, EDX);
  rec_emit_rm_store_back(t, rm, width);
  rec_emit_finish(t);
  return false;
}

// 91-97: eAX with the register of the low three bits.
bool xchg_acc(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  HostAbs reg = rec_guest_reg(code[0] & 7);
  HostAbs acc = rec_guest_reg(REC_REG_EAX);
  out.mov(EAX, acc, width);
  out.mov(ECX, reg, width);
  out.mov(acc, ECX, width);
  out.mov(reg, EAX, width);
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

// D7: AL = [BX or EBX + AL] by the address size; host AL keeps the guest
// AL (class 2).
bool xlat(RecTranslation& t, const uint8_t*) {
  X86Encoder& out = t.out;
  out.movzx(ECX, rec_guest_reg(REC_REG_EAX), HOST_BYTE);
  out.alu(HostAlu::ADD, ECX, rec_guest_reg(REC_REG_EBX), HOST_DWORD);
  if (!(t.mode & REC_MODE_ADDR32)) out.movzx(ECX, ECX, HOST_WORD);
  rec_emit_read_at(t, HOST_BYTE);
  out.mov(rec_guest_reg(REC_REG_EAX), EAX, HOST_BYTE);
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

// 98: CBW, CWDE; 99: CWD, CDQ.
bool convert(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  HostAbs acc = rec_guest_reg(REC_REG_EAX);
  if (code[0] == CBW) {
    out.mov(EAX, acc, width);
    out.cbw(width);
    out.mov(acc, EAX, width);
  } else {
    out.mov(EAX, acc, width);
    out.cwd(width);
    out.mov(rec_guest_reg(REC_REG_EDX), EDX, width);
  }
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

// 8C: to memory a word; to a register zero-extended with a 32-bit operand
// size, else its low word. Segment registers 6 and 7 do not exist.
bool mov_rm_sreg(RecTranslation& t, const uint8_t* code) {
  uint32_t segment = modrm_reg_field[code[1]];
  if (segment >= SEGMENT_REGISTERS) return rec_emit_invalid(t, code);
  bool full = rec_is_register_form(code[1]) && (t.mode & REC_MODE_OP32);
  t.out.movzx(EBX, host_abs(&rec_state.selectors[segment]), HOST_WORD);
  rec_emit_rm_store_ebx(t, code, full ? HOST_DWORD : HOST_WORD);
  rec_emit_finish(t);
  return false;
}

// 06 0E 16 1E, 0F A0 0F A8: the selector, zero-extended with a 32-bit
// operand size.
bool push_segment(RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, false);
  uint32_t segment = t.two_byte ? (code[0] == PUSH_FS ? REC_SEG_FS : REC_SEG_GS) : (code[0] >> 3) & 3;
  t.out.movzx(EAX, host_abs(&rec_state.selectors[segment]), HOST_WORD);
  t.out.call(push_stub(width));
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

// 8F: the address is computed after the pop (an ESP base sees the popped
// stack pointer); the store runs with the stack pointer as it was, so a
// store that faults leaves the POP to run again. The reg field is not
// looked at.
bool pop_rm(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = rec_operand_width(t, false);
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    pop_into(out, rec_rm_register(modrm, width), width);
    t.instr_length = 2;
    rec_emit_finish(t);
    return false;
  }
  // ESI, the guest's ESP, goes back as it was for the store and takes the
  // popped one after it.
  out.push(ESI);
  out.call(pop_stub(width));
  out.mov(EBX, EAX);
  rec_emit_address(t, code);
  out.push(ESI);
  out.mov(ESI, host_mem(ESP, 4), HOST_DWORD);
  out.mov(EAX, EBX);
  rec_emit_write_at(t, width);
  out.pop(ESI);
  out.lea(ESP, ESP, 4);
  rec_emit_finish(t);
  return false;
}

// Moves read and write no flags, and MOV's templates read no EIP; a move
// to or from memory runs with deferred flags, and a dword one leaves its
// operand's offset in ECX.
constexpr RecTraits MOVE_BYTE = {.lazy_eip = REC_ALL_FORMS, .reg = REC_BYTE_REG, .rm = REC_BYTE_REG,
                                 .deferral = REC_DEFERRED_MOVE};
constexpr RecTraits MOVE = {.lazy_eip = REC_ALL_FORMS, .keeps_ecx = REC_REGISTER_FORM,
                            .holds_offset = REC_MEMORY_FORM, .deferral = REC_DEFERRED_MOVE};
constexpr RecTraits LOAD_BYTE = {.lazy_eip = REC_ALL_FORMS, .reg = REC_BYTE_REG, .rm = REC_BYTE_REG,
                                 .loads_reg = true, .deferral = REC_DEFERRED_MOVE};
constexpr RecTraits LOAD = {.lazy_eip = REC_ALL_FORMS, .loads_reg = true, .keeps_ecx = REC_REGISTER_FORM,
                            .holds_offset = REC_MEMORY_FORM, .deferral = REC_DEFERRED_MOVE};
constexpr RecTraits IMMEDIATE_BYTE = {.lazy_eip = REC_ALL_FORMS, .in_opcode = REC_BYTE_REG};
constexpr RecTraits IMMEDIATE = {.lazy_eip = REC_ALL_FORMS, .in_opcode = REC_WIDE_REG, .keeps_ecx = REC_ALL_FORMS};
// MOV DX, imm16 (class 3): an IN right behind it binds its port at once.
constexpr RecTraits IMMEDIATE_DX = {.flag_class = REC_CLASS_DX, .lazy_eip = REC_ALL_FORMS, .in_opcode = REC_WIDE_REG,
                                    .keeps_ecx = REC_ALL_FORMS};
constexpr RecTraits IMMEDIATE_RM_BYTE = {.lazy_eip = REC_ALL_FORMS, .reg = REC_NO_REG, .rm = REC_BYTE_REG};
constexpr RecTraits IMMEDIATE_RM = {.lazy_eip = REC_ALL_FORMS, .reg = REC_NO_REG};
constexpr RecTraits EXTEND_BYTE = {.lazy_eip = REC_ALL_FORMS, .rm = REC_BYTE_REG};
constexpr RecTraits EXTEND_WORD = {.lazy_eip = REC_ALL_FORMS};
// PUSH of a register or an operand reads an ESP it names before the push.
constexpr RecTraits PUSH_REG = {.in_opcode = REC_WIDE_REG, .reads_esp_only = true};
constexpr RecTraits IN_OPCODE = {.in_opcode = REC_WIDE_REG};
constexpr RecTraits NO_REG_FIELD = {.reg = REC_NO_REG};

constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0x88), rec_one_byte(0x88), mov_rm, MOVE_BYTE},
    {rec_one_byte(0x89), rec_one_byte(0x89), mov_rm, MOVE},
    {rec_one_byte(0x8A), rec_one_byte(0x8A), mov_rm, LOAD_BYTE},
    {rec_one_byte(0x8B), rec_one_byte(0x8B), mov_rm, LOAD},
    {rec_one_byte(0xA0), rec_one_byte(0xA0), mov_moffs, {.flag_class = REC_CLASS_AL, .lazy_eip = REC_ALL_FORMS}},
    {rec_one_byte(0xA1), rec_one_byte(0xA3), mov_moffs, {.lazy_eip = REC_ALL_FORMS}},
    {rec_one_byte(0xB0), rec_one_byte(0xB7), mov_r8_imm, IMMEDIATE_BYTE},
    {rec_one_byte(0xB8), rec_one_byte(0xB9), mov_r_imm, IMMEDIATE},
    {rec_one_byte(0xBA), rec_one_byte(0xBA), mov_r_imm, IMMEDIATE_DX},
    {rec_one_byte(0xBB), rec_one_byte(0xBF), mov_r_imm, IMMEDIATE},
    {rec_one_byte(0xC6), rec_one_byte(0xC6), mov_rm_imm, IMMEDIATE_RM_BYTE},
    {rec_one_byte(0xC7), rec_one_byte(0xC7), mov_rm_imm, IMMEDIATE_RM},
    {rec_two_byte(0xB6), rec_two_byte(0xB6), movx, EXTEND_BYTE},
    {rec_two_byte(0xB7), rec_two_byte(0xB7), movx, EXTEND_WORD},
    {rec_two_byte(0xBE), rec_two_byte(0xBE), movx, EXTEND_BYTE},
    {rec_two_byte(0xBF), rec_two_byte(0xBF), movx, EXTEND_WORD},
    {rec_one_byte(0x50), rec_one_byte(0x57), push_reg, PUSH_REG},
    {rec_one_byte(0x58), rec_one_byte(0x5F), pop_reg, IN_OPCODE},
    {rec_one_byte(0x68), rec_one_byte(0x68), push_imm, {}},
    {rec_one_byte(0x6A), rec_one_byte(0x6A), push_imm, {}},
    {rec_member(REC_GROUP5, 6), rec_member(REC_GROUP5, 6), push_rm, {.reads_esp_only = true}},
    {rec_one_byte(0x8D), rec_one_byte(0x8D), lea, {}},
    {rec_one_byte(0x86), rec_one_byte(0x86), xchg_rm, {.reg = REC_BYTE_REG, .rm = REC_BYTE_REG}},
    {rec_one_byte(0x87), rec_one_byte(0x87), xchg_rm, {}},
    {rec_one_byte(0x91), rec_one_byte(0x97), xchg_acc, IN_OPCODE},
    {rec_one_byte(0xD7), rec_one_byte(0xD7), xlat, {.flag_class = REC_CLASS_AL}},
    {rec_one_byte(0x98), rec_one_byte(0x99), convert, {}},
    {rec_one_byte(0x8C), rec_one_byte(0x8C), mov_rm_sreg, NO_REG_FIELD},
    {rec_one_byte(0x06), rec_one_byte(0x06), push_segment, {}},
    {rec_one_byte(0x0E), rec_one_byte(0x0E), push_segment, {}},
    {rec_one_byte(0x16), rec_one_byte(0x16), push_segment, {}},
    {rec_one_byte(0x1E), rec_one_byte(0x1E), push_segment, {}},
    {rec_two_byte(0xA0), rec_two_byte(0xA0), push_segment, {}},
    {rec_two_byte(0xA8), rec_two_byte(0xA8), push_segment, {}},
    {rec_one_byte(0x8F), rec_one_byte(0x8F), pop_rm, NO_REG_FIELD},
};

}  // namespace

std::span<const RecOpcodeRow> rec_move_rows() { return ROWS; }
