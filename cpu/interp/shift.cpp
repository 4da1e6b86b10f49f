// Shifts and rotates: group 2 (ROL, ROR, RCL, RCR, SHL/SAL, SHR, SAR) of a
// byte, word or dword by 1, by CL or by an immediate byte.
//
// Handlers: C0, C1, D0, D1, D2, D3.
//
// The sub-operations sit in the group rows, eight per set in reg order: the
// memory rows (and both D3 rows) hold value stubs that get the operand read
// for read-modify-write and store through cpu.rmw_writeback, even when the
// count is 0; the register rows hold stubs that work on the register in
// place, given its slot (the byte offset into the register file for byte
// registers). The register form of D3 uses the in-place stubs of D1.
//
// The count is masked to 5 bits for every width; a masked count of 0
// changes no flag. The results and flags otherwise follow shift_rule.h.
#include <cstdint>

#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/shift_rule.h"

namespace {

constexpr CpuShiftOp ROL = CpuShiftOp::ROL;
constexpr CpuShiftOp ROR = CpuShiftOp::ROR;
constexpr CpuShiftOp RCL = CpuShiftOp::RCL;
constexpr CpuShiftOp RCR = CpuShiftOp::RCR;
constexpr CpuShiftOp SHL = CpuShiftOp::SHL;
constexpr CpuShiftOp SHR = CpuShiftOp::SHR;
constexpr CpuShiftOp SAR = CpuShiftOp::SAR;

constexpr uint32_t CL_MASK = 0xFF;

template <unsigned Bits, CpuShiftOp Op>
inline uint32_t shift(uint32_t value, uint32_t count) {
  uint32_t c = count & CPU_SHIFT_COUNT_MASK;
  if (c == 0) return value;
  CpuShiftOutcome out = cpu_shift_rule<Bits, Op>(value, c, cpu_flag_cf());
  // Rotations change CF and OF alone.
  if constexpr (cpu_shift_is_rotate(Op)) cpu_flags_set_cf_of(out.cf, out.of);
  else cpu_flags_result<Bits>(out.result, out.cf, out.of, 0);
  return out.result;
}

// The stubs of the group rows.
template <unsigned Bits, CpuShiftOp Op>
void value_stub(const uint8_t*, uint32_t value, uint32_t count) {
  cpu.rmw_writeback(shift<Bits, Op>(value, count));
}

template <CpuShiftOp Op>
void reg8_stub(const uint8_t*, uint32_t byte_offset, uint32_t count) {
  uint8_t* reg = cpu_byte_regs() + byte_offset;
  *reg = static_cast<uint8_t>(shift<8, Op>(*reg, count));
}

template <CpuShiftOp Op>
void reg16_stub(const uint8_t*, uint32_t slot, uint32_t count) {
  cpu_set_reg16(slot, shift<16, Op>(cpu_reg16(slot), count));
}

template <CpuShiftOp Op>
void reg32_stub(const uint8_t*, uint32_t slot, uint32_t count) {
  cpu.gpr[slot] = shift<32, Op>(cpu.gpr[slot], count);
}

// The sets in reg order (reg 6 is SHL again).
template <unsigned Bits>
constexpr CpuGroupOp VALUE_STUBS[8] = {value_stub<Bits, ROL>, value_stub<Bits, ROR>, value_stub<Bits, RCL>,
                                       value_stub<Bits, RCR>, value_stub<Bits, SHL>, value_stub<Bits, SHR>,
                                       value_stub<Bits, SHL>, value_stub<Bits, SAR>};
constexpr CpuGroupOp REG8_STUBS[8] = {reg8_stub<ROL>, reg8_stub<ROR>, reg8_stub<RCL>, reg8_stub<RCR>,
                                      reg8_stub<SHL>, reg8_stub<SHR>, reg8_stub<SHL>, reg8_stub<SAR>};
constexpr CpuGroupOp REG16_STUBS[8] = {reg16_stub<ROL>, reg16_stub<ROR>, reg16_stub<RCL>, reg16_stub<RCR>,
                                       reg16_stub<SHL>, reg16_stub<SHR>, reg16_stub<SHL>, reg16_stub<SAR>};
constexpr CpuGroupOp REG32_STUBS[8] = {reg32_stub<ROL>, reg32_stub<ROR>, reg32_stub<RCL>, reg32_stub<RCR>,
                                       reg32_stub<SHL>, reg32_stub<SHR>, reg32_stub<SHL>, reg32_stub<SAR>};

// The row pair of a byte opcode: memory, register.
template <int MemRow, int RegRow>
inline void shift8(const uint8_t* code, uint32_t count_source, bool immediate) {
  uint8_t modrm = code[1];
  uint32_t reg = cpu_modrm_reg(modrm);
  if (cpu_modrm_is_register(modrm)) {
    uint32_t count = immediate ? code[2] : count_source;
    cpu.instr_length = immediate ? 3 : 2;
    CpuGroupOpTable[RegRow][reg](code, CpuByteRegRmTable[modrm], count);
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t value = cpu_rmw_read8(offset, cpu.seg_index);
  uint32_t count = count_source;
  if (immediate) count = code[cpu.instr_length++];
  CpuGroupOpTable[MemRow][reg](code, value, count);
}

// The rows of a 16/32-bit opcode: memory 16, memory 32, register 16,
// register 32; a handler per operand size.
template <int Mem16, int Mem32, int Reg16Row, int Reg32Row, unsigned Bits>
inline void shift_wide(const uint8_t* code, uint32_t count_source, bool immediate) {
  uint8_t modrm = code[1];
  uint32_t reg = cpu_modrm_reg(modrm);
  constexpr bool size32 = Bits == 32;
  if (cpu_modrm_is_register(modrm)) {
    uint32_t count = immediate ? code[2] : count_source;
    cpu.instr_length = immediate ? 3 : 2;
    CpuGroupOpTable[size32 ? Reg32Row : Reg16Row][reg](code, cpu_modrm_rm(modrm), count);
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t value = cpu_rmw_read_sized<Bits>(offset, cpu.seg_index);
  uint32_t count = count_source;
  if (immediate) count = code[cpu.instr_length++];
  CpuGroupOpTable[size32 ? Mem32 : Mem16][reg](code, value, count);
}

inline uint32_t cl() { return cpu.gpr[CPU_REG_ECX] & CL_MASK; }

void cpu_op_shift_rm8_imm8(const uint8_t* code) { shift8<CPU_GROUP_C0_MEM, CPU_GROUP_C0_REG>(code, 0, true); }
void cpu_op_shift_rm8_1(const uint8_t* code) { shift8<CPU_GROUP_D0_MEM, CPU_GROUP_D0_REG>(code, 1, false); }
void cpu_op_shift_rm8_cl(const uint8_t* code) { shift8<CPU_GROUP_D2_MEM, CPU_GROUP_D2_REG>(code, cl(), false); }

template <unsigned Bits>
void cpu_op_shift_rm_imm8(const uint8_t* code) {
  shift_wide<CPU_GROUP_C1_MEM16, CPU_GROUP_C1_MEM32, CPU_GROUP_C1_REG16, CPU_GROUP_C1_REG32, Bits>(code, 0, true);
}
template <unsigned Bits>
void cpu_op_shift_rm_1(const uint8_t* code) {
  shift_wide<CPU_GROUP_D1_MEM16, CPU_GROUP_D1_MEM32, CPU_GROUP_D1_REG16, CPU_GROUP_D1_REG32, Bits>(code, 1, false);
}
template <unsigned Bits>
void cpu_op_shift_rm_cl(const uint8_t* code) {
  shift_wide<CPU_GROUP_D3_16, CPU_GROUP_D3_32, CPU_GROUP_D1_REG16, CPU_GROUP_D1_REG32, Bits>(code, cl(), false);
}

void install_set(int row, const CpuGroupOp (&set)[8]) {
  for (uint32_t reg = 0; reg < 8; ++reg) cpu_set_group_op(row, reg, set[reg]);
}

}  // namespace

void cpu_install_shift_ops() {
  install_set(CPU_GROUP_C0_MEM, VALUE_STUBS<8>);
  install_set(CPU_GROUP_C0_REG, REG8_STUBS);
  install_set(CPU_GROUP_C1_MEM16, VALUE_STUBS<16>);
  install_set(CPU_GROUP_C1_MEM32, VALUE_STUBS<32>);
  install_set(CPU_GROUP_C1_REG16, REG16_STUBS);
  install_set(CPU_GROUP_C1_REG32, REG32_STUBS);
  install_set(CPU_GROUP_D0_MEM, VALUE_STUBS<8>);
  install_set(CPU_GROUP_D0_REG, REG8_STUBS);
  install_set(CPU_GROUP_D1_MEM16, VALUE_STUBS<16>);
  install_set(CPU_GROUP_D1_MEM32, VALUE_STUBS<32>);
  install_set(CPU_GROUP_D1_REG16, REG16_STUBS);
  install_set(CPU_GROUP_D1_REG32, REG32_STUBS);
  install_set(CPU_GROUP_D2_MEM, VALUE_STUBS<8>);
  install_set(CPU_GROUP_D2_REG, REG8_STUBS);
  install_set(CPU_GROUP_D3_16, VALUE_STUBS<16>);
  install_set(CPU_GROUP_D3_32, VALUE_STUBS<32>);
  cpu_set_opcode(0xC0, cpu_op_shift_rm8_imm8);
  cpu_set_opcode_sized(0xC1, cpu_op_shift_rm_imm8<16>, cpu_op_shift_rm_imm8<32>);
  cpu_set_opcode(0xD0, cpu_op_shift_rm8_1);
  cpu_set_opcode_sized(0xD1, cpu_op_shift_rm_1<16>, cpu_op_shift_rm_1<32>);
  cpu_set_opcode(0xD2, cpu_op_shift_rm8_cl);
  cpu_set_opcode_sized(0xD3, cpu_op_shift_rm_cl<16>, cpu_op_shift_rm_cl<32>);
}
