// Opcode dispatch: the handler tables, the handler contract, prefixes and
// the 0F escape.
//
// Adding an instruction group: write cpu/interp/<group>.cpp with its
// handlers and one function `void cpu_install_<group>_ops()` that stores
// them with cpu_set_opcode, cpu_set_opcode_0f, cpu_set_group_op (and, for
// handlers written once per operand size, cpu_set_opcode_sized; for the
// handlers that exist once per stack width, cpu_set_stack_variants or
// cpu_set_stack_variants_sized; for the 486 opcodes, cpu_set_486_opcode;
// cpu_set_opcode_0f_sized for the 0F handlers of each operand size).
// Declare that function in the list below and call it from
// cpu_build_tables in dispatch.cpp. Every entry nobody fills raises the
// invalid-opcode exception.
//
// The handler contract. A handler gets `code`, its opcode byte (for a 0F
// handler the byte after 0F); at least CPU_FETCH_WINDOW bytes from there may
// be read, and never more than the instruction's own bytes. It stores in
// cpu.instr_length how far the run loop moves EIP:
//   - its length counted from its opcode byte (prefixes and the 0F escape
//     add their own bytes afterwards);
//   - for a taken relative jump, that length plus the displacement;
//   - 0 when it has set EIP itself, and then it sets CPU_MODE_REFETCH_BIT:
//     length 0 with that bit tells the prefix handler not to add the prefix
//     bytes (0 without it is a jump to its own opcode byte). A 0F
//     handler that sets EIP itself stores -1, because the escape adds one
//     unconditionally;
//   - when the instruction is to run again (HLT, a stopped REP engine),
//     minus the prefix bytes (cpu_run_again), so that EIP stays on the
//     first prefix.
// cpu.prefix_count prefix bytes stand in front of the opcode byte (EIP is
// the first of them), so a return address is eip + prefix_count + length.
//
// Memory operands: cpu_ea(code) runs the address decoder of the ModRM byte
// at code[1]; it sets instr_length through the displacement and cpu.seg_index;
// an immediate follows at code[cpu.instr_length]. Register forms (mod 3) set
// instr_length themselves. Operands are read and written through
// memory_access.h, flags set through flags.h. A fault is raised with
// cpu_raise_fault / cpu_raise_fault_code (cpu.h), or cpu_invalid_opcode.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cpu/interp/cpu.h"
#include "cpu/interp/instruction_bytes.h"

using CpuOpHandler = void (*)(const uint8_t* code);
// A group sub-operation. `operand` is the value read from memory (memory
// rows) or the register slot (register rows); `source` the immediate or the
// count. Rows whose handlers decode for themselves use `code` alone.
using CpuGroupOp = void (*)(const uint8_t* code, uint32_t operand, uint32_t source);

// Bytes that can be read from a handler's code pointer.
constexpr intptr_t CPU_FETCH_WINDOW = 16;
// The longest instruction the i386 accepts, prefixes included.
constexpr uint32_t CPU_MAX_INSTRUCTION_LENGTH = 15;

constexpr int CPU_GROUP_ROWS = 34;

// Rows of CpuGroupOpTable. Rows 0-5 stay empty: group 1 (80-83) picks its
// operation in the body it shares with the run loop (op_bodies.h).
enum CpuGroupRow {
  CPU_GROUP_80_MEM = 0,   // 80, 82
  CPU_GROUP_80_REG = 1,
  CPU_GROUP_81_MEM16 = 2,  // 81, 83
  CPU_GROUP_81_MEM32 = 3,
  CPU_GROUP_81_REG16 = 4,
  CPU_GROUP_81_REG32 = 5,
  CPU_GROUP_8E = 6,
  CPU_GROUP_C0_MEM = 7,
  CPU_GROUP_C0_REG = 8,
  CPU_GROUP_C1_MEM16 = 9,
  CPU_GROUP_C1_MEM32 = 10,
  CPU_GROUP_C1_REG16 = 11,
  CPU_GROUP_C1_REG32 = 12,
  CPU_GROUP_D0_MEM = 13,
  CPU_GROUP_D0_REG = 14,
  CPU_GROUP_D1_MEM16 = 15,
  CPU_GROUP_D1_MEM32 = 16,
  CPU_GROUP_D1_REG16 = 17,
  CPU_GROUP_D1_REG32 = 18,
  CPU_GROUP_D2_MEM = 19,
  CPU_GROUP_D2_REG = 20,
  CPU_GROUP_D3_16 = 21,
  CPU_GROUP_D3_32 = 22,
  CPU_GROUP_F6 = 23,
  CPU_GROUP_F7_16 = 24,
  CPU_GROUP_F7_32 = 25,
  CPU_GROUP_FF_16 = 26,
  CPU_GROUP_FF_32 = 27,
  CPU_GROUP_0F00_MEM = 28,
  CPU_GROUP_0F00_REG = 29,
  CPU_GROUP_0F01_MEM = 30,
  CPU_GROUP_0F01_REG = 31,
  CPU_GROUP_0FBA_16 = 32,
  CPU_GROUP_0FBA_32 = 33,
};

// CpuOpcodeTable and CpuOpcode0FTable serve 16-bit operands,
// CpuOpcodeTable32 and CpuOpcode0FTable32 32-bit ones: an opcode whose work
// depends on the operand size may hold a handler written for each size in
// them (cpu_set_opcode_sized, cpu_set_opcode_0f_sized), so that it needs no
// size test; every other entry is the same in both.
extern CpuOpHandler CpuOpcodeTable[256];
extern CpuOpHandler CpuOpcodeTable32[256];
extern CpuOpHandler CpuOpcode0FTable[256];
extern CpuOpHandler CpuOpcode0FTable32[256];
extern CpuGroupOp CpuGroupOpTable[CPU_GROUP_ROWS][8];

// The one-byte table of the current operand size.
inline const CpuOpHandler* cpu_opcode_table() {
  return (cpu_mode & CPU_MODE_OPSIZE32) ? CpuOpcodeTable32 : CpuOpcodeTable;
}

// Filling the tables (from the install functions).
void cpu_set_opcode(uint8_t opcode, CpuOpHandler handler);
// One handler per operand size.
void cpu_set_opcode_sized(uint8_t opcode, CpuOpHandler size16, CpuOpHandler size32);
void cpu_set_opcode_0f(uint8_t opcode, CpuOpHandler handler);
void cpu_set_opcode_0f_sized(uint8_t opcode, CpuOpHandler size16, CpuOpHandler size32);
void cpu_set_group_op(int row, uint32_t reg_field, CpuGroupOp op);
// The two variants of 50-5F, C3 and E8 that the stack-size switch swaps in,
// the same for both operand sizes or one per operand size.
void cpu_set_stack_variants(uint8_t opcode, CpuOpHandler stack16, CpuOpHandler stack32);
void cpu_set_stack_variants_sized(uint8_t opcode, CpuOpHandler stack16_size16, CpuOpHandler stack16_size32,
                                  CpuOpHandler stack32_size16, CpuOpHandler stack32_size32);
// A 0F handler that exists only on the 486 CPU type; the reset installs it
// or the invalid-opcode handler.
void cpu_set_486_opcode(uint8_t opcode_0f, CpuOpHandler handler);
// The engines of REP/REPNE string instructions: called for a string opcode
// that follows F2 or F3 (with the prefixes applied), with repne set for F2.
// It reports the opcode's length like any handler (the prefix bytes are
// added by the prefix handler), or 0 when it stopped at the cycle budget.
using CpuRepEntry = void (*)(const uint8_t* code, bool repne);
void cpu_set_rep_entry(CpuRepEntry entry);

// Builds every table (once, before the first instruction).
void cpu_build_tables();
// The entries of the stack-size switch and of the CPU type.
void cpu_select_stack_handlers(bool stack32);
void cpu_select_486_opcodes(bool enabled);

// The install functions of the instruction groups.
void cpu_install_move_ops();          // move.cpp
void cpu_install_near_control_ops();  // near_control.cpp
void cpu_install_flag_ops();          // flags.cpp
void cpu_install_alu_ops();           // alu.cpp
void cpu_install_stack_ops();         // stack_ops.cpp
void cpu_install_conditional_ops();   // conditional.cpp
void cpu_install_muldiv_ops();        // muldiv.cpp
void cpu_install_shift_ops();         // shift.cpp
void cpu_install_fpu_ops();           // fpu.cpp
void cpu_install_string_ops();        // string.cpp
void cpu_install_far_ops();           // far_control.cpp
void cpu_install_io_ops();            // io.cpp
void cpu_install_system_ops();        // system.cpp
void cpu_install_bit_ops();           // bit_ops.cpp
void cpu_install_i486_ops();          // i486.cpp

// In V86 mode, #GP(0) for a port the I/O permission bitmap refuses
// (io.cpp); unwinds with eip on the instruction.
void cpu_io_check_port(uint32_t port);
// Every port access of the interpreter (io.cpp): the port bus, after which
// the run loop reloads its locals (a handler may arm an event or write the
// live mode word).
uint32_t cpu_port_in(uint32_t port, uint32_t size);
void cpu_port_out(uint32_t port, uint32_t size, uint32_t value);

// Handlers of this layer.
void cpu_op_escape_0f(const uint8_t* code);    // 0F with 16-bit operands
void cpu_op_escape_0f_32(const uint8_t* code);  // 0F with 32-bit operands
void cpu_prefix_segment(const uint8_t* code);  // 26 2E 36 3E 64 65
void cpu_prefix_opsize(const uint8_t* code);   // 66
void cpu_prefix_addrsize(const uint8_t* code);  // 67
void cpu_op_repne(const uint8_t* code);         // F2
void cpu_op_rep(const uint8_t* code);           // F3
void cpu_op_lock(const uint8_t* code);          // F0
// #UD with eip on the instruction; never returns.
[[noreturn]] void cpu_invalid_opcode(const uint8_t* code);
[[noreturn]] void cpu_group_invalid(const uint8_t* code, uint32_t operand, uint32_t source);

// Page-end assembly: makes the byte at instruction position
// cpu.prefix_count readable with CPU_FETCH_WINDOW bytes behind it (or the
// whole rest of its page, when the instruction ends in it) and
// returns where it now lies (in cpu.fetch_buffer). May raise #PF or #GP.
const uint8_t* cpu_fetch_assemble();

inline const uint8_t* cpu_fetch_ensure(const uint8_t* code) {
  intptr_t left = reinterpret_cast<intptr_t>(cpu.fetch_end) - reinterpret_cast<intptr_t>(code);
  if (left >= CPU_FETCH_WINDOW) return code;
  return cpu_fetch_assemble();
}

// EIP stays on the instruction's first prefix: it runs again.
inline void cpu_run_again() { cpu.instr_length = -static_cast<int32_t>(cpu.prefix_count); }
