// Near control transfers: Jcc rel8, JMP, CALL and RET near, the LOOP
// family, CALL and JMP through r/m, HLT.
//
// Handlers: 70-7F, C2, C3 and E8 (one variant per stack width), E0-E3, E9,
// EB, F4, FF /2 and /4.
//
// Relative jumps report the jump in the length word, and so do transfers to
// an absolute EIP, as the distance to it. The run loop masks every new EIP
// with eip_mask; no target is tested against the CS limit.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/op_bodies.h"
#include "cpu/interp/stack.h"

namespace {

// Jcc rel8, JMP rel, CALL rel and RET share their bodies with the run
// loop (op_bodies.h).
void cpu_op_jmp_rel8(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_jmp_rel8(a, code);
}

template <unsigned Bits>
void cpu_op_jmp_rel(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_jmp_rel<Bits>(a, code);
}

// HLT stays on itself, 4 cycles a pass, until an interrupt entry moves EIP
// past it: halt_adjust keeps its whole length.
void cpu_op_hlt(const uint8_t*) {
  cpu.halt_adjust = cpu.prefix_count + 1;
  cpu_run_again();
}


// A near transfer to an absolute EIP travels like a relative jump, as the
// distance from the instruction (after its prefixes) in the length word:
// the run loop moves EIP and the code position by it and recomputes the
// code pointer only when the target lies outside the code page or EIP wraps
// by its mask, so a RET or an indirect jump within the page costs no
// refetch.
inline void transfer_to(uint32_t eip) {
  cpu.instr_length = static_cast<int32_t>(eip - cpu.eip - cpu.prefix_count);
}

// 70-7F
template <uint32_t Condition>
void cpu_op_jcc_rel8(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_jcc_rel8<Condition>(a, code);
}

// E8 and C3, one handler per stack width and operand size.
template <bool Stack32, unsigned Bits>
void cpu_op_call_rel(const uint8_t* code) {
  CpuFullAccess<Stack32 ? CPU_STACK_ESP : CPU_STACK_SP> a;
  cpu_body_call_rel<Bits>(a, code);
}

template <bool Stack32, unsigned Bits>
void cpu_op_ret(const uint8_t*) {
  CpuFullAccess<Stack32 ? CPU_STACK_ESP : CPU_STACK_SP> a;
  cpu_body_ret<Bits>(a);
}

// C2 imm16: the release is added to SP alone on a 16-bit stack.
void cpu_op_ret_imm(const uint8_t* code) {
  uint32_t eip = cpu_opsize32() ? cpu.pop32() : cpu.pop16();
  uint32_t release = cpu_code16(code + 1);
  if (cpu_mode & CPU_MODE_STACK32) cpu.gpr[CPU_REG_ESP] += release;
  else cpu_set_reg16(CPU_REG_ESP, cpu.gpr[CPU_REG_ESP] + release);
  transfer_to(eip);
}

// E0-E3: the count is CX or ECX by the address size; the target is
// relative to the end of the instruction. No flags change.
enum LoopKind { LOOPNE, LOOPE, LOOP, JCXZ };

template <int Kind>
void cpu_op_loop(const uint8_t* code) {
  uint32_t count;
  if (cpu_mode & CPU_MODE_ADDR32) {
    if constexpr (Kind != JCXZ) --cpu.gpr[CPU_REG_ECX];
    count = cpu.gpr[CPU_REG_ECX];
  } else {
    if constexpr (Kind != JCXZ) cpu_set_reg16(CPU_REG_ECX, cpu.gpr[CPU_REG_ECX] - 1);
    count = cpu.gpr[CPU_REG_ECX] & 0xFFFF;
  }
  bool taken;
  if constexpr (Kind == JCXZ) taken = count == 0;
  else if constexpr (Kind == LOOP) taken = count != 0;
  else if constexpr (Kind == LOOPE) taken = count != 0 && cpu_flag_zf();
  else taken = count != 0 && !cpu_flag_zf();
  cpu.instr_length = taken ? 2 + cpu_code8s(code + 1) : 2;
}

// FF /2: `operand` is the target the group dispatch read (a 16-bit one
// zero-extended); the return address follows the whole instruction.
void cpu_op_call_rm(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t return_eip = cpu.eip + static_cast<uint32_t>(cpu.instr_length) + cpu.prefix_count;
  transfer_to(operand);
  if (cpu_opsize32()) cpu.push32(return_eip);
  else cpu.push16(return_eip & 0xFFFF);
}

// FF /4
void cpu_op_jmp_rm(const uint8_t*, uint32_t operand, uint32_t) { transfer_to(operand); }

template <uint32_t... Condition>
void install_jcc(std::integer_sequence<uint32_t, Condition...>) {
  (cpu_set_opcode(0x70 + Condition, cpu_op_jcc_rel8<Condition>), ...);
}

}  // namespace

void cpu_install_near_control_ops() {
  install_jcc(std::make_integer_sequence<uint32_t, 16>());
  cpu_set_stack_variants_sized(0xE8, cpu_op_call_rel<false, 16>, cpu_op_call_rel<false, 32>,
                               cpu_op_call_rel<true, 16>, cpu_op_call_rel<true, 32>);
  cpu_set_stack_variants_sized(0xC3, cpu_op_ret<false, 16>, cpu_op_ret<false, 32>, cpu_op_ret<true, 16>,
                               cpu_op_ret<true, 32>);
  cpu_set_opcode(0xC2, cpu_op_ret_imm);
  cpu_set_opcode(0xE0, cpu_op_loop<LOOPNE>);
  cpu_set_opcode(0xE1, cpu_op_loop<LOOPE>);
  cpu_set_opcode(0xE2, cpu_op_loop<LOOP>);
  cpu_set_opcode(0xE3, cpu_op_loop<JCXZ>);
  cpu_set_opcode_sized(0xE9, cpu_op_jmp_rel<16>, cpu_op_jmp_rel<32>);
  cpu_set_opcode(0xEB, cpu_op_jmp_rel8);
  cpu_set_opcode(0xF4, cpu_op_hlt);
  cpu_set_group_op(CPU_GROUP_FF_16, 2, cpu_op_call_rm);
  cpu_set_group_op(CPU_GROUP_FF_32, 2, cpu_op_call_rm);
  cpu_set_group_op(CPU_GROUP_FF_16, 4, cpu_op_jmp_rm);
  cpu_set_group_op(CPU_GROUP_FF_32, 4, cpu_op_jmp_rm);
}
