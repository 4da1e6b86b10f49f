// The opcodes the generated programs draw from: every one-byte and two-byte
// instruction of the i486 that a user-level or ring-0 program can run
// without a descriptor of its own, one row per opcode (or per opcode and
// reg field where the group's members differ), with what a generator needs
// to write a valid encoding of it and to keep its program bounded: the
// operand form, the immediate, the width, which operands it writes, the
// registers it writes beside them, the flags it reads, writes and leaves
// undefined, and what must be set up around it.
//
// Left out: far transfers and task switches, segment loads of other
// selectors, control, debug and test registers, LGDT, LIDT, LLDT, LTR,
// LMSW, LSS, HLT (the program's end), the FPU escapes and WAIT, and IRET
// (the interrupt handler's own).
#pragma once

#include <cstdint>

namespace opcodes {

// Registers by encoding number, as a mask.
constexpr uint8_t R_AX = 0x01;
constexpr uint8_t R_CX = 0x02;
constexpr uint8_t R_DX = 0x04;
constexpr uint8_t R_BX = 0x08;
constexpr uint8_t R_SP = 0x10;
constexpr uint8_t R_BP = 0x20;
constexpr uint8_t R_SI = 0x40;
constexpr uint8_t R_DI = 0x80;
constexpr uint8_t R_ALL_BUT_SP = 0xEF;

// Arithmetic flags.
constexpr uint16_t CF = 0x001;
constexpr uint16_t PF = 0x004;
constexpr uint16_t AF = 0x010;
constexpr uint16_t ZF = 0x040;
constexpr uint16_t SF = 0x080;
constexpr uint16_t OF = 0x800;
constexpr uint16_t ALL = OF | SF | ZF | AF | PF | CF;
// What a condition code may test.
constexpr uint16_t CONDITIONS = OF | SF | ZF | PF | CF;

enum Form : uint8_t {
  F_NONE,   // the opcode alone
  F_EG,     // ModRM: the r/m operand E and the register G of the reg field
  F_E,      // ModRM whose reg field is the row's `sub`
  F_ESREG,  // ModRM whose reg field is a segment register (ES-GS)
  F_ALU,    // ALU operation `sub` in any of its forms (00-3D, 80-83)
  F_ACC,    // AL or eAX, then an immediate
  F_OPREG,  // a register in the opcode's low three bits
  F_MOFFS,  // MOV with a direct offset
};

enum Imm : uint8_t {
  I_NONE,
  I_B,        // imm8
  I_W,        // imm16
  I_Z,        // imm16 or imm32 by the operand size
  I_COUNT,    // a shift count: imm8
  I_NONZERO,  // imm8 other than 0 (AAM)
};

enum Width : uint8_t {
  W_BYTE,
  W_OPERAND,  // 16 or 32 bits by the operand size
  W_16,
  W_32,
};

// The size of the r/m operand where it is not the instruction's width.
enum ESize : uint8_t {
  E_SAME,
  E_BYTE,    // MOVZX/MOVSX from a byte
  E_WORD,    // from a word; selectors
  E_DOUBLE,  // BOUND: two operands
  E_FAR,     // a far pointer: the offset, then the selector
  E_SIX,     // SGDT, SIDT
};

// Roles of the operands.
constexpr uint8_t E_WRITTEN = 0x01;  // the r/m operand is written
constexpr uint8_t G_WRITTEN = 0x02;  // the reg field's register is written
constexpr uint8_t MEM_ONLY = 0x04;   // the r/m operand is memory
constexpr uint8_t REG_ONLY = 0x08;   // the r/m operand is a register
constexpr uint8_t ADDRESS = 0x10;    // the memory operand is an address alone, never accessed
constexpr uint8_t STRING = 0x20;     // a string instruction (REP prefixes repeat it)
constexpr uint8_t MAY_FAULT = 0x40;  // may raise an exception (its flags are pushed)

// Where a row runs.
constexpr uint8_t REAL = 1;
constexpr uint8_t PROT = 2;
constexpr uint8_t BOTH = REAL | PROT;

// What the generator sets up around an instruction.
enum Need : uint8_t {
  N_NONE,
  N_DIVIDE,       // a divisor other than 0 and a quotient that fits
  N_SHIFT,        // a count by the immediate, or 1 (D0, D1): the flags by the count
  N_SHIFT_CL,     // the count in CL
  N_DOUBLE,       // SHLD, SHRD: a count within the width
  N_DOUBLE_CL,
  N_STRING,       // SI, DI and a small count
  N_PORT_IMM,     // a port of the mini machine that fits a byte
  N_PORT_DX,      // a port in DX
  N_XLAT,         // BX on a table of 256 bytes in the window
  N_BIT_OFFSET,   // a small bit offset in G for a memory operand
  N_PUSH,         // the stack grows by the operand size
  N_POP,          // the stack shrinks by it: only what this body pushed
  N_PUSHA,
  N_POPA,
  N_POPF,         // the value popped is a pushed immediate of chosen flags
  N_SEGMENT,      // PUSH sreg, then POP of a segment of the same kind
  N_MOVE_SREG,    // MOV sreg, r16 with that segment's selector
  N_FAR_POINTER,  // LES, LDS, LFS, LGS of a pointer holding the data selector
  N_SELECTOR,     // a selector in E (VERR, VERW, LAR, LSL)
  N_ENTER,        // ENTER, a short body, LEAVE
  N_INT,          // INT n, INT 3, INTO: the handler returns
  N_CONDITION,    // SETcc: a condition in the opcode's low nibble
  N_BOUND,        // bounds stored and an index mostly between them in G
};

struct Row {
  uint16_t opcode;  // 0x0Fxx for a two-byte opcode; the first of a run of them
  Form form;
  int8_t sub;  // the reg field for F_E, the ALU operation for F_ALU
  Imm imm;
  Width width;
  ESize e_size;
  uint8_t roles;
  uint8_t implicit;  // registers written beside the operands
  uint16_t reads;    // flags read
  uint16_t writes;   // flags written
  uint16_t leaves;   // of those, flags left undefined
  Need need;
  uint8_t modes;
};

extern const Row ROWS[];
extern const uint32_t ROW_COUNT;

// The ALU operations by their number (the reg field of 80-83, the opcode's
// bits 3-5): the flags each reads, writes and leaves, and whether it
// writes its destination (CMP does not).
struct AluOperation {
  uint16_t reads;
  uint16_t leaves;
  bool writes_destination;
};
extern const AluOperation ALU_OPERATIONS[8];

}  // namespace opcodes
