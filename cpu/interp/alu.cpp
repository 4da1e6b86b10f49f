// Arithmetic, logic and data movement: the eight ALU operations in their six
// forms and in group 1, INC and DEC, TEST, XCHG, MOV with segment registers,
// CBW/CWDE, CWD/CDQ, XLAT and BOUND; and the dispatch of group 5 (FF).
// Group 3 (F6, F7) is in muldiv.cpp, LES and LDS in move.cpp.
//
// Handlers: 00-05 08-0D 10-15 18-1D 20-25 28-2D 30-35 38-3D, 40-4F, 62,
// 80-87, 8C, 8E, 91-99, A8, A9, D7, FE, FF.
// Group entries: 8E (row 6), FF reg 0 and 1 (rows 26, 27). Group 1
// (80-83) picks its operation in its body, which the run loop shares.
//
// Undefined flags: after AND, OR, XOR and TEST AF is 0 (flags.h). Every
// other operation here defines all the flags it writes.
#include "cpu/interp/alu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/op_bodies.h"
#include "cpu/interp/stack.h"

namespace {


constexpr uint32_t BOUND_VECTOR = 5;


// Operand access by width.
template <unsigned Bits>
inline uint32_t read_mem(uint32_t offset) {
  return cpu_read_sized<Bits>(offset, cpu.seg_index);
}

template <unsigned Bits>
inline uint32_t rmw_read_mem(uint32_t offset) {
  return cpu_rmw_read_sized<Bits>(offset, cpu.seg_index);
}

// --- The six forms -------------------------------------------------------

// Each form is a handler of its operand width; the bodies are shared with
// the run loop's in-line path (op_bodies.h).
template <int Op, unsigned Bits>
void alu_rm_r(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_alu_rm_r<Op, Bits>(a, code);
}

template <int Op, unsigned Bits>
void alu_r_rm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_alu_r_rm<Op, Bits>(a, code);
}

template <int Op, unsigned Bits, bool Store = cpu_alu_stores(Op)>
void alu_acc_imm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_alu_acc_imm<Op, Bits, Store>(a, code);
}

template <int Op>
void install_alu_forms() {
  uint8_t base = static_cast<uint8_t>(Op * 8);
  cpu_set_opcode(base + 0, alu_rm_r<Op, 8>);
  cpu_set_opcode_sized(base + 1, alu_rm_r<Op, 16>, alu_rm_r<Op, 32>);
  cpu_set_opcode(base + 2, alu_r_rm<Op, 8>);
  cpu_set_opcode_sized(base + 3, alu_r_rm<Op, 16>, alu_r_rm<Op, 32>);
  cpu_set_opcode(base + 4, alu_acc_imm<Op, 8>);
  cpu_set_opcode_sized(base + 5, alu_acc_imm<Op, 16>, alu_acc_imm<Op, 32>);
}

// --- Group 1 -------------------------------------------------------------

// 80 and 82 (r/m8, imm8), 81 (imm16/32) and 83 (imm8 sign-extended).
template <unsigned Bits, unsigned ImmBits>
void op_group1(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_group1<Bits, ImmBits>(a, code);
}

// --- INC, DEC ------------------------------------------------------------

// 40-47, 48-4F
template <bool Inc, uint32_t Reg, unsigned Bits>
void op_inc_dec_reg(const uint8_t*) {
  CpuFullAccess<> a;
  cpu_body_inc_dec_reg<Inc, Bits>(a, Reg);
}

template <bool Inc, unsigned Bits>
inline void inc_dec_rm(const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_rm_reg<Bits>(modrm, cpu_inc_dec<Inc, Bits>(cpu_rm_reg<Bits>(modrm)));
    cpu.instr_length = 2;
    return;
  }
  uint32_t r = cpu_inc_dec<Inc, Bits>(rmw_read_mem<Bits>(cpu_ea(code)));
  cpu.rmw_writeback(r);
}

// FE: reg 0 increments; every other reg value decrements.
void op_group4(const uint8_t* code) {
  if (CpuRegFieldTable[code[1]] == 0) inc_dec_rm<true, 8>(code);
  else inc_dec_rm<false, 8>(code);
}

// FF reg 0 and 1: `operand` is the value the dispatch read.
template <bool Inc, unsigned Bits>
void group5_inc_dec(const uint8_t* code, uint32_t operand, uint32_t) {
  uint32_t r = cpu_inc_dec<Inc, Bits>(operand);
  if (cpu_modrm_is_register(code[1])) cpu_set_rm_reg<Bits>(code[1], r);
  else cpu.rmw_writeback(r);
}

// FF: the operand of the operand size is read (memory with the
// read-modify-write read) and handed to the entry of the reg field, which
// may decode the address again. Reg 7 is invalid before anything is read.
template <unsigned Bits>
inline void group5(const uint8_t* code, int row) {
  uint8_t modrm = code[1];
  CpuGroupOp op = CpuGroupOpTable[row][CpuRegFieldTable[modrm]];
  if (op == cpu_group_invalid) cpu_invalid_opcode(code);
  uint32_t operand;
  if (cpu_modrm_is_register(modrm)) {
    operand = cpu_rm_reg<Bits>(modrm) & CPU_OPERAND_MASK<Bits>;
    cpu.instr_length = 2;
  } else {
    operand = rmw_read_mem<Bits>(cpu_ea(code));
  }
  op(code, operand, 0);
}

void op_group5(const uint8_t* code) {
  if (cpu_opsize32()) group5<32>(code, CPU_GROUP_FF_32);
  else group5<16>(code, CPU_GROUP_FF_16);
}

// --- TEST -------------------------------------------------------

// 84, 85
template <unsigned Bits>
void test_rm_r(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_test_rm_r<Bits>(a, code);
}

// --- XCHG ----------------------------------------------------------------

// 86, 87: with memory, the register takes the memory value before the old
// register value is written back.
template <unsigned Bits>
inline void xchg_rm_r(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t reg_value = cpu_reg_reg<Bits>(modrm);
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_reg_reg<Bits>(modrm, cpu_rm_reg<Bits>(modrm));
    cpu_set_rm_reg<Bits>(modrm, reg_value);
    cpu.instr_length = 2;
    return;
  }
  uint32_t memory_value = rmw_read_mem<Bits>(cpu_ea(code));
  cpu_set_reg_reg<Bits>(modrm, memory_value);
  cpu.rmw_writeback(reg_value);
}

void op_xchg_rm8_r8(const uint8_t* code) { xchg_rm_r<8>(code); }
void op_xchg_rm_r(const uint8_t* code) {
  if (cpu_opsize32()) xchg_rm_r<32>(code);
  else xchg_rm_r<16>(code);
}

// 91-97: eAX with the register of the low three bits.
template <uint32_t Reg>
void op_xchg_eax(const uint8_t*) {
  uint32_t eax = cpu.gpr[CPU_REG_EAX];
  if (cpu_opsize32()) {
    cpu.gpr[CPU_REG_EAX] = cpu.gpr[Reg];
    cpu.gpr[Reg] = eax;
  } else {
    cpu_set_reg16(CPU_REG_EAX, cpu.gpr[Reg]);
    cpu_set_reg16(Reg, eax);
  }
  cpu.instr_length = 1;
}

// --- Segment registers ---------------------------------------------------

// 8C: the selector of the reg field (6 and 7 read the spare slots, 0). To
// memory always a word; to a 32-bit register zero-extended.
void op_mov_rm_sreg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t selector = cpu.seg_selector[cpu_modrm_reg(modrm)] & 0xFFFF;
  if (cpu_modrm_is_register(modrm)) {
    if (cpu_opsize32()) cpu.gpr[cpu_modrm_rm(modrm)] = selector;
    else cpu_set_reg16(cpu_modrm_rm(modrm), selector);
    cpu.instr_length = 2;
  } else {
    uint32_t offset = cpu_ea(code);
    cpu_write16(offset, cpu.seg_index, selector);
  }
}

// Row 6 entries: `operand` is the selector.
template <uint32_t Segment>
void load_segment_entry(const uint8_t*, uint32_t operand, uint32_t) {
  cpu_load_segment(operand, Segment);
}

// MOV SS: no interrupt is recognised after it.
void load_stack_segment_entry(const uint8_t*, uint32_t operand, uint32_t) {
  cpu_mode |= CPU_MODE_IRQ_SHADOW;
  cpu_load_stack_segment(operand);
}

// 8E: MOV to CS and to the two spare slots is invalid, before any operand
// is read.
void op_mov_sreg_rm(const uint8_t* code) {
  uint8_t modrm = code[1];
  CpuGroupOp load = CpuGroupOpTable[CPU_GROUP_8E][CpuRegFieldTable[modrm]];
  if (load == cpu_group_invalid) cpu_invalid_opcode(code);
  uint32_t selector;
  if (cpu_modrm_is_register(modrm)) {
    selector = cpu.gpr[cpu_modrm_rm(modrm)] & 0xFFFF;
    cpu.instr_length = 2;
  } else {
    uint32_t offset = cpu_ea(code);
    selector = cpu_read16(offset, cpu.seg_index);
  }
  load(code, selector, 0);
}

// --- Conversions, XLAT, BOUND --------------------------------------------

// 98: CBW, CWDE
void op_cbw(const uint8_t*) {
  uint32_t eax = cpu.gpr[CPU_REG_EAX];
  if (cpu_opsize32()) cpu.gpr[CPU_REG_EAX] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(eax)));
  else cpu_set_reg16(CPU_REG_EAX, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(eax))));
  cpu.instr_length = 1;
}

// 99: CWD, CDQ
void op_cwd(const uint8_t*) {
  uint32_t eax = cpu.gpr[CPU_REG_EAX];
  if (cpu_opsize32()) cpu.gpr[CPU_REG_EDX] = (eax & 0x80000000) ? 0xFFFFFFFF : 0;
  else cpu_set_reg16(CPU_REG_EDX, (eax & 0x8000) ? 0xFFFF : 0);
  cpu.instr_length = 1;
}

// D7: AL = [BX + AL] (wrapping at 64 KB) or [EBX + AL].
void op_xlat(const uint8_t*) {
  uint32_t offset = cpu.gpr[CPU_REG_EBX] + (cpu.gpr[CPU_REG_EAX] & 0xFF);
  if (!(cpu_mode & CPU_MODE_ADDR32)) offset &= 0xFFFF;
  cpu_byte_regs()[0] = static_cast<uint8_t>(cpu_read8(offset, cpu.seg_index));
  cpu.instr_length = 1;
}

// 62: the signed index against the two bounds at the operand; out of range
// delivers vector 5 with EIP on the instruction. A register operand is
// invalid (the decoder raises it).
template <unsigned Bits>
inline void bound(const uint8_t* code) {
  using Signed = std::conditional_t<Bits == 16, int16_t, int32_t>;
  uint32_t offset = cpu_ea(code);
  auto lower = static_cast<Signed>(read_mem<Bits>(offset));
  auto upper = static_cast<Signed>(read_mem<Bits>(offset + Bits / 8));
  auto index = static_cast<Signed>(cpu_reg_reg<Bits>(code[1]));
  if (index < lower || index > upper) {
    cpu.eip = cpu.eip_start;
    cpu_raise_interrupt(BOUND_VECTOR);
  }
}

void op_bound(const uint8_t* code) {
  if (cpu_opsize32()) bound<32>(code);
  else bound<16>(code);
}

template <uint32_t... Reg>
void install_register_ops(std::integer_sequence<uint32_t, Reg...>) {
  ((cpu_set_opcode_sized(0x40 + Reg, op_inc_dec_reg<true, Reg, 16>, op_inc_dec_reg<true, Reg, 32>),
    cpu_set_opcode_sized(0x48 + Reg, op_inc_dec_reg<false, Reg, 16>, op_inc_dec_reg<false, Reg, 32>)),
   ...);
  ((Reg != 0 ? cpu_set_opcode(0x90 + Reg, op_xchg_eax<Reg>) : void()), ...);
}

}  // namespace

void cpu_install_alu_ops() {
  install_alu_forms<CPU_ALU_ADD>();
  install_alu_forms<CPU_ALU_OR>();
  install_alu_forms<CPU_ALU_ADC>();
  install_alu_forms<CPU_ALU_SBB>();
  install_alu_forms<CPU_ALU_AND>();
  install_alu_forms<CPU_ALU_SUB>();
  install_alu_forms<CPU_ALU_XOR>();
  install_alu_forms<CPU_ALU_CMP>();

  cpu_set_opcode(0x80, op_group1<8, 8>);
  cpu_set_opcode_sized(0x81, op_group1<16, 16>, op_group1<32, 32>);
  cpu_set_opcode(0x82, op_group1<8, 8>);
  cpu_set_opcode_sized(0x83, op_group1<16, 8>, op_group1<32, 8>);

  install_register_ops(std::make_integer_sequence<uint32_t, 8>());
  cpu_set_opcode(0xFE, op_group4);
  cpu_set_opcode(0xFF, op_group5);
  cpu_set_group_op(CPU_GROUP_FF_16, 0, group5_inc_dec<true, 16>);
  cpu_set_group_op(CPU_GROUP_FF_16, 1, group5_inc_dec<false, 16>);
  cpu_set_group_op(CPU_GROUP_FF_32, 0, group5_inc_dec<true, 32>);
  cpu_set_group_op(CPU_GROUP_FF_32, 1, group5_inc_dec<false, 32>);

  cpu_set_opcode(0x84, test_rm_r<8>);
  cpu_set_opcode_sized(0x85, test_rm_r<16>, test_rm_r<32>);
  cpu_set_opcode(0xA8, alu_acc_imm<CPU_ALU_AND, 8, false>);
  cpu_set_opcode_sized(0xA9, alu_acc_imm<CPU_ALU_AND, 16, false>, alu_acc_imm<CPU_ALU_AND, 32, false>);

  cpu_set_opcode(0x86, op_xchg_rm8_r8);
  cpu_set_opcode(0x87, op_xchg_rm_r);

  cpu_set_opcode(0x8C, op_mov_rm_sreg);
  cpu_set_opcode(0x8E, op_mov_sreg_rm);
  cpu_set_group_op(CPU_GROUP_8E, CPU_SEG_ES, load_segment_entry<CPU_SEG_ES>);
  cpu_set_group_op(CPU_GROUP_8E, CPU_SEG_SS, load_stack_segment_entry);
  cpu_set_group_op(CPU_GROUP_8E, CPU_SEG_DS, load_segment_entry<CPU_SEG_DS>);
  cpu_set_group_op(CPU_GROUP_8E, CPU_SEG_FS, load_segment_entry<CPU_SEG_FS>);
  cpu_set_group_op(CPU_GROUP_8E, CPU_SEG_GS, load_segment_entry<CPU_SEG_GS>);

  cpu_set_opcode(0x98, op_cbw);
  cpu_set_opcode(0x99, op_cwd);
  cpu_set_opcode(0xD7, op_xlat);
  cpu_set_opcode(0x62, op_bound);
}
