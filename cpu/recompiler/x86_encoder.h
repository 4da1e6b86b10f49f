// The host x86 code writer of the translator: named 32-bit x86
// instructions, each written at the output position, which then moves past
// it. Memory operands are fixed addresses (the fields of the state block,
// absolute because the program is position-dependent) or a base register
// with an index and a displacement (address arithmetic). Nothing is
// checked against the end of the output: the translator bounds what one
// guest instruction may emit before it starts.
#pragma once

#include <cstdint>

// General registers by their encoding; the byte registers share the
// numbers (AL CL DL BL AH CH DH BH).
enum HostReg : uint8_t { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
enum HostReg8 : uint8_t { AL, CL, DL, BL, AH, CH, DH, BH };

// The eight ALU operations in the order of their opcodes and group fields.
enum class HostAlu : uint8_t { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };

// Conditions in the order of the Jcc opcodes; a condition XOR 1 is its
// opposite.
enum class HostCondition : uint8_t { O, NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G };
inline HostCondition host_opposite(HostCondition c) { return static_cast<HostCondition>(static_cast<uint8_t>(c) ^ 1); }

// Operand widths in bytes.
enum HostWidth : uint8_t { HOST_BYTE = 1, HOST_WORD = 2, HOST_DWORD = 4 };

// A memory operand at a fixed address.
struct HostAbs {
  uint32_t address;
};
HostAbs host_abs(const void* field);

// No index register in a based address.
constexpr uint8_t HOST_NO_INDEX = 0xFF;

class X86Encoder {
 public:
  explicit X86Encoder(uint8_t* at) : at_(at) {}
  uint8_t* position() const { return at_; }

  // --- Moves ---------------------------------------------------------------
  // reg = [abs], [abs] = reg (a byte register for HOST_BYTE).
  void mov(uint8_t reg, HostAbs src, HostWidth width);
  void mov(HostAbs dst, uint8_t reg, HostWidth width);
  // 32-bit register to register.
  void mov(HostReg dst, HostReg src);
  void mov_imm(HostReg dst, uint32_t imm);
  void mov_imm8(HostReg8 dst, uint8_t imm);
  void mov_imm(HostAbs dst, uint32_t imm, HostWidth width);
  // Zero extension of a byte or word: from memory, or from a byte or word
  // register (a byte register for HOST_BYTE).
  void movzx(HostReg dst, HostAbs src, HostWidth from);
  void movzx(HostReg dst, uint8_t src, HostWidth from);
  void movsx(HostReg dst, HostAbs src, HostWidth from);
  void movsx(HostReg dst, uint8_t src, HostWidth from);
  // dst = base + disp (8-bit displacement where it fits, or always 32-bit).
  void lea(HostReg dst, HostReg base, int32_t disp);
  void lea_disp32(HostReg dst, HostReg base, int32_t disp);
  // dst = base + index x scale + disp; base HOST_NO_INDEX for none.
  void lea(HostReg dst, uint8_t base, HostReg index, uint32_t scale, int32_t disp);

  // --- Arithmetic -------------------------------------------------------------
  void alu(HostAlu op, HostAbs dst, uint8_t src, HostWidth width);
  void alu(HostAlu op, uint8_t dst, HostAbs src, HostWidth width);
  void alu(HostAlu op, uint8_t dst, uint8_t src, HostWidth width);
  void alu_imm(HostAlu op, HostAbs dst, uint32_t imm, HostWidth width);
  void alu_imm(HostAlu op, uint8_t dst, uint32_t imm, HostWidth width);
  void test(HostAbs dst, uint8_t src, HostWidth width);
  void test(uint8_t dst, uint8_t src, HostWidth width);
  void test_imm(HostAbs dst, uint32_t imm, HostWidth width);
  void test_imm(uint8_t dst, uint32_t imm, HostWidth width);
  void inc(HostAbs dst, HostWidth width) { inc_dec(0, dst, width); }
  void dec(HostAbs dst, HostWidth width) { inc_dec(1, dst, width); }
  void inc(uint8_t reg, HostWidth width) { inc_dec(0, reg, width); }
  void dec(uint8_t reg, HostWidth width) { inc_dec(1, reg, width); }
  // bt reg, bit: CF = the bit.
  void bt_imm(HostReg reg, uint8_t bit);

  // --- Flags and the stack ----------------------------------------------------
  void pushfd() { byte(0x9C); }
  void popfd() { byte(0x9D); }
  void lahf() { byte(0x9F); }
  void push(HostReg reg) { byte(0x50 + reg); }
  void pop(HostReg reg) { byte(0x58 + reg); }

  // --- Transfers ------------------------------------------------------------------
  void call(const void* target);
  void call(HostAbs pointer);
  void jmp(const void* target);
  void jcc(HostCondition condition, const void* target);
  void ret() { byte(0xC3); }
  // Short forward jumps: the displacement is filled in by bind().
  uint8_t* jcc_forward(HostCondition condition);
  uint8_t* jmp_forward();
  void bind(uint8_t* displacement);
  // A short jump of a known displacement.
  void jcc_short(HostCondition condition, int8_t displacement);

  // The 4-byte operand of a jump to target whose opcode is the byte before
  // it, written alone: an exit keeps a jump's operand ready behind another
  // instruction, which a rewrite of that byte into E9 makes a jump.
  void jump_operand(const void* target);

  // Raw bytes, for what no named instruction writes (tests only).
  void byte(uint8_t b) { *at_++ = b; }
  void dword(uint32_t d);

 private:
  // The r/m operand of an instruction: a fixed address or a register.
  struct Rm {
    Rm(HostAbs at) : is_register(false), value(at.address) {}
    Rm(uint8_t reg) : is_register(true), value(reg) {}
    bool is_register;
    uint32_t value;
  };
  // [66] [0F] opcode, then the ModRM byte (and the address) of reg_field
  // and rm; 66 for HOST_WORD.
  void rm_instruction(HostWidth width, bool two_byte, uint8_t opcode, uint8_t reg_field, Rm rm);
  void alu_imm_rm(HostAlu op, Rm dst, uint32_t value, HostWidth width);
  void test_imm_rm(Rm dst, uint32_t value, HostWidth width);
  void inc_dec(uint8_t field, Rm dst, HostWidth width);
  void extend(uint8_t opcode, HostReg dst, Rm src, HostWidth from);
  void operand_size(HostWidth width);
  void modrm_based(uint8_t reg_field, HostReg base, int32_t disp, bool force32);
  void imm(uint32_t value, HostWidth width);
  void relative(const void* target);

  uint8_t* at_;
};
