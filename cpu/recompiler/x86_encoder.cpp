// The host x86 code writer.
#include "cpu/recompiler/x86_encoder.h"

#include <cstring>

namespace {

constexpr uint8_t OPERAND_SIZE_PREFIX = 0x66;
constexpr uint8_t TWO_BYTE = 0x0F;
// ModRM: mod 00 with rm 101 is a 32-bit absolute address; mod 11 a
// register; rm 100 brings a SIB byte.
constexpr uint8_t MOD_ABSOLUTE = 0x05;
// The mod field is the top two bits of the ModRM byte, so 0x40 is mod 01 (a signed byte follows
// the address bytes) and 0x80 is mod 10 (a dword follows).
constexpr uint8_t MOD_DISP8 = 0x40;
constexpr uint8_t MOD_DISP32 = 0x80;
constexpr uint8_t MOD_REGISTER = 0xC0;
// Shares its number with ESP, so ESP can't be named as a plain memory base in rm.
constexpr uint8_t RM_SIB = 4;
// Shares its number with EBP. It means "no base" only under mod 00, where a 32-bit displacement
// must follow.
constexpr uint8_t SIB_NO_BASE = 5;

// Opcodes.
constexpr uint8_t MOV_RM_REG = 0x88;  // +1 for words and dwords
constexpr uint8_t MOV_REG_RM = 0x8A;
constexpr uint8_t MOV_AL_MOFFS = 0xA0;
constexpr uint8_t MOV_MOFFS_AL = 0xA2;
constexpr uint8_t MOV_R8_IMM = 0xB0;
constexpr uint8_t MOV_R32_IMM = 0xB8;
constexpr uint8_t MOV_RM_IMM = 0xC6;
constexpr uint8_t MOVZX = 0xB6;  // after 0F; +1 from a word
constexpr uint8_t MOVSX = 0xBE;
constexpr uint8_t LEA = 0x8D;
// Added to operation x 8: CMP is 7 x 8 + 4 = 0x3C for AL, and 0x3D for AX and EAX.
constexpr uint8_t ALU_ACC_IMM = 0x04;
constexpr uint8_t GROUP1_IMM8 = 0x80;
constexpr uint8_t GROUP1_IMM = 0x81;
constexpr uint8_t GROUP1_SIGNED_IMM8 = 0x83;
constexpr uint8_t TEST_RM_REG = 0x84;
constexpr uint8_t TEST_ACC_IMM = 0xA8;
constexpr uint8_t GROUP3 = 0xF6;
constexpr uint8_t GROUP45 = 0xFE;
constexpr uint8_t INC_R32 = 0x40;
constexpr uint8_t DEC_R32 = 0x48;
constexpr uint8_t GROUP8 = 0xBA;  // after 0F
constexpr uint8_t BT_FIELD = 4;
constexpr uint8_t CALL_REL32 = 0xE8;
constexpr uint8_t PUSH_IMM32 = 0x68;
constexpr uint8_t PUSH_IMM8 = 0x6A;
constexpr uint8_t JMP_REL32 = 0xE9;
constexpr uint8_t JMP_REL8 = 0xEB;
constexpr uint8_t JCC_REL8 = 0x70;
constexpr uint8_t JCC_REL32 = 0x80;  // after 0F
constexpr uint8_t CALL_INDIRECT = 0xFF;
constexpr uint8_t CALL_INDIRECT_FIELD = 2;
constexpr uint8_t MOV_RM_REG32_FROM_REG = 0x89;
constexpr uint8_t BIT_REG = 0xA3;  // after 0F; +8 for each of BTS, BTR, BTC
constexpr uint8_t BSF = 0xBC;      // after 0F
constexpr uint8_t BSR = 0xBD;
constexpr uint8_t SHIFT_IMM = 0xC0;
constexpr uint8_t SHIFT_CL = 0xD2;
constexpr uint8_t SHLD_CL = 0xA5;  // after 0F
constexpr uint8_t SHRD_CL = 0xAD;
constexpr uint8_t IMUL_REG = 0xAF;  // after 0F
constexpr uint8_t IMUL_IMM = 0x69;
constexpr uint8_t XADD = 0xC0;     // after 0F
constexpr uint8_t CMPXCHG = 0xB0;  // after 0F
constexpr uint8_t SETCC = 0x90;    // after 0F

// Word and dword share an opcode, so the 66 prefix is what tells them apart. A caller that writes
// its own opcode must call operand_size first.
inline uint8_t sized(uint8_t opcode, HostWidth width) { return width == HOST_BYTE ? opcode : opcode + 1; }
inline bool fits8(int32_t value) { return value >= -128 && value <= 127; }

}  // namespace

HostAbs host_abs(const void* field) { return {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(field))}; }

// The host is little-endian, so a plain copy gives the byte order x86 expects. memcpy is used
// because the output position has no alignment.
void X86Encoder::dword(uint32_t d) {
  std::memcpy(at_, &d, 4);
  at_ += 4;
}

void X86Encoder::operand_size(HostWidth width) {
  if (width == HOST_WORD) byte(OPERAND_SIZE_PREFIX);
}

// The one path for instructions with a ModRM operand. The prefix must come before 0F and the
// opcode, and an immediate is appended by the caller afterwards. Example: alu(ADD, ECX, EDX,
// HOST_DWORD) passes opcode 0x01 with reg field 2 and rm 1, so the ModRM byte is C0 | 10 | 01 = D1
// and the output is 01 D1.
void X86Encoder::rm_instruction(HostWidth width, bool two_byte, uint8_t opcode, uint8_t reg_field, Rm rm) {
  operand_size(width);
  if (two_byte) byte(TWO_BYTE);
  byte(opcode);
  if (rm.is_register) {
    byte(static_cast<uint8_t>(MOD_REGISTER | reg_field << 3 | rm.value));
  } else if (rm.is_memory) {
    modrm_memory(reg_field, rm.memory);
  } else {
    byte(static_cast<uint8_t>(reg_field << 3 | MOD_ABSOLUTE));
    dword(rm.value);
  }
}

// [base + disp]: ESP as a base needs a SIB byte; EBP as a base always
// takes a displacement.
void X86Encoder::modrm_based(uint8_t reg_field, HostReg base, int32_t disp, bool force32) {
  // A zero displacement is still written as a byte, which is what makes EBP work here without a
  // special case. Example: reg ECX with [ESP + 8] gives 4C 24 08.
  bool short_disp = !force32 && fits8(disp);
  byte(static_cast<uint8_t>((short_disp ? MOD_DISP8 : MOD_DISP32) | reg_field << 3 | (base == ESP ? RM_SIB : static_cast<uint8_t>(base))));
  // 0x24: index 100 means no index, and base 100 is ESP.
  if (base == ESP) byte(static_cast<uint8_t>(RM_SIB << 3 | ESP));
  if (short_disp) byte(static_cast<uint8_t>(disp));
  else dword(static_cast<uint32_t>(disp));
}

// [base + index x scale + disp]; without a base the displacement is 32
// bits; EBP as a base always takes a displacement, ESP needs a SIB byte.
void X86Encoder::modrm_memory(uint8_t reg_field, const HostMem& m) {
  // Without an index the scale is not looked at, and the base must be a real register.
  if (m.index == HOST_NO_INDEX) {
    modrm_based(reg_field, static_cast<HostReg>(m.base), m.disp, false);
    return;
  }
  // The scale is stored as its power of two, and a value other than 2, 4 or 8 counts as 1. ESP
  // can't be an index, since its number there means none.
  uint8_t scale_bits = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
  uint8_t sib_index = static_cast<uint8_t>(scale_bits << 6 | m.index << 3);
  // Example: reg EAX from a table indexed by ECX with scale 4 gives ModRM 04 and SIB 80 | 08 | 05
  // = 8D, then the table's address as the displacement.
  if (m.base == HOST_NO_INDEX) {
    byte(static_cast<uint8_t>(reg_field << 3 | RM_SIB));
    byte(static_cast<uint8_t>(sib_index | SIB_NO_BASE));
    dword(static_cast<uint32_t>(m.disp));
    return;
  }
  // Under mod 00 the number of EBP would be read as "no base", so [EBP + index] keeps a
  // displacement byte of zero.
  bool no_disp = m.disp == 0 && m.base != EBP;
  bool short_disp = fits8(m.disp);
  uint8_t mod = no_disp ? 0 : short_disp ? MOD_DISP8 : MOD_DISP32;
  byte(static_cast<uint8_t>(mod | reg_field << 3 | RM_SIB));
  byte(static_cast<uint8_t>(sib_index | m.base));
  if (no_disp) return;
  if (short_disp) byte(static_cast<uint8_t>(m.disp));
  else dword(static_cast<uint32_t>(m.disp));
}

// Bits above the width are dropped. The number of bytes must match the operand size of the opcode
// already written, or the processor would decode the following bytes out of step.
void X86Encoder::imm(uint32_t value, HostWidth width) {
  if (width == HOST_BYTE) {
    byte(static_cast<uint8_t>(value));
  } else if (width == HOST_WORD) {
    byte(static_cast<uint8_t>(value));
    byte(static_cast<uint8_t>(value >> 8));
  } else {
    dword(value);
  }
}

// The processor counts from the end of the instruction, so the four bytes written here must be its
// last and the opcode must already be out. Example: with the field at 0x1001 and the target at
// 0x1100, the end is 0x1005 and the value is 0xFB. A target further back wraps to a negative
// distance. The result holds only while the code runs at the address where it was written.
void X86Encoder::relative(const void* target) {
  auto end = reinterpret_cast<uintptr_t>(at_) + 4;
  dword(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - end));
}

// --- Moves ---------------------------------------------------------------------

// To and from EAX an address alone (the moffs forms) is enough.
void X86Encoder::mov(uint8_t reg, HostAbs src, HostWidth width) {
  // EAX and AL are both number 0, so this one test serves every width. The form has no ModRM byte
  // and saves one byte.
  if (reg == EAX) {
    operand_size(width);
    byte(sized(MOV_AL_MOFFS, width));
    dword(src.address);
    return;
  }
  rm_instruction(width, false, sized(MOV_REG_RM, width), reg, src);
}

void X86Encoder::mov(HostAbs dst, uint8_t reg, HostWidth width) {
  if (reg == EAX) {
    operand_size(width);
    byte(sized(MOV_MOFFS_AL, width));
    dword(dst.address);
    return;
  }
  rm_instruction(width, false, sized(MOV_RM_REG, width), reg, dst);
}

// Opcode 89 stores from the reg field into rm, so the source goes into reg and the destination
// into rm.
void X86Encoder::mov(HostReg dst, HostReg src) {
  rm_instruction(HOST_DWORD, false, MOV_RM_REG32_FROM_REG, src, static_cast<uint8_t>(dst));
}

void X86Encoder::mov(uint8_t reg, HostMem src, HostWidth width) {
  rm_instruction(width, false, sized(MOV_REG_RM, width), reg, src);
}

void X86Encoder::mov(HostMem dst, uint8_t reg, HostWidth width) {
  rm_instruction(width, false, sized(MOV_RM_REG, width), reg, dst);
}

void X86Encoder::movzx(HostReg dst, HostMem src, HostWidth from) { extend(MOVZX, dst, src, from); }

void X86Encoder::alu_imm(HostAlu op, HostMem dst, uint32_t value, HostWidth width) { alu_imm_rm(op, dst, value, width); }

// Takes five bytes whatever the value. A zero is not turned into XOR, so the host flags survive.
void X86Encoder::mov_imm(HostReg dst, uint32_t value) {
  byte(static_cast<uint8_t>(MOV_R32_IMM + dst));
  dword(value);
}

void X86Encoder::mov_imm8(HostReg8 dst, uint8_t value) {
  byte(static_cast<uint8_t>(MOV_R8_IMM + dst));
  byte(value);
}

// The immediate comes after the address, so it can only be written once rm_instruction has
// finished.
void X86Encoder::mov_imm(HostAbs dst, uint32_t value, HostWidth width) {
  rm_instruction(width, false, sized(MOV_RM_IMM, width), 0, dst);
  imm(value, width);
}

// The destination is the full 32-bit register, hence HOST_DWORD and no 66 prefix; the source width
// shows only in the opcode, B6 or B7 for MOVZX. The source must be a byte or a word.
void X86Encoder::extend(uint8_t opcode, HostReg dst, Rm src, HostWidth from) {
  rm_instruction(HOST_DWORD, true, sized(opcode, from), dst, src);
}

void X86Encoder::movzx(HostReg dst, HostAbs src, HostWidth from) { extend(MOVZX, dst, src, from); }
void X86Encoder::movzx(HostReg dst, uint8_t src, HostWidth from) { extend(MOVZX, dst, src, from); }
void X86Encoder::movsx(HostReg dst, HostAbs src, HostWidth from) { extend(MOVSX, dst, src, from); }
void X86Encoder::movsx(HostReg dst, uint8_t src, HostWidth from) { extend(MOVSX, dst, src, from); }

void X86Encoder::lea(HostReg dst, HostReg base, int32_t disp) {
  byte(LEA);
  modrm_based(dst, base, disp, false);
}

// The length does not depend on disp: six bytes, or seven with ESP as the base.
void X86Encoder::lea_disp32(HostReg dst, HostReg base, int32_t disp) {
  byte(LEA);
  modrm_based(dst, base, disp, true);
}

// With a base, a displacement is written even when it is zero, so EBP needs no special case. ESP
// can't be the index. Example: EAX = ECX + EDX x 4 + 8 gives 8D 44 91 08.
void X86Encoder::lea(HostReg dst, uint8_t base, HostReg index, uint32_t scale, int32_t disp) {
  uint8_t scale_bits = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
  byte(LEA);
  if (base == HOST_NO_INDEX) {
    // [index x scale + disp32]: mod 00 with no base.
    byte(static_cast<uint8_t>(dst << 3 | RM_SIB));
    byte(static_cast<uint8_t>(scale_bits << 6 | index << 3 | SIB_NO_BASE));
    dword(static_cast<uint32_t>(disp));
    return;
  }
  bool short_disp = fits8(disp);
  byte(static_cast<uint8_t>((short_disp ? MOD_DISP8 : MOD_DISP32) | dst << 3 | RM_SIB));
  byte(static_cast<uint8_t>(scale_bits << 6 | index << 3 | base));
  if (short_disp) byte(static_cast<uint8_t>(disp));
  else dword(static_cast<uint32_t>(disp));
}

// --- Arithmetic ---------------------------------------------------------------------

void X86Encoder::alu(HostAlu op, HostAbs dst, uint8_t src, HostWidth width) {
  // Each operation owns a block of eight opcodes, starting with the form that writes to rm: SUB is
  // 5 x 8 = 0x28 for bytes and 0x29 above.
  rm_instruction(width, false, sized(static_cast<uint8_t>(static_cast<uint8_t>(op) * 8), width), src, dst);
}

void X86Encoder::alu(HostAlu op, uint8_t dst, HostAbs src, HostWidth width) {
  // Two further on is the opposite direction, with the reg field as the destination: CMP is 0x3A,
  // or 0x3B for wider operands.
  rm_instruction(width, false, sized(static_cast<uint8_t>(static_cast<uint8_t>(op) * 8 + 2), width), dst, src);
}

void X86Encoder::alu(HostAlu op, uint8_t dst, uint8_t src, HostWidth width) {
  rm_instruction(width, false, sized(static_cast<uint8_t>(static_cast<uint8_t>(op) * 8), width), src, dst);
}

void X86Encoder::alu_imm(HostAlu op, HostAbs dst, uint32_t value, HostWidth width) { alu_imm_rm(op, dst, value, width); }
void X86Encoder::alu_imm(HostAlu op, uint8_t dst, uint32_t value, HostWidth width) { alu_imm_rm(op, dst, value, width); }

// A word or dword immediate that fits in a signed byte takes the short
// form, sign-extended by the host as the full value; AL and EAX have forms
// without a ModRM byte.
void X86Encoder::alu_imm_rm(HostAlu op, Rm dst, uint32_t value, HostWidth width) {
  // A word has to be sign-extended from bit 15 first: 0xFFF0 becomes -16 and fits a byte, while as
  // a plain 32-bit number it would be 65520 and would not.
  int32_t as_signed = width == HOST_WORD ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
  bool short_imm = width != HOST_BYTE && fits8(as_signed);
  // The short form is preferred where it applies: add eax, 5 takes three bytes as 83 C0 05,
  // against five in the accumulator form. A byte operation is never marked short, so AL lands
  // here.
  if (!short_imm && dst.is_register && dst.value == EAX) {
    operand_size(width);
    byte(sized(static_cast<uint8_t>(static_cast<uint8_t>(op) * 8 + ALU_ACC_IMM), width));
    imm(value, width);
    return;
  }
  uint8_t opcode = width == HOST_BYTE ? GROUP1_IMM8 : short_imm ? GROUP1_SIGNED_IMM8 : GROUP1_IMM;
  // The opcode only says "group 1"; the reg field selects the operation, by the same numbers as
  // HostAlu.
  rm_instruction(width, false, opcode, static_cast<uint8_t>(op), dst);
  imm(value, short_imm ? HOST_BYTE : width);
}

void X86Encoder::test(HostAbs dst, uint8_t src, HostWidth width) {
  rm_instruction(width, false, sized(TEST_RM_REG, width), src, dst);
}

void X86Encoder::test(uint8_t dst, uint8_t src, HostWidth width) {
  rm_instruction(width, false, sized(TEST_RM_REG, width), src, dst);
}

void X86Encoder::test_imm(HostAbs dst, uint32_t value, HostWidth width) { test_imm_rm(dst, value, width); }
void X86Encoder::test_imm(uint8_t dst, uint32_t value, HostWidth width) { test_imm_rm(dst, value, width); }
void X86Encoder::test_imm(HostMem dst, uint32_t value, HostWidth width) { test_imm_rm(dst, value, width); }

// TEST has no sign-extended short form, so the immediate is written at full width even when it is
// small.
void X86Encoder::test_imm_rm(Rm dst, uint32_t value, HostWidth width) {
  if (dst.is_register && dst.value == EAX) {
    operand_size(width);
    byte(sized(TEST_ACC_IMM, width));
  } else {
    rm_instruction(width, false, sized(GROUP3, width), 0, dst);
  }
  imm(value, width);
}

// A word or dword register has a one-byte form.
void X86Encoder::inc_dec(uint8_t field, Rm dst, HostWidth width) {
  // 40 to 4F are INC and DEC only in 32-bit mode; in 64-bit mode they are prefixes. Both
  // instructions leave the carry flag as it was, unlike an ADD or SUB of 1.
  if (dst.is_register && width != HOST_BYTE) {
    operand_size(width);
    byte(static_cast<uint8_t>((field ? DEC_R32 : INC_R32) + dst.value));
    return;
  }
  rm_instruction(width, false, sized(GROUP45, width), field, dst);
}

void X86Encoder::bt_imm(HostReg reg, uint8_t bit) {
  rm_instruction(HOST_DWORD, true, GROUP8, BT_FIELD, static_cast<uint8_t>(reg));
  byte(bit);
}

// The source register holds the bit number, which the processor takes modulo the operand width for
// a register destination. There is no byte form of these instructions. Example: BTR is 0xA3 + 8 x
// 2 = 0xB3.
void X86Encoder::bit(HostBitOp op, uint8_t dst, uint8_t src, HostWidth width) {
  rm_instruction(width, true, static_cast<uint8_t>(BIT_REG + 8 * static_cast<uint8_t>(op)), src, dst);
}

void X86Encoder::bit_imm(HostBitOp op, uint8_t dst, uint8_t bit, HostWidth width) {
  rm_instruction(width, true, GROUP8, static_cast<uint8_t>(BT_FIELD + static_cast<uint8_t>(op)), dst);
  byte(bit);
}

// An immediate bit number is also taken modulo the width, so the access stays within the word or
// dword at dst.
void X86Encoder::bit_imm(HostBitOp op, HostAbs dst, uint8_t bit, HostWidth width) {
  rm_instruction(width, true, GROUP8, static_cast<uint8_t>(BT_FIELD + static_cast<uint8_t>(op)), dst);
  byte(bit);
}

// For a zero source the processor sets ZF and defines no index, so the emitted code has to deal
// with that case itself.
void X86Encoder::bit_scan(bool reverse, HostReg dst, uint8_t src, HostWidth width) {
  rm_instruction(width, true, reverse ? BSR : BSF, dst, src);
}

// The count must already be in CL when the emitted code runs. The processor uses its low five
// bits.
void X86Encoder::shift_cl(HostShift op, uint8_t dst, HostWidth width) {
  rm_instruction(width, false, sized(SHIFT_CL, width), static_cast<uint8_t>(op), dst);
}

void X86Encoder::shift_imm(HostShift op, uint8_t dst, uint8_t count, HostWidth width) {
  rm_instruction(width, false, sized(SHIFT_IMM, width), static_cast<uint8_t>(op), dst);
  byte(count);
}

// The source goes into the reg field, supplies the bits shifted in and is not changed. Words and
// dwords only.
void X86Encoder::double_shift(bool left, uint8_t dst, uint8_t src, HostWidth width) {
  rm_instruction(width, true, left ? SHLD_CL : SHRD_CL, src, dst);
}

void X86Encoder::unary(HostUnary op, uint8_t reg, HostWidth width) {
  rm_instruction(width, false, sized(GROUP3, width), static_cast<uint8_t>(op), reg);
}

// Here the destination is in the reg field, the reverse of the register form of alu.
void X86Encoder::imul(HostReg dst, uint8_t src, HostWidth width) { rm_instruction(width, true, IMUL_REG, dst, src); }

void X86Encoder::imul_imm(HostReg dst, uint8_t src, uint32_t value, HostWidth width) {
  rm_instruction(width, false, IMUL_IMM, dst, src);
  imm(value, width);
}

// Both registers change: dst receives the sum and src the old dst.
void X86Encoder::xadd(uint8_t dst, uint8_t src, HostWidth width) { rm_instruction(width, true, sized(XADD, width), src, dst); }

void X86Encoder::cmpxchg(uint8_t dst, uint8_t src, HostWidth width) {
  rm_instruction(width, true, sized(CMPXCHG, width), src, dst);
}

// HOST_BYTE only keeps the 66 prefix out. Just the byte register is written, so the rest of the
// full register keeps its old bits. Example: E into CL gives 0F 94 C1.
void X86Encoder::setcc(HostCondition condition, uint8_t reg8) {
  rm_instruction(HOST_BYTE, true, static_cast<uint8_t>(SETCC + static_cast<uint8_t>(condition)), 0, reg8);
}

void X86Encoder::mov_indexed(HostReg dst, HostReg index, uint32_t scale, uint32_t disp) {
  uint8_t scale_bits = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
  byte(MOV_REG_RM + 1);
  byte(static_cast<uint8_t>(dst << 3 | RM_SIB));
  byte(static_cast<uint8_t>(scale_bits << 6 | index << 3 | SIB_NO_BASE));
  dword(disp);
}

void X86Encoder::load_based(uint8_t reg, HostReg base, int32_t disp, HostWidth width) {
  operand_size(width);
  byte(sized(MOV_REG_RM, width));
  modrm_based(reg, base, disp, false);
}

void X86Encoder::store_based(HostReg base, int32_t disp, uint8_t reg, HostWidth width) {
  operand_size(width);
  byte(sized(MOV_RM_REG, width));
  modrm_based(reg, base, disp, false);
}

void X86Encoder::movzx_based(HostReg dst, HostReg base, int32_t disp, HostWidth from) {
  byte(TWO_BYTE);
  byte(sized(MOVZX, from));
  modrm_based(dst, base, disp, false);
}

// --- Transfers ------------------------------------------------------------------------

void X86Encoder::push_imm(uint32_t imm) {
  // The host sign-extends the short form, so 0xFFFFFFFF fits in 6A FF, while 0x80 needs the
  // five-byte form.
  auto value = static_cast<int32_t>(imm);
  if (value >= INT8_MIN && value <= INT8_MAX) {
    byte(PUSH_IMM8);
    byte(static_cast<uint8_t>(imm));
  } else {
    byte(PUSH_IMM32);
    dword(imm);
  }
}

void X86Encoder::call(const void* target) {
  // The watcher runs before the opcode is written because it may emit code and move at_. The
  // distance in relative() must be taken from the position after that. A watcher that emits a call
  // through this encoder is entered again.
  if (watch_) watch_(*this, target);
  ++calls_;
  byte(CALL_REL32);
  relative(target);
}

void X86Encoder::call(HostAbs pointer) {
  if (watch_) watch_(*this, nullptr);
  ++calls_;
  // pointer is the address of the cell holding the target, which the processor reads each time the
  // call runs. The ModRM byte is 2 x 8 + 5 = 0x15.
  rm_instruction(HOST_DWORD, false, CALL_INDIRECT, CALL_INDIRECT_FIELD, pointer);
}

void X86Encoder::jmp(const void* target) {
  byte(JMP_REL32);
  relative(target);
}

void X86Encoder::jcc(HostCondition condition, const void* target) {
  byte(TWO_BYTE);
  byte(static_cast<uint8_t>(JCC_REL32 + static_cast<uint8_t>(condition)));
  relative(target);
}

// Returns the address of the displacement byte, which the caller keeps for bind(). Until then the
// zero makes the jump fall through to the next instruction.
uint8_t* X86Encoder::jcc_forward(HostCondition condition) {
  byte(static_cast<uint8_t>(JCC_REL8 + static_cast<uint8_t>(condition)));
  byte(0);
  return at_ - 1;
}

uint8_t* X86Encoder::jmp_forward() {
  byte(JMP_REL8);
  byte(0);
  return at_ - 1;
}

// Counts from the byte after the displacement to the current position: a byte at 0x101 bound at
// 0x110 receives 0x0E. The distance must not exceed 127, since one signed byte holds it; use the
// far pair for longer spans.
void X86Encoder::bind(uint8_t* displacement) { *displacement = static_cast<uint8_t>(at_ - (displacement + 1)); }

uint8_t* X86Encoder::jcc_forward_far(HostCondition condition) {
  byte(TWO_BYTE);
  byte(static_cast<uint8_t>(JCC_REL32 + static_cast<uint8_t>(condition)));
  dword(0);
  return at_ - 4;
}

// The far counterpart counts from the end of its four-byte field. It must be given a pointer from
// jcc_forward_far, as bind() fills one byte only.
void X86Encoder::bind_far(uint8_t* displacement) {
  auto distance = static_cast<uint32_t>(at_ - (displacement + 4));
  std::memcpy(displacement, &distance, 4);
}

// The displacement counts from the end of this two-byte jump, so -2 would jump to itself.
void X86Encoder::jcc_short(HostCondition condition, int8_t displacement) {
  byte(static_cast<uint8_t>(JCC_REL8 + static_cast<uint8_t>(condition)));
  byte(static_cast<uint8_t>(displacement));
}

