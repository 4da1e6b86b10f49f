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

// Shifts and rotates in the order of their group fields.
enum class HostShift : uint8_t { ROL, ROR, RCL, RCR, SHL, SHR, SAL, SAR };
// Group 3's operations on one operand, by their group fields.
enum class HostUnary : uint8_t { NOT = 2, NEG, MUL, IMUL, DIV, IDIV };
// The bit tests in the order of their opcodes (0F A3, AB, B3, BB).
enum class HostBitOp : uint8_t { BT, BTS, BTR, BTC };

// Operand widths in bytes.
enum HostWidth : uint8_t { HOST_BYTE = 1, HOST_WORD = 2, HOST_DWORD = 4 };

// A memory operand at a fixed address.
struct HostAbs {
  uint32_t address;
};
HostAbs host_abs(const void* field);

// No index register in a based address.
constexpr uint8_t HOST_NO_INDEX = 0xFF;

// A memory operand [base + index x scale + disp]: base or index may be
// HOST_NO_INDEX (an absolute table indexed by a register, or a register
// with a displacement).
struct HostMem {
  uint8_t base;
  uint8_t index;
  uint8_t scale;
  int32_t disp;
};
inline HostMem host_mem(HostReg base, int32_t disp = 0) { return {base, HOST_NO_INDEX, 1, disp}; }
inline HostMem host_mem(HostReg base, HostReg index, int32_t disp = 0) { return {base, index, 1, disp}; }
inline HostMem host_table(const void* table, HostReg index, uint8_t scale) {
  return {HOST_NO_INDEX, index, scale, static_cast<int32_t>(reinterpret_cast<uintptr_t>(table))};
}

class X86Encoder {
 public:
  explicit X86Encoder(uint8_t* at) : at_(at) {}
  uint8_t* position() const { return at_; }
  // The calls emitted so far: anything called may have written guest memory.
  uint32_t calls() const { return calls_; }
  // Called with each call's target (null for a call through memory) before
  // the call is written: its writer may put code in front of it.
  using CallWatch = void (*)(X86Encoder& out, const void* target);
  void watch_calls(CallWatch watch) { watch_ = watch; }

  // --- Moves ---------------------------------------------------------------
  // reg = [abs], [abs] = reg (a byte register for HOST_BYTE).
  void mov(uint8_t reg, HostAbs src, HostWidth width);
  void mov(HostAbs dst, uint8_t reg, HostWidth width);
  // 32-bit register to register.
  void mov(HostReg dst, HostReg src);
  // Through a based or indexed memory operand.
  void mov(uint8_t reg, HostMem src, HostWidth width);
  void mov(HostMem dst, uint8_t reg, HostWidth width);
  void movzx(HostReg dst, HostMem src, HostWidth from);
  void alu_imm(HostAlu op, HostMem dst, uint32_t imm, HostWidth width);
  void test_imm(HostMem dst, uint32_t imm, HostWidth width);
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
  // The bit tests with a bit number from a register or an immediate
  // (0F A3 AB B3 BB, 0F BA /4-/7); the destination a register.
  void bit(HostBitOp op, uint8_t dst, uint8_t src, HostWidth width);
  void bit_imm(HostBitOp op, uint8_t dst, uint8_t bit, HostWidth width);
  void bit_imm(HostBitOp op, HostAbs dst, uint8_t bit, HostWidth width);
  // bsf and bsr: dst = the index of the lowest or highest set bit of src.
  void bit_scan(bool reverse, HostReg dst, uint8_t src, HostWidth width);
  // A shift or rotate of a register or a field by CL, or of a register by
  // an immediate count.
  void shift_cl(HostShift op, uint8_t dst, HostWidth width);
  void shift_imm(HostShift op, uint8_t dst, uint8_t count, HostWidth width);
  // shld and shrd dst, src, cl.
  void double_shift(bool left, uint8_t dst, uint8_t src, HostWidth width);
  // NOT, NEG, MUL, IMUL, DIV, IDIV of a register (the accumulator pair
  // AL/AX/EAX with AH/DX/EDX for the last four).
  void unary(HostUnary op, uint8_t reg, HostWidth width);
  // imul dst, src and imul dst, src, imm (words and dwords).
  void imul(HostReg dst, uint8_t src, HostWidth width);
  void imul_imm(HostReg dst, uint8_t src, uint32_t imm, HostWidth width);
  // xadd, cmpxchg (the accumulator AL/AX/EAX) and bswap.
  void xadd(uint8_t dst, uint8_t src, HostWidth width);
  void cmpxchg(uint8_t dst, uint8_t src, HostWidth width);
  void bswap(HostReg reg) { byte(0x0F); byte(static_cast<uint8_t>(0xC8 + reg)); }
  // setcc of a byte register.
  void setcc(HostCondition condition, uint8_t reg8);
  // The decimal adjustments of AL and AX, and the conversions of the
  // accumulator (cbw for words is cwde behind 66, cwd is cdq behind 66).
  void daa() { byte(0x27); }
  void das() { byte(0x2F); }
  void aaa() { byte(0x37); }
  void aas() { byte(0x3F); }
  void aam(uint8_t base) { byte(0xD4); byte(base); }
  void aad(uint8_t base) { byte(0xD5); byte(base); }
  void cbw(HostWidth width) { operand_size(width); byte(0x98); }
  void cwd(HostWidth width) { operand_size(width); byte(0x99); }
  // reg = [index x scale + disp] (a table entry chosen at run time).
  void mov_indexed(HostReg dst, HostReg index, uint32_t scale, uint32_t disp);
  // reg = [base + disp] and [base + disp] = reg.
  void load_based(uint8_t reg, HostReg base, int32_t disp, HostWidth width);
  void store_based(HostReg base, int32_t disp, uint8_t reg, HostWidth width);
  // movzx reg, [base + disp].
  void movzx_based(HostReg dst, HostReg base, int32_t disp, HostWidth from);

  // --- Flags and the stack ----------------------------------------------------
  void pushfd() { byte(0x9C); }
  void popfd() { byte(0x9D); }
  void lahf() { byte(0x9F); }
  void push(HostReg reg) { byte(0x50 + reg); }
  void push_imm(uint32_t imm);
  void pop(HostReg reg) { byte(0x58 + reg); }

  // --- Transfers ------------------------------------------------------------------
  void call(const void* target);
  void call(HostAbs pointer);
  void jmp(const void* target);
  void jcc(HostCondition condition, const void* target);
  void ret() { byte(0xC3); }
  void nop() { byte(0x90); }
  // Short forward jumps: the displacement is filled in by bind().
  uint8_t* jcc_forward(HostCondition condition);
  uint8_t* jmp_forward();
  void bind(uint8_t* displacement);
  // A conditional forward jump of any distance (rel32), filled in by
  // bind_far().
  uint8_t* jcc_forward_far(HostCondition condition);
  void bind_far(uint8_t* displacement);
  // A short jump of a known displacement.
  void jcc_short(HostCondition condition, int8_t displacement);

  // Raw bytes, for what no named instruction writes (tests only).
  void byte(uint8_t b) { *at_++ = b; }
  void dword(uint32_t d);

 private:
  // The r/m operand of an instruction: a fixed address or a register.
  struct Rm {
    Rm(HostAbs at) : is_register(false), value(at.address) {}
    Rm(uint8_t reg) : is_register(true), value(reg) {}
    Rm(HostMem m) : is_register(false), value(0), memory(m), is_memory(true) {}
    bool is_register;
    uint32_t value;
    HostMem memory{};
    bool is_memory = false;
  };
  void modrm_memory(uint8_t reg_field, const HostMem& m);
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
  uint32_t calls_ = 0;
  CallWatch watch_ = nullptr;
};
